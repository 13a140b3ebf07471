// The time-stepping worker against the compute-library test double: the
// order of one pass, the temperature refill, suspend and stop, the cost
// arithmetic, the periodic volume snapshots, an unstable lattice, and what
// panel edits of nt and tau do not reach.
#include "app/worker.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/globals.hpp"
#include "app/instability.hpp"
#include "core/pass.hpp"
#include "core/run_files.hpp"
#include "tests/app/fake_lbm.hpp"
#include "tests/app/run_fields.hpp"
#include "tests/support/eventually.hpp"
#include "tests/zel/kept.hpp"
#include "zel/input.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"
#include "zel/zel_window.hpp"

namespace {

using namespace std::chrono_literals;

// Stops ff at the top of the pass after the given one.
int stop_after = 0;
void stop_after_pass(int number) {
    if (number == stop_after) zel::ask_stop = true;
}

using test_support::eventually;

class Flag_probe : public zel::Widget {};

}  // namespace

TEST(Worker, PassOrderAndRefillAfterT100) {
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 50\n", 1);
    Tem = 0.7;
    for (int n = 0; n < nx * ny * nz; ++n) Temp[n] = 0.5;  // what start-up wrote
    zel::priority_changed = true;
    stop_after = 3;
    fake_lbm::on_subr = stop_after_pass;

    ff();  // on this thread: returns at the top of pass 4

    ASSERT_EQ(fake_lbm::calls.size(), 3u);
    // t is advanced before the call, it after it; Temp is refilled only
    // once t exceeds 100 (strictly), before the call.
    const fake_lbm::Call expected[] = {
        {50, 0, 0.5, 1.0}, {100, 50, 0.5, 1.0}, {150, 100, 0.7, 1.0}};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(fake_lbm::calls[n].t, expected[n].t);
        EXPECT_EQ(fake_lbm::calls[n].it, expected[n].it);
        EXPECT_EQ(fake_lbm::calls[n].temp0, expected[n].temp0);
        EXPECT_EQ(fake_lbm::calls[n].tauinv, expected[n].tauinv);
    }
    // The stop was asked during pass 3, which still counts in full.
    EXPECT_EQ(t, 150);
    EXPECT_EQ(it, 150);
    EXPECT_FALSE(zel::priority_changed);
    for (int n = 0; n < nx * ny * nz; ++n) ASSERT_EQ(Temp[n], 0.7) << n;
}

TEST(Worker, LoweredTimeStopsTheRefillUntilItPasses100Again) {
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 50\n", 1);
    t = 40;  // as if typed into the panel after an earlier run
    Tem = 0.9;
    Temp[0] = 0.3;
    stop_after = 2;
    fake_lbm::on_subr = stop_after_pass;
    ff();
    ASSERT_EQ(fake_lbm::calls.size(), 2u);
    EXPECT_EQ(fake_lbm::calls[0].t, 90);
    EXPECT_EQ(fake_lbm::calls[0].temp0, 0.3);
    EXPECT_EQ(fake_lbm::calls[1].t, 140);
    EXPECT_EQ(fake_lbm::calls[1].temp0, 0.9);
}

TEST(Worker, AsksForARefreshAfterEveryPass) {
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 50\n", 1);
    static Flag_probe* probe = test_support::kept<Flag_probe>();
    static std::vector<bool> seen;
    probe->update_asked_ = false;
    fake_lbm::on_subr = [](int number) {
        seen.push_back(probe->update_asked_);  // still the previous pass's request
        probe->update_asked_ = false;
        if (number == 3) zel::ask_stop = true;
    };
    ff();
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(probe->update_asked_);  // pass 3's request, after its call
}

TEST(Worker, SuspendDuringAPassWaitsBeforeTheNextAndStopEndsIt) {
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 50\n", 1);
    fake_lbm::on_subr = [](int number) {
        if (number == 2) zel::suspend_flag = true;  // Suspend chosen during pass 2
    };
    zel::set_work(ff);
    zel::start();
    ASSERT_TRUE(eventually([] { return zel::load_shared(it) >= 100; }));  // pass 2 done

    // The worker waits at the top of pass 3, asleep: over 300 ms it uses a
    // small part of the 300 ms of processor time a spinning wait would.
    clockid_t worker_clock;
    ASSERT_EQ(pthread_getcpuclockid(zel::tid, &worker_clock), 0);
    const auto cpu_ms = [&] {
        timespec now{};
        clock_gettime(worker_clock, &now);
        return now.tv_sec * 1e3 + now.tv_nsec * 1e-6;
    };
    const double cpu_before = cpu_ms();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(cpu_ms() - cpu_before, 60) << "the suspended worker spins";
    EXPECT_EQ(fake_lbm::subr_count, 2);
    EXPECT_EQ(zel::load_shared(t), 100);
    EXPECT_EQ(zel::load_shared(it), 100);  // pass 2 finished in full
    EXPECT_TRUE(zel::calc);

    zel::suspend_flag = false;  // Continue
    ASSERT_TRUE(eventually([] { return fake_lbm::subr_count >= 4; }));

    zel::stop();
    EXPECT_FALSE(zel::calc);
    EXPECT_FALSE(zel::ask_stop);
    const int passes = fake_lbm::subr_count;
    EXPECT_EQ(t, 50.0 * passes);
    EXPECT_EQ(it, 50 * passes);
    ASSERT_EQ(fake_lbm::calls.size(), std::size_t(passes));

    // A new start goes on from where the run stopped, on a new thread.
    fake_lbm::on_subr = nullptr;
    zel::start();
    ASSERT_TRUE(eventually([&] { return fake_lbm::subr_count > passes; }));
    zel::stop();
    EXPECT_EQ(fake_lbm::calls[passes].t, 50.0 * (passes + 1));
    EXPECT_EQ(fake_lbm::calls[passes].it, 50 * passes);
}

TEST(Worker, CostFiguresTruncateEachDivision) {
    struct Case {
        std::uint64_t cycles;
        int nx0, ny0, nz0, devcount, nt;
        double tics1;
    };
    const Case cases[] = {
        {2516582400u, 256, 256, 256, 1, 50, 3.0},  // 150 cycles per node, 3 per step
        {2516582399u, 256, 256, 256, 1, 50, 2.0},  // 149 per node, then 2 per step
        {std::uint64_t{2516582400} * 2, 256, 256, 256, 2, 50, 3.0},  // both slabs count
        {7, 1, 1, 1, 1, 2, 3.0},
        {2516582400u, 256, 256, 256, 0, 50, 0.0},  // no device: no figure
        {2516582400u, 256, 256, 256, 1, 0, 0.0},   // nt = 0: no figure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycles);
        EXPECT_EQ(tics_per_node_step(c.cycles, c.nx0, c.ny0, c.nz0, c.devcount, c.nt), c.tics1);
    }
    EXPECT_NEAR(tics_standard(3.0, 2930), 820.947, 5e-4);
    EXPECT_EQ(tics_standard(2.0, 1), 2.0 * 512 * 1566);
}

TEST(Worker, WritesTheCostFiguresOfEachCall) {
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 50\nCPU_MHz 1000\n", 1);
    tics1 = tics_st = -1;
    stop_after = 1;
    fake_lbm::on_subr = [](int) {
        // Some measurable work inside the call.
        const auto until = std::chrono::steady_clock::now() + 2ms;
        while (std::chrono::steady_clock::now() < until) {
        }
        zel::ask_stop = true;
    };
    ff();
    EXPECT_GT(l2, l1);
    EXPECT_EQ(tics1, tics_per_node_step(l2 - l1, 4, 3, 2, 1, 50));
    EXPECT_GT(tics1, 0);
    EXPECT_EQ(tics_st, tics_standard(tics1, 1000));
}

TEST(Worker, VolumeDueWhenAMultipleIsReachedOrPassed) {
    struct Case {
        int before, after, every;
        bool due;
    };
    const Case cases[] = {
        {0, 50, 100, false},  {50, 100, 100, true}, {100, 150, 100, false},
        {90, 120, 100, true}, {0, 250, 100, true},  {0, 50, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after << " every " << c.every);
        EXPECT_EQ(volume_due(c.before, c.after, c.every), c.due);
    }
}

TEST(Worker, PeriodicVolumeSnapshotsAreNamedAfterTheStep) {
    test_support::Run_fields fields(
        "nx0 4\nny0 3\nnz0 2\nnt 30\nvolume_every 100\nvolume_prefix out/ro\n", 1, {"out"});
    stop_after = 7;  // it: 30, 60, ..., 210
    fake_lbm::on_subr = stop_after_pass;
    ff();

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("out"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ro000120.mhd", "ro000210.mhd"}));
    EXPECT_GT(std::filesystem::file_size("out/ro000120.mhd"), 4u * 3 * 2 * 4);
}

// The folder vanishes during the run: every due snapshot fails for the same
// reason, which is said once, and the run goes on.
TEST(Worker, AFailedVolumeSnapshotLeavesTheRunGoing) {
    test_support::Run_fields fields(
        "nx0 4\nny0 3\nnz0 2\nnt 50\nvolume_every 50\nvolume_prefix lost/ro\n", 1, {"lost"});
    std::filesystem::remove("lost");
    stop_after = 3;
    fake_lbm::on_subr = stop_after_pass;
    testing::internal::CaptureStderr();
    ff();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake_lbm::calls.size(), 3u);
    EXPECT_EQ(it, 150);
    EXPECT_EQ(err,
              "kovrat-flow: cannot write the snapshot lost/ro000050.mhd: cannot open the folder "
              "lost: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists("lost"));
}

TEST(Worker, CountersCanBeReadWhileItRuns) {
    // What the panel does on the GUI thread during a run; the thread
    // sanitizer build checks that both sides are race-free.
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 50\n", 1);
    auto* probe =
        test_support::kept<Flag_probe>();  // refreshed by this thread, flagged by the worker
    zel::set_work(ff);
    zel::start();
    double last_t = 0;
    int last_it = 0;
    const auto until = std::chrono::steady_clock::now() + 50ms;
    while (std::chrono::steady_clock::now() < until || last_it < 500) {
        const int now_it = zel::load_shared(it);  // it is advanced after t
        const double now_t = zel::load_shared(t);
        ASSERT_GE(now_t, now_it);
        ASSERT_GE(now_t, last_t);
        ASSERT_GE(now_it, last_it);
        ASSERT_GE(zel::load_shared(tics1), 0);
        ASSERT_GE(zel::load_shared(tics_st), 0);
        last_t = now_t;
        last_it = now_it;
        zel::update();
    }
    zel::stop();
    EXPECT_FALSE(probe->update_asked_);  // the stop's full refresh
    EXPECT_EQ(t, it);
    EXPECT_EQ(fake_lbm::calls.size(), std::size_t(it / 50));
}

// The library reports instability after the third pass: that pass counts,
// the run ends there by itself, no volume is written from it or later, and
// standard error says so once; the worker started again does nothing.
TEST(Worker, UnstableLatticeEndsTheRunAfterThatPass) {
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 50\nvolume_every 50\n", 1);
    fake_lbm::unstable_from = 3;
    testing::internal::CaptureStderr();
    ff();  // on this thread; nothing asks it to stop
    ff();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake_lbm::subr_count, 3);
    EXPECT_EQ(it, 150);
    EXPECT_EQ(t, 150);
    EXPECT_EQ(unstable_step, 150);
    EXPECT_EQ(err,
              "kovrat-flow: the lattice became unstable in the pass that ended at step 150 (a "
              "density is not finite or at or beyond 3); the run is stopped and cannot be started "
              "again\n");
    EXPECT_TRUE(std::filesystem::exists("ro000050.mhd"));
    EXPECT_TRUE(std::filesystem::exists("ro000100.mhd"));
    EXPECT_FALSE(std::filesystem::exists("ro000150.mhd"));
    unstable_step = -1;  // for the tests after this one in the same process
}

// Through the run control and the main window: the run ends by itself, the
// next refresh puts the step into the title, and a start is refused.
TEST(Worker, UnstableLatticeIsShownInTheTitleAndStartIsRefused) {
    test_support::Run_fields fields("nx0 4\nny0 3\nnz0 2\nnt 20\n", 1);
    zel::visible_v = false;  // no display needed: the window is never shown
    static auto* window = test_support::kept<zel::Zel_window>(300, 200, "Kovrat-flow-D3Q19");
    show_instability(*window);
    fake_lbm::unstable_from = 2;
    zel::set_work(ff);
    testing::internal::CaptureStderr();
    zel::start();
    ASSERT_TRUE(eventually([] { return !zel::calc; })) << "the run ends by itself";
    zel::update();
    EXPECT_STREQ(window->label(), "Kovrat-flow-D3Q19 (unstable at step 40)");

    zel::start();
    EXPECT_FALSE(zel::calc) << "Start does not resume an unstable lattice";
    std::this_thread::sleep_for(20ms);
    zel::update();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake_lbm::subr_count, 2);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_STREQ(window->label(), "Kovrat-flow-D3Q19 (unstable at step 40)");
    zel::join_finished_worker();
    unstable_step = -1;
}

bool whole_and_at_least_1(double v) {
    return v >= 1 && v == std::floor(v);
}
bool above_one_half(double v) {
    return v > 0.5;
}

// The sizes, nt and tau are fixed at start-up: an nt and a tau edited in the
// panel and taken by a start change only the figures shown, neither the
// steps per pass nor the relaxation the library gets, nor ini.txt, where the
// library reads its own nt.
TEST(Worker, PanelEditsOfNtAndTauReachNeitherTheWorkerNorTheLibrary) {
    const char* ini = "nx0 4\nny0 3\nnz0 2\nnt 50\ntau 0.8\n";
    test_support::Run_fields fields(ini, 1);
    auto* nt_field = test_support::kept<zel::Input<double>>(0, 0, 100, 30, "nt = ", nttabl);
    nt_field->rule(whole_and_at_least_1, "nt must be a whole number, at least 1");
    auto* tau_field = test_support::kept<zel::Input<double>>(0, 40, 100, 30, "tau = ", tau);
    tau_field->rule(above_one_half, "tau must be above 0.5");
    nt_field->Fl_Input_::value("7");
    tau_field->Fl_Input_::value("2");
    zel::set_work(ff);
    zel::start();
    ASSERT_TRUE(zel::calc) << "both texts taken";
    ASSERT_TRUE(eventually([] { return fake_lbm::subr_count >= 3; }));
    zel::stop();

    EXPECT_EQ(nttabl, 7);
    EXPECT_EQ(tau, 2);
    EXPECT_STREQ(nt_field->value(), "7");
    EXPECT_STREQ(tau_field->value(), "2");
    EXPECT_EQ(nt, 50);
    EXPECT_EQ(tauinv, 1 / 0.8);
    const std::size_t passes = fake_lbm::calls.size();
    for (std::size_t n = 0; n < passes; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(fake_lbm::calls[n].tauinv, 1 / 0.8);
        EXPECT_EQ(fake_lbm::calls[n].it, 50 * int(n));
    }
    EXPECT_EQ(it, 50 * int(passes));
    // Its checkpoints say the tau the lattice runs with.
    EXPECT_EQ(current_header(desktop_run()).tau, 0.8);
    std::ifstream file("ini.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), ini);
}
