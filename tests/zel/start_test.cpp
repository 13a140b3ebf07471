// Run control: the start/suspend/stop state machine with a polling worker,
// a worker that returns by itself, a worker that cannot be created, the
// worker's scheduling, and the idle and timer slots on FLTK's event loop.
#include "zel/start.hpp"

#include <FL/Fl.H>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/zel/kept.hpp"
#include "zel/zel.hpp"

namespace {

using namespace std::chrono_literals;

// A work function that polls like the program's worker.
std::atomic<int> passes{0};
std::atomic<bool> waiting{false};  // the worker spins at the top of a pass
void polling_worker() {
    for (;;) {
        while (zel::suspend_flag) waiting = true;
        waiting = false;
        if (zel::ask_stop) return;
        ++passes;
        zel::ask_update();
        std::this_thread::sleep_for(1ms);
    }
}

std::atomic<int> runs{0};
void returns_at_once() {
    ++runs;
}

int ticks = 0;  // GUI thread only
void tick() {
    ++ticks;
}

// Counts the set_value() broadcasts and the refreshes (update() while
// flagged) that reach it.
class Probe : public zel::Widget {
  public:
    void update() override {
        if (update_asked_.exchange(false)) ++refreshes;
    }
    void set_value() override { ++reads; }
    int refreshes = 0;
    int reads = 0;
};

using test_support::eventually;

// Turns FLTK's event loop until `done` holds or five seconds have passed.
template <class F>
bool pump_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Fl::wait(0.01);
    }
    return true;
}

// Ends the process if the test is still running after `limit`: a join that
// never returns shows as a failure, not as a hang.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              const auto deadline = std::chrono::steady_clock::now() + limit;
              while (!done_) {
                  if (std::chrono::steady_clock::now() > deadline) {
                      std::fprintf(stderr, "watchdog: the test did not finish in time\n");
                      std::_Exit(1);
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The calling thread's policy, its static priority and its nice value
// (Linux keeps one per thread).
struct Scheduling {
    int policy = -1, priority = -1, nice = -100;
    bool operator==(const Scheduling&) const = default;
};
Scheduling own_scheduling() {
    Scheduling s;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &s.policy, &param);
    s.priority = param.sched_priority;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return s;
}

// What the worker saw of its own scheduling, and of a thread it started.
Scheduling worker_scheduling, child_scheduling;  // written by the worker before it returns
void scheduling_probe() {
    worker_scheduling = own_scheduling();
    std::thread([] { child_scheduling = own_scheduling(); }).join();
}

void expect_state(bool calc, bool suspend, bool ask_stop) {
    EXPECT_EQ(zel::calc, calc);
    EXPECT_EQ(zel::suspend_flag, suspend);
    EXPECT_EQ(zel::ask_stop, ask_stop);
}

}  // namespace

TEST(RunControl, StartSuspendResumeStop) {
    Watchdog watchdog(30s);
    auto* probe = test_support::kept<Probe>();
    probe->update_asked_ = false;
    zel::set_work(polling_worker);

    zel::start();
    expect_state(true, false, false);  // Running
    EXPECT_EQ(probe->reads, 1);        // the fields were read before the worker started
    ASSERT_TRUE(eventually([] { return passes > 0; }));

    zel::suspend_flag = true;  // Suspended: at most the pass in progress finishes
    ASSERT_TRUE(eventually([] { return waiting.load(); }));
    const int held = passes;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes, held);
    expect_state(true, true, false);

    zel::start();  // resumes; the fields are not read again
    expect_state(true, false, false);
    EXPECT_EQ(probe->reads, 1);
    ASSERT_TRUE(eventually([&] { return passes > held; }));

    zel::start();  // while running: nothing
    EXPECT_EQ(probe->reads, 1);

    EXPECT_EQ(probe->refreshes, 0);
    zel::stop();
    expect_state(false, false, false);  // Idle, the worker joined
    EXPECT_EQ(probe->refreshes, 1);     // one full refresh after the stop
    const int after_stop = passes;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passes, after_stop);

    zel::suspend_flag = true;
    zel::stop();  // while idle: clears suspend_flag only
    expect_state(false, false, false);
    EXPECT_EQ(probe->refreshes, 1);
    EXPECT_FALSE(probe->update_asked_);

    zel::start();  // a new run on a new thread, fields read again
    EXPECT_EQ(probe->reads, 2);
    ASSERT_TRUE(eventually([&] { return passes > after_stop; }));
    zel::stop();
    expect_state(false, false, false);
}

TEST(RunControl, StopWhileSuspendedReachesTheWorker) {
    Watchdog watchdog(10s);  // a stop that sets ask_stop first would hang here
    zel::set_work(polling_worker);
    zel::start();
    ASSERT_TRUE(eventually([] { return passes > 0; }));
    zel::suspend_flag = true;
    ASSERT_TRUE(eventually([] { return waiting.load(); }));
    const int held = passes;

    zel::stop();
    expect_state(false, false, false);
    // The worker may finish one more pass between the two flags.
    EXPECT_GE(passes, held);
    EXPECT_LE(passes, held + 1);
}

TEST(RunControl, AWorkerThatReturnsByItselfEndsTheRun) {
    Watchdog watchdog(10s);
    auto* probe = test_support::kept<Probe>();
    zel::update();
    probe->refreshes = 0;
    zel::set_work(returns_at_once);

    zel::start();
    ASSERT_TRUE(eventually([] { return !zel::calc; }));
    expect_state(false, false, false);  // its ending cleared calc and ask_stop
    EXPECT_EQ(runs, 1);

    zel::stop();  // nothing to stop: no refresh
    EXPECT_EQ(probe->refreshes, 0);
    EXPECT_FALSE(probe->update_asked_);

    zel::start();  // joins the finished thread, starts a new one
    EXPECT_EQ(probe->reads, 2);
    ASSERT_TRUE(eventually([] { return !zel::calc; }));
    EXPECT_EQ(runs, 2);
    zel::join_finished_worker();  // what the event loop does at its end
}

// A field that cannot be taken refuses the start that reads it: nothing is
// started and the run stays idle; refuse_start() outside a start does
// nothing.
TEST(RunControl, AStartRefusedWhileReadingTheFieldsStartsNothing) {
    Watchdog watchdog(10s);
    class Refusing : public zel::Widget {
      public:
        void set_value() override {
            ++reads;
            if (refuse) zel::refuse_start();
        }
        bool refuse = true;
        int reads = 0;
    };
    auto* field = test_support::kept<Refusing>();
    zel::set_work(polling_worker);
    zel::set_work2(tick);
    zel::start();
    expect_state(false, false, false);
    EXPECT_EQ(field->reads, 1);
    EXPECT_FALSE(Fl::has_idle(zel::calc_func__2, nullptr));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passes, 0) << "no worker was started";

    zel::refuse_start();  // not while a start reads the fields: no effect
    field->refuse = false;
    zel::start();
    expect_state(true, false, false);
    EXPECT_EQ(field->reads, 2);
    ASSERT_TRUE(eventually([] { return passes > 0; }));
    zel::stop();
    expect_state(false, false, false);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(RunControl, AWorkerThatCannotBeCreatedLeavesTheRunIdle) {
    zel::set_work(polling_worker);
    zel::set_work3(tick, 0.01);
    testing::internal::CaptureStderr();
    // Too little address space left for a thread's stack.
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(pages) * 4096 + (1 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    zel::start();
    setrlimit(RLIMIT_AS, &saved);
    const std::string err = testing::internal::GetCapturedStderr();

    expect_state(false, false, false);
    EXPECT_EQ(passes, 0);
    EXPECT_FALSE(Fl::has_timeout(zel::calc_func__3, nullptr));  // no other slot started
    EXPECT_NE(err.find("cannot start the worker thread"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    zel::start();  // with room again, a run starts normally
    EXPECT_TRUE(zel::calc);
    ASSERT_TRUE(eventually([] { return passes > 0; }));
    zel::stop();
}
#endif

// A worker of the default policy moves to SCHED_BATCH at priority 0 (the
// only one valid there) and its starter's nice value, and the threads it
// starts inherit that; the thread that started the run keeps its own. A
// starter of another policy passes it on unchanged. Each case starts the
// run from a thread of its own, whose policy is set first (SCHED_IDLE
// needs no privilege).
TEST(RunControl, WorkerRunsUnderTheBatchPolicy) {
    Watchdog watchdog(10s);
    const struct {
        const char* what;
        int starter_policy;
        int worker_policy;
    } cases[] = {{"a starter of the default policy", SCHED_OTHER, SCHED_BATCH},
                 {"a starter of the idle policy", SCHED_IDLE, SCHED_IDLE}};
    zel::set_work2(nullptr);
    zel::set_work3(nullptr, 0.5);
    zel::set_work(scheduling_probe);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scheduling before, after;
        std::thread starter([&] {
            const sched_param zero{};
            pthread_setschedparam(pthread_self(), c.starter_policy, &zero);
            before = own_scheduling();
            worker_scheduling = child_scheduling = Scheduling{};
            zel::start();
            eventually([] { return !zel::calc; });
            zel::join_finished_worker();
            after = own_scheduling();
        });
        starter.join();
        ASSERT_EQ(before.policy, c.starter_policy);
        const Scheduling expected{c.worker_policy, 0, before.nice};
        EXPECT_TRUE(worker_scheduling == expected)
            << "policy " << worker_scheduling.policy << ", priority " << worker_scheduling.priority
            << ", nice " << worker_scheduling.nice;
        EXPECT_TRUE(child_scheduling == expected)
            << "a thread the worker starts: policy " << child_scheduling.policy;
        EXPECT_TRUE(after == before) << "the starting thread keeps its own";
    }
    zel::set_work(nullptr);
}

TEST(RunControl, IdleSlotRunsOnlyDuringARun) {
    static int idles = 0;
    zel::set_work2([] { ++idles; });
    zel::start();
    EXPECT_TRUE(Fl::has_idle(zel::calc_func__2, nullptr));
    ASSERT_TRUE(pump_until([] { return idles >= 3; }));
    zel::stop();
    expect_state(false, false, false);
    EXPECT_FALSE(Fl::has_idle(zel::calc_func__2, nullptr));
    const int seen = idles;
    for (int n = 0; n < 5; ++n) Fl::wait(0.0);
    EXPECT_EQ(idles, seen);
}

TEST(RunControl, TimerSlotFiresOnceMoreAfterStop) {
    zel::set_work3(tick, 0.02);
    EXPECT_EQ(zel::sleep_time, 0.02);
    zel::start();
    ASSERT_TRUE(pump_until([] { return ticks >= 3; }));  // re-armed while running
    zel::stop();
    expect_state(false, false, false);
    const int at_stop = ticks;
    EXPECT_TRUE(Fl::has_timeout(zel::calc_func__3, nullptr));  // still pending
    ASSERT_TRUE(pump_until([] { return !Fl::has_timeout(zel::calc_func__3, nullptr); }));
    EXPECT_EQ(ticks, at_stop + 1);  // the last firing, not re-armed
    for (int n = 0; n < 5; ++n) Fl::wait(0.03);
    EXPECT_EQ(ticks, at_stop + 1);
}

TEST(RunControl, RestartWhileTheLastTimeoutIsPendingKeepsOneTimer) {
    zel::set_work3(tick, 0.02);
    zel::start();
    ASSERT_TRUE(pump_until([] { return ticks >= 1; }));
    zel::stop();
    zel::start();  // the pending timeout carries on as this run's timer
    zel::stop();
    const int at_stop = ticks;
    ASSERT_TRUE(pump_until([] { return !Fl::has_timeout(zel::calc_func__3, nullptr); }));
    EXPECT_EQ(ticks, at_stop + 1);  // two pending timeouts would fire twice
}
