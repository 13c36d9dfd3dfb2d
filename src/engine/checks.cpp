// Running checks in a task's worktree and in a project's main checkout, saving each result the moment it
// is known so that a reader of the store always sees where a run stands.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "checks/run.hpp"
#include "checks/slots.hpp"
#include "checks/standing.hpp"
#include "engine.hpp"
#include "engine/frames.hpp"
#include "preview/servers/environment.hpp"
#include "preview/servers/host.hpp"
#include "preview/workspace.hpp"
#include "proxy/proxy.hpp"
#include "signals.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace {

constexpr std::string_view TARGET = "tolvane::engine";
// How long a run waits for the servers its checks need.
constexpr std::chrono::seconds SERVERS_READY{120};

using models::CheckDefinition;
using models::CheckResult;
// Why the servers a check needs aren't there: they failed, or their services wait for the user's say.
struct ServersMissing {
    std::string text;
    bool waiting = false;
};
using ServerOutcome = std::expected<models::EnvList, ServersMissing>;

EngineError judge_error(checks::JudgeError error) {
    if (error.kind == checks::JudgeError::Kind::Git && error.git)
        return EngineError::git(std::move(*error.git));
    return EngineError::no_worktree(error.task);
}

const CheckResult* result_in(const models::CheckResults& results, const models::CheckId& id) {
    auto found = results.find(id);
    return found == results.end() ? nullptr : &found->second;
}

// The run's own host when the caller gave none; its servers stop when the run drops it.
ServerHost& host_for(ServerHost* given, std::shared_ptr<ServerHost>& own, const ServerHost& engine_host) {
    if (given) return *given;
    own = engine_host.another();
    return *own;
}

// The variables of the servers once every one of the workspace's is ready, or why they aren't.
ServerOutcome ready_servers(ServerHost& host, const preview::Workspace& workspace,
                            const ServerHost::Statuses& started) {
    if (!started)
        return std::unexpected(
            ServersMissing{started.error().text(),
                           started.error().kind == preview::servers::StartError::Kind::FilesNotAllowed});
    auto ready = host.wait_ready(workspace, SERVERS_READY);
    if (!ready) return std::unexpected(ServersMissing{ready.error().text(), false});
    return preview::servers::server_env(*ready);
}

// What one check runs with: everything borrowed from the run for the length of `run_check`.
struct CheckContext {
    const std::filesystem::path& folder;
    const models::Project& view;
    models::EnvList variables;
    const std::optional<sandbox::Sandbox>& sandbox;
    const std::optional<sandbox::Egress>& egress;
    std::string_view owner;
};

// Whether a variable is one of the servers' port variables ("TOLVANE_SERVER_<NAME>_PORT[_<NAME>]") with a
// port number for its value.
bool is_server_port(std::string_view name, std::string_view value) {
    if (!name.starts_with("TOLVANE_SERVER_")) return false;
    if (!name.ends_with("_PORT") && name.find("_PORT_") == std::string_view::npos) return false;
    return !value.empty() && value.size() <= 5 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

CheckResult run_one(const CheckDefinition& check, const CheckContext& context, const CheckResult* previous,
                    const checks::Now& now, const checks::ReviewFunction& review) {
    // A check that needs the servers reaches their ports through bridges, as an agent does; the rest of
    // its network is narrowed to the proxy like any check's.
    std::vector<std::string> hosts = context.view.allowed_hosts;
    if (check.servers)
        for (const auto& [name, value] : context.variables)
            if (is_server_port(name, value)) hosts.push_back("localhost:" + value);
    checks::CheckEnvironment environment{
        .variables = context.variables,
        .sandbox = context.sandbox ? &*context.sandbox : nullptr,
        .egress = context.egress,
        .allowed_hosts = &hosts,
        .owner = context.owner,
        .secrets = &context.view.secrets,
    };
    return checks::run_check(checks::with_timeout(check, context.view.check_timeout), context.folder,
                             previous, now, review, environment);
}

// Every server of the project in its main checkout, in order, the first failure ending the starts.
ServerOutcome start_main_servers(ServerHost& host, const models::Project& project) {
    ServerHost::Statuses started = std::vector<preview::servers::ServerStatus>{};
    for (const auto& server : project.servers) {
        started = host.start_main(project, server.name);
        if (!started) break;
    }
    return ready_servers(host, preview::Workspace::main(project.id), started);
}

// What differs between a run in a task's worktree and one in the main checkout: where each result is
// saved, the results the run began with, how the servers start and what each check runs with.
struct CheckRun {
    const models::ProjectId& project;
    const models::CheckResults& before;
    std::function<Result<void>(const CheckDefinition&, const CheckResult&, models::Timestamp)> save;
    std::function<ServerOutcome()> start_servers;
    std::function<CheckContext(const models::EnvList& server_vars)> context;
    const checks::ReviewFunction& review;
};

// Runs the checks one after another: each saved as Running, the servers started the first time a
// check needs them, a command check in its project's slot, and each result saved as soon as it is
// known. The results in the order run.
Result<std::vector<models::ResultPair>> run_in_turn(const Engine& engine,
                                                    std::span<const CheckDefinition> to_run,
                                                    const CheckRun& run, const checks::Now& now) {
    std::optional<ServerOutcome> server_outcome;
    std::vector<models::ResultPair> results;
    for (const auto& check : to_run) {
        models::Timestamp start = now();
        TRY(run.save(check, CheckResult::Running{start}, start));
        const CheckResult* previous = result_in(run.before, check.id);

        if (check.servers && !server_outcome) server_outcome = run.start_servers();

        std::optional<CheckSlot> slot;
        // When the process is stopping the command runs without the slot, so that it ends quickly.
        if (check.kind.is<models::CheckKind::Command>())
            slot = engine.check_slots().take(run.project, [&engine] { return engine.stopping(); });

        CheckResult result;
        if (check.servers && !*server_outcome && server_outcome->error().waiting) {
            // Nothing the agent can fix: the check waits with the services for the user's say.
            result = checks::services_waiting(server_outcome->error().text);
        } else if (check.servers && !*server_outcome) {
            result = checks::servers_failed(server_outcome->error().text, previous, now());
        } else {
            models::EnvList server_vars =
                server_outcome && *server_outcome ? **server_outcome : models::EnvList{};
            result = run_one(check, run.context(server_vars), previous, now, run.review);
        }
        checks::log_check(check, result);
        models::Timestamp finished = now();
        TRY(run.save(check, result, finished));
        results.emplace_back(check, std::move(result));
    }
    return results;
}

}  // namespace

bool Engine::stopping() const {
    return servers_->stopped_all() || signals::stop_requested();
}

Result<void> Engine::save_check_result(const models::ProjectId& project, const models::TaskId& task,
                                       const models::CheckId& check, CheckResult result,
                                       models::Timestamp at) const {
    return update_task(project, task, at, [&](models::Task& t) -> Result<void> {
        t.check_results.insert_or_assign(check, std::move(result));
        return {};
    });
}

Result<void> Engine::forget_stale_checks(const models::ProjectId& project, const models::TaskId& task,
                                         models::Timestamp at) const {
    auto loaded = TRY(load_project(project, nullptr));
    return update_task(project, task, at, [&](models::Task& t) -> Result<void> {
        auto fingerprint = checks::judged_on(loaded, t, config_.git_env);
        if (!fingerprint) return std::unexpected(judge_error(std::move(fingerprint.error())));
        checks::forget_stale(t, *fingerprint);
        return {};
    });
}

Result<std::pair<models::Task, std::vector<models::ResultPair>>> Engine::run_some_checks(
    const models::ProjectId& project_id, const models::TaskId& task_id,
    const std::optional<std::vector<models::CheckId>>& only, const checks::Now& now,
    checks::Reviewer* reviewer, ServerHost* servers) const {
    telemetry::Span span(TARGET, "checks",
                         {{"project", project_id.short_form()}, {"task", task_id.short_form()}});

    // The setup has run and the services are up before any check looks at the worktree.
    auto task = TRY(prepare_worktree(project_id, task_id, now));
    // Through the engine's own load, so a project without a login gets its one spare login, the same in
    // every view, rather than a new password for this run.
    auto project = TRY(load_project(project_id, nullptr));
    if (!task.worktree) return std::unexpected(EngineError::no_worktree(task.id));

    auto judged = checks::judged_on(project, task, config_.git_env);
    if (!judged) return std::unexpected(judge_error(std::move(judged.error())));

    std::shared_ptr<ServerHost> own_host;
    ServerHost& host = host_for(servers, own_host, *servers_);
    // The services the worktree's preparation started, on the engine's own host.
    const models::Project view =
        preview::servers::with_services(task.settings(project), servers_->ready_services(task.id));

    std::vector<CheckDefinition> to_run;
    for (const auto& check : view.default_checks)
        if (!only || std::ranges::find(*only, check.id) != only->end()) to_run.push_back(check);
    const std::string owner = proxy::owner_on_task(project_id, task_id);

    // Results of an interrupted run must not look judged on anything.
    TRY(update_task(project_id, task_id, now(), [&](models::Task& t) -> Result<void> {
        checks::forget_stale(t, *judged);
        for (const auto& check : to_run) t.judge(check.id, std::nullopt);
        return {};
    }));

    checks::ReviewFunction review;
    if (reviewer) {
        review = [&](const CheckDefinition& check, models::ReviewType type) {
            return reviewer->review(task, check, type);
        };
    }

    std::vector<models::ResultPair> results = TRY(run_in_turn(
        *this, to_run,
        CheckRun{
            .project = project_id,
            .before = task.check_results,
            .save =
                [&](const CheckDefinition& check, const CheckResult& result, models::Timestamp at) {
                    return save_check_result(project_id, task_id, check.id, result, at);
                },
            .start_servers =
                [&] {
                    return ready_servers(host, preview::Workspace::task(task.id), host.start(project, task));
                },
            .context =
                [&](const models::EnvList& server_vars) {
                    return CheckContext{task.worktree->path, view,           view.env_with(server_vars),
                                        config_.sandbox,     config_.egress, owner};
                },
            .review = review,
        },
        now));

    note_refused_hosts(project_id, now());
    TRY(note_services_waiting(project_id, task_id, host, now()));

    auto latest = TRY_AS(store_->load_project(project_id), EngineError::store);
    const bool interrupted = stopping();
    auto saved = TRY(update_task(project_id, task_id, now(), [&](models::Task& t) -> Result<models::Task> {
        models::keep_in_step(t.check_results, t.checks_with(latest.default_checks));
        for (const auto& [check, result] : results)
            t.judge(check.id, interrupted ? std::nullopt : std::optional<std::string>(*judged));
        return t;
    }));
    return std::pair{std::move(saved), std::move(results)};
}

Result<std::pair<models::Project, std::vector<models::ResultPair>>> Engine::run_main_checks(
    const models::ProjectId& project_id, const checks::Now& now, ServerHost* servers) const {
    telemetry::Span span(TARGET, "main_checks", {{"project", project_id.short_form()}});

    TRY(dev_login(project_id));
    auto loaded = TRY_AS(store_->load_project(project_id), EngineError::store);
    const std::filesystem::path root = loaded.root_path;
    auto project = TRY(with_started_services(preview::Workspace::main(project_id), std::move(loaded), root));

    // Reviews look at a task's changes; the main checkout has none.
    std::vector<CheckDefinition> to_run;
    for (const auto& check : project.default_checks)
        if (!check.kind.is<models::CheckKind::Review>()) to_run.push_back(check);

    std::shared_ptr<ServerHost> own_host;
    ServerHost& host = host_for(servers, own_host, *servers_);
    const std::string owner = project_id.to_string();

    const checks::ReviewFunction no_review;
    std::vector<models::ResultPair> results = TRY(run_in_turn(
        *this, to_run,
        CheckRun{
            .project = project_id,
            .before = project.main_checks,
            .save =
                [&](const CheckDefinition& check, const CheckResult& result, models::Timestamp at) {
                    return update_project(project_id, at, [&](models::Project& p) -> Result<void> {
                        p.main_checks.insert_or_assign(check.id, result);
                        return {};
                    });
                },
            .start_servers = [&] { return start_main_servers(host, project); },
            .context =
                [&](const models::EnvList& server_vars) {
                    return CheckContext{project.root_path, project,        project.main_env_with(server_vars),
                                        config_.sandbox,   config_.egress, owner};
                },
            .review = no_review,
        },
        now));

    note_refused_hosts(project_id, now());

    auto saved = TRY(update_project(project_id, now(), [&](models::Project& p) -> Result<models::Project> {
        models::keep_in_step(p.main_checks, p.default_checks);
        return p;
    }));
    return std::pair{std::move(saved), std::move(results)};
}

}  // namespace tolvane::engine
