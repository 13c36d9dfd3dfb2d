#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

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
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

inline bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

}  // namespace tolvane::testing
