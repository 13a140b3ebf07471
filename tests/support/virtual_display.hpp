// A private X server for one test process: Xvfb picks a free display number
// itself (-displayfd), so GUI tests can run in parallel under ctest -j
// whether or not the machine has a display of its own. DISPLAY is set for
// the process (and so for FLTK and for xdotool/import children).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test_support {

class Virtual_display {
public:
    // Two servers started at the same moment may race for one display
    // number; the loser exits at once, so a few attempts settle it.
    explicit Virtual_display(const std::string& screen = "1280x1024x24") {
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) try_start(screen);
        if (display_.empty())
            throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~Virtual_display() { stop(); }
    Virtual_display(const Virtual_display&) = delete;
    Virtual_display& operator=(const Virtual_display&) = delete;

    const std::string& name() const { return display_; }

private:
    void try_start(const std::string& screen) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(fds[0]);
            // The server goes with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const std::string fd = std::to_string(fds[1]);
            setpgid(0, 0);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        display_ = ":" + number;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace test_support
