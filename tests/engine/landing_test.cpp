/*
 * Lands confirmed tasks on main in real git repositories and checks what is left, both when the
 * merge goes through and when it stops. A test usually builds a task with ready(), reads the
 * branch and main heads, then runs the merge. Successful merges go through must_merge() and
 * merged(), stopped ones through merge_job() and nothing_lost(), which needs the heads read
 * beforehand. Signing is switched on in the repository's git config after the task's own commits
 * exist. The key for it is shared by the suite through a static pointer, so tests may use it but
 * must not alter it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frames.hpp"
#include "engine/merge.hpp"
#include "engine/merge_fixture.hpp"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::merge::commit_title;
using tolvane::engine::merge::MergeOutcome;
using tolvane::engine::merge::squash_message;
using tolvane::models::ItemStatus;
using tolvane::models::MergeProblem;
using tolvane::models::MergeStyle;
using tolvane::models::SettingChange;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using tolvane::testing::file_text;

// A throw-away signing key in a key ring of its own, and a signing program that uses that key ring, so
// that nothing of the user's gnupg set-up is read or changed. Made once for the suite.
class SigningKey {
  public:
    SigningKey() {
        // gpg doesn't create a directory named with --homedir, so it has to exist before the key
        // is made.
        fs::create_directories(home());
        // gpg warns about a home directory that other users can get at, so it is limited to the
        // owner.
        fs::permissions(home(), fs::perms::owner_all);
        // Batch mode and the loopback pinentry keep gpg from opening a prompt, which would hang an
        // unattended run.
        run({"gpg", "--homedir", home().string(), "--batch", "--pinentry-mode", "loopback", "--passphrase",
             "", "--quick-generate-key", "Test Person <test@example.com>", "ed25519", "sign", "never"});
        // git's gpg.program names one program and takes no arguments, so the key ring is fixed
        // inside a script. "$@" hands on git's own arguments, and exec makes gpg's exit status the
        // script's. The stream is a temporary, so the file is written out and closed at the end of
        // this statement, before anything runs it.
        std::ofstream(program()) << fmt::format("#!/bin/sh\nexec gpg --homedir '{}' \"$@\"\n",
                                                home().string());
        fs::permissions(program(), fs::perms::owner_all);
    }
    // The body runs before temp_ is destroyed, so the key ring's path still stands while gpgconf
    // looks for its agent. The result is dropped, as a destructor has no one to report it to.
    ~SigningKey() {
        // The agent gpg started for the key ring would outlive the tests.
        tolvane::process::Command kill = tolvane::process::Command::make("gpgconf", {"--kill", "gpg-agent"});
        // Without this variable gpgconf would stop the agent of the user's own key ring.
        kill.variables = {{"GNUPGHOME", home().string()}};
        (void)tolvane::process::run_to_end(kill);
    }
    fs::path home() const { return temp_.path() / "gnupg"; }
    fs::path program() const { return temp_.path() / "sign"; }

  private:
    // Takes the program as the first element and its arguments as the rest, so args must not be
    // empty. A program that can't be run and one that exits with a status other than 0 both throw,
    // which abandons the constructor.
    static void run(std::vector<std::string> args) {
        std::string program = args.front();
        args.erase(args.begin());
        auto done = tolvane::process::run_to_end(tolvane::process::Command::make(program, args));
        if (!done || done->status != 0) throw std::runtime_error("cannot make a signing key");
    }
    tolvane::testing::TempDir temp_;
};

class MergeLanding : public tolvane::testing::MergeTest {
  protected:
    // Made on first use, since few tests sign, and kept for the rest of the suite.
    static const SigningKey& key() {
        // If the constructor throws, key_ stays null and the next test that signs tries again.
        if (!key_) key_ = new SigningKey();
        return *key_;
    }
    // Deleting null does nothing, so a suite in which no test signed ends well too. The reset to
    // null lets a repeated run in the same process make a new key.
    static void TearDownTestSuite() {
        delete key_;
        key_ = nullptr;
    }

    // Worktrees share the repository's config, so commits made in a task's worktree are signed as
    // well. Tests call this after ready(), so that the task's own commits are made before signing
    // is on.
    void sign_with(const fs::path& program) {
        repo.git({"config", "commit.gpgsign", "true"});
        repo.git({"config", "gpg.program", program.string()});
    }
    void sign_with_the_key() { sign_with(key().program()); }
    // A signing program that refuses, the way gpg does without a usable key.
    void sign_failing() {
        fs::path program = repo.beside("refusing-signer");
        std::ofstream(program) << "#!/bin/sh\necho 'gpg: signing failed: No secret key' >&2\nexit 2\n";
        fs::permissions(program, fs::perms::owner_all);
        sign_with(program);
    }
    // git checks signatures with the configured gpg.program, so the suite's key must still be set
    // up when this is called. False means that git failed for whatever reason: an unsigned commit
    // gives the same answer as a bad signature.
    bool verified(const std::string& commit) {
        try {
            repo.git({"verify-commit", commit});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A merging task with two commits of its own on a main that did not move.
    Task ready(std::string title = "Add a cart") {
        Task task = building(std::move(title));
        commit_in(task, "cart.txt", "cart\n", "Add the cart");
        commit_in(task, "price.txt", "9\n", "Add the price");
        return merging(task);
    }

    // Checks everything a finished merge must leave and returns the task as stored. The worktree
    // path and the branch name are read from the task passed in, since the stored one no longer
    // has a worktree; pass the task as it was before the merge.
    Task merged(const Task& task, const MergeOutcome::Merged& outcome) {
        Task done = load(task);
        EXPECT_EQ(done.stage, TaskStage::Done);
        EXPECT_EQ(done.merge_commit, outcome.commit);
        EXPECT_FALSE(done.worktree);
        EXPECT_FALSE(fs::exists(worktree(task)));
        EXPECT_FALSE(branch_exists(task.worktree->branch));
        EXPECT_EQ(main_head(), outcome.commit);
        return done;
    }

    // Unwraps two layers: an engine error, and an outcome other than Merged. Both throw with their
    // text, because googletest's ASSERT macros can't be used in a function that returns a value.
    MergeOutcome::Merged must_merge(const Task& task) {
        auto outcome = merge_job(task);
        if (!outcome) throw std::runtime_error(outcome.error().text());
        const auto* merged = outcome->get_if<MergeOutcome::Merged>();
        if (!merged) throw std::runtime_error(outcome->debug());
        return *merged;
    }

    // What a stopped merge must leave: the task's branch, its worktree and main as they were.
    void nothing_lost(const Task& task, const std::string& branch, const std::string& main) {
        // Both heads must have been read before the merge, or this compares the result with
        // itself. The task must come from ready(), whose first commit adds the cart.txt looked for
        // below.
        EXPECT_EQ(branch_head(task), branch);
        EXPECT_EQ(main_head(), main);
        EXPECT_TRUE(fs::exists(worktree(task) / "cart.txt"));
        EXPECT_FALSE(rebasing(task));
        EXPECT_EQ(load(task).stage, TaskStage::Merging);
        EXPECT_TRUE(load(task).fixing_merge);
    }

    static SigningKey* key_;
};

SigningKey* MergeLanding::key_ = nullptr;

TEST_F(MergeLanding, ASquashIsOneCommitOnTheBaseWithTheBranchsTreeAndTheTasksMessage) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    commit_in(task, "price.txt", "9\n");
    // Steps 1 and 3 are done and step 2 is skipped, so the message must list only the first two.
    // The spaces and the newline around the description must be trimmed away.
    stored(task, [](Task& t) {
        t.description = "  Carts for the shop.\n";
        t.plan = tolvane::testing::plan_with_steps(3);
        for (std::uint64_t step : {1, 3})
            t.item_mut(tolvane::models::ItemId::step(step))->status = ItemStatus::Done;
        t.item_mut(tolvane::models::ItemId::step(2))->status = ItemStatus::Skipped;
    });
    task = merging(task);
    // Read now because the merge moves main and deletes the branch.
    const std::string base = main_head(), head = branch_head(task);

    auto outcome = must_merge(task);
    merged(task, outcome);
    // rev-list prints the commit followed by its parents, so this text holds only if the squash
    // has exactly one parent and that parent is the old main.
    EXPECT_EQ(repo.trimmed({"rev-list", "--parents", "-n", "1", outcome.commit}),
              outcome.commit + " " + base);
    EXPECT_EQ(repo.rev(outcome.commit + "^{tree}"), repo.rev(head + "^{tree}"));
    EXPECT_EQ(repo.trimmed({"log", "-1", "--format=%B", outcome.commit}),
              "Add a cart\n\nCarts for the shop.\n\nSteps:\n- Step 1\n- Step 3\n\nTolvane task " +
                  task.id.short_form());
    EXPECT_EQ(outcome.checkout, repo.root());
    EXPECT_EQ(repo.read("price.txt"), "9\n");
}

// The description is only white space and neither step is marked done, so the description
// paragraph and the list of steps both drop out, with no blank lines left in their place.
TEST(SquashMessage, IsTheTitleAndTheTrailerWhenThereIsNothingElse) {
    Task task = Task::make(tolvane::models::TaskId::make(), tolvane::models::ProjectId::make(), "Add a cart",
                           " \n ", tolvane::models::Priority::Low, {}, at());
    task.plan = tolvane::testing::plan_with_steps(2);
    EXPECT_EQ(squash_message(task), "Add a cart\n\nTolvane task " + task.id.short_form());
}

// 71 characters are kept whole, while 72 become the first 71 and an ellipsis. Only the first line
// counts towards that: in the second case the text after the newline causes no cut. The first case
// also shows a carriage return trimmed off with the spaces.
TEST(CommitTitle, IsTheFirstLineTrimmedAndCut) {
    struct Case {
        std::string message, title;
    } cases[] = {
        {"   Add the cart  \r\nand more\n", "Add the cart"},
        {std::string(71, 'x') + "\nrest", std::string(71, 'x')},
        {std::string(72, 'x'), std::string(71, 'x') + "…"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(commit_title(c.message), c.title);
    }
}

// Main hasn't moved and nothing is to be signed, so no commit needs making again and main must end
// at the very hash the branch had.
TEST_F(MergeLanding, KeptCommitsMoveMainToTheBranchUnchanged) {
    set_merge_style(MergeStyle::KeepCommits);
    Task task = ready();
    const std::string head = branch_head(task);
    auto outcome = must_merge(task);
    merged(task, outcome);
    EXPECT_EQ(outcome.commit, head);
}

// The branch still points at main's tip, so there is nothing to squash. The merge succeeds and
// names main's present commit, with no empty commit added.
TEST_F(MergeLanding, ABranchWithNothingOfItsOwnLandsOnMainAsItIs) {
    Task task = merging(building());
    const std::string main = main_head();
    auto outcome = must_merge(task);
    merged(task, outcome);
    EXPECT_EQ(outcome.commit, main);
}

TEST_F(MergeLanding, ADirtyMainCheckoutStopsTheMergeBeforeAnythingIsRemoved) {
    Task task = ready();
    const std::string branch = branch_head(task), main = main_head();
    // This edit counts as an uncommitted change, unlike the new file in the next test, which git
    // doesn't track.
    repo.write("README.md", "my own edit\n");

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const std::string sentence = fmt::format(
        "main is checked out in {}, which has uncommitted changes; commit or stash them, then merge again",
        repo.root().string());
    // A stop is reported twice: as a sentence in the outcome and as a typed problem on the stored
    // task. Both must name the same checkout.
    EXPECT_EQ(*outcome, MergeOutcome{MergeOutcome::Stopped{sentence}});
    EXPECT_EQ(load(task).merge_problem, MergeProblem{MergeProblem::CheckoutDirty{repo.root().string()}});
    nothing_lost(task, branch, main);
    EXPECT_EQ(repo.read("README.md"), "my own edit\n");
}

// The branch has no scratch.txt, so updating the checkout has nothing to overwrite.
TEST_F(MergeLanding, AnUntrackedFileInTheMainCheckoutDoesNotStopIt) {
    Task task = ready();
    repo.write("scratch.txt", "mine\n");
    merged(task, must_merge(task));
    EXPECT_EQ(repo.read("scratch.txt"), "mine\n");
    EXPECT_EQ(repo.read("cart.txt"), "cart\n");
}

TEST_F(MergeLanding, WithMainCheckedOutNowhereTheBranchReferenceMoves) {
    Task task = ready();
    // The task's worktree is on its own branch, so once this HEAD is detached no checkout has
    // main, and only the reference can be moved.
    repo.git({"checkout", "--quiet", "--detach"});
    const std::string detached = repo.rev("HEAD");
    auto outcome = must_merge(task);
    merged(task, outcome);
    EXPECT_FALSE(outcome.checkout);
    // HEAD was detached at main's tip, so this also shows that the squash sits directly on the old
    // main.
    EXPECT_EQ(repo.trimmed({"rev-parse", outcome.commit + "^"}), detached);
    EXPECT_EQ(repo.rev("HEAD"), detached) << "the checkout itself is left alone";
    EXPECT_NE(repo.git({"reflog", "show", "main"}).find("tolvane: merge"), std::string::npos);
}

TEST_F(MergeLanding, ASquashIsSignedWhenTheRepositorySignsCommits) {
    Task task = ready();
    sign_with_the_key();
    auto outcome = must_merge(task);
    merged(task, outcome);
    EXPECT_TRUE(verified(outcome.commit));
}

TEST_F(MergeLanding, KeptCommitsAreMadeAgainSignedWithTheSameTrees) {
    set_merge_style(MergeStyle::KeepCommits);
    Task task = ready();
    const std::string base = main_head(), head = branch_head(task);
    sign_with_the_key();
    auto outcome = must_merge(task);
    merged(task, outcome);
    // A signature is part of the commit object, so signing changes the hash even where tree and
    // parent stay the same.
    EXPECT_NE(outcome.commit, head);
    EXPECT_EQ(repo.rev(outcome.commit + "^{tree}"), repo.rev(head + "^{tree}"));
    // ready() makes two commits, so two steps back from the new tip must be the old main.
    EXPECT_EQ(repo.rev(outcome.commit + "~2"), base);
    EXPECT_TRUE(verified(outcome.commit));
    EXPECT_TRUE(verified(outcome.commit + "~1"));
    // The base was there before signing was switched on. Its failure shows that verified() can
    // tell the two kinds apart.
    EXPECT_FALSE(verified(base));
}

TEST_F(MergeLanding, ASigningFailureStopsTheMergeAndLeavesNoRebase) {
    for (MergeStyle style : {MergeStyle::Squash, MergeStyle::KeepCommits}) {
        SCOPED_TRACE(static_cast<int>(style));
        set_merge_style(style);
        Task task = ready(style == MergeStyle::Squash ? "Squashed" : "Kept");
        const std::string branch = branch_head(task), main = main_head();
        sign_failing();

        auto outcome = merge_job(task);
        ASSERT_TRUE(outcome) << outcome.error().text();
        const auto* stopped = outcome->get_if<MergeOutcome::Stopped>();
        ASSERT_TRUE(stopped) << outcome->debug();
        EXPECT_TRUE(stopped->problem.starts_with("Git couldn't sign the commit: ")) << stopped->problem;
        // git's own reason, on one line.
        EXPECT_GT(stopped->problem.size(), std::string_view("Git couldn't sign the commit: ").size());
        EXPECT_EQ(stopped->problem.find('\n'), std::string::npos) << stopped->problem;
        nothing_lost(task, branch, main);
        // The next round's ready() commits in the same repository, and those commits must not be
        // handed to the refusing signer.
        repo.git({"config", "commit.gpgsign", "false"});
    }
}

// Signing makes the kept commits again under new hashes. Had those stayed on the branch, its head
// would differ from the one read before signing was switched on.
TEST_F(MergeLanding, KeptCommitsSignedForAMergeThatThenStopsAreTakenBackOffTheBranch) {
    set_merge_style(MergeStyle::KeepCommits);
    Task task = ready();
    const std::string branch = branch_head(task), main = main_head();
    sign_with_the_key();
    repo.write("README.md", "my own edit\n");

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_TRUE(outcome->is<MergeOutcome::Stopped>()) << outcome->debug();
    nothing_lost(task, branch, main);
    // The head alone doesn't show that the files came back with it; a clean worktree shows that
    // index and files match the restored commit.
    auto clean = engine->git_in(worktree(task)).is_clean();
    ASSERT_TRUE(clean);
    EXPECT_TRUE(*clean);
}

TEST_F(MergeLanding, AMainThatMovesWhileTheMergeLandsIsLeftWhereItWent) {
    // Someone else's commit reaches main while the squash is being signed, after the rebase found the
    // branch up to date: neither moving the branch reference nor fast-forwarding may drop it.
    for (bool checked_out : {true, false}) {
        SCOPED_TRACE(checked_out ? "checked out" : "checked out nowhere");
        // Nothing checks main out again, so the detached round has to come second.
        if (!checked_out) repo.git({"checkout", "--quiet", "--detach"});
        Task task = ready(checked_out ? "In the checkout" : "By reference");
        const std::string branch = branch_head(task);
        fs::path signer = repo.beside("signer-moving-main");
        // commit-tree ignores commit.gpgsign, so the script doesn't call itself. The new commit
        // reuses main's tree, which keeps the checkout clean: the stop must come from the moved
        // reference and not from uncommitted changes. The doubled braces are fmt's way of writing
        // single ones. At the end exec gives git's input and arguments to the real signer, so the
        // signing itself succeeds.
        std::ofstream(signer) << fmt::format(
            "#!/bin/sh\n"
            "new=$(git -C '{0}' commit-tree main^{{tree}} -p main -m 'Theirs')\n"
            "git -C '{0}' update-ref refs/heads/main \"$new\"\n"
            "exec '{1}' \"$@\"\n",
            repo.root().string(), key().program().string());
        fs::permissions(signer, fs::perms::owner_all);
        sign_with(signer);

        auto outcome = merge_job(task);
        ASSERT_TRUE(outcome) << outcome.error().text();
        const auto* stopped = outcome->get_if<MergeOutcome::Stopped>();
        ASSERT_TRUE(stopped) << outcome->debug();
        // The command that failed shows which way the merge tried to land: a merge in the
        // checkout, or a direct move of the reference.
        EXPECT_TRUE(stopped->problem.starts_with(checked_out ? "git merge failed" : "git update-ref failed"))
            << stopped->problem;
        // Here main is read after the merge, because it is meant to have moved, though only to the
        // other commit.
        const std::string theirs = main_head();
        EXPECT_EQ(repo.trimmed({"log", "-1", "--format=%s", theirs}), "Theirs");
        nothing_lost(task, branch, theirs);
        // Left on, this signer would move main again during the commits of the next round's
        // ready().
        repo.git({"config", "commit.gpgsign", "false"});
    }
}

TEST_F(MergeLanding, TheTasksSettingChangesAndHeldSecretsBecomeTheProjects) {
    ASSERT_TRUE(engine->update_project(project.id, at(),
                                       [](tolvane::models::Project& p) -> tolvane::engine::Result<void> {
                                           // A plain variable under the name the task later turns
                                           // into a secret, to show that the secret takes its
                                           // place.
                                           p.env["API_KEY"] = "plain";
                                           return {};
                                       }));
    Task task = ready();
    stored(task, [](Task& t) {
        t.overlay = {{.change = {SettingChange::Host{"api.example.com", true}}},
                     {.change = {SettingChange::Secret{"API_KEY", false}}}};
    });
    auto hold = [&](tolvane::models::Secrets secrets) {
        auto writer = engine->store().writer();
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->save_held_secrets(project.id, task.id, secrets));
    };

    // Without the secret's value the project can't take the change; nothing is merged.
    const std::string branch = branch_head(task), main = main_head();
    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, MergeOutcome{MergeOutcome::Stopped{"give the secret API_KEY's value first"}});
    nothing_lost(task, branch, main);
    // Clears what the stop recorded. The stage is still Merging, so the merge can run again
    // without being confirmed again.
    stored(task, [](Task& t) {
        t.fixing_merge = false;
        t.merge_problem.reset();
    });

    hold({{{"API_KEY", "s3cr3t"}}});
    merged(task, must_merge(task));
    auto after = engine->store().load_project(project.id);
    ASSERT_TRUE(after);
    EXPECT_NE(std::ranges::find(after->allowed_hosts, "api.example.com"), after->allowed_hosts.end());
    EXPECT_EQ(after->secrets.values.at("API_KEY"), "s3cr3t");
    // The name must not remain as a plain variable next to the secret.
    EXPECT_FALSE(after->env.contains("API_KEY"));
    // The value now belongs to the project, so the task's held copy must be gone.
    auto held = engine->store().load_held_secrets(project.id, task.id);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->empty());
}

TEST_F(MergeLanding, TheProjectsSetUpTaskIsFollowedByTheTaskSuggestingItsFirstTasks) {
    Task task = ready("Set up shop");
    stored(task, [](Task& t) { t.starts = tolvane::models::Starting::Project; });
    merged(task, must_merge(task));
    auto tasks = engine->store().list_tasks(project.id);
    ASSERT_TRUE(tasks);
    // The search value is wrapped in an optional to match the field, so a task whose starts is
    // empty is never taken for the new one.
    auto first =
        std::ranges::find(*tasks, std::optional{tolvane::models::Starting::FirstTasks}, &Task::starts);
    ASSERT_NE(first, tasks->end());
    EXPECT_EQ(first->title, "Suggest shop's first tasks");
    EXPECT_EQ(first->stage, TaskStage::Backlog);
}

}  // namespace
