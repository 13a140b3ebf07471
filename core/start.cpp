#include "core/start.hpp"

#include <cstdio>

#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"

bool start_lattice(Run_state& state, const KOVRAT_HALO* halo) {
    const Host_slab& s = state.slab();
    if (!state.whole()) SLAB(s.z0[0], s.layers, halo);
    NDEVICES(&devcount);
    // A slab of a split lattice is one part, whatever the library's count.
    const bool counted = state.whole() ? devcount == s.parts : devcount >= 1;
    if (!counted) {
        std::fprintf(stderr,
                     "%s: the compute library refused the configuration in %s (reported %d "
                     "slabs; its reason is on the line above)\n",
                     program_name, fnameini, devcount);
        return false;
    }
    set_up(s, configured_noise(), configured_set_up(), Tem, t);
    INIT(s.ro[0], state.whole() ? s.ro[1] : nullptr, s.ux, s.uy, s.uz, s.Temp, tauinv, Tem);
    return true;
}
