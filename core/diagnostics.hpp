// Figures of a run's thermodynamics and coarsening, computed from the host
// density fields: the van der Waals coexistence and spinodal densities, the
// density histogram and the two bulk phases found in it, the interface
// between them, and the diagnostics log (one CSV row per logged pass). Pure
// functions of their arguments (no global state), shared by the desktop
// program, its Phase window and the batch runner.
//
// Units are the model's reduced ones (docs/model.md): critical density and
// critical temperature 1, reduced van der Waals pressure
// p(rho, T) = 8 rho T / (3 - rho) - 3 rho^2.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Equation of state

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

// Compensated (Neumaier) summation: s + c carries the sum to about twice
// the precision of a double (the total is s + c). The mass is summed so,
// layer by layer in layer order, whatever splits the lattice.
void add_compensated(double& s, double& c, double x);

// ---------------------------------------------------------------------------
// Density fields

// The host density fields as the programs keep them. Each slab is an array
// of nx * ny * nz doubles, nx = nx0 + 2, ny = ny0 + 2, nz = nz0 + 2, node
// (i, j, k) at i + nx * (j + ny * k), interior nodes 1..nx0, 1..ny0, 1..nz0.
// With slabs == 2 the second slab `ro2` stacks on the first along z: the
// lattice is nx0 x ny0 x 2 nz0 and periodic. Only interior nodes are read:
// links across the lattice's edges wrap to the interior node on the other
// side, so the border's contents never matter. ro2 is not read when
// slabs == 1. Every function below throws std::invalid_argument naming the
// bad member when a size is below 1, slabs is not 1 or 2 or a needed
// pointer is null.
struct Field_view {
    const double* ro;
    const double* ro2;
    int nx0, ny0, nz0, slabs;
};

// The distribution of the interior densities over the fixed axis
// [0, rho_axis) in `bins` bins of width bin_width (bin b holds
// b <= rho * bins_per_unit < b + 1, as the product rounds). Densities
// outside the axis are in no bin: they are counted in `below` (rho < 0) and
// `above` (rho >= rho_axis). NaN and infinite densities are counted in
// `nonfinite` only. Every finite density counts in rho_min, rho_max and
// mass; with any non-finite one, mass is NaN.
//
// The sum of the densities in a bin is kept exactly, in fixed point:
// `excess[b]` is the sum over its nodes of their position inside the bin,
// (rho * bins_per_unit - b) * excess_scale truncated to an integer (an error
// below 2^-32 of a bin per node, which sum() and mean() make up on
// average). Counts and excesses are integers, so merged partial histograms
// (threads, processes) give the same bins in any order; mass is a double and
// rounds as it is added.
struct Density_histogram {
    static constexpr int bins = 5200;
    static constexpr double bins_per_unit = 2000.0;
    static constexpr double bin_width = 1.0 / bins_per_unit;
    static constexpr double rho_axis = bins / bins_per_unit;
    static constexpr double excess_scale = 4294967296.0;  // 2^32

    std::vector<std::int64_t> count = std::vector<std::int64_t>(bins, 0);
    std::vector<std::uint64_t> excess = std::vector<std::uint64_t>(bins, 0);
    std::int64_t nodes = 0;  // every interior node, in a bin or not
    double mass = 0.0;       // sum of the interior densities
    // +inf and -inf while empty.
    double rho_min = std::numeric_limits<double>::infinity();
    double rho_max = -std::numeric_limits<double>::infinity();
    std::int64_t below = 0, above = 0, nonfinite = 0;

    // Lower edge of bin b.
    static double bin_low(int b) { return b / bins_per_unit; }
    // The sum of the densities in bin b, and their mean (NaN for an empty bin).
    double sum(int b) const;
    double mean(int b) const;
    // Merges another partial histogram of the same axis into this one.
    void add(const Density_histogram& other);
};

// The histogram of the interior densities. The work is split over `threads`
// (at least 1, at most the number of z-layers) std::threads by z-layers;
// the result does not depend on the thread count, bit for bit: bins are
// integers, and mass is summed per row, compensated per layer, and the
// layers' sums combined in layer order.
// With `layer_mass`, it gets the mass of every layer, bottom first, from
// which the histogram's own mass is summed.
Density_histogram density_histogram(const Field_view& field, int threads = 1,
                                    std::vector<double>* layer_mass = nullptr);

// The two bulk phases read off a histogram. two_phases is false, and the
// densities NaN, while the fluid is one phase.
//
// Rule: the bins are gathered in groups of phase_group_width. One phase
// when no node is on the axis or rho_max - rho_min < phase_min_spread.
// Otherwise the fullest group is the first peak; the second is the fullest
// group on either side of it that holds at least phase_min_peak_nodes and
// a fraction phase_min_peak_fraction of the nodes on the axis and is
// separated from the first by a valley: some group between them holds at
// most phase_valley_ratio times the second peak's count. Without one, one
// phase. Each peak's density is then the mean density of the nodes in the
// fullest bin of its group and the two groups beside it: the mode of the
// distribution, where the bulk of a phase piles up, to within a bin width
// (a mean over wider windows takes in the nodes of the interfaces, which
// pulls a thin vapour towards the liquid by several tenths of a per cent).
// The second peak's mode is not its bulk when the phase is a domain too
// small to have one (a drop or bubble a few interface widths across, whose
// fullest bin is a shell of nodes at one distance from its centre, or a
// bump of the interface): that is, when its group holds fewer than
// phase_bulk_ratio times the median group strictly between the peaks, and
// more nodes lie beyond its fullest bin (away from the first peak) than a
// share phase_beyond_share of those in its three groups. (A broad peak of a
// fluid out of equilibrium, or of a temperature gradient, holds its mode on
// one flank too, but stands out further.) Its density is then the mean of the
// phase_min_peak_nodes nodes at that end of the axis, those at its centre.
// liquid is the denser of the two, and mid = (liquid + vapour) / 2.
struct Phases {
    bool two_phases;
    double liquid, vapour, mid;
};
inline constexpr double phase_group_width = 0.02;
inline constexpr double phase_min_spread = 0.01;
inline constexpr std::int64_t phase_min_peak_nodes = 8;
inline constexpr double phase_min_peak_fraction = 1e-3;
inline constexpr double phase_valley_ratio = 0.5;
inline constexpr double phase_bulk_ratio = 8.0;
inline constexpr double phase_beyond_share = 0.75;

Phases find_phases(const Density_histogram& histogram);

// The interface between the nodes above `mid` and those at or below it.
// faces: the lattice links along +x, +y and +z of every interior node
// (periodic, across the two slabs too) whose two nodes lie on different
// sides of mid; above: the interior nodes with density above mid. Integer
// counts, the same for any `threads` (split by z-layers as above).
struct Interface_tally {
    std::int64_t faces;
    std::int64_t above;
};

//
// With `above` (a host layer of (nx0 + 2) * (ny0 + 2) doubles, interior at
// 1..nx0, 1..ny0) the field is one slab of a lattice split along z: the
// +z links of its top layer go to `above`, the layer over it, instead of
// wrapping to its bottom layer, so that the slabs' tallies add up to the
// whole lattice's.
Interface_tally interface_tally(const Field_view& field, double mid, int threads = 1,
                                const double* above = nullptr);

// ---------------------------------------------------------------------------
// One row of the diagnostics log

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
struct Run_figures {
    std::int64_t step;
    double wall_s, mass, rho_min, rho_max, liquid_fraction, rho_liquid, rho_vapour, maxwell_liquid,
        maxwell_vapour, domain_length, mlups;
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

// ---------------------------------------------------------------------------
// The diagnostics log: CSV, one header line, then one row per logged pass.

// The header line without its line feed:
// step,wall_s,mass,rho_min,rho_max,liquid_fraction,rho_liquid,rho_vapour,
// maxwell_liquid,maxwell_vapour,domain_length,mlups (on one line).
std::string csv_header();

// One row with its line feed: the step as an integer, every other figure in
// the shortest form that reads back to the same double (std::to_chars), an
// empty field for NaN.
std::string csv_row(const Run_figures& figures);

// Reads a row written by csv_row (its line feed optional) back into
// `figures`, bit for bit. False, leaving `figures` as it was, unless the
// line is exactly 12 comma-separated fields: an integer step, then numbers
// or empty fields (read as NaN).
bool parse_csv_row(const std::string& line, Run_figures& figures);

// An appending log file. Opening creates the file, or takes an existing one
// whose first line is csv_header(); the header is written only to a new or
// empty file, so a restarted run continues the same log. A file with any
// other first line is refused (ok() false, reason() says why) and left
// untouched. A last line without its line feed (a row cut short when an
// earlier run was killed or its disk filled) is cut off, and note() says
// so. Opened `anew` (a run from its initial state), an existing log is
// emptied to its header instead, and note() says how many rows went. Each
// row goes to the file with one write as it is appended (no buffering in
// the process); a write that fails is undone (the file is cut back to its
// last complete row), reported through reason() and the append's false,
// and the next append tries again. Not thread-safe.
class Run_log {
  public:
    enum Opening { continued, anew };
    explicit Run_log(const std::string& name, Opening opening = continued);
    ~Run_log();
    Run_log(const Run_log&) = delete;
    Run_log& operator=(const Run_log&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    // Empty while everything succeeded; otherwise names the file and what
    // went wrong last.
    const std::string& reason() const { return reason_; }
    // Empty unless opening repaired the file.
    const std::string& note() const { return note_; }

    bool append(const Run_figures& figures);

  private:
    std::string name_, reason_, note_;
    int fd_ = -1;
};

// The rows of a log written by Run_log, in file order. A file that does not
// exist or is empty gives no rows and no reason. Otherwise `reason` is
// emptied when the whole file was read, and names the file and the fault
// (unreadable, another header, a line that is not a row, with its line
// number) when not; the rows before the fault are returned. A last line
// without its line feed is left out without a reason (see Run_log). The
// caller drops the rows past a restart's step.
std::vector<Run_figures> read_run_log(const std::string& name, std::string& reason);
