#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The system-call filter every confined program runs under: it refuses the terminal ioctls that push
// input into the terminal a program was started from (TIOCSTI) or reach the console (TIOCLINUX), so a
// program started from a shell can't type commands into it; and it refuses the key ring calls, so the
// user's session keys stay out of reach.
namespace tolvane::sandbox::syscall_filter {

// The descriptor bubblewrap reads the filter from.
inline constexpr int FILTER_FD = 9;

// The compiled filter (classic BPF, as bubblewrap's --seccomp expects it); none when it can't be built.
std::optional<std::string> compiled();

// A private file holding the compiled filter, written on first use and again whenever it has gone; none
// when it can't be built or written. Its folder is removed when the process ends normally.
std::optional<std::filesystem::path> file();

// The command that runs `program` with `arguments` under bubblewrap with the filter on FILTER_FD: a shell
// opens the filter file on that descriptor and replaces itself with bubblewrap, so the process and its
// group stay the ones that were started. The arguments come back as they were when there is no filter.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};
Command with_filter(const std::filesystem::path& bubblewrap, std::vector<std::string> arguments);

}  // namespace tolvane::sandbox::syscall_filter
