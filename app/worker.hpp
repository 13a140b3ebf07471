// The time-stepping worker: the work function the run control calls on its
// worker thread, and the arithmetic of its cost figures.
//
// One turn: wait while suspend_flag is set (zel::wait_while_suspended, which
// sleeps); clear priority_changed; return if ask_stop is set or the lattice
// is unstable; then the run's one pass (core/pass_loop.hpp: the clock, the
// temperature, SUBR timed, the counters and cost figures, the stability
// check, the volume, checkpoint and log row due); if the lattice became
// unstable, record it (app/instability.hpp), ask_update() and return;
// otherwise after_pass, ask_update().
//
// t, it, tics1 and tics_st are stored with release semantics, so the GUI
// thread may read them with zel::load_shared while the worker runs.
#pragma once

class Run_files;

// The files the passes write (volumes, checkpoints, the log); start-up
// starts it (Run_files::start) before the first pass.
Run_files& run_files();

// The work function (run control's Calc_func). Loops pass after pass until
// ask_stop is seen at the top of a pass; a stop therefore lets the pass in
// progress, library call included, complete first.
void ff();

// Called on the worker thread at the end of every pass, before
// ask_update(), with the wall time of the pass's library call in seconds;
// null: nothing. Set only while no worker runs.
extern void (*after_pass)(double call_seconds);
