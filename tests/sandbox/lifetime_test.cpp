// How long a sandbox lives: whichever of the program's threads started it, it does not end with that
// thread; a sandbox killed because the worker thread that started it ended would lose a server or a check
// mid-run. And it lives no longer than the program: killed, the program takes its sandboxes with it, so
// no agent goes on working in a worktree the next start hands to another.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "sandbox/confined.hpp"
#include "sandbox/environment.hpp"
#include "support/agent_road.hpp"
#include "support/eventually.hpp"

using tolvane::testing::eventually;

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Confined;

// Beats for at most 30 s, so that a sandbox which wrongly outlives its test still ends.
constexpr const char* HEARTBEAT =
    "i=0; while [ $i -lt 300 ]; do echo beat >> \"$1\"; sleep 0.1; i=$((i+1)); done";

// Starts `script` under the sandbox from a thread that ends at once, as the board's background work
// does; the child is kept, not stopped.
std::optional<process::Child> start_from_a_passing_thread(const Sandbox& sandbox, const Mounts& mounts,
                                                          const std::string& script, const fs::path& arg) {
    auto wrapped = sandbox.wrap(mounts, "/bin/sh", {"-c", script, "sh", arg.string()}, std::nullopt);
    auto command = confined_command(wrapped);
    command.new_session = true;
    std::optional<process::Child> child;
    std::thread([&] {
        auto started = process::Child::start(command, {});
        if (started) child.emplace(std::move(*started));
    }).join();
    return child;
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code error;
    auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

std::optional<Sandbox> usable_bubblewrap(Confined&, Mounts& mounts) {
    auto sandbox = Confined::bubblewrap();
    if (!sandbox) return std::nullopt;
    if (Confined::cannot_confine(*sandbox, mounts)) return std::nullopt;
    return sandbox;
}

TEST(SandboxLifetime, ASandboxStartedFromAThreadThatEndedGoesOnRunning) {
    Confined world;
    auto mounts = Mounts::writable_at(world.root());
    auto sandbox = usable_bubblewrap(world, mounts);
    if (!sandbox) {
        if (testing::under_ci()) FAIL() << "bubblewrap can't confine a program here";
        GTEST_SKIP() << "bubblewrap can't confine a program here";
    }
    const fs::path beats = world.root() / "beats";
    auto child = start_from_a_passing_thread(*sandbox, mounts, HEARTBEAT, beats);
    ASSERT_TRUE(child);
    ASSERT_TRUE(eventually([&] { return size_of(beats) > 0; }, 20'000ms));
    const auto before = size_of(beats);
    std::this_thread::sleep_for(1s);
    EXPECT_GT(size_of(beats), before) << "the sandbox ended with the thread that started it";
    (void)child->stop(2s);
}

TEST(SandboxLifetime, ASandboxEndsWhenTheProgramThatStartedItIsKilled) {
    Confined world;
    auto mounts = Mounts::writable_at(world.root());
    auto sandbox = usable_bubblewrap(world, mounts);
    if (!sandbox) {
        if (testing::under_ci()) FAIL() << "bubblewrap can't confine a program here";
        GTEST_SKIP() << "bubblewrap can't confine a program here";
    }
    const fs::path beats = world.root() / "beats";
    auto wrapped = sandbox->wrap(mounts, "/bin/sh", {"-c", HEARTBEAT, "sh", beats.string()}, std::nullopt);
    // The program that starts the sandbox stands for the board: a shell that starts the wrapped command
    // exactly as composed and waits, killed below with no chance to clean up.
    auto confined = confined_command(wrapped);
    auto program = process::Command::make("/bin/sh", {"-c", "\"$@\" & wait", "sh", wrapped.program.string()});
    program.args.insert(program.args.end(), wrapped.arguments.begin(), wrapped.arguments.end());
    program.inherit_environment = false;
    program.variables = confined.variables;
    program.new_session = true;
    auto started = process::Child::start(program, {});
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(eventually([&] { return size_of(beats) > 0; }, 20'000ms));

    ASSERT_EQ(::kill(started->pid(), SIGKILL), 0);
    (void)started->wait();
    // Whatever was being written when it went is written; after that nothing beats again.
    std::this_thread::sleep_for(500ms);
    const auto after = size_of(beats);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(size_of(beats), after) << "the sandbox outlived the program that started it";
}

}  // namespace
}  // namespace tolvane::sandbox
