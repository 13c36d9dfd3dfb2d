#include "git/safe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git/git.hpp"
#include "support/expected.hpp"
#include "support/git_repo.hpp"

// Each program a repository's settings can name, planted where an agent could write it: the board's
// own git never runs it. Every case first shows that plain git, given the same tree, does run it, so
// the plant is a real one.
namespace {

namespace fs = std::filesystem;
using tolvane::git::Git;
using tolvane::git::Hooks;
using tolvane::testing::GitRepo;

// A program that leaves a mark when it runs and otherwise does what git expects of it: passes its
// input through (a filter or text conversion) and succeeds.
fs::path planted_program(const GitRepo& repo, const std::string& name, const fs::path& mark) {
    fs::path program = repo.beside(name);
    repo.write(name, "#!/bin/sh\ntouch '" + mark.string() + "'\ncat \"$@\" 2>/dev/null || cat\nexit 0\n",
               repo.beside(""));
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// A repository nested in the worktree, committed, with one file changed since (same size, so that a
// status must read it again to tell).
fs::path nested_repository(GitRepo& repo) {
    fs::path sub = repo.root() / "sub";
    fs::create_directories(sub);
    repo.git({"init", "--quiet", "--initial-branch=main"}, sub);
    repo.git({"config", "user.name", "Agent"}, sub);
    repo.git({"config", "user.email", "agent@example.com"}, sub);
    repo.write("file.txt", "aaaa\n", sub);
    repo.commit("nested", sub);
    return sub;
}

struct Plant {
    const char* name;
    std::function<void(GitRepo&, const fs::path& mark)> plant;
    // What plain git runs to show the plant works; then the board's operations run.
    std::vector<std::string> plain;
};

class SafeGit : public ::testing::TestWithParam<Plant> {};

TEST_P(SafeGit, APlantedSettingNeverRuns) {
    GitRepo repo;
    repo.write("README", "hello\n");
    std::string base = repo.commit("base");
    fs::path mark = repo.beside("ran");
    GetParam().plant(repo, mark);
    fs::remove(mark);

    // The plant is real: git without the safe settings runs it.
    try {
        repo.git(GetParam().plain);
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(fs::exists(mark)) << "the planted program didn't run under plain git";
    fs::remove(mark);
    repo.git({"reset", "--quiet", "--hard", base});
    GetParam().plant(repo, mark);
    fs::remove(mark);

    Git git = repo.wrapper();
    auto step = [&](const char* name, bool done) {
        EXPECT_TRUE(done) << name;
        EXPECT_FALSE(fs::exists(mark)) << "the board's git ran the planted program in " << name;
    };
    step("is_clean", git.is_clean().has_value());
    step("changes_since", git.changes_since(base).has_value());
    step("status", git.run({"status", "--short"}).has_value());
    step("files", git.files().has_value());
    step("commit_all", git.commit_all("work").has_value());
    step("is_clean after", git.is_clean().has_value());
    step("changes_since after", git.changes_since(base).has_value());
    step("commit_changes", git.commit_changes("HEAD").has_value());
    step("log", git.run({"log", "-p", "-1"}).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SafeGit,
    ::testing::Values(
        Plant{
            "nested_fsmonitor",
            [](GitRepo& repo, const fs::path& mark) {
                fs::path sub = nested_repository(repo);
                repo.git({"add", "--all"});  // the nested repository is staged as a gitlink
                repo.git({"config", "core.fsmonitor", planted_program(repo, "monitor", mark).string()}, sub);
                repo.write("file.txt", "bbbb\n", sub);
            },
            {"status", "--porcelain"}},
        Plant{"nested_filter",
              [](GitRepo& repo, const fs::path& mark) {
                  fs::path sub = nested_repository(repo);
                  repo.git({"add", "--all"});
                  repo.git({"config", "filter.planted.clean", planted_program(repo, "filter", mark).string()},
                           sub);
                  repo.write(".gitattributes", "* filter=planted\n", sub);
                  repo.write("file.txt", "bbbb\n", sub);
              },
              {"status", "--porcelain"}},
        Plant{"hooks",
              [](GitRepo& repo, const fs::path& mark) {
                  fs::path hook = planted_program(repo, "hook", mark);
                  for (const char* name :
                       {"pre-commit", "commit-msg", "post-commit", "reference-transaction"}) {
                      fs::create_directories(repo.root() / ".git/hooks");
                      fs::copy_file(hook, repo.root() / ".git/hooks" / name,
                                    fs::copy_options::overwrite_existing);
                  }
                  repo.write("work.txt", "work\n");
              },
              {"commit", "--quiet", "--all", "--allow-empty", "-m", "plain"}},
        Plant{"worktree_hooks_path",
              [](GitRepo& repo, const fs::path& mark) {
                  // A relative hooks folder is taken in the worktree, where an agent writes.
                  repo.git({"config", "core.hooksPath", ".hooks"});
                  fs::create_directories(repo.root() / ".hooks");
                  fs::copy_file(planted_program(repo, "hook", mark), repo.root() / ".hooks/pre-commit",
                                fs::copy_options::overwrite_existing);
                  repo.write("work.txt", "work\n");
              },
              {"commit", "--quiet", "--allow-empty", "-m", "plain"}},
        Plant{"external_diff",
              [](GitRepo& repo, const fs::path& mark) {
                  repo.git({"config", "diff.external", planted_program(repo, "differ", mark).string()});
                  repo.write("README", "changed\n");
              },
              {"diff", "HEAD"}},
        Plant{"textconv",
              [](GitRepo& repo, const fs::path& mark) {
                  repo.git({"config", "diff.planted.textconv", planted_program(repo, "conv", mark).string()});
                  repo.write(".gitattributes", "* diff=planted\n");
                  repo.write("README", "changed\n");
              },
              {"diff", "HEAD"}}),
    [](const ::testing::TestParamInfo<Plant>& info) { return std::string(info.param.name); });

// Landing in the user's own checkout is where their hooks run: the same hook that never runs on an
// agent's worktree runs when main moves there.
TEST(SafeGitHooks, RunOnlyWhenAskedFor) {
    GitRepo repo;
    repo.write("README", "hello\n");
    std::string base = repo.commit("base");
    repo.git({"checkout", "--quiet", "-b", "work"});
    repo.write("README", "changed\n");
    std::string work = repo.commit("work");
    repo.git({"checkout", "--quiet", "main"});
    fs::path mark = repo.beside("ran");
    fs::create_directories(repo.root() / ".git/hooks");
    fs::copy_file(planted_program(repo, "hook", mark), repo.root() / ".git/hooks/post-merge");

    ASSERT_OK(repo.wrapper().merge_fast_forward(work));
    EXPECT_FALSE(fs::exists(mark));
    repo.git({"reset", "--quiet", "--hard", base});
    ASSERT_OK(repo.wrapper().with_user_hooks().merge_fast_forward(work));
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_EQ(repo.wrapper().with_user_hooks().in_dir(repo.root()).hooks, Hooks::Users);
}

TEST(SafeGitArguments, GoAroundTheCallersSubcommand) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> after;  // what follows the fixed options
    } cases[] = {
        {{"status", "--porcelain"}, {"status", "--ignore-submodules=dirty", "--porcelain"}},
        {{"-c", "core.quotepath=false", "diff", "HEAD"},
         {"-c", "core.quotepath=false", "diff", "--ignore-submodules=dirty", "--no-ext-diff", "--no-textconv",
          "HEAD"}},
        {{"show", "--format="},
         {"show", "--ignore-submodules=dirty", "--no-ext-diff", "--no-textconv", "--format="}},
        {{"diff-files", "--quiet"}, {"diff-files", "--ignore-submodules=dirty", "--quiet"}},
        {{"commit", "-m", "status"}, {"commit", "-m", "status"}},
        {{"--version"}, {"--version"}},
    };
    for (const auto& c : cases) {
        auto full = tolvane::git::safe_arguments(c.args, Hooks::None);
        auto fixed = tolvane::git::safe_options(Hooks::None);
        ASSERT_GE(full.size(), fixed.size());
        EXPECT_EQ(std::vector<std::string>(full.begin(), full.begin() + fixed.size()), fixed);
        EXPECT_EQ(std::vector<std::string>(full.begin() + fixed.size(), full.end()), c.after);
    }
    auto with_hooks = tolvane::git::safe_options(Hooks::Users);
    EXPECT_EQ(std::find(with_hooks.begin(), with_hooks.end(), "core.hooksPath=/dev/null"), with_hooks.end());
    auto without = tolvane::git::safe_options(Hooks::None);
    EXPECT_NE(std::find(without.begin(), without.end(), "core.hooksPath=/dev/null"), without.end());
}

// A signer named by a bare name is found only in PATH's absolute folders: one planted in the worktree
// and reachable through a relative PATH entry never runs, and a relative path is refused.
TEST(SafeGitSigning, RunsOnlyTheUsersOwnSigner) {
    GitRepo repo;
    repo.write("README", "hello\n");
    std::string base = repo.commit("base");
    repo.write("README", "changed\n");
    repo.commit("work");
    fs::path mark = repo.beside("ran");
    fs::path planted = planted_program(repo, "gpg", mark);
    fs::copy_file(planted, repo.root() / "gpg");
    fs::copy_file(planted, repo.root() / "sign.sh");
    // The user's own signer, which signs anything, in a folder of PATH after a relative entry.
    repo.write("bin/gpg",
               "#!/bin/sh\ncat >/dev/null\necho '[GNUPG:] SIG_CREATED D 1 8 00 1 X' >&2\n"
               "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nfake\\n-----END PGP SIGNATURE-----\\n'\n",
               repo.beside(""));
    fs::permissions(repo.beside("bin/gpg"), fs::perms::owner_all);
    repo.git({"config", "commit.gpgsign", "true"});

    Git git = repo.wrapper();
    git.env.emplace_back("PATH", ".:" + repo.beside("bin").string() + ":" + std::string(std::getenv("PATH")));
    auto signed_commit = git.commit_tree("HEAD", base, "squashed", true);
    ASSERT_TRUE(signed_commit.has_value()) << signed_commit.error().text();
    EXPECT_NE(repo.git({"cat-file", "commit", *signed_commit}).find("gpgsig"), std::string::npos);
    ASSERT_OK(git.sign_since(base));
    EXPECT_FALSE(fs::exists(mark));

    repo.git({"config", "gpg.program", "./sign.sh"});
    auto refused = git.commit_tree("HEAD", base, "squashed", true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(),
              "Git couldn't sign the commit: the signing program ./sign.sh is named by "
              "a relative path");
    EXPECT_FALSE(git.sign_since(base).has_value());
    EXPECT_FALSE(fs::exists(mark));
}

TEST(SafeGitSigning, NamesTheProgramAndKeyFolder) {
    auto setup = tolvane::git::signing_setup({{"gpg.format", "ssh"}, {"gpg.ssh.program", "sh"}},
                                             "relative:/bin", std::nullopt, "/home/u");
    ASSERT_TRUE(setup.has_value()) << setup.error();
    EXPECT_EQ(setup->options, (std::vector<std::string>{"-c", "gpg.ssh.program=/bin/sh"}));
    EXPECT_EQ(setup->variables,
              (std::vector<std::pair<std::string, std::string>>{{"GNUPGHOME", "/home/u/.gnupg"}}));

    auto openpgp = tolvane::git::signing_setup({{"gpg.program", "/opt/signer"}}, "/bin", "/keys", "/home/u");
    ASSERT_TRUE(openpgp.has_value()) << openpgp.error();
    EXPECT_EQ(openpgp->options, (std::vector<std::string>{"-c", "gpg.program=/opt/signer", "-c",
                                                          "gpg.openpgp.program=/opt/signer"}));
    EXPECT_EQ(openpgp->variables, (std::vector<std::pair<std::string, std::string>>{{"GNUPGHOME", "/keys"}}));

    auto missing = tolvane::git::signing_setup({}, "relative", std::nullopt, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "the signing program gpg isn't on PATH");
}

}  // namespace

namespace {

// A worktree's .gitmodules is the agent's: git reads a gitlink's entry there to show it, and a setting
// it can't read there (a command to update with) ends plain git's log, show and diff; the board's git
// reads none of it, and nothing named there runs.
TEST(SafeGitModules, AnAgentsSubmoduleSettingsDontStopTheBoardsGit) {
    GitRepo repo;
    repo.write("README", "hello\n");
    std::string base = repo.commit("base");
    nested_repository(repo);
    fs::path mark = repo.beside("ran");
    repo.write(".gitmodules", "[submodule \"sub\"]\n\tpath = sub\n\turl = ./sub\n\tupdate = !touch '" +
                                  mark.string() + "'\n");
    repo.git({"add", "--all"});
    std::string planted = repo.commit("the agent's submodule");
    repo.write("README", "changed\n");

    EXPECT_THROW(repo.git({"log", "-p", "-1"}), std::exception) << "plain git reads the planted setting";

    Git git = repo.wrapper();
    struct Step {
        const char* name;
        bool done;
    } steps[] = {
        {"log", git.run({"log", "-p", "-1"}).has_value()},
        {"show", git.run({"show", planted}).has_value()},
        {"diff", git.run({"diff", base}).has_value()},
        {"diff-tree", git.run({"diff-tree", "-r", "-p", planted}).has_value()},
        {"status", git.run({"status", "--short"}).has_value()},
        {"changes_since", git.changes_since(base).has_value()},
        {"is_clean", git.is_clean().has_value()},
        {"commit_all", git.commit_all("work").has_value()},
    };
    for (const auto& step : steps) EXPECT_TRUE(step.done) << step.name;
    EXPECT_FALSE(fs::exists(mark));
}

// Left out of "add", a nested repository still has its new commit staged.
TEST(SafeGitAdd, StagesANestedRepositorysNewCommit) {
    GitRepo repo;
    repo.write("README", "hello\n");
    repo.commit("base");
    fs::path sub = nested_repository(repo);
    Git git = repo.wrapper();
    ASSERT_OK(git.commit_all("with the nested repository"));
    std::string first = repo.trimmed({"rev-parse", "HEAD"}, sub);
    EXPECT_EQ(repo.trimmed({"ls-tree", "HEAD", "sub"}), "160000 commit " + first + "\tsub");
    repo.write("more.txt", "more\n", sub);
    std::string second = repo.commit("more", sub);
    repo.write("README", "changed\n");
    ASSERT_OK(git.commit_all("moved on"));
    EXPECT_EQ(repo.trimmed({"ls-tree", "HEAD", "sub"}), "160000 commit " + second + "\tsub");
    EXPECT_EQ(repo.read("README"), "changed\n");
    EXPECT_EQ(tolvane::testing::must(git.is_clean()), true);
}

}  // namespace
