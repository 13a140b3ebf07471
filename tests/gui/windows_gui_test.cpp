// The framework's windows on a real X server: run control from the fields,
// the menu bar and the manager window, and the canvas menu's TIFF capture
// through the save dialog. Each test runs the event loop (zel::run()) on its
// own thread and drives it with xdotool from a second thread. Framework
// windows stay registered for good, so each test needs a process of its own
// (as CTest runs them), not one run of the whole executable.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/gui_driver.hpp"
#include "tests/gui/pattern_shape.hpp"
#include "tests/gui/tiff_image.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/virtual_display.hpp"
#include "zel/canvas.hpp"
#include "zel/grabbing.hpp"
#include "zel/input.hpp"
#include "zel/manager.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel_window.hpp"

namespace {

using namespace gui_driver;
using Clock = std::chrono::steady_clock;

// A worker that loops as the simulation's does, each pass taking pass_ms.
std::atomic<int> pass_ms{5};
std::atomic<int> passes{0};
std::atomic<bool> worker_returned{false};
Clock::time_point worker_return_time;

void test_worker() {
    worker_returned = false;
    for (;;) {
        while (zel::suspend_flag) std::this_thread::yield();
        if (zel::ask_stop) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pass_ms.load()));
        ++passes;
        zel::ask_update();
    }
    worker_return_time = Clock::now();
    worker_returned = true;
}

// Main window 400 x 300: the surface is 151 x 239 at (0, 31); the table
// starts at x = 150.
constexpr int win_w = 400, win_h = 300;
constexpr int surface_w = win_w - 249, surface_h = win_h - 31 - 30;
constexpr int table_x = win_w - 250, content_y = 31;

class Gui : public ::testing::Test {
  protected:
    void SetUp() override {
        // FLTK's own file chooser unless a test asks for the native one:
        // this is the OPTION_FNFC_USES_GTK switch of FLTK's preferences,
        // set for this process only.
        Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
        zel::visible_v = true;
        zel::update_time = 0.05;
        zel::set_work(test_worker);
        passes = 0;
        pass_ms = 5;
    }

    // Runs the event loop while `script` drives it from a second thread; the
    // script ends by hiding every window (also when it failed early).
    int run_with(const std::function<void()>& script) {
        loop_ended = false;
        std::thread driver([&] {
            script();
            if (!loop_ended) hide_all_windows();
        });
        const int r = zel::run();
        loop_ended = true;
        driver.join();
        return r;
    }

    // Set once run() has returned.
    static inline std::atomic<bool> loop_ended{false};

    test_support::Scratch_dir dir;
    test_support::Virtual_display display;
};

// The print dialog tests run twice: on FLTK's own chooser, pinned, and on
// the native one, which is GTK's where GTK is installed and FLTK's again
// where it is not. Both are driven alike: the name field has the focus with
// the default name in it.
class Dialog : public Gui, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        Gui::SetUp();
        Fl::option(Fl::OPTION_FNFC_USES_GTK, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Chooser, Dialog, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "native" : "fltk"; });

// A field "value" bound to `value` in the first row of the window's table,
// in both trees: FLTK's, and the framework's, whose broadcasts reach it.
zel::Input<double>* value_field(zel::Zel_window& win, double& value) {
    auto* field = new zel::Input<double>(100, win.table.next_y, 120, 30, "value", value);
    win.table.Fl_Window::add(field);
    static_cast<zel::Group&>(win.table).add(field);
    return field;
}

bool running() {
    return zel::calc.load();
}
bool idle() {
    return !zel::calc.load();
}

TEST_F(Gui, ClickIntoFieldStopsRunAndEnterRestartsItWithTheText) {
    zel::Zel_window win(win_w, win_h, "Field test");
    double value = 1.5;
    value_field(win, value);
    zel::start();

    run_with([&] {
        const std::string id = wait_window("Field test");
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(running());
        at(id, table_x + 150, content_y + 5 + 15, "click 1");
        EXPECT_TRUE(wait_until(idle)) << "a click into the field stops the run";
        xdo("key ctrl+a");
        xdo("type 2.25");
        EXPECT_TRUE(running() == false) << "typing does not start the run";
        xdo("key KP_Enter");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(idle()) << "keypad Enter does not start the run";
        // FLTK moves the keyboard focus off a field that leaves keypad Enter
        // unused: click back in (no run is active, so the click changes
        // nothing else).
        at(id, table_x + 200, content_y + 5 + 15, "click 1");
        xdo("key Return");
        EXPECT_TRUE(wait_until(running)) << "Enter starts the run";
        EXPECT_EQ(zel::load_shared(value), 2.25);
    });
    EXPECT_TRUE(worker_returned);
    EXPECT_TRUE(idle());
}

bool positive(double v) {
    return v > 0;
}

// Enter on a refused text starts nothing; the field keeps the keyboard
// focus, so the text can be mended at once, and Enter on the mended text
// starts the run with it.
TEST_F(Gui, EnterOnARefusedTextLeavesTheRunStoppedAndTheFieldFocused) {
    zel::Zel_window win(win_w, win_h, "Refusal test");
    double value = 1.5;
    auto* field = value_field(win, value);
    field->rule(positive, "value must be above 0");
    zel::start();
    run_with([&] {
        const std::string id = wait_window("Refusal test");
        ASSERT_FALSE(id.empty());
        at(id, table_x + 150, content_y + 5 + 15, "click 1");
        ASSERT_TRUE(wait_until(idle));
        xdo("key ctrl+a");
        xdo("type 0,7");
        xdo("key Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(idle()) << "Enter on a refused text starts no run";
        bool focused = false, marked = false;
        std::string tooltip;
        ASSERT_TRUE(on_gui([&] {
            focused = Fl::focus() == field;
            marked = field->refused() && field->color() == zel::refused_colour;
            tooltip = field->tooltip() ? field->tooltip() : "";
        }));
        EXPECT_TRUE(focused);
        EXPECT_TRUE(marked);
        EXPECT_EQ(tooltip, "\"0,7\" is not a number; value must be above 0");
        EXPECT_EQ(zel::load_shared(value), 1.5);

        xdo("key ctrl+a");
        xdo("type 0.7");
        xdo("key Return");
        EXPECT_TRUE(wait_until(running)) << "Enter on the mended text starts the run";
        EXPECT_EQ(zel::load_shared(value), 0.7);
        ASSERT_TRUE(
            on_gui([&] { marked = field->refused() || field->color() != FL_BACKGROUND2_COLOR; }));
        EXPECT_FALSE(marked);
    });
}

// FLTK offers a shortcut first to the widget under the pointer and its
// parents; the main window passes it to its children from the last one
// back. So Alt+T is the menu bar's "S&top" only over the menu bar: over the
// table (after the table and its rows) and over the surface it reaches the
// surface's "Print &tiff ..." first.
TEST_F(Gui, AltSAndAltTFollowThePointer) {
    const struct {
        const char* where;
        int x, y;
        bool stops;
    } cases[] = {
        {"menu bar", 300, 15, true},
        {"table", table_x + 100, 200, false},
        {"field", table_x + 150, content_y + 20, false},
        {"surface", 60, 120, false},
    };
    zel::Zel_window win(win_w, win_h, "Shortcut test");
    double value = 3;
    auto* field = new zel::Input<double>(100, win.table.next_y, 120, 30, "value", value);
    win.table.Fl_Window::add(field);
    Fl_Widget* const widget_at[] = {&win.menu, &win.table, field, &win.canvas};
    run_with([&] {
        const std::string id = wait_window("Shortcut test");
        ASSERT_FALSE(id.empty());
        for (int i = 0; i < 4; ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.where);
            ASSERT_TRUE(point_at(id, 300, 15, &win.menu));
            xdo("key alt+s");
            ASSERT_TRUE(wait_until(running)) << "Alt+S over the menu bar starts";
            ASSERT_TRUE(point_at(id, c.x, c.y, widget_at[i]));
            xdo("key alt+t");
            if (c.stops) {
                EXPECT_TRUE(wait_until(idle));
                EXPECT_FALSE(window_visible("Save to file"));
                continue;
            }
            const std::string dialog = wait_window("Save to file");
            EXPECT_FALSE(dialog.empty()) << "Alt+T opens the print dialog";
            EXPECT_TRUE(running());
            if (!dialog.empty()) {
                at(dialog, 20, 20, "key Escape");
                EXPECT_TRUE(wait_until([] { return !window_visible("Save to file"); }));
            }
            EXPECT_TRUE(running());
            ASSERT_TRUE(point_at(id, 300, 15, &win.menu));
            xdo("key alt+t");
            EXPECT_TRUE(wait_until(idle));
        }
    });
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Gui, RightPressOnTableAndManagerItemShowTheManager) {
    zel::Zel_window win(win_w, win_h, "Manager test");
    double value = 3;
    value_field(win, value);
    zel::start();

    auto hide_manager = [] {
        Fl::awake([](void*) { zel::manager->hide(); }, nullptr);
        return wait_until([] { return !window_visible("ZEL manager"); });
    };
    run_with([&] {
        const std::string id = wait_window("Manager test");
        ASSERT_FALSE(id.empty());
        // A right press on the field opens the manager and leaves the field
        // (and with it the run) alone.
        at(id, table_x + 150, content_y + 5 + 15, "click 3");
        EXPECT_FALSE(wait_window("ZEL manager").empty());
        EXPECT_TRUE(running());
        ASSERT_TRUE(hide_manager());
        // The surface's context menu, item "&Manager".
        at(id, 40, 80, "click 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdo("key m");
        EXPECT_FALSE(wait_window("ZEL manager").empty());
        ASSERT_TRUE(hide_manager());
    });
}

TEST_F(Gui, CloseEndsTheEventLoopAndRunWaitsForTheWorker) {
    zel::Zel_window win(win_w, win_h, "Close test");
    pass_ms = 400;  // a slow pass, so that run() must wait for its end
    zel::start();
    Clock::time_point close_time;
    const int r = run_with([&] {
        const std::string id = wait_window("Close test");
        ASSERT_FALSE(id.empty());
        at(id, table_x + 100, 200, "click 3");
        const std::string manager = wait_window("ZEL manager");
        ASSERT_FALSE(manager.empty());
        ASSERT_TRUE(wait_until([] { return passes > 0; }));
        close_time = Clock::now();
        at(manager, 200, 15, "key alt+c");
        EXPECT_TRUE(wait_until([] { return loop_ended.load(); }));
    });
    const Clock::time_point run_end = Clock::now();
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(worker_returned);
    EXPECT_TRUE(idle());
    EXPECT_FALSE(zel::ask_stop);
    EXPECT_LE(worker_return_time, run_end);
    EXPECT_GT(worker_return_time, close_time);
    EXPECT_FALSE(win.shown());
    EXPECT_FALSE(zel::manager->shown());
}

// Escape, with the pointer over the menu bar, over the surface or in a field
// being edited, leaves the main window open and the run going; the window
// frame's close still closes it and ends the event loop.
TEST_F(Gui, EscapeDoesNotCloseTheMainWindowButItsFrameDoes) {
    zel::Zel_window win(win_w, win_h, "Escape test");
    double value = 3;
    auto* field = value_field(win, value);
    zel::start();
    run_with([&] {
        const std::string id = wait_window("Escape test");
        ASSERT_FALSE(id.empty());
        const struct {
            const char* where;
            int x, y;
            Fl_Widget* widget;
        } places[] = {{"menu bar", 300, 15, &win.menu}, {"surface", 60, 120, &win.canvas}};
        for (const auto& p : places) {
            SCOPED_TRACE(p.where);
            ASSERT_TRUE(point_at(id, p.x, p.y, p.widget));
            xdo("key Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(window_visible("Escape test"));
            EXPECT_TRUE(running());
        }
        // Editing a field (the click stopped the run).
        at(id, table_x + 150, content_y + 5 + 15, "click 1");
        ASSERT_TRUE(wait_until(idle));
        xdo("type 4");
        xdo("key Escape");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(window_visible("Escape test"));
        EXPECT_FALSE(loop_ended);
        bool shown = false;
        ASSERT_TRUE(on_gui([&] { shown = win.shown() && Fl::focus() == field; }));
        EXPECT_TRUE(shown) << "still open, the field still being edited";

        close_window(id);
        EXPECT_TRUE(wait_until([] { return loop_ended.load(); }));
    });
    EXPECT_FALSE(win.shown());
}

// The main window closed from its frame while the manager is shown: the
// event loop goes on, and the manager's View entry shows the window again.
TEST_F(Gui, ManagersViewShowsTheClosedMainWindowAgain) {
    zel::Zel_window win(win_w, win_h, "View test");
    run_with([&] {
        const std::string id = wait_window("View test");
        ASSERT_FALSE(id.empty());
        at(id, table_x + 100, 200, "click 3");
        const std::string manager = wait_window("ZEL manager");
        ASSERT_FALSE(manager.empty());

        close_window(id);
        ASSERT_TRUE(wait_until([] { return !window_visible("View test"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(loop_ended) << "the manager is still shown";

        // "View" (at 1, 31, 80 x 30), then its first entry, "0 View test".
        at(manager, 40, 45, "click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdo("key Down Return");
        EXPECT_FALSE(wait_window("View test").empty());
        bool shown = false;
        ASSERT_TRUE(on_gui([&] { shown = win.shown() && win.visible(); }));
        EXPECT_TRUE(shown);
    });
}

using test_support::read_tiff;
using test_support::Tiff_image;

// Opens the print dialog from the surface with `shortcut` and puts `name` in
// place of the default name `preset`, keeping the folder the dialog starts
// in (the current one). FLTK's chooser completes the file name while one
// types, so the name is edited at its end rather than typed over a
// selection.
bool print_through_dialog(const std::string& id, zel::Canvas& canvas, const std::string& shortcut,
                          const std::string& preset, const std::string& name) {
    if (!point_at(id, 60, 120, &canvas)) return false;
    xdo("key " + shortcut);
    const std::string dialog = wait_window("Save to file");
    if (dialog.empty()) return false;
    at(dialog, 20, 20, "key End");
    for (std::size_t i = 0; i < preset.size(); ++i) xdo("key BackSpace");
    xdo("type '" + name + "'");
    xdo("key Return");
    return wait_until([] { return !window_visible("Save to file"); });
}

TEST_P(Dialog, PrintTiffWritesTheSurfaceAsRgbTiff) {
    const struct {
        const char* shortcut;
        const char* preset;
        const char* name;
        uint16_t compression;
    } cases[] = {{"alt+t", "1.tif", "plain.tif", 1}, {"alt+d", "1d.tif", "deflate.tif", 32946}};

    zel::Zel_window win(win_w, win_h, "Print test");
    Pattern pattern;
    win.canvas.add_shape(pattern);
    run_with([&] {
        const std::string id = wait_window("Print test");
        ASSERT_FALSE(id.empty());
        for (const auto& c : cases) {
            const std::string path = (dir.path() / c.name).string();
            EXPECT_TRUE(print_through_dialog(id, win.canvas, c.shortcut, c.preset, c.name))
                << c.name;
            EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(path); })) << c.name;
        }
    });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Tiff_image image = read_tiff((dir.path() / c.name).string());
        EXPECT_EQ(image.width, uint32_t(surface_w));
        EXPECT_EQ(image.length, uint32_t(surface_h));
        EXPECT_EQ(image.bits, 8);
        EXPECT_EQ(image.samples, 3);
        EXPECT_EQ(image.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(image.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(image.compression, c.compression);
        ASSERT_EQ(image.rows.size(), std::size_t(surface_h));
        int wrong = 0;
        for (int y = 0; y < surface_h; ++y) {
            // The last column lies under the table, which overlaps the canvas
            // by one pixel column: the screen there shows no part of the surface.
            for (int x = 0; x < surface_w - 1; ++x) {
                const auto want = Pattern::expected(x, y, surface_w, surface_h);
                const unsigned char* got = &image.rows[y][3 * x];
                if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                    if (wrong++ < 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(got[0]) << ","
                                      << int(got[1]) << "," << int(got[2]);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // Nothing else is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_P(Dialog, CancellingThePrintDialogLeavesNoFile) {
    zel::Zel_window win(win_w, win_h, "Cancel test");
    run_with([&] {
        const std::string id = wait_window("Cancel test");
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(point_at(id, 60, 120, &win.canvas));
        xdo("key alt+t");
        const std::string dialog = wait_window("Save to file");
        ASSERT_FALSE(dialog.empty());
        at(dialog, 20, 20, "key Escape");
        EXPECT_TRUE(wait_until([] { return !window_visible("Save to file"); }));
    });
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_P(Dialog, FailingSaveLeavesExistingFileIntactAndTheRunGoesOn) {
    const std::string precious = "an earlier picture, kept";
    dir.write("keep.tif", precious);
    // Files of this process may not grow beyond 4 KiB: the capture (about
    // 100 KiB) fails part-way, as on a full disk. Root is bound by this too.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    limit.rlim_max = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    zel::Zel_window win(win_w, win_h, "Fail test");
    Pattern pattern;
    win.canvas.add_shape(pattern);
    zel::start();
    run_with([&] {
        const std::string id = wait_window("Fail test");
        ASSERT_FALSE(id.empty());
        EXPECT_TRUE(print_through_dialog(id, win.canvas, "alt+t", "1.tif", "keep.tif"));
        // The alert names the file and the reason; the run goes on meanwhile.
        const std::string alert = wait_window("Picture not saved");
        EXPECT_FALSE(alert.empty()) << "an alert reports the failed save";
        EXPECT_TRUE(running());
        if (!alert.empty()) {
            at(alert, 20, 20, "key Return");
            EXPECT_TRUE(wait_until([] { return !window_visible("Picture not saved"); }));
        }
        EXPECT_TRUE(running());
    });
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(contents(dir.path() / "keep.tif"), precious);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no temporary file is left behind";
}

std::atomic<int> clicks{0};
double click_x = 0, click_y = 0;  // written and read on the GUI thread
void record_click(double x, double y) {
    click_x = x;
    click_y = y;
    ++clicks;
}

// With a pointer mapping set, motion writes the world position into the
// strip and a press calls the click callback, a right press then still
// opening the context menu.
TEST_F(Gui, PointerReadoutAndClickCallback) {
    zel::Zel_window win(win_w, win_h, "Pointer test");
    // World x 0..151 and y 0..239 over the 151 x 239 surface: one unit per
    // pixel, y upwards.
    const zel::Scale pixels{false, 0, double(surface_w), 0, double(surface_h)};
    win.canvas.surface.pointer_scale = &pixels;
    win.canvas.surface.on_click = record_click;
    std::snprintf(win.canvas.surface.x_caption, 256, "x=");
    std::snprintf(win.canvas.surface.y_caption, 256, "y=");
    std::string readout;
    run_with([&] {
        const std::string id = wait_window("Pointer test");
        ASSERT_FALSE(id.empty());
        at(id, 40, content_y + 100, "");
        at(id, 41, content_y + 100, "");
        EXPECT_TRUE(wait_until([&] { return win.canvas.strip.label() != nullptr; }));
        at(id, 41, content_y + 100, "click 3");
        EXPECT_TRUE(wait_until([] { return clicks > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdo("key Escape");
    });
    EXPECT_STREQ(win.canvas.surface.readout_text, "x=41,\ty=139");
    EXPECT_EQ(win.canvas.strip.label(), win.canvas.surface.readout_text);
    EXPECT_EQ(clicks, 1);
    EXPECT_DOUBLE_EQ(click_x, 41);
    EXPECT_DOUBLE_EQ(click_y, 139);
}

// ---- The drawing surface and the capture, without driving: a window is
// shown and FLTK is turned by hand.

// Turns the event loop until nothing has been drawn for 100 ms (the first
// exposures are served), at most two seconds.
void settle(const std::string& log) {
    const auto end = Clock::now() + std::chrono::seconds(2);
    std::size_t seen = log.size();
    auto quiet_since = Clock::now();
    while (Clock::now() < end && Clock::now() - quiet_since < std::chrono::milliseconds(100)) {
        Fl::wait(0.01);
        if (log.size() != seen) {
            seen = log.size();
            quiet_since = Clock::now();
        }
    }
}

struct Logging_shape : zel::Shape {
    Logging_shape(std::string& log, char tag) : log(log), tag(tag) {}
    void draw() const override {
        log += tag;
        surface = zel::draw_window;
    }
    std::string& log;
    char tag;
    mutable Fl_Window* surface = nullptr;
};

TEST(Surface, DrawsShapesInListOrderAndRedrawsOnlyWhenAsked) {
    test_support::Virtual_display display;
    zel::visible_v = false;
    static zel::Canvas canvas(200, 150, "Surface test");
    std::string log;
    Logging_shape a(log, 'a'), b(log, 'b');
    canvas.add_shape(a);
    canvas.add_shape(&b);
    canvas.add_shape(a);  // the same shape twice is drawn twice
    canvas.show();
    settle(log);
    ASSERT_FALSE(log.empty()) << "the shown surface draws its shapes";
    EXPECT_EQ(log.substr(log.size() - 3), "aba");
    EXPECT_EQ(a.surface, static_cast<Fl_Window*>(&canvas.surface));

    // Only Fl::flush() from here on: no new exposures are read.
    canvas.surface.update();  // serves the flag set at construction
    Fl::flush();
    log.clear();
    canvas.surface.update();
    Fl::flush();
    EXPECT_EQ(log, "") << "no update asked: no redraw";
    canvas.surface.ask_update();
    canvas.surface.update();
    canvas.surface.update();
    Fl::flush();
    EXPECT_EQ(log, "aba") << "one ask_update(), two update(): one redraw";
    log.clear();
    canvas.surface.update();
    Fl::flush();
    EXPECT_EQ(log, "");
}

TEST(Grabbing, HiddenWindowWritesNothingAndSaysSo) {
    test_support::Scratch_dir dir;
    Fl_Window window(30, 20);
    window.end();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(zel::grabbing_(&window, "hidden.tif", zel::compression_none));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not shown"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Shows the window and serves events until it has drawn itself once.
bool show_and_wait_for_drawing(Halves& window) {
    window.show();
    return wait_until([&] {
        Fl::wait(0.01);
        return window.drawn;
    });
}

TEST(Grabbing, WritesTheWholeWindowTopRowFirst) {
    test_support::Scratch_dir dir;
    test_support::Virtual_display display;
    Halves window(300, 200);
    ASSERT_TRUE(show_and_wait_for_drawing(window));
    ASSERT_TRUE(zel::grabbing_(&window, "halves.tif", zel::compression_none));
    const Tiff_image image = read_tiff("halves.tif");
    EXPECT_EQ(image.width, 300u);
    EXPECT_EQ(image.length, 200u);
    EXPECT_EQ(image.samples, 3);
    EXPECT_EQ(image.compression, 1);
    ASSERT_EQ(image.rows.size(), 200u);
    EXPECT_EQ(image.rows[0].size(), 900u);
    const std::vector<unsigned char> red = {255, 0, 0}, blue = {0, 0, 255};
    EXPECT_EQ(std::vector<unsigned char>(image.rows[0].begin(), image.rows[0].begin() + 3), red);
    EXPECT_EQ(std::vector<unsigned char>(image.rows[199].end() - 3, image.rows[199].end()), blue);
}

std::string tiff_errors;
void record_tiff_error(const char* module, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    tiff_errors += std::string(module ? module : "") + "|" + text + "\n";
}

TEST(Grabbing, UnopenableFileIsReportedAndTheProgramGoesOn) {
    test_support::Scratch_dir dir;
    test_support::Virtual_display display;
    Halves window(40, 30);
    ASSERT_TRUE(show_and_wait_for_drawing(window));
    TIFFSetErrorHandler(record_tiff_error);
    EXPECT_FALSE(zel::grabbing_(&window, "no-such-folder/x.tif", zel::compression_none));
    EXPECT_NE(tiff_errors.find("|TIFFOpen\n"), std::string::npos) << tiff_errors;

    // Through the menu's safe path: the reason names the failure.
    std::string reason;
    EXPECT_FALSE(zel::grab_to_file(&window, "no-such-folder/x.tif", 1, reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The menu's safe path replaces a file whole and keeps its mode; a name
// that is a symbolic link is refused and the file it points to kept.
TEST(Grabbing, SafeWriteReplacesAFileAndRefusesASymbolicLink) {
    test_support::Scratch_dir dir;
    test_support::Virtual_display display;
    Halves window(40, 30);
    ASSERT_TRUE(show_and_wait_for_drawing(window));
    dir.write("old.tif", "old contents");
    std::filesystem::permissions("old.tif", std::filesystem::perms(0640));

    std::string reason;
    ASSERT_TRUE(zel::grab_to_file(&window, "old.tif", zel::compression_none, reason)) << reason;
    const Tiff_image image = read_tiff("old.tif");
    EXPECT_EQ(image.width, 40u);
    EXPECT_EQ(image.length, 30u);
    EXPECT_EQ(std::filesystem::status("old.tif").permissions(), std::filesystem::perms(0640));

    const std::string written = contents("old.tif");
    std::filesystem::create_symlink("old.tif", "link.tif");
    EXPECT_FALSE(zel::grab_to_file(&window, "link.tif", zel::compression_none, reason));
    EXPECT_EQ(reason,
              "link.tif is a symbolic link, which is not replaced (the file it points to is left "
              "as it is)");
    EXPECT_EQ(std::filesystem::read_symlink("link.tif"), "old.tif");
    EXPECT_TRUE(contents("old.tif") == written);

    ASSERT_TRUE(zel::grab_to_file(&window, "new.tif", zel::compression_deflate, reason)) << reason;
    EXPECT_EQ(read_tiff("new.tif").compression, 32946);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

}  // namespace
