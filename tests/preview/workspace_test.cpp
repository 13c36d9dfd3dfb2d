/*
 * Checks two helpers of the preview: Workspace as a map key that keeps a task's worktree, its
 * designs and a main checkout apart, and `spawn_kept`, which returns a running child with a
 * separate handle that keeps it alive.
 */
#include "preview/workspace.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

#include "preview/spawn_kept.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::preview::Workspace;
using namespace tolvane::testing::servers;

TEST(Workspace, KeysAWorktreeApartFromTheSameTasksDesignsAndFromMainCheckouts) {
    TaskId task = *TaskId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
    // A project id with the same UUID as the task must still name another workspace.
    ProjectId project = *ProjectId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
    std::unordered_map<Workspace, int> entries;
    // The bare id converts to a Workspace, the same key as `Workspace::task(task)` below.
    entries[task] = 1;
    entries[Workspace::design(task)] = 2;
    entries[Workspace::main(project)] = 3;

    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.at(Workspace::task(task)), 1);
    EXPECT_EQ(Workspace(task), Workspace::task(task));
    EXPECT_NE(Workspace::task(task), Workspace::design(task));
    EXPECT_NE(Workspace::task(task), Workspace::task(TaskId::make()));
    EXPECT_EQ(*Workspace(task).task_id(), task);
    // A design gives a null pointer although it was made from a task id, so callers must check
    // before dereferencing.
    EXPECT_EQ(Workspace::design(task).task_id(), nullptr);
}

TEST(SpawnKept, HandsBackARunningChildThatOutlivesItsKeepAlive) {
    // The shell blocks until it gets a line, so it can't have ended by itself when the test checks
    // that it outlives the release.
    auto command = tolvane::process::Command::make("sh", {"-c", "read line; echo got $line"});
    auto kept = tolvane::preview::spawn_kept(
        command,
        {tolvane::process::Stdio::Pipe, tolvane::process::Stdio::Pipe, tolvane::process::Stdio::Null});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->keep_alive.held());
    kept->keep_alive.release();
    EXPECT_FALSE(kept->keep_alive.held());
    ASSERT_TRUE(alive(kept->child.pid()));

    ASSERT_EQ(::write(kept->child.input().get(), "ping\n", 5), 5);
    kept->child.input().reset();
    std::string out;
    char buffer[64];
    // Reads until the child closes its output; only then is its status collected.
    for (ssize_t got; (got = ::read(kept->child.output().get(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, got);
    EXPECT_EQ(out, "got ping\n");
    auto status = kept->child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST(SpawnKept, GivesTheSystemsReasonWhenTheProgramCantStart) {
    // The failure comes back from the call itself, not as the exit status of a child.
    auto kept =
        tolvane::preview::spawn_kept(tolvane::process::Command::make("no-such-program-here-at-all"), {});
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), std::error_code(ENOENT, std::system_category()).message());
}

}  // namespace
