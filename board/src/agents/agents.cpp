/*
 * Runs the agent worker on a detached background thread and lets the rest of the board read its
 * state. Starting returns at once with a handle; the thread then checks the plan and the git
 * identity, and works through passes until it is told to stop. The two sides share a status behind
 * a lock, a stop signal and a done flag, which the thread holds itself and so doesn't depend on
 * the handle it was started from. The rate limit reading is shared with the runner's parts and has
 * a lock of its own.
 */
#include "agents/agents.hpp"

#include <thread>

#include "agent/usage.hpp"
#include "fingerprint/fingerprint.hpp"
#include "git/git.hpp"
#include "telemetry.hpp"

namespace tolvane_board::agents {

namespace tt = tolvane::telemetry;

std::string status_text(const AgentsStatus& status) {
    struct Text {
        std::string operator()(const Off&) const { return "Agents off"; }
        std::string operator()(const Starting&) const { return "Agents starting…"; }
        std::string operator()(const Running& r) const { return "Agents on · " + r.plan; }
        std::string operator()(const NotSetUp&) const { return "Agents aren't set up"; }
        std::string operator()(const Failed& f) const { return f.error; }
    };
    // The visitor needs an overload for every alternative, so a new status without a text fails to
    // compile.
    return std::visit(Text{}, status);
}

// Returns the first project in which git has no identity to commit with, and nothing when there is
// none. Other git errors are passed over here.
std::optional<SetupProblem> identity_problem(const tolvane::engine::Engine& engine) {
    auto projects = engine.store().list_projects();
    if (!projects) return std::nullopt;  // the worker's first pass reports a store it can't read
    for (const auto& project : *projects) {
        auto who = engine.git_in(project.root_path).can_commit();
        if (!who && who.error().no_identity())
            return SetupProblem{SetupProblem::Kind::NoGitIdentity, project.root_path.string()};
    }
    return std::nullopt;
}

Agents Agents::off() {
    return Agents{};
}

Agents Agents::start(std::shared_ptr<tolvane::engine::Engine> engine, const std::filesystem::path& data_dir,
                     RunnerFactory make_runner, PlanCheck plan_check) {
    return start_with(std::move(engine), data_dir, tolvane::agent::runner::AgentConfig::from_env(data_dir),
                      std::move(make_runner), std::move(plan_check));
}

// A failed configuration ends here as NotSetUp. Otherwise everything the handle shares is filled
// in before the thread starts, since the thread copies it from there; the status reads Starting
// until the thread publishes its first result.
Agents Agents::start_with(std::shared_ptr<tolvane::engine::Engine> engine,
                          const std::filesystem::path& data_dir,
                          std::expected<tolvane::agent::runner::AgentConfig, SetupProblem> found,
                          RunnerFactory make_runner, PlanCheck plan_check) {
    Agents agents;
    if (!found) {
        // Nothing to run with: no thread, no runner, no worker id.
        agents.shared_->status = NotSetUp{std::move(found.error())};
        return agents;
    }
    auto config = std::move(*found);
    RunnerParts parts;
    // Must come before config is moved into the thread. Without a factory the runner stays empty,
    // which the thread later reports as Failed.
    if (make_runner) parts = make_runner(config);
    agents.rate_limit_ = parts.rate_limit;
    agents.worker = tolvane::models::WorkerId::make();
    agents.shared_->status = Starting{};
    agents.done_ = std::make_shared<std::atomic<bool>>(false);
    if (!plan_check) plan_check = [](const tolvane::agent::runner::AgentConfig& c) { return c.plan(); };

    auto publish = [shared = agents.shared_](AgentsStatus status) {
        std::lock_guard lock(shared->lock);
        shared->status = std::move(status);
    };
    std::thread([engine = std::move(engine), data_dir, config = std::move(config), runner = parts.runner,
                 id = *agents.worker, stop = agents.stop, done = agents.done_, publish,
                 plan_check = std::move(plan_check)]() mutable {
        // Sets the flag on every way out of the thread's function. Being declared first it is
        // destroyed last, so the flag turns true only after the worker and watcher below are gone.
        struct Done {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Done() { flag->store(true); }
        } mark_done{done};
        auto plan = plan_check(config);
        if (!plan) {
            publish(NotSetUp{plan.error()});
            return;
        }
        if (auto problem = identity_problem(*engine)) {
            publish(NotSetUp{std::move(*problem)});
            return;
        }
        publish(Running{*plan});
        if (!runner) {
            publish(Failed{"agent runs aren't available in this build of the board"});
            return;
        }
        // Claims read every task; the watch over the stored projects lets an idle pass skip them.
        auto watcher = std::make_shared<tolvane_board::fingerprint::Watcher>(data_dir);
        tolvane::worker::Worker worker(
            engine, runner, id, [data_dir] { return tolvane::agent::usage::uses_credits(data_dir); }, {},
            [watcher] { return watcher->changes(); });
        // The worker stops and joins every run before it gives an error back, so no lease it holds
        // can lapse while its job still runs.
        // A pass that fails (a damaged task file, a store that can't be read) shows as Failed with its
        // error until a pass succeeds again.
        auto on_pass = [&, failing = false](const tolvane::engine::Result<void>& passed) mutable {
            // Running is published again only by the first good pass after a failure. Passes that
            // go good, bad, bad, good publish nothing, Failed, Failed, Running.
            if (!passed) {
                publish(Failed{passed.error().text()});
                failing = true;
            } else if (failing) {
                publish(Running{*plan});
                failing = false;
            }
        };
        // An error that ends the worker replaces the status; after a clean end the last one
        // published stays.
        if (auto ended = worker.start(*stop, on_pass); !ended) publish(Failed{ended.error().text()});
    }).detach();
    return agents;
}

AgentsStatus Agents::status() const {
    std::lock_guard lock(shared_->lock);
    return shared_->status;
}

// Empty both when there is no runner to report a limit and when no reading has arrived yet. The
// copy is made while the temporary lock is still held.
std::optional<tolvane::agent::runner::RateLimit> Agents::plan_usage() const {
    if (!rate_limit_) return std::nullopt;
    return *rate_limit_->lock();
}

// Clears the limited mark only when credits were chosen, a reading exists and it allows overage.
// Choosing against credits changes nothing, and the lock is held from the check through the write.
void Agents::credits_chosen(bool use_credits) {
    if (!rate_limit_) return;
    auto reading = rate_limit_->lock();
    if (reading->has_value() && use_credits && (*reading)->overage_allowed) (*reading)->limited = false;
}

}  // namespace tolvane_board::agents
