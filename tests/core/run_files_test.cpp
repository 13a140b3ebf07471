// The run layer's own rules (core/run_files.hpp): the room a checkpoint's
// step leaves the step counter, and the header a checkpoint gets.
#include "core/run_files.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

// Passes of nt steps from a step to the last one, against the int step
// counter: the pass that ends at INT_MAX fits, the one that would end one
// step later does not.
TEST(StepCounter, LeavesRoomForEveryPassToTheLastStep) {
    constexpr long long top = INT_MAX;
    const struct {
        long long from, last_step;
        int nt;
        bool fits;
        const char* why;  // part of the reason when it does not fit
    } cases[] = {
        {0, 10000, 50, true, ""},
        {0, top - 47, 50, true, ""},  // 42949672 passes end exactly there
        {0, top, 50, false, "from step 0 to steps = 2147483647 would end at step 2147483650"},
        {top - 50, top, 50, true, ""},
        {top - 49, top, 50, false,
         "would end at step 2147483648, beyond the step counter's "
         "largest value 2147483647"},
        {top - 49, top - 49, 50, true, ""},  // already there: no pass
        {top, 100, 50, true, ""},
        {top + 1, 0, 50, false, "step 2147483648 is beyond the step counter's largest value"},
        {5'000'000'000, 6'000'000'000, 50, false, "step 5000000000 is beyond"},
        // The desktop program has no last step: one pass must fit.
        {top - 50, no_last_step, 50, true, ""},
        {top - 49, no_last_step, 50, false,
         "a pass of nt = 50 steps from step 2147483598 would end at step 2147483648"},
        {top + 1, no_last_step, 1, false, "step 2147483648 is beyond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.last_step));
        std::string why;
        EXPECT_EQ(step_counter_fits(c.from, c.last_step, c.nt, why), c.fits);
        if (c.fits)
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// The header holds the tau of the run's configuration, which the library
// was given at the start, and the temperature the passes follow now (the
// desktop program's panel may change it between passes).
TEST(CheckpointHeader, HoldsTheRelaxationTimeTheLatticeRunsWith) {
    test_support::Scratch_dir dir;
    dir.write_ini("nx0 4\nny0 4\nnz0 4\ntau 0.7\nTem 0.8\nseed 5\n");
    ::Run run(read_configuration(program_inputs(Program::kovrat_flow, "kovrat-flow")),
              "kovrat-flow");
    EXPECT_EQ(current_header(run).tau, 0.7);
    EXPECT_EQ(current_header(run).Tem, 0.8);
    run.counters.Tem = 0.85;
    run.counters.it = 250;
    const Checkpoint_header h = current_header(run);
    EXPECT_EQ(h.tau, 0.7);
    EXPECT_EQ(1.0 / h.tau, run.tauinv());
    EXPECT_EQ(h.Tem, 0.85);
    EXPECT_EQ(h.step, 250);
    EXPECT_EQ(h.seed, 5u);
    EXPECT_TRUE(h.seed_set);
}

}  // namespace
