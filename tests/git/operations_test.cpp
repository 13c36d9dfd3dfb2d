/*
 * Drives the git wrapper against real throwaway repositories and compares its answers with what
 * plain git commands report. A test builds history through the fixture, takes a wrapper on the
 * same folder, calls one or more operations, and then asks the fixture again, so the wrapper is
 * not its own witness. Results pass through must where success is expected and are inspected by
 * hand where an error is the point. State lives on disk, so the order of writes, commits and calls
 * within a test matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diff/diff.hpp"
#include "git/git.hpp"
#include "support/expected.hpp"
#include "support/git_repo.hpp"

namespace {

using tolvane::git::Git;
using tolvane::git::GitError;
using tolvane::testing::GitRepo;
using tolvane::testing::must;
using Strings = std::vector<std::string>;

// Holds 43 bytes, 11 for the label and its space and 32 for the digits. The case that cuts it to
// 42 bytes relies on this length.
const std::string SIGNATURE = "Signature: 8a477f597d28d172789f06886806bc55";

// A repository with one commit, a tagged cache folder target/ and an ordinary untracked file.
struct CachedRepo {
    GitRepo repo;
    // The commit comes before the last three writes, so target/ and notes.txt stay untracked.
    // Committing later would make them tracked files and leave nothing for the untracked-file
    // checks to see.
    CachedRepo() {
        repo.write("src/main.c", "int main;\n");
        repo.commit("first");
        repo.write("target/CACHEDIR.TAG", SIGNATURE + "\n# a cache\n");
        repo.write("target/debug/out.o", "binary\n");
        repo.write("notes.txt", "note\n");
    }
};

TEST(GitKept, LeavesTaggedCachesOutOfEveryWorktreeCommand) {
    CachedRepo fixture;
    GitRepo& repo = fixture.repo;
    Git git = repo.wrapper();
    // The result is a pathspec list ready to append to a git command: everything below the current
    // folder, minus the cache. The literal keyword keeps special characters in a folder name from
    // acting as a pattern.
    EXPECT_EQ(must(git.kept()), (Strings{"--", ".", ":(exclude,literal)target/"}));

    EXPECT_EQ(must(git.files()), (Strings{"notes.txt", "src/main.c"}));

    std::string changes = must(git.changes_since("HEAD"));
    EXPECT_NE(changes.find("b/notes.txt"), std::string::npos);
    EXPECT_EQ(changes.find("target"), std::string::npos) << changes;

    must(git.add_all());
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "notes.txt\n");

    // The add above put notes.txt in the index. Unstaging it makes it untracked again, which is
    // what lets remove_untracked delete it while target/ stays.
    repo.git({"reset", "--quiet"});
    must(git.remove_untracked());
    EXPECT_TRUE(std::filesystem::exists(repo.root() / "target/debug/out.o"));
    EXPECT_FALSE(std::filesystem::exists(repo.root() / "notes.txt"));
    // target/ is still on disk and untracked here, so this holds only because is_clean leaves the
    // cache out as well.
    EXPECT_TRUE(must(git.is_clean()));
}

// An empty expected list means no cache was found, so no pathspec is given at all rather than a
// bare "." one. Depth is counted below the top folder: d in top/a/b/c/d is four levels down and is
// still found, while e one level further is not. The signature must also be complete and stand at
// the very start of the tag.
TEST(GitKept, OnlyTheSignatureWithinReachMarksACache) {
    struct Case {
        const char* name;
        std::string tag_path;
        std::string tag;
        Strings kept;
    } cases[] = {
        {"signature", "cache/CACHEDIR.TAG", SIGNATURE, {"--", ".", ":(exclude,literal)cache/"}},
        {"one byte short", "cache/CACHEDIR.TAG", SIGNATURE.substr(0, 42), {}},
        {"another first line", "cache/CACHEDIR.TAG", "# not a tag\n" + SIGNATURE, {}},
        {"four levels down",
         "top/a/b/c/d/CACHEDIR.TAG",
         SIGNATURE,
         {"--", ".", ":(exclude,literal)top/a/b/c/d/"}},
        {"five levels down", "top/a/b/c/d/e/CACHEDIR.TAG", SIGNATURE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write("tracked", "x\n");
        repo.commit("first");
        repo.write(c.tag_path, c.tag);
        EXPECT_EQ(must(repo.wrapper().kept()), c.kept);
    }
}

TEST(GitKept, ATagThatIsNotARegularFileMarksNothingAndHoldsNothingUp) {
    // Agents write the worktree; what they leave where a tag would be must not stall the listing.
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. An ASSERT inside one
        // returns from the lambda alone, so a failed mkfifo is recorded but the loop body still
        // goes on to the kept check.
        void (*plant)(const std::filesystem::path& tag);
    } cases[] = {
        {"named pipe", [](const std::filesystem::path& tag) { ASSERT_EQ(::mkfifo(tag.c_str(), 0600), 0); }},
        {"link to an endless device",
         [](const std::filesystem::path& tag) { std::filesystem::create_symlink("/dev/zero", tag); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write("tracked", "x\n");
        repo.commit("first");
        // Creates the cache folder that the plant needs, since neither mkfifo nor create_symlink
        // makes parent folders.
        repo.write("cache/out", "o\n");
        c.plant(repo.root() / "cache" / "CACHEDIR.TAG");
        EXPECT_EQ(must(repo.wrapper().kept()), Strings{});
    }
}

// The processes whose command line names `text`, as /proc lists them now.
std::vector<std::string> processes_naming(const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        // Arguments in cmdline are separated by NUL bytes, so a match has to lie within one
        // argument. Entries that are not processes, and processes that end during the scan, just
        // give an empty string here and are passed over. What is collected is the folder name,
        // which for a process is its pid.
        std::ifstream file(it->path() / "cmdline", std::ios::binary);
        std::string line{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (line.find(text) != std::string::npos) found.push_back(it->path().filename().string());
    }
    return found;
}

TEST(GitTimeLimit, ANamedPipeWhereGitReadsAFileFailsTheCommandAtTheLimit) {
    // Git opens these itself, waiting for a writer that never comes.
    using Op = tolvane::git::Result<bool> (*)(const Git&);
    struct Plant {
        const char* name;
        const char* pipe;
    } plants[] = {{"ignore rules", ".gitignore"},
                  {"ignore rules in a folder", "sub/.gitignore"},
                  {"attributes", ".gitattributes"}};
    struct Operation {
        const char* name;
        Op run;
    } operations[] = {
        {"is_clean", [](const Git& git) { return git.is_clean(); }},
        {"changes_since",
         [](const Git& git) -> tolvane::git::Result<bool> {
             // Drops the patch text and keeps the error, so that both operations fit the same
             // function type.
             auto changes = git.changes_since("HEAD");
             if (!changes) return std::unexpected(changes.error());
             return true;
         }},
    };
    const auto limit = std::chrono::milliseconds(1000);
    for (const Plant& plant : plants) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(plant.name) + ", " + operation.name);
            GitRepo repo;
            repo.write("sub/tracked", "x\n");
            repo.commit("first");
            // An untracked file in the same folder gives the commands something to look at besides
            // the tracked one.
            repo.write("sub/changed", "y\n");
            ASSERT_EQ(::mkfifo((repo.root() / plant.pipe).c_str(), 0600), 0);
            Git git = repo.wrapper();
            // The limit belongs to this wrapper object, so it has to be set before the operation
            // runs. The 1000 ms show up in the expected error text as "1 second".
            git.time_limit = limit;

            const auto started = std::chrono::steady_clock::now();
            auto result = operation.run(git);
            const auto took = std::chrono::steady_clock::now() - started;
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, GitError::Kind::Failed);
            const std::string text = result.error().text();
            EXPECT_NE(text.find(" failed: it didn't finish within 1 second, so it was stopped\nRan `git "),
                      std::string::npos)
                << text;
            // One command reaches the pipe and waits there; those before it take no time.
            EXPECT_LT(took, limit + std::chrono::seconds(5));
            // Failing in time is not enough: a git process left waiting on the pipe would still
            // name the repository's folder in its command line. The folder is new for each
            // combination, so leftovers of one can't be blamed on another.
            EXPECT_EQ(processes_naming(repo.root().string()), std::vector<std::string>{});
        }
    }
}

TEST(GitCommitAll, CommitsWhatChangedAndNothingWhenClean) {
    GitRepo repo;
    repo.write("a", "1\n");
    std::string first = repo.commit("first");
    Git git = repo.wrapper();
    // Having nothing to commit is a success with an empty optional, not an error, and HEAD keeps
    // its commit.
    EXPECT_EQ(must(git.commit_all("nothing")), std::nullopt);
    EXPECT_EQ(repo.rev("HEAD"), first);

    // Signing asked for by the repository is not used for task commits.
    repo.git({"config", "commit.gpgsign", "true"});
    // With a signer that can't be run, any attempt to sign would make the commit fail, so success
    // below proves that signing was turned off.
    repo.git({"config", "gpg.program", "/nonexistent/signer"});
    repo.write("a", "2\n");
    repo.write("new", "n\n");
    auto id = must(git.commit_all("second\n\nbody"));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, repo.rev("HEAD"));
    // The message ends with one newline in the commit and git log adds another after the entry,
    // hence two at the end.
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "second\n\nbody\n\n");
    EXPECT_EQ(repo.git({"show", "--name-only", "--format="}), "a\nnew\n");
}

TEST(GitChangesSince, AddsUntrackedFilesAsNewFiles) {
    GitRepo repo;
    repo.write("tracked", "one\n");
    std::string base = repo.commit("first");
    repo.write("tracked", "two\n");
    repo.write("b-text", "a\nb");
    repo.write("c-empty", "");
    repo.write("d-invalid", "ok\xFF\n");
    // The explicit length of 4 keeps the bytes after the NUL, which a plain literal would lose.
    // Unlike the invalid UTF-8 in d-invalid, a NUL leaves the file shown as text, with the byte
    // passed through unchanged.
    repo.write("e-nul", std::string("x\0y\n", 4));
    std::string changes = must(repo.wrapper().changes_since(base));
    // The tracked part is git's own diff, and the blocks for untracked files follow in name order.
    // An empty file gets a header without a hunk, and b-text shows its last line without a
    // missing-newline note. The final line has no newline, because the result is returned without
    // one.
    std::string expected = repo.trimmed({"diff", "--no-color", "--no-ext-diff", "--no-textconv",
                                         "--src-prefix=a/", "--dst-prefix=b/", base}) +
                           "\n"
                           "diff --git a/b-text b/b-text\nnew file mode 100644\n"
                           "--- /dev/null\n+++ b/b-text\n@@ -0,0 +1,2 @@\n+a\n+b\n"
                           "diff --git a/c-empty b/c-empty\nnew file mode 100644\n"
                           "diff --git a/d-invalid b/d-invalid\nnew file mode 100644\n"
                           "Binary files /dev/null and b/d-invalid differ\n"
                           "diff --git a/e-nul b/e-nul\nnew file mode 100644\n"
                           "--- /dev/null\n+++ b/e-nul\n@@ -0,0 +1,1 @@\n+" +
                           std::string("x\0y", 3);
    EXPECT_EQ(changes, expected);
}

TEST(GitChangesSince, ReadsBackAsOneFilePerChangeWithNothingExtra) {
    GitRepo repo;
    repo.write("tracked", "one\n");
    std::string base = repo.commit("first");
    repo.write("tracked", "two\n");
    repo.write("new-a", "a1\na2\n");
    repo.write("new-b", "b1\n");
    repo.write("new-c", "c1\n");
    auto files = tolvane::diff::parse(must(repo.wrapper().changes_since(base)));
    ASSERT_EQ(files.size(), 4u);
    struct Expected {
        const char* path;
        tolvane::diff::FileStatus status;
        size_t lines;
    } expected[] = {{"tracked", tolvane::diff::FileStatus::Modified, 2},
                    {"new-a", tolvane::diff::FileStatus::Added, 2},
                    {"new-b", tolvane::diff::FileStatus::Added, 1},
                    {"new-c", tolvane::diff::FileStatus::Added, 1}};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(files[i].path, expected[i].path);
        EXPECT_EQ(files[i].status, expected[i].status);
        ASSERT_EQ(files[i].hunks.size(), 1u);
        // No empty context line carried over from the gap between two blocks.
        EXPECT_EQ(files[i].hunks[0].lines.size(), expected[i].lines);
    }
    // Added lines are 1 in tracked and 2 + 1 + 1 in the new files, so 5; the one removed line is
    // the old content of tracked.
    EXPECT_EQ(tolvane::diff::totals(files), std::make_pair(std::uint64_t{5}, std::uint64_t{1}));
}

TEST(GitChangesSince, ShowsAnUntrackedFileTooLargeToReadAsABinaryOne) {
    GitRepo repo;
    repo.write("tracked", "one\n");
    std::string base = repo.commit("first");
    // Sparse, as an agent can make them at no cost: only their first line is on disk.
    auto sized = [&](const char* name, std::uintmax_t size) {
        repo.write(name, "a\n");
        // Growing the file fills it with zero bytes after "a\n". It therefore reads as two lines,
        // the second made of NULs and without a newline.
        std::filesystem::resize_file(repo.root() / name, size);
    };
    // The limit itself is still shown in full, and one byte more turns the file into a binary
    // entry. The 4 GiB file checks that size is looked at before content, together with the time
    // bound below.
    sized("at-the-limit", tolvane::git::LARGEST_SHOWN_FILE);
    sized("huge", std::uintmax_t{4} << 30);
    sized("one-byte-over", tolvane::git::LARGEST_SHOWN_FILE + 1);

    const auto started = std::chrono::steady_clock::now();
    std::string changes = must(repo.wrapper().changes_since(base));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const std::string shown =
        "diff --git a/at-the-limit b/at-the-limit\nnew file mode 100644\n"
        "--- /dev/null\n+++ b/at-the-limit\n@@ -0,0 +1,2 @@\n+a\n+";
    EXPECT_EQ(changes.substr(0, shown.size()), shown);
    const std::string binary =
        "\ndiff --git a/huge b/huge\nnew file mode 100644\n"
        "Binary files /dev/null and b/huge differ\n"
        "diff --git a/one-byte-over b/one-byte-over\nnew file mode 100644\n"
        "Binary files /dev/null and b/one-byte-over differ";
    ASSERT_GT(changes.size(), binary.size());
    EXPECT_EQ(changes.substr(changes.size() - binary.size()), binary);
    // Accounts for the stretch between the two compared ends. The file's first 2 bytes, "a\n", are
    // already part of shown, so the limit minus 2 zero bytes remain. A wrong count would mean that
    // content was cut short or that something was added, without a huge string having to be built
    // for comparison.
    EXPECT_EQ(changes.size(), shown.size() + tolvane::git::LARGEST_SHOWN_FILE - 2 + binary.size());
}

TEST(GitChangesSince, ShowsAnUntrackedLinkByItsTargetWithoutFollowingIt) {
    GitRepo repo;
    repo.write("tracked", "one\n");
    std::string base = repo.commit("first");
    // The third argument is the folder to write in, here the one beside the repository. Its text
    // would turn up in the patch if the link were followed.
    repo.write("outside-secret", "do not show\n", repo.beside(""));
    std::filesystem::create_symlink(repo.beside("outside-secret"), repo.root() / "link");
    std::string changes = must(repo.wrapper().changes_since(base));
    EXPECT_EQ(changes.find("do not show"), std::string::npos) << changes;
    // Mode 120000 is how git records a symbolic link, and the blob's content is the target path,
    // which has no newline at its end.
    EXPECT_EQ(changes,
              "diff --git a/link b/link\nnew file mode 120000\n--- /dev/null\n+++ b/link\n@@ -0,0 +1 @@\n+" +
                  repo.beside("outside-secret").string() + "\n\\ No newline at end of file");
}

TEST(GitCommitChanges, GivesAPatchOfOneCommit) {
    GitRepo repo;
    repo.write("a", "1\n");
    repo.write("b", "1\n");
    repo.commit("first");
    repo.write("a", "2\n");
    repo.write("b", "2\n");
    // A file really named with an asterisk. Taken as a pattern, the same name would match a and b
    // too, which the last check in this test would notice.
    repo.write("*", "star\n");
    std::string second = repo.commit("second");
    Git git = repo.wrapper();
    std::string whole = must(git.commit_changes(second));
    EXPECT_NE(whole.find("diff --git a/a b/a"), std::string::npos);
    EXPECT_NE(whole.find("diff --git a/b b/b"), std::string::npos);
    EXPECT_EQ(whole.find("commit "), std::string::npos) << "no header with --format=";
    std::string only_b = must(git.commit_changes_in(second, {"b"}));
    EXPECT_EQ(only_b.find("a/a"), std::string::npos);
    EXPECT_TRUE(only_b.starts_with("diff --git a/b b/b")) << only_b;
    // A name is that one file, never a pattern.
    std::string star = must(git.commit_changes_in(second, {"*"}));
    EXPECT_TRUE(star.starts_with("diff --git a/* b/*")) << star;
    EXPECT_EQ(star.find("a/b b/b"), std::string::npos) << star;
}

TEST(GitCommitsSince, ListsCommitsOldestFirst) {
    GitRepo repo;
    std::string base = repo.commit("base");
    std::string one = repo.commit("one\n\nbody of one");
    std::string two = repo.commit("two");
    // The base is left out of the list and the newest commit is included. Messages come back
    // without the newline git stores at their end, and a body stays attached to its subject.
    auto commits = must(repo.wrapper().commits_since(base));
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].id, one);
    EXPECT_EQ(commits[0].message, "one\n\nbody of one");
    EXPECT_EQ(commits[1].id, two);
    EXPECT_EQ(commits[1].message, "two");
    // From the tip itself there is nothing newer, which gives an empty list rather than an error.
    EXPECT_TRUE(must(repo.wrapper().commits_since(two)).empty());
}

TEST(GitHead, GivesBranchShortIdAndSubject) {
    GitRepo repo;
    repo.commit("first subject\n\nbody");
    Git git = repo.wrapper();
    auto head = must(git.head());
    EXPECT_EQ(head.branch, "main");
    EXPECT_EQ(head.short_id, repo.trimmed({"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(head.subject, "first subject");

    // A commit without a message must still parse, with its subject as an empty field and the
    // others in place.
    repo.commit("");
    EXPECT_EQ(must(git.head()).subject, "");
    repo.git({"checkout", "--quiet", "--detach"});
    EXPECT_EQ(must(git.head()).branch, "HEAD");
}

TEST(GitDefaultBranch, FollowsOriginsHeadElseTheCheckedOutBranch) {
    GitRepo origin;
    origin.git({"checkout", "--quiet", "-b", "trunk"});
    origin.commit("first");
    // This repository has no origin, so the answer comes from the checked-out branch.
    EXPECT_EQ(must(origin.wrapper().default_branch()), "trunk");

    origin.git({"clone", "--quiet", origin.root().string(), origin.beside("clone").string()});
    Git clone = origin.wrapper().in_dir(origin.beside("clone"));
    // Cloning recorded trunk as origin's head. Moving the clone to another branch makes the two
    // sources disagree, so the expected trunk can only come from origin.
    origin.git({"checkout", "--quiet", "-b", "elsewhere"}, origin.beside("clone"));
    EXPECT_EQ(must(clone.default_branch()), "trunk");
}

TEST(GitBranches, ExistMoveOnlyFromTheExpectedCommitAndGo) {
    GitRepo repo;
    std::string first = repo.commit("first");
    std::string second = repo.commit("second");
    repo.git({"branch", "task", first});
    Git git = repo.wrapper();
    EXPECT_TRUE(must(git.branch_exists("task")));
    EXPECT_FALSE(must(git.branch_exists("other")));

    // Someone else moved it since `from` was read: refused, and left where it is.
    repo.git({"branch", "--force", "task", second});
    // The arguments are the branch, its new commit and the commit it is expected to be at. The
    // branch is at second while first is expected, so the move is refused; the call below names
    // second and goes through.
    EXPECT_FALSE(git.move_branch("task", first, first).has_value());
    EXPECT_EQ(repo.rev("task"), second);

    must(git.move_branch("task", first, second));
    EXPECT_EQ(repo.rev("task"), first);
    EXPECT_EQ(repo.trimmed({"reflog", "-1", "--format=%gs", "refs/heads/task"}), "tolvane: merge");

    // main is at second and task now at first, its parent, so the older of the two is their common
    // ancestor.
    EXPECT_EQ(must(git.merge_base("main", "task")), first);
    EXPECT_EQ(must(git.resolve_commit("task")), first);
    EXPECT_FALSE(git.resolve_commit("no-such-branch").has_value());

    must(git.delete_branch("task"));
    EXPECT_FALSE(must(git.branch_exists("task")));
}

TEST(GitMergeFastForward, MovesOnlyForward) {
    GitRepo repo;
    std::string first = repo.commit("first");
    repo.git({"checkout", "--quiet", "-b", "ahead"});
    std::string ahead = repo.commit("ahead");
    repo.git({"checkout", "--quiet", "main"});
    Git git = repo.wrapper();
    must(git.merge_fast_forward("ahead"));
    EXPECT_EQ(repo.rev("main"), ahead);

    // Starting from first puts side and ahead on separate lines of history. Bringing side into
    // main would need a real merge, so the call has to fail and leave main alone.
    repo.git({"checkout", "--quiet", "-b", "side", first});
    repo.commit("side");
    repo.git({"checkout", "--quiet", "main"});
    auto refused = git.merge_fast_forward("side");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().subcommand, "merge");
    EXPECT_EQ(repo.rev("main"), ahead);
}

// Git's own boolean spellings count, so yes is as good as true. A value that is no boolean, such
// as maybe, reads as false instead of giving an error.
TEST(GitSignsCommits, OnlyWhenTheSettingIsTrue) {
    struct Case {
        const char* value;  // none: unset
        bool signs;
    } cases[] = {{nullptr, false}, {"true", true}, {"yes", true}, {"false", false}, {"maybe", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        GitRepo repo;
        // Clears the repository's own value so that the first row really tests an absent setting.
        repo.git({"config", "--unset", "commit.gpgsign"});
        if (c.value) repo.git({"config", "commit.gpgsign", c.value});
        EXPECT_EQ(repo.wrapper().signs_commits(), c.signs);
    }
}

TEST(GitWorktrees, AddFindAndRemove) {
    GitRepo repo;
    std::string first = repo.commit("first");
    repo.git({"branch", "existing"});
    Git git = repo.wrapper();
    auto fresh = repo.beside("wt-fresh");
    auto other = repo.beside("wt-existing");
    must(git.add_worktree_new_branch(fresh, "task/one", "main"));
    must(git.add_worktree_existing_branch(other, "existing"));
    repo.git({"worktree", "add", "--quiet", "--detach", repo.beside("wt-detached").string()});

    EXPECT_EQ(must(git.checkout_of("task/one")), fresh);
    EXPECT_EQ(must(git.checkout_of("existing")), other);
    EXPECT_EQ(must(git.checkout_of("main")), repo.root());
    EXPECT_EQ(must(git.checkout_of("nobody")), std::nullopt);
    // The detached worktree made above has no branch, and the lookup must not report it as a
    // checkout of one called HEAD.
    EXPECT_EQ(must(git.checkout_of("HEAD")), std::nullopt);

    must(git.remove_worktree(fresh));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(must(git.checkout_of("task/one")), std::nullopt);

    // A folder removed by hand: only the pruning is left to do.
    std::filesystem::remove_all(other);
    // Git keeps its record of a worktree when just the folder disappears. Until that is pruned,
    // the branch would still count as checked out there.
    must(git.remove_worktree(other));
    EXPECT_EQ(must(git.checkout_of("existing")), std::nullopt);
}

TEST(GitCommitTree, MakesACommitFromATreeWithoutMovingBranches) {
    GitRepo repo;
    std::string base = repo.commit("base");
    repo.git({"checkout", "--quiet", "-b", "task"});
    repo.write("feature", "f\n");
    std::string task = repo.commit("task work");
    Git git = repo.wrapper();
    // Takes the tree from the first name and the parent from the second, so the new commit holds
    // the task's files directly on top of main. No branch refers to it yet; the returned id is the
    // way to reach it, which is why the checks below go through that id.
    std::string squashed = must(git.commit_tree("task", "main", "Squashed\n\nTolvane task 1", false));
    EXPECT_EQ(repo.rev("main"), base);
    EXPECT_EQ(repo.rev("task"), task);
    EXPECT_EQ(repo.rev(squashed + "^{tree}"), repo.rev("task^{tree}"));
    EXPECT_EQ(repo.rev(squashed + "^"), base);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B", squashed}), "Squashed\n\nTolvane task 1\n\n");

    repo.git({"config", "gpg.program", "/nonexistent/signer"});
    // The last argument asks for a signature. With a signer that can't be started the call fails,
    // and the error has its own kind so that callers can tell it from other failures.
    auto signed_commit = git.commit_tree("task", "main", "Squashed", true);
    ASSERT_FALSE(signed_commit.has_value());
    EXPECT_EQ(signed_commit.error().kind, GitError::Kind::Signing);
    EXPECT_TRUE(signed_commit.error().text().starts_with("Git couldn't sign the commit: "))
        << signed_commit.error().text();
    EXPECT_NE(signed_commit.error().reason.find("/nonexistent/signer"), std::string::npos)
        << signed_commit.error().reason;
}

}  // namespace
