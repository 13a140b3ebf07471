#include "core/start.hpp"

#include <cstddef>
#include <cstdio>

#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"

bool start_lattice() {
    const std::size_t n = std::size_t(nx) * ny * nz;
    ro = new double[n];
    ro2 = new double[n];
    ux = new double[n];
    uy = new double[n];
    uz = new double[n];
    Temp = new double[n];

    NDEVICES(&devcount);
    if (devcount < 1 || devcount > 2) {
        std::fprintf(stderr,
                     "%s: the compute library refused the configuration in %s (reported %d "
                     "slabs; its reason is on the line above)\n",
                     program_name, fnameini, devcount);
        return false;
    }
    tmp = new float[std::size_t(ny0) * nx0 * devcount * nz0];

    set_up();
    INIT(ro, ro2, ux, uy, uz, Temp, tauinv, Tem);
    return true;
}
