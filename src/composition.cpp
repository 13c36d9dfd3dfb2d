/*
 * Builds the engine, the preview pages and the link between them, then hands out runners and
 * reviewers that share both. `compose` settles the sandbox first, because the engine takes its
 * configuration by move and the previews are confined with the sandbox read back from the engine.
 */
#include "composition.hpp"

#include <utility>

#include "agent/parts.hpp"
#include "models/ids.hpp"
#include "sandbox/mounts.hpp"

namespace tolvane {

using agent::runner::AcpRunner;
using agent::runner::AgentConfig;
using agent::runner::RunLimits;

Composition compose(persistence::file_store::FileStore store, CompositionInput input) {
    auto config = std::move(input.config);
    // The store's root must be read before the store is moved into the engine below; a configured
    // data directory takes precedence over it.
    auto data_dir = config.data_dir ? *config.data_dir : store.root();
    std::optional<sandbox::Sandbox> found = std::move(input.sandbox);
    if (!found)
        if (auto system = sandbox::Sandbox::find()) found = std::move(*system);
    // Egress is set only along with a sandbox; without one the configuration keeps the egress it
    // came with.
    if (found) {
        config.sandbox = std::move(*found).hiding(data_dir);
        config.egress = sandbox::Egress::process();
    }
    Composition made;
    made.engine = std::make_shared<engine::Engine>(std::move(store), std::move(config));
    made.previews = preview::pages::Previews::make();
    if (input.sign_ins) made.previews->keeping_sign_ins(*input.sign_ins);
    // The browser shows the worktrees' pages: it runs confined like their servers.
    if (made.engine->config().sandbox) made.previews->confining_with(*made.engine->config().sandbox);
    // Its pages reach the servers they show and, as the project's agents do, the hosts it allows.
    made.previews->reaching(made.engine->servers(),
                            [engine = std::weak_ptr<engine::Engine>(made.engine)](
                                const models::ProjectId& id) -> std::optional<std::vector<std::string>> {
                                // The callback lives on in the previews, so it holds the engine
                                // weakly and does not keep it alive. A gone engine or a project
                                // that cannot be read gives none, which is distinct from an empty
                                // list of hosts.
                                auto held = engine.lock();
                                if (!held) return std::nullopt;
                                auto project = held->stored_project(id);
                                if (!project) return std::nullopt;
                                return sandbox::Mounts{}.with_network(project->allowed_hosts).network;
                            });
    return made;
}

std::shared_ptr<AcpRunner> Composition::runner(const AgentConfig& config, RunLimits limits) const {
    auto made =
        std::make_shared<AcpRunner>(engine, config, limits, agent::runner::standard_parts(engine, previews));
    made->with_previews(engine->servers(), previews);
    return made;
}

std::function<std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError>()> Composition::reviewer(
    RunLimits limits) const {
    return agent::runner::reviewers(agent::runner::PartsContext{engine, previews}, limits, nullptr);
}

}  // namespace tolvane
