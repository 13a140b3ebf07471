// The initial state written into the host fields before they are handed to
// the compute library, the temperature distribution the worker applies on
// every pass, and the random draws behind the density noise.
//
// All operations work on the globals of core/globals.hpp and trust their
// sizes and pointers: call them after the fields are allocated and devcount
// is known. A draw r is uniform on [0, 1]: rand() / RAND_MAX, or, once the
// key seed is set (`seeded`), a counter-based draw of (seed, field, global
// node) that does not depend on the order of the draws, the thread count or
// how the lattice is split.
#pragma once

#include <cstdint>

// Every node, border included: ro (and ro2 with two slabs) = (r·1e-6 + 1)·rho,
// one draw per node and slab; ux = uy = uz = 0; Temp = Tem.
void uniform(double rho);

// Interior nodes strictly inside the sphere of radius R around the global
// point (xc, yc, zc) get rho with noise within ±1e-6 (one draw per node and
// slab); a slab-2 node at local layer k lies at global height nz0 + k.
void droplet(double rho, double R, double xc, double yc, double zc);

// As droplet, for the flat film |global height - zc| < h over the whole x-y
// extent of the interior.
void layer(double rho, double h, double zc);

// Once t exceeds 100: Temp = Tem plus a bump of height 4A at the x-y centre,
// falling to Tem at the x and y edges, the same on every layer. Does nothing
// while t <= 100, and nothing when Temp already holds the field of this Tem
// and A (it changes only with them).
void TempDistr(double A);

// The whole initial state the configuration asks for: uniform(rofon), then
// the drop (droplet_radius > 0) and the film (film_half_thickness > 0) over
// it, then the temperature field of TempDistr(temp_amplitude) as a pass at
// the step counter t will see it.
void set_up();

// Recomputes Temp at the next TempDistr even if Tem and the amplitude are
// those it last used: call after writing Temp by other means.
void temperature_changed();

// The counter-based draw on [0, 1): a hash (SplitMix64's finaliser) of the
// seed, the field's number and the global index of the node.
double counter_draw(std::uint64_t seed, unsigned field, std::uint64_t node);

// Our own names, kept out of the global namespace so that they neither clash
// with nor replace the C library's drand48.
namespace initial_state {

void Srand48(unsigned int seed);  // seeds rand() through srand()
double drand48();                 // rand() / RAND_MAX, in [0, 1]

}  // namespace initial_state
