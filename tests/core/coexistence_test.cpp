// The van der Waals binodal (equal-area rule) and spinodal of the
// diagnostics, checked against the table of docs/model.md and against the
// conditions that define them, evaluated here independently of the solver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/van_der_waals.hpp"

namespace {

double pressure(double rho, double T) {
    return 8.0 * rho * T / (3.0 - rho) - 3.0 * rho * rho;
}

double dpressure(double rho, double T) {
    return 24.0 * T / ((3.0 - rho) * (3.0 - rho)) - 6.0 * rho;
}

// Chemical potential per particle up to a function of T alone.
double potential(double rho, double T) {
    return -(8.0 * T / 3.0) * std::log((3.0 - rho) / rho) - 6.0 * rho + 8.0 * T / (3.0 - rho);
}

// The two areas of the equal-area rule, by Simpson's rule in s = ln v
// (v = 1 / rho): the signed integral of (p - p*) dv between the phases and
// the integral of |p - p*| dv.
struct Areas {
    double net, total;
};

Areas areas(double liquid, double vapour, double T) {
    const double p_star = pressure(liquid, T);
    const double s0 = std::log(1.0 / liquid), s1 = std::log(1.0 / vapour);
    constexpr int n = 20000;  // even
    const double h = (s1 - s0) / n;
    Areas a{0.0, 0.0};
    for (int m = 0; m <= n; ++m) {
        const double v = std::exp(s0 + m * h);
        const double f = (pressure(1.0 / v, T) - p_star) * v;  // dv = v ds
        const double weight = (m == 0 || m == n) ? 1.0 : (m % 2 ? 4.0 : 2.0);
        a.net += weight * f;
        a.total += weight * std::fabs(f);
    }
    a.net *= h / 3.0;
    a.total *= h / 3.0;
    return a;
}

TEST(Coexistence, MatchesTheModelTable) {
    struct Row {
        double T, liquid, vapour;
    };
    // docs/model.md, "Maxwell liquid" and "Maxwell vapour", five decimals.
    for (const Row row :
         {Row{0.90, 1.65727, 0.42574}, Row{0.80, 1.93271, 0.23967}, Row{0.70, 2.14044, 0.12802}}) {
        SCOPED_TRACE(row.T);
        const Coexistence c = maxwell_coexistence(row.T);
        ASSERT_TRUE(c.exists);
        EXPECT_NEAR(c.liquid, row.liquid, 5e-6);
        EXPECT_NEAR(c.vapour, row.vapour, 5e-6);
    }
}

TEST(Coexistence, MatchesAFiftyDigitSolution) {
    struct Row {
        double T, liquid, vapour, tolerance;  // relative
    };
    // Equal pressures and chemical potentials solved to 50 digits (mpmath's
    // findroot), rounded to 20. Near T = 1 the curve steepens and the
    // rounding of T itself costs digits.
    for (const Row row : {Row{0.3, 2.7041642853847559585, 0.00039906526650257749932, 1e-14},
                          Row{0.5, 2.4584920003501384098, 0.02174680714785409051, 1e-14},
                          Row{0.8, 1.9327058285996979166, 0.23966692184109055557, 1e-14},
                          Row{0.99, 1.2034938946982427753, 0.80453544944460256834, 1e-13}}) {
        SCOPED_TRACE(row.T);
        const Coexistence c = maxwell_coexistence(row.T);
        ASSERT_TRUE(c.exists);
        EXPECT_NEAR(c.liquid, row.liquid, row.tolerance * row.liquid);
        EXPECT_NEAR(c.vapour, row.vapour, row.tolerance * row.vapour);
    }
}

TEST(Coexistence, EqualPressuresChemicalPotentialsAndAreasOutsideTheSpinodal) {
    for (int n = 0; n <= 72; ++n) {
        const double T = n < 70 ? 0.3 + 0.01 * n : (n == 70 ? 0.995 : (n == 71 ? 0.999 : 0.9999));
        SCOPED_TRACE(T);
        const Coexistence c = maxwell_coexistence(T);
        ASSERT_TRUE(c.exists);
        // At low T the pressure is a small difference of two terms of about
        // 3 rho_l^2: that is the scale of its rounding.
        const double pl = pressure(c.liquid, T), pv = pressure(c.vapour, T);
        EXPECT_NEAR(pl, pv, 1e-12 * 3.0 * c.liquid * c.liquid);
        const double ml = potential(c.liquid, T), mv = potential(c.vapour, T);
        EXPECT_NEAR(ml, mv, 1e-12 * (std::fabs(ml) + std::fabs(mv)));
        const Areas a = areas(c.liquid, c.vapour, T);
        EXPECT_LT(std::fabs(a.net), 1e-9 * a.total);

        const Coexistence s = spinodal_densities(T);
        ASSERT_TRUE(s.exists);
        EXPECT_LT(c.vapour, s.vapour);
        EXPECT_LT(s.vapour, 1.0);
        EXPECT_LT(1.0, s.liquid);
        EXPECT_LT(s.liquid, c.liquid);
        EXPECT_LT(c.liquid, 3.0);
        EXPECT_GT(c.vapour, 0.0);
    }
}

TEST(Coexistence, MonotoneInTAndContinuousAtTheCriticalPoint) {
    Coexistence previous = maxwell_coexistence(0.3);
    for (int n = 1; n <= 6999; ++n) {
        const double T = 0.3 + 1e-4 * n;
        const Coexistence c = maxwell_coexistence(T);
        ASSERT_TRUE(c.exists) << T;
        ASSERT_LT(c.liquid, previous.liquid) << T;
        ASSERT_GT(c.vapour, previous.vapour) << T;
        previous = c;
    }
    // The critical expansion rho = 1 +- 2 sqrt(t) + (2/5) t + ..., t = 1 - T:
    // the gap's ratio to 4 sqrt(t) deviates from 1 by about -0.26 t.
    for (const double t : {1e-2, 1e-4, 1e-6, 1e-8, 1e-10}) {
        SCOPED_TRACE(t);
        const Coexistence c = maxwell_coexistence(1.0 - t);
        ASSERT_TRUE(c.exists);
        const double gap = (c.liquid - c.vapour) / (4.0 * std::sqrt(t));
        EXPECT_NEAR(gap, 1.0, 0.3 * t + 1e-6);
        EXPECT_NEAR((c.liquid + c.vapour) / 2.0, 1.0, 0.5 * t + 1e-9);
    }
    const Coexistence last = maxwell_coexistence(std::nextafter(1.0, 0.0));
    ASSERT_TRUE(last.exists);
    EXPECT_NEAR(last.liquid, 1.0, 1e-7);
    EXPECT_NEAR(last.vapour, 1.0, 1e-7);
    EXPECT_GT(last.liquid, last.vapour);
}

TEST(Coexistence, NoneOutsideZeroToOne) {
    for (const double T : {1.0, 1.05, 2.0, 0.0, -0.5, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(T);
        for (const Coexistence c : {maxwell_coexistence(T), spinodal_densities(T)}) {
            EXPECT_FALSE(c.exists);
            EXPECT_TRUE(std::isnan(c.liquid));
            EXPECT_TRUE(std::isnan(c.vapour));
        }
    }
}

TEST(SpinodalCurve, TemperatureAndDensitiesWhereThePressureTurns) {
    EXPECT_EQ(spinodal_temperature(1.0), 1.0);
    EXPECT_EQ(spinodal_temperature(0.5), 0.78125);
    EXPECT_EQ(spinodal_temperature(2.0), 0.5);
    EXPECT_EQ(spinodal_temperature(0.0), 0.0);
    EXPECT_EQ(spinodal_temperature(3.0), 0.0);
    for (const double T : {0.05, 0.3, 0.5, 0.8, 0.9, 0.99, 0.999999}) {
        SCOPED_TRACE(T);
        const Coexistence s = spinodal_densities(T);
        ASSERT_TRUE(s.exists);
        EXPECT_GT(s.vapour, 0.0);
        EXPECT_LT(s.vapour, 1.0);
        EXPECT_GT(s.liquid, 1.0);
        EXPECT_LT(s.liquid, 3.0);
        EXPECT_NEAR(spinodal_temperature(s.vapour), T, 1e-14);
        EXPECT_NEAR(spinodal_temperature(s.liquid), T, 1e-14);
        EXPECT_NEAR(dpressure(s.vapour, T), 0.0, 1e-12);
        EXPECT_NEAR(dpressure(s.liquid, T), 0.0, 1e-12);
    }
}

// Kelvin's equation on the equation of state, checked against the defining
// conditions (the test's own pressure and chemical potential above) and an
// independent 50-digit solution.
TEST(Kelvin, FlatSurfaceIsTheMaxwellCoexistence) {
    for (const double T : {0.3, 0.5, 0.8, 0.95, 0.999}) {
        SCOPED_TRACE(T);
        const Coexistence k = kelvin_coexistence(T, 0.0), m = maxwell_coexistence(T);
        ASSERT_TRUE(k.exists);
        EXPECT_NEAR(k.liquid, m.liquid, 1e-12 * m.liquid);
        EXPECT_NEAR(k.vapour, m.vapour, 1e-11 * m.vapour);
    }
}

TEST(Kelvin, MatchesAFiftyDigitSolution) {
    struct Row {
        double T, dp, liquid, vapour;
    };
    // mpmath's findroot of mu_l = mu_v, p_l - p_v = dp at 50 digits, rounded
    // to 20: drops at T = 0.8, 0.5 and 0.3 and a bubble at 0.8.
    for (const Row row : {Row{0.8, 0.2, 1.9723990461711347297, 0.26890924256243241965},
                          Row{0.8, -0.1, 1.9098214685201731724, 0.22719216297595343247},
                          Row{0.5, 0.5, 2.4768161706513070617, 0.025743592631142628669},
                          Row{0.3, 1.0, 2.718419060506301612, 0.00063385945946146530722}}) {
        SCOPED_TRACE(testing::Message() << "T " << row.T << ", dp " << row.dp);
        const Coexistence c = kelvin_coexistence(row.T, row.dp);
        ASSERT_TRUE(c.exists);
        EXPECT_NEAR(c.liquid, row.liquid, 1e-13 * row.liquid);
        EXPECT_NEAR(c.vapour, row.vapour, 1e-12 * row.vapour);
        // The functions the measuring programs use agree with the test's own.
        EXPECT_NEAR(reduced_pressure(c.liquid, row.T) - reduced_pressure(c.vapour, row.T), row.dp,
                    1e-12);
        EXPECT_NEAR(chemical_potential(c.liquid, row.T), chemical_potential(c.vapour, row.T),
                    1e-12 * std::fabs(chemical_potential(c.vapour, row.T)));
        EXPECT_EQ(reduced_pressure(c.vapour, row.T), pressure(c.vapour, row.T));
    }
}

TEST(Kelvin, SmallJumpsFollowTheLinearisedLaw) {
    // To first order in dp, equal chemical potentials give dp_l / rho_l =
    // dp_v / rho_v: the vapour's pressure rises by dp rho_v / (rho_l - rho_v)
    // above saturation (Gibbs-Thomson), the error shrinking as dp^2.
    for (const double T : {0.4, 0.8, 0.9}) {
        const Coexistence m = maxwell_coexistence(T);
        const double p_sat = pressure(m.vapour, T);
        double previous = 0.0;
        for (const double dp : {1e-2, 1e-3, 1e-4}) {
            SCOPED_TRACE(testing::Message() << "T " << T << ", dp " << dp);
            const Coexistence c = kelvin_coexistence(T, dp);
            ASSERT_TRUE(c.exists);
            EXPECT_GT(c.liquid, m.liquid);
            EXPECT_GT(c.vapour, m.vapour);
            const double linear = dp * m.vapour / (m.liquid - m.vapour);
            const double error = std::fabs((pressure(c.vapour, T) - p_sat) / linear - 1.0);
            EXPECT_LT(error, 30.0 * dp);
            if (previous > 0) {
                EXPECT_LT(error, 0.2 * previous);
            }
            previous = error;
        }
    }
}

TEST(Kelvin, MonotoneInTheJumpAndNoneBeyondTheSpinodal) {
    for (const double T : {0.35, 0.8}) {
        SCOPED_TRACE(T);
        const Coexistence s = spinodal_densities(T);
        Coexistence previous = kelvin_coexistence(T, -0.5);
        ASSERT_TRUE(previous.exists);
        for (double dp = -0.45; dp <= 0.5; dp += 0.05) {
            const Coexistence c = kelvin_coexistence(T, dp);
            ASSERT_TRUE(c.exists) << dp;
            EXPECT_GT(c.liquid, previous.liquid) << dp;
            EXPECT_GT(c.vapour, previous.vapour) << dp;
            EXPECT_LT(c.vapour, s.vapour) << dp;
            EXPECT_GT(c.liquid, s.liquid) << dp;
            previous = c;
        }
        // A drop so small that its vapour would have to pass the spinodal,
        // and the same for a bubble's liquid.
        for (const double dp : {50.0, -50.0, std::numeric_limits<double>::quiet_NaN()}) {
            const Coexistence c = kelvin_coexistence(T, dp);
            EXPECT_FALSE(c.exists) << dp;
            EXPECT_TRUE(std::isnan(c.liquid));
            EXPECT_TRUE(std::isnan(c.vapour));
        }
    }
    for (const double T : {0.0, 1.0, 1.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(kelvin_coexistence(T, 0.1).exists) << T;
}

}  // namespace
