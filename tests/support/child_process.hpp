#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace tolvane::testing {

// Runs `body` in a forked copy of the test process and gives its raw wait status. The child ends with
// the int that `body` returns, so process-wide state it changes (signal handlers, the environment, the
// log) never leaks into other tests. Keep the body to what is safe after fork: no threads are running.
template <class Body>
int in_child(Body&& body) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        int code = 100;
        try {
            code = std::forward<Body>(body)();
        } catch (...) {
            code = 101;
        }
        std::_Exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The value of the line "<name>=<value>" in what a child process said, or empty.
inline std::string told(const std::string& said, const std::string& name) {
    const std::string key = name + "=";
    for (std::size_t at = 0; at < said.size();) {
        std::size_t end = said.find('\n', at);
        if (end == std::string::npos) end = said.size();
        if (said.compare(at, key.size(), key) == 0)
            return said.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

inline bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Reaps the child once it ends by itself within `limit`; one still running then is killed and reaped,
// so a test never waits on a child for longer. Its wait status.
inline int reap_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return status;
        if (got == 0 && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a child the test started: SIGTERM, and SIGKILL should it still be there after `grace`.
inline int end_child(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    ::kill(pid, SIGTERM);
    return reap_within(pid, grace);
}

// A program started by name with its standard input and output on pipes; `wait` closes the input
// (the program sees its end) and reaps it, killing it should it not end within a peer's wait. The
// destructor, after a test that didn't wait, gives it a few seconds.
class Spawned {
  public:
    explicit Spawned(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() {
        if (pid_ > 0) wait(std::chrono::seconds(5));
        if (output_ >= 0) ::close(output_);
    }

    pid_t pid() const { return pid_; }

    // One line of the program's output, without its line feed; what came of it at the end of the output
    // or once `limit` passed.
    std::string read_line(std::chrono::milliseconds limit = PEER_WAIT) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return line;
            char c;
            if (::read(output_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }

    int wait(std::chrono::milliseconds limit = PEER_WAIT) {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        int status = reap_within(pid_, limit);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// Whether a program can be found on PATH.
inline bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tolvane::testing
