#include "core/initial_state.hpp"

#include <cmath>
#include <cstdlib>

#include "core/globals.hpp"

namespace initial_state {

void Srand48(unsigned int seed) {
    std::srand(seed);
}

double drand48() {
    return std::rand() / static_cast<double>(RAND_MAX);
}

}  // namespace initial_state

void uniform(double rho) {
    for (int i = 0; i <= nx0 + 1; ++i)
        for (int j = 0; j <= ny0 + 1; ++j)
            for (int k = 0; k <= nz0 + 1; ++k) {
                const int n = node(i, j, k);
                ro[n] = (initial_state::drand48() * 1e-6 + 1.0) * rho;
                if (devcount == 2) ro2[n] = (initial_state::drand48() * 1e-6 + 1.0) * rho;
                ux[n] = uy[n] = uz[n] = 0.0;
                Temp[n] = Tem;
            }
}

namespace {

// rho with additive noise within ±1e-6: one draw, used twice.
double noisy(double rho) {
    const double r = initial_state::drand48();
    return ((r + r) - 1.0) * 1e-6 + rho;
}

// Writes `rho` with noise into every interior node of ro (and of ro2 with
// two slabs) for which inside(i, j, global height) holds.
template <class Inside>
void paint(double rho, Inside inside) {
    for (int k = 1; k <= nz0; ++k)
        for (int j = 1; j <= ny0; ++j)
            for (int i = 1; i <= nx0; ++i) {
                const int n = node(i, j, k);
                if (inside(i, j, k)) ro[n] = noisy(rho);
                if (devcount == 2 && inside(i, j, nz0 + k)) ro2[n] = noisy(rho);
            }
}

}  // namespace

void droplet(double rho, double R, double xc, double yc, double zc) {
    paint(rho, [=](int i, int j, int z) {
        return R * R > (i - xc) * (i - xc) + (j - yc) * (j - yc) + (z - zc) * (z - zc);
    });
}

void layer(double rho, double h, double zc) {
    paint(rho, [=](int, int, int z) { return h * h > (z - zc) * (z - zc); });
}

void TempDistr(double A) {
    if (!(t > 100)) return;
    const double pi = 3.14159;
    const int cx = nx0 / 2, cy = ny0 / 2;
    for (int k = 0; k <= nz0 + 1; ++k)
        for (int j = 0; j <= ny0 + 1; ++j) {
            const double Y = 2.0 * (j - cy) / ny;
            for (int i = 0; i <= nx0 + 1; ++i) {
                const double X = 2.0 * (i - cx) / nx;
                Temp[node(i, j, k)] = (std::cos(pi * (((Y * Y) * Y) * Y)) + 1.0) *
                                          ((std::cos(pi * (((X * X) * X) * X)) + 1.0) * A) +
                                      Tem;
            }
        }
}
