#include "core/van_der_waals.hpp"

#include <cmath>
#include <limits>

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Lekner's parametrisation of the van der Waals coexistence curve
// (J. Lekner, Am. J. Phys. 50 (1982) 161). With w = 3 / rho - 1 the two
// phases are w_l = a e^-y and w_g = a e^y, where equal pressures and equal
// chemical potentials leave a = (sinh y cosh y - y) / (y cosh y - sinh y)
// and T = (27/4) a^2 (1 + a cosh y) / ((1 + w_l)(1 + w_g))^2. T falls
// monotonically from 1 at y = 0 (the critical point, a = 2) towards 0 as y
// grows, so one bisection in y finds the binodal at any 0 < T < 1.

struct Lekner_point {
    double T;
    double w_l;  // 3 / rho_liquid - 1
    double r;    // 1 / w_g = rho_vapour / (3 - rho_vapour), finite for every y
};

// Below this y, a comes from the Taylor series of its numerator and
// denominator (both start at y^3 and have only positive terms, so they lose
// nothing to cancellation near the critical point); above it, from the
// closed form scaled by e^-y, which cannot overflow.
constexpr double lekner_series_limit = 2.0;

Lekner_point lekner(double y) {
    double w_l, r;
    if (y < lekner_series_limit) {
        // (sinh y cosh y - y) / y^3 = sum_k>=1 4^k y^(2k-2) / (2k+1)!,
        // (y cosh y - sinh y) / y^3 = sum_k>=1 2k  y^(2k-2) / (2k+1)!.
        const double y2 = y * y;
        double u = 1.0 / 6.0, four_k = 4.0, num = 0.0, den = 0.0;
        for (int k = 1; k < 64; ++k) {
            num += four_k * u;
            den += 2.0 * k * u;
            if (four_k * u < 1e-18 * num) break;
            u *= y2 / ((2.0 * k + 2.0) * (2.0 * k + 3.0));
            four_k *= 4.0;
        }
        const double a = num / den;
        w_l = a * std::exp(-y);
        r = 1.0 / (a * std::exp(y));
    } else {
        const double e2 = std::exp(-2.0 * y);
        w_l = ((1.0 - e2 * e2) / 2.0 - 2.0 * y * e2) / (y * (1.0 + e2) - (1.0 - e2));
        r = e2 / w_l;
    }
    // T = (27/4) * w_l / (1 + w_l)^2 * w_g / (1 + w_g) * (1 + (w_l + w_g) / 2) / (1 + w_g),
    // the w_g factors written with r = 1 / w_g.
    const double T = 6.75 * w_l / ((1.0 + w_l) * (1.0 + w_l)) / (1.0 + r) *
                     ((1.0 + w_l / 2.0) * r + 0.5) / (1.0 + r);
    return {T, w_l, r};
}

}  // namespace

Coexistence maxwell_coexistence(double T) {
    if (!(T > 0.0 && T < 1.0)) return {false, no_value, no_value};
    // T(y) >= T on [0, lo], T(y) < T at hi.
    double lo = 0.0, hi = 1.0;
    constexpr double y_limit = 1e300;  // T(y) is about 1.7 / y for large y
    while (lekner(hi).T >= T && hi < y_limit) {
        lo = hi;
        hi *= 2.0;
    }
    for (;;) {
        const double m = lo + (hi - lo) / 2.0;
        if (m <= lo || m >= hi) break;
        (lekner(m).T >= T ? lo : hi) = m;
    }
    const Lekner_point a = lekner(lo), b = lekner(hi);
    const Lekner_point& p = std::fabs(a.T - T) <= std::fabs(b.T - T) ? a : b;
    return {true, 3.0 / (1.0 + p.w_l), 3.0 * p.r / (1.0 + p.r)};
}

double spinodal_temperature(double rho) {
    return rho * (3.0 - rho) * (3.0 - rho) / 4.0;
}

Coexistence spinodal_densities(double T) {
    if (!(T > 0.0 && T < 1.0)) return {false, no_value, no_value};
    // With rho = 2 + 2 cos(theta), rho (3 - rho)^2 = 4 T becomes
    // cos(3 theta) = 2 T - 1; of its three roots, the one in [0, 1] is the
    // vapour's, the one in [1, 3] the liquid's (the third lies above 3).
    const double phi = std::acos(2.0 * T - 1.0);
    const double vapour = 2.0 + 2.0 * std::cos((phi + 2.0 * pi) / 3.0);
    const double liquid = 2.0 + 2.0 * std::cos((phi + 4.0 * pi) / 3.0);
    return {true, liquid, vapour};
}

double reduced_pressure(double rho, double T) {
    return 8.0 * rho * T / (3.0 - rho) - 3.0 * rho * rho;
}

double chemical_potential(double rho, double T) {
    return -(8.0 * T / 3.0) * std::log((3.0 - rho) / rho) + 8.0 * T / (3.0 - rho) - 6.0 * rho;
}

namespace {

// The density on one branch with chemical potential mu: mu rises with the
// density on either branch (dmu / drho = (dp / drho) / rho > 0 outside the
// spinodal), so bisection between the branch's ends finds it to the last
// bit.
double density_at(double mu, double T, double lo, double hi) {
    for (;;) {
        const double m = lo + (hi - lo) / 2.0;
        if (m <= lo || m >= hi) break;
        (chemical_potential(m, T) < mu ? lo : hi) = m;
    }
    return lo;
}

}  // namespace

Coexistence kelvin_coexistence(double T, double dp) {
    const Coexistence s = spinodal_densities(T);
    if (!s.exists || std::isnan(dp)) return {false, no_value, no_value};
    const auto jump = [&](double mu, double& liquid, double& vapour) {
        liquid = density_at(mu, T, s.liquid, 3.0);
        vapour = density_at(mu, T, 0.0, s.vapour);
        return reduced_pressure(liquid, T) - reduced_pressure(vapour, T);
    };
    // Both branches reach every mu between the liquid's lowest (at its
    // spinodal) and the vapour's highest (at its own).
    double lo = chemical_potential(s.liquid, T), hi = chemical_potential(s.vapour, T);
    double liquid, vapour;
    if (!(jump(lo, liquid, vapour) <= dp && dp <= jump(hi, liquid, vapour)))
        return {false, no_value, no_value};
    for (;;) {
        const double m = lo + (hi - lo) / 2.0;
        if (m <= lo || m >= hi) break;
        (jump(m, liquid, vapour) < dp ? lo : hi) = m;
    }
    double ll, vl, lh, vh;
    const double el = std::fabs(jump(lo, ll, vl) - dp), eh = std::fabs(jump(hi, lh, vh) - dp);
    return el <= eh ? Coexistence{true, ll, vl} : Coexistence{true, lh, vh};
}
