// The van der Waals equation of state of the model: the coexistence
// (binodal) and spinodal densities at a temperature. Pure functions.
//
// Units are the model's reduced ones (docs/model.md): critical density and
// critical temperature 1, reduced van der Waals pressure
// p(rho, T) = 8 rho T / (3 - rho) - 3 rho^2.
#pragma once

// Liquid and vapour densities of the two-phase equilibrium at one
// temperature. When `exists` is false both densities are NaN.
struct Coexistence {
    bool exists;
    double liquid, vapour;
};

// The van der Waals binodal by the equal-area (Maxwell) rule: the densities
// with p(liquid) = p(vapour) and equal chemical potentials, for 0 < T < 1
// (exists is false at T >= 1, T <= 0 and for NaN). Solved through Lekner's
// parametrisation of the coexistence curve (one monotone equation in one
// unknown, bisected to the last bit), so it keeps its accuracy from T near 0
// to T just below 1: within 5e-16 of the exact densities up to T = 0.9,
// 3e-15 at T = 0.99 and 3e-14 at 0.9999, where the curve steepens.
Coexistence maxwell_coexistence(double T);

// The spinodal: the temperature at which density `rho` becomes unstable,
// rho (3 - rho)^2 / 4 (where dp/drho = 0); 1 at the critical density.
double spinodal_temperature(double rho);

// The two densities on the spinodal at temperature T, vapour below 1 and
// liquid above (the roots of spinodal_temperature(rho) = T in (0, 3));
// exists is false outside 0 < T < 1.
Coexistence spinodal_densities(double T);

// The reduced pressure p(rho, T) = 8 rho T / (3 - rho) - 3 rho^2.
double reduced_pressure(double rho, double T);

// The chemical potential per unit of reduced mass, up to a function of T
// alone (so that dp = rho dmu at fixed T):
// mu = -(8 T / 3) ln((3 - rho) / rho) + 8 T / (3 - rho) - 6 rho.
double chemical_potential(double rho, double T);

// Coexistence across a curved surface (Kelvin's equation on this equation
// of state): the liquid and vapour densities with equal chemical potentials
// whose reduced pressures differ by dp = p(liquid) - p(vapour), the Laplace
// jump 2 sigma / R expressed in reduced pressure (a drop has dp > 0, a
// bubble dp < 0; dp = 0 is the Maxwell coexistence). Both phases stay
// outside the spinodal: exists is false (densities NaN) when no such pair
// gives dp (a drop too small or a bubble too small for its phases to be
// metastable), for NaN dp, and outside 0 < T < 1. Bisected in the shared
// chemical potential, whose pressure jump grows monotonically with it
// (d dp / d mu = liquid - vapour > 0).
Coexistence kelvin_coexistence(double T, double dp);
