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

double counter_draw(std::uint64_t seed, unsigned field, std::uint64_t node) {
    std::uint64_t z = seed ^ (std::uint64_t(field) << 56) ^ (node * 0x9e3779b97f4a7c15u);
    for (int round = 0; round < 2; ++round) {
        z += 0x9e3779b97f4a7c15u;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
    }
    return double(z >> 11) * 0x1.0p-53;
}

namespace {

// The fields of the counter-based draws.
enum Noise_field : unsigned { background = 1, drop = 2, film = 3 };

// Global index of host node (i, j) at global height z (0 .. devcount*nz0 + 1,
// the borders included): a border node and the interior node it stands for
// share it.
std::uint64_t global_node(int i, int j, int z) {
    return std::uint64_t(i) + std::uint64_t(nx) * (std::uint64_t(j) + std::uint64_t(ny) * z);
}

// The draw for host node (i, j) of `field` at global height z: the counter
// one once seeded, else the next of rand().
double draw(Noise_field field, int i, int j, int z) {
    if (seeded) return counter_draw(seed, field, global_node(i, j, z));
    return initial_state::drand48();
}

// rho with additive noise within ±1e-6: one draw, used twice.
double noisy(double rho, Noise_field field, int i, int j, int z) {
    const double r = draw(field, i, j, z);
    return ((r + r) - 1.0) * 1e-6 + rho;
}

// What Temp holds, so that TempDistr recomputes it only when it can change.
struct Temperature_field {
    bool valid = false;
    const double* field = nullptr;
    int nx0 = 0, ny0 = 0, nz0 = 0;
    double Tem = 0, A = 0;
} held;

}  // namespace

void temperature_changed() {
    held.valid = false;
}

void uniform(double rho) {
    for (int i = 0; i <= nx0 + 1; ++i)
        for (int j = 0; j <= ny0 + 1; ++j)
            for (int k = 0; k <= nz0 + 1; ++k) {
                const int n = node(i, j, k);
                ro[n] = (draw(background, i, j, k) * 1e-6 + 1.0) * rho;
                if (devcount == 2) ro2[n] = (draw(background, i, j, nz0 + k) * 1e-6 + 1.0) * rho;
                ux[n] = uy[n] = uz[n] = 0.0;
                Temp[n] = Tem;
            }
    temperature_changed();
}

namespace {

// Writes `rho` with noise into every interior node of ro (and of ro2 with
// two slabs) for which inside(i, j, global height) holds.
template <class Inside>
void paint(double rho, Noise_field field, Inside inside) {
    for (int k = 1; k <= nz0; ++k)
        for (int j = 1; j <= ny0; ++j)
            for (int i = 1; i <= nx0; ++i) {
                const int n = node(i, j, k);
                if (inside(i, j, k)) ro[n] = noisy(rho, field, i, j, k);
                if (devcount == 2 && inside(i, j, nz0 + k))
                    ro2[n] = noisy(rho, field, i, j, nz0 + k);
            }
}

}  // namespace

void droplet(double rho, double R, double xc, double yc, double zc) {
    paint(rho, drop, [=](int i, int j, int z) {
        return R * R > (i - xc) * (i - xc) + (j - yc) * (j - yc) + (z - zc) * (z - zc);
    });
}

void layer(double rho, double h, double zc) {
    paint(rho, film, [=](int, int, int z) { return h * h > (z - zc) * (z - zc); });
}

void TempDistr(double A) {
    if (!(t > 100)) return;
    if (held.valid && held.field == Temp && held.nx0 == nx0 && held.ny0 == ny0 && held.nz0 == nz0 &&
        held.Tem == Tem && held.A == A)
        return;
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
    held = Temperature_field{true, Temp, nx0, ny0, nz0, Tem, A};
}

void set_up() {
    uniform(rofon);
    if (droplet_radius > 0)
        droplet(droplet_density, droplet_radius, droplet_x, droplet_y, droplet_z);
    if (film_half_thickness > 0) layer(film_density, film_half_thickness, film_z);
    TempDistr(temp_amplitude);
}
