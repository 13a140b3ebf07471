// Mass conservation of float storage over long runs, through the library's
// entry points: the 64^3 spinodal start (rofon 1 with noise of one part in
// a million) at T = 0.8 for 100,000 steps, and the flat film of 4 x 4 x 128
// nodes (128 across the film) at T = 0.8 for 20,000 steps, with the
// relative change of the mass every tenth of the run, counted from the mass
// after the first call (storing the initial populations as float rounds
// the initial mass once) and, in brackets, from the host's initial field.
// Usage: mass_bench [--short] (--short: 10,000 steps of the spinodal box).
// Runs in a temporary folder of its own, where it writes the ini.txt the
// library reads.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "lbm/kovrat_lbm.h"

namespace {

double interior_mass(const std::vector<double>& ro, int nx0, int ny0, int nz0) {
    double m = 0;
    for (int k = 1; k <= nz0; ++k)
        for (int j = 1; j <= ny0; ++j)
            for (int i = 1; i <= nx0; ++i)
                m += ro[i + (nx0 + 2) * (j + (ny0 + 2) * std::size_t(k))];
    return m;
}

void run(const char* name, bool film, int nx0, int ny0, int nz0, long steps, int threads) {
    const int nt = 100;
    {
        std::ofstream ini("ini.txt");
        ini << "nx0 " << nx0 << "\nny0 " << ny0 << "\nnz0 " << nz0 << "\nnt " << nt
            << "\nprecision float\nbackend cpu\nthreads " << threads << "\n";
    }
    const std::size_t n = std::size_t(nx0 + 2) * (ny0 + 2) * (nz0 + 2);
    std::vector<double> ro(n, 1.0), ro2(n, 1.0), u(n, 0.0), T(n, 0.8);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> noise(0, 1);
    for (int k = 1; k <= nz0; ++k)
        for (int j = 1; j <= ny0; ++j)
            for (int i = 1; i <= nx0; ++i) {
                double rho = 1.0 * (1 + 1e-6 * noise(gen));
                if (film) {
                    // A tanh profile across x between the coexistence densities.
                    const double c = i - 0.5, lo = nx0 / 4.0, hi = 3 * nx0 / 4.0;
                    rho = 0.23967 + (1.93271 - 0.23967) * 0.5 *
                                        (std::tanh((c - lo) / 1.8) - std::tanh((c - hi) / 1.8));
                }
                ro[i + (nx0 + 2) * (j + (ny0 + 2) * std::size_t(k))] = rho;
            }
    const double m0 = interior_mass(ro, nx0, ny0, nz0);
    int count = 0;
    NDEVICES(&count);
    INIT(ro.data(), ro2.data(), u.data(), u.data(), u.data(), T.data(), 1.0, 0.8);
    SUBR(ro.data(), ro2.data(), T.data(), 1.0);
    const double m1 = interior_mass(ro, nx0, ny0, nz0);
    std::printf("%s, %d x %d x %d, float, %ld steps:\n", name, nx0, ny0, nz0, steps);
    double worst = 0;
    for (long s = 2 * nt; s <= steps; s += nt) {
        SUBR(ro.data(), ro2.data(), T.data(), 1.0);
        const double m = interior_mass(ro, nx0, ny0, nz0);
        worst = std::max(worst, std::fabs(m - m1) / m1);
        if (s % (steps / 10) == 0)
            std::printf("  step %6ld: %+.2e  (%+.2e)\n", s, (m - m1) / m1, (m - m0) / m0);
        std::fflush(stdout);
    }
    std::printf("  largest relative change: %.2e\n", worst);
}

}  // namespace

int main(int argc, char** argv) {
    const bool brief = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    char folder[] = "/tmp/kovrat-mass-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::filesystem::current_path(folder);
    // A few threads: the figures do not depend on them, and the run should
    // not stall on a machine that is busy with other work.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    run("spinodal box", false, 64, 64, 64, brief ? 10000 : 100000, threads);
    run("film", true, 128, 4, 4, 20000, threads);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return 0;
}
