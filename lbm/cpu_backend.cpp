// The CPU solver. One time step, as docs/model.md gives it:
//   rho, u from the populations; Phi = sqrt(rho/3 - k p(rho, T)) on every
//   node; the mixed pseudopotential force from Phi of the 18 neighbours;
//   BGK collision with exact-difference forcing; streaming.
//
// Storage: the populations of the whole periodic lattice (all slabs, no
// halo nodes), structure of arrays f[i*N + n], n = x + nx0*(y + ny0*z), x
// fastest, streamed in place with the AA pattern. Even steps read and write
// a node's own slots (writing population i into the slot of its opposite);
// odd steps read the slots the even step left for the node at its
// neighbours and write the streamed populations there. Either way a node's
// reads and its writes are the same 19 slots, and no two nodes share a
// slot, so nodes can be updated in any order, in place. After an odd step
// (and at the start) slot i of node n holds f_i(n); after an even step f_i
// of node n sits in slot opp(i) of node n - c_i.
//
// Periodicity is done by wrapping indices: in y and z per row, in x at the
// two end nodes of each row, which take the scalar path; the nodes between
// are one vectorised loop.
//
// A slab of a lattice split over processes (Lattice_config::slab()) stores
// its layers 0 .. L-1 with one halo plane below (-1) and above (L) and does
// not wrap z: the halo planes' populations and Phi come from the slabs
// below and above, through the program's exchange (Slab_halo below), and
// each step does the same arithmetic on every node as the whole lattice.
//
// Float storage keeps f_i - w_i (the deviation from the populations of
// rest at density 1) and computes in double.
#include "cpu_backend.hpp"

#include <immintrin.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cpu_schedule.hpp"

namespace lbm {
namespace {

constexpr int Q = 19;
// Rest, 6 axis links, 12 diagonal links; opposite links are neighbours.
constexpr int cx[Q] = {0, 1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};
constexpr int cy[Q] = {0, 0, 0, 1, -1, 0, 0, 1, -1, -1, 1, 0, 0, 0, 0, 1, -1, 1, -1};
constexpr int cz[Q] = {0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 1, -1, -1, 1, 1, -1, -1, 1};
constexpr double w[Q] = {1.0 / 3,  1.0 / 18, 1.0 / 18, 1.0 / 18, 1.0 / 18, 1.0 / 18, 1.0 / 18,
                         1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36,
                         1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36};
constexpr int opp(int i) {
    return i == 0 ? 0 : (i % 2 == 1 ? i + 1 : i - 1);
}

// Populations of a band's planes whose Phi is computed ahead of their
// collision: a share of the L2 cache and of the shared L3 per thread.
constexpr double lookahead_cache_bytes = 1.0 * 1024 * 1024;

constexpr double k_eos = 0.01;    // lattice pressure P = k * reduced van der Waals pressure
constexpr double A_mix = -0.152;  // mixing parameter of the pseudopotential force

template <class S>
inline double load(S s, int i) {
    if constexpr (sizeof(S) == sizeof(float)) return double(s) + w[i];
    return s;
}
template <class S>
inline S store(double f, int i) {
    if constexpr (sizeof(S) == sizeof(float)) return S(f - w[i]);
    return f;
}

// Phi from the density and the node's temperature (reduced units). A
// negative argument only occurs in a run that is already blowing up.
inline double potential(double rho, double T) {
    const double p = 8 * rho * T / (3 - rho) - 3 * rho * rho;
    const double arg = rho * (1.0 / 3) - k_eos * p;
    return std::sqrt(arg > 0 ? arg : 0.0);
}

// Where one row's data sit, for the nodes of x index `x` in a span: node x
// reads f[rd[i] + x], writes f[wr[i] + x], finds Phi of its neighbour along
// c_i at nb[i][x] and its own Phi at self[x].
struct Row {
    std::ptrdiff_t rd[Q], wr[Q];
    const double* nb[Q];
    double* self;
    const double* T;  // T[x]: the host temperature of node x of the row
};

// Where Phi of a row lives during a band's sweep: the band's inner rows in
// a small ring of planes of its own, which stays in cache and never goes to
// memory; the band's first and last rows, which the neighbouring bands read,
// in the shared Phi array. Only the planes whose Phi the sweep computes
// (pa <= z < pb) use the ring; the others are in the shared array.
struct Phi_map {
    double* shared;          // Phi of every node of the lattice
    double* ring = nullptr;  // none: every row in `shared`
    int ya = 0, yb = 0;      // the band's rows
    int slots = 0;           // ring planes for the sweep positions from 2 on
    int pa = 0, pb = 0;      // planes in the ring's sweep
};

// The planes a sweep collides (za <= z < zb) and those whose Phi it
// computes on the way (pa <= z < pb), in the order z = pa, pa + 1, ..., or,
// wrapping, the top plane first (the bottom plane's collision needs it).
struct Sweep_planes {
    int za, zb, pa, pb;
    bool wrap;
    // The halo whose progress the first band calls after each plane (a
    // slab's inner sweep, while the populations are on their way).
    const KOVRAT_HALO* poll = nullptr;
};

// The populations that cross a plane between two slabs: those moving up
// (c_z = +1) and those moving down (c_z = -1).
constexpr int crossing = 5;
constexpr int up_links[crossing] = {5, 11, 14, 15, 18};
constexpr int down_links[crossing] = {6, 12, 13, 16, 17};

// Collides and streams the nodes xa <= x < xb of a row.
template <class S>
void collide_span(S* __restrict f, const Row& r, double omega, int xa, int xb) {
    const S* src[Q];
    S* dst[Q];
    const double* nb[Q];
#pragma GCC unroll 19
    for (int i = 0; i < Q; ++i) {
        src[i] = f + r.rd[i];
        dst[i] = f + r.wr[i];
        nb[i] = r.nb[i];
    }
    const double* const self = r.self;
    const double om1 = 1 - omega;
#pragma omp simd
    for (int x = xa; x < xb; ++x) {
        double g[Q];
#pragma GCC unroll 19
        for (int i = 0; i < Q; ++i) g[i] = load(src[i][x], i);
        double p[Q];
#pragma GCC unroll 19
        for (int i = 1; i < Q; ++i) p[i] = nb[i][x];
        const double p0 = self[x];

        const double rho = g[0] + (g[1] + g[2]) + (g[3] + g[4]) + (g[5] + g[6]) + (g[7] + g[8]) +
                           (g[9] + g[10]) + (g[11] + g[12]) + (g[13] + g[14]) + (g[15] + g[16]) +
                           (g[17] + g[18]);
        const double jx =
            (g[1] - g[2]) + (g[7] - g[8]) + (g[9] - g[10]) + (g[11] - g[12]) + (g[13] - g[14]);
        const double jy =
            (g[3] - g[4]) + (g[7] - g[8]) - (g[9] - g[10]) + (g[15] - g[16]) + (g[17] - g[18]);
        const double jz =
            (g[5] - g[6]) + (g[11] - g[12]) - (g[13] - g[14]) + (g[15] - g[16]) - (g[17] - g[18]);

        // F = 2 [A sum g_i Phi_i^2 c_i + (1 - 2A) Phi_0 sum g_i Phi_i c_i],
        // g_i = 1/6 on axis links and 1/12 on diagonal ones.
        double q[Q];
#pragma GCC unroll 19
        for (int i = 1; i < Q; ++i) q[i] = p[i] * p[i];
#define KOVRAT_SUM_X(a)          \
    ((a[1] - a[2]) * (1.0 / 6) + \
     ((a[7] - a[8]) + (a[9] - a[10]) + (a[11] - a[12]) + (a[13] - a[14])) * (1.0 / 12))
#define KOVRAT_SUM_Y(a)          \
    ((a[3] - a[4]) * (1.0 / 6) + \
     ((a[7] - a[8]) - (a[9] - a[10]) + (a[15] - a[16]) + (a[17] - a[18])) * (1.0 / 12))
#define KOVRAT_SUM_Z(a)          \
    ((a[5] - a[6]) * (1.0 / 6) + \
     ((a[11] - a[12]) - (a[13] - a[14]) + (a[15] - a[16]) - (a[17] - a[18])) * (1.0 / 12))
        const double mix = (1 - 2 * A_mix) * p0;
        const double Fx = 2 * (A_mix * KOVRAT_SUM_X(q) + mix * KOVRAT_SUM_X(p));
        const double Fy = 2 * (A_mix * KOVRAT_SUM_Y(q) + mix * KOVRAT_SUM_Y(p));
        const double Fz = 2 * (A_mix * KOVRAT_SUM_Z(q) + mix * KOVRAT_SUM_Z(p));
#undef KOVRAT_SUM_X
#undef KOVRAT_SUM_Y
#undef KOVRAT_SUM_Z

        const double inv = 1 / rho;
        const double ux = jx * inv, uy = jy * inv, uz = jz * inv;
        const double vx = ux + Fx * inv, vy = uy + Fy * inv, vz = uz + Fz * inv;
        const double bu = 1 - 1.5 * (ux * ux + uy * uy + uz * uz);
        const double bv = 1 - 1.5 * (vx * vx + vy * vy + vz * vz);

        // f* = f + omega (feq(u) - f) + feq(u + F/rho) - feq(u)
        //    = feq(v) + (1 - omega) (f - feq(u)), in pairs of opposite links.
        double o[Q];
        o[0] = w[0] * rho * bv + om1 * (g[0] - w[0] * rho * bu);
        const double r1 = w[1] * rho, r2 = w[7] * rho;
        const double cu[Q] = {0, ux,      0, uy,      0, uz,      0, ux + uy, 0, ux - uy,
                              0, ux + uz, 0, ux - uz, 0, uy + uz, 0, uy - uz, 0};
        const double cv[Q] = {0, vx,      0, vy,      0, vz,      0, vx + vy, 0, vx - vy,
                              0, vx + vz, 0, vx - vz, 0, vy + vz, 0, vy - vz, 0};
#pragma GCC unroll 9
        for (int i = 1; i < Q; i += 2) {
            const double wr_ = i < 7 ? r1 : r2;
            const double su = wr_ * (bu + 4.5 * cu[i] * cu[i]), au = 3 * wr_ * cu[i];
            const double sv = wr_ * (bv + 4.5 * cv[i] * cv[i]), av = 3 * wr_ * cv[i];
            o[i] = sv + av + om1 * (g[i] - su - au);
            o[i + 1] = sv - av + om1 * (g[i + 1] - su + au);
        }
#pragma GCC unroll 19
        for (int i = 0; i < Q; ++i) dst[i][x] = store<S>(o[i], i);
    }
}

// Phi of the nodes xa <= x < xb of a row, from the populations it will read.
template <class S>
void potential_span(const S* __restrict f, const Row& r, int xa, int xb) {
    const std::ptrdiff_t* rd = r.rd;
    double* __restrict self = r.self;
    const double* __restrict T = r.T;
#pragma omp simd
    for (int x = xa; x < xb; ++x) {
        double g[Q];
#pragma GCC unroll 19
        for (int i = 0; i < Q; ++i) g[i] = load(f[rd[i] + x], i);
        const double rho = g[0] + (g[1] + g[2]) + (g[3] + g[4]) + (g[5] + g[6]) + (g[7] + g[8]) +
                           (g[9] + g[10]) + (g[11] + g[12]) + (g[13] + g[14]) + (g[15] + g[16]) +
                           (g[17] + g[18]);
        self[x] = potential(rho, T[x]);
    }
}

// Density of the nodes xa <= x < xb of a row into out[x].
template <class S>
void density_span(const S* __restrict f, const Row& r, double* __restrict out, int xa, int xb) {
    const std::ptrdiff_t* rd = r.rd;
#pragma omp simd
    for (int x = xa; x < xb; ++x) {
        double g[Q];
#pragma GCC unroll 19
        for (int i = 0; i < Q; ++i) g[i] = load(f[rd[i] + x], i);
        out[x] = g[0] + (g[1] + g[2]) + (g[3] + g[4]) + (g[5] + g[6]) + (g[7] + g[8]) +
                 (g[9] + g[10]) + (g[11] + g[12]) + (g[13] + g[14]) + (g[15] + g[16]) +
                 (g[17] + g[18]);
    }
}

struct Free_deleter {
    void operator()(void* p) const { std::free(p); }
};

// Arrays on 2 MiB boundaries, backed by huge pages where the system allows:
// a step touches 19 population arrays (and Phi) row by row, which with 4 KiB
// pages misses the TLB on nearly every row. Not touched here: the threads
// that use the memory touch it first.
template <class T>
std::unique_ptr<T[], Free_deleter> allocate(std::size_t n) {
    constexpr std::size_t huge = std::size_t(2) << 20;
    const std::size_t bytes = (n * sizeof(T) + huge - 1) / huge * huge;
    void* p = std::aligned_alloc(huge, bytes);
    if (!p) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    return std::unique_ptr<T[], Free_deleter>(static_cast<T*>(p));
}

template <class S>
class Cpu_lattice final : public Cpu_backend {
  public:
    explicit Cpu_lattice(const Lattice_config& cfg)
        : cfg_(cfg),
          NX(cfg.nx0),
          NY(cfg.ny0),
          NZ(cfg.slab() ? cfg.slab_layers : cfg.nz0 * cfg.devices),
          slab_(cfg.slab()),
          N(std::size_t(NX) * NY * (NZ + (slab_ ? 2 : 0))),
          stride_(population_stride(N)),
          f_(allocate<S>(Q * stride_)),
          phi_store_(allocate<double>(N + phi_shift)),
          phi_(phi_store_.get() + phi_shift),
          progress_(std::size_t(band_count(NY, cfg.threads))) {
        if (slab_) {
            const std::size_t plane = std::size_t(NX) * NY;
            pops_out_.resize(2 * crossing * plane);
            pops_in_.resize(2 * crossing * plane);
            phi_out_.resize(2 * plane);
            phi_in_.resize(2 * plane);
        }
    }

    void init(const double* ro, const double* ro2, const double* ux, const double* uy,
              const double* uz, const double*, double, double) override {
        S* const f = f_.get();
        double* const phi = phi_;
        const int rows = NY * NZ;
#pragma omp parallel for schedule(static) num_threads(cfg_.threads)
        for (int row = 0; row < rows; ++row) {
            const int y = row % NY, z = row / NY;
            const int slab = slab_ ? 0 : z / cfg_.nz0, kl = slab_ ? z + 1 : z % cfg_.nz0 + 1;
            const double* rho_src = slab == 0 ? ro : ro2;
            const std::size_t h = host(1, y + 1, kl), n0 = std::size_t(this->row(y, z));
            for (int x = 0; x < NX; ++x) {
                const double rho = rho_src[h + x];
                const double vx = ux[h + x], vy = uy[h + x], vz = uz[h + x];
                const double usq = vx * vx + vy * vy + vz * vz;
                for (int i = 0; i < Q; ++i) {
                    const double cu = cx[i] * vx + cy[i] * vy + cz[i] * vz;
                    const double feq = w[i] * rho * (1 + 3 * cu + 4.5 * cu * cu - 1.5 * usq);
                    f[i * stride_ + n0 + x] = store<S>(feq, i);
                }
                phi[n0 + x] = 0;
            }
        }
        if (slab_) {
            // The halo planes: nothing streams out of them before the first
            // exchange, but their Phi is read (and set by the exchange).
            const std::size_t plane = std::size_t(NX) * NY;
            for (const int z : {-1, NZ}) {
                std::fill_n(phi + row(0, z), plane, 0.0);
                for (int i = 0; i < Q; ++i) std::fill_n(f + i * stride_ + row(0, z), plane, S(0));
            }
        }
        parity_ = 0;
    }

    void step(double* ro, double* ro2, const double* Temp, double tauinv) override {
        if (slab_) return step_slab(ro, Temp, tauinv);
        S* const f = f_.get();
        const int nt = cfg_.nt;
        for (auto& p : progress_) p.value.store(0, std::memory_order_relaxed);
#pragma omp parallel num_threads(cfg_.threads)
        {
            const int tid = omp_get_thread_num();
            const int bands = band_count(NY, omp_get_num_threads());
            std::vector<double> ring;
            const Phi_map m = band_map(tid, bands, 0, NZ, ring);
            const Sweep_planes whole{0, NZ, 0, NZ, true};
            for (int s = 0; s < nt; ++s) {
                if (tid < bands) sweep(f, m, tid, bands, s, (parity_ + s) & 1, Temp, tauinv, whole);
                    // The next step's populations of a node come from its
                    // neighbours' collisions, in any band.
#pragma omp barrier
            }
            write_density(ro, ro2, (parity_ + nt) & 1);
        }
        parity_ = (parity_ + nt) & 1;
    }

    void read_populations(int z0, int layers, void* out) override {
        canonical_parity();
        S* const o = static_cast<S*>(out);
        const S* const f = f_.get();
        const long long nodes = (long long)NX * NY * layers;
        const std::size_t first = std::size_t(row(0, z0));
#pragma omp parallel for schedule(static) num_threads(cfg_.threads)
        for (long long n = 0; n < nodes; ++n)
            for (int i = 0; i < Q; ++i) o[n * Q + i] = f[i * stride_ + first + n];
    }

    void load_populations(int z0, int layers, const void* in) override {
        canonical_parity();
        const S* const v = static_cast<const S*>(in);
        S* const f = f_.get();
        const long long nodes = (long long)NX * NY * layers;
        const std::size_t first = std::size_t(row(0, z0));
#pragma omp parallel for schedule(static) num_threads(cfg_.threads)
        for (long long n = 0; n < nodes; ++n)
            for (int i = 0; i < Q; ++i) f[i * stride_ + first + n] = v[n * Q + i];
    }

    double density(int x, int y, int z) const override {
        double rho = 0;
        for (int i = 0; i < Q; ++i) rho += load(f_[slot(i, x, y, z)], i);
        return rho;
    }

    std::array<double, 3> momentum(int x, int y, int z) const override {
        std::array<double, 3> j{0, 0, 0};
        for (int i = 0; i < Q; ++i) {
            const double fi = load(f_[slot(i, x, y, z)], i);
            j[0] += cx[i] * fi;
            j[1] += cy[i] * fi;
            j[2] += cz[i] * fi;
        }
        return j;
    }

  private:
    // The Phi map of band `band` (none past the bands) for a sweep that
    // computes Phi of the planes pa <= z < pb; `ring` holds the band's ring.
    Phi_map band_map(int band, int bands, int pa, int pb, std::vector<double>& ring) const {
        Phi_map m{phi_};
        m.pa = pa;
        m.pb = pb;
        if (band < bands) {
            m.ya = band_start(NY, bands, band);
            m.yb = band_start(NY, bands, band + 1);
            m.slots = lookahead(m.yb - m.ya) + 3;  // positions alive: ahead + 2
            // One spare row in front: the pointer of a row's x - 1 neighbour.
            ring.resize((std::size_t(2 + m.slots) * (m.yb - m.ya) + 1) * NX);
            m.ring = ring.data() + NX;
        }
        return m;
    }

    // One SUBR call on a slab of a split lattice. Each step: the boundary
    // layers 0 and L-1 first, then the populations they streamed into the
    // halo planes go out while the inner layers are updated (the overlap of
    // Slab_halo::begin and end); then Phi of the boundary layers for the next
    // step goes out while Phi of the layers next to them is computed.
    void step_slab(double* ro, const double* Temp, double omega) {
        S* const f = f_.get();
        const int nt = cfg_.nt, L = NZ;
        // Layers 1 and L-2 when they are not boundary layers themselves.
        int next_to[2], next_count = 0;
        for (const int z : {1, L - 2})
            if (z > 0 && z < L - 1 && (next_count == 0 || next_to[0] != z))
                next_to[next_count++] = z;
        const int boundary_count = L > 1 ? 2 : 1;
        const int boundary[2] = {0, L - 1};
        const Sweep_planes inner{
            1, L - 1, 2, std::max(2, L - 2), false, cfg_.halo->progress ? cfg_.halo : nullptr};
        for (auto& p : progress_) p.value.store(0, std::memory_order_relaxed);
#pragma omp parallel num_threads(cfg_.threads)
        {
            const int tid = omp_get_thread_num();
            const int bands = band_count(NY, omp_get_num_threads());
            std::vector<double> ring;
            const Phi_map m = band_map(tid, bands, inner.pa, inner.pb, ring);
            const Phi_map shared{phi_};
            const auto potentials = [&](const int* planes, int count, int parity) {
                if (tid >= bands) return;
                for (int c = 0; c < count; ++c)
                    for (int y = m.ya; y < m.yb; ++y)
                        potential_row(f, shared, parity, y, planes[c], Temp);
            };
            // Phi of the boundary layers of the first step, out to the neighbours.
            potentials(boundary, boundary_count, parity_);
#pragma omp barrier
#pragma omp master
            begin_phi();
            for (int s = 0; s < nt; ++s) {
                const int parity = (parity_ + s) & 1;
                potentials(next_to, next_count, parity);
#pragma omp master
                end_phi();
#pragma omp barrier
                if (tid < bands)
                    for (int c = 0; c < boundary_count; ++c)
                        for (int y = m.ya; y < m.yb; ++y)
                            over_row(parity, y, boundary[c], nullptr, shared,
                                     [&](const Row& r, int xa, int xb) {
                                         collide_span(f, r, omega, xa, xb);
                                     });
#pragma omp barrier
#pragma omp master
                begin_populations(parity);
                if (tid < bands) sweep(f, m, tid, bands, s, parity, Temp, omega, inner);
#pragma omp master
                end_populations(parity);
#pragma omp barrier
                if (s + 1 < nt) {
                    potentials(boundary, boundary_count, parity ^ 1);
#pragma omp barrier
#pragma omp master
                    begin_phi();
                }
            }
            write_density(ro, nullptr, (parity_ + nt) & 1);
        }
        parity_ = (parity_ + nt) & 1;
    }

    // The exchanges of a slab's halos through the program's callbacks. The
    // messages are packed planes: Phi of the boundary layers, and the five
    // populations of each crossing direction of a halo or boundary plane.
    std::size_t plane_nodes() const {
        return std::size_t(NX) * NY;
    }

    void begin_phi() {
        const std::size_t plane = plane_nodes();
        std::memcpy(phi_out_.data(), phi_ + row(0, 0), plane * sizeof(double));
        std::memcpy(phi_out_.data() + plane, phi_ + row(0, NZ - 1), plane * sizeof(double));
        const KOVRAT_HALO* h = cfg_.halo;
        h->begin(h->context, phi_out_.data(), phi_out_.data() + plane, phi_in_.data(),
                 phi_in_.data() + plane, (long long)(plane * sizeof(double)));
    }

    void end_phi() {
        const std::size_t plane = plane_nodes();
        cfg_.halo->end(cfg_.halo->context);
        std::memcpy(phi_ + row(0, -1), phi_in_.data(), plane * sizeof(double));
        std::memcpy(phi_ + row(0, NZ), phi_in_.data() + plane, plane * sizeof(double));
    }

    // Which planes' slots cross after a step of `parity`: an even step wrote
    // the populations leaving the slab into its own boundary layers, which
    // the neighbours need in their halo planes; an odd step wrote them into
    // the halo planes, which the neighbours need in their boundary layers.
    // [0]: sent down, [1]: sent up, [2]: received from below, [3]: from above.
    void crossing_planes(int parity, int planes[4], const int* links[4]) const {
        const int even[4] = {0, NZ - 1, -1, NZ}, odd[4] = {-1, NZ, 0, NZ - 1};
        for (int k = 0; k < 4; ++k) planes[k] = parity == 0 ? even[k] : odd[k];
        // Down goes what moves down from the lower halo or up from layer 0.
        links[0] = parity == 0 ? up_links : down_links;
        links[1] = parity == 0 ? down_links : up_links;
        links[2] = parity == 0 ? down_links : up_links;
        links[3] = parity == 0 ? up_links : down_links;
    }

    void begin_populations(int parity) {
        int planes[4];
        const int* links[4];
        crossing_planes(parity, planes, links);
        const std::size_t plane = plane_nodes();
        const S* const f = f_.get();
        for (int d = 0; d < 2; ++d)
            for (int c = 0; c < crossing; ++c)
                std::memcpy(pops_out_.data() + (d * crossing + c) * plane,
                            f + links[d][c] * stride_ + row(0, planes[d]), plane * sizeof(S));
        const KOVRAT_HALO* h = cfg_.halo;
        h->begin(h->context, pops_out_.data(), pops_out_.data() + crossing * plane, pops_in_.data(),
                 pops_in_.data() + crossing * plane, (long long)(crossing * plane * sizeof(S)));
    }

    void end_populations(int parity) {
        cfg_.halo->end(cfg_.halo->context);
        int planes[4];
        const int* links[4];
        crossing_planes(parity, planes, links);
        const std::size_t plane = plane_nodes();
        S* const f = f_.get();
        for (int d = 0; d < 2; ++d)
            for (int c = 0; c < crossing; ++c)
                std::memcpy(f + links[2 + d][c] * stride_ + row(0, planes[2 + d]),
                            pops_in_.data() + (d * crossing + c) * plane, plane * sizeof(S));
    }

    std::size_t host(int i, int j, int k) const {
        return std::size_t(i) +
               std::size_t(cfg_.nx()) * (std::size_t(j) + std::size_t(cfg_.ny()) * k);
    }
    static int wrap(int v, int n) {
        return v < 0 ? v + n : (v >= n ? v - n : v);
    }
    // Row (y, z): y wraps; z wraps on the whole lattice, and on a slab runs
    // from its lower halo plane -1 to its upper one NZ.
    std::ptrdiff_t row(int y, int z) const {
        return std::ptrdiff_t(NX) *
               (wrap(y, NY) + std::ptrdiff_t(NY) * (slab_ ? z + 1 : wrap(z, NZ)));
    }
    // The plane of z's neighbour z (one away): wrapped on the whole lattice.
    int znext(int z) const {
        return slab_ ? z : wrap(z, NZ);
    }

    // Brings the lattice to parity 0 (slot i of node n holds f_i(n)) by
    // moving values only: after an even step f_i of node n sits in slot
    // opp(i) of node n - c_i, and that slot's parity-0 owner, f_opp(i) of
    // n - c_i, sits in slot i of n, so the two swap. The steps that follow
    // do the same arithmetic at either parity.
    //
    // On a slab the pairs across its first and last planes have one end in
    // a halo plane. After each step's exchange both slabs of such a pair
    // hold the same values of both ends, so each swaps the pairs of its
    // halo planes' rows too and both come to the same, canonical, values.
    void canonical_parity() {
        if (parity_ == 0) return;
        S* const f = f_.get();
        const int first = slab_ ? -1 : 0, planes = slab_ ? NZ + 2 : NZ;
        const int rows = NY * planes;
#pragma omp parallel for schedule(static) num_threads(cfg_.threads)
        for (int r = 0; r < rows; ++r) {
            const int y = r % NY, z = r / NY + first;
            for (int i = 1; i < Q; i += 2) {
                if (slab_ && (z - cz[i] < -1 || z - cz[i] > NZ)) continue;
                S* const own = f + i * stride_ + row(y, z);
                S* const other = f + opp(i) * stride_ + row(y - cy[i], z - cz[i]);
                for (int x = 0; x < NX; ++x) std::swap(own[x], other[wrap(x - cx[i], NX)]);
            }
        }
        parity_ = 0;
    }

    // Where f_i of node (x, y, z) is stored now.
    std::size_t slot(int i, int x, int y, int z) const {
        if (parity_ == 0) return i * stride_ + row(y, z) + x;
        return opp(i) * stride_ + row(y - cy[i], z - cz[i]) + wrap(x - cx[i], NX);
    }

    // Offsets of row (y, z) for a step of the given parity, for the nodes
    // 0 < x < NX - 1 (no wrap in x).
    Row offsets(int parity, int y, int z, const double* Temp, const Phi_map& m) const {
        std::ptrdiff_t rows[3][3];  // rows[dy + 1][dz + 1]: row (y + dy, z + dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) rows[dy + 1][dz + 1] = row(y + dy, z + dz);
        Row r;
        for (int i = 0; i < Q; ++i) {
            const std::ptrdiff_t ahead = rows[1 + cy[i]][1 + cz[i]] + cx[i];
            if (parity == 0) {
                r.rd[i] = std::ptrdiff_t(i) * stride_ + rows[1][1];
                r.wr[i] = std::ptrdiff_t(opp(i)) * stride_ + rows[1][1];
            } else {
                r.rd[i] = std::ptrdiff_t(opp(i)) * stride_ + rows[1 - cy[i]][1 - cz[i]] - cx[i];
                r.wr[i] = std::ptrdiff_t(i) * stride_ + ahead;
            }
            r.nb[i] = phi_row(m, wrap(y + cy[i], NY), znext(z + cz[i])) + cx[i];
        }
        r.self = phi_row(m, y, z);
        // The temperature has one device slab's shape, or the split slab's.
        r.T = Temp ? Temp + host(1, y + 1, slab_ ? z + 1 : z % cfg_.nz0 + 1) : nullptr;
        return r;
    }

    // The offsets of `r` for the end node x = xe alone: its x neighbours wrap.
    Row end_offsets(const Row& r, int parity, int xe) const {
        Row e = r;
        const auto fix = [&](int d) { return std::ptrdiff_t(wrap(xe + d, NX) - xe - d); };
        for (int i = 1; i < Q; ++i) {
            if (parity == 1) {
                e.rd[i] += fix(-cx[i]);
                e.wr[i] += fix(cx[i]);
            }
            e.nb[i] += fix(cx[i]);
        }
        return e;
    }

    // Runs span(row, xa, xb) over all x of row (y, z), the end nodes apart.
    template <class Span>
    void over_row(int parity, int y, int z, const double* Temp, const Phi_map& m, Span span) const {
        const Row r = offsets(parity, y, z, Temp, m);
        if (NX > 2) span(r, 1, NX - 1);
        span(end_offsets(r, parity, 0), 0, 1);
        if (NX > 1) span(end_offsets(r, parity, NX - 1), NX - 1, NX);
    }

    void potential_row(S* f, const Phi_map& m, int parity, int y, int z, const double* Temp) const {
        over_row(parity, y, z, Temp, m,
                 [&](const Row& r, int xa, int xb) { potential_span(f, r, xa, xb); });
    }

    // Phi row (y, z) (both in range, z a halo plane too) at x = 0.
    double* phi_row(const Phi_map& m, int y, int z) const {
        if (m.ring && y > m.ya && y < m.yb - 1 && z >= m.pa && z < m.pb) {
            const int pos = phi_order(m, z);
            const int slot = pos < 2 ? pos : 2 + (pos - 2) % m.slots;
            return m.ring + (std::size_t(slot) * (m.yb - m.ya) + (y - m.ya)) * NX;
        }
        return m.shared + row(y, z);
    }

    // Planes of Phi a band's sweep computes ahead of the collision.
    int lookahead(int rows) const {
        const double plane_bytes = double(rows) * NX * (Q * sizeof(S) + sizeof(double));
        return std::clamp(int(lookahead_cache_bytes / plane_bytes), 1, 8);
    }

    // Position of plane z (pa <= z < pb) in the order in which a sweep
    // computes Phi: upwards from pa; wrapping the whole lattice, the top
    // plane first (the bottom plane's collision needs it), then upwards.
    static int phi_order(const Sweep_planes& p, int z) {
        if (p.wrap) return z == p.pb - 1 ? 0 : z + 1;
        return z - p.pa;
    }
    int phi_order(const Phi_map& m, int z) const {
        return phi_order(Sweep_planes{0, 0, m.pa, m.pb, !slab_}, z);
    }
    // Planes of Phi that must be done before plane z collides: past the
    // latest in the sweep's order of z - 1, z and z + 1.
    int phi_needed(const Sweep_planes& p, int z) const {
        int need = 0;
        for (int d = -1; d <= 1; ++d) {
            const int zn = p.wrap ? wrap(z + d, NZ) : z + d;
            if (zn >= p.pa && zn < p.pb) need = std::max(need, 1 + phi_order(p, zn));
        }
        return need;
    }

    // Step s of band `band` over the planes of `p`: Phi of each plane before
    // it is needed, then the collision of each plane once both neighbouring
    // bands have published Phi of the planes around it. Progress counts
    // planes with Phi done, offset by the step so that it only grows during
    // a call.
    void sweep(S* f, const Phi_map& m, int band, int bands, int s, int parity, const double* Temp,
               double omega, const Sweep_planes& p) {
        const int ya = m.ya, yb = m.yb;
        std::atomic<long long>& mine = progress_[band].value;
        const std::atomic<long long>& below = progress_[(band + bands - 1) % bands].value;
        const std::atomic<long long>& above = progress_[(band + 1) % bands].value;
        const long long base = (long long)s * (NZ + 1);
        // Phi runs up to `ahead` planes before the collision, as far as the
        // populations read for it stay cached: slack for the neighbours, so
        // that a band held up for a moment does not stall the others at once.
        const int ahead = lookahead(yb - ya);
        const int planes = std::max(0, p.pb - p.pa);
        int done = 0;  // planes of this band with Phi, in phi_order
        for (int z = p.za; z < p.zb; ++z) {
            const int need = phi_needed(p, z);
            if (done < need) {
                for (const int upto = std::min(planes, need + ahead - 1); done < upto; ++done) {
                    const int zp = p.wrap ? (done == 0 ? p.pb - 1 : done - 1) : p.pa + done;
                    for (int y = ya; y < yb; ++y) potential_row(f, m, parity, y, zp, Temp);
                }
                mine.store(base + done, std::memory_order_release);
                mine.notify_all();
            }
            if (need > 0) {  // the planes around z may all be done before the sweep
                wait_for(below, base + need);
                wait_for(above, base + need);
            }
            for (int y = ya; y < yb; ++y)
                over_row(parity, y, z, nullptr, m,
                         [&](const Row& r, int xa, int xb) { collide_span(f, r, omega, xa, xb); });
            // The master thread's band: the thread that began the exchange.
            if (p.poll && band == 0) p.poll->progress(p.poll->context);
        }
    }

    // Waits until `p` reaches `target`: spins for up to a millisecond or so
    // (the neighbour is normally a plane away, and waking from a sleep takes
    // longer than a plane at 128^3), then sleeps until the neighbour
    // publishes, so that on a machine with fewer free cores than threads a
    // waiting band hands its core to the one it waits for.
    static void wait_for(const std::atomic<long long>& p, long long target) {
        for (int spins = 0; spins < 50000; ++spins) {
            if (p.load(std::memory_order_acquire) >= target) return;
            _mm_pause();
        }
        for (long long now = p.load(std::memory_order_acquire); now < target;
             now = p.load(std::memory_order_acquire))
            p.wait(now, std::memory_order_acquire);
    }

    // Densities of every host node, border nodes from their periodic images;
    // a split lattice's slab leaves its z borders alone. Called by every
    // thread of the team.
    void write_density(double* ro, double* ro2, int parity) const {
        const S* f = f_.get();
        const int hx = cfg_.nx(), hy = cfg_.ny(), hz = slab_ ? NZ : cfg_.nz();
        const int rows = slab_ ? NZ * hy : cfg_.devices * hz * hy;
        std::unique_ptr<double[]> line(new double[NX]);
#pragma omp for schedule(static)
        for (int hr = 0; hr < rows; ++hr) {
            const int slab = slab_ ? 0 : hr / (hz * hy), k = hr / hy % hz + (slab_ ? 1 : 0);
            const int j = hr % hy;
            const int y = wrap(j - 1, NY), z = slab_ ? k - 1 : wrap(slab * cfg_.nz0 + k - 1, NZ);
            over_row(parity, y, z, nullptr, Phi_map{phi_},
                     [&](const Row& r, int xa, int xb) { density_span(f, r, line.get(), xa, xb); });
            double* out = (slab == 0 ? ro : ro2) + host(0, j, k);
            out[0] = line[NX - 1];
            for (int x = 0; x < NX; ++x) out[x + 1] = line[x];
            out[hx - 1] = line[0];
        }
    }

    const Lattice_config cfg_;
    const int NX, NY, NZ;  // the whole lattice (all slabs) or a split one's slab, no halo nodes
    const bool slab_;      // a slab of a split lattice: halo planes at z = -1 and NZ
    const std::size_t N;   // nodes stored: the lattice, or the slab and its two halo planes

    // The Q population arrays follow each other at a stride that puts their
    // starts 192 bytes apart modulo 4 KiB, and Phi after them: with the
    // arrays all on the same 4 KiB offset (sizes such as 128^3 are powers
    // of two) the 19 streams of a row fall into the same cache sets and
    // every store aliases the loads of the other arrays.
    static constexpr std::size_t skew = 192 / sizeof(S);  // elements
    static constexpr std::size_t phi_shift = (Q * 192) % 4096 / sizeof(double);
    static std::size_t population_stride(std::size_t n) {
        constexpr std::size_t page = 4096 / sizeof(S);
        return (n + page - 1) / page * page + skew;
    }
    const std::size_t stride_;                           // elements from f_i to f_i+1
    std::unique_ptr<S[], Free_deleter> f_;               // populations, Q arrays of N
    std::unique_ptr<double[], Free_deleter> phi_store_;  // holds Phi
    double* const phi_;  // Phi of the current step, N, inside phi_store_
    // Per band: how far its sweep has computed Phi (see sweep), one cache
    // line each.
    struct alignas(64) Progress {
        std::atomic<long long> value{0};
    };
    std::vector<Progress> progress_;
    int parity_ = 0;  // steps done mod 2: 0 means slot i of node n holds f_i(n)
    // A slab's halo messages, packed (see begin_phi, begin_populations):
    // the first half of each goes down, or came from below.
    std::vector<S> pops_out_, pops_in_;
    std::vector<double> phi_out_, phi_in_;
};

}  // namespace

std::unique_ptr<Cpu_backend> make_cpu_lattice(const Lattice_config& cfg) {
    if (cfg.precision == Precision::float32) return std::make_unique<Cpu_lattice<float>>(cfg);
    return std::make_unique<Cpu_lattice<double>>(cfg);
}

std::unique_ptr<Backend> make_cpu_backend(const Lattice_config& cfg) {
    return make_cpu_lattice(cfg);
}

}  // namespace lbm
