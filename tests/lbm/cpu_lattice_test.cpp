// The CPU solver from inside: the viscosity of a decaying shear wave.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "lbm/cpu_backend.hpp"

namespace {

struct Shear_case {
    double tau;
    const char* name;
};

void PrintTo(const Shear_case& c, std::ostream* os) {
    *os << "tau = " << c.tau;
}

class Shear_wave : public testing::TestWithParam<Shear_case> {};

// u_x(z) = U sin(2 pi z / L) in a uniform fluid decays as exp(-nu k^2 t)
// with nu = (tau - 1/2) / 3. At T = 1.5 (above the critical point) the
// fluid stays uniform and the force vanishes.
TEST_P(Shear_wave, DecaysWithTheKinematicViscosity) {
    const double tau = GetParam().tau;
    lbm::Lattice_config cfg;
    cfg.nx0 = 4;
    cfg.ny0 = 3;
    cfg.nz0 = 64;
    cfg.nt = 100;
    cfg.threads = 2;
    const int nx = cfg.nx(), ny = cfg.ny(), L = cfg.nz0;
    const std::size_t n = cfg.slab_elements();
    const double k = 2 * std::numbers::pi / L, U = 1e-3;
    std::vector<double> ro(n, 0.7), ro2(n, 0.0), ux(n, 0.0), uy(n, 0.0), uz(n, 0.0), T(n, 1.5);
    for (int kk = 1; kk <= L; ++kk)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                ux[i + nx * (j + ny * std::size_t(kk))] = U * std::sin(k * (kk - 1));

    auto lattice = lbm::make_cpu_lattice(cfg);
    lattice->init(ro.data(), ro2.data(), ux.data(), uy.data(), uz.data(), T.data(), 1 / tau, 1.5);
    const auto amplitude = [&] {
        double a = 0;
        for (int z = 0; z < L; ++z) {
            const double ux_z = lattice->momentum(1, 1, z)[0] / lattice->density(1, 1, z);
            a += ux_z * std::sin(k * z);
        }
        return 2 * a / L;
    };
    lattice->step(ro.data(), ro2.data(), T.data(), 1 / tau);  // past the start-up
    const double a1 = amplitude();
    const int calls = 6;
    for (int c = 0; c < calls; ++c) lattice->step(ro.data(), ro2.data(), T.data(), 1 / tau);
    const double a2 = amplitude();
    const double nu = std::log(a1 / a2) / (k * k * calls * cfg.nt);
    EXPECT_NEAR(nu / ((tau - 0.5) / 3), 1, 0.01) << "nu " << nu;
    EXPECT_LT(a2, 0.9 * a1);
}

INSTANTIATE_TEST_SUITE_P(Relaxation_times, Shear_wave,
                         testing::Values(Shear_case{1.0, "tau1"}, Shear_case{0.6, "tau0_6"},
                                         Shear_case{1.8, "tau1_8"}),
                         [](const testing::TestParamInfo<Shear_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
