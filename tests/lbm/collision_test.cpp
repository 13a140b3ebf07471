// The multiple-relaxation-time collision of the CPU solver from inside:
// against a plain moment-space collision written here from the moment
// polynomials, at rest for a fluid at equilibrium, and BGK again when every
// rate is 1/tau.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "lbm/cpu_backend.hpp"
#include "lbm/cpu_kernels.hpp"

namespace {

using lbm::cx;
using lbm::cy;
using lbm::cz;
using lbm::Q;
using lbm::w;

struct Precision_case {
    lbm::Precision precision;
    const char* name;
    double tolerance;  // on a population
};

void PrintTo(const Precision_case& c, std::ostream* os) {
    *os << c.name;
}

std::string case_name(const testing::TestParamInfo<Precision_case>& info) {
    return info.param.name;
}

const Precision_case precisions[] = {{lbm::Precision::float64, "double", 1e-14},
                                     {lbm::Precision::float32, "float", 2e-7}};

// Host fields of a small lattice: density, velocity and temperature from
// functions of the interior node.
struct Fields {
    explicit Fields(const lbm::Lattice_config& cfg)
        : cfg(cfg),
          n(cfg.slab_elements()),
          ro(n, 0.0),
          ro2(n, 0.0),
          ux(n, 0.0),
          uy(n, 0.0),
          uz(n, 0.0),
          T(n, 0.8) {}
    template <class F>
    void each(F&& f) {
        for (int k = 0; k < cfg.nz(); ++k)
            for (int j = 0; j < cfg.ny(); ++j)
                for (int i = 0; i < cfg.nx(); ++i)
                    f(i + cfg.nx() * (j + cfg.ny() * std::size_t(k)), i - 1, j - 1, k - 1);
    }
    std::unique_ptr<lbm::Cpu_backend> start(const lbm::Lattice_config& c, double omega) {
        auto lattice = lbm::make_cpu_lattice(c);
        lattice->init(ro.data(), ro2.data(), ux.data(), uy.data(), uz.data(), T.data(), omega, 0.8);
        return lattice;
    }
    lbm::Lattice_config cfg;
    std::size_t n;
    std::vector<double> ro, ro2, ux, uy, uz, T;
};

// The population state as doubles f_i (float storage holds f_i - w_i).
std::vector<double> populations(lbm::Backend& lattice, const lbm::Lattice_config& cfg) {
    const std::size_t values = std::size_t(cfg.nx0) * cfg.ny0 * cfg.nz0 * Q;
    std::vector<double> f(values);
    if (cfg.precision == lbm::Precision::float64) {
        lattice.read_populations(0, cfg.nz0, f.data());
    } else {
        std::vector<float> g(values);
        lattice.read_populations(0, cfg.nz0, g.data());
        for (std::size_t v = 0; v < values; ++v) f[v] = double(g[v]) + w[v % Q];
    }
    return f;
}

double feq(int i, double rho, double ux, double uy, double uz) {
    const double cu = cx[i] * ux + cy[i] * uy + cz[i] * uz;
    return w[i] * rho * (1 + 3 * cu + 4.5 * cu * cu - 1.5 * (ux * ux + uy * uy + uz * uz));
}

// The 19 moment polynomials of the orthogonal D3Q19 basis, in the usual
// order: rho, e, eps, j_x, q_x, j_y, q_y, j_z, q_z, 3p_xx, 3pi_xx, p_ww,
// pi_ww, p_xy, p_yz, p_xz, m_x, m_y, m_z.
std::array<std::array<double, Q>, Q> moment_matrix() {
    std::array<std::array<double, Q>, Q> M{};
    for (int i = 0; i < Q; ++i) {
        const double x = cx[i], y = cy[i], z = cz[i], c2 = x * x + y * y + z * z;
        const double rows[Q] = {1,
                                19 * c2 - 30,
                                (21 * c2 * c2 - 53 * c2 + 24) / 2,
                                x,
                                (5 * c2 - 9) * x,
                                y,
                                (5 * c2 - 9) * y,
                                z,
                                (5 * c2 - 9) * z,
                                3 * x * x - c2,
                                (3 * c2 - 5) * (3 * x * x - c2),
                                y * y - z * z,
                                (3 * c2 - 5) * (y * y - z * z),
                                x * y,
                                y * z,
                                x * z,
                                (y * y - z * z) * x,
                                (z * z - x * x) * y,
                                (x * x - y * y) * z};
        for (int k = 0; k < Q; ++k) M[k][i] = rows[k];
    }
    return M;
}

// The rate of each moment: conserved ones 0, the stresses omega.
std::array<double, Q> moment_rates(double omega, const lbm::Mrt_rates& r) {
    return {0,    r.e,   r.eps, 0,     r.q,   0,     r.q, 0,   r.q, omega,
            r.pi, omega, r.pi,  omega, omega, omega, r.m, r.m, r.m};
}

class Mrt : public testing::TestWithParam<Precision_case> {};

// One step from the same state with each collision. The force is the same
// for both, so the difference of what reaches node x + c_i is
//   [M^-1 (omega - S) M (f - f_eq(rho, u))]_i at x,
// with the moments' equilibria taken as M f_eq here, not from their closed
// forms.
TEST_P(Mrt, DiffersFromBgkByTheMomentRelaxation) {
    const Precision_case& c = GetParam();
    lbm::Lattice_config cfg;
    cfg.nx0 = 7;
    cfg.ny0 = 5;
    cfg.nz0 = 6;
    cfg.nt = 9;
    cfg.threads = 2;
    cfg.precision = c.precision;
    const double omega = 1 / 0.7;
    Fields h(cfg);
    h.each([&](std::size_t e, int x, int y, int z) {
        h.ro[e] = 1.2 + 0.7 * std::sin(0.9 * x + 0.4 * y) * std::cos(0.8 * z + 0.3 * y);
        h.ux[e] = 0.02 * std::sin(1.3 * z + 0.2 * x);
        h.uy[e] = 0.015 * std::cos(0.7 * x - 0.4 * z);
        h.T[e] = 0.75 + 0.05 * std::cos(0.6 * x + 0.9 * y);
    });
    // A state off equilibrium in every moment.
    auto warm = h.start(cfg, omega);
    warm->step(h.ro.data(), h.ro2.data(), h.T.data(), omega);
    const std::size_t bytes = std::size_t(cfg.nx0) * cfg.ny0 * cfg.nz0 * Q *
                              (c.precision == lbm::Precision::float64 ? 8 : 4);
    std::vector<unsigned char> state(bytes);
    warm->read_populations(0, cfg.nz0, state.data());
    const std::vector<double> f = populations(*warm, cfg);

    lbm::Lattice_config one = cfg;
    one.nt = 1;
    lbm::Lattice_config mrt = one;
    mrt.collision = lbm::Collision::mrt;
    auto a = h.start(one, omega), b = h.start(mrt, omega);
    a->load_populations(0, cfg.nz0, state.data());
    b->load_populations(0, cfg.nz0, state.data());
    std::vector<double> scratch = h.ro;
    a->step(scratch.data(), h.ro2.data(), h.T.data(), omega);
    b->step(scratch.data(), h.ro2.data(), h.T.data(), omega);
    const std::vector<double> fa = populations(*a, cfg), fb = populations(*b, cfg);

    const auto M = moment_matrix();
    std::array<double, Q> norm{};
    for (int k = 0; k < Q; ++k)
        for (int i = 0; i < Q; ++i) norm[k] += M[k][i] * M[k][i];
    const auto s = moment_rates(omega, cfg.mrt_rates);
    const auto node = [&](int x, int y, int z) {
        const auto wrap = [](int v, int n) { return (v % n + n) % n; };
        return (wrap(x, cfg.nx0) +
                cfg.nx0 * (wrap(y, cfg.ny0) + cfg.ny0 * std::size_t(wrap(z, cfg.nz0)))) *
               Q;
    };
    double worst = 0, largest = 0;
    for (int z = 0; z < cfg.nz0; ++z)
        for (int y = 0; y < cfg.ny0; ++y)
            for (int x = 0; x < cfg.nx0; ++x) {
                const double* g = &f[node(x, y, z)];
                double rho = 0, jx = 0, jy = 0, jz = 0;
                for (int i = 0; i < Q; ++i) {
                    rho += g[i];
                    jx += g[i] * cx[i];
                    jy += g[i] * cy[i];
                    jz += g[i] * cz[i];
                }
                std::array<double, Q> neq{}, relaxed{};
                for (int i = 0; i < Q; ++i)
                    neq[i] = g[i] - feq(i, rho, jx / rho, jy / rho, jz / rho);
                for (int k = 0; k < Q; ++k) {
                    double m = 0;
                    for (int i = 0; i < Q; ++i) m += M[k][i] * neq[i];
                    relaxed[k] = (omega - s[k]) * m / norm[k];
                }
                for (int i = 0; i < Q; ++i) {
                    double want = 0;
                    for (int k = 0; k < Q; ++k) want += M[k][i] * relaxed[k];
                    const std::size_t to = node(x + cx[i], y + cy[i], z + cz[i]) + i;
                    worst = std::max(worst, std::fabs(fb[to] - fa[to] - want));
                    largest = std::max(largest, std::fabs(want));
                }
            }
    EXPECT_GT(largest, 1e-5);  // the rates make a difference here
    EXPECT_LT(worst, c.tolerance) << "largest difference " << largest;
}

// A uniform fluid in uniform motion is at equilibrium in every moment: no
// rate may move it, so the state stays f_eq(rho, u) step after step.
TEST_P(Mrt, KeepsAUniformFlowAtEquilibrium) {
    const Precision_case& c = GetParam();
    lbm::Lattice_config cfg;
    cfg.nx0 = 8;
    cfg.ny0 = 3;
    cfg.nz0 = 4;
    cfg.nt = 20;
    cfg.threads = 2;
    cfg.precision = c.precision;
    cfg.collision = lbm::Collision::mrt;
    const double rho = 0.3, u[3] = {0.08, -0.05, 0.03}, omega = 1 / 0.55;
    Fields h(cfg);
    h.each([&](std::size_t e, int, int, int) {
        h.ro[e] = rho;
        h.ux[e] = u[0];
        h.uy[e] = u[1];
        h.uz[e] = u[2];
    });
    auto lattice = h.start(cfg, omega);
    lattice->step(h.ro.data(), h.ro2.data(), h.T.data(), omega);
    const std::vector<double> f = populations(*lattice, cfg);
    double worst = 0;
    for (std::size_t v = 0; v < f.size(); ++v) {
        const int i = int(v % Q);
        worst = std::max(worst, std::fabs(f[v] - feq(i, rho, u[0], u[1], u[2])));
    }
    EXPECT_LT(worst, c.tolerance);
}

// With every rate 1/tau the moments relax as BGK relaxes the populations:
// a separating box follows BGK's fields to round-off.
TEST_P(Mrt, WithEveryRateOneOverTauIsBgk) {
    const Precision_case& c = GetParam();
    lbm::Lattice_config cfg;
    cfg.nx0 = 32;
    cfg.ny0 = 5;
    cfg.nz0 = 6;
    cfg.nt = 50;
    cfg.threads = 3;
    cfg.precision = c.precision;
    const double tau = 0.8, omega = 1 / tau;
    Fields h(cfg);
    h.each([&](std::size_t e, int x, int y, int z) {
        h.ro[e] =
            1.0 + 0.05 * std::sin(2 * std::numbers::pi * x / 32) + 0.01 * std::cos(y + 2.0 * z);
    });
    lbm::Lattice_config mrt = cfg;
    mrt.collision = lbm::Collision::mrt;
    mrt.mrt_rates = {omega, omega, omega, omega, omega};
    auto a = h.start(cfg, omega), b = h.start(mrt, omega);
    std::vector<double> ra = h.ro, rb = h.ro;
    for (int call = 0; call < 6; ++call) {
        a->step(ra.data(), h.ro2.data(), h.T.data(), omega);
        b->step(rb.data(), h.ro2.data(), h.T.data(), omega);
    }
    double worst = 0, spread = 0;
    for (std::size_t e = 0; e < ra.size(); ++e) {
        worst = std::max(worst, std::fabs(rb[e] - ra[e]) / ra[e]);
        spread = std::max(spread, std::fabs(ra[e] - 1.0));
    }
    EXPECT_GT(spread, 0.1);  // the box separates
    EXPECT_LT(worst, c.precision == lbm::Precision::float64 ? 1e-12 : 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Precisions, Mrt, testing::ValuesIn(precisions), case_name);

}  // namespace
