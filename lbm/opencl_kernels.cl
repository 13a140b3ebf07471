// The two-phase D3Q19 step on an OpenCL device: one work-item per node,
// each population in its own buffer (population i of node n at f_i[n],
// x fastest, then y, then z), so neighbouring work-items touch
// neighbouring addresses.
//
// The populations are stored once and streamed in place (the AA pattern).
// Even steps read a node's own slots and write population i into the slot
// of its opposite at the same node; odd steps read the slots the even step
// left at the neighbours (f_i of node n from slot opp(i) of n - c_i) and
// write the streamed populations there (f*_i into slot i of n + c_i). A
// node reads and writes the same 19 slots either way and no two nodes
// share one, so all nodes run at once, in place. After an odd step (and at
// the start) slot i of node n holds f_i(n).
//
// One time step is two kernels:
//   potential  rho = sum f_i from the streamed populations and the node's
//              temperature give the pseudopotential phi;
//   collide    bare velocity, the mixed pseudopotential force from phi of
//              the 18 neighbours, BGK with EDM forcing, streaming.
// `density` writes rho of the interior for the copy back to the host.
//
// Built at INIT with these definitions:
//   NX, NY        interior nodes along x and y, periodic (wrapped here)
//   NZD           layers held on this device, ghost layers included
//   Z0            first interior layer: 0 when z wraps here, 1 with ghosts
//   NZL           interior layers on this device
//   NZ0           layers of one slab (the height of the temperature field)
//   WRAP_Z        1: this device holds the whole height, z wraps here;
//                 0: layers Z0-1 and Z0+NZL are ghosts filled by the host
//   USE_DOUBLE    1: double storage and arithmetic; 0: float, storing
//                 f_i - w_i*rho0 so that small updates survive rounding

#if USE_DOUBLE
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
typedef double real;
#define R0 0.0
#else
typedef float real;
#define R0 1.0f
#endif

#define NODES ((uint)NX * (uint)NY * (uint)NZD)
#define PLANE ((uint)NX * (uint)NY)
#define IDX(a, b, c) ((a) + (uint)NX * ((b) + (uint)NY * (c)))

// The 19 population buffers as kernel parameters, and as a table indexed
// by population (the loops over populations are unrolled, so the table
// costs nothing).
#define POPULATIONS                                                                              \
    global real *f0, global real *f1, global real *f2, global real *f3, global real *f4,         \
        global real *f5, global real *f6, global real *f7, global real *f8, global real *f9,     \
        global real *f10, global real *f11, global real *f12, global real *f13, global real *f14, \
        global real *f15, global real *f16, global real *f17, global real *f18
#define POPULATION_TABLE \
    {f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18}

// Model constants: reduced van der Waals fluid, pressure scale k, the
// mixing parameter A of the pseudopotential force.
#define KAPPA ((real)0.01)
#define MIX_A ((real)-0.152)

constant real w[19] = {(real)1 / 3,  (real)1 / 18, (real)1 / 18, (real)1 / 18, (real)1 / 18,
                       (real)1 / 18, (real)1 / 18, (real)1 / 36, (real)1 / 36, (real)1 / 36,
                       (real)1 / 36, (real)1 / 36, (real)1 / 36, (real)1 / 36, (real)1 / 36,
                       (real)1 / 36, (real)1 / 36, (real)1 / 36, (real)1 / 36};
constant int cx[19] = {0, 1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};
constant int cy[19] = {0, 0, 0, 1, -1, 0, 0, 1, -1, -1, 1, 0, 0, 0, 0, 1, -1, 1, -1};
constant int cz[19] = {0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 1, -1, -1, 1, 1, -1, -1, 1};
// Force weights g_i: 1/6 on axis links, 1/12 on diagonal links.
constant real g[19] = {0,             (real)1 / 6,  (real)1 / 6,  (real)1 / 6,  (real)1 / 6,
                       (real)1 / 6,  (real)1 / 6,  (real)1 / 12, (real)1 / 12, (real)1 / 12,
                       (real)1 / 12, (real)1 / 12, (real)1 / 12, (real)1 / 12, (real)1 / 12,
                       (real)1 / 12, (real)1 / 12, (real)1 / 12, (real)1 / 12};

// Interior node of this work-item, or false past the end of the range.
static bool locate(uint* x, uint* y, uint* z) {
    const uint gid = get_global_id(0);
    if (gid >= NX * NY * NZL) return false;
    *x = gid % NX;
    *y = (gid / NX) % NY;
    *z = gid / PLANE + Z0;
    return true;
}

// Node index of x + c_i for all 19 directions.
static void neighbours(uint x, uint y, uint z, uint nb[19]) {
    const uint xp = x + 1 == NX ? 0 : x + 1, xm = x == 0 ? NX - 1 : x - 1;
    const uint yp = y + 1 == NY ? 0 : y + 1, ym = y == 0 ? NY - 1 : y - 1;
#if WRAP_Z
    const uint zp = z + 1 == NZD ? 0 : z + 1, zm = z == 0 ? NZD - 1 : z - 1;
#else
    const uint zp = z + 1, zm = z - 1;
#endif
    nb[0] = IDX(x, y, z);
    nb[1] = IDX(xp, y, z);
    nb[2] = IDX(xm, y, z);
    nb[3] = IDX(x, yp, z);
    nb[4] = IDX(x, ym, z);
    nb[5] = IDX(x, y, zp);
    nb[6] = IDX(x, y, zm);
    nb[7] = IDX(xp, yp, z);
    nb[8] = IDX(xm, ym, z);
    nb[9] = IDX(xp, ym, z);
    nb[10] = IDX(xm, yp, z);
    nb[11] = IDX(xp, y, zp);
    nb[12] = IDX(xm, y, zm);
    nb[13] = IDX(xp, y, zm);
    nb[14] = IDX(xm, y, zp);
    nb[15] = IDX(x, yp, zp);
    nb[16] = IDX(x, ym, zm);
    nb[17] = IDX(x, yp, zm);
    nb[18] = IDX(x, ym, zp);
}

// phi = sqrt(rho/3 - k p(rho, T)), p(rho, T) = 8 rho T / (3 - rho) - 3 rho^2,
// kept as its deviation psi = phi - phi_ref from the potential at density 1
// and the temperature t0 (phi_ref^2 = 1/3 - k (4 t0 - 3)). The force needs
// only differences of phi between neighbours, so computing the deviation
// straight from the density's deviation d = rho - 1 keeps in float the
// small differences a nearly uniform fluid starts from:
//   phi^2 - phi_ref^2 = d/3 - 4k (T - t0) - k [12 T d / (2 - d) - 3 d (2 + d)].
// A non-positive phi^2 only occurs in a run that is already blowing up (the
// host is told by the density itself); phi is 0 there.
static real potential_deviation(real d, real t, real t0, real phi_ref) {
    const real dp = 12 * t * d / (2 - d) - 3 * d * (2 + d);
    const real dev = d / 3 - 4 * KAPPA * (t - t0) - KAPPA * dp;
    const real sq = phi_ref * phi_ref + dev;
    return sq > 0 ? dev / (sqrt(sq) + phi_ref) : -phi_ref;
}

// Opposite links are neighbours in the numbering: (1, 2), (3, 4), ...
#define OPP(i) ((i) == 0 ? 0 : ((i) & 1 ? (i) + 1 : (i) - 1))

// Where the streamed f_i of the node is read, and where f*_i is written,
// in an even or an odd step (nb: the node indices of x + c_i).
#define READ_AT(i) (odd ? nb[OPP(i)] : nb[0])
#define READ_SLOT(i) (odd ? OPP(i) : (i))
#define WRITE_AT(i) (odd ? nb[i] : nb[0])
#define WRITE_SLOT(i) (odd ? (i) : OPP(i))

// The streamed populations of the node, and their sum (in pairs of
// opposite links, as the collision sums them).
static real load(global real* const pop[19], const uint nb[19], int odd, real f[19]) {
#pragma unroll
    for (int i = 0; i < 19; ++i) f[i] = pop[READ_SLOT(i)][READ_AT(i)];
    real s = f[0];
#pragma unroll
    for (int i = 1; i < 19; i += 2) s += f[i] + f[i + 1];
    return s;
}

kernel void potential(POPULATIONS, global const real* restrict temp, global real* restrict psi,
                      const int odd, const real t0, const real phi_ref) {
    uint x, y, z;
    if (!locate(&x, &y, &z)) return;
    global real* const pop[19] = POPULATION_TABLE;
    uint nb[19];
    neighbours(x, y, z, nb);
    real f[19];
    // rho - 1 from the populations' sum (which is rho - R0).
    const real d = load(pop, nb, odd, f) + (R0 - 1);
    // Every slab reads the temperature at the same local index.
    psi[nb[0]] = potential_deviation(d, temp[IDX(x, y, (z - Z0) % NZ0)], t0, phi_ref);
}

kernel void collide(POPULATIONS, global const real* restrict psi, const real tauinv,
                    const int odd, const real phi_ref) {
    uint x, y, z;
    if (!locate(&x, &y, &z)) return;
    global real* const pop[19] = POPULATION_TABLE;
    uint nb[19];
    neighbours(x, y, z, nb);
    const uint n = nb[0];

    real f[19];
    const real s = load(pop, nb, odd, f);
    const real rho = R0 + s;

    // Momentum and force sums take the difference of each pair of
    // opposite links first, so that in float the round-off scales with
    // the differences, not with the populations or the potential.
    // F = 2 [A sum g_i phi^2(x+c_i) c_i + (1 - 2A) phi(x) sum g_i phi(x+c_i) c_i],
    // phi = phi_ref + psi: per pair, phi+ - phi- = psi+ - psi- and
    // phi+^2 - phi-^2 = (psi+ - psi-)(psi+ + psi- + 2 phi_ref).
    real jx = 0, jy = 0, jz = 0;
    real ax = 0, ay = 0, az = 0, bx = 0, by = 0, bz = 0;
#pragma unroll
    for (int i = 1; i < 19; i += 2) {
        const real d = f[i] - f[i + 1];
        jx += cx[i] * d;
        jy += cy[i] * d;
        jz += cz[i] * d;
        const real pp = psi[nb[i]], pm = psi[nb[i + 1]];
        const real dp = g[i] * (pp - pm), dq = dp * (pp + pm + 2 * phi_ref);
        ax += cx[i] * dq;
        ay += cy[i] * dq;
        az += cz[i] * dq;
        bx += cx[i] * dp;
        by += cy[i] * dp;
        bz += cz[i] * dp;
    }
    const real mix = (1 - 2 * MIX_A) * (psi[n] + phi_ref);
    const real fx = 2 * (MIX_A * ax + mix * bx);
    const real fy = 2 * (MIX_A * ay + mix * by);
    const real fz = 2 * (MIX_A * az + mix * bz);

    const real ux = jx / rho, uy = jy / rho, uz = jz / rho;
    const real dx = fx / rho, dy = fy / rho, dz = fz / rho;
    const real uu = ux * ux + uy * uy + uz * uz;
    // u + du enters only through these: (c.v)^2 - (c.u)^2 = (c.du)(c.(2u + du))
    // and v^2 - u^2 = du.(2u + du), free of cancellation in float.
    const real sx = 2 * ux + dx, sy = 2 * uy + dy, sz = 2 * uz + dz;
    const real dus = dx * sx + dy * sy + dz * sz;

    real moved = 0;
#pragma unroll
    for (int i = 1; i < 19; ++i) {
        const real cu = cx[i] * ux + cy[i] * uy + cz[i] * uz;
        const real cd = cx[i] * dx + cy[i] * dy + cz[i] * dz;
        const real cs = cx[i] * sx + cy[i] * sy + cz[i] * sz;
        // Equilibrium and the EDM forcing term, both less w_i rho0.
        const real feq = w[i] * (s + rho * (3 * cu + (real)4.5 * cu * cu - (real)1.5 * uu));
        const real edm = w[i] * rho * (3 * cd + (real)4.5 * cd * cs - (real)1.5 * dus);
        const real out = f[i] + tauinv * (feq - f[i]) + edm;
        moved += out;
        pop[WRITE_SLOT(i)][WRITE_AT(i)] = out;
    }
    // The collision conserves mass: the rest population takes what the
    // moving ones leave, so that round-off cannot create or destroy mass.
    pop[0][n] = s - moved;
}

// The sum of the populations, rho - R0: the host adds R0 in double.
kernel void density(POPULATIONS, global real* restrict rho, const int odd) {
    uint x, y, z;
    if (!locate(&x, &y, &z)) return;
    global real* const pop[19] = POPULATION_TABLE;
    uint nb[19];
    neighbours(x, y, z, nb);
    real f[19];
    rho[IDX(x, y, z - Z0)] = load(pop, nb, odd, f);
}

// Two devices: the halo between them, one plane of nodes per work-item
// range. Only the slots of the five populations that cross a layer
// downward (c_z = -1) and the five that cross it upward (c_z = +1) are
// exchanged: before an odd step the other device's boundary slots fill
// this one's ghost layers (what its nodes will read), after it the slots
// this device's nodes wrote into its ghost layers go to the other's
// boundary layers. `down_layer` and `up_layer` say which layers the down-
// and the upward slots are taken from or put into.
constant int down_pops[5] = {6, 12, 13, 16, 17};
constant int up_pops[5] = {5, 11, 14, 15, 18};

kernel void pack_populations(POPULATIONS, global real* restrict halo, const uint down_layer,
                             const uint up_layer) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    global real* const pop[19] = POPULATION_TABLE;
#pragma unroll
    for (int k = 0; k < 5; ++k) {
        halo[k * PLANE + p] = pop[down_pops[k]][down_layer * PLANE + p];
        halo[(5 + k) * PLANE + p] = pop[up_pops[k]][up_layer * PLANE + p];
    }
}

kernel void unpack_populations(POPULATIONS, global const real* restrict halo,
                               const uint down_layer, const uint up_layer) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    global real* const pop[19] = POPULATION_TABLE;
#pragma unroll
    for (int k = 0; k < 5; ++k) {
        pop[down_pops[k]][down_layer * PLANE + p] = halo[k * PLANE + p];
        pop[up_pops[k]][up_layer * PLANE + p] = halo[(5 + k) * PLANE + p];
    }
}

// The potential of this device's two boundary layers, for the other's
// ghost layers: its top layer below the other's bottom, its bottom layer
// above the other's top.
kernel void pack_potential(global const real* restrict phi, global real* restrict halo) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    halo[p] = phi[NZL * PLANE + p];
    halo[PLANE + p] = phi[PLANE + p];
}

kernel void unpack_potential(global real* restrict phi, global const real* restrict halo) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    phi[p] = halo[p];
    phi[(NZL + 1) * PLANE + p] = halo[PLANE + p];
}
