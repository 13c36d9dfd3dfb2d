#include "sandbox/syscall_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "support/child_process.hpp"
#include "support/host_marker.hpp"
#include "support/temp_dir.hpp"

// The filter file goes when the process exits, maybe while a sandbox starts: a sandbox never runs
// without the filter for it. Its shell opens the file before it becomes bubblewrap, so one started
// before the file goes reads the filter still; one whose shell comes too late doesn't start at all.
namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::Confined;
using tolvane::testing::told;

// Whether the terminal-typing ioctl is refused: "sti EPERM" under the filter (a descriptor that isn't a
// terminal answers ENOTTY without it).
const std::string TRY_TYPING =
    "exec python3 -c '\n"
    "import fcntl, termios, errno\n"
    "try:\n"
    "    fcntl.ioctl(0, termios.TIOCSTI, b\"x\")\n"
    "    print(\"sti allowed\")\n"
    "except OSError as e:\n"
    "    print(\"sti\", errno.errorcode[e.errno])\n"
    "' </dev/null";

std::optional<std::string> cannot_confine(const std::optional<Sandbox>& sandbox, const Mounts& mounts) {
    if (!sandbox) return "bubblewrap isn't installed here";
    return Confined::cannot_confine(*sandbox, mounts);
}

// The filter's folder goes before the program is started, after its command was made or before: the
// program runs under the filter, or not at all.
TEST(FilterGone, AProgramRunsUnderTheFilterOrNotAtAll) {
    Confined world;
    auto mounts = Mounts::writable_at(world.root());
    auto sandbox = Confined::bubblewrap();
    const auto unconfined = cannot_confine(sandbox, mounts);
    TOLVANE_NEEDS(!unconfined, *unconfined);
    TOLVANE_NEEDS(fs::exists("/usr/bin/python3"), "python3 isn't installed here");
    struct Case {
        const char* name;
        bool gone_after_made;  // else before the command is made
        const char* out;       // none when it mustn't start
    } cases[] = {
        {"gone before the command is made: the command writes it again", false, "sti EPERM\n"},
        {"gone after the command was made: the shell can't open it and starts nothing", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = syscall_filter::file();
        ASSERT_TRUE(filter.has_value());
        std::optional<WrappedCommand> wrapped;
        auto wrap = [&] {
            wrapped = bubblewrap::wrap_through(*sandbox, mounts, "/bin/sh", {"-c", TRY_TYPING}, std::nullopt);
        };
        if (!c.gone_after_made) fs::remove_all(filter->parent_path());
        wrap();
        if (c.gone_after_made) fs::remove_all(filter->parent_path());
        auto output = Confined::start(*wrapped);
        ASSERT_TRUE(output.finished) << output.err;
        EXPECT_EQ(output.out, c.out) << output.err;
        EXPECT_EQ(process::succeeded(output.status), *c.out != '\0') << output.err;
    }
}

// The folders the exiting process below made for itself, named after it; the test removes them after it.
fs::path world_of(pid_t exiting) {
    return fs::temp_directory_path() / ("tolvane-test-exit-" + std::to_string(exiting));
}

// The sandbox the exiting process started; once its folders are removed, it waits for the sandbox and
// says what the program inside printed.
std::optional<process::Child> started_sandbox;

void tell_what_the_sandbox_said() {
    if (!started_sandbox) return;
    auto ended = started_sandbox->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (!ended || !*ended) std::_Exit(7);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(started_sandbox->output().get(), buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    std::fprintf(stderr, "said=%s", said.c_str());
    std::fflush(stderr);
}

// A process starts a sandbox and exits as soon as its shell has become bubblewrap, before the program
// inside has run: its filter's folder and the wrap's files are removed, and the program still runs under
// the filter.
TEST(FilterGone, ASandboxStartedAsTheProcessExitsKeepsItsFilter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto sandbox = Confined::bubblewrap();
    {
        Confined world;
        const auto unconfined = cannot_confine(sandbox, Mounts::writable_at(world.root()));
        TOLVANE_NEEDS(!unconfined, *unconfined);
    }
    TOLVANE_NEEDS(fs::exists("/usr/bin/python3"), "python3 isn't installed here");

    std::string said;
    EXPECT_EXIT(
        {
            // Registered before the folders' hook, so it runs after it.
            std::atexit(tell_what_the_sandbox_said);
            const fs::path world = world_of(::getpid());
            std::fprintf(stderr, "world=%s\n", world.c_str());
            for (const char* folder : {"home", "user-tmp", "work"}) fs::create_directories(world / folder);
            ::setenv("HOME", (world / "home").c_str(), 1);
            ::setenv("TMPDIR", (world / "user-tmp").c_str(), 1);
            auto found = bubblewrap::find();
            if (!found) std::_Exit(3);
            auto wrapped = bubblewrap::wrap_through(*found, Mounts::writable_at(world / "work"), "/bin/sh",
                                                    {"-c", TRY_TYPING}, std::nullopt);
            auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
            for (const auto& [name, value] : wrapped.variables) command.set(name, value);
            command.held = wrapped.held;
            command.new_session = true;
            command.dies_with_program = true;
            auto child = process::Child::start(command);
            if (!child) std::_Exit(4);
            started_sandbox.emplace(std::move(*child));
            // Bubblewrap once the shell has opened the filter and replaced itself.
            fs::path exe = "/proc/" + std::to_string(started_sandbox->pid()) + "/exe";
            const fs::path bubblewrap = fs::canonical(found->program);
            for (int i = 0; i < 10'000; ++i) {
                std::error_code unreadable;
                if (fs::read_symlink(exe, unreadable) == bubblewrap) break;
                ::poll(nullptr, 0, 1);
            }
            auto filter = syscall_filter::file();
            if (!filter) std::_Exit(5);
            std::fprintf(stderr, "filter=%s\n", filter->c_str());
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& err) {
            said = err;
            return true;
        }));
    testing::RemovedAtEnd world{told(said, "world")};
    fs::path filter = told(said, "filter");
    ASSERT_FALSE(filter.empty()) << said;
    EXPECT_FALSE(fs::exists(filter.parent_path())) << "the filter's folder outlived the process";
    // The wrap's own files went too; the folder they were in is shared with other runs and stays.
    const fs::path wraps = fs::path(told(said, "world")) / "user-tmp/layers/wraps";
    EXPECT_TRUE(fs::is_directory(wraps)) << said;
    EXPECT_TRUE(fs::is_empty(wraps)) << "the wrap's files outlived the process";
    EXPECT_EQ(told(said, "said"), "sti EPERM") << said;
}

}  // namespace
}  // namespace tolvane::sandbox
