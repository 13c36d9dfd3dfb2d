#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// The agent's own Claude Code state. Claude Code keeps its settings, tool servers, instructions and
// every conversation in its state folder and configuration file, and the user's own Claude Code runs
// what those name; an agent that could write the user's would plant code there. So each task's agents
// get a state folder of their own under the data directory, named to Claude Code by CLAUDE_CONFIG_DIR,
// which the board fills before every session with what Claude Code needs of the user's: the login's
// access token with its expiry (never the refresh token) and a copy of the configuration file without
// its tool servers and other projects' entries. Nothing is ever read back out of the folder into the
// user's files: whatever runs inside may write it.
//
//     auto home = AgentHome::prepare(AgentHome::folder_for(data_dir, project, task), UserClaude::of_user());
//     mounts.with_agent_home(home->folder);   // writable, and CLAUDE_CONFIG_DIR names it
namespace tolvane::sandbox {

// Where the user's own Claude Code keeps its state.
struct UserClaude {
    std::filesystem::path state;   // the state folder: CLAUDE_CONFIG_DIR, else "~/.claude"
    std::filesystem::path config;  // the configuration file: "<CLAUDE_CONFIG_DIR>/.claude.json", else
                                   // "~/.claude.json"

    // None when neither CLAUDE_CONFIG_DIR nor HOME is set.
    static std::optional<UserClaude> of_user();
    static std::optional<UserClaude> from(const char* config_dir, const char* home);

    std::filesystem::path login() const { return state / ".credentials.json"; }
};

// The file names Claude Code uses inside its state folder.
// What preparing the agent's folder fails with when the data directory has no room left.
inline constexpr std::string_view DATA_DIR_FULL = "the data directory is full";
inline constexpr std::string_view LOGIN_FILE = ".credentials.json";
inline constexpr std::string_view CONFIG_FILE = ".claude.json";

struct AgentHome {
    std::filesystem::path folder;  // the state folder the agent's Claude Code gets
    std::optional<UserClaude> user;
    // While held, the copy of the login is renewed before it lapses (sandbox/login_keeper.hpp).
    std::shared_ptr<void> kept = {};

    // "<data>/projects/<project>/agent-homes/<task>"
    static std::filesystem::path folder_for(const std::filesystem::path& data_dir, const std::string& project,
                                            const std::string& task);

    // Makes the folder (only the user may enter it) and writes the session's part of the user's login
    // and the copy of the configuration into it, replacing whatever a session left there; the error is
    // the sentence.
    [[nodiscard]] static std::expected<AgentHome, std::string> prepare(std::filesystem::path folder,
                                                                       std::optional<UserClaude> user);
};

// The copy a session gets of the user's login (`users_login`, the login file's text): its access token
// with what tells of the account, as JSON text; empty when it has no access token.
std::string login_copy_text(std::string_view users_login);

// Writes the session's part of the user's login (`users_login`, the login file's text) as the copy in
// `folder`, or removes the copy when the login has no access token; the copy's text (empty for none),
// or the system's error.
[[nodiscard]] std::expected<std::string, std::string> write_login_copy(const std::filesystem::path& folder,
                                                                       std::string_view users_login);

// Writes `text` whole to `target` through a file beside it that only the user can read, renamed into
// place; the system's error.
[[nodiscard]] std::expected<void, std::string> write_owner_only(const std::filesystem::path& target,
                                                                const std::string& text);

}  // namespace tolvane::sandbox
