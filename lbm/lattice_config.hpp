// The library's keys in "./ini.txt", read afresh by every NDEVICES call with
// the program's own reader (core/config.hpp):
//   nx0, ny0, nz0  interior nodes of one slab, at least 1   (default 256)
//   nt             steps per SUBR call, at least 1          (default 50)
//   devices        slabs stacked along z, 1 or 2            (default 1)
//   threads        CPU worker threads, at least 1           (default all cores)
//   backend        cpu, opencl (any OpenCL device) or auto  (default auto)
//                  (auto: GPU-type OpenCL devices when there are any, else cpu)
//   precision      double or float (population storage)     (default double)
#pragma once

#include <ostream>

#include "backend.hpp"

namespace lbm {

// Fills cfg from the file fname. A bad value writes one line to err naming
// the key, its value text and the rule, and gives false; cfg is then
// unspecified.
bool read_lattice_config(const char* fname, Lattice_config& cfg, std::ostream& err);

}  // namespace lbm
