// The desktop program's own names for the run layer's operations, on the
// fields and counters of app/globals.hpp (ro, ro2 with two slabs, ux, uy,
// uz, Temp, tmp; t, it, Tem, devcount): thin calls into
// core/initial_state.hpp and core/snapshots.hpp, with the noise of the
// globals seeded and seed. The fields must be allocated and devcount known.
#pragma once

#include <string>

#include "core/host_slab.hpp"

void uniform(double rho);
// W: the width of the tanh surface, 0 a sharp step (paint_drop, paint_film).
void droplet(double rho, double R, double xc, double yc, double zc, double W = 0);
void layer(double rho, double h, double zc, double W = 0);
// fill_temperature at the globals' t and Tem.
void TempDistr(double A);
// set_up with the configured set-up keys.
void set_up();

// The whole domain (every slab) of the desktop program's fields to prefix +
// step + ".mhd", packed through `tmp`. True when the whole file was written;
// otherwise no file under the final name was created or replaced, and the
// reason is on standard error unless the previous call failed for the same
// reason (Snapshot_failures).
bool WriteFileView2(const std::string& prefix);

// The first slab only, to "z" + step + ".mhd"; the argument is not used.
// Same result and failure rules as WriteFileView2.
bool WriteFileView(const std::string& unused);

// The globals' fields as a slab view: the whole lattice, two parts with two
// slabs.
Host_slab global_slab();
