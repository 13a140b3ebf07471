// Run control: up to three work slots and the start/suspend/stop protocol.
//
//   Calc_func    runs on a worker thread created at every start; it loops
//                until asked to stop, polling suspend_flag and ask_stop.
//   Calc_func_   is called on every idle turn of the event loop while a
//                run is active.
//   Calc_func_3  is called every sleep_time seconds while a run is active.
//
// States (calc, suspend_flag, ask_stop): Idle (F,F,F), Running (T,F,F),
// Suspended (T,T,F), Stopping (T,F,T).
//
// Threads: everything here runs on the GUI thread except calc_func__ and the
// Calc_func it calls. The flags are std::atomic<bool>, so every poll sees
// the other thread's latest write, and no lock is shared. Plain variables
// that the worker writes and the GUI thread shows (the simulation's t, it,
// tics1, tics_st) are read and written on both sides through load_shared()
// and store_shared() of zel/shared_value.hpp.
//
// The worker thread stays joinable. stop() joins it; a worker that returned
// by itself is joined by the next start(), or by join_finished_worker() at
// the end of the event loop, so no finished thread is ever left behind.
#pragma once

#include <pthread.h>

#include <atomic>

class Fl_Widget;

namespace zel {

extern void (*Calc_func)();    // worker thread body; null: no worker
extern void (*Calc_func_)();   // idle slot; null: none
extern void (*Calc_func_3)();  // timer slot; null: none
extern double sleep_time;      // period of the timer slot, seconds (0.5)

extern std::atomic<bool> calc;          // a run is active
extern std::atomic<bool> ask_stop;      // the worker function is asked to return
extern std::atomic<bool> suspend_flag;  // the worker function is asked to pause

// Priority choices offered by the manager window; priority_value is the last
// one chosen (initially priority_hour). The framework never applies it.
extern int priority_hour;   // 8
extern int priority_day;    // 14
extern int priority_week;   // 19
extern int priority_value;  // priority_hour
// Set with every priority choice; the worker function clears it when it
// notices it.
extern std::atomic<bool> priority_changed;

extern pthread_t tid;  // worker thread of the current or last run

// The worker thread's scheduling: a thread of the default policy
// (SCHED_OTHER) moves itself to SCHED_BATCH as it begins, at its starter's
// nice value. The scheduler then treats it as the noninteractive
// computation it is (on waking it preempts no running thread), which
// favours the GUI thread beside it, while the run keeps its share of the
// processor against other programs (a higher nice value would not: on two
// busy cores it made a run several times slower). The threads it starts
// (the compute library's) inherit the policy; the GUI thread keeps its
// own. A starter of another policy (set with chrt, say) is left as it is.

void set_work(void (*f)());                  // Calc_func = f
void set_work2(void (*f)());                 // Calc_func_ = f
void set_work3(void (*f)(), double period);  // Calc_func_3 = f, sleep_time = period

// Begins a run, or resumes a suspended one. Always clears suspend_flag; if a
// run is active, that is all (the fields are not read). Otherwise: joins a
// worker that has returned by itself, clears ask_stop, sets calc, calls the
// set_value() broadcast; if anything reached by it called refuse_start(),
// calc goes back to false and nothing is started. Then starts every
// installed slot (the worker under SCHED_BATCH, above). If the worker
// thread cannot be created, calc goes back to false, one line on standard
// error says so and no other slot is started. The timer slot is not armed a
// second time while its timeout from the previous run is still pending:
// that timeout carries on as the new run's timer.
void start();

// Ends the run. Always clears suspend_flag (before it sets ask_stop); if no
// run is active, that is all. Otherwise asks the worker to return and joins
// it (the pass in progress completes first), removes the idle slot, clears
// calc, and refreshes everything (ask_update() then update()). A pending
// timer-slot timeout still fires once more and does not re-arm.
void stop();

// For a set_value() override: refuses the start that is reading the fields
// (a field whose text cannot be taken, a lattice that cannot go on). GUI
// thread only; has no effect outside start()'s set_value() broadcast.
void refuse_start();

// For the worker function, at the top of each pass: returns once
// suspend_flag is clear, sleeping between looks (resumes within about
// suspend_poll_ms) so that a suspended run leaves its core idle.
void wait_while_suspended();
inline constexpr int suspend_poll_ms = 1;

void start_callback(Fl_Widget*, void*);  // menu callback: start()
void stop_callback(Fl_Widget*, void*);   // menu callback: stop()

// Joins the worker thread if it exists, has not been joined and has
// returned (calc false). The event loop calls it once the last run has
// ended; start() calls it too.
void join_finished_worker();

// Slot callbacks, used by start() and stop() (tests look for them with
// Fl::has_timeout / Fl::has_idle).
void* calc_func__(void*);  // thread entry: SCHED_BATCH, Calc_func(), then calc = ask_stop = false
void calc_func__2(void*);  // idle callback: Calc_func_()
void calc_func__3(void*);  // timeout: Calc_func_3(), re-armed while calc is true

// ===== Event loop (run(), update_callback, update_time, manager) =====

class Manager;

// Period of the display refresh in seconds (0.05); read each time the
// refresh re-arms itself, so a change takes effect at the next refresh.
extern double update_time;

// The manager window, created by the first run() and never deleted.
extern Manager* manager;

// The program's main loop, on the GUI thread: takes FLTK's lock (and with it
// FLTK's thread support) for good, creates the manager window (hidden),
// refreshes everything once, arms the periodic refresh and runs FLTK's event
// loop until no window is shown. A run still active is then asked to stop
// (suspend_flag cleared first) and the loop keeps turning, the display still
// refreshed, until the worker function has returned; the finished worker is
// joined. Returns what Fl::run() returned.
int run();

// The refresh timeout: the update() broadcast, then re-armed after
// update_time.
void update_callback(void*);

}  // namespace zel
