// The CPU solver's speed against the machine's memory bandwidth, through
// the library's real entry points, in one run:
//   - STREAM-style triad bandwidth a = b + s*c (24 bytes per element) with
//     all threads and with 2;
//   - MLUPS of SUBR at 128^3 and 256^3 per slab, one and two slabs, all
//     threads and 2 threads (double; float at 128^3 as well);
//   - the bytes per node update the solver moves by its own count, and the
//     achieved traffic as a share of the triad bandwidth;
//   - the library's resident memory per node.
// Usage: lbm_bench [--quick] (--quick: 128^3 only). Runs in a temporary
// folder of its own, where it writes the ini.txt the library reads.
#include <emmintrin.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lbm/cpu_schedule.hpp"
#include "lbm/kovrat_lbm.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Triads a = b + s*c over arrays far larger than the caches, in GB/s
// counted as STREAM counts them (24 bytes per element), best of 10 each:
// with plain stores (STREAM's usual build; the hardware also reads a before
// writing it, which the count leaves out) and with non-temporal stores (no
// such read: the higher figure, and the bound the solver is held to).
struct Triad {
    double plain, streaming;
};

Triad triad_gbs(int threads) {
    const std::size_t n = std::size_t(1) << 26;  // 512 MiB per array
    const auto array = [n] {
        return std::unique_ptr<double[], void (*)(void*)>(
            static_cast<double*>(std::aligned_alloc(64, n * sizeof(double))), std::free);
    };
    auto a = array(), b = array(), c = array();
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = 0;
        b[i] = 1;
        c[i] = 2;
    }
    double best_plain = 1e30, best_streaming = 1e30;
    for (int rep = 0; rep < 20; ++rep) {
        const double s = 3.0 + rep;
        const auto t0 = Clock::now();
        if (rep % 2 == 0) {
#pragma omp parallel for schedule(static) num_threads(threads)
            for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
            best_plain = std::min(best_plain, seconds_since(t0));
        } else {
            const __m128d sv = _mm_set1_pd(s);
#pragma omp parallel for schedule(static) num_threads(threads)
            for (std::size_t i = 0; i < n; i += 2)
                _mm_stream_pd(&a[i],
                              _mm_add_pd(_mm_load_pd(&b[i]), _mm_mul_pd(sv, _mm_load_pd(&c[i]))));
            _mm_sfence();
            best_streaming = std::min(best_streaming, seconds_since(t0));
        }
    }
    volatile double sink = a[n / 2];
    (void)sink;
    return {24.0 * n / best_plain / 1e9, 24.0 * n / best_streaming / 1e9};
}

// The 1-minute load average, to tell a busy machine from a quiet one.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "unknown" : one;
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

struct Run {
    int L, devices, threads;
    const char* precision;
};

struct Figures {
    double mlups, bytes, memory_per_node;
};

Figures measure(const Run& r) {
    const int nt = 50;  // the program's default
    {
        std::ofstream ini("ini.txt");
        ini << "nx0 " << r.L << "\nny0 " << r.L << "\nnz0 " << r.L << "\nnt " << nt << "\ndevices "
            << r.devices << "\nthreads " << r.threads << "\nprecision " << r.precision
            << "\nbackend cpu\n";
    }
    const int nx = r.L + 2;
    const std::size_t n = std::size_t(nx) * nx * nx;
    std::vector<double> ro(n), ro2(n), ux(n, 0.0), uy(n, 0.0), uz(n, 0.0), Temp(n, 0.8);
    std::srand(1);
    for (std::size_t e = 0; e < n; ++e) {
        ro[e] = 1.0 * (1 + 1e-6 * std::rand() / RAND_MAX);
        ro2[e] = 1.0 * (1 + 1e-6 * std::rand() / RAND_MAX);
    }
    int count = 0;
    NDEVICES(&count);  // frees the previous lattice
    const long before = resident_kib();
    if (count != r.devices) {
        std::fprintf(stderr, "lbm_bench: NDEVICES reported %d\n", count);
        std::exit(1);
    }
    INIT(ro.data(), ro2.data(), ux.data(), uy.data(), uz.data(), Temp.data(), 1.0, 0.8);
    SUBR(ro.data(), ro2.data(), Temp.data(), 1.0);  // warm-up; every page touched
    const long after = resident_kib();

    const double nodes = double(r.L) * r.L * r.L * r.devices;
    int calls = 0;
    const auto t0 = Clock::now();
    do {
        SUBR(ro.data(), ro2.data(), Temp.data(), 1.0);
        ++calls;
    } while (seconds_since(t0) < 3.0);
    const double t = seconds_since(t0);

    const double bytes = lbm::cpu_bytes_per_update(std::strcmp(r.precision, "float") == 0 ? 4 : 8,
                                                   r.L, r.L * r.devices, r.threads,
                                                   std::size_t(nodes), n * r.devices, nt);
    return {nodes * nt * calls / t / 1e6, bytes, (after - before) * 1024.0 / nodes};
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int all = omp_get_num_procs();

    char folder[] = "/tmp/kovrat-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::filesystem::current_path(folder);

    std::printf("lbm_bench: CPU solver, %d cores%s; load average %s\n", all,
                quick ? " (quick: 128^3 only)" : "", load_average().c_str());
    const Triad triad_all = triad_gbs(all), triad_2 = triad_gbs(2);
    std::printf("triad bandwidth, plain stores: %.1f GB/s with %d threads, %.1f GB/s with 2\n",
                triad_all.plain, all, triad_2.plain);
    std::printf("triad bandwidth, non-temporal stores: %.1f GB/s with %d threads, %.1f GB/s with 2\n",
                triad_all.streaming, all, triad_2.streaming);
    std::printf("(/triad: the solver's traffic over the higher of the two; /plain: over the plain one)\n\n");
    std::printf("%-7s %-7s %-9s %-7s %9s %11s %9s %8s %8s %11s\n", "size", "slabs", "precision",
                "threads", "MLUPS", "B/update", "GB/s", "/triad", "/plain", "B/node mem");

    std::vector<Run> runs;
    for (int L : {128, 256}) {
        if (quick && L == 256) continue;
        for (int devices : {1, 2})
            for (int threads : {all, 2}) runs.push_back({L, devices, threads, "double"});
    }
    runs.push_back({128, 1, all, "float"});
    runs.push_back({128, 1, 2, "float"});

    for (const Run& r : runs) {
        const Figures f = measure(r);
        const double gbs = f.mlups * f.bytes / 1e3;
        const Triad& triad = r.threads == all ? triad_all : triad_2;
        const double best = std::max(triad.plain, triad.streaming);
        std::printf("%4d^3  %-7d %-9s %-7d %9.1f %11.1f %9.1f %8.2f %8.2f %11.1f\n", r.L,
                    r.devices, r.precision, r.threads, f.mlups, f.bytes, gbs, gbs / best,
                    gbs / triad.plain, f.memory_per_node);
        std::fflush(stdout);
    }
    std::printf("\nload average at the end: %s (this run's own threads included)\n",
                load_average().c_str());
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return 0;
}
