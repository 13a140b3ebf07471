#include <cmath>

#include "lbm/backend.hpp"

namespace lbm {

bool densities_sane(const double* ro, std::size_t elements, int threads) {
    const long long n = (long long)elements;
    bool sane = true;
#pragma omp parallel for reduction(&& : sane) schedule(static) num_threads(threads)
    for (long long e = 0; e < n; ++e) sane = sane && std::isfinite(ro[e]) && ro[e] < 3;
    return sane;
}

}  // namespace lbm
