// The keys of "./ini.txt" that the compute library reads, with their rules,
// in one place: the library reads its configuration with this, and the
// programs check the same keys with it before they start anything.
//   nx0, ny0, nz0  interior nodes of one slab, at least 1   (default 256)
//   nt             steps per SUBR call, at least 1          (default 50)
//   devices        slabs stacked along z, 1 or 2            (default 1)
//   threads        CPU worker threads, 1 to 1024            (default all cores)
//   backend        cpu, opencl or auto                      (default auto)
//   precision      double or float (population storage)     (default double)
// and the sizes: (nx0 + 2)(ny0 + 2)(nz0 + 2) and nx0 ny0 nz0 devices below
// 2^31, since element counts are formed in 32-bit arithmetic.
#pragma once

#include <string>

#include "core/config.hpp"

struct Library_keys {
    int nx0 = 256, ny0 = 256, nz0 = 256;
    int nt = 50;
    int devices = 1;
    int threads = 1;  // the default is the machine's core count
    std::string backend = "auto";
    std::string precision = "double";
};

// What is wrong with one key: its name, its value text as the file holds it
// (empty when the key is absent and its default broke a rule) and the rule,
// worded after the key ("must be 1 or 2"). For the sizes rule, key is "sizes"
// and the rule names the products.
struct Key_fault {
    std::string key;
    std::string text;
    bool present = false;
    std::string rule;
};

// Reads and checks every key above from a reading of the file, with
// `default_threads` as the default of threads; false with the first fault
// in file order of the keys above.
bool read_library_keys(const Ini_file& file, int default_threads, Library_keys& keys,
                       Key_fault& fault);

// The sizes rule alone: true when a lattice of these sizes fits.
bool lattice_sizes_fit(long long nx0, long long ny0, long long nz0, long long devices);
inline constexpr const char* lattice_sizes_rule =
    "(nx0 + 2)*(ny0 + 2)*(nz0 + 2) and nx0*ny0*nz0*devices must be below 2^31";
