#pragma once

// The world of a test that runs the real adapter and the real Claude Code, confined by the real
// bubblewrap sandbox with its relay, proxy and tool bridge, against the scripted model service.
//
//     class MyTest : public ::testing::Test {
//         void SetUp() override { TOLVANE_PREPARE_ROAD(road); }
//         testing::AgentRoad road;
//     };
//     testing::ScriptedModel model(road.root(), script);
//     auto config = road.config(model);                    // the adapter and the stand-in `claude`
//     auto mounts = road.reach(model, Mounts::writable_at(work));
//
// `prepare` says why such a test can't run here (no npm packages, no bubblewrap, no relay, a sandbox
// that can't confine), and otherwise readies the home Claude Code expects. `TOLVANE_PREPARE_ROAD`
// skips the test with that reason, except under CI (CI=true), where the reason fails it: a road test
// that skips there proves nothing.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/config.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/mounts.hpp"
#include "sandbox/sandbox.hpp"
#include "support/node_tools.hpp"
#include "support/scripted_model.hpp"

namespace tolvane::testing {

// Whether the tests run under CI, where a missing prerequisite is a failure.
inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

#define TOLVANE_PREPARE_ROAD(road)                                                            \
    do {                                                                                      \
        if (auto reason_ = (road).prepare()) {                                                \
            if (::tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << *reason_; \
            GTEST_SKIP() << *reason_;                                                         \
        }                                                                                     \
    } while (false)

class AgentRoad {
  public:
    // Why the real agent can't run confined here, or none once the world is ready for it.
    std::optional<std::string> prepare() {
        if (auto missing = node_tools_missing()) return missing;
        auto found = Confined::bubblewrap();
        if (!found) return "bubblewrap isn't installed here";
        // The relay where the program finds it: the build tree's, beside the tests' own folder.
        auto relay =
            sandbox::find_relay(std::filesystem::path(TOLVANE_BINARY_DIR) / "tests" / "tolvane_tests");
        if (!relay) return "the relay program isn't built";
        sandbox = *found;
        sandbox.relay = *relay;
        std::filesystem::create_directories(root() / "probe");
        if (auto reason = Confined::cannot_confine(
                sandbox, sandbox::Mounts::writable_at(root() / "probe").with_network({})))
            return reason;
        // Claude Code, and the adapter's check for a bypass mode, read this; it must not leak in.
        world.env().unset("IS_SANDBOX");
        std::filesystem::create_directories(claude_state());
        // Claude Code's state file, which a user who has run it has.
        std::ofstream(root() / "home" / ".claude.json") << "{}";
        return std::nullopt;
    }

    const std::filesystem::path& root() const { return world.root(); }
    // Claude Code's state folder in the test's home.
    std::filesystem::path claude_state() const { return root() / "home" / ".claude"; }
    std::filesystem::path bin() const { return root() / "bin"; }

    // The stand-in `claude` for `model`, written into bin().
    std::filesystem::path claude(const ScriptedModel& model) const { return model.claude_program(bin()); }

    // The real adapter running the stand-in for `model` under `confining` (the prepared sandbox when
    // none is given).
    agent::runner::AgentConfig config(const ScriptedModel& model,
                                      std::optional<sandbox::Sandbox> confining = std::nullopt) const {
        return agent::runner::AgentConfig{node_program("claude-agent-acp"), claude(model),
                                          confining ? *confining : sandbox,
                                          tolvane::sandbox::Egress::process()};
    }

    // `mounts` with what a session against `model` needs beside them: the service's port, the
    // stand-in, Claude Code's package and program.
    sandbox::Mounts reach(const ScriptedModel& model, sandbox::Mounts mounts) const {
        auto host = "localhost:" + std::to_string(model.port());
        if (mounts.network)
            mounts.network->push_back(host);
        else
            mounts.with_network({host});
        mounts.with_readable(bin()).with_program(node_program("claude"));
        return mounts;
    }

    Confined world;
    sandbox::Sandbox sandbox;
};

// The JSON lines of a file such as a transcript, blank lines left out.
inline std::vector<nlohmann::ordered_json> json_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<nlohmann::ordered_json> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
}

}  // namespace tolvane::testing
