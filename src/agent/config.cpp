/*
 * Locates the two agent programs and the sandbox they run in, then asks Claude Code which account
 * it is logged in with. AgentConfig::from_env looks for the programs first, then the sandbox, then
 * its relay, and the first thing missing comes back as a SetupProblem. account() runs the found
 * Claude Code and turns its status output into an account kind, and plan() accepts that kind or
 * wraps it in a SetupProblem. The searches get the environment and the running program's path as
 * parameters, so they can be run with other values than the process's own.
 */
#include "agent/config.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdlib>
#include <system_error>

#include "git/git_error.hpp"
#include "process/process.hpp"

namespace tolvane::agent::runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ADAPTER = "claude-agent-acp";
constexpr std::string_view CLAUDE = "claude";

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
// Symbolic links are followed, so a link to a regular file counts; whether the file may be
// executed is not looked at.
bool regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Where /proc/self/exe can't be read the result is none, and find_programs is then left with the
// variables and PATH.
std::optional<fs::path> running_executable() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return std::nullopt;
    return program;
}

// The first character upper-cased (Unicode's simple mapping), the rest unchanged.
std::string capitalised(std::string_view text) {
    utf8proc_int32_t first = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &first);
    // Zero means empty text and a negative length means invalid UTF-8; both give the text back
    // untouched.
    if (length <= 0) return std::string(text);
    // Four bytes hold the longest UTF-8 form of one character. The upper-case form may differ in
    // length from the original, so `written` and `length` are kept apart.
    utf8proc_uint8_t upper[4];
    auto written = utf8proc_encode_char(utf8proc_toupper(first), upper);
    return std::string(reinterpret_cast<const char*>(upper), static_cast<std::size_t>(written)) +
           std::string(text.substr(static_cast<std::size_t>(length)));
}

}  // namespace

std::string SetupProblem::text() const {
    switch (kind) {
        case Kind::ClaudeMissing:
            return fmt::format("Claude Code isn't installed: install it as {} explains", CLAUDE_SETUP_GUIDE);
        case Kind::AdapterMissing:
#ifdef __APPLE__
            return fmt::format("Tolvane's adapter for Claude Code ({}) is missing; reinstall Tolvane",
                               ADAPTER);
#else
            return fmt::format(
                "Tolvane's adapter for Claude Code ({}) is missing; install it with `{}` in Tolvane's "
                "source folder",
                ADAPTER, SETUP_COMMAND);
#endif
        // These kinds carry their whole message in `detail`, written where the problem was found.
        case Kind::SandboxMissing:
        case Kind::RelayMissing:
        case Kind::Other:
            return detail;
        case Kind::NoGitIdentity:
            // fmt::runtime moves the check of the format string from compile time to run time, so
            // a string that doesn't fit the one argument given here throws.
            return fmt::format(fmt::runtime(git::IDENTITY_PROBLEM), detail);
        case Kind::NotLoggedIn:
            return fmt::format("Claude Code isn't logged in; run `{}`", login_command());
        case Kind::WrongAccount:
            return fmt::format("Claude Code is using {}", detail);
    }
    return detail;
}

std::string SetupProblem::claude_command(std::string_view words) const {
    std::string plain_form = fmt::format("claude {}", words);
    if (!claude || !claude->has_filename()) return plain_form;
    std::error_code error;
    if (const char* path = std::getenv("PATH"))
        if (auto on_path = find_in(path, CLAUDE)) {
            // Compares the files themselves, not their spelling, so a link on PATH to the asked
            // program still gives the short form. A failed comparison yields false and falls
            // through to the full path.
            if (fs::equivalent(*on_path, *claude, error)) return plain_form;
        }
    // Quoted for the shell when the path holds anything a shell would read.
    fs::path absolute = fs::absolute(*claude, error);
    std::string text = error ? claude->string() : absolute.string();
    bool plain =
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
        std::string::npos;
    if (!plain) {
        std::string quoted = "'";
        // A single quote can't stand inside single quotes, so each one closes the quotes, adds an
        // escaped quote and reopens them: /opt/it's/claude becomes '/opt/it'\''s/claude'.
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text = quoted + "'";
    }
    return fmt::format("{} {}", text, words);
}

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view doesn't promise, hence the copy. A
        // variable set to nothing gives an empty string, not none, so callers that test only for
        // presence treat it as set.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

// For "/a::/b" this tries /a/name, ./name and /b/name in that order. An empty list counts as one
// empty entry, so the current folder is still tried.
std::optional<fs::path> find_in(std::string_view list, std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = list.find(':', start);
        std::string_view folder = list.substr(start, colon == std::string_view::npos ? colon : colon - start);
        fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
        if (regular_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        start = colon + 1;
    }
}

namespace {

// `name` in the set-up's folder of a source tree that holds the running program's folder, up to three
// folders above it (the build folder, then the board's folder inside it).
std::optional<fs::path> in_setup_folder(const std::optional<fs::path>& executable, std::string_view name) {
    if (!executable || !executable->has_parent_path()) return std::nullopt;
    fs::path folder = executable->parent_path();
    for (int up = 0; up < 4 && !folder.empty(); ++up) {
        fs::path candidate = folder / SETUP_PROGRAMS / name;
        if (regular_file(candidate)) return candidate;
        // The parent of the root is the root itself, so without this stop the same folder would be
        // tried again. A relative path ends with an empty folder instead, which the loop condition
        // catches.
        if (folder == folder.root_path()) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

}  // namespace

std::expected<Programs, SetupProblem> find_programs(const Environment& env,
                                                    const std::optional<fs::path>& executable) {
    std::optional<fs::path> adapter;
    // A set variable is taken as it stands, with no check that the file exists and no search
    // afterwards.
    if (auto set = env("TOLVANE_ACP_ADAPTER")) {
        adapter = fs::path(*set);
    } else if (executable && executable->has_parent_path() &&
               regular_file(executable->parent_path() / ADAPTER)) {
        adapter = executable->parent_path() / ADAPTER;
    } else if (auto path = env("PATH")) {
        adapter = find_in(*path, ADAPTER);
    }
    // Reached with nothing found when PATH is unset as well as when its folders lack the adapter.
    if (!adapter) adapter = in_setup_folder(executable, ADAPTER);
    // Returned before Claude Code is looked for, so when both are missing the user hears of the
    // adapter first.
    if (!adapter) return std::unexpected(SetupProblem{SetupProblem::Kind::AdapterMissing, {}});

    std::optional<fs::path> claude;
    if (auto set = env("TOLVANE_CLAUDE")) {
        claude = fs::path(*set);
    } else if (auto path = env("PATH")) {
        claude = find_in(*path, CLAUDE);
    }
    if (!claude) claude = in_setup_folder(executable, CLAUDE);
    if (!claude) return std::unexpected(SetupProblem{SetupProblem::Kind::ClaudeMissing, {}});
    return Programs{std::move(*adapter), std::move(*claude)};
}

std::expected<AgentConfig, SetupProblem> AgentConfig::from_env(const fs::path& data_dir) {
    auto programs = find_programs(process_environment(), running_executable());
    if (!programs) return std::unexpected(programs.error());
    auto sandbox = sandbox::Sandbox::find();
    if (!sandbox)
        return std::unexpected(SetupProblem{SetupProblem::Kind::SandboxMissing, sandbox.error().text()});
    // Has to come before the sandbox is moved into the result below.
    if (auto missing = relay_problem(*sandbox)) return std::unexpected(std::move(*missing));
    return AgentConfig{std::move(programs->adapter), std::move(programs->claude),
                       std::move(*sandbox).hiding(data_dir), tolvane::sandbox::Egress::process()};
}

std::optional<SetupProblem> relay_problem(const sandbox::Sandbox& sandbox) {
    if (sandbox.backend != sandbox::Backend::Bubblewrap || sandbox.relay) return std::nullopt;
    std::string places;
    if (auto program = running_executable())
        for (const auto& place : sandbox::relay_places(*program)) {
            if (!places.empty()) places += ", ";
            places += place.string();
        }
    return SetupProblem{
        SetupProblem::Kind::RelayMissing,
        fmt::format("agents reach the network from bubblewrap's sandbox only through Tolvane's relay, and {} "
                    "isn't in any of its places ({})",
                    sandbox::RELAY_PROGRAM, places.empty() ? "the running program is unknown" : places)};
}

// A status of {"loggedIn": true, "authMethod": "claude.ai", "subscriptionType": "max"} gives
// "Claude Max"; without the subscription type it gives "Claude". Each value's type is checked
// before it is read, because get throws on a mismatch. A missing or non-text authMethod counts as
// an API key.
std::optional<std::string> account_from_status(const models::Json& status) {
    if (!status.is_object()) return std::nullopt;
    auto logged_in = status.find("loggedIn");
    if (logged_in == status.end() || !logged_in->is_boolean() || !logged_in->get<bool>()) return std::nullopt;
    auto method = status.find("authMethod");
    if (method == status.end() || !method->is_string() || method->get<std::string>() != SUBSCRIPTION_SIGN_IN)
        return std::string("an API key, not a Claude plan");
    auto plan = status.find("subscriptionType");
    if (plan == status.end() || !plan->is_string() || plan->get<std::string>().empty())
        return std::string("Claude");
    return "Claude " + capitalised(plan->get<std::string>());
}

Account AgentConfig::account() const {
    auto command = process::Command::make(claude.string(), {"auth", "status", "--json"});
    // Asked as the agents' sessions run it: a key in the board's environment is blanked for them, so it
    // must not stand for the login here either.
    if (process_environment()("ANTHROPIC_API_KEY")) command.set("ANTHROPIC_API_KEY", "");
    auto ran = process::run_to_end(command);
    if (!ran)
        return std::unexpected(
            fmt::format("can't run Claude Code ({}): {}", claude.string(), ran.error().message()));
    // With exceptions off, unparsable output comes back as a discarded value. The output alone
    // decides here; the exit status isn't consulted.
    auto status = models::Json::parse(ran->out, nullptr, false);
    if (status.is_discarded()) {
        std::string err = process::lossy_text(ran->err);
        auto first = err.find_first_not_of(" \t\r\n\f\v");
        auto last = err.find_last_not_of(" \t\r\n\f\v");
        std::string trimmed =
            first == std::string::npos ? std::string() : err.substr(first, last - first + 1);
        // Only the last line of the error output is reported: "warning\nbad option\n" gives "bad
        // option". Trimming came first, so the newline found here is never a trailing one.
        auto newline = trimmed.find_last_of('\n');
        std::string line = newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty())
            return std::unexpected(std::string("`claude auth status` didn't say who's logged in"));
        return std::unexpected(fmt::format("`claude auth status` didn't say who's logged in: {}", line));
    }
    return account_from_status(status);
}

std::expected<std::string, SetupProblem> AgentConfig::plan() const {
    auto found = account();
    // Adds the asked program and the login-related variables to the problem, so that
    // login_command() can name the same Claude Code that gave the answer.
    auto problem = [&](SetupProblem::Kind kind, std::string detail) {
        auto env = process_environment();
        return std::unexpected(SetupProblem{.kind = kind,
                                            .detail = std::move(detail),
                                            .claude = claude,
                                            .api_key_set = env("ANTHROPIC_API_KEY").has_value(),
                                            .base_url = env("ANTHROPIC_BASE_URL")});
    };
    // `found` has two layers: the outer one fails when Claude Code couldn't be asked, the inner
    // one is empty when nobody is logged in.
    if (!found) return problem(SetupProblem::Kind::Other, found.error());
    if (!*found) return problem(SetupProblem::Kind::NotLoggedIn, {});
    // Relies on the wording from account_from_status: "Claude" and "Claude Max" pass, "an API key,
    // not a Claude plan" doesn't. Changing those texts changes which accounts are accepted.
    if ((*found)->starts_with("Claude")) return **found;
    return problem(SetupProblem::Kind::WrongAccount, **found);
}

}  // namespace tolvane::agent::runner
