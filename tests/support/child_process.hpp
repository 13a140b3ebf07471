// A program run as a child process in the current folder, its standard
// error captured, with a time limit: a program that hangs fails the test
// instead of holding up the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

class Child_process {
  public:
    // Starts `program` with `args`; `environment` entries ("NAME=value") are
    // set on top of the test's own, and DISPLAY is removed unless given.
    Child_process(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {}) {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(pipe_fds[1], STDERR_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDOUT_FILENO);
            unsetenv("DISPLAY");
            for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(pipe_fds[1]);
        err_fd_ = pipe_fds[0];
    }
    ~Child_process() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_fd_ >= 0) close(err_fd_);
    }
    Child_process(const Child_process&) = delete;
    Child_process& operator=(const Child_process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const { kill(pid_, sig); }

    // Reads standard error until `text` has appeared or the limit passed;
    // true when it appeared.
    bool wait_for_text(const std::string& text, double seconds) {
        const auto end = deadline(seconds);
        while (err_.find(text) == std::string::npos) {
            if (!read_some(end)) return err_.find(text) != std::string::npos;
        }
        return true;
    }

    // Waits for the end within `seconds`: the exit status, 128 + the signal
    // for a signal, or -1 after killing a program that ran over the limit.
    int wait(double seconds) {
        const auto end = deadline(seconds);
        while (read_some(end)) {
        }
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                reaped_ = true;
                return -1;
            }
            usleep(2000);
        }
    }

    const std::string& errors() const { return err_; }

  private:
    static std::chrono::steady_clock::time_point deadline(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    }

    // One read from standard error; false at its end or after `end`.
    bool read_some(std::chrono::steady_clock::time_point end) {
        if (err_fd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{err_fd_, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(err_fd_, buffer, sizeof buffer);
        if (got <= 0) {
            close(err_fd_);
            err_fd_ = -1;
            return false;
        }
        err_.append(buffer, std::size_t(got));
        return true;
    }

    pid_t pid_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    std::string err_;
};

// Runs a program to its end (at most `seconds`): its status and standard
// error.
struct Run_result {
    int status;
    std::string errors;
};
inline Run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              double seconds = 120, const std::vector<std::string>& env = {}) {
    Child_process child(program, args, env);
    const int status = child.wait(seconds);
    return {status, child.errors()};
}

}  // namespace test_support
