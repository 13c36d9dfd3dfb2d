#pragma once

// Why a git operation failed; `text()` is the sentence users read. Kept apart from the git wrapper so
// that errors which carry it need not see the whole wrapper.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::git {

// The commands that tell git who commits, in every repository of this user; the name and address are
// the user's own.
inline constexpr std::string_view NAME_COMMAND = "git config --global user.name \"Your Name\"";
inline constexpr std::string_view EMAIL_COMMAND = "git config --global user.email \"you@example.com\"";
// Why nothing can be committed in a folder ({}) whose git has no identity.
inline constexpr std::string_view IDENTITY_PROBLEM =
    "git doesn't know who commits in {}, so nothing can be committed there: tell it with `git config "
    "--global user.name \"Your Name\"` and `git config --global user.email \"you@example.com\"`, your own "
    "name and email in the quotes";

struct GitError {
    enum class Kind {
        Spawn,    // git could not be started
        Failed,   // a command ended other than with status 0
        Signing,  // git could not sign a commit
        BadName,  // a name from outside would have been read by git as an option; nothing ran
    };
    Kind kind = Kind::Failed;
    std::error_code os_error;   // Spawn
    std::string subcommand;     // Failed
    std::string command;        // Failed: the command line as logged, without "-C" and the folder
    std::filesystem::path dir;  // Failed
    std::string stderr;         // Failed: git's standard error, trimmed
    std::string reason;         // Signing
    std::string name;           // BadName

    static GitError spawn(std::error_code error);
    static GitError failed(std::string subcommand, std::string command, std::filesystem::path dir,
                           std::string stderr);
    static GitError signing(std::string reason);
    static GitError bad_name(std::string name);

    // A failed command whose git doesn't know who commits (no user.name or user.email it can use).
    bool no_identity() const;

    // "cannot run git ({}); is it installed and on PATH?", "git {} failed: {}\nRan `git {}` in {}",
    // "Git couldn't sign the commit: {}" or "can't pass {} to git: it begins with \"-\"". A command
    // that failed for want of an identity says what sets one (IDENTITY_PROBLEM).
    std::string text() const;
};

}  // namespace tolvane::git
