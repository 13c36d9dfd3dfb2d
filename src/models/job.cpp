/*
 * Works out from a task and its project's checks which job it needs, where that job stands in the
 * queue, what its agent is doing and what keeps it from merging. The choice of job is made in
 * needed_kind and reached through Job::for_task, which lease checks and the agent's state use too,
 * so they agree on what is needed. Merge holds are derived from the task separately but share the
 * small helpers on failures, feedback and checks. The functions change nothing in the task, so
 * results are good only for the state they were given.
 */
#include "models/job.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "models/quoted.hpp"

namespace tolvane::models {

namespace {

bool has_unapplied(const Task& task) {
    return !task.unapplied_feedback().empty();
}

// A failure counts only in the stage where it happened. One recorded in Planning stops blocking
// the task as soon as it is in Building, without having to be cleared.
bool current_failure(const Task& task) {
    return task.agent_failure && task.agent_failure->stage == task.stage;
}

// Goes by the checks as the task sees them, through checks_with, and not by the project's list as
// passed in.
std::vector<std::string> unsatisfied_names(const Task& task, std::span<const CheckDefinition> checks) {
    auto effective = task.checks_with(checks);
    std::vector<std::string> names;
    for (const auto& check : unsatisfied_checks(effective, task.check_results)) names.push_back(check.name);
    return names;
}

bool has_open_step(const Task& task) {
    if (!task.plan) return false;
    for (const auto& entry : task.plan->entries)
        if (const auto* step = entry.step(); step && is_open(step->status)) return true;
    return false;
}

// An open question or a current failure comes before everything else: no job is given in any stage
// until it is gone. After that the stage decides, and none means that the task has nothing for an
// agent to do now.
std::optional<JobKind> needed_kind(const Task& task, std::span<const CheckDefinition> checks) {
    if (task.open_question()) return std::nullopt;
    if (current_failure(task)) return std::nullopt;
    bool unapplied = has_unapplied(task);
    switch (task.stage) {
        case TaskStage::Backlog:
            if (!task.triaged_at || unapplied) return JobKind::Triage;
            return std::nullopt;
        case TaskStage::Planning:
            if (!task.plan || task.revision_requested || unapplied || task.critique_due) return JobKind::Plan;
            return std::nullopt;
        case TaskStage::Building:
            // Conflicts and unapplied feedback call for a build even without a plan or with all
            // steps done. Failing that, open steps or settings do, and then any unsatisfied check.
            if (task.conflict || unapplied) return JobKind::Build;
            if (task.plan && (has_open_step(task) || !task.open_settings().empty())) return JobKind::Build;
            if (!unsatisfied_names(task, checks).empty()) return JobKind::Build;
            return std::nullopt;
        case TaskStage::Merging:
            // Merging has no idle case: past the two tests at the top, the task needs one of these
            // jobs.
            return task.fixing_merge ? JobKind::Resolve : JobKind::Merge;
        case TaskStage::Done:
        case TaskStage::Cancelled:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Job> Job::for_task(const Task& task, std::span<const CheckDefinition> checks) {
    auto kind = needed_kind(task, checks);
    if (!kind) return std::nullopt;
    Job job;
    job.project_id = task.project_id;
    job.task_id = task.id;
    job.kind = *kind;
    job.priority = task.priority;
    // Left at 0 for other kinds, so that the item count affects the queue order among builds only.
    job.open_items = *kind == JobKind::Build ? task.open_items().size() : 0;
    job.since = task.since();
    return job;
}

queue::OrderKey queue::order_key(const Job& job) {
    // The tuple sorts ascending, so priority and kind are negated to put larger enumerator values
    // first. This ties the queue to the order in which both enums are declared. Of two builds with
    // equal priority, one with 2 open items precedes one with 5, however long the latter has
    // waited. The task id settles remaining ties between tasks.
    return {-static_cast<int>(job.priority), -static_cast<int>(job.kind), job.open_items, job.since,
            job.task_id};
}

bool holds(const Lease& lease, const Task& task, std::span<const CheckDefinition> checks,
           std::chrono::nanoseconds window, Timestamp now) {
    if (!lease.is_fresh(window, now)) return false;
    // Freshness alone isn't enough: a fresh Plan lease stops holding once the task needs a Build,
    // or needs nothing because a question was opened.
    auto job = Job::for_task(task, checks);
    return job && job->kind == lease.kind;
}

std::string JobOutcome::debug() const {
    struct Debug {
        std::string operator()(const Succeeded&) const { return "Succeeded"; }
        std::string operator()(const Failed& f) const { return fmt::format("Failed({})", quote(f.error)); }
        std::string operator()(const Stopped&) const { return "Stopped"; }
        std::string operator()(const StartAgain&) const { return "StartAgain"; }
        std::string operator()(const UsageLimited& u) const {
            return fmt::format("UsageLimited {{ resets_at: {} }}", format_timestamp(u.resets_at));
        }
    };
    return std::visit(Debug{}, value);
}

std::optional<AgentState> AgentState::of_fresh(const Task& task, std::span<const CheckDefinition> checks,
                                               const Lease* fresh_lease, bool blocked) {
    // Failure and question are tested before the job because for_task returns none for both, which
    // would make such a task look idle. When both are present the failure is shown.
    if (current_failure(task)) return AgentState{Failed{*task.agent_failure}};
    if (const auto* question = task.open_question()) return AgentState{Asking{question->question}};
    auto job = Job::for_task(task, checks);
    if (!job) return std::nullopt;
    // A lease for another kind of job doesn't count as running, so the task goes on to show as
    // waiting or queued for what it needs now.
    if (fresh_lease && fresh_lease->kind == job->kind) {
        return AgentState{Running{fresh_lease->started_at, job->kind}};
    }
    // Being blocked matters to Plan and Build only; the other kinds show as queued regardless. A
    // job already running is reported above and stays Running even when blocked.
    if (blocked && (job->kind == JobKind::Plan || job->kind == JobKind::Build))
        return AgentState{Waiting{job->kind}};
    return AgentState{Queued{job->kind}};
}

std::string MergeHold::text() const {
    switch (kind) {
        case Kind::WrongStage:
            return fmt::format("it's in {}; tasks merge from Building", stage);
        case Kind::AgentFailed:
            return "the agent failed on it and it needs attention";
        case Kind::Unanswered:
            return "the agent asked a question that needs an answer";
        case Kind::Unresolved:
            return "its conflicts with the main branch aren't resolved yet";
        case Kind::OpenStep:
            return fmt::format("step {} of its plan isn't done", number);
        case Kind::Unapplied:
            return "the agent hasn't applied your feedback yet";
        case Kind::OpenSettingChange:
            return fmt::format("setting change {} of its plan isn't applied yet", number);
        case Kind::NotPassed:
            return fmt::format("its checks haven't passed: {}", fmt::join(checks, ", "));
    }
    return {};
}

std::vector<MergeHold> merge_holds(const Task& task, std::span<const CheckDefinition> checks) {
    using K = MergeHold::Kind;
    // In any other stage this is the sole reason given, since the rest would say little about a
    // task that isn't up for merging.
    if (task.stage != TaskStage::Building && task.stage != TaskStage::Merging)
        return {MergeHold{K::WrongStage, task.stage}};
    // The order of the tests below is the order of importance, because merge_blocker shows the
    // first hold alone. A task with a conflict and two failing checks yields Unresolved, then
    // NotPassed, and the conflict is what gets shown.
    std::vector<MergeHold> holds;
    if (current_failure(task)) holds.push_back({K::AgentFailed});
    if (task.open_question()) holds.push_back({K::Unanswered});
    if (task.conflict) holds.push_back({K::Unresolved});
    if (task.plan) {
        if (auto next = task.plan->next_step()) holds.push_back({K::OpenStep, task.stage, next->first});
    }
    if (has_unapplied(task)) holds.push_back({K::Unapplied});
    // Open settings hold a task back in Building but aren't looked at once it is in Merging. Only
    // the first is named, however many are open.
    if (task.stage == TaskStage::Building) {
        auto open = task.open_settings();
        if (!open.empty()) holds.push_back({K::OpenSettingChange, task.stage, open.front()});
    }
    auto names = unsatisfied_names(task, checks);
    // The fields are filled by position, so the unused number is given as 0 to reach the list of
    // checks. All failing checks share this one hold.
    if (!names.empty()) holds.push_back({K::NotPassed, task.stage, 0, std::move(names)});
    return holds;
}

std::optional<std::string> merge_blocker(const Task& task, std::span<const CheckDefinition> checks) {
    auto holds = merge_holds(task, checks);
    if (holds.empty()) return std::nullopt;
    return holds.front().text();
}

}  // namespace tolvane::models
