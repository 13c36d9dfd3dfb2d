#pragma once

#include <expected>
#include <filesystem>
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
inline constexpr std::string_view LOGIN_FILE = ".credentials.json";
inline constexpr std::string_view CONFIG_FILE = ".claude.json";

struct AgentHome {
    std::filesystem::path folder;  // the state folder the agent's Claude Code gets
    std::optional<UserClaude> user;

    // "<data>/projects/<project>/agent-homes/<task>"
    static std::filesystem::path folder_for(const std::filesystem::path& data_dir, const std::string& project,
                                            const std::string& task);

    // Makes the folder (only the user may enter it) and writes the session's part of the user's login
    // and the copy of the configuration into it, replacing whatever a session left there; the error is
    // the sentence.
    [[nodiscard]] static std::expected<AgentHome, std::string> prepare(std::filesystem::path folder,
                                                                       std::optional<UserClaude> user);
};

}  // namespace tolvane::sandbox
