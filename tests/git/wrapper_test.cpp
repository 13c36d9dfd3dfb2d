#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "git/git.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace {

using tolvane::git::Git;
using tolvane::git::GitError;
using tolvane::testing::GitRepo;
using tolvane::testing::TempDir;

template <class R>
std::optional<GitError> error_of(const R& result) {
    if (result.has_value()) return GitError{};
    return result.error();
}

TEST(GitRun, GivesStandardOutputTrimmed) {
    GitRepo repo;
    auto out = repo.wrapper().run({"-c", "alias.say=!printf '  abc\\n'", "say"});
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, "abc");
}

// A git step that wants a terminal must fail rather than wait on ours: git runs in a session of its own.
TEST(GitRun, RunsOutsideTheCallersSession) {
    GitRepo repo;
    auto out = repo.wrapper().run({"-c", "alias.sid=!ps -o sid= -p $$", "sid"});
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_NE(std::stol(*out), static_cast<long>(::getsid(0)));
}

TEST(GitRun, FailureNamesSubcommandMessageCommandAndFolder) {
    TempDir dir;
    auto folder = std::filesystem::canonical(dir.path());
    Git git = Git::make(folder, tolvane::testing::isolated_git_env(folder.parent_path()));
    auto out = git.run({"-c", "core.quotepath=false", "status", "--short"});
    ASSERT_FALSE(out.has_value());
    const GitError& error = out.error();
    EXPECT_EQ(error.kind, GitError::Kind::Failed);
    EXPECT_EQ(error.subcommand, "status");
    EXPECT_EQ(error.command, "-c core.quotepath=false status --short");
    EXPECT_EQ(error.dir, folder);
    EXPECT_TRUE(error.stderr.starts_with("fatal: not a git repository")) << error.stderr;
    std::string text = error.text();
    EXPECT_TRUE(text.starts_with("git status failed: not a git repository")) << text;
    EXPECT_TRUE(text.ends_with("\nRan `git -c core.quotepath=false status --short` in " + folder.string()))
        << text;
}

TEST(GitRun, OptionsAloneGiveAnEmptySubcommand) {
    GitRepo repo;
    auto out = repo.wrapper().run({"--no-such-option"});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().subcommand, "");
    EXPECT_TRUE(out.error().text().starts_with("git  failed: ")) << out.error().text();
}

TEST(GitRun, MissingGitIsACannotRunError) {
    GitRepo repo;
    TempDir empty;
    Git git = repo.wrapper();
    git.env.emplace_back("PATH", empty.path().string());
    struct Case {
        const char* name;
        std::optional<GitError> error;
    } cases[] = {
        {"run", error_of(git.run({"status"}))},
        {"branch_exists", error_of(git.branch_exists("main"))},
        {"head", error_of(git.head())},
        {"changes_since", error_of(git.changes_since("HEAD"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error->kind, GitError::Kind::Spawn);
        EXPECT_EQ(c.error->text(),
                  "cannot run git (No such file or directory); is it installed and on PATH?");
    }
}

TEST(GitRun, NamesThatWouldReadAsOptionsAreRefused) {
    GitRepo repo;
    repo.commit("first");
    Git git = repo.wrapper();
    auto marker = repo.beside("written-by-git");
    const std::string option = "--output=" + marker.string();
    struct Case {
        const char* name;
        std::optional<GitError> error;
    } cases[] = {
        {"resolve_commit", error_of(git.resolve_commit(option))},
        {"changes_since", error_of(git.changes_since(option))},
        {"commit_changes", error_of(git.commit_changes(option))},
        {"commits_since", error_of(git.commits_since(option))},
        {"merge_base", error_of(git.merge_base("HEAD", option))},
        {"delete_branch", error_of(git.delete_branch("-f"))},
        {"merge_fast_forward", error_of(git.merge_fast_forward(option))},
        {"rebase", error_of(git.rebase("--exec=touch x"))},
        {"sign_since", error_of(git.sign_since("--root"))},
        {"add_worktree_new_branch", error_of(git.add_worktree_new_branch("-x", "b", "HEAD"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error->kind, GitError::Kind::BadName);
        EXPECT_TRUE(c.error->text().starts_with("can't pass -")) << c.error->text();
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(repo.root() / "x"));
}

TEST(GitErrorText, ReadsAsTheSentencesUsersSee) {
    struct Case {
        GitError error;
        const char* text;
    } cases[] = {
        {GitError::failed("rebase", "rebase --abort", "/w", "error: fatal: could not\r\nhint: y"),
         "git rebase failed: could not\nhint: y\nRan `git rebase --abort` in /w"},
        {GitError::signing("gpg failed to sign the data"),
         "Git couldn't sign the commit: gpg failed to sign the data"},
        {GitError::spawn(std::make_error_code(std::errc::permission_denied)),
         "cannot run git (Permission denied); is it installed and on PATH?"},
        {GitError::bad_name("--force"), "can't pass --force to git: it begins with \"-\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.text(), c.text);
    }
}

TEST(LoggedCommand, HidesMessagesAndCredentials) {
    struct Case {
        std::vector<std::string> args;
        const char* logged;
    } cases[] = {
        {{"-c", "commit.gpgsign=false", "commit", "--quiet", "--message", "secret plan"},
         "-c commit.gpgsign=false commit --quiet --message <message>"},
        {{"update-ref", "-m", "tolvane: merge", "refs/heads/main", "aaa", "bbb"},
         "update-ref -m <message> refs/heads/main aaa bbb"},
        {{"-m", "-m", "x"}, "-m <message> <message>"},
        {{"clone", "https://user:pw@host/repo.git", "dest"}, "clone https://***@host/repo.git dest"},
        {{"commit", "-m", "https://user@host/x"}, "commit -m <message>"},
        {{"show", "bad\xFFname"}, "show bad\xEF\xBF\xBDname"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(tolvane::git::logged_command(c.args), c.logged);
    }
}

TEST(WithoutCredentials, HidesTheUserPartOfUrls) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"scheme://user@host/path", "scheme://***@host/path"},
        {"scheme://host/a@b", "scheme://host/a@b"},
        {"user@host:repo.git", "user@host:repo.git"},
        {"https://user:pass@word@host/x", "https://***@host/x"},
        {"before https://u@h  after", "before https://***@h  after"},
        {"ssh://git@host", "ssh://***@host"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tolvane::git::without_credentials(c.text), c.shown);
    }
}

TEST(Plain, DropsErrorAndFatalPrefixes) {
    struct Case {
        const char* text;
        const char* plain;
    } cases[] = {
        {"error: fatal: x\nhint: y", "x\nhint: y"},
        {"fatal: a\r\nwarning: b", "a\nwarning: b"},
        {"  error: indented", "  error: indented"},
        {"error:no space", "error:no space"},
        {"fatal: ends with a break\n", "ends with a break"},
        {"error: a\n\nerror: b\n", "a\n\nb"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tolvane::git::plain(c.text), c.plain);
    }
}

TEST(SigningReason, KeepsTheLinesBeforeTheCommitWriteFailure) {
    struct Case {
        const char* stderr;
        const char* reason;
    } cases[] = {
        {"error: gpg failed to sign the data\nfatal: failed to write commit object",
         "gpg failed to sign the data"},
        {"Rebasing (1/2)\nerror: cannot run gpg: No such file\n\n   detail  \nerror: gpg failed to sign the "
         "data\n"
         "fatal: failed to write commit object\nCould not commit",
         "cannot run gpg: No such file detail gpg failed to sign the data"},
        {"fatal: failed to write commit object", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stderr);
        EXPECT_EQ(tolvane::git::signing_reason(c.stderr), c.reason);
    }
}

TEST(SubcommandOf, SkipsOptionsAndSettings) {
    struct Case {
        std::vector<std::string> args;
        const char* subcommand;
    } cases[] = {
        {{"-c", "commit.gpgsign=false", "commit", "--quiet"}, "commit"},
        {{"--no-pager", "log"}, "log"},
        {{"--version"}, ""},
        {{"-c"}, ""},
        {{"", "x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subcommand);
        EXPECT_EQ(tolvane::git::subcommand_of(c.args), c.subcommand);
    }
}

TEST(RepositoryName, IsTheFolderACloneGets) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://host/group/app.git/", "app"}, {"user@host:app.git", "app"}, {"https://host/group/.git", ""},
        {"  /srv/repos/tool  ", "tool"},        {"plain", "plain"},           {"https://host/a/b//", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(tolvane::git::repository_name(c.url), std::optional<std::string>(c.name));
    }
}

}  // namespace
