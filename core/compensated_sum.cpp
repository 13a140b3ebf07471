#include "core/compensated_sum.hpp"

#include <cmath>

void add_compensated(double& s, double& c, double x) {
    const double t = s + x;
    if (std::fabs(s) >= std::fabs(x))
        c += (s - t) + x;
    else
        c += (x - t) + s;
    s = t;
}
