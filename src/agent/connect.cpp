#include "agent/connect.hpp"

#include <array>
#include <system_error>

#include "agent/bridge.hpp"
#include "agent/policy.hpp"
#include "process/process.hpp"
#include "proxy/tool_bridge.hpp"
#include "read_whole.hpp"
#include "sandbox/environment.hpp"
#include "write_whole.hpp"

namespace tolvane::agent::runner {

namespace fs = std::filesystem;
using models::Json;

namespace {

// NODE_EXTRA_CA_CERTS when it names an existing regular file.
std::optional<std::string> extra_certificates(const Environment& env) {
    auto value = env("NODE_EXTRA_CA_CERTS");
    if (!value) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(fs::path(*value), error)) return std::nullopt;
    return value;
}

// Tools a session doesn't offer, asked about all the same should one be offered after all (a later
// Claude Code that adds a tool of its own beside the ones named, or one that leaves the list aside).
constexpr std::array ALSO_ASKED = {"MultiEdit",
                                   "NotebookEdit",
                                   "LS",
                                   "TaskOutput",
                                   "BashOutput",
                                   "KillShell",
                                   "WebFetch",
                                   "WebSearch",
                                   "Task",
                                   "Agent",
                                   "TodoWrite",
                                   "Skill",
                                   "ListMcpResourcesTool",
                                   "ReadMcpResourceTool"};

// The settings' file in the data directory.
constexpr std::string_view SETTINGS_FILE = "agent-settings.json";

}  // namespace

Json session_settings() {
    // Claude Code approves on its own what it takes for reading (ls, grep -R, rg --follow, git status,
    // a Read or a search of any path) and asks the client only about the rest, so the board's policy
    // would never see those. An ask rule for a tool comes before every approval of Claude Code's own,
    // so with one for each tool every use of it is asked of the board. (The tool servers' tools are
    // asked about anyway: nothing approves them.)
    Json ask = Json::array();
    for (std::string_view tool : policy::OFFERED_TOOLS) ask.push_back(tool);
    for (const char* more : ALSO_ASKED) ask.push_back(more);
    // Claude Code runs git status and git log in the worktree as it starts, for instructions on
    // committing that agents don't follow (Tolvane commits their work), and git there runs what the
    // worktree's repositories configure.
    return Json{{"permissions", Json{{"ask", std::move(ask)}}}, {"includeGitInstructions", false}};
}

std::expected<fs::path, std::string> write_session_settings(const fs::path& data_dir) {
    fs::path file = data_dir / SETTINGS_FILE;
    const std::string text = session_settings().dump();
    // Left as it is when it holds them: a running Claude Code may be watching the file.
    if (read_whole(file) == text) return file;
    auto written = write_whole(file, text, {.make_folders = true});
    if (!written) return std::unexpected("can't write the agents' settings: " + written.error().text());
    return file;
}

Json session_options(const std::optional<std::string>& model, const std::optional<models::Effort>& effort,
                     const std::optional<std::string>& resume, const fs::path& settings) {
    Json options = Json::object();
    options["settingSources"] = Json::array();
    options["strictMcpConfig"] = true;
    options["extraArgs"] = Json{{"disable-slash-commands", nullptr}};
    Json offered = Json::array();
    for (std::string_view tool : policy::OFFERED_TOOLS) offered.push_back(tool);
    options["tools"] = offered;
    options["env"] = Json{{"ENABLE_TOOL_SEARCH", "false"},
                          {"MCP_TOOL_TIMEOUT", "1800000"},
                          {"CLAUDE_CODE_AUTO_COMPACT_WINDOW", "200000"}};
    options["settings"] = process::lossy_text(settings.native());
    if (model) options["model"] = *model;
    if (effort) options["effort"] = std::string(models::effort_text(*effort));
    if (resume) options["resume"] = *resume;
    return Json{{"claudeCode", Json{{"options", std::move(options)}}}};
}

std::vector<std::pair<std::string, std::string>> adapter_environment(const AgentConfig& config,
                                                                     const Environment& env) {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("CLAUDE_CODE_EXECUTABLE", process::lossy_text(config.claude.string()));
    out.emplace_back("DISABLE_AUTOUPDATER", "1");
    out.emplace_back("CLAUDE_CODE_CERT_STORE", "bundled");
    // A streamed answer that breaks off or can't be read is not asked for again without streaming: when
    // that answer can't be read either, Claude Code ends the turn as if the user had interrupted it and
    // says nothing of why, so the run would read it as the agent's own finish. Without the second
    // request the turn fails with "API Error: " and the reason.
    out.emplace_back("CLAUDE_CODE_DISABLE_NONSTREAMING_FALLBACK", "1");
    // With a login Claude Code also talks to its maker's hosts on the side (telemetry, error reports,
    // registries): a project whose model service is elsewhere may not reach them, and their refusals
    // would read as the model service failing.
    out.emplace_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    if (auto certificates = extra_certificates(env)) out.emplace_back("NODE_EXTRA_CA_CERTS", *certificates);
    // Claude Code must use the user's plan, never a key that happens to be in the environment.
    if (env("ANTHROPIC_API_KEY")) out.emplace_back("ANTHROPIC_API_KEY", "");
    return out;
}

protocol::Conductor AgentConfig::connect(const sandbox::Mounts& mounts) const {
    return connect(mounts, process_environment());
}

protocol::Conductor AgentConfig::connect(const sandbox::Mounts& given, const Environment& env) const {
    sandbox::Mounts mounts = given;
    mounts.with_program(adapter).with_program(claude);

    std::shared_ptr<proxy::ToolBridge> bridge;
    if (mounts.network) {
        auto started = proxy::ToolBridge::start();
        if (started) {
            bridge = std::make_shared<proxy::ToolBridge>(std::move(*started));
            mounts.bridge = sandbox::BridgeEnd{bridge->socket(), bridge->port()};
        }
    }
    if (auto certificates = extra_certificates(env)) mounts.with_readable(fs::path(*certificates));

    sandbox::WrappedCommand wrapped = sandbox.wrap(mounts, adapter, {}, egress);
    protocol::Conductor conductor;
    conductor.name = "tolvane";
    conductor.agent = sandbox::confined_command(wrapped);
    conductor.agent.held = std::move(wrapped.held);
    conductor.agent.program = process::lossy_text(wrapped.program.string());
    for (auto& argument : conductor.agent.args) argument = process::lossy_text(argument);
    for (auto& [name, value] : adapter_environment(*this, env)) conductor.agent.set(name, value);
    // A session of its own (a group of its own, as ever): no controlling terminal inside the sandbox.
    conductor.agent.new_session = true;
    if (bridge)
        conductor.proxies.push_back(std::make_shared<sandbox_tools::ToolsThroughBridge>(std::move(bridge)));
    return conductor;
}

}  // namespace tolvane::agent::runner
