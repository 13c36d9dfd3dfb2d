#pragma once

// Where the agent programs are, and who Claude Code is logged in as.
//
//     auto config = AgentConfig::from_env(data_dir);   // or a SetupProblem the board shows
//     auto plan = config->plan();                       // "Claude Max", or a SetupProblem
//
// The adapter is found by TOLVANE_ACP_ADAPTER, else beside the running program, else on PATH, else
// where the set-up puts it in the source tree above the running program ("node/node_modules/.bin");
// Claude Code by TOLVANE_CLAUDE, else on PATH, else in that same set-up folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/protocol/acp.hpp"
#include "models/json.hpp"
#include "sandbox/mounts.hpp"
#include "sandbox/sandbox.hpp"

namespace tolvane::agent::runner {

// Where Claude Code's setup guide is.
inline constexpr std::string_view CLAUDE_SETUP_GUIDE = "https://docs.anthropic.com/en/docs/claude-code/setup";
// What Claude Code's status says for a sign-in with a Claude subscription account.
inline constexpr std::string_view SUBSCRIPTION_SIGN_IN = "claude.ai";

// Why agents can't start; `text()` is the whole message the user sees.
struct SetupProblem {
    enum class Kind {
        ClaudeMissing,
        AdapterMissing,
        SandboxMissing,
        Other,
        NotLoggedIn,
        WrongAccount,
        RelayMissing,
        // git can't commit: nothing an agent builds could be kept.
        NoGitIdentity,
    };
    Kind kind;
    // The text of SandboxMissing, RelayMissing and Other; the account kind of WrongAccount; the folder
    // where git can't commit of NoGitIdentity.
    std::string detail;
    // The Claude Code that was asked (NotLoggedIn, WrongAccount, Other), for the command that logs in.
    std::optional<std::filesystem::path> claude = {};
    // What the board's own environment holds that bears on the login (NotLoggedIn, WrongAccount, Other):
    // whether ANTHROPIC_API_KEY is set, which the agents never use, and ANTHROPIC_BASE_URL, which they
    // don't inherit.
    bool api_key_set = false;
    std::optional<std::string> base_url = {};

    std::string text() const;
    // A command line of the asked Claude Code with `words`: "claude {words}" when the PATH finds that
    // same program by its name, else its full path (quoted for the shell when needed) first.
    std::string claude_command(std::string_view words) const;
    // "claude auth login", as above.
    std::string login_command() const { return claude_command("auth login"); }
    bool operator==(const SetupProblem&) const = default;
};

// The account kind ("Claude", "Claude Max", "an API key, not a Claude plan"), none when nobody is
// logged in, or the failure text when Claude Code couldn't be asked.
using Account = std::expected<std::optional<std::string>, std::string>;

// Reads one environment variable; none when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view)>;
// The process's own environment.
Environment process_environment();

// The first folder of the ":"-separated `list` that holds a regular file `name` (an empty entry is
// the current folder).
std::optional<std::filesystem::path> find_in(std::string_view list, std::string_view name);

// The adapter and Claude Code, in that order of search, from the variables and the running program's
// path (none when unknown).
// The folder into which the set-up installs the agent programs, relative to the source tree.
inline constexpr std::string_view SETUP_PROGRAMS = "node/node_modules/.bin";
// The command that installs them there, run in the source tree.
inline constexpr std::string_view SETUP_COMMAND = "bash scripts/setup-npm.sh";

struct Programs {
    std::filesystem::path adapter;
    std::filesystem::path claude;
};
[[nodiscard]] std::expected<Programs, SetupProblem> find_programs(
    const Environment& env, const std::optional<std::filesystem::path>& executable);

// A bubblewrap sandbox without its relay can't give agents the network they are allowed: the problem
// that says so, naming where the relay was looked for; none for a sandbox that needs no relay or has one.
std::optional<SetupProblem> relay_problem(const sandbox::Sandbox& sandbox);

// The account kind that a parsed `claude auth status --json` names, or none for nobody logged in.
std::optional<std::string> account_from_status(const models::Json& status);

struct AgentConfig {
    std::filesystem::path adapter;
    std::filesystem::path claude;
    sandbox::Sandbox sandbox;
    // Where sessions with a restricted network get their way out; none leaves them without one.
    std::optional<sandbox::Egress> egress = {};

    // Finds the programs and the sandbox, and hides `data_dir` from every sandboxed program.
    [[nodiscard]] static std::expected<AgentConfig, SetupProblem> from_env(
        const std::filesystem::path& data_dir);

    // Runs `claude auth status --json` once and waits for it, however long it takes.
    Account account() const;
    // The account kind when it names a Claude plan.
    [[nodiscard]] std::expected<std::string, SetupProblem> plan() const;

    // The connection to a sandboxed adapter for one session (nothing starts yet): the adapter wrapped
    // by the sandbox with Claude Code's variables, and the tool bridge proxy when the mounts restrict
    // the network. Defined with the connection, in connect.cpp.
    protocol::Conductor connect(const sandbox::Mounts& mounts) const;
    protocol::Conductor connect(const sandbox::Mounts& mounts, const Environment& env) const;
};

}  // namespace tolvane::agent::runner
