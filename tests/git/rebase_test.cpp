/*
 * Checks rebasing from start to stop, resolution, continuation and abort, along with the readers
 * of rebase state, conflict markers and the signing of a range of commits. Most tests build two
 * branches that disagree, start a rebase through the wrapper, edit the working files as a user
 * would and continue. Rebase state is kept by git on disk between calls, so each call depends on
 * where the one before stopped. Failure tests also check that no rebase is left in progress and
 * that HEAD is back where it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "git/git.hpp"
#include "support/expected.hpp"
#include "support/git_repo.hpp"

namespace {

using tolvane::git::Git;
using tolvane::git::GitError;
using tolvane::git::RebaseOutcome;
using tolvane::git::RebaseStep;
using tolvane::testing::GitRepo;
using tolvane::testing::must;
using Strings = std::vector<std::string>;

// main and task both change the first line of `shared` after a common start; task also adds `own`.
struct DivergedRepo {
    GitRepo repo;
    std::string base;
    // With 2 task commits, task holds "task 1" and then "task 2" in shared, plus own1 and own2,
    // while main holds "main". Rebasing therefore stops at step 1, and again at step 2 if step 1
    // was resolved to something other than "task 1". The constructor ends on task because a rebase
    // moves the checked-out branch.
    DivergedRepo(int task_commits = 1) {
        repo.write("shared", "start\n");
        base = repo.commit("base");
        repo.git({"checkout", "--quiet", "-b", "task"});
        for (int i = 1; i <= task_commits; ++i) {
            repo.write("shared", "task " + std::to_string(i) + "\n");
            repo.write("own" + std::to_string(i), "mine\n");
            repo.commit("task step " + std::to_string(i));
        }
        repo.git({"checkout", "--quiet", "main"});
        repo.write("shared", "main\n");
        repo.commit("main change");
        repo.git({"checkout", "--quiet", "task"});
    }
};

TEST(GitRebase, FinishesWhenTheBranchAlreadyHasTheCommit) {
    GitRepo repo;
    std::string base = repo.commit("base");
    repo.git({"checkout", "--quiet", "-b", "task"});
    std::string task = repo.commit("task");
    Git git = repo.wrapper();
    // A default outcome has no conflicts and stands for a finished rebase. The base is already an
    // ancestor, so the commit keeps its id.
    EXPECT_EQ(must(git.rebase(base)), RebaseOutcome{});
    EXPECT_FALSE(must(git.is_rebasing()));
    EXPECT_EQ(repo.rev("HEAD"), task);
}

TEST(GitRebase, StopsOnConflictsAndCarriesOnOnceResolved) {
    DivergedRepo fixture(2);
    GitRepo& repo = fixture.repo;
    Git git = repo.wrapper();
    // Signing asked for by the repository must not reach rebases.
    repo.git({"config", "commit.gpgsign", "true"});
    repo.git({"config", "gpg.program", "/nonexistent/signer"});

    auto outcome = must(git.rebase("main"));
    EXPECT_EQ(outcome.conflicts, Strings{"shared"});
    EXPECT_TRUE(must(git.is_rebasing()));
    EXPECT_EQ(git.rebase_progress(), (RebaseStep{1, 2}));
    auto stopped_at = must(git.rebasing_commit());
    EXPECT_EQ(stopped_at.subject, "task step 1");
    EXPECT_EQ(stopped_at.id.size(), 40u);
    // own1 comes from the same step but applied without trouble, so it has no markers and is left
    // out.
    EXPECT_EQ(tolvane::git::conflict_markers(repo.root(), {"shared", "own1"}), Strings{"shared"});

    repo.write("shared", "resolved 1\n");
    // The test writes the file but never runs git add, so continuing has to stage the resolution
    // itself. The next step then changes "task 1" to "task 2" while the file says "resolved 1",
    // which conflicts again.
    outcome = must(git.continue_rebase());
    EXPECT_EQ(outcome.conflicts, Strings{"shared"}) << "the second step conflicts too";
    EXPECT_EQ(git.rebase_progress(), (RebaseStep{2, 2}));

    repo.write("shared", "resolved 2\n");
    EXPECT_EQ(must(git.continue_rebase()), RebaseOutcome{});
    EXPECT_FALSE(must(git.is_rebasing()));
    // Progress is empty once no rebase is running, rather than staying at the last step.
    EXPECT_EQ(git.rebase_progress(), std::nullopt);
    EXPECT_EQ(repo.git({"log", "--format=%s", "main..HEAD"}), "task step 2\ntask step 1\n");
    EXPECT_EQ(repo.read("shared"), "resolved 2\n");
    // The step's message was kept, not edited.
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B", "HEAD~1"}), "task step 1\n\n");
}

TEST(GitRebase, ContinuingNeverWaitsOnAnEditorTheEnvironmentNames) {
    // The user's own editor settings reach git through the environment; GIT_EDITOR outranks the
    // core.editor setting, so a failing editor there would stop the rebase.
    struct Case {
        const char* variable;
    } cases[] = {{"GIT_EDITOR"}, {"VISUAL"}, {"EDITOR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        DivergedRepo fixture;
        Git git = fixture.repo.wrapper();
        // The command false exits with a failure, so if git started it as its editor the
        // continuation would fail too. The variable is added to this wrapper's environment,
        // leaving the test process's own untouched.
        git.env.emplace_back(c.variable, "false");
        EXPECT_EQ(must(git.rebase("main")).conflicts, Strings{"shared"});
        fixture.repo.write("shared", "resolved\n");
        EXPECT_EQ(must(git.continue_rebase()), RebaseOutcome{});
        EXPECT_EQ(fixture.repo.git({"log", "-1", "--format=%B"}), "task step 1\n\n");
    }
}

TEST(GitRebase, ContinuingAfterAnEmptyingResolutionSkipsTheStep) {
    GitRepo repo;
    repo.write("shared", "start\n");
    repo.commit("base");
    repo.git({"checkout", "--quiet", "-b", "task"});
    repo.write("shared", "task\n");
    repo.commit("task change");
    repo.git({"checkout", "--quiet", "main"});
    repo.write("shared", "main\n");
    std::string main = repo.commit("main change");
    repo.git({"checkout", "--quiet", "task"});
    Git git = repo.wrapper();

    EXPECT_EQ(must(git.rebase("main")).conflicts, Strings{"shared"});
    repo.write("shared", "main\n");  // keep main's side: the step changes nothing any more
    EXPECT_EQ(must(git.continue_rebase()), RebaseOutcome{});
    EXPECT_FALSE(must(git.is_rebasing()));
    // The one task commit was dropped instead of being kept empty, so the branch ends exactly at
    // main's tip.
    EXPECT_EQ(repo.rev("HEAD"), main);
}

TEST(GitRebase, AbortGivesUpARebaseAndIsHarmlessWithoutOne) {
    DivergedRepo fixture;
    Git git = fixture.repo.wrapper();
    std::string before = fixture.repo.rev("HEAD");
    // Without a rebase in progress, aborting counts as success, so callers needn't ask first.
    must(git.abort_rebase());
    EXPECT_FALSE(must(git.rebase("main")).finished());
    must(git.abort_rebase());
    EXPECT_FALSE(must(git.is_rebasing()));
    EXPECT_EQ(fixture.repo.rev("HEAD"), before);
}

TEST(GitRebase, AStopWithoutAConflictIsAbortedWithGitsError) {
    // The task adds c and removes it again; an untracked c is in the way when the first step is applied,
    // so git stops there with nothing to resolve.
    GitRepo repo;
    repo.write("a", "a\n");
    repo.commit("base");
    repo.git({"checkout", "--quiet", "-b", "task"});
    repo.write("c", "c\n");
    repo.commit("adds c");
    repo.git({"rm", "--quiet", "c"});
    std::string head = repo.commit("removes c");
    repo.git({"checkout", "--quiet", "main"});
    repo.write("m", "m\n");
    repo.commit("main change");
    repo.git({"checkout", "--quiet", "task"});
    // Neither the tip of task nor main tracks c, so this file is untracked and the rebase can
    // start. Replaying the first commit would have to overwrite it, which git refuses, leaving no
    // unmerged path.
    repo.write("c", "in the way\n");
    Git git = repo.wrapper();

    auto result = git.rebase("main");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GitError::Kind::Failed);
    EXPECT_EQ(result.error().subcommand, "rebase");
    EXPECT_NE(result.error().stderr.find("would be overwritten"), std::string::npos) << result.error().stderr;
    EXPECT_FALSE(must(git.is_rebasing()));
    EXPECT_EQ(repo.rev("HEAD"), head);
    // The abort must not cost the user the file that was in the way.
    EXPECT_EQ(repo.read("c"), "in the way\n");
}

TEST(GitRebaseResult, ReadsWhereTheCommandLeftThings) {
    // Stands in for the failure of a rebase command, so its text can be told apart from an error
    // that rebase_result makes itself.
    const GitError own = GitError::failed("rebase", "rebase main", "/w", "it broke");
    struct Case {
        const char* name;
        bool stop_for_editing;  // leave a rebase stopped with nothing unmerged
        bool command_failed;
        std::optional<std::string> error;  // none: finished
    } cases[] = {
        {"nothing in progress, command succeeded", false, false, std::nullopt},
        {"nothing in progress, command failed", false, true, "it broke"},
        {"stopped without conflict, command succeeded", true, false, "the rebase stopped without a conflict"},
        {"stopped without conflict, command failed", true, true, "it broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write("a", "a\n");
        std::string base = repo.commit("base");
        repo.write("b", "b\n");
        repo.commit("second");
        Git git = repo.wrapper();
        if (c.stop_for_editing) {
            repo.git({"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "--quiet", "-i", base});
            ASSERT_TRUE(must(git.is_rebasing()));
        }
        // The verdict depends on both the command's result and the state on disk. A stopped rebase
        // without conflicts is an error even if the command succeeded, and the command's own error
        // wins if there is one. Whichever row runs, no rebase may be left afterwards.
        auto result =
            git.rebase_result(c.command_failed ? tolvane::git::Result<std::string>(std::unexpected(own))
                                               : tolvane::git::Result<std::string>(""));
        EXPECT_FALSE(must(git.is_rebasing()));
        if (!c.error) {
            EXPECT_EQ(must(std::move(result)), RebaseOutcome{});
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().stderr, *c.error);
        if (!c.command_failed) {
            EXPECT_EQ(result.error().text(),
                      "git rebase failed: the rebase stopped without a conflict\nRan `git rebase` in " +
                          repo.root().string());
        }
    }
}

// Leading blanks, a plus sign and a trailing newline are accepted; a minus sign, words and an
// empty file are not. The largest 64-bit value, 18446744073709551615, still parses, while one more
// overflows and gives no progress. The step is not compared with the end, so that value passes
// with an end of 5.
TEST(GitRebaseProgress, ReadsTheStepFiles) {
    struct Case {
        const char* msgnum;  // none: no file
        const char* end;
        std::optional<RebaseStep> progress;
    } cases[] = {
        {" 3\n", "5", RebaseStep{3, 5}},
        {"+2", "+4\n", RebaseStep{2, 4}},
        {nullptr, "5", std::nullopt},
        {"3", nullptr, std::nullopt},
        {"three", "5", std::nullopt},
        {"", "5", std::nullopt},
        {"-1", "5", std::nullopt},
        {"18446744073709551616", "5", std::nullopt},
        {"18446744073709551615", "5", RebaseStep{18446744073709551615ull, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.msgnum ? c.msgnum : "none") + " / " + (c.end ? c.end : "none"));
        GitRepo repo;
        auto folder = repo.root() / ".git" / "rebase-merge";
        // Writes the state files by hand instead of running a rebase, since git itself wouldn't
        // produce such contents.
        std::filesystem::create_directories(folder);
        if (c.msgnum) repo.write(".git/rebase-merge/msgnum", c.msgnum);
        if (c.end) repo.write(".git/rebase-merge/end", c.end);
        EXPECT_EQ(repo.wrapper().rebase_progress(), c.progress);
    }
}

TEST(ConflictMarkers, KeepsFilesWithMarkerLinesAtTheirStart) {
    GitRepo repo;
    struct Case {
        const char* path;
        std::string content;
        bool marked;
    } cases[] = {
        {"ours", "a\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> theirs\n", true},
        {"theirs-only", "a\r\n>>>>>>> branch\r\n", true},
        {"equals-only", "a\n=======\nb\n", false},
        {"indented", "  <<<<<<< HEAD\n  >>>>>>> x\n", false},
        {"no-space", "<<<<<<<HEAD\n", false},
        {"invalid-utf8", "<<<<<<< HEAD\n\xFF\n", false},
        {"missing", "", false},
        {"pipe", "", false},
    };
    Strings paths, expected;
    for (const Case& c : cases) {
        // The pipe has no writer, so opening it for an ordinary read would block the test, and the
        // missing file is never created. Both must be skipped quietly. Of the rest, a marker
        // counts only at the start of a line and followed by a space, a lone ======= is not
        // enough, and invalid UTF-8 rules the whole file out.
        if (std::string_view(c.path) == "pipe")
            ASSERT_EQ(::mkfifo((repo.root() / c.path).c_str(), 0600), 0);
        else if (std::string_view(c.path) != "missing")
            repo.write(c.path, c.content);
        paths.push_back(c.path);
        if (c.marked) expected.push_back(c.path);
    }
    paths.push_back("../outside");
    EXPECT_EQ(tolvane::git::conflict_markers(repo.root(), paths), expected);
}

TEST(ConflictMarkers, ReadsNoFileLargerThanTheLimit) {
    GitRepo repo;
    // Sparse, as an agent can make them at no cost: only the marker line is on disk.
    auto sized = [&](const char* name, std::uintmax_t size) {
        // The marker is the first line in all three files, so size alone decides which is listed.
        repo.write(name, "<<<<<<< HEAD\n");
        std::filesystem::resize_file(repo.root() / name, size);
    };
    sized("at-the-limit", tolvane::git::LARGEST_SEARCHED_FILE);
    sized("one-byte-over", tolvane::git::LARGEST_SEARCHED_FILE + 1);
    sized("huge", std::uintmax_t{4} << 30);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(tolvane::git::conflict_markers(repo.root(), {"at-the-limit", "one-byte-over", "huge"}),
              Strings{"at-the-limit"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A signer that signs anything, standing in for gpg: git asks it for a detached signature and reads
// its status lines.
void fake_signer(GitRepo& repo) {
    auto signer = repo.beside("fake-signer");
    // Reads its whole input first, so git can finish writing the commit data. The SIG_CREATED line
    // goes to stderr, where git looks for the signer's status, and without it git treats the
    // signing as failed. The signature block itself goes to stdout and ends up in the commit.
    repo.write("fake-signer",
               "#!/bin/sh\n"
               "cat >/dev/null\n"
               "echo '[GNUPG:] SIG_CREATED D 1 8 00 1 X' >&2\n"
               "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nfake\\n-----END PGP SIGNATURE-----\\n'\n",
               repo.beside(""));
    std::filesystem::permissions(signer, std::filesystem::perms::owner_all);
    repo.git({"config", "gpg.program", signer.string()});
}

TEST(GitSignSince, SignsEveryCommitAfterTheBase) {
    GitRepo repo;
    std::string base = repo.commit("base");
    repo.write("a", "a\n");
    repo.commit("one");
    repo.write("b", "b\n");
    std::string before = repo.commit("two");
    fake_signer(repo);
    Git git = repo.wrapper();
    // A signature is part of the commit, so signing gives new ids to both commits, and the branch
    // has to move to the new tip.
    std::string head = must(git.sign_since(base));
    EXPECT_NE(head, before);
    EXPECT_EQ(head, repo.rev("HEAD"));
    EXPECT_EQ(repo.rev("HEAD~2"), base);
    for (const char* rev : {"HEAD", "HEAD~1"}) {
        SCOPED_TRACE(rev);
        EXPECT_NE(repo.git({"cat-file", "commit", rev}).find("gpgsig -----BEGIN PGP SIGNATURE-----"),
                  std::string::npos);
    }
    // The base is the exclusive end of the range: it keeps its id and gains no signature.
    EXPECT_EQ(repo.git({"cat-file", "commit", "HEAD~2"}).find("gpgsig"), std::string::npos);
}

TEST(GitSignSince, AMissingSignerFailsCleanly) {
    GitRepo repo;
    std::string base = repo.commit("base");
    repo.write("a", "a\n");
    repo.commit("one");
    repo.write("b", "b\n");
    std::string before = repo.commit("two");
    repo.git({"config", "gpg.program", "/nonexistent/signer"});
    Git git = repo.wrapper();
    auto result = git.sign_since(base);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GitError::Kind::Signing);
    EXPECT_TRUE(result.error().text().starts_with("Git couldn't sign the commit: ")) << result.error().text();
    EXPECT_NE(result.error().reason.find("gpg failed to sign the data"), std::string::npos)
        << result.error().reason;
    // The reason is a single line taken from git's output, fit for showing within a sentence.
    EXPECT_EQ(result.error().reason.find('\n'), std::string::npos);
    EXPECT_FALSE(must(git.is_rebasing()));
    EXPECT_EQ(repo.rev("HEAD"), before);
    // Rebasing works on a detached HEAD, so besides the old commit the branch itself has to be
    // checked out again.
    EXPECT_EQ(repo.trimmed({"symbolic-ref", "--short", "HEAD"}), "main");
}

}  // namespace
