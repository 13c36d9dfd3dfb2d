#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What every git process the board starts may run of a repository's settings. Worktrees are written by
// agents: a folder there with a `.git` of its own (a nested repository, staged as a gitlink) carries a
// configuration nobody here wrote, and git would run the programs it names (a file-system monitor,
// filters, hooks) when it looks inside that folder. So every run gets the same fixed settings:
//
//   - no file-system monitor, here or in any repository git enters;
//   - git never enters a nested repository to see whether its files changed, so its configuration is
//     never read (the commits a gitlink records still show);
//   - no hooks, unless the caller is landing in the user's own repository and asks for its hooks;
//   - no external diff program or text conversion when a diff is shown;
//   - no pager;
//   - when signing, the user's own signing program by absolute path and the user's own key folder.
namespace tolvane::git {

// Whether a run may run the repository's own hooks.
enum class Hooks { None, Users };

// The fixed settings of every run, as (name, value) pairs: those `safe_options` gives with "-c".
std::vector<std::pair<std::string, std::string>> fixed_settings();

// The same settings for a git that runs where the board doesn't start it (every program confined in a
// sandbox): GIT_CONFIG_COUNT, then GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n>, which git reads as
// settings given on its command line, above every configuration file, in each git that git starts
// too.
std::vector<std::pair<std::string, std::string>> fixed_settings_variables();

// The options that go before the subcommand of every run.
std::vector<std::string> safe_options(Hooks hooks);

// `args` with the safe options in front and, for the subcommands that look into the worktree or show
// diffs, the options that keep them out of nested repositories and away from diff programs after the
// subcommand.
std::vector<std::string> safe_arguments(const std::vector<std::string>& args, Hooks hooks);

// The program a bare name runs: the first executable of that name in the absolute folders of `path`
// (relative ones would name a folder of whatever tree git runs in). None when there is none.
std::optional<std::filesystem::path> absolute_program(const std::string& name, const std::string& path);

// What a signing run adds: "-c gpg.program=…" (and the ssh and x509 programs) naming the programs the
// user's settings give (`configured`: setting name to value, absent ones taken as git's defaults)
// by absolute path, and the key folder variable set to the user's own (`gnupg_home`, else
// "$HOME/.gnupg"). The error says why the program can't be named safely: it isn't on PATH's absolute
// folders, or it is a relative path, which would be taken in the worktree being signed.
struct SigningSetup {
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> variables;
};
std::expected<SigningSetup, std::string> signing_setup(
    const std::vector<std::pair<std::string, std::string>>& configured, const std::string& path,
    const std::optional<std::string>& gnupg_home, const std::optional<std::string>& home);

}  // namespace tolvane::git
