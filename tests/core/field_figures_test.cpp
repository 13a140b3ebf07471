// The density histogram, the two phases found in it, the interface tally
// and a pass's figures, on small fields whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/density_histogram.hpp"
#include "core/field_view.hpp"
#include "core/interface_tally.hpp"
#include "core/run_figures.hpp"
#include "core/van_der_waals.hpp"

namespace {

constexpr double missing = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();
// Maxwell densities at T = 0.8 (docs/model.md), the film's set densities.
constexpr double film_liquid = 1.93271, film_vapour = 0.23967;
// What the border holds: a density that would land in `above` and above
// every mid if it were ever read.
constexpr double border_junk = 99.0;

// Host density fields of nx0 x ny0 x (slabs * nz0) interior nodes in the
// programs' layout, addressed by global interior coordinates (0-based,
// z through both slabs).
class Lattice {
  public:
    Lattice(int nx0, int ny0, int height, int slabs)
        : nx0_(nx0), ny0_(ny0), nz0_(height / slabs), slabs_(slabs) {
        const std::size_t n = std::size_t(nx0 + 2) * (ny0 + 2) * (nz0_ + 2);
        ro_.assign(n, border_junk);
        ro2_.assign(slabs == 2 ? n : 0, border_junk);
    }

    double& at(int i, int j, int z) {
        auto& slab = z < nz0_ ? ro_ : ro2_;
        const int k = z % nz0_ + 1;
        return slab[std::size_t(i + 1) +
                    std::size_t(nx0_ + 2) * (j + 1 + std::size_t(ny0_ + 2) * k)];
    }

    void fill(const std::function<double(int, int, int)>& density) {
        for (int z = 0; z < nz0_ * slabs_; ++z)
            for (int j = 0; j < ny0_; ++j)
                for (int i = 0; i < nx0_; ++i) at(i, j, z) = density(i, j, z);
    }

    Field_view view() const {
        return {ro_.data(), slabs_ == 2 ? ro2_.data() : nullptr, nx0_, ny0_, nz0_, slabs_};
    }
    std::int64_t volume() const { return std::int64_t(nx0_) * ny0_ * nz0_ * slabs_; }

  private:
    int nx0_, ny0_, nz0_, slabs_;
    std::vector<double> ro_, ro2_;
};

// A reproducible uniform number in [0, 1) from a node's coordinates.
double hashed(int i, int j, int z, int salt = 0) {
    std::uint64_t x =
        std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(j) * 0xC2B2AE3D27D4EB4Full ^
        std::uint64_t(z) * 0x165667B19E3779F9ull ^ std::uint64_t(salt) * 0x27D4EB2F165667C5ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return double(x >> 11) * 0x1p-53;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_same_figures(const Run_figures& a, const Run_figures& b) {
    EXPECT_EQ(a.step, b.step);
    const double x[] = {a.wall_s,          a.mass,          a.rho_min,    a.rho_max,
                        a.liquid_fraction, a.rho_liquid,    a.rho_vapour, a.maxwell_liquid,
                        a.maxwell_vapour,  a.domain_length, a.mlups};
    const double y[] = {b.wall_s,          b.mass,          b.rho_min,    b.rho_max,
                        b.liquid_fraction, b.rho_liquid,    b.rho_vapour, b.maxwell_liquid,
                        b.maxwell_vapour,  b.domain_length, b.mlups};
    for (int n = 0; n < 11; ++n)
        EXPECT_TRUE(same_bits(x[n], y[n])) << "figure " << n << ": " << x[n] << " vs " << y[n];
}

void expect_same_histogram(const Density_histogram& a, const Density_histogram& b) {
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.excess, b.excess);
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_TRUE(same_bits(a.mass, b.mass)) << a.mass << " vs " << b.mass;
    EXPECT_TRUE(same_bits(a.rho_min, b.rho_min));
    EXPECT_TRUE(same_bits(a.rho_max, b.rho_max));
    EXPECT_EQ(a.below, b.below);
    EXPECT_EQ(a.above, b.above);
    EXPECT_EQ(a.nonfinite, b.nonfinite);
}

int bin_of(double rho) {
    return int(rho * Density_histogram::bins_per_unit);
}

// A two-phase pattern: liquid blobs of a smooth profile in vapour.
double blobs(int i, int j, int z) {
    const double s = std::sin(0.7 * i + 0.3) * std::cos(0.5 * j - 0.2) + std::sin(0.45 * z + 1.1);
    const double noise = 1e-3 * (hashed(i, j, z) - 0.5);
    return film_vapour + (film_liquid - film_vapour) * 0.5 * (1.0 + std::tanh(2.0 * s)) + noise;
}

TEST(DensityHistogram, BinsCountersAndMassOfKnownDensities) {
    // Exact binary fractions, so that the mass is exact too.
    const std::vector<double> values = {0.0,   0.25, 0.25, 1.0,   1.0, 1.0,   2.5,   2.599609375,
                                        2.625, 3.5,  -0.5, 0.125, 2.0, 0.75,  1.5,   0.5,
                                        1.0,   1.25, 1.75, 2.25,  0.0, 0.375, 0.625, 0.875};
    Lattice lattice(4, 3, 2, 1);
    lattice.fill([&](int i, int j, int z) { return values[std::size_t(i + 4 * (j + 3 * z))]; });
    const Density_histogram h = density_histogram(lattice.view());

    EXPECT_EQ(h.nodes, 24);
    EXPECT_EQ(h.below, 1);  // -0.5
    EXPECT_EQ(h.above, 2);  // 2.625 and 3.5
    EXPECT_EQ(h.nonfinite, 0);
    double total = 0.0;
    for (double v : values) total += v;
    EXPECT_EQ(h.mass, total);
    EXPECT_EQ(h.rho_min, -0.5);
    EXPECT_EQ(h.rho_max, 3.5);
    std::int64_t in_bins = 0;
    for (auto c : h.count) in_bins += c;
    EXPECT_EQ(in_bins, 21);
    EXPECT_EQ(h.count[bin_of(1.0)], 4);
    EXPECT_EQ(h.count[bin_of(0.0)], 2);
    EXPECT_EQ(h.count[bin_of(0.25)], 2);
    EXPECT_EQ(h.count[Density_histogram::bins - 1], 1);  // 2.599609375
    EXPECT_NEAR(h.mean(bin_of(1.0)), 1.0, 1e-9);
    EXPECT_NEAR(h.sum(bin_of(1.0)), 4.0, 4e-9);
    EXPECT_NEAR(h.mean(bin_of(2.599609375)), 2.599609375, 1e-9);
    EXPECT_TRUE(std::isnan(h.mean(bin_of(1.1))));
    EXPECT_EQ(h.sum(bin_of(1.1)), 0.0);
}

TEST(DensityHistogram, NonFiniteDensitiesAreCountedApart) {
    Lattice lattice(3, 2, 2, 1);
    lattice.fill([](int i, int j, int z) { return 0.5 + 0.25 * i + 0.125 * j + z; });
    lattice.at(0, 0, 0) = missing;
    lattice.at(2, 1, 1) = infinite;
    lattice.at(1, 1, 1) = -infinite;
    const Density_histogram h = density_histogram(lattice.view());
    EXPECT_EQ(h.nodes, 12);
    EXPECT_EQ(h.nonfinite, 3);
    EXPECT_TRUE(std::isnan(h.mass));
    EXPECT_EQ(h.rho_min, 0.625);  // node (0, 1, 0)
    EXPECT_EQ(h.rho_max, 2.0);    // node (2, 0, 1)
    std::int64_t in_bins = 0;
    for (auto c : h.count) in_bins += c;
    EXPECT_EQ(in_bins + h.below + h.above, 9);

    // A lone infinity would make the sum infinite, not undefined.
    lattice.fill([](int, int, int) { return 1.0; });
    lattice.at(1, 0, 1) = infinite;
    const Density_histogram one = density_histogram(lattice.view());
    EXPECT_EQ(one.nonfinite, 1);
    EXPECT_TRUE(std::isnan(one.mass));
    EXPECT_EQ(one.rho_max, 1.0);
}

TEST(DensityHistogram, MassIsSummedWithoutDrift) {
    // The liquid density times a power of two is exact in binary, so the
    // true sum is known. Summed one value after another it comes out
    // 4.5e-12 of it off, which would hide the drift of a whole run.
    Lattice lattice(64, 64, 64, 2);
    lattice.fill([](int, int, int) { return film_liquid; });
    const double exact = film_liquid * double(lattice.volume());
    EXPECT_NEAR(density_histogram(lattice.view(), 3).mass, exact, 1e-15 * exact);
}

TEST(DensityHistogram, PartsMergeIntoTheWhole) {
    Lattice whole(7, 5, 12, 2), bottom(7, 5, 6, 1), top(7, 5, 6, 1);
    whole.fill(blobs);
    bottom.fill(blobs);
    top.fill([](int i, int j, int z) { return blobs(i, j, z + 6); });
    const Density_histogram h = density_histogram(whole.view());
    Density_histogram merged = density_histogram(bottom.view());
    merged.add(density_histogram(top.view()));
    EXPECT_EQ(merged.count, h.count);
    EXPECT_EQ(merged.excess, h.excess);
    EXPECT_EQ(merged.nodes, h.nodes);
    EXPECT_EQ(merged.rho_min, h.rho_min);
    EXPECT_EQ(merged.rho_max, h.rho_max);
    EXPECT_NEAR(merged.mass, h.mass, 1e-13 * h.mass);
}

TEST(FieldFigures, ResultsDoNotDependOnTheThreadCount) {
    Lattice lattice(13, 11, 14, 2);
    lattice.fill(blobs);
    const Field_view view = lattice.view();
    const Density_histogram h1 = density_histogram(view, 1);
    const Phases phases = find_phases(h1);
    ASSERT_TRUE(phases.two_phases);
    const Interface_tally t1 = interface_tally(view, phases.mid, 1);
    const Run_figures f1 = run_figures(view, 0.8, 700, 1.5, 12.0, 1);
    EXPECT_GT(t1.faces, 0);
    for (int threads : {2, 3, 5, 8, 14, 40, 0, -3}) {
        SCOPED_TRACE(threads);
        expect_same_histogram(density_histogram(view, threads), h1);
        const Interface_tally t = interface_tally(view, phases.mid, threads);
        EXPECT_EQ(t.faces, t1.faces);
        EXPECT_EQ(t.above, t1.above);
        expect_same_figures(run_figures(view, 0.8, 700, 1.5, 12.0, threads), f1);
    }
}

TEST(FieldFigures, TwoSlabsGiveTheFiguresOfOneSlabTwiceAsHigh) {
    Lattice two(9, 6, 16, 2), one(9, 6, 16, 1);
    two.fill(blobs);
    one.fill(blobs);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        expect_same_histogram(density_histogram(two.view(), threads),
                              density_histogram(one.view(), threads));
        const Run_figures a = run_figures(two.view(), 0.8, 50, 0.25, 3.0, threads);
        const Run_figures b = run_figures(one.view(), 0.8, 50, 0.25, 3.0, threads);
        EXPECT_FALSE(std::isnan(a.domain_length));
        expect_same_figures(a, b);
    }
}

// A flat liquid film of `thickness` layers across the lattice, normal to
// `axis` (0 x, 1 y, 2 z), from layer `start` on (wrapping periodically).
struct Film_case {
    const char* name;
    int axis;
    int slabs;
    bool smooth;  // tanh profile of width 2 instead of a step
    int start;
};

TEST(FieldFigures, FlatFilmsTwoPhasesAtTheSetDensitiesAndTheirInterfaces) {
    constexpr int length = 64, thickness = 32;
    const Film_case cases[] = {
        {"step along z", 2, 1, false, 16},
        {"tanh along z, two slabs", 2, 2, true, 16},
        {"step along x", 0, 1, false, 16},
        {"tanh along y", 1, 1, true, 16},
        // An interface on the lattice's periodic seam, where the links wrap
        // (in z from the top of slab 2 to the bottom of slab 1).
        {"tanh ending at the z seam, two slabs", 2, 2, true, 32},
        {"step starting at the z seam", 2, 1, false, 0},
        {"step ending at the x seam", 0, 1, false, 32},
        {"tanh starting at the y seam", 1, 1, true, 0},
        {"step straddling the x seam", 0, 1, false, 56},
    };
    for (const Film_case& c : cases) {
        SCOPED_TRACE(c.name);
        int n[3] = {4, 3, 5};
        n[c.axis] = length;
        Lattice lattice(n[0], n[1], n[2], c.slabs);
        lattice.fill([&](int i, int j, int z) {
            const int x[3] = {i, j, z};
            // Signed distance from the film's middle, periodic.
            double d = x[c.axis] - (c.start + (thickness - 1) / 2.0);
            d -= length * std::round(d / length);
            const double half = thickness / 2.0;
            if (!c.smooth) return std::fabs(d) < half ? film_liquid : film_vapour;
            const double w = 2.0;
            return film_vapour + (film_liquid - film_vapour) * 0.5 *
                                     (std::tanh((d + half) / w) - std::tanh((d - half) / w));
        });
        const Field_view view = lattice.view();
        const std::int64_t area = lattice.volume() / length;
        const double tolerance = c.smooth ? Density_histogram::bin_width : 1e-9;

        const Phases phases = find_phases(density_histogram(view, 2));
        ASSERT_TRUE(phases.two_phases);
        EXPECT_NEAR(phases.liquid, film_liquid, tolerance);
        EXPECT_NEAR(phases.vapour, film_vapour, tolerance);
        EXPECT_DOUBLE_EQ(phases.mid, (phases.liquid + phases.vapour) / 2.0);

        const Interface_tally tally = interface_tally(view, phases.mid, 2);
        EXPECT_EQ(tally.faces, 2 * area);
        EXPECT_EQ(tally.above, thickness * area);

        const Run_figures f = run_figures(view, 0.8, 4000, 12.5, 30.0, 2);
        EXPECT_EQ(f.step, 4000);
        EXPECT_EQ(f.wall_s, 12.5);
        EXPECT_EQ(f.mlups, 30.0);
        EXPECT_NEAR(f.rho_liquid, film_liquid, tolerance);
        EXPECT_NEAR(f.rho_vapour, film_vapour, tolerance);
        EXPECT_EQ(f.liquid_fraction, 0.5);
        EXPECT_DOUBLE_EQ(f.domain_length, 3.0 * double(lattice.volume()) / double(2 * area));
        EXPECT_NEAR(f.mass, (film_liquid + film_vapour) / 2.0 * double(lattice.volume()),
                    c.smooth ? 1e-8 * f.mass : 1e-12 * f.mass);
        EXPECT_NEAR(f.rho_min, film_vapour, tolerance);
        EXPECT_NEAR(f.rho_max, film_liquid, tolerance);
        EXPECT_EQ(f.maxwell_liquid, maxwell_coexistence(0.8).liquid);
        EXPECT_EQ(f.maxwell_vapour, maxwell_coexistence(0.8).vapour);
    }
}

// A small drop (or bubble) of a tanh profile in a 48^3 box, centred between
// nodes as the programs centre a drop. Its interior has no plateau: the
// nodes between the phases, in shells of equal density, outnumber those
// near its centre and form bumps of their own in the histogram. The bulk
// densities are still those inside it and far from it, and the mid density
// splits it at its radius.
TEST(FieldFigures, ASmallDropOrBubbleHasTheBulkDensitiesOfItsInsideAndOutside) {
    constexpr int edge = 48;
    const struct {
        const char* name;
        double inside, outside, radius, width;
    } cases[] = {
        {"drop of radius 9.5", 1.97, 0.29, 9.5, 3.0},
        {"drop of radius 14", 1.97, 0.29, 14.0, 3.0},
        {"bubble of radius 9.5", 0.29, 1.97, 9.5, 3.0},
        {"narrow drop of radius 6", 1.97, 0.29, 6.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lattice lattice(edge, edge, edge, 1);
        const auto profile = [&](double r) {
            return c.outside +
                   (c.inside - c.outside) * 0.5 * (1.0 - std::tanh((r - c.radius) / c.width));
        };
        const double centre = (edge - 1) / 2.0;
        lattice.fill([&](int i, int j, int z) {
            return profile(std::hypot(i - centre, j - centre, z - centre));
        });
        // The densest (or least dense) nodes of the field, next to the centre.
        const double core = profile(std::sqrt(0.75));
        const Run_figures f = run_figures(lattice.view(), 0.8, 1000, 1.0, 1.0, 3);
        ASSERT_FALSE(std::isnan(f.rho_liquid));
        const double liquid = std::max(c.inside, c.outside), vapour = std::min(c.inside, c.outside);
        const bool drop = c.inside > c.outside;
        EXPECT_NEAR(drop ? f.rho_liquid : f.rho_vapour, core, 1e-3);
        EXPECT_NEAR(drop ? f.rho_vapour : f.rho_liquid, drop ? vapour : liquid, 1e-3);
        const double sphere = 4.0 / 3.0 * M_PI * std::pow(c.radius, 3) / std::pow(edge, 3);
        EXPECT_NEAR(drop ? f.liquid_fraction : 1.0 - f.liquid_fraction, sphere, 0.05 * sphere);
    }
}

TEST(FieldFigures, OnePhaseFieldsHaveNoPhaseFigures) {
    struct Case {
        const char* name;
        std::function<double(int, int, int)> density;
        double spread;  // rho_max - rho_min at most
    };
    const Case cases[] = {
        {"uniform", [](int, int, int) { return 1.0; }, 0.0},
        {"1e-6 noise",
         [](int i, int j, int z) { return 1.0 + 1e-6 * (2.0 * hashed(i, j, z) - 1.0); }, 2e-6},
        // A broad single hump (a sum of four uniform numbers), as the
        // density spreads out before the phases separate.
        {"broad hump",
         [](int i, int j, int z) {
             double s = 0.0;
             for (int salt = 0; salt < 4; ++salt) s += hashed(i, j, z, salt);
             return 1.0 + 0.2 * (s - 2.0);
         },
         0.8},
        // A handful of stray nodes far from the rest is not a phase.
        {"five stray nodes",
         [](int i, int j, int z) { return (i == 3 && j < 5 && z == 7) ? 0.3 : 1.0; }, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lattice lattice(32, 32, 32, 1);
        lattice.fill(c.density);
        const Phases phases = find_phases(density_histogram(lattice.view(), 4));
        EXPECT_FALSE(phases.two_phases);
        EXPECT_TRUE(std::isnan(phases.liquid));
        EXPECT_TRUE(std::isnan(phases.vapour));
        EXPECT_TRUE(std::isnan(phases.mid));

        for (const double T : {0.8, 1.2}) {
            const Run_figures f = run_figures(lattice.view(), T, 100, 0.5, 7.0, 4);
            EXPECT_TRUE(std::isnan(f.liquid_fraction));
            EXPECT_TRUE(std::isnan(f.rho_liquid));
            EXPECT_TRUE(std::isnan(f.rho_vapour));
            EXPECT_TRUE(std::isnan(f.domain_length));
            EXPECT_NEAR(f.mass, 32.0 * 32 * 32, 32.0 * 32 * 32 * 1e-3);
            EXPECT_LE(f.rho_max - f.rho_min, c.spread);
            EXPECT_EQ(std::isnan(f.maxwell_liquid), T > 1.0);
            EXPECT_EQ(std::isnan(f.maxwell_vapour), T > 1.0);
        }
    }
}

TEST(FieldFigures, ABadViewIsRefusedByName) {
    std::vector<double> slab(27, 1.0);
    const double* p = slab.data();
    struct Case {
        Field_view view;
        const char* named;
    };
    const Case cases[] = {
        {{p, nullptr, 0, 1, 1, 1}, "nx0 = 0"},          {{p, nullptr, 1, -2, 1, 1}, "ny0 = -2"},
        {{p, nullptr, 1, 1, 0, 1}, "nz0 = 0"},          {{p, p, 1, 1, 1, 3}, "slabs = 3"},
        {{nullptr, nullptr, 1, 1, 1, 1}, "ro is null"}, {{p, nullptr, 1, 1, 1, 2}, "ro2 is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        for (int pass = 0; pass < 3; ++pass) {
            try {
                if (pass == 0) density_histogram(c.view);
                if (pass == 1) interface_tally(c.view, 1.0);
                if (pass == 2) run_figures(c.view, 0.8, 0, 0.0, 0.0);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            }
        }
    }
    const Field_view one_node{p, nullptr, 1, 1, 1, 1};
    EXPECT_EQ(density_histogram(one_node).nodes, 1);
}

}  // namespace
