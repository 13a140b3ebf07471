// What the measuring programs (film_coexistence, drop_kelvin) share: one
// lattice driven through the compute library's entry points, its
// convergence loop, the command line's common options and the running of
// independent lattices in child processes.
//
// The library reads ./ini.txt and keeps one lattice per process, so every
// lattice runs in a child process of its own, in a temporary folder of its
// own where its ini.txt is written: the sizes, nt, backend cpu, its
// threads, then every --ini line as given (a library key that a later
// option of the model adds is measured the same way).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/number.hpp"
#include "core/host_slab.hpp"
#include "lbm/kovrat_lbm.h"

namespace measure {

// Bad input: one line naming what was wrong, status 2, nothing run.
[[noreturn]] inline void refuse(const char* program, const std::string& why) {
    std::fprintf(stderr, "%s: %s (--help lists the options)\n", program, why.c_str());
    std::exit(2);
}

// Options every measuring program takes.
struct Common {
    int threads = 1;               // solver threads of each lattice
    int jobs = 1;                  // lattices run at once, each in its own process
    double tau = 1.0;              // relaxation time
    long long max_steps = 0;       // give up after this many steps (set by the program)
    double tolerance = 0;          // converged: largest |change| over `check` steps below this
    int check = 1000;              // steps between convergence checks (the library's nt)
    std::vector<std::string> ini;  // extra ini.txt lines for the library
    long long progress = 0;        // steps between progress lines on standard error (0: none)
};

inline const char* common_help =
    "  --threads N      solver threads of each lattice (default 1)\n"
    "  --jobs J         lattices run at once, each in a process of its own (default 1)\n"
    "  --tau X          relaxation time (default 1)\n"
    "  --tolerance X    converged once no density changes by X or more over one check\n"
    "  --check N        steps between convergence checks (default 1000)\n"
    "  --max-steps N    give up after N steps\n"
    "  --progress N     a line on standard error every N steps (default none)\n"
    "  --ini 'KEY VAL'  a line added to the library's ini.txt (repeatable), e.g.\n"
    "                   --ini 'precision float'\n";

inline double number_arg(const char* program, const std::string& option, const char* text) {
    double v = 0;
    std::string why;
    if (!text) refuse(program, option + " needs a value");
    if (!parse_number(text, v, why)) refuse(program, option + " = \"" + text + "\": " + why);
    return v;
}

inline long long whole_arg(const char* program, const std::string& option, const char* text,
                           long long least) {
    long long v = 0;
    std::string why;
    if (!text) refuse(program, option + " needs a value");
    if (!parse_number(text, v, why) || v < least)
        refuse(program, option + " must be a whole number of at least " + std::to_string(least) +
                            ", not \"" + text + "\"");
    return v;
}

// Consumes argv[i] (and its value) when it is a common option.
inline bool common_option(const char* program, int argc, char** argv, int& i, Common& c) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--threads") {
        c.threads = int(whole_arg(program, a, value, 1));
    } else if (a == "--jobs") {
        c.jobs = int(whole_arg(program, a, value, 1));
    } else if (a == "--tau") {
        c.tau = number_arg(program, a, value);
        if (!(c.tau > 0.5)) refuse(program, "--tau must be above 0.5");
    } else if (a == "--tolerance") {
        c.tolerance = number_arg(program, a, value);
        if (!(c.tolerance > 0)) refuse(program, "--tolerance must be above 0");
    } else if (a == "--check") {
        c.check = int(whole_arg(program, a, value, 1));
    } else if (a == "--max-steps") {
        c.max_steps = whole_arg(program, a, value, 1);
    } else if (a == "--progress") {
        c.progress = whole_arg(program, a, value, 1);
    } else if (a == "--ini") {
        if (!value || std::string(value).find('\n') != std::string::npos)
            refuse(program, "--ini needs one line 'KEY VALUE'");
        c.ini.push_back(value);
    } else {
        return false;
    }
    ++i;
    return true;
}

// A comma- or space-separated list of numbers.
inline std::vector<double> number_list(const char* program, const std::string& option,
                                       const std::string& text) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', ' ');
    std::istringstream in(t);
    std::vector<double> out;
    for (std::string w; in >> w;) out.push_back(number_arg(program, option, w.c_str()));
    if (out.empty()) refuse(program, option + " needs at least one number");
    return out;
}

// One lattice of nx0 x ny0 x nz0 interior nodes in the library's host
// layout (a one-node border, x fastest), at one uniform temperature.
struct Lattice {
    int nx0, ny0, nz0;
    std::vector<double> ro, ro2, ux, uy, uz, Temp;

    Lattice(int nx, int ny, int nz, double T)
        : nx0(nx),
          ny0(ny),
          nz0(nz),
          ro(size(), 0.0),
          ro2(size(), 0.0),
          ux(size(), 0.0),
          uy(size(), 0.0),
          uz(size(), 0.0),
          Temp(size(), T) {}

    std::size_t size() const { return std::size_t(nx0 + 2) * (ny0 + 2) * (nz0 + 2); }
    std::size_t node(int i, int j, int k) const {
        return std::size_t(i) + std::size_t(nx0 + 2) * (std::size_t(j) + std::size_t(ny0 + 2) * k);
    }
    double at(int i, int j, int k) const { return ro[node(i, j, k)]; }

    // The run layer's view of these fields, for its painting functions.
    Host_slab slab() {
        Host_slab s;
        s.nx0 = nx0;
        s.ny0 = ny0;
        s.layers = nz0;
        s.ro[0] = ro.data();
        s.ux = ux.data();
        s.uy = uy.data();
        s.uz = uz.data();
        s.Temp = Temp.data();
        return s;
    }

    double mass() const {
        double m = 0;
        for (int k = 1; k <= nz0; ++k)
            for (int j = 1; j <= ny0; ++j)
                for (int i = 1; i <= nx0; ++i) m += at(i, j, k);
        return m;
    }
};

// How a run to equilibrium ended.
struct Convergence {
    bool converged = false;
    bool unstable = false;
    long long steps = 0;     // steps done (for an unstable run: those of the library's count)
    double last_change = 0;  // largest |change| over the last check
    double u_max = NAN;      // largest physical speed at the end (UMAX), NaN if unstable
    std::string failure;     // the library refused the configuration
};

// The largest physical speed |sum f c + F/2| / rho of the lattice's state;
// NaN when the library cannot give it.
inline double largest_speed(Lattice& l) {
    double speed = NAN;
    if (UMAX(l.Temp.data(), &speed) != 0) return NAN;
    return speed;
}

// Writes ini.txt, builds the lattice from the host density and runs it in
// calls of c.check steps until no interior density changes by c.tolerance
// or more over one call, the library reports the lattice unstable, or
// c.max_steps are done. The host density holds the last call's, u_max the
// largest speed of the state it ends in.
inline Convergence run_to_equilibrium(Lattice& l, const Common& c) {
    {
        std::ofstream ini("ini.txt");
        ini << "nx0 " << l.nx0 << "\nny0 " << l.ny0 << "\nnz0 " << l.nz0 << "\nnt " << c.check
            << "\nbackend cpu\nthreads " << c.threads << "\n";
        for (const auto& line : c.ini) ini << line << "\n";
    }
    Convergence r;
    int count = 0;
    NDEVICES(&count);
    if (count != 1) {
        r.failure = "the compute library refused the configuration (see its line above)";
        return r;
    }
    const double tauinv = 1.0 / c.tau;
    INIT(l.ro.data(), l.ro2.data(), l.ux.data(), l.uy.data(), l.uz.data(), l.Temp.data(), tauinv,
         l.Temp[0]);
    std::vector<double> before(l.ro);
    while (r.steps < c.max_steps) {
        SUBR(l.ro.data(), l.ro2.data(), l.Temp.data(), tauinv);
        r.steps += c.check;
        long long at = 0;
        if (UNSTABLE(&at)) {
            r.unstable = true;
            r.steps = at;
            return r;
        }
        double change = 0;
        for (int k = 1; k <= l.nz0; ++k)
            for (int j = 1; j <= l.ny0; ++j)
                for (int i = 1; i <= l.nx0; ++i) {
                    const std::size_t n = l.node(i, j, k);
                    change = std::max(change, std::fabs(l.ro[n] - before[n]));
                }
        r.last_change = change;
        if (c.progress > 0 && r.steps % c.progress < c.check)
            std::fprintf(stderr, "  %d x %d x %d: step %lld, largest change %.2e, u_max %.3e\n",
                         l.nx0, l.ny0, l.nz0, r.steps, change, largest_speed(l));
        if (change < c.tolerance) {
            r.converged = true;
            r.u_max = largest_speed(l);
            return r;
        }
        before = l.ro;
    }
    r.u_max = largest_speed(l);
    return r;
}

// Runs job(0) .. job(count - 1), at most `jobs` at once, each in a child
// process of its own working in a temporary folder of its own, and returns
// what each job returned, in order. A job that dies returns a line saying
// how. Jobs may write progress to standard error.
inline std::vector<std::string> run_jobs(int count, int jobs,
                                         const std::function<std::string(int)>& job) {
    char top[] = "/tmp/kovrat-measure-XXXXXX";
    if (!mkdtemp(top)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::filesystem::path folder(top);
    std::vector<pid_t> pids(count, -1);
    std::vector<std::string> out(count);
    int running = 0;
    const auto reap = [&] {
        int status = 0;
        const pid_t pid = wait(&status);
        if (pid <= 0) return;
        --running;
        for (int n = 0; n < count; ++n) {
            if (pids[n] != pid) continue;
            std::ifstream in(folder / ("result" + std::to_string(n)));
            std::stringstream text;
            text << in.rdbuf();
            out[n] = text.str();
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                out[n] = WIFSIGNALED(status)
                             ? "died of signal " + std::to_string(WTERMSIG(status))
                             : "ended with status " + std::to_string(WEXITSTATUS(status));
        }
    };
    for (int n = 0; n < count; ++n) {
        while (running >= jobs) reap();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            std::exit(1);
        }
        if (pid == 0) {
            const auto own = folder / ("job" + std::to_string(n));
            std::filesystem::create_directory(own);
            std::filesystem::current_path(own);
            const std::string result = job(n);
            std::ofstream(folder / ("result" + std::to_string(n))) << result;
            std::fflush(nullptr);
            _exit(0);
        }
        pids[n] = pid;
        ++running;
    }
    while (running > 0) reap();
    std::filesystem::remove_all(folder);
    return out;
}

}  // namespace measure
