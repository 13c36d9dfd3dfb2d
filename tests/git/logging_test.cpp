/*
 * Runs git operations in a child process with logging turned on, then reads back the log files the
 * child left and checks what was recorded. The child does the work and reports through its exit
 * status, while the parent makes the expectations about the text. The two share a data folder, so
 * the log is read only after the child has ended.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "git/git.hpp"
#include "support/child_process.hpp"
#include "support/git_repo.hpp"
#include "telemetry.hpp"

namespace {

using tolvane::testing::GitRepo;

std::string logs_in(const std::filesystem::path& data) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(data / "logs")) {
        std::ifstream in(entry.path());
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// Cuts out the whole line around the first match. On the first line rfind gives npos and start
// becomes 0; on a last line without a newline the length is a huge count that substr clamps. No
// match gives an empty string, which makes the callers' EXPECT_NE checks fail.
std::string line_with(const std::string& log, const std::string& part) {
    size_t at = log.find(part);
    if (at == std::string::npos) return {};
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return log.substr(start, log.find('\n', at) - start);
}

TEST(GitLogging, LogsEachCommandWithoutItsMessage) {
    GitRepo repo;
    repo.write("a", "a\n");
    auto data = repo.beside("data");
    auto worktree = repo.beside("wt");
    int status = tolvane::testing::in_child([&] {
        ::setenv("TOLVANE_LOG", "warn,tolvane::git=debug", 1);
        // Each step that goes wrong returns its own number, so the status printed by the parent
        // tells which one broke.
        if (tolvane::telemetry::init("test", data)) return 1;
        auto git = repo.wrapper();
        if (!git.commit_all("the secret words").has_value()) return 2;
        if (git.resolve_commit("no-such-branch").has_value()) return 3;
        if (!git.add_worktree_new_branch(worktree, "task", "main").has_value()) return 4;
        if (!git.remove_worktree(worktree).has_value()) return 5;
        return 0;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    std::string log = logs_in(data);
    EXPECT_EQ(log.find("the secret words"), std::string::npos) << log;

    std::string commit = line_with(log, "commit --quiet --message <message>");
    EXPECT_NE(commit.find("DEBUG"), std::string::npos) << commit;
    EXPECT_NE(commit.find("tolvane::git: git "), std::string::npos) << commit;
    EXPECT_NE(commit.find("dir=" + repo.root().string()), std::string::npos) << commit;
    EXPECT_NE(commit.find("status=0"), std::string::npos) << commit;
    EXPECT_NE(commit.find("duration="), std::string::npos) << commit;

    std::string failed = line_with(log, "no-such-branch^{commit}");
    EXPECT_NE(failed.find("status=128"), std::string::npos) << failed;

    std::string added = line_with(log, "adding a worktree");
    EXPECT_NE(added.find(" INFO "), std::string::npos) << added;
    EXPECT_NE(added.find("worktree=" + worktree.string()), std::string::npos) << added;
    EXPECT_NE(added.find("branch=task"), std::string::npos) << added;
    EXPECT_NE(line_with(log, "removing a worktree").find("worktree=" + worktree.string()), std::string::npos)
        << log;
}

}  // namespace
