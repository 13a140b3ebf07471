// Flat-film coexistence against the Maxwell construction: a liquid film
// across x and y on 4 x 4 x N nodes (liquid in the middle half of z, vapour
// around it, periodic), started from tanh surfaces between the Maxwell
// densities of each temperature, run until no density changes by the
// tolerance or more over one check, then the bulk liquid (mean of the two
// middle layers of the film) and vapour (mean of the two layers farthest
// from it, across the periodic boundary) against Maxwell, and the 10-90 %
// width of the surfaces. A temperature at which the lattice goes unstable
// is reported with the step, and one that has not converged with its last
// change. One markdown table row per temperature on standard output.
//
// Usage: film_coexistence [options] [T ...]   (see --help)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "core/initial_state.hpp"
#include "core/van_der_waals.hpp"

namespace {

const char* program = "film_coexistence";

struct Options {
    measure::Common common;
    int n = 256;       // nodes across the film (z)
    double width = 4;  // tanh width W of the starting surfaces
    std::vector<double> temperatures{0.30, 0.35, 0.40, 0.50, 0.60, 0.70, 0.80, 0.90, 0.95};
};

void help() {
    std::printf(
        "Usage: %s [options] [T ...]\n"
        "Flat films of 4 x 4 x N nodes at each temperature T (default 0.30 0.35 0.40 0.50 0.60\n"
        "0.70 0.80 0.90 0.95), bulk densities against the Maxwell construction.\n"
        "  --n N            nodes across the film (default 256, at least 16, a multiple of 4)\n"
        "  --width W        tanh width of the starting surfaces (default 4; 0 a sharp step)\n"
        "%s"
        "Defaults: --tolerance 1e-9 --max-steps 1000000.\n",
        program, measure::common_help);
}

Options parse(int argc, char** argv) {
    Options o;
    o.common.tolerance = 1e-9;
    o.common.max_steps = 1000000;
    std::vector<double> temperatures;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            help();
            std::exit(0);
        } else if (measure::common_option(program, argc, argv, i, o.common)) {
        } else if (a == "--n") {
            o.n = int(measure::whole_arg(program, a, value, 16));
            if (o.n % 4) measure::refuse(program, "--n must be a multiple of 4");
            ++i;
        } else if (a == "--width") {
            o.width = measure::number_arg(program, a, value);
            if (!(o.width >= 0)) measure::refuse(program, "--width must be 0 or more");
            ++i;
        } else if (a.rfind("--", 0) == 0) {
            measure::refuse(program, "unknown option " + a);
        } else {
            const double T = measure::number_arg(program, "a temperature", argv[i]);
            if (!(T > 0 && T < 1))
                measure::refuse(program, "a temperature must lie between 0 and 1, not " + a);
            temperatures.push_back(T);
        }
    }
    if (!temperatures.empty()) o.temperatures = temperatures;
    return o;
}

double layer_mean(const measure::Lattice& l, int k) {
    double s = 0;
    for (int j = 1; j <= l.ny0; ++j)
        for (int i = 1; i <= l.nx0; ++i) s += l.at(i, j, k);
    return s / (l.nx0 * l.ny0);
}

// Where the profile of the film's upper surface (layer means, from the
// middle upwards) crosses the fraction f of the way from vapour to liquid,
// interpolated between layers.
double crossing(const std::vector<double>& profile, int from, double level) {
    for (std::size_t k = from; k + 1 < profile.size(); ++k)
        if ((profile[k] - level) * (profile[k + 1] - level) <= 0 && profile[k] != profile[k + 1])
            return k + (level - profile[k]) / (profile[k + 1] - profile[k]);
    return NAN;
}

std::string percent(double measured, double reference) {
    char b[32];
    std::snprintf(b, sizeof b, "%+.4f %%", 100.0 * (measured - reference) / reference);
    return b;
}

std::string measure_one(const Options& o, double T) {
    const Coexistence m = maxwell_coexistence(T);
    measure::Lattice l(4, 4, o.n, T);
    const Host_slab slab = l.slab();
    const Noise noise{true, 1};
    paint_uniform(slab, noise, m.vapour, T);
    paint_film(slab, noise, m.liquid, o.n / 4.0, o.n / 2.0 + 0.5, o.width);
    const double mass0 = l.mass();
    const measure::Convergence c = measure::run_to_equilibrium(l, o.common);
    char row[640];
    if (!c.failure.empty()) {
        std::snprintf(row, sizeof row, "| %.2f | %s | | | | | | | | |", T, c.failure.c_str());
        return row;
    }
    if (c.unstable) {
        std::snprintf(row, sizeof row, "| %.2f | unstable at step %lld | | %.6g | | | %.6g | | | |",
                      T, c.steps, m.liquid, m.vapour);
        return row;
    }
    const int mid = o.n / 2;
    const double liquid = (layer_mean(l, mid) + layer_mean(l, mid + 1)) / 2;
    const double vapour = (layer_mean(l, 1) + layer_mean(l, o.n)) / 2;
    std::vector<double> profile(o.n + 1);
    for (int k = 1; k <= o.n; ++k) profile[k] = layer_mean(l, k);
    const double d = liquid - vapour;
    const double width =
        crossing(profile, mid, vapour + 0.1 * d) - crossing(profile, mid, vapour + 0.9 * d);
    const double drift = (l.mass() - mass0) / mass0;
    char steps[96];
    if (c.converged)
        std::snprintf(steps, sizeof steps, "%lld", c.steps);
    else
        std::snprintf(steps, sizeof steps, "not converged after %lld (change %.1e)", c.steps,
                      c.last_change);
    std::snprintf(row, sizeof row,
                  "| %.2f | %s | %.6f | %.6f | %s | %.6g | %.6g | %s | %.2f | %.1e |", T, steps,
                  liquid, m.liquid, percent(liquid, m.liquid).c_str(), vapour, m.vapour,
                  percent(vapour, m.vapour).c_str(), width, drift);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::printf(
        "# 4 x 4 x %d film, tau %g, start width %g, converged below %g per %d steps,"
        " at most %lld steps, %d thread(s) each",
        o.n, o.common.tau, o.width, o.common.tolerance, o.common.check, o.common.max_steps,
        o.common.threads);
    for (const auto& line : o.common.ini) std::printf(", ini '%s'", line.c_str());
    std::printf(
        "\n| T | steps | liquid | Maxwell liquid | deviation | vapour | Maxwell vapour |"
        " deviation | width 10-90 | mass drift |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const auto rows = measure::run_jobs(int(o.temperatures.size()), o.common.jobs, [&](int n) {
        const std::string row = measure_one(o, o.temperatures[n]);
        std::fprintf(stderr, "%s: T = %g done\n", program, o.temperatures[n]);
        return row;
    });
    for (std::size_t n = 0; n < rows.size(); ++n)
        std::printf("%s\n", rows[n].rfind("|", 0) == 0 ? rows[n].c_str()
                                                       : ("| " + std::to_string(o.temperatures[n]) +
                                                          " | " + rows[n] + " | | | | | | | | |")
                                                             .c_str());
    return 0;
}
