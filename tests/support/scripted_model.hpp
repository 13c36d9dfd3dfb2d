#pragma once

// The scripted model service (tests/node/model_server.mjs) on loopback, and a stand-in for the
// `claude` program that runs the real Claude Code against it with no account.
//
//     testing::ScriptedModel model(dir, script);          // listening once constructed
//     auto claude = model.claude_program(dir / "bin");     // for TOLVANE_CLAUDE or AgentConfig::claude
//     ... run the agent ...
//     auto asked = model.requests();                       // one JSON value per request, in order
//     model.rescript(more);                                // later requests follow this script
//
// The stand-in answers `auth status --json` as a logged-in Claude Max account, and otherwise runs the
// real Claude Code with the service's address and a dummy key. Being a program of its own, it works
// inside the sandbox too, where the service's port is reached as an allowed local port.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/node_tools.hpp"

namespace tolvane::testing {

class ScriptedModel {
  public:
    ScriptedModel(const std::filesystem::path& dir, const nlohmann::json& script)
        : script_(dir / "model-script.json"), log_(dir / "model-requests.jsonl") {
        std::ofstream(script_) << script.dump();
        std::ofstream(log_).flush();
        server_.emplace(std::vector<std::string>{node_executable().string(),
                                                 (node_script_dir() / "model_server.mjs").string(),
                                                 script_.string(), log_.string()});
        std::string line = server_->read_line();
        if (!line.starts_with("listening "))
            throw std::runtime_error("the scripted model didn't start: " + line);
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
    }

    std::uint16_t port() const { return port_; }

    // Replaces the script; the next request is answered from it, each rule's earlier uses still
    // counted by its place in the list.
    void rescript(const nlohmann::json& script) const {
        auto fresh = script_;
        fresh += ".new";
        std::ofstream(fresh) << script.dump();
        std::filesystem::rename(fresh, script_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Writes the stand-in program into `folder` and gives its path. It reaches the service at `url`
    // (its own address unless given another), with `exports` ("NAME=value" words) set too. With
    // `run_may_say_where`, an ANTHROPIC_BASE_URL the run was given (a project's variable) wins.
    std::filesystem::path claude_program(const std::filesystem::path& folder, std::string url = {},
                                         const std::string& exports = {},
                                         bool run_may_say_where = false) const {
        if (url.empty()) url = this->url();
        std::filesystem::create_directories(folder);
        auto path = folder / "claude";
        std::ofstream out(path);
        out << "#!/bin/sh\n"
               "if [ \"$1\" = auth ] && [ \"$2\" = status ]; then\n"
               "  echo '{\"loggedIn\": true, \"authMethod\": \"claude.ai\", \"subscriptionType\": \"max\"}'\n"
               "  exit 0\n"
               "fi\n"
               "export ANTHROPIC_BASE_URL="
            << (run_may_say_where ? "\"${ANTHROPIC_BASE_URL:-" + url + "}\"" : "'" + url + "'")
            << "\n"
               "export ANTHROPIC_API_KEY=sk-scripted-not-a-key\n"
               "export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 "
               "DISABLE_ERROR_REPORTING=1\n"
               "export ENABLE_TOOL_SEARCH=false\n";
        if (!exports.empty()) out << "export " << exports << "\n";
        out << "exec '" << node_program("claude").string() << "' \"$@\"\n";
        out.close();
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // The requests the service answered so far: "offered" (tool names), "text" (the last user
    // message's text), "results" ({tool, text, error}), "images" (how many that message holds),
    // "messages" (how many the conversation holds) and "rule" (the index that answered, or null).
    std::vector<nlohmann::json> requests() const {
        std::ifstream in(log_);
        std::vector<nlohmann::json> out;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // What the tools answered the model, request by request (the rule that answered, the tool results it
    // was sent and the start of its text), for telling why a script went astray.
    std::string answers() const {
        std::string out;
        for (const auto& request : requests())
            out += request.value("rule", nlohmann::json()).dump() + " " + request["results"].dump() + " \"" +
                   request.value("text", std::string()).substr(0, 160) + "\"\n";
        return out;
    }

    // The indexes of the rules that answered, in order, leaving out unscripted answers.
    std::vector<int> rules_used() const {
        std::vector<int> out;
        for (const auto& request : requests())
            if (request.contains("rule") && request["rule"].is_number())
                out.push_back(request["rule"].get<int>());
        return out;
    }

  private:
    std::filesystem::path script_;
    std::filesystem::path log_;
    std::optional<Spawned> server_;
    std::uint16_t port_ = 0;
};

}  // namespace tolvane::testing
