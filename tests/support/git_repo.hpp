#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "git/git.hpp"
#include "process/process.hpp"
#include "support/sandbox_folders.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::testing {

using GitEnv = std::vector<std::pair<std::string, std::string>>;

// Keeps test repositories away from the settings of whoever runs the tests, and from any repository
// around the temporary folder.
inline GitEnv isolated_git_env(const std::filesystem::path& ceiling) {
    return {{"GIT_CONFIG_GLOBAL", "/dev/null"},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_CEILING_DIRECTORIES", ceiling.string()}};
}

// A git repository in a temporary folder, on branch main, with an identity of its own and unsigned
// commits. Set-up commands that fail throw: the test cannot go on without them.
class GitRepo {
  public:
    GitRepo() : GitRepo("repo") {}
    explicit GitRepo(const std::string& name)
        : root_(std::filesystem::canonical(temp_.path()) / name),
          env_(isolated_git_env(root_.parent_path())) {
        std::filesystem::create_directories(root_);
        git({"init", "--quiet", "--initial-branch=main"});
        git({"config", "user.name", "Test Person"});
        git({"config", "user.email", "test@example.com"});
        git({"config", "commit.gpgsign", "false"});
    }

    const std::filesystem::path& root() const { return root_; }
    // A folder beside the repository for worktrees, clones and the like.
    std::filesystem::path beside(const std::string& name) const { return root_.parent_path() / name; }
    const GitEnv& env() const { return env_; }
    tolvane::git::Git wrapper() const { return tolvane::git::Git::make(root_, env_); }

    // Runs git in `dir` (the repository by default); its standard output, untrimmed.
    std::string git(std::vector<std::string> args, const std::filesystem::path& dir = {}) const {
        std::vector<std::string> full = {"-C", (dir.empty() ? root_ : dir).string()};
        full.insert(full.end(), args.begin(), args.end());
        tolvane::process::Command command = tolvane::process::Command::make("git", full);
        command.variables = env_;
        auto output = tolvane::process::run_to_end(command);
        if (!output) throw std::runtime_error("cannot run git: " + output.error().message());
        if (output->status != 0) throw std::runtime_error("git failed: " + output->err);
        return output->out;
    }
    std::string trimmed(std::vector<std::string> args, const std::filesystem::path& dir = {}) const {
        std::string out = git(std::move(args), dir);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    void write(const std::filesystem::path& relative, const std::string& content,
               const std::filesystem::path& dir = {}) const {
        auto file = (dir.empty() ? root_ : dir) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }
    std::string read(const std::filesystem::path& relative) const {
        std::ifstream in(root_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Stages everything and commits it; the new commit's id.
    std::string commit(const std::string& message, const std::filesystem::path& dir = {}) const {
        git({"add", "--all"}, dir);
        git({"commit", "--quiet", "--allow-empty", "--allow-empty-message", "-m", message}, dir);
        return trimmed({"rev-parse", "HEAD"}, dir);
    }
    std::string rev(const std::string& name) const { return trimmed({"rev-parse", name}); }

  private:
    TempDir temp_;
    SandboxFoldersRemoved sandbox_folders_{temp_.path()};  // of the repository and what is beside it
    std::filesystem::path root_;
    GitEnv env_;
};

}  // namespace tolvane::testing
