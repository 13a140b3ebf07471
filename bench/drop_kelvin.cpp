// Static drops against the Laplace law and Kelvin's equation. A drop of
// radius R (tanh surface) at Kelvin's densities for a guessed tension
// (--start-sigma) in the middle of a periodic cube of edge L (3R + 30
// rounded, or --box, --boxes), run until no density changes by the tolerance or more over one
// check. Then:
//   liquid  the mean density of the nodes within 1 of the box's centre,
//   vapour  the mean of the nodes farther than L/2 from it (the cube's
//           corners, at least R/2 + 15 from the surface with the default
//           box),
//   R_e     the equimolar radius, from the mass: the sphere whose volume of
//           liquid and the rest of vapour hold it,
//   dp      p(liquid) - p(vapour) with p = k p~(rho, T), the bulk pressure
//           of the model: where the density is uniform the force vanishes
//           and the momentum flux is rho/3 - Phi^2 = k p~,
//   u_max   the largest physical speed of the settled lattice (UMAX): at a
//           drop at rest, the spurious current,
//   Ca      the capillary number mu_l u_max / sigma, mu_l = liquid (tau - 1/2) / 3
//           the liquid's dynamic viscosity, sigma the fitted (or given) one.
// The Laplace law: a least-squares line dp = a + b / R_e over the drops,
// sigma = b / 2, and R^2. Kelvin's equation with that sigma (or --sigma):
// the liquid and vapour of equal chemical potential whose pressures differ
// by 2 sigma / R_e (kelvin_coexistence), against the measured ones.
//
// Usage: drop_kelvin [options]   (see --help)
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "core/initial_state.hpp"
#include "core/van_der_waals.hpp"

namespace {

const char* program = "drop_kelvin";
constexpr double pi = 3.14159265358979323846;

struct Options {
    measure::Common common;
    double T = 0.8;
    std::vector<double> radii{10, 15, 20, 30};
    int box = 0;                // 0: 3R + 30 for each drop
    std::vector<double> boxes;  // one edge per radius, when given
    double width = 3.6;         // tanh width of the starting surface
    double k = 0.01;            // lattice pressure over reduced pressure
    double sigma = NAN;         // NaN: from the Laplace fit
    // The drop starts at Kelvin's densities for this tension (0: Maxwell's),
    // so that it need not evaporate much to raise the vapour's pressure:
    // the vapour a small drop needs in a large box can hold more than the
    // drop itself.
    double start_sigma = 0.017;
};

void help() {
    std::printf(
        "Usage: %s [options]\n"
        "Static drops of radius R in a periodic cube at T: centre liquid, far vapour, equimolar\n"
        "radius, largest speed u_max and capillary number; the Laplace law over the drops and\n"
        "Kelvin's equation at each.\n"
        "  --T X            temperature (default 0.8)\n"
        "  --radii 'R ...'  starting radii (default 10 15 20 30)\n"
        "  --box L          cube edge for every drop (default 3R + 30, rounded)\n"
        "  --boxes 'L ...'  one cube edge per radius instead\n"
        "  --width W        tanh width of the starting surface (default 3.6)\n"
        "  --k X            lattice pressure per reduced pressure (default 0.01, the model's)\n"
        "  --sigma X        surface tension for Kelvin's equation (default: the Laplace fit)\n"
        "  --start-sigma X  start at Kelvin's densities for this tension (default 0.017;\n"
        "                   0: at the Maxwell densities)\n"
        "%s"
        "Defaults: --tolerance 1e-8 --max-steps 200000.\n",
        program, measure::common_help);
}

// The cube edge of drop n.
int edge(const Options& o, std::size_t n) {
    if (!o.boxes.empty()) return int(o.boxes[n]);
    return o.box ? o.box : int(std::lround(3 * o.radii[n] + 30));
}

Options parse(int argc, char** argv) {
    Options o;
    o.common.tolerance = 1e-8;
    o.common.max_steps = 200000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            help();
            std::exit(0);
        } else if (measure::common_option(program, argc, argv, i, o.common)) {
            continue;
        } else if (a == "--T") {
            o.T = measure::number_arg(program, a, value);
            if (!(o.T > 0 && o.T < 1)) measure::refuse(program, "--T must lie between 0 and 1");
        } else if (a == "--radii") {
            if (!value) measure::refuse(program, "--radii needs a list");
            o.radii = measure::number_list(program, a, value);
            for (double R : o.radii)
                if (!(R >= 2)) measure::refuse(program, "--radii must be at least 2 each");
        } else if (a == "--box") {
            o.box = int(measure::whole_arg(program, a, value, 8));
        } else if (a == "--boxes") {
            if (!value) measure::refuse(program, "--boxes needs a list");
            o.boxes = measure::number_list(program, a, value);
            for (double L : o.boxes)
                if (!(L >= 8 && L == std::floor(L) && L < 1291))
                    measure::refuse(program, "--boxes must be whole numbers from 8 to 1290");
        } else if (a == "--width") {
            o.width = measure::number_arg(program, a, value);
            if (!(o.width >= 0)) measure::refuse(program, "--width must be 0 or more");
        } else if (a == "--k") {
            o.k = measure::number_arg(program, a, value);
            if (!(o.k > 0)) measure::refuse(program, "--k must be above 0");
        } else if (a == "--start-sigma") {
            o.start_sigma = measure::number_arg(program, a, value);
            if (!(o.start_sigma >= 0)) measure::refuse(program, "--start-sigma must be 0 or more");
        } else if (a == "--sigma") {
            o.sigma = measure::number_arg(program, a, value);
            if (!(o.sigma > 0)) measure::refuse(program, "--sigma must be above 0");
        } else {
            measure::refuse(program, "unknown option " + a);
        }
        ++i;
    }
    if (!o.boxes.empty() && o.boxes.size() != o.radii.size())
        measure::refuse(program, "--boxes needs one edge per radius");
    for (std::size_t n = 0; n < o.radii.size(); ++n) {
        const double R = o.radii[n];
        const int L = edge(o, n);
        if (2 * R + 8 > L)
            measure::refuse(program, "a drop of radius " + std::to_string(R) +
                                         " does not fit a box of " + std::to_string(L));
    }
    return o;
}

struct Drop {
    double R0 = 0;
    int L = 0;
    std::string status;  // empty: converged
    long long steps = 0;
    double liquid = NAN, vapour = NAN, Re = NAN, dp = NAN, u_max = NAN;
};

std::string measure_one(const Options& o, double R, int L) {
    const Coexistence m = kelvin_coexistence(o.T, 2 * o.start_sigma / (o.k * R));
    if (!m.exists) return "failed: no Kelvin densities for --start-sigma at this radius";
    measure::Lattice l(L, L, L, o.T);
    const Host_slab slab = l.slab();
    const Noise noise{true, 1};
    const double c = (L + 1) / 2.0;  // host coordinates run 1..L
    paint_uniform(slab, noise, m.vapour, o.T);
    paint_drop(slab, noise, m.liquid, R, c, c, c, o.width);
    const measure::Convergence r = measure::run_to_equilibrium(l, o.common);
    std::ostringstream out;
    out.precision(17);
    if (!r.failure.empty()) return "failed " + r.failure;
    if (r.unstable) return "unstable " + std::to_string(r.steps);
    double sl = 0, sv = 0;
    long nl = 0, nv = 0;
    for (int k = 1; k <= L; ++k)
        for (int j = 1; j <= L; ++j)
            for (int i = 1; i <= L; ++i) {
                const double d =
                    std::sqrt((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c));
                if (d <= 1.0) sl += l.at(i, j, k), ++nl;
                if (d > L / 2.0) sv += l.at(i, j, k), ++nv;
            }
    const double liquid = sl / nl, vapour = sv / nv;
    const double volume = (l.mass() - vapour * double(L) * L * L) / (liquid - vapour);
    const double Re = std::cbrt(3 * volume / (4 * pi));
    out << (r.converged ? "converged " : "unconverged ") << r.steps << " " << r.last_change << " "
        << liquid << " " << vapour << " " << Re << " " << r.u_max;
    return out.str();
}

Drop parse_result(double R0, int L, const std::string& text, const Options& o) {
    Drop d;
    d.R0 = R0;
    d.L = L;
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word == "converged" || word == "unconverged") {
        double change = 0;
        in >> d.steps >> change >> d.liquid >> d.vapour >> d.Re >> d.u_max;
        if (word == "unconverged") {
            char b[96];
            std::snprintf(b, sizeof b, "not converged (change %.1e)", change);
            d.status = b;
        }
        d.dp = o.k * (reduced_pressure(d.liquid, o.T) - reduced_pressure(d.vapour, o.T));
        // A drop too small for its box evaporates to raise the vapour's
        // pressure and leaves a uniform fluid: no drop to measure.
        const Coexistence m = maxwell_coexistence(o.T);
        if (d.liquid - d.vapour < 0.5 * (m.liquid - m.vapour)) {
            char b[128];
            std::snprintf(b, sizeof b, "%lld, evaporated (centre %.6f, far %.6f)", d.steps,
                          d.liquid, d.vapour);
            d.status = b;
            d.Re = d.dp = NAN;
        }
    } else if (word == "unstable") {
        in >> d.steps;
        d.status = "unstable at step " + std::to_string(d.steps);
    } else {
        d.status = text;
    }
    return d;
}

std::string percent(double measured, double reference) {
    char b[32];
    std::snprintf(b, sizeof b, "%+.2f %%", 100.0 * (measured - reference) / reference);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const int count = int(o.radii.size());
    std::vector<int> boxes(count);
    for (int n = 0; n < count; ++n) boxes[n] = edge(o, n);
    const auto results = measure::run_jobs(count, o.common.jobs, [&](int n) {
        const std::string r = measure_one(o, o.radii[n], boxes[n]);
        std::fprintf(stderr, "%s: R = %g in %d^3 done\n", program, o.radii[n], boxes[n]);
        return r;
    });
    std::vector<Drop> drops;
    for (int n = 0; n < count; ++n)
        drops.push_back(parse_result(o.radii[n], boxes[n], results[n], o));

    // Least squares dp = a + b x, x = 1 / R_e, over the drops measured.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (const Drop& d : drops) {
        if (std::isnan(d.Re)) continue;
        const double x = 1 / d.Re, y = d.dp;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    }
    double sigma = o.sigma;
    char fit[256] = "";
    if (n >= 2) {
        const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx), a = (sy - b * sx) / n;
        const double r = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
        std::snprintf(fit, sizeof fit,
                      "\nLaplace law over %g drops: p_in - p_out = %.4e + %.5f / R_e, sigma = %.5f,"
                      " R^2 = %.6f\n",
                      n, a, b, b / 2, r * r);
        if (std::isnan(sigma)) sigma = b / 2;
    } else if (n == 1) {
        for (const Drop& d : drops)
            if (!std::isnan(d.Re)) {
                const double one = d.dp * d.Re / 2;
                std::snprintf(fit, sizeof fit,
                              "\nOne drop: sigma = (p_in - p_out) R_e / 2 = %.5f (no fit)\n", one);
                if (std::isnan(sigma)) sigma = one;
            }
    }

    const Coexistence m = maxwell_coexistence(o.T);
    std::printf(
        "# drops at T %g, tau %g, start width %g at Kelvin's densities for sigma %g, k %g,"
        " converged below %g per %d steps, at most %lld steps, %d thread(s) each",
        o.T, o.common.tau, o.width, o.start_sigma, o.k, o.common.tolerance, o.common.check,
        o.common.max_steps, o.common.threads);
    for (const auto& line : o.common.ini) std::printf(", ini '%s'", line.c_str());
    std::printf("\n# Maxwell liquid %.6f, vapour %.6f; Ca with sigma %.5f%s\n", m.liquid, m.vapour,
                sigma, std::isnan(o.sigma) ? "" : " (given)");
    std::printf(
        "| R start | box | steps | R_e | liquid (centre) | vapour (far) | p_in - p_out | u_max | "
        "Ca |"
        "\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Drop& d : drops) {
        if (std::isnan(d.Re)) {
            std::printf("| %g | %d | %s | | | | | | |\n", d.R0, d.L, d.status.c_str());
            continue;
        }
        const double mu = d.liquid * (o.common.tau - 0.5) / 3;
        std::printf("| %g | %d | %lld%s%s | %.3f | %.6f | %.6f | %.4e | %.3e | %.3e |\n", d.R0, d.L,
                    d.steps, d.status.empty() ? "" : ", ", d.status.c_str(), d.Re, d.liquid,
                    d.vapour, d.dp, d.u_max, mu * d.u_max / sigma);
    }
    std::fputs(fit, stdout);
    if (std::isnan(sigma)) return 1;
    std::printf(
        "\nKelvin's equation with sigma = %.5f%s:\n"
        "| R_e | vapour | Kelvin vapour | deviation | liquid | Kelvin liquid | deviation |"
        " vapour shift / Kelvin's |\n|---|---|---|---|---|---|---|---|\n",
        sigma, std::isnan(o.sigma) ? "" : " (given)");
    for (const Drop& d : drops) {
        if (std::isnan(d.Re)) continue;
        const Coexistence k = kelvin_coexistence(o.T, 2 * sigma / (o.k * d.Re));
        if (!k.exists) {
            std::printf("| %.3f | %.6f | none | | %.6f | none | | |\n", d.Re, d.vapour, d.liquid);
            continue;
        }
        std::printf("| %.3f | %.6f | %.6f | %s | %.6f | %.6f | %s | %.3f |\n", d.Re, d.vapour,
                    k.vapour, percent(d.vapour, k.vapour).c_str(), d.liquid, k.liquid,
                    percent(d.liquid, k.liquid).c_str(),
                    (d.vapour - m.vapour) / (k.vapour - m.vapour));
    }
    return 0;
}
