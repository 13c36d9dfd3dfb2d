#include "process/leftovers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "process/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tolvane::process::Child;
using tolvane::process::Command;
using tolvane::process::end_agent_sandboxes_in;
using tolvane::testing::TempDir;

// A process that looks to the system as an agent sandbox does: a shell (which stays the parent of what
// it runs) whose arguments are a private process namespace, the folder and the adapter's program.
Child sandbox_like(const std::filesystem::path& folder, const std::string& program) {
    auto child = Child::start(Command::make("/bin/sh", {"-c", "sleep 60; :", "--unshare-pid", "--bind",
                                                        folder.string(), folder.string(), program}));
    if (!child) throw std::runtime_error(child.error().message());
    return std::move(*child);
}

bool ended_within(Child& child, std::chrono::milliseconds limit) {
    auto status = child.wait_until(std::chrono::steady_clock::now() + limit);
    return status && status->has_value();
}

TEST(Leftovers, EndsTheAgentSandboxesOfTheFolderWithTheirGroupsAndNothingElse) {
    TempDir dir;
    const auto worktree = dir.path() / "work";
    const auto other = dir.path() / "other";
    std::filesystem::create_directories(worktree);
    std::filesystem::create_directories(other);
    Child agent = sandbox_like(worktree, "/opt/node_modules/.bin/claude-agent-acp");
    Child elsewhere = sandbox_like(other, "/opt/node_modules/.bin/claude-agent-acp");
    // A server sandboxed in the same worktree is not an agent session.
    Child server = sandbox_like(worktree, "/usr/bin/npm");
    std::this_thread::sleep_for(100ms);  // the shells have read their arguments

    EXPECT_EQ(end_agent_sandboxes_in(worktree), 1u);
    EXPECT_TRUE(ended_within(agent, 2s));
    auto status = agent.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_FALSE(ended_within(elsewhere, 200ms));
    EXPECT_FALSE(ended_within(server, 0ms));

    // Nothing left: nothing found, and the call returns at once.
    EXPECT_EQ(end_agent_sandboxes_in(worktree), 0u);
}

}  // namespace
