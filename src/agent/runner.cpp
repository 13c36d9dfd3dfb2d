#include "agent/runner.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstdlib>

#include "agent/allowed_programs.hpp"
#include "agent/connect.hpp"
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
#include "sandbox/login_keeper.hpp"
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

namespace {

// ---- The road of one agent job, one step each: the task and its project, the workspace and the
// sandbox, a build's worktree made ready, its checks before the agent, the prompt, the conversation it
// continues, the session and its turns, keeping the conversation, and the outcome. A step that ends
// the job early gives the job's outcome as its error.

template <class T>
using Step = std::expected<T, JobOutcome>;

bool builds(const models::Job& job) {
    return job.kind == JobKind::Build || job.kind == JobKind::Resolve;
}

// The job's task, and its project as the task sees it (the task's own settings over the project's).
struct Subject {
    models::Task task;
    models::Project project;
    models::Project stored;  // as the store had it, without the task's own settings
};

Step<Subject> load_subject(const engine::Engine& engine, const models::Job& job) {
    auto task = engine.load_task(job.project_id, job.task_id);
    if (!task) return std::unexpected(failed(task.error().text()));
    auto stored = engine.load_project(job.project_id);
    if (!stored) return std::unexpected(failed(stored.error().text()));
    auto project = task->settings(*stored);
    return Subject{std::move(*task), std::move(project), std::move(*stored)};
}

// Where the agent works and what its sandbox lets it reach: the folders it may read and change beyond
// its workspace, the programs it may run, and the Claude Code home of the task's agents.
struct Workspace {
    fs::path workdir;
    std::optional<fs::path> attachments;
    // A planning agent's design workspace (writable) and the previews that draw what it makes there.
    std::optional<fs::path> design_workspace;
    std::shared_ptr<preview::pages::Previews> design_previews;
    // A build's drawn designs (readable), and the folder the prompt names for designs.
    std::optional<fs::path> designs_folder;
    std::optional<fs::path> design_root;
    std::vector<std::string> programs;
    std::vector<fs::path> readable;
    std::vector<fs::path> writable;
    sandbox::Mounts mounts;
    sandbox::AgentHome agent_home;
    fs::path settings;  // Claude Code's settings file
};

Step<Workspace> prepare_workspace(const engine::Engine& engine, const models::Job& job,
                                  const Subject& subject,
                                  const std::shared_ptr<preview::pages::Previews>& previews,
                                  const fs::path& data_dir) {
    const auto& task = subject.task;
    const auto& project = subject.project;
    const bool building = builds(job);
    fs::path workdir;
    if (building) {
        if (!task.worktree) return std::unexpected(failed("the task has no worktree"));
        workdir = task.worktree->path;
    } else {
        workdir = project.root_path;
    }

    std::optional<fs::path> attachments;
    if (!task.attachments.empty()) attachments = engine.attachments_dir(job.project_id, job.task_id);
    // A planning agent draws designs only where a browser can show them back to it.
    std::optional<fs::path> design_workspace;
    std::shared_ptr<preview::pages::Previews> design_previews;
    if (job.kind == JobKind::Plan && previews && preview::browser::find_chromium()) {
        auto made = engine.design_workspace(job.project_id, job.task_id);
        if (!made) return std::unexpected(failed(made.error().text()));
        design_workspace = std::move(*made);
        design_previews = previews;
    }
    std::optional<fs::path> designs_folder;
    if (task.plan && job.kind == JobKind::Build &&
        !models::built_designs(task.plan->designs, task.plan->decisions).empty())
        designs_folder = engine.designs_dir(job.project_id, job.task_id);
    std::optional<fs::path> design_root = designs_folder;
    if (design_workspace) {
        design_root = design_workspace->has_parent_path() ? std::optional(design_workspace->parent_path())
                                                          : std::nullopt;
    }

    auto programs = allowed_programs(project, task);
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
    if (!agent_home) return std::unexpected(failed(agent_home.error()));
    agent_home->kept = sandbox::login_keeper().keep(agent_home->folder);
    auto settings = write_session_settings(data_dir);
    if (!settings) return std::unexpected(failed(settings.error()));
    mounts.with_agent_home(agent_home->folder).with_readable(*settings).with_network(project.allowed_hosts);
    mounts.owned_by(fmt::format("{}/{}", job.project_id.to_string(), job.task_id.short_form()));
    mounts.with_env(project.env);

    return Workspace{.workdir = std::move(workdir),
                     .attachments = std::move(attachments),
                     .design_workspace = std::move(design_workspace),
                     .design_previews = std::move(design_previews),
                     .designs_folder = std::move(designs_folder),
                     .design_root = std::move(design_root),
                     .programs = std::move(programs),
                     .readable = std::move(readable),
                     .writable = std::move(writable),
                     .mounts = std::move(mounts),
                     .agent_home = std::move(*agent_home),
                     .settings = std::move(*settings)};
}

// A build's or resolve's worktree as the agent finds it: rebased onto the main branch, set up, its
// services' hosts and variables in the sandbox.
struct Worktree {
    bool prepared = false;                        // its setup succeeded in this run
    std::optional<std::string> services_failure;  // why its services didn't start
    std::optional<std::string> services_waiting;  // why its services wait for the user
    std::optional<std::string> status;            // `git status --short`, when it could be read
};

// Brings the worktree up to date, the task reloaded as the engine left it and the sandbox opened to
// the worktree's services.
Step<Worktree> ready_worktree(const engine::Engine& engine, const models::Job& job, Subject& subject,
                              Workspace& workspace, engine::ServerHost* servers) {
    Worktree worktree;
    auto& task = subject.task;
    const auto& project = subject.project;
    if (auto aborted = engine.abort_rebase(job.project_id, job.task_id); !aborted)
        return std::unexpected(
            failed(fmt::format("can't abandon an earlier rebase: {}", aborted.error().text())));
    if (auto caught = engine.catch_up_with_main(job.project_id, job.task_id, utc_now()); !caught)
        return std::unexpected(
            failed(fmt::format("can't rebase onto the main branch: {}", caught.error().text())));
    auto reloaded = engine.load_task(job.project_id, job.task_id);
    if (!reloaded) return std::unexpected(failed(reloaded.error().text()));
    task = std::move(*reloaded);
    auto ready = engine.prepare_worktree(job.project_id, job.task_id, utc_now);
    if (ready) {
        task = std::move(*ready);
        worktree.prepared = true;
        if (const auto& host = engine.servers())
            if (auto waiting = host->refused_service_files(preview::Workspace::task(job.task_id)))
                worktree.services_waiting =
                    preview::servers::StartError{.kind = preview::servers::StartError::Kind::FilesNotAllowed,
                                                 .waiting = waiting->files}
                        .text();
    } else {
        auto text = ready.error().text();
        if (ready.error().kind == engine::EngineError::Kind::SetupFailed) {
            auto again = engine.load_task(job.project_id, job.task_id);
            if (!again) return std::unexpected(failed(again.error().text()));
            task = std::move(*again);
        } else if (ready.error().kind == engine::EngineError::Kind::Services) {
            worktree.services_failure = text;
        } else {
            return std::unexpected(failed(text));
        }
    }
    if (servers) {
        auto services = servers->ready_services(job.task_id);
        auto with = preview::servers::with_services(project, services);
        std::vector<std::string> hosts = project.allowed_hosts;
        for (const auto& host : with.allowed_hosts)
            if (std::find(project.allowed_hosts.begin(), project.allowed_hosts.end(), host) ==
                project.allowed_hosts.end())
                hosts.push_back(host);
        workspace.mounts.with_network(hosts);
        for (auto& variable : preview::servers::server_env(services))
            workspace.mounts.env.push_back(std::move(variable));
    }
    if (auto status = engine.git_in(workspace.workdir).run({"status", "--short"})) worktree.status = *status;
    return worktree;
}

// What the run knows before the agent starts: the feedback it has yet to see, the checker of a build
// or resolve, the check results that already fail and the conflicts already met.
struct Starting {
    std::vector<const models::Feedback*> unapplied;
    std::shared_ptr<Guarded<std::optional<models::Timestamp>>> feedback_shown;
    std::shared_ptr<RunChecker> checker;
    std::vector<models::ResultPair> failing;
    std::optional<Conflicts> conflicts;
};

// Makes the run's checker and, when a build's work is all done and nothing is left for the agent,
// settles the checks without one: all satisfied ends the job, failures and conflicts go to the agent.
asio::awaitable<Step<Starting>> check_before_agent(const models::Job& job, const Subject& subject,
                                                   const Workspace& workspace, const Worktree& worktree,
                                                   const RunParts& parts, RunLimits limits,
                                                   std::shared_ptr<const AgentConfig> config) {
    const auto& task = subject.task;
    const bool building = builds(job);
    Starting starting;
    // The newest unapplied batch's time, found before it is shared: the guard's lock isn't reentrant.
    starting.unapplied = task.unapplied_feedback();
    std::optional<models::Timestamp> newest;
    for (const auto* batch : starting.unapplied)
        if (!newest || batch->given_at > *newest) newest = batch->given_at;
    starting.feedback_shown = std::make_shared<Guarded<std::optional<models::Timestamp>>>(newest);

    if (building) {
        if (!parts.checker) co_return std::unexpected(failed("the run's checker is missing"));
        starting.checker = parts.checker(CheckerInputs{job, workspace.workdir, subject.project.main_branch,
                                                       limits, starting.feedback_shown, std::move(config)});
    }

    if (building && worktree.prepared && steps_done(task) && !build_needs_agent(task) &&
        starting.unapplied.empty() && worktree.status && worktree.status->empty()) {
        auto settled = co_await starting.checker->finish_without_agent();
        if (!settled) co_return std::unexpected(failed(settled.error().text()));
        if (std::holds_alternative<AllSatisfied>(*settled))
            co_return std::unexpected(JobOutcome{JobOutcome::Succeeded{}});
        if (auto* found = std::get_if<Conflicts>(&*settled)) {
            starting.conflicts = std::move(*found);
        } else {
            starting.failing = std::move(std::get<Failures>(*settled).results);
            if (auto why = models::unfixable(starting.failing))
                co_return std::unexpected(failed(std::move(*why)));
        }
    }
    if (starting.checker) {
        auto state = starting.checker->checking().lock();
        state->fix_rounds = starting.failing.empty() ? 0 : 1;
        state->last_conflicts = starting.conflicts;
        state->conflict_rounds = starting.conflicts ? 1 : 0;
        state->rebase_stopped = starting.conflicts.has_value();
    }
    co_return starting;
}

// The job's whole prompt: its role's prompt over everything gathered for it, and a line about the
// worktree's services when they didn't start.
std::string job_prompt(const engine::Engine& engine, const models::Job& job, const Subject& subject,
                       const Workspace& workspace, const Worktree& worktree, const Starting& starting,
                       bool has_previews) {
    const auto& task = subject.task;
    const auto& project = subject.project;
    prompt::PromptInput input;
    input.kind = job.kind;
    input.project = project;
    input.task = task;
    input.workspace = workspace.workdir;
    input.attachments_dir = workspace.attachments;
    input.designs_dir = workspace.design_root;
    input.allowed_programs = workspace.programs;
    input.failed_checks = starting.failing;
    input.conflicts = starting.conflicts;
    input.uncommitted = worktree.status;
    if (auto found = read_instructions(workspace.workdir))
        input.instructions = prompt::Instructions{found->first, found->second};
    if (job.kind == JobKind::Triage)
        if (auto tasks = engine.list_tasks(job.project_id))
            for (auto& other : *tasks)
                if (other.id != task.id && other.stage != models::TaskStage::Cancelled)
                    input.other_tasks.push_back(std::move(other));
    if (auto lease = engine.load_lease(job.project_id, job.task_id); lease && *lease)
        input.interrupted = (*lease)->attempts > 1;
    input.can_preview = job.kind == JobKind::Build && has_previews && !project.servers.empty();
    auto full_prompt = prompt::prompt(input);
    if (worktree.services_failure)
        full_prompt = fmt::format(
            "{}\n\n## The worktree's services didn't start\n\n{}\n\nFix what makes them fail, such as the "
            "compose file "
            "they run, or ask the user about what you can't fix; Tolvane starts them again before your next "
            "run of "
            "the checks.\n",
            full_prompt, *worktree.services_failure);
    else if (worktree.services_waiting)
        full_prompt = fmt::format(
            "{}\n\n## The worktree's services wait for the user\n\n{}\n\nNothing of yours failed: the user "
            "is "
            "asked in Tolvane to allow those files, and the services start once they do. Go on with what "
            "doesn't need them; a check that needs them says the same until then.\n",
            full_prompt, *worktree.services_waiting);
    return full_prompt;
}

// The conversation a run continues: the job kind's kept session, when Claude Code still has it and
// its last prompt was kept, told only what changed since; else none, and the whole prompt.
struct Conversation {
    std::optional<models::AgentSession> kept;
    std::string turn_prompt;
};

Conversation continued_conversation(const models::Job& job, const models::Task& task,
                                    const Workspace& workspace, const fs::path& data_dir,
                                    const std::string& full_prompt) {
    Conversation conversation{.kept = std::nullopt, .turn_prompt = full_prompt};
    for (const auto& session : task.sessions)
        if (session.kind == job.kind && session_saved(workspace.agent_home.folder, session.id))
            if (auto last = read_last_prompt(data_dir, job)) {
                conversation.kept = session;
                conversation.turn_prompt = prompt::since_last_turn(*last, full_prompt);
            }
    return conversation;
}

// The run's shared state with its transcript opened at `run_start`.
SharedRunState open_run_state(const models::Job& job, const fs::path& data_dir, const LimitSlot& shared_limit,
                              const models::Project& project, std::chrono::steady_clock::time_point started,
                              models::Timestamp run_start) {
    RunState fresh;
    fresh.data_dir = data_dir;
    fresh.transcript = transcript::open_transcript(data_dir, job.project_id, job.task_id,
                                                   transcript::session_kind(job.kind), run_start);
    fresh.shared_limit = shared_limit;
    fresh.secrets = project.secrets;
    auto run_state = make_shared_run_state(std::move(fresh));
    auto state = run_state->lock();
    state->started = started;
    state->timing("prepared");
    return run_state;
}

// The first prompt as it is sent: the turn's text with the feedback the kept conversation hasn't seen,
// the task's pictures and, for a new conversation of a build, the designs' drawings.
Step<Prompt> first_prompt(const engine::Engine& engine, const models::Job& job, const Subject& subject,
                          const Workspace& workspace, const Starting& starting,
                          const Conversation& conversation, Guarded<RunState>& run_state,
                          models::Timestamp run_start) {
    const auto& kept = conversation.kept;
    std::vector<const models::Feedback*> to_show;
    for (const auto* batch : starting.unapplied)
        if (!kept || batch->given_at > kept->last_run) to_show.push_back(batch);
    // The drawings go with the first prompt of a build's conversation; a continued one has them already.
    std::vector<fs::path> drawings;
    if (workspace.designs_folder && !kept)
        drawings = prompt::design_drawings(*subject.task.plan, *workspace.designs_folder);
    auto content = prompt_with_screenshots(engine, job, subject.task, conversation.turn_prompt, to_show,
                                           !kept, drawings, run_state, run_start);
    if (!content) return std::unexpected(failed(std::move(content.error())));
    return std::move(*content);
}

// What the runner lends a session: its configuration, limits and parts, and the preview server the
// job gets.
struct SessionParts {
    std::shared_ptr<engine::Engine> engine;
    std::shared_ptr<AgentConfig> config;
    RunLimits limits;
    const RunParts& parts;
    std::shared_ptr<protocol::ToolServer> preview;
};

// How a session went: its end, the turns it took (their failure or a start again), whether the agent
// said it was done, and the cut that stopped it.
struct Ran {
    SessionEnd end;
    std::shared_ptr<Turns> turns;
    std::shared_ptr<std::atomic<bool>> finished;
    CutSlot cut;
    // The run was ended to start again with the project's changed settings.
    bool restarted = false;
};

// What of a project's settings an agent's run is made with: its sandbox's hosts, variables, secrets and
// programs, and its models.
auto agent_settings(const models::Project& p) {
    return std::tie(p.env, p.secrets, p.allowed_hosts, p.allowed_commands, p.model, p.job_models, p.effort,
                    p.job_efforts);
}

// Ends a run that hasn't heard from its model yet once the project's agent settings change: a run that
// can't reach its model service (a new project's first agent, before the user could say where the
// model is) would otherwise retry with what it started with for minutes. Nothing is lost, since the
// model never answered; the job is left to be claimed again, with the new settings.
class SettingsWatch {
  public:
    SettingsWatch(std::shared_ptr<const engine::Engine> engine, models::ProjectId project,
                  models::Project started_with, SharedRunState run, const std::atomic<bool>& stop)
        : engine_(std::move(engine)),
          project_(std::move(project)),
          started_with_(std::move(started_with)),
          run_(std::move(run)),
          stop_(stop) {}

    // The flag the session stops on: the job's own stop, or the settings' change.
    const std::atomic<bool>* halt() const { return &halt_; }
    bool changed() const { return changed_; }

    void look() {
        if (stop_.load()) halt_.store(true);
        if (changed_ || halt_.load()) return;
        auto now = std::chrono::steady_clock::now();
        if (now < next_look_) return;
        next_look_ = now + LOOK_EVERY;
        if (run_->lock()->first_update_seen) return;
        auto current = engine_->load_project(project_);
        if (!current || agent_settings(*current) == agent_settings(started_with_)) return;
        telemetry::info(TARGET, "starting a run again with the project's changed settings",
                        {{"project", project_.short_form()}});
        changed_ = true;
        halt_.store(true);
    }

  private:
    static constexpr std::chrono::seconds LOOK_EVERY{1};
    std::shared_ptr<const engine::Engine> engine_;
    models::ProjectId project_;
    models::Project started_with_;
    SharedRunState run_;
    const std::atomic<bool>& stop_;
    std::atomic<bool> halt_{false};
    bool changed_ = false;
    std::chrono::steady_clock::time_point next_look_{};
};

// Runs the session from the first prompt through every follow-up turn, with the role's tool server and
// the preview server, inside the sandbox.
asio::awaitable<Step<Ran>> run_turns(const SessionParts& with, const models::Job& job, const Subject& subject,
                                     const Workspace& workspace, const Starting& starting,
                                     const Conversation& conversation, Prompt content,
                                     SharedRunState run_state, models::Timestamp run_start,
                                     const std::atomic<bool>& stop) {
    const auto& project = subject.project;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    RunCheckFn run_check = starting.checker ? make_run_check(starting.checker, run_state) : RunCheckFn{};
    auto turns = std::make_shared<Turns>();
    turns->checker = starting.checker;
    turns->engine = with.engine;
    turns->job = job;
    turns->run_state = run_state;
    turns->finished = finished;
    turns->feedback_shown = starting.feedback_shown;
    turns->started = run_start;
    turns->stop = &stop;
    if (job.kind == JobKind::Plan && with.parts.critique)
        turns->critique = with.parts.critique(with.config, with.limits, &stop);
    auto cut = make_cut_slot();

    // A plan an earlier run proposed whose critique never came (the board was killed or quit during
    // it): the critique comes first, before any agent starts, and the planner only hears of it when it
    // sends the plan back.
    std::optional<Prompt> findings;
    const auto& task = subject.task;
    if (job.kind == JobKind::Plan && task.critique_due && task.plan && !task.revision_requested &&
        starting.unapplied.empty()) {
        finished->store(true);
        findings = co_await critique_designs(*turns);
        if (!findings) {
            std::string reason = finished->load() ? "end_turn" : "cancelled";
            co_return Ran{.end = SessionEnd(std::move(reason)),
                          .turns = std::move(turns),
                          .finished = std::move(finished),
                          .cut = std::move(cut)};
        }
        // A kept conversation has the plan already; a new one starts from the whole prompt.
        if (conversation.kept) content.clear();
        content.insert(content.end(), std::make_move_iterator(findings->begin()),
                       std::make_move_iterator(findings->end()));
    }

    std::optional<std::string> model;
    if (auto named = project.model_for(job.kind)) model = std::string(*named);
    auto effort = project.effort_for(job.kind);
    note_session_starting(model.value_or("default"),
                          effort ? std::string(models::effort_text(*effort)) : "None",
                          conversation.kept.has_value());

    // An agent allowed some hosts never starts with no network at all.
    if (workspace.mounts.network)
        if (auto missing = relay_problem(with.config->sandbox))
            co_return std::unexpected(failed(missing->text()));
    SessionInputs inputs;
    inputs.connection = with.config->connect(workspace.mounts);
    inputs.reconnect = [config = with.config, mounts = workspace.mounts] { return config->connect(mounts); };
    inputs.cwd = workspace.workdir;
    inputs.settings = workspace.settings;
    inputs.first_prompt = std::move(content);
    inputs.model = model;
    inputs.effort = effort;
    if (conversation.kept) inputs.resume = conversation.kept->id;
    if (with.parts.role_server)
        inputs.role_server =
            with.parts.role_server(RoleInputs{job, finished, make_progress_mark(run_state),
                                              starting.feedback_shown, run_check, workspace.design_previews});
    inputs.preview_server = with.preview;
    inputs.run = run_state;
    inputs.cut = cut;
    auto settings =
        std::make_shared<SettingsWatch>(with.engine, job.project_id, subject.stored, run_state, stop);
    inputs.stop = settings->halt();
    inputs.limits = with.limits;
    inputs.turns = [turns]() { return next_turn(*turns); };
    auto watch = std::make_shared<ConnectionWatch>(workspace.mounts.owner, workspace.mounts.network,
                                                   model_service_target(workspace.mounts.env), run_state);
    inputs.each_tick = [watch, settings] {
        watch->look();
        settings->look();
    };
    inputs.policy = policy::Policy{.root = workspace.workdir,
                                   .allowed = workspace.programs,
                                   .also_readable = workspace.readable,
                                   .also_changeable = workspace.writable,
                                   .role = policy::role_from(job.kind)};
    auto end = co_await session(std::move(inputs));
    co_return Ran{.end = std::move(end),
                  .turns = std::move(turns),
                  .finished = std::move(finished),
                  .cut = std::move(cut),
                  .restarted = settings->changed()};
}

// Keeps the conversation for the next run of the job's kind (the session and the prompt it was given),
// or forgets the kind's session when none can be continued; then leaves no rebase stopped in a build's
// worktree and notes the programs the agent was refused.
void keep_conversation(const engine::Engine& engine, const models::Job& job, const Subject& subject,
                       const fs::path& data_dir, const std::string& full_prompt, Guarded<RunState>& run_state,
                       models::Timestamp run_start) {
    std::optional<std::string> session_id;
    std::uint64_t context = 0;
    std::vector<std::pair<std::string, std::string>> refused;
    {
        auto state = run_state.lock();
        session_id = std::exchange(state->session_id, std::nullopt);
        context = state->context_used;
        refused = std::move(state->refused_programs);
    }
    if (session_id && save_last_prompt(data_dir, job, full_prompt, subject.project.secrets))
        keep_session(engine, job, models::AgentSession{job.kind, *session_id, run_start, context});
    else
        keep_session(engine, job, std::nullopt);
    if (builds(job)) (void)engine.abort_rebase(job.project_id, job.task_id);
    for (const auto& [program, command] : refused)
        (void)engine.note_refusal(job.project_id, models::RefusalKind::Program, program, command, utc_now());
}

// The job's outcome from how the session ended, the stop asked for, its cut and the usage limit it
// met, the turns' own failure or start again, and an agent stopped after it said it was done; recorded
// as the transcript's last line.
JobOutcome job_outcome(const engine::Engine& engine, const models::Job& job, const Subject& subject,
                       const Ran& ran, Guarded<RunState>& run_state, RunLimits limits,
                       const std::atomic<bool>& stop) {
    bool stopped = stop.load() || signals::STOPPED.load();
    std::optional<std::string> on;
    if (auto reloaded = engine.load_task(job.project_id, job.task_id)) on = working_on(*reloaded);
    auto the_cut = *ran.cut->lock();
    std::optional<RateLimit> last_limit = run_state.lock()->last_limit;
    auto result = outcome(ran.end, stopped, the_cut, last_limit, limits, on, utc_now());
    if (std::holds_alternative<JobOutcome::Succeeded>(result.value)) {
        // The session ended its turns because the run was stopped between them: the job is given back.
        if (ran.turns->stopped)
            result = JobOutcome{JobOutcome::Stopped{}};
        else if (ran.turns->failure)
            result = failed(*ran.turns->failure);
        else if (ran.turns->start_again)
            result = JobOutcome{JobOutcome::StartAgain{}};
    } else if (std::holds_alternative<JobOutcome::Stopped>(result.value) && ran.finished->load()) {
        result = JobOutcome{JobOutcome::Succeeded{}};
    }
    // A full disk, not the agent, is why whatever it did next went wrong ("Prompt is too long", a task
    // left without its size).
    if (run_state.lock()->write_error == ENOSPC &&
        (std::holds_alternative<JobOutcome::Succeeded>(result.value) ||
         std::holds_alternative<JobOutcome::Failed>(result.value)))
        result = failed(std::string(DATA_DIR_FULL));
    auto state = run_state.lock();
    note_session_ended(subject.project.secrets.redact(result.debug()),
                       the_cut ? std::string(name(*the_cut)) : "None", state->tool_calls,
                       state->context_used);
    state->record(transcript::line(utc_now(), "outcome", result.debug()));
    return result;
}

}  // namespace

asio::awaitable<JobOutcome> AcpRunner::run_session(models::Job job, const std::atomic<bool>& stop) {
    const auto started = std::chrono::steady_clock::now();
    const fs::path data_dir = engine_->data_dir();

    auto subject = load_subject(*engine_, job);
    if (!subject) co_return std::move(subject.error());
    auto workspace = prepare_workspace(*engine_, job, *subject, previews_, data_dir);
    if (!workspace) co_return std::move(workspace.error());
    Step<Worktree> worktree = Worktree{};
    if (builds(job)) worktree = ready_worktree(*engine_, job, *subject, *workspace, servers_.get());
    if (!worktree) co_return std::move(worktree.error());
    auto starting =
        co_await check_before_agent(job, *subject, *workspace, *worktree, parts_, limits_, config_);
    if (!starting) co_return std::move(starting.error());

    const auto full_prompt =
        job_prompt(*engine_, job, *subject, *workspace, *worktree, *starting, previews_ != nullptr);
    auto conversation = continued_conversation(job, subject->task, *workspace, data_dir, full_prompt);
    const auto run_start = utc_now();
    auto run_state = open_run_state(job, data_dir, rate_limit_slot_, subject->project, started, run_start);
    auto content =
        first_prompt(*engine_, job, *subject, *workspace, *starting, conversation, *run_state, run_start);
    if (!content) co_return std::move(content.error());

    SessionParts with{.engine = engine_,
                      .config = config_,
                      .limits = limits_,
                      .parts = parts_,
                      .preview = preview_server(job, subject->project, run_state)};
    auto ran = co_await run_turns(with, job, *subject, *workspace, *starting, conversation,
                                  std::move(*content), run_state, run_start, stop);
    if (!ran) co_return std::move(ran.error());

    // A conversation its model never answered is no conversation to go on with.
    if (ran->restarted) run_state->lock()->session_id.reset();
    keep_conversation(*engine_, job, *subject, data_dir, full_prompt, *run_state, run_start);
    co_return job_outcome(*engine_, job, *subject, *ran, *run_state, limits_, stop);
}

}  // namespace tolvane::agent::runner
