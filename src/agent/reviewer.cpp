#include "agent/reviewer.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "agent/connect.hpp"
#include "agent/outcomes.hpp"
#include "agent/policy.hpp"
#include "agent/prompts/instructions.hpp"
#include "agent/prompts/review.hpp"
#include "agent/runner.hpp"
#include "agent/session.hpp"
#include "agent/tools/review.hpp"
#include "agent/transcript.hpp"
#include "checks/run.hpp"
#include "git/git.hpp"
#include "models/agent_kind.hpp"
#include "models/check.hpp"
#include "models/clock.hpp"
#include "models/design.hpp"
#include "models/project.hpp"
#include "models/quoted.hpp"
#include "models/task.hpp"
#include "models/text.hpp"
#include "sandbox/agent_home.hpp"
#include "sandbox/login_keeper.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::agent::review {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Outcome = std::expected<checks::Review, checks::ReviewError>;
using checks::ReviewError;

namespace {

constexpr std::string_view TARGET = "tolvane::agent::review";

std::unexpected<ReviewError> failure(std::string sentence) {
    return std::unexpected(ReviewError{std::move(sentence)});
}

using tolvane::models::utc_now;

// The stop reason as the protocol's own type names it: "max_tokens" is MaxTokens.
std::string stop_reason_name(std::string_view reason) {
    std::string name;
    bool upper = true;
    for (char c : reason) {
        if (c == '_') {
            upper = true;
            continue;
        }
        name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return name;
}

void note_outcome(const Outcome& outcome, std::uint64_t tool_calls) {
    if (!outcome) {
        telemetry::warn(TARGET, "review couldn't be done",
                        {{"error", telemetry::first_line(outcome.error().text())}});
        return;
    }
    std::uint64_t blocking = 0;
    for (const auto& finding : outcome->findings)
        if (finding.blocking) ++blocking;
    telemetry::info(TARGET, "review ended",
                    {{"passed", blocking == 0},
                     {"findings", static_cast<std::uint64_t>(outcome->findings.size())},
                     {"blocking", blocking},
                     {"tool_calls", tool_calls}});
}

}  // namespace

SharedConnector connector_of(runner::AgentConfig config) {
    return std::make_shared<const Connector>(
        [config = std::move(config)](const sandbox::Mounts& mounts) { return config.connect(mounts); });
}

std::string outcome_text(const Outcome& outcome) {
    if (outcome) return fmt::format("Ok({})", checks::debug_text(*outcome));
    return fmt::format("Err({})", models::quote(outcome.error().text()));
}

std::expected<AcpReviewer, ReviewError> AcpReviewer::from_env(std::shared_ptr<const engine::Engine> engine) {
    auto config = TRY_AS(runner::AgentConfig::from_env(engine->data_dir()), ReviewError::of);
    return make(std::move(engine), std::move(config), RunLimits{});
}

std::expected<AcpReviewer, ReviewError> AcpReviewer::make(std::shared_ptr<const engine::Engine> engine,
                                                          runner::AgentConfig config, RunLimits limits) {
    return make(std::move(engine), connector_of(std::move(config)), limits);
}

std::expected<AcpReviewer, ReviewError> AcpReviewer::make(std::shared_ptr<const engine::Engine> engine,
                                                          SharedConnector connect, RunLimits limits) {
    return AcpReviewer(std::move(engine), std::move(connect), limits);
}

AcpReviewer& AcpReviewer::with_previews(ReviewPreviews previews) {
    previews_ = std::move(previews);
    return *this;
}

std::expected<models::Project, ReviewError> AcpReviewer::effective_project(const models::Task& task) const {
    auto project = TRY_AS(engine_->stored_project(task.project_id), ReviewError::of);
    return task.settings(project);
}

Outcome AcpReviewer::review(const models::Task& task, const models::CheckDefinition& check,
                            models::ReviewType review_type) {
    if (!task.worktree) return failure("the task has no worktree to review");
    auto project = effective_project(task);
    if (!project) return std::unexpected(std::move(project.error()));

    const auto& worktree = *task.worktree;
    auto diff = git::Git::make(worktree.path, {}).changes_since(worktree.base_commit);
    if (!diff) return std::unexpected(ReviewError::of(diff.error()));
    auto instructions = prompt::read_instructions(worktree.path);

    std::optional<prompt::ReviewDesigns> designs;
    if (task.plan && !models::built_designs(task.plan->designs, task.plan->decisions).empty()) {
        designs.emplace();
        designs->designs_dir = engine_->designs_dir(task.project_id, task.id);
        for (const auto& presented : task.presented)
            if (auto path = engine_->screenshot_path(task.project_id, task.id, presented.screenshot.file))
                designs->screenshots.push_back(std::move(*path));
    }
    // Without preview tools to offer, the prompt mustn't promise them.
    const bool tries = previews_ && previews_->tools && !project->servers.empty();

    SessionDescription description;
    description.prompt =
        prompt::review_prompt(task, *project, review_type, *diff, instructions, designs, &check, tries);
    if (!task.attachments.empty())
        description.readable.push_back(engine_->attachments_dir(task.project_id, task.id));
    if (designs) {
        description.readable.push_back(designs->designs_dir);
        if (!designs->screenshots.empty())
            description.readable.push_back(designs->screenshots.front().parent_path());
    }
    description.work_folder = worktree.path;
    description.kind = std::string(REVIEW_KIND);
    description.tries = tries;
    return session(task, *project, description);
}

Outcome AcpReviewer::critique_designs(const models::Task& task) {
    auto project = effective_project(task);
    if (!project) return std::unexpected(std::move(project.error()));
    if (!task.plan) return failure("the task has no plan to critique");

    auto designs_dir = engine_->designs_dir(task.project_id, task.id);
    SessionDescription description;
    description.prompt = prompt::design_critique_prompt(task, *project, *task.plan, designs_dir);
    description.readable.push_back(designs_dir);
    if (!task.attachments.empty())
        description.readable.push_back(engine_->attachments_dir(task.project_id, task.id));
    description.work_folder = project->root_path;
    description.kind = std::string(CRITIQUE_KIND);
    description.tries = false;
    return session(task, *project, description);
}

Outcome AcpReviewer::session(const models::Task& task, const models::Project& project,
                             const SessionDescription& description) {
    telemetry::Span span(TARGET, "review",
                         {{"project", project.id.short_form()},
                          {"task", task.id.short_form()},
                          {"kind", description.kind},
                          {"tries", description.tries}});

    policy::Policy policy{.root = description.work_folder,
                          .allowed = {},
                          .also_readable = description.readable,
                          .also_changeable = {},
                          .role = policy::Role::Review};

    auto mounts = sandbox::Mounts::read_only(description.work_folder);
    mounts.with_readable(project.root_path);
    for (const auto& folder : description.readable) mounts.with_readable(folder);
    // The reviewer keeps its Claude Code state in the task's own folder, never the user's.
    auto agent_home = sandbox::AgentHome::prepare(
        sandbox::AgentHome::folder_for(engine_->data_dir(), project.id.stored(), task.id.stored()),
        sandbox::UserClaude::of_user());
    if (!agent_home) return failure(agent_home.error());
    agent_home->kept = sandbox::login_keeper().keep(agent_home->folder);
    auto settings = runner::write_session_settings(engine_->data_dir());
    if (!settings) return failure(settings.error());
    mounts.with_agent_home(agent_home->folder).with_readable(*settings).with_network(project.allowed_hosts);
    mounts.owned_by(fmt::format("{}/{}", project.id.to_string(), task.id.short_form()));
    mounts.with_env(project.env);

    const auto started = utc_now();
    runner::RunState fresh;
    fresh.data_dir = engine_->data_dir();
    fresh.transcript =
        transcript::open_transcript(engine_->data_dir(), project.id, task.id, description.kind, started);
    fresh.secrets = project.secrets;
    if (clock_) {
        fresh.now = clock_;
        fresh.started = clock_();
        fresh.turn_started = fresh.started;
    }
    auto run_state = runner::make_shared_run_state(std::move(fresh));
    run_state->lock()->record(transcript::line(started, "prompt", description.prompt));

    auto finish = [&](Outcome outcome) {
        std::uint64_t tool_calls = 0;
        {
            auto state = run_state->lock();
            tool_calls = state->tool_calls;
        }
        note_outcome(outcome, tool_calls);
        run_state->lock()->record(transcript::line(utc_now(), "review", outcome_text(outcome)));
        return outcome;
    };

    auto slot = std::make_shared<tools::ReviewSlot>();
    auto cut = runner::make_cut_slot();

    std::optional<asio::io_context> io;
    try {
        io.emplace(1);
    } catch (const std::exception& e) {
        return finish(failure(fmt::format("can't start the agent's runtime: {}", e.what())));
    }

    std::optional<std::string> model;
    if (auto named = project.model_for(models::AgentKind::Review)) model = std::string(*named);

    runner::SessionInputs inputs;
    inputs.connection = (*connect_)(mounts);
    inputs.reconnect = [connect = connect_, mounts] { return (*connect)(mounts); };
    inputs.cwd = description.work_folder;
    inputs.settings = *settings;
    inputs.first_prompt = {protocol::TextBlock{description.prompt}};
    inputs.model = model;
    inputs.effort = project.effort_for(models::AgentKind::Review);
    inputs.role_server = tools::review_server(slot);
    if (previews_ && description.tries && previews_->tools)
        inputs.preview_server = previews_->tools(*previews_, task, run_state);
    else
        inputs.preview_server = runner::no_preview();
    inputs.run = run_state;
    inputs.cut = cut;
    // A review check ends with its turn, its limits or a failure; a design critique also with its job.
    inputs.stop = stop_;
    inputs.limits = limits_;
    inputs.turns = []() -> asio::awaitable<std::optional<runner::Prompt>> { co_return std::nullopt; };
    inputs.policy = std::move(policy);
    inputs.tick = tick_;
    // A reviewer waits on the model service as a build's agent does, and says so as it happens.
    auto watch = std::make_shared<runner::ConnectionWatch>(
        mounts.owner, mounts.network, runner::model_service_target(mounts.env), run_state);
    inputs.each_tick = [watch] { watch->look(); };

    auto result = asio::co_spawn(*io, runner::session(std::move(inputs)), asio::use_future);
    io->run();
    std::optional<runner::SessionEnd> end;
    std::optional<std::string> thrown;
    try {
        end = result.get();
    } catch (const std::exception& e) {
        thrown = e.what();
    }

    bool limited = false;
    {
        auto state = run_state->lock();
        limited = state->last_limit && state->last_limit->limited;
    }
    std::optional<runner::Cut> the_cut = *cut->lock();

    if (limited) return finish(failure("the Claude plan's usage limit was reached"));
    if (the_cut == runner::Cut::ToolCalls)
        return finish(
            failure(fmt::format("the reviewer reached the limit of {} tool calls", limits_.max_tool_calls)));
    if (the_cut) return finish(failure("the review took too long"));
    if (thrown) return finish(failure(fmt::format("the agent stopped unexpectedly: {}", *thrown)));
    if (!*end) return finish(failure(runner::session_failure(end->error())));
    if (**end != "end_turn")
        return finish(failure(fmt::format("the review ended early ({})", stop_reason_name(**end))));
    auto submitted = slot->take();
    if (!submitted) return finish(failure("the reviewer finished without submitting a review"));
    return finish(std::move(*submitted));
}

std::function<std::expected<std::unique_ptr<checks::Reviewer>, ReviewError>()> reviewer_maker(
    std::shared_ptr<const engine::Engine> engine, SharedConnector connect, RunLimits limits,
    std::optional<ReviewPreviews> previews) {
    return
        [engine = std::move(engine), connect = std::move(connect), limits,
         previews = std::move(previews)]() -> std::expected<std::unique_ptr<checks::Reviewer>, ReviewError> {
            auto made = AcpReviewer::make(engine, connect, limits);
            if (!made) return std::unexpected(std::move(made.error()));
            if (previews) made->with_previews(*previews);
            return std::make_unique<AcpReviewer>(std::move(*made));
        };
}

}  // namespace tolvane::agent::review
