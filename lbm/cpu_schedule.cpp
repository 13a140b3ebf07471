#include "cpu_schedule.hpp"

#include <algorithm>

namespace lbm {
namespace {

// Populations of one sub-box plane that must stay cached between their Phi
// and their collision: a share of the L2 cache and of the shared L3.
constexpr double plane_cache_bytes = 1.0 * 1024 * 1024;
constexpr double node_bytes = 19 * 8 + 8;

int ceil_div(int a, int b) {
    return (a + b - 1) / b;
}

// Half-open split of [0, n) into `parts` near-equal ranges.
int split(int n, int parts, int p) {
    return int((long long)n * p / parts);
}

}  // namespace

Cpu_schedule plan_cpu_schedule(int nx0, int ny0, int nzall, int threads) {
    // Choose groups py (along y) × pz (along z) and sub-boxes per group
    // along y, for the least time: the largest group's rows, weighted by the
    // extra reads of its outer rows (reads are about half the traffic).
    int best_py = 1, best_pz = 1, best_sub = 1;
    double best_cost = 0;
    for (int pz = 1; pz <= std::min(threads, nzall); ++pz) {
        for (int py = 1; py <= std::min(threads / pz, ny0); ++py) {
            const int ry = ceil_div(ny0, py), rz = ceil_div(nzall, pz);
            int sub = std::max(1, int(ry * nx0 * node_bytes / plane_cache_bytes + 0.999));
            sub = std::min(sub, ry);
            const int sy = ceil_div(ry, sub);
            const double outer = std::min(1.0, 2.0 / sy + 2.0 / rz);
            const double cost = double(ry) * rz * (1 + 0.5 * outer);
            if (best_cost == 0 || cost < best_cost * 0.999) {
                best_cost = cost;
                best_py = py;
                best_pz = pz;
                best_sub = sub;
            }
        }
    }

    Cpu_schedule s;
    s.groups = best_py * best_pz;
    s.work.resize(s.groups);
    long long outer = 0;
    for (int gz = 0; gz < best_pz; ++gz) {
        for (int gy = 0; gy < best_py; ++gy) {
            const int ya = split(ny0, best_py, gy), yb = split(ny0, best_py, gy + 1);
            const int za = split(nzall, best_pz, gz), zb = split(nzall, best_pz, gz + 1);
            const int sub = std::min(best_sub, yb - ya);
            auto& list = s.work[gz * best_py + gy];
            for (int q = 0; q < sub; ++q) {
                const Cpu_box b{ya + split(yb - ya, sub, q), ya + split(yb - ya, sub, q + 1), za,
                                zb};
                list.push_back(b);
                const int ry = b.yb - b.ya, rz = b.zb - b.za;
                // First and last plane whole, the planes between at both ends.
                outer += ry <= 2 || rz <= 2 ? (long long)ry * rz : 2LL * ry + 2LL * (rz - 2);
            }
        }
    }
    s.outer_fraction = double(outer) / (double(ny0) * nzall);
    return s;
}

double cpu_bytes_per_update(const Cpu_schedule& s, int population_bytes, std::size_t lattice_nodes,
                            std::size_t host_nodes, int nt) {
    const double q = 19.0 * population_bytes;
    const double step = q * (1 + s.outer_fraction) + q + 8 /* T */ + 16 /* Phi */;
    // Per call: the populations read once more for the densities, the host
    // density written (with its write-allocate read) and read by the
    // stability check.
    const double per_call = (q * lattice_nodes + 24.0 * host_nodes) / double(lattice_nodes);
    return step + per_call / nt;
}

}  // namespace lbm
