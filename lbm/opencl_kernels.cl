// The two-phase D3Q19 step on an OpenCL device: one work-item per node,
// populations in structure-of-arrays order (population i of node n at
// f[i * NODES + n], x fastest, then y, then z), so neighbouring work-items
// touch neighbouring addresses.
//
// One time step is two kernels:
//   potential  rho = sum f_i from the streamed populations and the node's
//              temperature give the pseudopotential phi;
//   collide    bare velocity, the mixed pseudopotential force from phi of
//              the 18 neighbours, BGK with EDM forcing, push streaming into
//              the other population buffer.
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

#define NODES (NX * NY * NZD)
#define PLANE (NX * NY)
#define IDX(a, b, c) ((a) + NX * ((b) + NY * (c)))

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

// Summed in pairs of opposite links, as the collision sums them.
static real density_at(global const real* f, uint n) {
    real s = f[n];
    for (int i = 1; i < 19; i += 2) s += f[i * NODES + n] + f[(i + 1) * NODES + n];
    return R0 + s;
}

// phi = sqrt(rho/3 - k p(rho, T)), p(rho, T) = 8 rho T / (3 - rho) - 3 rho^2.
// A non-positive argument only occurs in a run that is already blowing up
// (the host is told by the density itself); phi is 0 there.
static real potential_of(real rho, real t) {
    const real p = 8 * rho * t / (3 - rho) - 3 * rho * rho;
    const real arg = rho / 3 - KAPPA * p;
    return sqrt(arg > 0 ? arg : (real)0);
}

kernel void potential(global const real* restrict f, global const real* restrict temp,
                      global real* restrict phi) {
    uint x, y, z;
    if (!locate(&x, &y, &z)) return;
    const uint n = IDX(x, y, z);
    // Every slab reads the temperature at the same local index.
    const real t = temp[IDX(x, y, (z - Z0) % NZ0)];
    phi[n] = potential_of(density_at(f, n), t);
}

kernel void collide(global const real* restrict fin, global real* restrict fout,
                    global const real* restrict phi, const real tauinv) {
    uint x, y, z;
    if (!locate(&x, &y, &z)) return;
    uint nb[19];
    neighbours(x, y, z, nb);
    const uint n = nb[0];

    // Opposite links are neighbours in the numbering (i, i + 1 for odd i):
    // momentum and force sums take the difference of each pair first, so
    // that in float the round-off scales with the differences, not with
    // the populations or the potential themselves.
    real f[19];
    for (int i = 0; i < 19; ++i) f[i] = fin[i * NODES + n];
    real s = f[0], jx = 0, jy = 0, jz = 0;
    real ax = 0, ay = 0, az = 0, bx = 0, by = 0, bz = 0;
    for (int i = 1; i < 19; i += 2) {
        s += f[i] + f[i + 1];
        const real d = f[i] - f[i + 1];
        jx += cx[i] * d;
        jy += cy[i] * d;
        jz += cz[i] * d;
        // F = 2 [A sum g_i phi^2(x+c_i) c_i + (1 - 2A) phi(x) sum g_i phi(x+c_i) c_i]
        const real pp = phi[nb[i]], pm = phi[nb[i + 1]];
        const real dp = g[i] * (pp - pm), dq = g[i] * ((pp - pm) * (pp + pm));
        ax += cx[i] * dq;
        ay += cy[i] * dq;
        az += cz[i] * dq;
        bx += cx[i] * dp;
        by += cy[i] * dp;
        bz += cz[i] * dp;
    }
    const real rho = R0 + s;

    const real p0 = phi[n];
    const real mix = (1 - 2 * MIX_A) * p0;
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
    for (int i = 1; i < 19; ++i) {
        const real cu = cx[i] * ux + cy[i] * uy + cz[i] * uz;
        const real cd = cx[i] * dx + cy[i] * dy + cz[i] * dz;
        const real cs = cx[i] * sx + cy[i] * sy + cz[i] * sz;
        // Equilibrium and the EDM forcing term, both less w_i rho0.
        const real feq = w[i] * (s + rho * (3 * cu + (real)4.5 * cu * cu - (real)1.5 * uu));
        const real edm = w[i] * rho * (3 * cd + (real)4.5 * cd * cs - (real)1.5 * dus);
        const real out = f[i] + tauinv * (feq - f[i]) + edm;
        moved += out;
        fout[i * NODES + nb[i]] = out;
    }
    // The collision conserves mass: the rest population takes what the
    // moving ones leave, so that round-off cannot create or destroy mass.
    fout[n] = s - moved;
}

kernel void density(global const real* restrict f, global real* restrict rho) {
    uint x, y, z;
    if (!locate(&x, &y, &z)) return;
    rho[IDX(x, y, z - Z0)] = density_at(f, IDX(x, y, z));
}

// Two devices: the halo between them, one plane of nodes per work-item
// range. The populations pushed into this device's ghost layers (downward
// ones from the bottom ghost, upward ones from the top ghost) are packed
// into ten planes for the other device, which unpacks them into its top
// and bottom interior layers; the potential of the two boundary layers
// goes the same way into the other's ghost layers.
constant int down_pops[5] = {6, 12, 13, 16, 17};
constant int up_pops[5] = {5, 11, 14, 15, 18};

kernel void pack_populations(global const real* restrict f, global real* restrict halo) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    for (int k = 0; k < 5; ++k) {
        halo[k * PLANE + p] = f[down_pops[k] * NODES + p];
        halo[(5 + k) * PLANE + p] = f[up_pops[k] * NODES + (NZL + 1) * PLANE + p];
    }
}

kernel void unpack_populations(global real* restrict f, global const real* restrict halo) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    for (int k = 0; k < 5; ++k) {
        f[down_pops[k] * NODES + NZL * PLANE + p] = halo[k * PLANE + p];
        f[up_pops[k] * NODES + PLANE + p] = halo[(5 + k) * PLANE + p];
    }
}

kernel void pack_potential(global const real* restrict phi, global real* restrict halo) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    halo[p] = phi[NZL * PLANE + p];  // top layer: the other's bottom ghost
    halo[PLANE + p] = phi[PLANE + p];  // bottom layer: the other's top ghost
}

kernel void unpack_potential(global real* restrict phi, global const real* restrict halo) {
    const uint p = get_global_id(0);
    if (p >= PLANE) return;
    phi[p] = halo[p];
    phi[(NZL + 1) * PLANE + p] = halo[PLANE + p];
}
