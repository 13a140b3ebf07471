#include "core/run_figures.hpp"

#include <limits>

#include "core/van_der_waals.hpp"

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// run_figures of a Field_view is in core/density_histogram.cpp, beside the
// histogram pass it makes.

Run_figures run_figures(const Density_histogram& h, const Phases& phases,
                        const Interface_tally& tally, double T, std::int64_t step, double wall_s,
                        double mlups) {
    const bool any_finite = h.nonfinite < h.nodes;
    const Coexistence maxwell = maxwell_coexistence(T);
    Run_figures f{step,
                  wall_s,
                  h.mass,
                  any_finite ? h.rho_min : no_value,
                  any_finite ? h.rho_max : no_value,
                  no_value,
                  no_value,
                  no_value,
                  maxwell.liquid,
                  maxwell.vapour,
                  no_value,
                  mlups};
    if (phases.two_phases) {
        const double volume = double(h.nodes);
        f.liquid_fraction = double(tally.above) / volume;
        f.rho_liquid = phases.liquid;
        f.rho_vapour = phases.vapour;
        f.domain_length = tally.faces > 0 ? 3.0 * volume / double(tally.faces) : no_value;
    }
    return f;
}
