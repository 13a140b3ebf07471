#include "runner/stop_signals.hpp"

#include <chrono>
#include <random>

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void on_stop_signal(int signal) {
    received = signal;
}

}  // namespace

void catch_stop_signals(bool user) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (user) {
        sigaction(SIGUSR1, &action, nullptr);
        sigaction(SIGUSR2, &action, nullptr);
    }
}

int stop_signal() {
    return received;
}

const char* stop_signal_name(int signal) {
    return signal == SIGINT    ? "SIGINT"
           : signal == SIGUSR1 ? "SIGUSR1"
           : signal == SIGUSR2 ? "SIGUSR2"
                               : "SIGTERM";
}

std::uint64_t clock_seed() {
    std::random_device device;
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    return (std::uint64_t(device()) ^ std::uint64_t(now)) & 0x7fffffffu;
}
