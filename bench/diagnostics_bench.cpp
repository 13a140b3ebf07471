// Time of the diagnostics' passes (density histogram, interface tally, and
// run_figures doing both) on a coarsening-like two-phase field, for lattice
// sizes and thread counts given on the command line.
//
//   diagnostics_bench [sizes...] [-t threads,threads,...] [-r repeats]
//   (defaults: 128 256, -t 1,8, -r 9)
//
// Prints per size and thread count the median and fastest of the repeats in
// ms, and the density read per second of the median (8 bytes per node and pass).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/density_histogram.hpp"
#include "core/field_view.hpp"
#include "core/interface_tally.hpp"
#include "core/run_figures.hpp"

namespace {

// Liquid domains (1.93) in vapour (0.24) with tanh interfaces about two
// nodes wide and a spacing of about 20 nodes, plus a little noise: the
// histogram and the interface of a spinodal run some way into coarsening.
std::vector<double> coarsening_field(int n) {
    const std::size_t s = std::size_t(n) + 2;
    std::vector<double> ro(s * s * s, 0.0);
    const double k = 2.0 * M_PI / 20.0;
    std::uint64_t state = 12345;
    auto noise = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * 0x1p-53 - 0.5;
    };
    for (int z = 1; z <= n; ++z)
        for (int y = 1; y <= n; ++y)
            for (int x = 1; x <= n; ++x) {
                const double f = std::sin(k * x + 0.3) * std::sin(k * y + 1.1) +
                                 std::sin(k * y - 0.7) * std::sin(k * z + 0.4) +
                                 std::sin(k * z + 2.0) * std::sin(k * x - 1.3);
                ro[std::size_t(x) + s * (std::size_t(y) + s * std::size_t(z))] =
                    0.24 + 1.69 * 0.5 * (1.0 + std::tanh(3.0 * f)) + 1e-4 * noise();
            }
    return ro;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
std::vector<double> times_ms(int repeats, const F& f) {
    std::vector<double> t;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        t.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes, threads;
    int repeats = 9;
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "-t") && a + 1 < argc) {
            for (char* p = argv[++a]; *p;) {
                threads.push_back(int(std::strtol(p, &p, 10)));
                if (*p == ',') ++p;
            }
        } else if (!std::strcmp(argv[a], "-r") && a + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++a]));
        } else {
            sizes.push_back(std::atoi(argv[a]));
        }
    }
    if (sizes.empty()) sizes = {128, 256};
    if (threads.empty()) threads = {1, 8};

    std::printf("%6s %7s  %-26s %-26s %-26s\n", "size", "threads", "histogram ms (med/min)",
                "tally ms (med/min)", "run_figures ms (med/min)");
    for (int n : sizes) {
        const std::vector<double> ro = coarsening_field(n);
        const Field_view view{ro.data(), nullptr, n, n, n, 1};
        const double nodes = double(n) * n * n;
        for (int t : threads) {
            Run_figures f{};
            const Phases phases = find_phases(density_histogram(view, t));
            const auto th = times_ms(repeats, [&] { (void)density_histogram(view, t); });
            const auto tt = times_ms(repeats, [&] { (void)interface_tally(view, phases.mid, t); });
            const auto tf = times_ms(repeats, [&] { f = run_figures(view, 0.8, 0, 0.0, 0.0, t); });
            auto cell = [&](const std::vector<double>& v, int passes) {
                char text[64];
                const double gbs = passes * 8.0 * nodes / (median(v) * 1e-3) / 1e9;
                std::snprintf(text, sizeof text, "%7.2f / %7.2f (%5.1f GB/s)", median(v),
                              *std::min_element(v.begin(), v.end()), gbs);
                return std::string(text);
            };
            std::printf("%6d %7d  %-26s %-26s %-26s\n", n, t, cell(th, 1).c_str(),
                        cell(tt, 1).c_str(), cell(tf, 2).c_str());
            std::printf("%15s  liquid %.5f vapour %.5f fraction %.4f L %.3f mass %.6e\n", "",
                        f.rho_liquid, f.rho_vapour, f.liquid_fraction, f.domain_length, f.mass);
        }
    }
    return 0;
}
