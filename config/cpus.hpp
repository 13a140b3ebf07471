// The cpus this process may run on: its affinity mask, which taskset, a
// batch system's cpuset or mpirun's binding narrow to fewer than the
// machine has. The default of `threads` is their count, in the programs and
// in the compute library alike (libgomp's omp_get_num_procs counts the same
// mask, but the library does not rely on that).
#pragma once

#include <string>
#include <vector>

// The cpu numbers of the mask, ascending; the online cpus 0 ... n-1 when the
// mask cannot be read.
std::vector<int> usable_cpus();

// The default of threads: how many usable_cpus() there are, 1 to 1024.
int default_thread_count();

// The cpus the machine has online, whatever this process may use.
int online_cpus();

// The cpus as taskset writes them: "0-3,8,10-11".
std::string cpu_list_text(const std::vector<int>& cpus);
