#pragma once

// The permission policy: which tools an agent may use, by its role, judged from the request alone
// and the current state of the file system.
//
//     policy::Policy policy{.root = worktree, .allowed = {"npm test"}, .role = policy::Role::Build};
//     policy.decide({.name = "Bash", .input = {{"command", "npm install"}}, .kind = RequestKind::Execute});
//     // "npm may only be run as `npm test`, as the project allows it"
//
// A decision lets the tool run or refuses it with one sentence for the agent; nothing here runs or
// changes anything.
//
// It refuses more than a plain list of allowed programs and paths would, on purpose. A command line
// is read as the shell that runs it would read it (quoting, expansions, substitutions, redirections,
// compound commands, a shell started inside it), and whatever the policy can't prove reads only
// inside the root, or runs no code, is refused, even where the program's own use would be harmless.
// A refusal costs the agent one more try with a plainer command; a wrong allow escapes the root.

#include <array>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/agent_kind.hpp"

namespace tolvane::agent::policy {

// Why a command, a path or a tool is refused; `text()` is the sentence the agent reads, such as
// "npm may only be run as `npm test`, as the project allows it".
struct Refusal {
    std::string sentence;

    std::string text() const { return sentence; }

    bool operator==(const Refusal&) const = default;
};

// ---- Shell words and path confinement ----

// One word of a command line after quote removal and escapes; every "$" and "~" is left in place.
struct Word {
    std::string text;
    // A shell would change this word before the program sees it (a variable, a leading ~, quoting
    // with $'...', braces, glob characters), so it is never taken as a program name or a path.
    bool expands = false;
    // Where in `text` the first glob character that the shell reads as one (unquoted) stands: the
    // shell lists names from the folder that the text before it names.
    std::optional<std::size_t> glob{};

    bool operator==(const Word&) const = default;
};

// Splits a command line into words by shell quoting rules. Refuses every form that would run more
// than one command, substitute a command's output, redirect, or that a shell would read
// differently from this splitter.
[[nodiscard]] std::expected<std::vector<Word>, Refusal> shell_words(std::string_view command);

// The variable's name when `text` is a "NAME=value" assignment word.
std::optional<std::string_view> assigned_variable(std::string_view text);

// Resolves `path` (relative paths against `root`) through links, "." and ".." on the part that exists,
// and gives the resolved path when it lies inside the resolved `root` (the root itself included).
// `place` names the root in refusals: "the worktree", "the repository", or empty.
[[nodiscard]] std::expected<std::filesystem::path, Refusal> confined(const std::filesystem::path& root,
                                                                     std::string_view path,
                                                                     std::string_view place);

// Whether the resolved `path` lies inside a `.git` entry below `root`.
bool under_git(const std::filesystem::path& root, const std::filesystem::path& path);

// ---- The policy ----

enum class Role { Triage, Plan, Build, Review };

// The role of a job's agent: Build for build and resolve jobs. The review role is never derived from a
// job; the reviewer sets it. A merge job has no agent, and asking for its role throws std::logic_error.
Role role_from(models::JobKind kind);

// The word refusals use for what the agent is doing: "triaging", "planning", "building", "reviewing".
std::string_view activity(Role role);

enum class RequestKind { Read, Search, Change, Execute, Fetch, SwitchMode, Other };

// Claude Code's own tools that a session offers; beside them only the tools of our own servers
// ("mcp__tolvane__...", "mcp__preview__...") are let run.
inline constexpr std::array<std::string_view, 7> OFFERED_TOOLS = {"Bash", "Read", "Edit",    "Write",
                                                                  "Glob", "Grep", "TaskStop"};

struct ToolRequest {
    std::string name;      // "Edit", "Bash", or a tool of our own tool servers ("mcp__tolvane__...")
    nlohmann::json input;  // the tool's arguments; null when none
    RequestKind kind = RequestKind::Other;
};

using Decision = std::expected<void, Refusal>;  // allowed, or why not

struct Policy {
    std::filesystem::path root;        // the folder the agent works in
    std::vector<std::string> allowed;  // what a building agent may run: program names or command prefixes
    std::vector<std::filesystem::path> also_readable;
    std::vector<std::filesystem::path> also_changeable;
    Role role = Role::Build;

    [[nodiscard]] Decision decide(const ToolRequest& request) const;

    // The program of a building agent's command that was refused only because nothing allows it,
    // so that it can be offered to the user.
    std::optional<std::string> unlisted_program(const ToolRequest& request) const;

    [[nodiscard]] Decision decide_edit(const nlohmann::json& input) const;
    enum class Access { Reading, Changing };
    [[nodiscard]] Decision decide_paths(std::string_view program, const std::vector<std::string>& paths,
                                        Access access) const;
    [[nodiscard]] std::expected<std::filesystem::path, Refusal> readable_path(std::string_view path) const;
    [[nodiscard]] std::expected<std::filesystem::path, Refusal> changeable_path(std::string_view path) const;

  private:
    Decision decide_command(const nlohmann::json& input) const;
    Decision decide_read(std::string_view tool, const nlohmann::json& input) const;
    std::string_view place() const;
};

}  // namespace tolvane::agent::policy
