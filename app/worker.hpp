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

class Run;
class Run_files;

// The desktop program's run, on desktop_counters (app/globals.hpp), and the
// files its passes write (volumes, checkpoints, the log) on the globals'
// fields. begin_desktop_run() builds both anew from current_run_config()
// and program_name: main() calls it once the configuration is read and the
// seed settled, before the lattice starts, so that the panel's later edits
// of the globals do not reach the run's configuration. desktop_run() and
// run_files() give the run begun last, beginning one if there is none;
// start-up starts the files (Run_files::start) before the first pass.
Run& begin_desktop_run();
Run& desktop_run();
Run_files& run_files();

// The work function (run control's Calc_func). Loops pass after pass until
// ask_stop is seen at the top of a pass; a stop therefore lets the pass in
// progress, library call included, complete first.
void ff();

// Called on the worker thread at the end of every pass, before
// ask_update(), with the wall time of the pass's library call in seconds;
// null: nothing. Set only while no worker runs.
extern void (*after_pass)(double call_seconds);
