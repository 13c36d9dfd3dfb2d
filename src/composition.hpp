#pragma once

// The composition: everything the program runs agents and checks with, put together once over the
// store. The program and its tests make it the same way, so a piece the program leaves out is one its
// tests leave out too. It stands above every other layer of the core: it is where the store, the
// engine, the sandbox, the preview pages and the agents' run parts meet.
//
//     auto made = compose(std::move(store), {.config = EngineConfig::in_data_dir(dir)});
//     auto runner = made.runner(agent_config);       // every run part, the previews and the critique
//     auto reviewer = made.reviewer();               // the reviewer of checks run outside a job

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "agent/config.hpp"
#include "agent/runner.hpp"
#include "checks/run.hpp"
#include "engine.hpp"
#include "persistence/file_store.hpp"
#include "preview/pages/previews.hpp"
#include "sandbox/sandbox.hpp"

namespace tolvane {

struct Composition {
    std::shared_ptr<engine::Engine> engine;  // confined by the sandbox, with its egress and server host
    std::shared_ptr<preview::pages::Previews> previews;

    // The job runner for an agent configuration: the standard parts and the preview pages.
    std::shared_ptr<agent::runner::AcpRunner> runner(const agent::runner::AgentConfig& config,
                                                     agent::runner::RunLimits limits = {}) const;
    // The reviewer of review checks run outside an agent's job ("Run checks" on the board): connected
    // as the data directory's agent configuration says, with the preview tools.
    std::function<std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError>()> reviewer(
        agent::runner::RunLimits limits = {}) const;
};

// What `compose` is given besides the store.
struct CompositionInput {
    // The engine's configuration before confinement; its data directory names where the data lives.
    engine::EngineConfig config;
    // The sandbox; none finds the system's (with its relay), and without one commands run unconfined.
    std::optional<sandbox::Sandbox> sandbox = {};
    // Where the preview keeps its sign-ins; none keeps them in memory only.
    std::optional<std::filesystem::path> sign_ins = {};
};

// The engine over `store`, confined by the sandbox (hiding the data directory) with the process's
// egress, and the preview pages, whose browser is confined by the same sandbox.
Composition compose(persistence::file_store::FileStore store, CompositionInput input);

}  // namespace tolvane
