#include "zel/start.hpp"

#include <FL/Fl.H>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "zel/manager.hpp"
#include "zel/zel.hpp"

namespace zel {

void (*Calc_func)() = nullptr;
void (*Calc_func_)() = nullptr;
void (*Calc_func_3)() = nullptr;
double sleep_time = 0.5;

std::atomic<bool> calc{false};
std::atomic<bool> ask_stop{false};
std::atomic<bool> suspend_flag{false};

int priority_hour = 8;
int priority_day = 14;
int priority_week = 19;
int priority_value = priority_hour;
std::atomic<bool> priority_changed{false};

pthread_t tid;

namespace {

// True from a successful pthread_create until the thread is joined. GUI
// thread only.
bool worker_joinable_ = false;

// Set by refuse_start() during start()'s set_value() broadcast. GUI thread
// only.
bool start_refused_ = false;
bool reading_fields_ = false;

void join_worker() {
    pthread_join(tid, nullptr);
    worker_joinable_ = false;
}

}  // namespace

void set_work(void (*f)()) {
    Calc_func = f;
}
void set_work2(void (*f)()) {
    Calc_func_ = f;
}

void set_work3(void (*f)(), double period) {
    Calc_func_3 = f;
    sleep_time = period;
}

void* calc_func__(void*) {
    // On the worker itself, before it starts any thread of its own (they
    // inherit the policy). A policy the starter chose is left alone; a
    // refusal leaves the default.
    int policy;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_OTHER) {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    }
    Calc_func();
    calc = false;
    ask_stop = false;
    return nullptr;
}

void calc_func__2(void*) {
    Calc_func_();
}

void calc_func__3(void*) {
    Calc_func_3();
    if (calc) Fl::repeat_timeout(sleep_time, calc_func__3, nullptr);
}

void join_finished_worker() {
    if (worker_joinable_ && !calc) join_worker();
}

void start() {
    suspend_flag = false;
    if (calc) return;
    join_finished_worker();
    ask_stop = false;
    calc = true;
    start_refused_ = false;
    reading_fields_ = true;
    set_value();
    reading_fields_ = false;
    if (start_refused_) {
        calc = false;
        return;
    }
    if (Calc_func) {
        const int err = pthread_create(&tid, nullptr, calc_func__, nullptr);
        if (err != 0) {
            calc = false;
            std::fprintf(stderr, "zel: cannot start the worker thread: %s\n", std::strerror(err));
            return;
        }
        worker_joinable_ = true;
    }
    if (Calc_func_) Fl::add_idle(calc_func__2, nullptr);
    if (Calc_func_3 && !Fl::has_timeout(calc_func__3, nullptr))
        Fl::add_timeout(sleep_time, calc_func__3, nullptr);
}

void stop() {
    suspend_flag = false;
    if (!calc) return;
    if (Calc_func) {
        ask_stop = true;
        if (worker_joinable_) join_worker();
        // The worker's ending clears both flags; if it was returning by
        // itself just as ask_stop was set, the store above may come last.
        ask_stop = false;
    }
    if (Calc_func_) {
        Fl::remove_idle(calc_func__2, nullptr);
        calc = false;
    }
    if (Calc_func_3) calc = false;
    ask_update();
    update();
}

void wait_while_suspended() {
    while (suspend_flag) std::this_thread::sleep_for(std::chrono::milliseconds(suspend_poll_ms));
}

void refuse_start() {
    if (reading_fields_) start_refused_ = true;
}

void start_callback(Fl_Widget*, void*) {
    start();
}
void stop_callback(Fl_Widget*, void*) {
    stop();
}

// ===== Event loop (run(), update_callback, update_time, manager) =====

double update_time = 0.05;
Manager* manager = nullptr;

void update_callback(void*) {
    update();
    Fl::repeat_timeout(update_time, update_callback, nullptr);
}

int run() {
    Fl::lock();
    Fl::visual(FL_DOUBLE | FL_INDEX);
    if (!manager) manager = new Manager(300, 200, "ZEL manager");
    update();
    // The refresh stays armed for the life of the process; a second run()
    // finds it still pending and does not arm a second one.
    if (!Fl::has_timeout(update_callback, nullptr)) {
        Fl::add_timeout(update_time, update_callback, nullptr);
    }
    const int r = Fl::run();

    suspend_flag = false;
    if (calc && Calc_func) {
        ask_stop = true;
        while (calc) Fl::wait();
    }
    join_finished_worker();
    return r;
}

}  // namespace zel
