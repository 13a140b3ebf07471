// The row of the diagnostics log (core/run_log.hpp) and how it is made: from
// the host fields in one call, or from a histogram, its phases and the
// interface tally counted apart (a lattice split over processes).
#pragma once

#include <cstdint>
#include <limits>

#include "core/density_histogram.hpp"
#include "core/field_view.hpp"
#include "core/interface_tally.hpp"

// The figures of one logged pass. NaN marks a figure that does not exist:
// liquid_fraction, rho_liquid, rho_vapour and domain_length while the fluid
// is one phase, maxwell_* outside 0 < T < 1.
//   step            the step counter after the pass
//   wall_s          wall-clock seconds since the run started (the caller's clock)
//   mass            sum of the interior densities
//   rho_min/max     extreme finite interior densities (NaN when there are none)
//   liquid_fraction interior nodes above mid / interior nodes
//   rho_liquid/vapour  the bulk densities of find_phases
//   maxwell_*       maxwell_coexistence(T)
//   domain_length   3 V / faces (V the interior node count): the
//                   characteristic length of coarsening domains
//   mlups           million node updates per second of the last pass (the
//                   caller's figure)
//   u_max           the largest physical speed |v| over the lattice's nodes
//                   (the compute library's UMAX, the largest of the
//                   processes'); NaN where it was not measured (a row of a
//                   log written before the column existed)
struct Run_figures {
    std::int64_t step;
    double wall_s, mass, rho_min, rho_max, liquid_fraction, rho_liquid, rho_vapour, maxwell_liquid,
        maxwell_vapour, domain_length, mlups;
    double u_max = std::numeric_limits<double>::quiet_NaN();
};

// The histogram pass, find_phases and, with two phases, the tally pass at
// their mid density, at temperature T (the run's nominal temperature).
Run_figures run_figures(const Field_view& field, double T, std::int64_t step, double wall_s,
                        double mlups, int threads = 1);

// The same figures from a histogram of the whole lattice, its phases and
// (read only with two phases) the tally at their mid density: for a lattice
// whose parts were counted apart and merged.
Run_figures run_figures(const Density_histogram& histogram, const Phases& phases,
                        const Interface_tally& tally, double T, std::int64_t step, double wall_s,
                        double mlups);
