// The default of threads follows the process's affinity mask, and the
// programs' reading (core), the compute library's and libgomp's own count
// of the mask agree on it: a process narrowed to some of its cpus (as
// taskset or mpirun's binding narrow it) gets as many threads.
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <sstream>
#include <vector>

#include "config/cpus.hpp"
#include "core/run.hpp"
#include "lbm/lattice_config.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

// Narrows this process to `cpus` and widens it back at the end.
class Narrowed {
  public:
    explicit Narrowed(const std::vector<int>& cpus) {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus) CPU_SET(cpu, &set);
        ok_ = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~Narrowed() { sched_setaffinity(0, sizeof before_, &before_); }
    bool ok() const { return ok_; }

  private:
    cpu_set_t before_;
    bool ok_ = false;
};

TEST(ThreadDefault, FollowsTheMaskInTheProgramsAndTheLibrary) {
    const std::vector<int> all = usable_cpus();
    ASSERT_FALSE(all.empty());
    ASSERT_LT(all.back(), CPU_SETSIZE);
    test_support::Scratch_dir dir;
    dir.write("ini.txt", "nx0 8\nny0 8\nnz0 8\n");
    // The first cpu, the first two, every other one, and the whole mask.
    std::vector<std::vector<int>> masks = {{all[0]}};
    if (all.size() >= 2) masks.push_back({all[0], all[1]});
    if (all.size() >= 3) {
        std::vector<int> alternate;
        for (std::size_t i = 0; i < all.size(); i += 2) alternate.push_back(all[i]);
        masks.push_back(alternate);
    }
    masks.push_back(all);
    for (const std::vector<int>& mask : masks) {
        const int n = int(mask.size());
        SCOPED_TRACE("cpus " + cpu_list_text(mask));
        Narrowed narrowed(mask);
        ASSERT_TRUE(narrowed.ok());
        EXPECT_EQ(usable_cpus(), mask);
        EXPECT_EQ(default_thread_count(), std::min(n, 1024));
        EXPECT_EQ(omp_get_num_procs(), n);
        EXPECT_EQ(program_inputs(Program::kovrat_run, "kovrat-run").default_threads,
                  std::min(n, 1024));
        lbm::Lattice_config cfg;
        std::ostringstream err;
        ASSERT_TRUE(lbm::read_lattice_config("./ini.txt", cfg, err)) << err.str();
        EXPECT_EQ(cfg.threads, std::min(n, 1024));
    }
    EXPECT_EQ(usable_cpus(), all);
}

}  // namespace
