#include "sandbox/syscall_filter.hpp"

#include <seccomp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/removed_at_exit.hpp"
#include "lasting.hpp"
#include "write_whole.hpp"

namespace tolvane::sandbox::syscall_filter {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> build() {
    std::unique_ptr<void, void (*)(scmp_filter_ctx)> context(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (!context) return std::nullopt;
    // The request number is an unsigned int; the upper half of the argument register is whatever the
    // caller left there, so only the lower 32 bits are compared.
    for (unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)})
        if (seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                             SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFul, request)) != 0)
            return std::nullopt;
    // The kernel's key rings are the user's, not the sandbox's: a confined program neither reads the
    // keys the user's session keeps nor adds its own to them.
    for (int call : {SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)})
        if (seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(EPERM), call, 0) != 0) return std::nullopt;

    // libseccomp writes the program to a descriptor; a memory file keeps it off the disk.
    FILE* memory = std::tmpfile();
    if (memory == nullptr) return std::nullopt;
    std::unique_ptr<FILE, int (*)(FILE*)> closer(memory, std::fclose);
    if (seccomp_export_bpf(context.get(), ::fileno(memory)) != 0) return std::nullopt;
    std::string program;
    if (::lseek(::fileno(memory), 0, SEEK_SET) != 0) return std::nullopt;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(::fileno(memory), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        program.append(buffer, static_cast<size_t>(got));
    }
    if (program.empty()) return std::nullopt;
    return program;
}

struct Written {
    std::mutex mutex;
    std::optional<fs::path> path;
};

}  // namespace

std::optional<std::string> compiled() {
    static const std::optional<std::string> program = build();
    return program;
}

std::optional<fs::path> file() {
    auto program = compiled();
    if (!program) return std::nullopt;
    static Lasting<Written> lasting;  // as long as the process, like the threads using it
    Written& written = lasting.get();
    std::lock_guard lock(written.mutex);
    std::error_code error;
    if (written.path && fs::is_regular_file(*written.path, error)) return written.path;

    // The folder of a file cleaned away is still removed at exit, if it is left; a new one is made.
    written.path.reset();
    std::string pattern = (fs::temp_directory_path(error) / "tolvane-filter-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    // Removed when the process ends normally, though a sandbox may be starting then: the shell of
    // `with_filter` opens the file on FILTER_FD before it becomes bubblewrap, and bubblewrap reads the
    // filter from that descriptor, which an unlinked file stays readable through. A shell that had not
    // opened it yet fails on the redirection and exits without running bubblewrap at all: the program
    // fails to start, it never runs unfiltered.
    remove_at_exit(pattern);
    // Nothing in the filter is secret, and bubblewrap run as another user must read it too.
    fs::permissions(pattern,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    fs::path path = fs::path(pattern) / "ioctls.bpf";
    // Whole or not at all: bubblewrap must never load a filter cut short.
    if (!write_whole(path, *program, {.durable = false})) return std::nullopt;
    written.path = path;
    return path;
}

Command with_filter(const fs::path& bubblewrap, std::vector<std::string> arguments) {
    auto path = file();
    if (!path) return Command{.program = bubblewrap, .arguments = std::move(arguments)};
    std::string fd = std::to_string(FILTER_FD);
    std::vector<std::string> list = {"-c",
                                     "f=$1; shift; exec \"$0\" \"$@\" " + fd + "<\"$f\"",
                                     bubblewrap.native(),
                                     path->native(),
                                     "--seccomp",
                                     fd};
    list.insert(list.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    return Command{.program = "/bin/sh", .arguments = std::move(list)};
}

}  // namespace tolvane::sandbox::syscall_filter
