// The three entry points: read the configuration, hand the lattice to a
// backend, report instability once per process.
#include <cstdio>
#include <iostream>
#include <memory>

#include "backend.hpp"
#include "kovrat_lbm.h"
#include "lattice_config.hpp"
#include "opencl_backend.hpp"

namespace {

// The state of the last NDEVICES + INIT pair. Calls never overlap, so no lock.
struct Library_state {
    lbm::Lattice_config cfg;
    bool configured = false;  // the last NDEVICES read a valid configuration
    std::unique_ptr<lbm::Backend> backend;
    long long steps = 0;  // steps done since INIT
};

Library_state& state() {
    static Library_state s;
    return s;
}

bool instability_reported = false;  // once per process, whatever INIT follows

}  // namespace

extern "C" void NDEVICES(int* count) {
    auto& s = state();
    s.backend.reset();
    s.configured = lbm::read_lattice_config("./ini.txt", s.cfg, std::cerr);
    *count = s.configured ? s.cfg.devices : 0;
}

extern "C" void INIT(double* ro, double* ro2, double* ux, double* uy, double* uz, double* Temp,
                     double tauinv, double Tem) {
    auto& s = state();
    if (!s.configured) return;
    // The backend the configuration asks for, or the CPU solver when it
    // cannot run (the reason is on standard error).
    s.backend = lbm::start_backend(s.cfg, ro, ro2, ux, uy, uz, Temp, tauinv, Tem);
    s.steps = 0;
}

extern "C" void SUBR(double* ro, double* ro2, double* Temp, double tauinv) {
    auto& s = state();
    if (!s.backend) return;
    s.backend->step(ro, ro2, Temp, tauinv);
    s.steps += s.cfg.nt;
    if (instability_reported) return;
    const auto n = s.cfg.slab_elements();
    const bool sane = lbm::densities_sane(ro, n, s.cfg.threads) &&
                      (s.cfg.devices < 2 || lbm::densities_sane(ro2, n, s.cfg.threads));
    if (!sane) {
        std::fprintf(stderr,
                     "libkovrat_lbm: unstable after %lld steps: a density is not finite or at or "
                     "beyond 3, the pole of the equation of state\n",
                     s.steps);
        instability_reported = true;
    }
}
