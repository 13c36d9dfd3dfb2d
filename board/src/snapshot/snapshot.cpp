/*
 * Loads every project from the store and builds from it the one value the board draws. load()
 * reads projects, tasks and leases first, then works out an agent state per task, from these the
 * cards, and from the cards each project's queue; later steps rely on that order. The chosen
 * project also gets its tree, settings, starting view, mentions and, if a task is chosen, that
 * task's detail. Agent counts, stopped agents, ended merges and project tabs cover all projects. A
 * failure to list projects, tasks or leases ends the load with that error.
 */
#include "snapshot/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "display.hpp"
#include "git/git.hpp"
#include "models/dependencies.hpp"
#include "snapshot/task_lookup.hpp"
#include "snapshot/when.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
namespace display = tolvane::display;
namespace deps = tolvane::models::dependencies;
using tolvane::persistence::store::StoreError;

// Flattens a server definition into display text. The readiness test is one of several
// alternatives; ready_kind says which one the text in ready came from, and both keep their
// defaults if none of them matches.
ServerSetting ServerSetting::of(const models::ServerDefinition& server) {
    ServerSetting out;
    out.name = server.name;
    out.summary = display::describe_server(server);
    out.command = display::command_line(server.command, server.args);
    if (const auto* http = server.ready.get_if<models::Readiness::Http>()) {
        out.ready_kind = ReadyKind::Path;
        out.ready = http->path;
    } else if (const auto* output = server.ready.get_if<models::Readiness::Output>()) {
        out.ready_kind = ReadyKind::Output;
        out.ready = output->text;
    } else if (const auto* command = server.ready.get_if<models::Readiness::Command>()) {
        out.ready_kind = ReadyKind::Command;
        out.ready = display::command_line(command->command, command->args);
    }
    for (std::size_t i = 0; i < server.ports.size(); ++i) {
        // A space goes before each port but the first, so there is none at either end.
        if (i > 0) out.ports += ' ';
        out.ports += server.ports[i];
    }
    out.service = server.service;
    return out;
}

// Gathers what the settings page shows of a project. The tasks are needed only to tell whether the
// project's starting task exists. The working list is not filled here, because agent states are
// not known to this function; load() adds it afterwards.
ProjectSettings ProjectSettings::of(const Project& project, std::span<const Task> tasks, Timestamp now) {
    ProjectSettings out;
    out.name = project.name;
    out.description = project.description;
    out.root_path = project.root_path.string();
    out.main_branch = project.main_branch;
    // If the head can't be read, it stays unset and the rest of the settings are still built.
    if (auto head = tolvane::git::Git::make(project.root_path).head())
        out.head = GitHead{head->branch, head->short_id, head->subject};
    // Each default check is listed once without a result, as a setting. All but the review checks
    // are listed again with their result on the main branch, or with none if no result is
    // recorded.
    for (const auto& check : project.default_checks) {
        out.checks.push_back(check_view(check, FROM_PROJECT, std::nullopt, nullptr));
        if (check.kind.is<models::CheckKind::Review>()) continue;
        std::optional<models::CheckResult> result;
        if (auto it = project.main_checks.find(check.id); it != project.main_checks.end())
            result = it->second;
        out.main_checks.push_back(check_view(check, FROM_PROJECT, result, nullptr));
    }
    for (const auto& server : project.servers) out.servers.push_back(ServerSetting::of(server));
    if (project.setup) out.setup = display::command_line(project.setup->command, project.setup->args);
    // Without a recorded setup run, main_setup stays unset. Finished and failed runs keep at most
    // the last 400 lines of output, while a running one has only its start time.
    if (project.main_setup) {
        MainSetupView view;
        if (const auto* running = project.main_setup->get_if<models::SetupState::Running>()) {
            view.state = MainSetupView::State::Running;
            view.when = when(running->started_at, now);
        } else if (const auto* done = project.main_setup->get_if<models::SetupState::Done>()) {
            view.state = MainSetupView::State::Done;
            view.when = when(done->at, now);
            for (auto line : display::last_lines(done->output, 400)) view.output.emplace_back(line);
        } else if (const auto* failed = project.main_setup->get_if<models::SetupState::Failed>()) {
            view.state = MainSetupView::State::Failed;
            view.when = when(failed->at, now);
            for (auto line : display::last_lines(failed->output, 400)) view.output.emplace_back(line);
        }
        out.main_setup = std::move(view);
    }
    out.main_setup_out_of_date = project.main_setup_out_of_date();
    // Either of two things makes a project configured: a starting task that was not cancelled, or
    // a setup command, a server and a default check all being present. With a setup and a server
    // but no checks, and no such task, it is not.
    bool started = std::any_of(tasks.begin(), tasks.end(), [](const Task& t) {
        return t.starts == models::Starting::Project && t.stage != TaskStage::Cancelled;
    });
    out.configured =
        started || (project.setup && !project.servers.empty() && !project.default_checks.empty());
    if (project.login) out.login = std::make_pair(project.login->username, project.login->password);
    out.allowed_commands = project.allowed_commands;
    out.allowed_hosts = project.allowed_hosts;
    out.refusals = project.refusals;
    for (const auto& [name, value] : project.env) out.variables.push_back(name + "=" + value);
    // A secret leaves here by name. Its value is read to look for a fault, and a name with a fault
    // goes to not_given with the reason instead of to secrets, so no secret is in both lists.
    for (const auto& [name, value] : project.secrets.values) {
        if (auto fault = models::variable_fault(name, value))
            out.not_given.emplace_back(name, fault->text());
        else
            out.secrets.push_back(name);
    }
    for (const auto& [name, value] : project.refused_env)
        if (auto fault = models::variable_fault(name, value)) out.not_given.emplace_back(name, fault->text());
    // Faults come from both the secrets and the refused variables; sorting the pairs puts them in
    // one order, by name and then by text.
    std::sort(out.not_given.begin(), out.not_given.end());
    out.model = project.model;
    out.job_models = project.job_models;
    out.effort = project.effort;
    out.job_efforts = project.job_efforts;
    if (project.check_timeout) out.check_timeout_minutes = project.check_timeout->secs / 60;
    out.max_file_size = project.max_file_size;
    out.merge = project.merge;
    out.parallelism = project.parallelism;
    out.critique_designs = project.critique_designs;
    return out;
}

namespace {

// The failure must belong to the stage the task is in now. A task in Building that still carries a
// failure from Planning does not count as stopped.
bool failed_in(const Task& task, TaskStage stage) {
    return task.stage == stage && task.agent_failure && task.agent_failure->stage == stage;
}

StartingStep step(std::string label, StepState state, std::string note, std::optional<TaskId> target) {
    return StartingStep{std::move(label), state, std::move(note), std::move(target)};
}

bool early(TaskStage stage) {
    return stage == TaskStage::Backlog || stage == TaskStage::Planning;
}

}  // namespace

// Builds the four starting steps, in the order interview, plan, build, first tasks. The first
// three follow the task that sets up the project, the last follows the task that suggests first
// tasks. There is no view when the user hid it, or when the setup task is absent or cancelled; a
// missing first-tasks task only leaves its step waiting.
std::optional<StartingView> starting_view(const Project& project, std::span<const Task> tasks) {
    if (project.starting.hidden) return std::nullopt;
    const Task* t = nullptr;
    const Task* f = nullptr;
    for (const auto& task : tasks) {
        // The first task of each kind wins; later ones are ignored.
        if (!t && task.starts == models::Starting::Project) t = &task;
        if (!f && task.starts == models::Starting::FirstTasks) f = &task;
    }
    if (!t || t->stage == TaskStage::Cancelled) return std::nullopt;

    StartingView view;
    view.name = project.name;

    // Interview
    std::uint64_t undecided = 0;
    if (t->plan)
        undecided = static_cast<std::uint64_t>(std::count_if(
            t->plan->decisions.begin(), t->plan->decisions.end(), [](const auto& d) { return !d.choice; }));
    // An agent that stopped before the plan came is no step still being written.
    if (!t->plan && early(t->stage) && failed_in(*t, t->stage)) {
        view.steps[0] = step("Interview", StepState::Stopped, "the agent stopped", t->id);
    } else if (!t->plan) {
        view.steps[0] = early(t->stage) ? step("Interview", StepState::Active, "being written", t->id)
                                        : step("Interview", StepState::Done, "", t->id);
    } else if (undecided > 0 && early(t->stage)) {
        // Open decisions hold the interview open only in Backlog or Planning. With 3 undecided
        // there, this step reads "3 to decide" and the plan step below stays waiting; once the
        // task is in a later stage the step is done whatever the count.
        view.steps[0] = step("Interview", StepState::Active, fmt::format("{} to decide", undecided), t->id);
    } else {
        view.steps[0] = step("Interview", StepState::Done, "", t->id);
    }

    // Plan
    if (t->stage == TaskStage::Planning && t->plan && undecided == 0) {
        auto settings = static_cast<std::uint64_t>(std::count_if(t->plan->setting_changes.begin(),
                                                                 t->plan->setting_changes.end(),
                                                                 [](const auto& s) { return s.undecided; }));
        view.steps[1] = settings > 0 ? step("Plan", StepState::Active,
                                            fmt::format("{} setting changes to decide", settings), t->id)
                                     : step("Plan", StepState::Active, "to approve", t->id);
    } else if (early(t->stage)) {
        view.steps[1] = step("Plan", StepState::Waiting, "", t->id);
    } else {
        view.steps[1] = step("Plan", StepState::Done, "", t->id);
    }

    // Build
    if (t->stage == TaskStage::Building) {
        // The first condition that holds gives the note, so the order is the priority: a stopped
        // agent, then an open question, then settings to apply. Only when none of these holds and
        // nothing blocks the merge does the step say it is ready.
        if (failed_in(*t, TaskStage::Building)) {
            view.steps[2] = step("Build", StepState::Stopped, "the agent stopped", t->id);
        } else if (t->open_question()) {
            view.steps[2] = step("Build", StepState::Active, "a decision for you", t->id);
        } else if (auto open = t->open_settings(); !open.empty()) {
            view.steps[2] = step("Build", StepState::Active,
                                 fmt::format("{} setting changes to apply", open.size()), t->id);
        } else if (!models::merge_blocker(*t, project.default_checks)) {
            view.steps[2] = step("Build", StepState::Active, "ready to merge", t->id);
        } else {
            view.steps[2] = step("Build", StepState::Active, "being built", t->id);
        }
    } else if (t->stage == TaskStage::Merging) {
        view.steps[2] = failed_in(*t, TaskStage::Merging)
                            ? step("Build", StepState::Stopped, "the merge stopped", t->id)
                            : step("Build", StepState::Active, "merging", t->id);
    } else if (t->stage == TaskStage::Done) {
        view.steps[2] = step("Build", StepState::Done, "", t->id);
    } else {
        view.steps[2] = step("Build", StepState::Waiting, "", t->id);
    }

    // First tasks
    if (!f) {
        view.steps[3] = step("First tasks", StepState::Waiting, "", std::nullopt);
    } else if (f->stage == TaskStage::Cancelled) {
        view.steps[3] = step("First tasks", StepState::Done, "", f->id);
    } else if (!f->suggestions.empty()) {
        // Suggestions are tested before the failure, so an agent that stopped after making some
        // still leaves them on show as an active step.
        view.steps[3] =
            step("First tasks", StepState::Active, fmt::format("{} suggested", f->suggestions.size()), f->id);
    } else if (f->agent_failure && f->agent_failure->stage == f->stage) {
        view.steps[3] = step("First tasks", StepState::Stopped, "the agent stopped", f->id);
    } else {
        view.steps[3] = step("First tasks", StepState::Active, "being suggested", f->id);
    }

    view.built = t->stage == TaskStage::Done;
    view.runs_marked = project.starting.runs;
    view.has_servers = !project.servers.empty();
    // The empty case needs its own test: all_of is true for an empty range, and a project with no
    // results would otherwise show as passing.
    if (project.main_checks.empty()) {
        view.main_checks = MainChecks::NoResults;
    } else {
        bool all = std::all_of(project.main_checks.begin(), project.main_checks.end(), [](const auto& entry) {
            return entry.second.template is<models::CheckResult::Passed>();
        });
        view.main_checks = all ? MainChecks::Passing : MainChecks::Failing;
    }
    return view;
}

namespace {

// A task whose file can't be read keeps its place on the board as a card that says why, failed in
// Backlog so that nothing offers to start an agent on it; every command on it meets the same error.
Task unreadable_task(const Project& project, const tolvane::persistence::store::UnreadableTask& damaged) {
    // A default timestamp stands in for times that can't be known, so a damaged task looks the
    // same on every load instead of seeming to have just changed.
    const Timestamp never{};
    Task task =
        Task::make(damaged.id, project.id, fmt::format("Task {} can't be read", damaged.id.short_form()),
                   damaged.error.text(), models::Priority::Medium, {}, never);
    task.triaged_at = never;
    task.agent_failure =
        models::AgentFailure{.stage = TaskStage::Backlog, .error = damaged.error.text(), .at = never};
    return task;
}

// One project with everything read or worked out for it. The agents and cards start empty and are
// filled once all projects are read. agents[i] belongs to tasks[i], so neither list may be
// reordered or shortened on its own.
struct Loaded {
    Project project;
    std::vector<Task> tasks;
    std::vector<models::Lease> leases;
    std::vector<std::optional<AgentState>> agents;  // per task, in task order
    queue::Cards cards;
};

}  // namespace

std::expected<BoardSnapshot, StoreError> load(const tolvane::persistence::store::Store& store,
                                              const std::optional<ProjectId>& chosen_project,
                                              const std::optional<TaskId>& chosen_task, const Filter& filter,
                                              Timestamp now, const LeaseFresh& fresh,
                                              std::shared_ptr<void>* leftovers) {
    // All reading of projects, tasks and leases happens before anything is built, so an error here
    // returns no half-filled snapshot.
    auto projects = store.list_projects();
    if (!projects) return std::unexpected(std::move(projects.error()));

    std::vector<Loaded> loaded;
    loaded.reserve(projects->size());
    for (auto& project : *projects) {
        auto tasks = store.list_tasks_checked(project.id);
        if (!tasks) return std::unexpected(std::move(tasks.error()));
        // Damaged tasks join the ordinary list before leases and agent states are handled, and so
        // go through the same steps as the others.
        for (const auto& damaged : tasks->unreadable)
            tasks->tasks.push_back(unreadable_task(project, damaged));
        auto leases = store.list_leases(project.id);
        if (!leases) return std::unexpected(std::move(leases.error()));
        // A lease whose agent no longer works is as good as none, whatever its dates say.
        std::erase_if(*leases, [&](const models::Lease& lease) { return !fresh(lease); });
        loaded.push_back(Loaded{std::move(project), std::move(tasks->tasks), std::move(*leases), {}, {}});
    }

    BoardSnapshot out;
    // Points into loaded, as do the lease pointers further down, so loaded must not grow or be
    // reordered from here on.
    const Loaded* chosen = nullptr;
    if (chosen_project) {
        for (const auto& l : loaded)
            if (l.project.id == *chosen_project) chosen = &l;
    }
    // An id that matches no project falls back to the first one, as does no choice at all. With no
    // projects chosen stays null, and the parts for a single project are left out.
    if (!chosen && !loaded.empty()) chosen = &loaded.front();
    if (chosen) out.project = chosen->project.id;

    // Agent states once per task; the cards, the counts and the stopped list all read them.
    // Each project's tasks are indexed once for all of its cards, which would each walk every task.
    for (auto& l : loaded) {
        const TaskLookup lookup(l.tasks);
        std::unordered_map<TaskId, const models::Lease*> leases;
        // try_emplace keeps the first lease for a task, so a second one for the same task has no
        // effect.
        for (const auto& lease : l.leases) leases.try_emplace(lease.task_id, &lease);
        l.agents.reserve(l.tasks.size());
        for (const auto& task : l.tasks) {
            // A state is pushed for every task, cancelled ones and empty states included, which
            // keeps the index in step with the tasks. Cards are made in a second pass that reads
            // these states.
            auto lease = leases.find(task.id);
            l.agents.push_back(AgentState::of_fresh(task, l.project.default_checks,
                                                    lease == leases.end() ? nullptr : lease->second,
                                                    lookup.is_blocked(task)));
        }
        for (std::size_t i = 0; i < l.tasks.size(); ++i) {
            const auto& task = l.tasks[i];
            // Cancelled tasks get no card, so code that looks a task up in the cards must allow
            // for its absence.
            if (task.stage == TaskStage::Cancelled) continue;
            l.cards.emplace(task.id, card(task, l.project, lookup, l.agents[i], now));
        }
    }

    // Queues are built for all projects because each tab shows how many tasks wait; only the
    // chosen project's queue is kept whole. The counts are held by project index until the tabs
    // are made at the end.
    std::vector<std::uint64_t> waiting(loaded.size(), 0);
    for (std::size_t p = 0; p < loaded.size(); ++p) {
        const auto& l = loaded[p];
        auto q = queue::build(l.project, l.tasks, l.cards, now);
        waiting[p] = q.waiting.size();
        if (&l == chosen) out.queue = std::move(q);
    }

    if (chosen) {
        // The filter is applied to the tree alone. The queue was built from all the cards, so
        // hiding a card does not change what is waiting.
        out.tree = task_tree(chosen->tasks, chosen->cards, [&](const Card& c) { return filter.shows(c); });
        if (chosen_task) {
            auto it = std::find_if(chosen->tasks.begin(), chosen->tasks.end(),
                                   [&](const Task& t) { return t.id == *chosen_task; });
            // A chosen task that is not in the chosen project gives no detail, and the rest of the
            // snapshot is still built.
            if (it != chosen->tasks.end()) {
                auto designs = store.designs_dir(chosen->project.id, it->id);
                std::vector<std::string> held;
                // A held-secrets file that can't be read shows as no secrets held.
                if (auto secrets = store.load_held_secrets(chosen->project.id, it->id))
                    for (const auto& [name, value] : secrets->values) held.push_back(name);
                out.detail = detail(*it, chosen->project, chosen->tasks, chosen->leases, designs, held, now);
            }
        }
        out.settings = ProjectSettings::of(chosen->project, chosen->tasks, now);
        // Lists the titles of tasks whose agent is running; queued or asking agents are not among
        // them.
        for (std::size_t i = 0; i < chosen->tasks.size(); ++i)
            if (chosen->agents[i] && std::holds_alternative<AgentState::Running>(chosen->agents[i]->value))
                out.settings->working.push_back(chosen->tasks[i].title);
        out.starting = starting_view(chosen->project, chosen->tasks);
    }

    for (const auto& l : loaded) {
        for (std::size_t i = 0; i < l.tasks.size(); ++i) {
            const auto& agent = l.agents[i];
            if (!agent) continue;
            // Counts across all projects. Tasks with no agent state were skipped above, and a
            // state other than these four adds to no count.
            std::visit(
                [&](const auto& state) {
                    using T = std::decay_t<decltype(state)>;
                    if constexpr (std::is_same_v<T, AgentState::Running>) ++out.agents.running;
                    if constexpr (std::is_same_v<T, AgentState::Queued>) ++out.agents.pending;
                    if constexpr (std::is_same_v<T, AgentState::Asking>) ++out.agents.questions;
                    if constexpr (std::is_same_v<T, AgentState::Failed>) ++out.agents.failed;
                },
                agent->value);
        }
    }

    for (const auto& l : loaded) {
        for (std::size_t i = 0; i < l.tasks.size(); ++i) {
            const auto& agent = l.agents[i];
            if (!agent) continue;
            const auto* failed = std::get_if<AgentState::Failed>(&agent->value);
            if (!failed) continue;
            const auto& task = l.tasks[i];
            // The last field tells a merge that stopped from an agent that stopped in another
            // stage. The stage comes from the failure, not from where the task is now.
            out.stopped.push_back(Stopped{task.id, l.project.id, task.title, failed->failure.error,
                                          failed->failure.at, failed->failure.stage == TaskStage::Merging});
        }
    }

    // Covers all tasks of the chosen project, cancelled ones too, since the stage goes along with
    // each.
    if (chosen)
        for (const auto& task : chosen->tasks)
            out.mentions.push_back(markdown::Mention{task.title, task.id, task.stage});

    for (const auto& l : loaded) {
        for (const auto& task : l.tasks) {
            if (task.stage_history.empty()) continue;
            // Only the latest move counts: a task that went from Merging to Done and was then
            // moved again is no longer listed.
            const auto& last = task.stage_history.back();
            if (last.from != TaskStage::Merging || last.to != TaskStage::Done) continue;
            out.merge_ended.push_back(MergeEnded{task.id, l.project.id, task.title, l.project.main_branch,
                                                 task.merge_commit, last.at});
        }
    }

    for (std::size_t p = 0; p < loaded.size(); ++p) {
        const auto& l = loaded[p];
        // Open means neither done nor cancelled: with tasks in Backlog, Building and Done the tab
        // shows 2.
        auto open =
            static_cast<std::uint64_t>(std::count_if(l.tasks.begin(), l.tasks.end(), [](const Task& t) {
                return t.stage != TaskStage::Done && t.stage != TaskStage::Cancelled;
            }));
        out.projects.push_back(ProjectTab{l.project.name, l.project.id, open, waiting[p]});
    }
    // Hands the loaded data to the caller, who decides when it is freed; without a place to put
    // it, it is destroyed on return. This must stay the last step, since the move empties loaded
    // and everything above reads from it. The shared pointer remembers how to destroy the vector
    // even though its type is void.
    if (leftovers) *leftovers = std::make_shared<std::vector<Loaded>>(std::move(loaded));
    return out;
}

}  // namespace tolvane_board::snapshot
