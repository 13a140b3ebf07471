// The host side of the compute library in a test: the six fields in the
// program's layout, filled from functions of the node, handed to NDEVICES,
// INIT and SUBR as the program hands them. Each test works in a Scratch_dir.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lbm/kovrat_lbm.h"
#include "tests/support/scratch_dir.hpp"

namespace lbm_test {

// A function of the interior node (x, y, z) of the whole lattice, 0-based,
// z counting up through both slabs.
using Field_fn = std::function<double(int x, int y, int z)>;

struct Host {
    int nx0, ny0, nz0, devices;
    int nx, ny, nz;
    std::vector<double> ro, ro2, ux, uy, uz, Temp;

    Host(int nx0_, int ny0_, int nz0_, int devices_ = 1)
        : nx0(nx0_),
          ny0(ny0_),
          nz0(nz0_),
          devices(devices_),
          nx(nx0_ + 2),
          ny(ny0_ + 2),
          nz(nz0_ + 2) {
        const std::size_t n = std::size_t(nx) * ny * nz;
        // The program's border values are not periodic images: noise here.
        std::mt19937 noise(12345);
        std::uniform_real_distribution<double> junk(5, 9);
        for (auto* f : {&ro, &ro2, &ux, &uy, &uz}) {
            f->resize(n);
            for (auto& v : *f) v = junk(noise);
        }
        Temp.assign(n, 0.8);
    }

    std::size_t node(int i, int j, int k) const {
        return std::size_t(i) + std::size_t(nx) * (std::size_t(j) + std::size_t(ny) * k);
    }
    // Host array and element of interior lattice node (x, y, z).
    std::vector<double>& slab_of(int z) { return z < nz0 ? ro : ro2; }
    double rho(int x, int y, int z) const {
        return (z < nz0 ? ro : ro2)[node(x + 1, y + 1, z % nz0 + 1)];
    }

    // Interior densities and velocities from functions of the node; every
    // slab reads the velocity at its own local index, as the library does.
    void fill(const Field_fn& rho0, const Field_fn& vx = {}, const Field_fn& vy = {},
              const Field_fn& vz = {}) {
        for (int z = 0; z < nz0 * devices; ++z)
            for (int y = 0; y < ny0; ++y)
                for (int x = 0; x < nx0; ++x) {
                    const std::size_t e = node(x + 1, y + 1, z % nz0 + 1);
                    slab_of(z)[e] = rho0(x, y, z);
                    if (z < nz0) {
                        ux[e] = vx ? vx(x, y, z) : 0;
                        uy[e] = vy ? vy(x, y, z) : 0;
                        uz[e] = vz ? vz(x, y, z) : 0;
                    }
                }
    }
    // Temperature of every node of the slab shape (border included) from a
    // function of the interior index (x, y, z) it stands for.
    void set_temperature(const Field_fn& T) {
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) Temp[node(i, j, k)] = T(i - 1, j - 1, k - 1);
    }

    double interior_mass() const {
        double m = 0;
        for (int z = 0; z < nz0 * devices; ++z)
            for (int y = 0; y < ny0; ++y)
                for (int x = 0; x < nx0; ++x) m += rho(x, y, z);
        return m;
    }

    // NDEVICES then INIT; gives what NDEVICES reported.
    int start(double tauinv = 1.0, double Tem = 0.8) {
        int count = -1;
        NDEVICES(&count);
        INIT(ro.data(), ro2.data(), ux.data(), uy.data(), uz.data(), Temp.data(), tauinv, Tem);
        return count;
    }
    void subr(double tauinv = 1.0) { SUBR(ro.data(), ro2.data(), Temp.data(), tauinv); }
};

// The ini text for a lattice: `more` lines first (the first occurrence of a
// key wins), then sizes, steps per call and 2 threads (the suite runs tests
// side by side).
inline std::string ini(int nx0, int ny0, int nz0, int nt, const std::string& more = "") {
    return more + "nx0 " + std::to_string(nx0) + "\nny0 " + std::to_string(ny0) + "\nnz0 " +
           std::to_string(nz0) + "\nnt " + std::to_string(nt) + "\nthreads 2\n";
}

// The host's start: density rofon with multiplicative noise of at most one
// part in a million.
inline Field_fn noisy(double rofon, unsigned seed) {
    auto gen = std::make_shared<std::mt19937>(seed);
    return [gen, rofon](int, int, int) {
        return rofon * (1 + 1e-6 * std::uniform_real_distribution<double>(0, 1)(*gen));
    };
}

// A flat liquid film across x, in the middle half of `width` nodes: a tanh
// profile between liquid and vapour densities.
inline Field_fn film(int width, double liquid, double vapour) {
    return [=](int x, int, int) {
        const double c = x + 0.5, lo = width / 4.0, hi = 3 * width / 4.0;
        return vapour +
               (liquid - vapour) * 0.5 * (std::tanh((c - lo) / 1.8) - std::tanh((c - hi) / 1.8));
    };
}

}  // namespace lbm_test
