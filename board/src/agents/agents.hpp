#pragma once
// The agents host: the board's in-process worker. One thread checks that Claude Code is set up, then
// drives the worker pass by pass (claims under leases, one thread per job, lease renewals, the usage
// pause) until its stop flag is set or an engine error ends it.
//
//     auto agents = Agents::start(engine, data_dir, make_runner);   // or Agents::off()
//     agents.status();                                               // Starting, Running "Claude Max", ...
//     agents.stop->store(true);                                      // at quit: runs are stopped and joined

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "agent/config.hpp"
#include "agent/run_state.hpp"
#include "engine.hpp"
#include "models/lease.hpp"
#include "worker.hpp"

namespace tolvane_board::agents {

using tolvane::agent::runner::SetupProblem;

struct Off {
    bool operator==(const Off&) const = default;
};
struct Starting {
    bool operator==(const Starting&) const = default;
};
struct Running {
    std::string plan;
    bool operator==(const Running&) const = default;
};
struct NotSetUp {
    SetupProblem problem;
    bool operator==(const NotSetUp& other) const { return problem.text() == other.problem.text(); }
};
struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
};

using AgentsStatus = std::variant<Off, Starting, Running, NotSetUp, Failed>;

// What the status bar says for a status.
std::string status_text(const AgentsStatus& status);

// The first project whose git can't commit for want of an identity, as the problem the set-up page
// shows; none when every project's git can commit (or there is none yet).
std::optional<SetupProblem> identity_problem(const tolvane::engine::Engine& engine);

// What runs a job for the host, made once the configuration is known, with its shared usage-limit slot.
struct RunnerParts {
    std::shared_ptr<tolvane::worker::JobRunner> runner;
    tolvane::agent::runner::LimitSlot rate_limit;
};
using RunnerFactory = std::function<RunnerParts(const tolvane::agent::runner::AgentConfig&)>;

// The login check, replaceable for tests; the real one asks Claude Code who is logged in.
using PlanCheck =
    std::function<std::expected<std::string, SetupProblem>(const tolvane::agent::runner::AgentConfig&)>;

class Agents {
  public:
    // Runs nothing, ever.
    static Agents off();
    // Reads the agent configuration; without one the host is NotSetUp at once and starts no thread.
    // Otherwise it starts its thread, which checks the login and that git can commit in every project, and
    // then runs jobs.
    static Agents start(std::shared_ptr<tolvane::engine::Engine> engine,
                        const std::filesystem::path& data_dir, RunnerFactory make_runner,
                        PlanCheck plan_check = {});
    // The same over a configuration already looked for: without one, NotSetUp at once with its problem.
    static Agents start_with(std::shared_ptr<tolvane::engine::Engine> engine,
                             const std::filesystem::path& data_dir,
                             std::expected<tolvane::agent::runner::AgentConfig, SetupProblem> config,
                             RunnerFactory make_runner, PlanCheck plan_check);

    AgentsStatus status() const;
    // The runner's latest usage-limit reading, if any.
    std::optional<tolvane::agent::runner::RateLimit> plan_usage() const;
    // The user chose whether to go on with usage credits: a reading that allows it is no longer limited.
    void credits_chosen(bool use_credits);
    // Whether the host thread has ended (always for a host that started none).
    bool ended() const { return !done_ || done_->load(); }

    // Set at quit; the host stops every run, waits for it and records its outcome.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<tolvane::models::WorkerId> worker;

  private:
    struct Shared {
        std::mutex lock;
        AgentsStatus status = Off{};
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    tolvane::agent::runner::LimitSlot rate_limit_;
    std::shared_ptr<std::atomic<bool>> done_;
};

}  // namespace tolvane_board::agents
