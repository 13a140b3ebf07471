// Driving real windows under the test's private X server: xdotool with
// timeouts, and polling helpers. GUI tests run the event loop on the test's
// own thread and drive it from a second thread through these helpers.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
// After GoogleTest, whose names Xlib's macros (None, Bool, ...) would clash
// with.
#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace gui_driver {

// Runs a shell command and returns its standard output.
inline std::string sh(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 256> buf;
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        pclose(p);
    }
    return out;
}

// Polls `ready` every 10 ms for up to `seconds`; true once it holds.
inline bool wait_until(const std::function<bool()>& ready, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

// The X id of the first visible window whose title is exactly `title`,
// waited for up to `seconds`; empty when none appeared.
inline std::string wait_window(const std::string& title, int seconds = 10) {
    std::string out =
        sh("timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --name '^" +
           title + "$' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

// True while some visible window has exactly this title.
inline bool window_visible(const std::string& title) {
    return !sh("timeout 10 xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null")
                .empty();
}

// Pointer to (x, y) inside window `id`, then an xdotool action (e.g.
// "click 1", "key alt+t"); the keyboard goes where the pointer is, as no
// window manager runs. The server handles the motion before the action, so
// no --sync is needed (which would wait forever for a pointer that is
// already in place).
inline void at(const std::string& id, int x, int y, const std::string& action) {
    sh("timeout 10 xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
       std::to_string(y) + " " + action);
}

inline void xdo(const std::string& action) {
    sh("timeout 10 xdotool " + action);
}

// Runs `f` on the GUI thread (through Fl::awake) and waits up to `seconds`
// for it to finish; false if it did not run in time.
inline bool on_gui(std::function<void()> f, double seconds = 10) {
    struct Job {
        std::function<void()> f;
        std::atomic<bool> done{false};
    };
    auto job = std::make_shared<Job>();
    job->f = std::move(f);
    Fl::awake(
        [](void* p) {
            auto* held = static_cast<std::shared_ptr<Job>*>(p);
            (*held)->f();
            (*held)->done = true;
            delete held;
        },
        new std::shared_ptr<Job>(job));
    return wait_until([&] { return job->done.load(); }, seconds);
}

// Moves the pointer to (x, y) of window `id` and waits until FLTK has seen it
// over `widget`. FLTK serves pointer motion after the other events of a
// batch, so a key pressed right after a move could otherwise still go to the
// widget the pointer was over before.
inline bool point_at(const std::string& id, int x, int y, Fl_Widget* widget) {
    sh("timeout 10 xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
       std::to_string(y));
    return wait_until([&] {
        bool over = false;
        on_gui([&] {
            Fl_Widget* below = Fl::belowmouse();
            over = below && (below == widget || widget->contains(below));
        });
        return over;
    });
}

// Asks the window `id` to close, as a window manager's close button does
// (WM_DELETE_WINDOW), through a display connection of its own.
inline void close_window(const std::string& id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(id);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

// Asks the GUI thread to hide every shown window, ending Fl::run(): the
// safety net that ends a test whose driving failed.
inline void hide_all_windows() {
    Fl::awake(
        [](void*) {
            while (Fl_Window* w = Fl::first_window()) w->hide();
        },
        nullptr);
}

}  // namespace gui_driver
