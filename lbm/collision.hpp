// The collision of the populations (key `collision`): BGK, one relaxation
// rate 1/tau for every population, or multiple relaxation times (MRT) in
// the orthogonal D3Q19 moment basis of d'Humieres, Ginzburg, Krafczyk,
// Lallemand and Luo, Phil. Trans. R. Soc. A 360 (2002) 437.
//
// The moments, each a row of M (sums over the links of f_i times the row's
// polynomial in c_i; c^2 = |c_i|^2), and their equilibria for the
// library's second-order f_eq(rho, u):
//   rho           1                                 rho
//   e             19 c^2 - 30                       -11 rho + 19 rho u^2
//   eps           (21 c^4 - 53 c^2 + 24) / 2        3 rho - 5.5 rho u^2
//   j_a           c_a                               rho u_a
//   q_a           (5 c^2 - 9) c_a                   -2/3 rho u_a
//   3 p_xx        3 c_x^2 - c^2                     rho (2 u_x^2 - u_y^2 - u_z^2)
//   3 pi_xx       (3 c^2 - 5)(3 c_x^2 - c^2)        -rho (2 u_x^2 - u_y^2 - u_z^2) / 2
//   p_ww          c_y^2 - c_z^2                     rho (u_y^2 - u_z^2)
//   pi_ww         (3 c^2 - 5)(c_y^2 - c_z^2)        -rho (u_y^2 - u_z^2) / 2
//   p_ab          c_a c_b (xy, yz, xz)              rho u_a u_b
//   m_x, m_y, m_z (c_y^2 - c_z^2) c_x, (c_z^2 - c_x^2) c_y, (c_x^2 - c_y^2) c_z   0
// The rows are orthogonal; their squared norms are 2394 (e), 252 (eps),
// 40 (q_a), 72 (3 pi_xx), 24 (pi_ww) and 8 (m_a), so M^-1 = M^T diag(1/norm).
//
// The stresses (3 p_xx, p_ww, p_ab) relax at 1/tau, which gives BGK's
// viscosity (tau - 1/2)/3; rho and j are conserved. So MRT is BGK plus a
// correction in the other ten moments:
//   f* = f*_BGK + M^-1 (omega - s_k) (m_k - m_k^eq),
// with m the moments of the streamed populations and u their bare
// velocity, the same u that BGK relaxes towards. The force enters through
// f*_BGK alone (the exact-difference term f_eq(rho, u + F/rho) - f_eq(rho, u)).
#pragma once

namespace lbm {

enum class Collision { bgk, mrt };

// The rates of the moments that do not set the viscosity, the choice of
// d'Humieres et al. (2002) for D3Q19, stable in their linear analysis:
// energy 1.19, energy squared 1.4, heat fluxes 1.2, the fourth-order pi
// moments 1.4, the third-order ghost moments m_a 1.98.
struct Mrt_rates {
    double e = 1.19;
    double eps = 1.4;
    double q = 1.2;
    double pi = 1.4;
    double m = 1.98;
};

}  // namespace lbm
