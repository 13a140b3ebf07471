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
// Periodicity is done by wrapping indices: in y and z per row here, in x
// inside the row kernels (cpu_kernels.hpp), which run a row across the
// vector lanes.
//
// Float storage keeps f_i - w_i (the deviation from the populations of
// rest at density 1) and computes in float on the deviations.
#include "cpu_backend.hpp"

#include <immintrin.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "cpu_kernels.hpp"
#include "cpu_schedule.hpp"

namespace lbm {
namespace {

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

// Planes a band's Phi runs ahead of the plane its collisions need, and may
// run ahead while it waits for a neighbour.
constexpr int lead = 1;
constexpr int slack = 4;

// Where Phi of a row lives during a band's sweep: the band's inner rows in
// a small ring of planes of its own, which stays in cache and never goes to
// memory; the band's first and last rows, which the neighbouring bands read,
// in the shared Phi array. Rows are `pitch` long: x = -1 and x = nx0 repeat
// the other end of the row, so that the kernels never wrap Phi in x.
template <class P>
struct Phi_map {
    P* shared;           // x = 0 of row 0 of the lattice's Phi
    P* ring = nullptr;   // none: every row in `shared`
    int ya = 0, yb = 0;  // the band's rows
    // Ring planes for the sweep positions from 2 on: a collision needs the
    // planes below, at and above it, and Phi may run `slack` planes further.
    static constexpr int slots = 3 + slack;
};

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

// Elements kept free before and after each array: the kernels' vectors at a
// row's ends reach one element past it (and drop that lane).
constexpr std::size_t margin_bytes = 64;

template <class S>
class Cpu_lattice final : public Cpu_backend {
  public:
    explicit Cpu_lattice(const Lattice_config& cfg)
        : cfg_(cfg),
          NX(cfg.nx0),
          NY(cfg.ny0),
          NZ(cfg.nz0 * cfg.devices),
          N(std::size_t(NX) * NY * NZ),
          pitch_(std::size_t(NX) + 2),
          stride_(population_stride(N)),
          f_store_(allocate<S>(Q * stride_ + 2 * margin)),
          f_(f_store_.get() + margin),
          phi_store_(allocate<S>(pitch_ * NY * NZ + phi_shift + 2 * margin)),
          phi_(phi_store_.get() + phi_shift + margin + 1),
          progress_(std::size_t(band_count(NY, cfg.threads))) {}

    void init(const double* ro, const double* ro2, const double* ux, const double* uy,
              const double* uz, const double*, double, double Tem) override {
        S* const f = f_;
        const int rows = NY * NZ;
#pragma omp parallel for schedule(static) num_threads(cfg_.threads)
        for (int row = 0; row < rows; ++row) {
            const int y = row % NY, z = row / NY;
            const int slab = z / cfg_.nz0, kl = z % cfg_.nz0 + 1;
            const double* rho_src = slab == 0 ? ro : ro2;
            const std::size_t h = host(1, y + 1, kl), n0 = std::size_t(row) * NX;
            for (int x = 0; x < NX; ++x) {
                const double rho = rho_src[h + x];
                const double vx = ux[h + x], vy = uy[h + x], vz = uz[h + x];
                const double usq = vx * vx + vy * vy + vz * vz;
                for (int i = 0; i < Q; ++i) {
                    const double cu = cx[i] * vx + cy[i] * vy + cz[i] * vz;
                    const double feq = w[i] * rho * (1 + 3 * cu + 4.5 * cu * cu - 1.5 * usq);
                    f[i * stride_ + n0 + x] = store<S>(feq, i);
                }
            }
            S* const phi = phi_ + std::size_t(row) * pitch_;
            for (int x = -1; x <= NX; ++x) phi[x] = 0;
        }
        parity_ = 0;
        params_.phi_ref = 0;
        params_.t0 = Tem;
        if constexpr (sizeof(S) == sizeof(float)) {
            // Float keeps Phi as its deviation from the potential of the
            // fluid at density 1 and the initial temperature (or, should
            // that not exist, at the critical temperature).
            const auto square = [](double t0) { return 1.0 / 3 - k_eos * (4 * t0 - 3); };
            if (!(square(Tem) > 0.01)) params_.t0 = 1;
            params_.phi_ref = std::sqrt(square(params_.t0));
        }
    }

    void step(double* ro, double* ro2, const double* Temp, double tauinv) override {
        const int nt = cfg_.nt;
        params_.omega = tauinv;
        for (auto& p : progress_) p.value.store(0, std::memory_order_relaxed);
#pragma omp parallel num_threads(cfg_.threads)
        {
            const int tid = omp_get_thread_num();
            const int bands = band_count(NY, omp_get_num_threads());
            Phi_map<S> m{phi_};
            std::vector<S> ring;
            if (tid < bands) {
                m.ya = band_start(NY, bands, tid);
                m.yb = band_start(NY, bands, tid + 1);
                // A margin in front and behind, for the kernels' vectors.
                const std::size_t lead = margin + 1;
                ring.resize(std::size_t(2 + m.slots) * (m.yb - m.ya) * pitch_ + 2 * lead);
                m.ring = ring.data() + lead;
            }
            for (int s = 0; s < nt; ++s) {
                if (tid < bands) sweep(m, tid, bands, s, (parity_ + s) & 1, Temp);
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
        const S* const f = f_;
        const long long nodes = (long long)NX * NY * layers;
        const std::size_t first = std::size_t(z0) * NX * NY;
#pragma omp parallel for schedule(static) num_threads(cfg_.threads)
        for (long long n = 0; n < nodes; ++n)
            for (int i = 0; i < Q; ++i) o[n * Q + i] = f[i * stride_ + first + n];
    }

    void load_populations(int z0, int layers, const void* in) override {
        canonical_parity();
        const S* const v = static_cast<const S*>(in);
        S* const f = f_;
        const long long nodes = (long long)NX * NY * layers;
        const std::size_t first = std::size_t(z0) * NX * NY;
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
    std::size_t host(int i, int j, int k) const {
        return std::size_t(i) +
               std::size_t(cfg_.nx()) * (std::size_t(j) + std::size_t(cfg_.ny()) * k);
    }
    static int wrap(int v, int n) {
        return v < 0 ? v + n : (v >= n ? v - n : v);
    }
    std::ptrdiff_t row(int y, int z) const {
        return std::ptrdiff_t(NX) * (wrap(y, NY) + std::ptrdiff_t(NY) * wrap(z, NZ));
    }

    // Brings the lattice to parity 0 (slot i of node n holds f_i(n)) by
    // moving values only: after an even step f_i of node n sits in slot
    // opp(i) of node n - c_i, and that slot's parity-0 owner, f_opp(i) of
    // n - c_i, sits in slot i of n, so the two swap. The steps that follow
    // do the same arithmetic at either parity.
    void canonical_parity() {
        if (parity_ == 0) return;
        S* const f = f_;
        const int rows = NY * NZ;
#pragma omp parallel for schedule(static) num_threads(cfg_.threads)
        for (int r = 0; r < rows; ++r) {
            const int y = r % NY, z = r / NY;
            for (int i = 1; i < Q; i += 2) {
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

    // Where the data of plane z sit during a band's sweep.
    struct Plane {
        std::ptrdiff_t row0;  // population offset of row (0, z)
        S* ring;              // the ring's Phi of row (ya, z), or null
        S* shared;            // the shared Phi of row (0, z)
    };
    Plane plane(const Phi_map<S>& m, int z) const {
        z = wrap(z, NZ);
        Plane p{std::ptrdiff_t(NX) * NY * z, nullptr, m.shared + std::size_t(NY) * z * pitch_};
        if (m.ring) {
            const int pos = phi_order(z);
            const int slot = pos < 2 ? pos : 2 + (pos - 2) % m.slots;
            p.ring = m.ring + std::size_t(slot) * (m.yb - m.ya) * pitch_;
        }
        return p;
    }
    // Phi row (y, z) (y in range) at x = 0: the band's inner rows in its
    // ring, the others in the shared array.
    S* phi_row(const Phi_map<S>& m, const Plane& p, int y) const {
        if (p.ring && y > m.ya && y < m.yb - 1) return p.ring + std::size_t(y - m.ya) * pitch_;
        return p.shared + std::size_t(y) * pitch_;
    }

    // Row y of the plane p[1] (p[0] below it, p[2] above) as the kernels
    // see it, for a step of the given parity: the rows its populations are
    // read from (and written to; the kernels shift them in x) and the Phi
    // rows around it.
    Kernel_row<S> kernel_row(int parity, int y, const Plane* p, const Phi_map<S>& m) const {
        Kernel_row<S> r;
        row_reads(parity, y, p, r.rd);
        for (int dy = 0; dy < 3; ++dy) {
            const int yy = wrap(y + dy - 1, NY);
            for (int dz = 0; dz < 3; ++dz) r.phi[dy][dz] = phi_row(m, p[dz], yy);
        }
        r.phi_out = const_cast<S*>(r.phi[1][1]);
        r.T = nullptr;
        r.nx = NX;
        r.odd = parity == 1;
        return r;
    }
    // The rows (x = 0) row y of plane p[1] reads its populations from.
    template <class P>
    void row_reads(int parity, int y, const Plane* p, P** rd) const {
        if (parity == 0) {
            const std::ptrdiff_t row = p[1].row0 + std::ptrdiff_t(NX) * y;
            for (int i = 0; i < Q; ++i) rd[i] = f_ + std::ptrdiff_t(i) * stride_ + row;
            return;
        }
        std::ptrdiff_t rows[3][3];  // rows[dy + 1][dz + 1]: row (y + dy, z + dz)
        for (int dy = 0; dy < 3; ++dy)
            for (int dz = 0; dz < 3; ++dz)
                rows[dy][dz] = p[dz].row0 + std::ptrdiff_t(NX) * wrap(y + dy - 1, NY);
        for (int i = 0; i < Q; ++i)
            rd[i] = f_ + std::ptrdiff_t(opp(i)) * stride_ + rows[1 - cy[i]][1 - cz[i]];
    }
    Kernel_row<S> kernel_row(int parity, int y, int z, const Phi_map<S>& m) const {
        const Plane p[3] = {plane(m, z - 1), plane(m, z), plane(m, z + 1)};
        return kernel_row(parity, y, p, m);
    }

    // Position of plane z in the order in which a sweep computes Phi: the
    // top plane first (the bottom plane's collision needs it), then upwards.
    int phi_order(int z) const {
        return z == NZ - 1 ? 0 : z + 1;
    }

    // Plane at position pos of phi_order.
    int plane_at(int pos) const {
        return pos == 0 ? NZ - 1 : pos - 1;
    }

    // Step s of band `band`, plane by plane from the bottom. Phi is computed
    // row by row a plane ahead of the collision, a row of the one between two
    // rows of the other, and each collided row asks the caches for the
    // populations of the Phi row that follows it: the populations stream in
    // from memory while the collisions compute, and are still cached when
    // they are collided one plane later. In each plane the band's first and
    // last rows come first in Phi and last in the collision: their Phi goes
    // to the neighbouring bands, which wait for it (progress counts planes
    // whose edge rows have Phi, in phi_order, offset by the step so that it
    // only grows during a call) before they collide their own edge rows. A
    // band that has to wait for a neighbour computes Phi further ahead
    // meanwhile (up to `slack` planes), which gives its own neighbours slack
    // in turn.
    void sweep(const Phi_map<S>& m, int band, int bands, int s, int parity, const double* Temp) {
        const int ya = m.ya, last = m.yb - 1, rows = m.yb - m.ya;
        std::atomic<long long>& mine = progress_[band].value;
        const std::atomic<long long>& below = progress_[(band + bands - 1) % bands].value;
        const std::atomic<long long>& above = progress_[(band + 1) % bands].value;
        const long long base = (long long)s * (NZ + 1);
        const int edges = rows > 1 ? 2 : 1;
        // Row k of a plane in the order Phi is computed: the edge rows first.
        const auto row_of = [&](int k) {
            return k == 0 ? ya : (k == 1 && rows > 1 ? last : ya + k - 1);
        };

        // The next Phi row to compute: row_of(k) of the plane at position pos.
        int pos = 0, k = 0;
        Plane cp[3] = {};  // the planes around plane_at(pos)
        const auto set_planes = [&](Plane* p, int z) {
            for (int dz = 0; dz < 3; ++dz) p[dz] = plane(m, z + dz - 1);
        };
        set_planes(cp, plane_at(0));
        const auto potential_step = [&] {
            const int y = row_of(k), z = plane_at(pos);
            Kernel_row<S> r = kernel_row(parity, y, cp, m);
            r.T = Temp + host(1, y + 1, z % cfg_.nz0 + 1);
            potential_row(r, params_);
            if (++k == edges) {
                mine.store(base + pos + 1, std::memory_order_release);
                mine.notify_all();
            }
            if (k == rows && ++pos < NZ) {
                k = 0;
                set_planes(cp, plane_at(pos));
            }
        };
        // Phi until row k_need of position p_need is done (k_need = rows: all).
        const auto ensure = [&](int p_need, int k_need) {
            while (pos < p_need || (pos == p_need && k < k_need)) potential_step();
        };
        // Waits for a neighbour, computing Phi ahead meanwhile.
        const auto wait_computing = [&](const std::atomic<long long>& p, long long target,
                                        int p_limit) {
            while (p.load(std::memory_order_acquire) < target && pos < NZ && pos <= p_limit)
                potential_step();
            wait_for(p, target);
        };
        // Collides row y of the planes p while the caches fetch the next Phi row.
        const auto collide_row_at = [&](const Plane* p, int y) {
            Kernel_row<S> r = kernel_row(parity, y, p, m);
            if (pos < NZ) {
                const int yn = row_of(k);
                row_reads(parity, yn, cp, r.next);
                r.next_T = Temp + host(1, yn + 1, plane_at(pos) % cfg_.nz0 + 1);
            }
            collide_row(r, params_);
        };

        for (int z = 0; z < NZ; ++z) {
            Plane p[3];
            set_planes(p, z);
            const int p_up = phi_order(wrap(z + 1, NZ));
            const int p_max = std::max({phi_order(wrap(z - 1, NZ)), phi_order(z), p_up});
            // Inner rows: the collision of row y needs Phi of row y + 1 above;
            // Phi keeps `lead` planes further ahead, row for row, so that a
            // neighbour's edge rows are published a plane before they are
            // needed.
            const int p_to = p_max == p_up ? std::min(p_max + lead, NZ - 1) : p_max;
            for (int y = ya + 1; y < last; ++y) {
                ensure(p_to, std::min(y - ya + 3, rows));
                collide_row_at(p, y);
            }
            // Edge rows, once the neighbours have Phi of their edge rows in the
            // planes below, at and above this one.
            ensure(p_max, rows);
            wait_computing(below, base + p_max + 1, p_max + slack);
            wait_computing(above, base + p_max + 1, p_max + slack);
            collide_row_at(p, ya);
            if (last != ya) collide_row_at(p, last);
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

    // Densities of every host node, border nodes from their periodic images.
    // Called by every thread of the team.
    void write_density(double* ro, double* ro2, int parity) const {
        const int hx = cfg_.nx(), hy = cfg_.ny(), hz = cfg_.nz();
        const int rows = cfg_.devices * hz * hy;
        std::unique_ptr<double[]> line(new double[NX]);
#pragma omp for schedule(static)
        for (int hr = 0; hr < rows; ++hr) {
            const int slab = hr / (hz * hy), k = hr / hy % hz, j = hr % hy;
            const int y = wrap(j - 1, NY), z = wrap(slab * cfg_.nz0 + k - 1, NZ);
            density_row(kernel_row(parity, y, z, Phi_map<S>{phi_}), line.get());
            double* out = (slab == 0 ? ro : ro2) + host(0, j, k);
            out[0] = line[NX - 1];
            for (int x = 0; x < NX; ++x) out[x + 1] = line[x];
            out[hx - 1] = line[0];
        }
    }

    const Lattice_config cfg_;
    const int NX, NY, NZ;      // the whole lattice: all slabs, no halo nodes
    const std::size_t N;       // nodes of the lattice
    const std::size_t pitch_;  // elements of a Phi row: NX and the two wrapped ends

    // The Q population arrays follow each other at a stride that puts their
    // starts 192 bytes apart modulo 4 KiB, and Phi after them: with the
    // arrays all on the same 4 KiB offset (sizes such as 128^3 are powers
    // of two) the 19 streams of a row fall into the same cache sets and
    // every store aliases the loads of the other arrays.
    static constexpr std::size_t margin = margin_bytes / sizeof(S);  // elements
    static constexpr std::size_t skew = 192 / sizeof(S);             // elements
    static constexpr std::size_t phi_shift = (Q * 192) % 4096 / sizeof(S);
    static std::size_t population_stride(std::size_t n) {
        constexpr std::size_t page = 4096 / sizeof(S);
        return (n + page - 1) / page * page + skew;
    }
    const std::size_t stride_;                      // elements from f_i to f_i+1
    std::unique_ptr<S[], Free_deleter> f_store_;    // holds the populations
    S* const f_;                                    // Q arrays of N, inside f_store_
    std::unique_ptr<S[], Free_deleter> phi_store_;  // holds Phi
    S* const phi_;  // Phi of the current step, x = 0 of row 0, inside phi_store_
    // Per band: how far its sweep has computed Phi (see sweep), one cache
    // line each.
    struct alignas(64) Progress {
        std::atomic<long long> value{0};
    };
    std::vector<Progress> progress_;
    int parity_ = 0;  // steps done mod 2: 0 means slot i of node n holds f_i(n)
    Kernel_params params_{1, 0, 1};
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
