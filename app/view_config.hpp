// The program's own keys of "./ini.txt" that only the desktop program reads
// (the core's configure() reads the rest): which view the main window
// draws and whether the Phase window is shown.
//
//   view          word, default "liquid": one of the words of
//                 offered_views (app/render.hpp)
//   phase_window  integer 0 or 1, default 0
#pragma once

struct Offered_view;

// The view the main window draws (offered_views[0] until configured).
extern const Offered_view* main_view;
// 1: the Phase window is built and shown at start-up.
extern int phase_window;

// Reads and checks both keys from fnameini. A bad value prints one line on
// standard error, in the form configure() uses, and ends the process with
// status 2. Call once, after configure() and before any window exists.
void configure_views();
