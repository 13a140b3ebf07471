#include "runner/host_cpus.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "config/cpus.hpp"

void say_host_cpus(MPI_Comm world, int rank, const Run_config& c, const std::string& name) {
    MPI_Comm host;
    MPI_Comm_split_type(world, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &host);
    int here = 0, processes = 1;
    MPI_Comm_rank(host, &here);
    MPI_Comm_size(host, &processes);

    // Per process: threads, whether ini.txt gave them, its cpu count; then
    // every process's cpus one after the other.
    const std::vector<int> cpus = usable_cpus();
    const int mine[3] = {c.threads, c.has("threads") ? 1 : 0, int(cpus.size())};
    std::vector<int> each(here == 0 ? 3 * std::size_t(processes) : 0);
    MPI_Gather(mine, 3, MPI_INT, each.data(), 3, MPI_INT, 0, host);
    const std::size_t n = std::size_t(processes);
    std::vector<int> counts(n), offsets(n), all;
    if (here == 0) {
        for (int p = 0; p < processes; ++p) counts[std::size_t(p)] = each[3 * std::size_t(p) + 2];
        std::exclusive_scan(counts.begin(), counts.end(), offsets.begin(), 0);
        all.resize(std::size_t(offsets.back() + counts.back()));
    }
    MPI_Gatherv(cpus.data(), int(cpus.size()), MPI_INT, all.data(), counts.data(), offsets.data(),
                MPI_INT, 0, host);
    MPI_Comm_free(&host);
    if (here != 0 || c.backend == "opencl") return;

    long long threads = 0;
    bool crowded_alone = false, any_given = false, one_cpu_each = true;
    for (int p = 0; p < processes; ++p) {
        const int* v = &each[3 * std::size_t(p)];
        threads += v[0];
        crowded_alone = crowded_alone || v[0] > v[2];
        any_given = any_given || v[1] != 0;
        one_cpu_each = one_cpu_each && v[2] == 1;
    }
    std::sort(all.begin(), all.end());
    const std::size_t bound = all.size();
    all.erase(std::unique(all.begin(), all.end()), all.end());
    const int used = int(all.size());
    const std::string procs = std::to_string(processes);
    if (threads > used && !crowded_alone) {
        const std::string share = std::to_string(std::max(1, used / processes));
        std::fprintf(stderr,
                     "%s: the %s processes on this host run %lld threads in all on %d cpus "
                     "(%s), which they share: the threads will take turns and, as they "
                     "advance in step, the run will be slow; give each process cpus of its own "
                     "(mpirun --map-by slot:PE=%s; threads follows them by default) or set "
                     "threads to %s\n",
                     name.c_str(), procs.c_str(), threads, used, cpu_list_text(all).c_str(),
                     share.c_str(), share.c_str());
        return;
    }
    const int host_cpus = online_cpus();
    if (!any_given && one_cpu_each && std::size_t(used) == bound && host_cpus > processes) {
        const std::string share = std::to_string(std::max(1, host_cpus / processes));
        std::fprintf(stderr,
                     "%s: mpirun bound each of the %s processes on this host to one cpu, so "
                     "each runs one thread (threads follows the cpus a process may run on) and "
                     "the job uses %d of the host's %d cpus; mpirun --map-by slot:PE=%s gives "
                     "each process %s cpus and as many threads\n",
                     name.c_str(), procs.c_str(), used, host_cpus, share.c_str(), share.c_str());
    }
}
