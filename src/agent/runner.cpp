#include "agent/runner.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>

#include "agent/allowed_programs.hpp"
#include "agent/outcomes.hpp"
#include "agent/policy.hpp"
#include "agent/prompts/role.hpp"
#include "agent/prompts/shared.hpp"
#include "agent/prompts/turns.hpp"
#include "agent/session.hpp"
#include "agent/transcript.hpp"
#include "checks/run.hpp"
#include "checks/standing.hpp"
#include "engine/frames.hpp"
#include "engine/merge.hpp"
#include "models/agent_kind.hpp"
#include "models/check_result.hpp"
#include "models/clock.hpp"
#include "models/feedback.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "models/project.hpp"
#include "models/refusals.hpp"
#include "models/setup.hpp"
#include "models/task.hpp"
#include "preview/browser/browser.hpp"
#include "preview/servers/host.hpp"
#include "sandbox/agent_home.hpp"
#include "signals.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::runner {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using models::JobKind;
using models::JobOutcome;

namespace {

constexpr std::string_view TARGET = "tolvane::agent::runner";

using tolvane::models::utc_now;

JobOutcome failed(std::string text) {
    return JobOutcome{JobOutcome::Failed{std::move(text)}};
}

void note_merge_finished(const std::string& outcome) {
    telemetry::info(TARGET, "merge finished", {{"outcome", outcome}});
}

void note_session_starting(const std::string& model, const std::string& effort, bool continuing) {
    telemetry::info(TARGET, "session starting",
                    {{"model", model}, {"effort", effort}, {"continuing", continuing}});
}

void note_session_ended(const std::string& outcome, const std::string& cut, std::uint64_t tool_calls,
                        std::uint64_t context) {
    telemetry::info(TARGET, "session ended",
                    {{"outcome", outcome}, {"cut", cut}, {"tool_calls", tool_calls}, {"context", context}});
}

// Keeps the session on the task for the next run of its kind, or forgets the kind's session, by the
// engine's rule: once the task has left the job's stage nothing is kept, so a conversation the move
// dropped (a replan mid-build) never comes back.
void keep_session(const engine::Engine& engine, const models::Job& job,
                  std::optional<models::AgentSession> session) {
    if (auto kept = engine.keep_session(job.project_id, job.task_id, job.kind, std::move(session)); !kept)
        telemetry::info(TARGET, "session not kept", {{"reason", kept.error().text()}});
}

}  // namespace

std::optional<fs::path> claude_state_from(const char* config_dir, const char* home) {
    if (config_dir) return fs::path(config_dir);
    if (home) return fs::path(home) / ".claude";
    return std::nullopt;
}

std::shared_ptr<protocol::ToolServer> no_preview() {
    return std::make_shared<protocol::ToolServer>("preview", "");
}

AcpRunner::AcpRunner(std::shared_ptr<engine::Engine> engine, AgentConfig config, RunLimits limits,
                     RunParts parts)
    : claude_state_(claude_state_from(std::getenv("CLAUDE_CONFIG_DIR"), std::getenv("HOME"))),
      limits_(limits),
      engine_(std::move(engine)),
      config_(std::make_shared<AgentConfig>(std::move(config))),
      rate_limit_slot_(make_limit_slot()),
      parts_(std::move(parts)) {}

AcpRunner& AcpRunner::with_previews(std::shared_ptr<engine::ServerHost> servers,
                                    std::shared_ptr<preview::pages::Previews> previews) {
    servers_ = std::move(servers);
    previews_ = std::move(previews);
    return *this;
}

git::Git AcpRunner::git(fs::path dir) const {
    return engine_->git_in(std::move(dir));
}

PreviewChoice AcpRunner::preview_choice(const models::Job& job, const models::Project& project) const {
    if (!previews_ || !parts_.preview_tools) return PreviewChoice::None;
    if (job.kind == JobKind::Build && !project.servers.empty()) return PreviewChoice::Full;
    if (job.kind == JobKind::Plan && preview::browser::find_chromium()) return PreviewChoice::Full;
    return PreviewChoice::None;
}

std::shared_ptr<protocol::ToolServer> AcpRunner::preview_server(const models::Job& job,
                                                                const models::Project& project,
                                                                SharedRunState state) const {
    if (preview_choice(job, project) == PreviewChoice::Full)
        return parts_.preview_tools(job, std::move(state));
    return no_preview();
}

JobOutcome AcpRunner::run_merge(const models::Job& job) {
    std::unique_ptr<checks::Reviewer> reviewer;
    if (parts_.reviewer) {
        auto made = parts_.reviewer(config_, limits_);
        if (!made) return failed(made.error().text());
        reviewer = std::move(*made);
    }
    auto merged = engine_->merge_confirmed(job.project_id, job.task_id, utc_now, reviewer.get(),
                                           previews_ ? servers_.get() : nullptr);
    if (!merged) return failed(merged.error().text());
    // Conflicts, stops and holds are on the task now; the job itself did its part.
    note_merge_finished(merged->debug());
    return JobOutcome{JobOutcome::Succeeded{}};
}

JobOutcome AcpRunner::run(const models::Job& job, const worker::StopFlag& stop) {
    if (job.kind == JobKind::Merge) return run_merge(job);
    std::optional<asio::io_context> io;
    try {
        io.emplace(1);
    } catch (const std::exception& e) {
        return failed(fmt::format("can't start the agent's runtime: {}", e.what()));
    }
    static const std::atomic<bool> never{false};
    const std::atomic<bool>& flag = stop ? *stop : never;
    auto result = asio::co_spawn(*io, run_session(job, flag), asio::use_future);
    io->run();
    JobOutcome outcome;
    try {
        outcome = result.get();
    } catch (const std::exception& e) {
        outcome = failed(fmt::format("the agent stopped unexpectedly: {}", e.what()));
    }
    engine_->note_refused_hosts(job.project_id, utc_now());
    return outcome;
}

asio::awaitable<JobOutcome> AcpRunner::run_session(models::Job job, const std::atomic<bool>& stop) {
    const auto started = std::chrono::steady_clock::now();
    const fs::path data_dir = engine_->data_dir();

    auto task = engine_->load_task(job.project_id, job.task_id);
    if (!task) co_return failed(task.error().text());
    auto stored_project = engine_->load_project(job.project_id);
    if (!stored_project) co_return failed(stored_project.error().text());
    auto project = task->settings(*stored_project);

    const bool building = job.kind == JobKind::Build || job.kind == JobKind::Resolve;
    fs::path workdir;
    if (building) {
        if (!task->worktree) co_return failed("the task has no worktree");
        workdir = task->worktree->path;
    } else {
        workdir = project.root_path;
    }

    std::optional<fs::path> attachments;
    if (!task->attachments.empty()) {
        attachments = engine_->attachments_dir(job.project_id, job.task_id);
    }
    // A planning agent draws designs only where a browser can show them back to it.
    std::optional<fs::path> design_workspace;
    std::shared_ptr<preview::pages::Previews> design_previews;
    if (job.kind == JobKind::Plan && previews_ && preview::browser::find_chromium()) {
        auto made = engine_->design_workspace(job.project_id, job.task_id);
        if (!made) co_return failed(made.error().text());
        design_workspace = std::move(*made);
        design_previews = previews_;
    }
    std::optional<fs::path> designs_folder;
    if (task->plan && job.kind == JobKind::Build &&
        !models::built_designs(task->plan->designs, task->plan->decisions).empty())
        designs_folder = engine_->designs_dir(job.project_id, job.task_id);
    std::optional<fs::path> design_root = designs_folder;
    if (design_workspace) {
        design_root = design_workspace->has_parent_path() ? std::optional(design_workspace->parent_path())
                                                          : std::nullopt;
    }

    auto programs = allowed_programs(project, *task);
    std::vector<fs::path> readable, writable;
    if (attachments) readable.push_back(*attachments);
    if (designs_folder) readable.push_back(*designs_folder);
    if (design_workspace) writable.push_back(*design_workspace);

    auto mounts = building ? sandbox::Mounts::writable_at(workdir).with_readable(project.root_path)
                           : sandbox::Mounts::read_only(workdir);
    if (attachments) mounts.with_readable(*attachments);
    if (design_workspace) mounts.with_writable(*design_workspace);
    if (designs_folder) mounts.with_readable(*designs_folder);
    // The task's agents keep their Claude Code state in a folder of their own, never the user's.
    auto agent_home = sandbox::AgentHome::prepare(
        sandbox::AgentHome::folder_for(data_dir, job.project_id.stored(), job.task_id.stored()),
        sandbox::UserClaude::of_user());
    if (!agent_home) co_return failed(agent_home.error());
    mounts.with_agent_home(agent_home->folder).with_network(project.allowed_hosts);
    mounts.owned_by(fmt::format("{}/{}", job.project_id.to_string(), job.task_id.short_form()));
    mounts.with_env(project.env);

    std::optional<std::string> services_failure;
    std::optional<std::string> worktree_status;
    bool prepared = false;
    if (building) {
        if (auto aborted = engine_->abort_rebase(job.project_id, job.task_id); !aborted)
            co_return failed(fmt::format("can't abandon an earlier rebase: {}", aborted.error().text()));
        if (auto caught = engine_->catch_up_with_main(job.project_id, job.task_id, utc_now()); !caught)
            co_return failed(fmt::format("can't rebase onto the main branch: {}", caught.error().text()));
        task = engine_->load_task(job.project_id, job.task_id);
        if (!task) co_return failed(task.error().text());
        auto ready = engine_->prepare_worktree(job.project_id, job.task_id, utc_now);
        if (ready) {
            task = std::move(*ready);
            prepared = true;
        } else {
            auto text = ready.error().text();
            if (ready.error().kind == engine::EngineError::Kind::SetupFailed) {
                task = engine_->load_task(job.project_id, job.task_id);
                if (!task) co_return failed(task.error().text());
            } else if (ready.error().kind == engine::EngineError::Kind::Services) {
                services_failure = text;
            } else {
                co_return failed(text);
            }
        }
        if (servers_) {
            auto services = servers_->ready_services(job.task_id);
            auto with = preview::servers::with_services(project, services);
            std::vector<std::string> hosts = project.allowed_hosts;
            for (const auto& host : with.allowed_hosts)
                if (std::find(project.allowed_hosts.begin(), project.allowed_hosts.end(), host) ==
                    project.allowed_hosts.end())
                    hosts.push_back(host);
            mounts.with_network(hosts);
            for (auto& variable : preview::servers::server_env(services))
                mounts.env.push_back(std::move(variable));
        }
        if (auto status = git(workdir).run({"status", "--short"})) worktree_status = *status;
    }

    // The newest unapplied batch's time, found before it is shared: the guard's lock isn't reentrant.
    auto unapplied = task->unapplied_feedback();
    std::optional<models::Timestamp> newest;
    for (const auto* batch : unapplied)
        if (!newest || batch->given_at > *newest) newest = batch->given_at;
    auto feedback_shown = std::make_shared<Guarded<std::optional<models::Timestamp>>>(newest);

    std::shared_ptr<RunChecker> checker;
    if (building) {
        if (!parts_.checker) co_return failed("the run's checker is missing");
        checker = parts_.checker(
            CheckerInputs{job, workdir, project.main_branch, limits_, feedback_shown, config_});
    }

    std::vector<models::ResultPair> failing;
    std::optional<Conflicts> conflicts;
    if (building && prepared && steps_done(*task) && !build_needs_agent(*task) && unapplied.empty() &&
        worktree_status && worktree_status->empty()) {
        auto settled = co_await checker->finish_without_agent();
        if (!settled) co_return failed(settled.error().text());
        if (std::holds_alternative<AllSatisfied>(*settled)) co_return JobOutcome{JobOutcome::Succeeded{}};
        if (auto* found = std::get_if<Conflicts>(&*settled)) {
            conflicts = std::move(*found);
        } else {
            failing = std::move(std::get<Failures>(*settled).results);
            if (auto why = models::unfixable(failing)) co_return failed(std::move(*why));
        }
    }
    if (checker) {
        auto state = checker->checking().lock();
        state->fix_rounds = failing.empty() ? 0 : 1;
        state->last_conflicts = conflicts;
        state->conflict_rounds = conflicts ? 1 : 0;
        state->rebase_stopped = conflicts.has_value();
    }

    prompt::PromptInput input;
    input.kind = job.kind;
    input.project = project;
    input.task = *task;
    input.workspace = workdir;
    input.attachments_dir = attachments;
    input.designs_dir = design_root;
    input.allowed_programs = programs;
    input.failed_checks = failing;
    input.conflicts = conflicts;
    input.uncommitted = worktree_status;
    if (auto found = read_instructions(workdir))
        input.instructions = prompt::Instructions{found->first, found->second};
    if (job.kind == JobKind::Triage)
        if (auto tasks = engine_->list_tasks(job.project_id))
            for (auto& other : *tasks)
                if (other.id != task->id && other.stage != models::TaskStage::Cancelled)
                    input.other_tasks.push_back(std::move(other));
    if (auto lease = engine_->load_lease(job.project_id, job.task_id); lease && *lease)
        input.interrupted = (*lease)->attempts > 1;
    input.can_preview = job.kind == JobKind::Build && previews_ && !project.servers.empty();
    auto full_prompt = prompt::prompt(input);
    if (services_failure)
        full_prompt = fmt::format(
            "{}\n\n## The worktree's services didn't start\n\n{}\n\nFix what makes them fail, such as the "
            "compose file "
            "they run, or ask the user about what you can't fix; Tolvane starts them again before your next "
            "run of "
            "the checks.\n",
            full_prompt, *services_failure);

    std::optional<models::AgentSession> kept;
    std::string turn_prompt = full_prompt;
    for (const auto& session : task->sessions)
        if (session.kind == job.kind && session_saved(agent_home->folder, session.id))
            if (auto last = read_last_prompt(data_dir, job)) {
                kept = session;
                turn_prompt = prompt::since_last_turn(*last, full_prompt);
            }

    const auto run_start = utc_now();
    RunState fresh;
    fresh.data_dir = data_dir;
    fresh.transcript = transcript::open_transcript(data_dir, job.project_id, job.task_id,
                                                   transcript::session_kind(job.kind), run_start);
    fresh.shared_limit = rate_limit_slot_;
    fresh.secrets = project.secrets;
    auto run_state = make_shared_run_state(std::move(fresh));
    {
        auto state = run_state->lock();
        state->started = started;
        state->timing("prepared");
    }
    std::vector<const models::Feedback*> to_show;
    for (const auto* batch : unapplied)
        if (!kept || batch->given_at > kept->last_run) to_show.push_back(batch);
    // The drawings go with the first prompt of a build's conversation; a continued one has them already.
    std::vector<fs::path> drawings;
    if (designs_folder && !kept) drawings = prompt::design_drawings(*task->plan, *designs_folder);
    auto content = prompt_with_screenshots(*engine_, job, *task, turn_prompt, to_show, !kept, drawings,
                                           *run_state, run_start);
    if (!content) co_return failed(std::move(content.error()));

    auto finished = std::make_shared<std::atomic<bool>>(false);
    RunCheckFn run_check = checker ? make_run_check(checker, run_state) : RunCheckFn{};
    auto turns = std::make_shared<Turns>();
    turns->checker = checker;
    turns->engine = engine_;
    turns->job = job;
    turns->run_state = run_state;
    turns->finished = finished;
    turns->feedback_shown = feedback_shown;
    turns->started = run_start;
    if (job.kind == JobKind::Plan && parts_.critique) turns->critique = parts_.critique(config_, limits_);
    auto cut = make_cut_slot();
    auto preview = preview_server(job, project, run_state);

    std::optional<std::string> model;
    if (auto named = project.model_for(job.kind)) model = std::string(*named);
    auto effort = project.effort_for(job.kind);
    note_session_starting(model.value_or("default"),
                          effort ? std::string(models::effort_text(*effort)) : "None", kept.has_value());

    // An agent allowed some hosts never starts with no network at all.
    if (mounts.network)
        if (auto missing = relay_problem(config_->sandbox)) co_return failed(missing->text());
    SessionInputs inputs;
    inputs.connection = config_->connect(mounts);
    inputs.cwd = workdir;
    inputs.first_prompt = std::move(*content);
    inputs.model = model;
    inputs.effort = effort;
    if (kept) inputs.resume = kept->id;
    if (parts_.role_server)
        inputs.role_server = parts_.role_server(RoleInputs{job, finished, make_progress_mark(run_state),
                                                           feedback_shown, run_check, design_previews});
    inputs.preview_server = preview;
    inputs.run = run_state;
    inputs.cut = cut;
    inputs.stop = &stop;
    inputs.limits = limits_;
    inputs.turns = [turns]() { return next_turn(*turns); };
    inputs.policy = policy::Policy{.root = workdir,
                                   .allowed = programs,
                                   .also_readable = readable,
                                   .also_changeable = writable,
                                   .role = policy::role_from(job.kind)};
    auto end = co_await session(std::move(inputs));
    agent_home->keep_refreshed_login();

    std::optional<std::string> session_id;
    std::uint64_t context = 0;
    std::vector<std::pair<std::string, std::string>> refused;
    {
        auto state = run_state->lock();
        session_id = std::exchange(state->session_id, std::nullopt);
        context = state->context_used;
        refused = std::move(state->refused_programs);
    }
    if (session_id && save_last_prompt(data_dir, job, full_prompt, project.secrets))
        keep_session(*engine_, job, models::AgentSession{job.kind, *session_id, run_start, context});
    else
        keep_session(*engine_, job, std::nullopt);
    if (building) (void)engine_->abort_rebase(job.project_id, job.task_id);
    for (const auto& [program, command] : refused)
        (void)engine_->note_refusal(job.project_id, models::RefusalKind::Program, program, command,
                                    utc_now());

    bool stopped = stop.load() || signals::STOPPED.load();
    std::optional<std::string> on;
    if (auto reloaded = engine_->load_task(job.project_id, job.task_id)) on = working_on(*reloaded);
    auto the_cut = *cut->lock();
    std::optional<RateLimit> last_limit = run_state->lock()->last_limit;
    auto result = outcome(end, stopped, the_cut, last_limit, limits_, on, utc_now());
    if (std::holds_alternative<JobOutcome::Succeeded>(result.value)) {
        if (turns->failure)
            result = failed(*turns->failure);
        else if (turns->start_again)
            result = JobOutcome{JobOutcome::StartAgain{}};
    } else if (std::holds_alternative<JobOutcome::Stopped>(result.value) && finished->load()) {
        result = JobOutcome{JobOutcome::Succeeded{}};
    }
    {
        auto state = run_state->lock();
        note_session_ended(project.secrets.redact(result.debug()),
                           the_cut ? std::string(name(*the_cut)) : "None", state->tool_calls,
                           state->context_used);
        state->record(transcript::line(utc_now(), "outcome", result.debug()));
    }
    co_return result;
}

}  // namespace tolvane::agent::runner
