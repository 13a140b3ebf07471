#include "core/run_files.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/header_keys.hpp"
#include "core/initial_state.hpp"
#include "core/pass.hpp"
#include "core/slab_figures.hpp"
#include "core/snapshots.hpp"
#include "fileio/durable_replace.hpp"
#include "lbm/d3q19.h"

namespace {

constexpr int populations = d3q19::Q;
int value_bytes_configured() {
    return library_keys.precision == "float" ? 4 : 8;
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Host node of global lattice node (x, y, z) (0-based, z through every
// slab): the field and the element.
double& host_density(int x, int y, int z) {
    double* field = z < nz0 ? ro : ro2;
    return field[node(x + 1, y + 1, z % nz0 + 1)];
}

// The densities of layer z of a population state in the host fields.
void densities_of_layer(int z, const void* data, int value_bytes) {
    const std::size_t plane = std::size_t(nx0) * ny0;
    for (std::size_t n = 0; n < plane; ++n) {
        double rho = 0;
        for (int i = 0; i < populations; ++i) {
            if (value_bytes == 4) {
                float v;
                std::memcpy(&v, static_cast<const char*>(data) + (n * populations + i) * 4, 4);
                rho += double(v) + d3q19::w[i];
            } else {
                double v;
                std::memcpy(&v, static_cast<const char*>(data) + (n * populations + i) * 8, 8);
                rho += v;
            }
        }
        host_density(int(n % nx0), int(n / nx0), z) = rho;
    }
}

// Every border node of the host fields from its periodic image.
void fill_host_borders() {
    const int height = nz0 * devcount;
    const auto wrap = [](int v, int n) { return (v % n + n) % n; };
    for (int slab = 0; slab < devcount; ++slab) {
        double* field = slab == 0 ? ro : ro2;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const bool border =
                        i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1;
                    if (!border) continue;
                    field[node(i, j, k)] = host_density(wrap(i - 1, nx0), wrap(j - 1, ny0),
                                                        wrap(slab * nz0 + k - 1, height));
                }
    }
}

// A restarted run's log holds no rows after the checkpoint's step: the rows
// of the run it continues from that came later are dropped (the file is
// replaced through fileio::Durable_replace, which refuses a symbolic link
// at the name), so that the steps keep growing. False, with the reason, when
// the log cannot be read or replaced.
bool drop_rows_after(const std::string& name, long long step, std::string& reason) {
    const auto rows = read_run_log(name, reason);
    if (!reason.empty()) return false;
    std::size_t kept = 0;
    while (kept < rows.size() && rows[kept].step <= step) ++kept;
    if (kept == rows.size()) return true;
    std::string text = csv_header() + "\n";
    for (std::size_t r = 0; r < kept; ++r) text += csv_row(rows[r]);
    fileio::Durable_replace log(name);
    if (!log.write(text.data(), text.size()) || !log.commit()) {
        reason = log.reason();
        return false;
    }
    std::fprintf(stderr,
                 "%s: %s: dropped %zu rows after step %lld (the later part of the run "
                 "this one continues)\n",
                 program_name, name.c_str(), rows.size() - kept, step);
    return true;
}

}  // namespace

void report_instability(int step, const std::string& last_checkpoint) {
    std::fprintf(stderr,
                 "%s: the lattice became unstable in the pass that ended at step %d (a density is "
                 "not finite or at or beyond 3); no further files are written%s%s\n",
                 program_name, step,
                 last_checkpoint.empty() ? "" : "; the last good checkpoint is ",
                 last_checkpoint.c_str());
}

Checkpoint_header current_header() {
    Checkpoint_header h;
    h.step = it;
    record_keys(current_run_config(), h);
    // The slabs the compute library reported, once it has.
    if (devcount > 0) h.slabs = devcount;
    // The panel's tau is only shown: the lattice keeps the tauinv of the start.
    h.tau = tau_run;
    return h;
}

bool step_counter_fits(long long from, long long last_step, int nt, std::string& why) {
    constexpr long long largest = std::numeric_limits<int>::max();
    const std::string limit = "beyond the step counter's largest value " + std::to_string(largest);
    if (from > largest) {
        why = "step " + std::to_string(from) + " is " + limit;
        return false;
    }
    if (last_step == no_last_step) {
        if (from + nt <= largest) return true;
        why = "a pass of nt = " + std::to_string(nt) + " steps from step " + std::to_string(from) +
              " would end at step " + std::to_string(from + nt) + ", " + limit;
        return false;
    }
    if (from >= last_step) return true;
    const long long passes = (last_step - from + nt - 1) / nt;
    const long long end = from + passes * nt;
    if (end <= largest) return true;
    why = "passes of nt = " + std::to_string(nt) + " steps from step " + std::to_string(from) +
          " to steps = " + std::to_string(last_step) + " would end at step " + std::to_string(end) +
          ", " + limit;
    return false;
}

bool check_restart(long long last_step) {
    if (restart.empty()) return true;
    Checkpoint_header h;
    std::string reason;
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: cannot restart from %s: %s\n", program_name, restart.c_str(),
                     why.c_str());
        return false;
    };
    if (!verify_checkpoint(restart, h, reason)) return refuse(reason);
    return restart_header_fits(h, last_step);
}

bool restart_header_fits(const Checkpoint_header& h, long long last_step) {
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: cannot restart from %s: %s\n", program_name, restart.c_str(),
                     why.c_str());
        return false;
    };
    const auto sizes = [](long long a, long long b, long long c, long long d) {
        return std::to_string(a) + " x " + std::to_string(b) + " x " + std::to_string(c) +
               " nodes in " + std::to_string(d) + (d == 1 ? " slab" : " slabs");
    };
    // The keys a checkpoint must match are the lattice's shape and the
    // precision; those that may differ are said in a line each.
    const std::vector<Header_difference> differences = header_differences(h, current_run_config());
    bool lattice_differs = false, precision_differs = false;
    for (const Header_difference& d : differences)
        if (d.key->on_restart == On_restart::must_match)
            (d.key->header_field == std::string("value_bytes") ? precision_differs
                                                               : lattice_differs) = true;
    if (lattice_differs)
        return refuse("it holds a lattice of " + sizes(h.nx0, h.ny0, h.nz0, h.slabs) + ", " +
                      fnameini + " asks for " + sizes(nx0, ny0, nz0, library_keys.devices));
    if (precision_differs)
        return refuse(std::string("it holds ") + (h.value_bytes == 4 ? "float" : "double") +
                      " populations, " + fnameini + " asks for precision " +
                      library_keys.precision);
    std::string why;
    if (!step_counter_fits(h.step, last_step, nt, why)) return refuse(why);
    for (const Header_difference& d : differences)
        if (d.key->on_restart == On_restart::may_differ)
            std::fprintf(stderr,
                         "%s: restart from %s: %s = %.17g in the checkpoint, %.17g in %s; the run "
                         "goes on with %.17g\n",
                         program_name, restart.c_str(), d.key->name, d.held, d.configured, fnameini,
                         d.configured);
    return true;
}

Run_files::Run_files() : started_(now_seconds()) {}
Run_files::~Run_files() = default;

bool Run_files::start() {
    if (!restart.empty()) {
        Checkpoint_header h;
        std::string reason;
        const int vb = value_bytes_configured();
        const bool read = read_checkpoint(
            restart, h,
            [&](int layer, const void* data) {
                if (POPSET(layer, 1, data) != 0)
                    throw std::runtime_error("the compute library refused the populations");
                densities_of_layer(layer, data, vb);
            },
            reason);
        if (!read) {
            std::fprintf(stderr, "%s: cannot restart from %s: %s\n", program_name, restart.c_str(),
                         reason.c_str());
            return false;
        }
        fill_host_borders();
        t = double(h.step);
        it = int(h.step);
        last_checkpoint_ = restart;
        last_checkpoint_step_ = h.step;
        std::fprintf(stderr, "%s: continuing from %s at step %lld\n", program_name, restart.c_str(),
                     (long long)h.step);
    }
    if (log_every > 0) {
        std::string reason;
        if (!restart.empty() && !drop_rows_after(log_file, it, reason)) {
            std::fprintf(stderr, "%s: %s\n", program_name, reason.c_str());
            return false;
        }
        // A run from its initial state has no earlier rows: an earlier run's go.
        log_ = std::make_unique<Run_log>(log_file,
                                         restart.empty() ? Run_log::anew : Run_log::continued);
        if (!log_->ok()) {
            std::fprintf(stderr, "%s: %s\n", program_name, log_->reason().c_str());
            return false;
        }
        if (!log_->note().empty())
            std::fprintf(stderr, "%s: %s\n", program_name, log_->note().c_str());
    }
    return true;
}

bool Run_files::write_checkpoint_now() {
    const std::string name = checkpoint_name(checkpoint_prefix, it);
    std::string reason;
    bool pulled = true;
    const bool written = write_checkpoint(
        name, current_header(),
        [&](int layer, void* buffer) {
            if (POPGET(layer, 1, buffer) != 0) {
                pulled = false;
                throw std::runtime_error("the compute library gave no populations");
            }
        },
        reason);
    if (!written) {
        if (!pulled) reason = name + ": the compute library gave no populations";
        // The same fault at the next checkpoint (a full disk) is said once.
        std::string fault = reason;
        for (std::size_t at; (at = fault.find(name)) != std::string::npos;)
            fault.erase(at, name.size());
        if (fault != last_failure_)
            std::fprintf(stderr,
                         "%s: cannot write the checkpoint %s (the earlier ones are kept; the "
                         "same fault again is not repeated here)\n",
                         program_name, reason.c_str());
        last_failure_ = fault;
        return false;
    }
    if (!last_failure_.empty())
        std::fprintf(stderr, "%s: checkpoints are written again (%s)\n", program_name,
                     name.c_str());
    last_failure_.clear();
    last_checkpoint_ = name;
    last_checkpoint_step_ = it;
    std::string report;
    remove_older_checkpoints(checkpoint_prefix, checkpoint_keep, it, report);
    // Only what went wrong is worth a line; removals are the rule.
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end == std::string::npos ? end : end - at);
        if (line.rfind("removed ", 0) != 0 && !line.empty())
            std::fprintf(stderr, "%s: %s\n", program_name, line.c_str());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return true;
}

void Run_files::after_pass(int before, int after, double mlups) {
    // A failed snapshot has already said why on standard error; the run goes
    // on and the next due pass tries again.
    if (volume_due(before, after, volume_every)) WriteFileView2(volume_prefix);
    if (volume_due(before, after, checkpoint_every)) write_checkpoint_now();
    if (log_ && volume_due(before, after, log_every)) {
        Solo_group alone;
        const Run_figures figures =
            slab_figures(global_slab(), alone, Tem, after, now_seconds() - started_, mlups,
                         library_keys.threads);
        if (!log_->append(figures))
            std::fprintf(stderr, "%s: %s\n", program_name, log_->reason().c_str());
    }
}

bool Run_files::checkpoint_at_stop(std::string& name) {
    if (last_checkpoint_step_ != it && !write_checkpoint_now()) return false;
    name = last_checkpoint_;
    return true;
}
