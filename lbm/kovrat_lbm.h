/* libkovrat_lbm: the two-phase D3Q19 lattice-Boltzmann solver behind the
 * program's simulation. Three entry points with C linkage; nothing else is
 * exported.
 *
 * Sizes. The library reads "./ini.txt" in the working directory at every
 * NDEVICES call: nx0, ny0, nz0 (default 256 each) and nt (default 50) as the
 * program does, and its own keys devices (slabs stacked along z, 1 or 2,
 * default 1), threads (worker threads, default all cores), backend (cpu,
 * opencl or auto: GPU-type OpenCL devices when present, else cpu; default
 * auto) and precision (double or float, default double). When OpenCL cannot
 * run, the library says why on standard error and runs on the CPU.
 *
 * Fields. Every pointer is a host array of nx*ny*nz doubles (nx = nx0 + 2 and
 * so on: the interior plus a one-node border), node (i, j, k) at element
 * i + nx*(j + ny*k), x fastest. ro is the density of the first slab, ro2 that
 * of the second, which stacks on the first along z. ux, uy, uz and Temp have
 * one slab's shape: every slab reads them at the same local index. Units are
 * the reduced van der Waals units (critical density and temperature 1).
 *
 * Calls never overlap. SUBR may come from a different thread each time. */
#ifndef KOVRAT_LBM_H
#define KOVRAT_LBM_H

#if defined(__GNUC__)
#define KOVRAT_LBM_API __attribute__((visibility("default")))
#else
#define KOVRAT_LBM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reads "./ini.txt" afresh and stores the number of slabs (1 or 2) in
 * *count, or 0 when a key of the library has a bad value (one line on
 * standard error names key, value and rule). Forgets every earlier lattice:
 * an INIT must follow before the next SUBR. */
KOVRAT_LBM_API void NDEVICES(int* count);

/* Builds the lattice from the interior nodes of ro (and of ro2 with two
 * slabs) and of the velocity ux, uy, uz: populations at equilibrium. The
 * border values of the host arrays are not read; the library builds its
 * periodic halos itself. Temp and Tem are not needed here (SUBR reads the
 * temperature of every node afresh); tauinv is the inverse relaxation time.
 * Nothing is kept of the host arrays. Does nothing unless the last NDEVICES
 * reported at least one slab. */
KOVRAT_LBM_API void INIT(double* ro, double* ro2, double* ux, double* uy, double* uz, double* Temp,
                         double tauinv, double Tem);

/* Advances the lattice by nt steps with the node temperatures Temp (read at
 * every step) and the inverse relaxation time tauinv. Afterwards ro (and ro2
 * with two slabs) holds the density of every node, each border node holding
 * its periodic image. The first call that ends with a density that is not
 * finite or at or beyond 3 (the pole of the equation of state) writes one
 * line on standard error with the step count; later ones stay silent. Does
 * nothing without a successful INIT. */
KOVRAT_LBM_API void SUBR(double* ro, double* ro2, double* Temp, double tauinv);

#ifdef __cplusplus
}
#endif

#endif /* KOVRAT_LBM_H */
