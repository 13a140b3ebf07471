// The work of a pass outside the compute library at 256^3 (or the size on
// the command line): the temperature field before the library call, on the
// worker's one thread, the first time (Tem or its amplitude changed) and
// on a pass where neither changed, against the time of one pass of nt = 50
// steps at the MLUPS given as the second argument (a figure of lbm_bench).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop_state.hpp"
#include "app/globals.hpp"
#include "core/initial_state.hpp"

namespace {

double seconds_of(void (*f)()) {
    const auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int n0 = argc > 1 ? std::atoi(argv[1]) : 256;
    const double mlups = argc > 2 ? std::atof(argv[2]) : 300;
    nx0 = ny0 = nz0 = n0;
    nx = ny = nz = n0 + 2;
    devcount = 1;
    std::vector<double> field(std::size_t(nx) * ny * nz, 0.8);
    Temp = field.data();
    t = 200;
    const double first = seconds_of([] { TempDistr(0.01); });
    double again = 0;
    for (int r = 0; r < 10; ++r) again += seconds_of([] { TempDistr(0.01); }) / 10;
    Tem = 0.75;
    const double changed = seconds_of([] { TempDistr(0.01); });
    const double pass = double(n0) * n0 * n0 * 50 / (mlups * 1e6);
    std::printf("lattice %d^3, a pass of 50 steps at %.0f MLUPS: %.3f s\n", n0, mlups, pass);
    std::printf("temperature field computed:      %.4f s (%.2f %% of the pass)\n", first,
                100 * first / pass);
    std::printf("temperature field after Tem:     %.4f s\n", changed);
    std::printf("temperature field unchanged:     %.6f s (%.4f %% of the pass)\n", again,
                100 * again / pass);
    return 0;
}
