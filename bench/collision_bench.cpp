// BGK against MRT on the model's two figures that the collision may move,
// through the library's entry points (CPU solver, double):
//   - the flat film of 4 x 4 x 128 nodes (across x), tau = 1, from its tanh
//     profile at the Maxwell densities, run in calls of 1000 steps until no
//     node's density changed by 1e-9 or more over a call: the liquid (mean
//     of x = 63, 64) and the vapour (x = 127, 0) against Maxwell;
//   - the lowest temperature at which a film of 4 x 4 x 256 nodes (across z)
//     started at the Maxwell densities of its temperature survives 5000
//     steps (no density that is not finite or at the pole), for tau = 1 and
//     0.6, scanning T down from 0.6 in steps of 0.025.
// Usage: collision_bench [film | survival] (default both). Runs in a
// temporary folder of its own, where it writes the ini.txt the library
// reads.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/van_der_waals.hpp"
#include "lbm/kovrat_lbm.h"

namespace {

// Host fields of nx0 x ny0 x nz0 interior nodes with the one-node border.
struct Fields {
    int nx, ny, nz;
    std::vector<double> ro, ro2, ux, uy, uz, T;
    Fields(int nx0, int ny0, int nz0, double temperature) : nx(nx0 + 2), ny(ny0 + 2), nz(nz0 + 2) {
        const std::size_t n = std::size_t(nx) * ny * nz;
        ro.assign(n, 0.0);
        ro2.assign(n, 0.0);
        ux.assign(n, 0.0);
        uy.assign(n, 0.0);
        uz.assign(n, 0.0);
        T.assign(n, temperature);
    }
    std::size_t at(int i, int j, int k) const { return i + nx * (j + std::size_t(ny) * k); }
};

// The tanh profile across `width` nodes, liquid in the middle half.
double profile(int c, int width, double liquid, double vapour) {
    const double x = c + 0.5, lo = width / 4.0, hi = 3 * width / 4.0;
    return vapour +
           (liquid - vapour) * 0.5 * (std::tanh((x - lo) / 1.8) - std::tanh((x - hi) / 1.8));
}

bool start(const std::string& keys, Fields& f, double tau, double T) {
    std::ofstream("ini.txt") << keys << "threads 4\nbackend cpu\nprecision double\n";
    int count = 0;
    NDEVICES(&count);
    if (count != 1) return false;
    INIT(f.ro.data(), f.ro2.data(), f.ux.data(), f.uy.data(), f.uz.data(), f.T.data(), 1 / tau, T);
    return true;
}

void film_table() {
    std::printf("flat film 4 x 4 x 128, tau = 1, double, converged to < 1e-9 per 1000 steps\n");
    std::printf("%-5s %-9s %10s %10s %9s %10s %10s %9s %7s\n", "T", "collision", "liquid",
                "Maxwell", "dev %", "vapour", "Maxwell", "dev %", "steps");
    for (const double T : {0.8, 0.6})
        for (const char* collision : {"bgk", "mrt"}) {
            const Coexistence m = maxwell_coexistence(T);
            const int width = 128;
            Fields f(width, 4, 4, T);
            for (int k = 1; k <= 4; ++k)
                for (int j = 1; j <= 4; ++j)
                    for (int i = 1; i <= width; ++i)
                        f.ro[f.at(i, j, k)] = profile(i - 1, width, m.liquid, m.vapour);
            const std::string keys =
                "nx0 128\nny0 4\nnz0 4\nnt 1000\ncollision " + std::string(collision) + "\n";
            if (!start(keys, f, 1.0, T)) return;
            int steps = 0;
            for (double change = 1; change >= 1e-9 && steps < 200000; steps += 1000) {
                const std::vector<double> before = f.ro;
                SUBR(f.ro.data(), f.ro2.data(), f.T.data(), 1.0);
                change = 0;
                for (std::size_t e = 0; e < f.ro.size(); ++e)
                    change = std::max(change, std::fabs(f.ro[e] - before[e]));
                if (UNSTABLE(nullptr)) break;
            }
            const auto rho = [&](int x) { return f.ro[f.at(x + 1, 1, 1)]; };
            const double liquid = (rho(63) + rho(64)) / 2, vapour = (rho(127) + rho(0)) / 2;
            std::printf("%-5.2f %-9s %10.6f %10.6f %+9.4f %10.6f %10.6f %+9.4f %7d%s\n", T,
                        collision, liquid, m.liquid, 100 * (liquid / m.liquid - 1), vapour,
                        m.vapour, 100 * (vapour / m.vapour - 1), steps,
                        UNSTABLE(nullptr) ? " unstable" : "");
            std::fflush(stdout);
        }
}

// Whether the film at T survives 5000 steps.
bool survives(const char* collision, double tau, double T) {
    const Coexistence m = maxwell_coexistence(T);
    const int height = 256;
    Fields f(4, 4, height, T);
    for (int k = 1; k <= height; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 4; ++i)
                f.ro[f.at(i, j, k)] = profile(k - 1, height, m.liquid, m.vapour);
    const std::string keys =
        "nx0 4\nny0 4\nnz0 256\nnt 500\ncollision " + std::string(collision) + "\n";
    if (!start(keys, f, tau, T)) return false;
    for (int call = 0; call < 10 && !UNSTABLE(nullptr); ++call)
        SUBR(f.ro.data(), f.ro2.data(), f.T.data(), 1 / tau);
    return !UNSTABLE(nullptr);
}

void survival_table() {
    std::printf("\nfilm 4 x 4 x 256 from the Maxwell densities, 5000 steps, double:\n");
    std::printf("%-9s %-5s %-16s %-24s\n", "collision", "tau", "lowest T survived",
                "first T lost (liquid/vapour Maxwell)");
    for (const double tau : {1.0, 0.6})
        for (const char* collision : {"bgk", "mrt"}) {
            double lowest = NAN, lost = NAN;
            for (int n = 24; n >= 1; --n) {  // T = 0.6, 0.575, ..., 0.025
                const double T = 0.025 * n;
                if (!survives(collision, tau, T)) {
                    lost = T;
                    break;
                }
                lowest = T;
            }
            const Coexistence m = maxwell_coexistence(lost);
            std::printf("%-9s %-5.2f %-16.3f %.3f (%.4f / %.3g)\n", collision, tau, lowest, lost,
                        m.liquid, m.vapour);
            std::fflush(stdout);
        }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    char folder[] = "/tmp/kovrat-collision-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::filesystem::current_path(folder);
    if (what.empty() || what == "film") film_table();
    if (what.empty() || what == "survival") survival_table();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return 0;
}
