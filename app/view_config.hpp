// The keys of "./ini.txt" that only the desktop program reads, view and
// phase_window (declared in config/key_table.cpp with the others): which
// view the main window draws and whether the Phase window is shown. The
// words of view are those of offered_views (app/render.hpp).
#pragma once

struct Offered_view;

// The view the main window draws (offered_views[0] until configured).
extern const Offered_view* main_view;
// 1: the Phase window is built and shown at start-up.
extern int phase_window;

// Reads "./ini.txt" (fnameini) as kovrat-flow reads it and takes both keys.
// A bad value prints one line on standard error, as configure() does, and
// ends the process with status 2. Call once, after configure() and before
// any window exists.
void configure_views();
