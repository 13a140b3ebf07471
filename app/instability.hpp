// A lattice that has become unstable, as the compute library reports it
// (UNSTABLE): the worker notices it after the pass in which it happened and
// ends the run there, as a stop would, writing nothing more from it; one
// line on standard error says so. The main window's title then says at
// which step, no frame of a later step is taken, and Start is refused: the
// lattice cannot go on (the program never builds a new one).
#pragma once

namespace zel {
class Zel_window;
}

// The step counter `it` after the pass in which the library first reported
// the lattice unstable; -1 while it is stable. Written once, by the worker
// thread, through zel::store_shared; read through zel::load_shared.
extern int unstable_step;

// The lattice is known to be unstable (unstable_step >= 0). Any thread.
bool lattice_unstable();

// Worker thread, after each pass (once `it` counts it): asks the library;
// the first time it reports instability, records unstable_step and writes
// the one line on standard error. True while the lattice is unstable.
bool lattice_became_unstable();

// From the next refresh after the lattice became unstable, `window`'s title
// ends in " (unstable at step N)", and every start is refused. Call once,
// on the GUI thread, after `window` has its title.
void show_instability(zel::Zel_window& window);
