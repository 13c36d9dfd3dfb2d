/*
 * Works out what a task's card shows: its status, progress, checks, what it waits on and the
 * buttons it offers. card gathers these in order, because status rests on the agent, needs_you,
 * suggestions and blocked values found before it, and actions on the unfinished dependencies.
 * actions lists what could be done with the task, each with a reason when it is refused, and card
 * keeps only some of the ones that can be pressed. The task is only read: moves and approvals are
 * tried on copies, and the time comes from the caller.
 */
#include "snapshot/card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <variant>

#include "models/check_result.hpp"
#include "models/dependencies.hpp"
#include "snapshot/queue.hpp"
#include "snapshot/task_lookup.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
namespace deps = tolvane::models::dependencies;

// The names are looked up by the kind's number, so they must stand in the enum's own order, with
// one for each kind; a kind added to the enum alone would shift the names or read past the end.
// The kinds with a parameter show it, as in "CompleteStep(3)".
std::string Action::debug() const {
    static constexpr const char* names[] = {"Move",         "Cancel",     "ApprovePlan",  "ApproveAndBuild",
                                            "CompleteStep", "RunChecks",  "OpenWorktree", "RetryAgent",
                                            "StartNow",     "SkipTriage", "Merge",        "Restart"};
    std::string name = names[static_cast<int>(kind)];
    if (kind == Kind::Move) return fmt::format("{}({})", name, models::name(stage));
    if (kind == Kind::CompleteStep) return fmt::format("{}({})", name, step);
    return name;
}

namespace {

// Lower-case words for a running job; status capitalises them. The empty string after the switch
// is for a value outside the enum.
std::string_view job_label(models::JobKind kind) {
    switch (kind) {
        case models::JobKind::Triage:
            return "triaging";
        case models::JobKind::Plan:
            return "planning";
        case models::JobKind::Build:
            return "building";
        case models::JobKind::Resolve:
            return "seeing to the merge";
        case models::JobKind::Merge:
            return "merging";
    }
    return "";
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold. Only the first byte changes, and an empty text is left alone.
std::string capitalised(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Counts a failure only in the stage it happened in: one from Planning no longer offers a retry
// once the task is in Building.
bool failed_now(const Task& task) {
    return task.agent_failure && task.agent_failure->stage == task.stage;
}

}  // namespace

std::uint64_t open_suggestions(const Task& task) {
    return static_cast<std::uint64_t>(std::count_if(task.suggestions.begin(), task.suggestions.end(),
                                                    [](const auto& s) { return s.is_open(); }));
}

// Any agent state, even a failed or asking one, makes this false, since status then speaks for the
// agent. With no agent, a task in Building needs its user, and one in Planning does only when it
// has a plan not yet approved.
bool needs_you(const Task& task, const std::optional<AgentState>& agent) {
    if (agent) return false;
    if (task.stage == TaskStage::Building) return true;
    return task.stage == TaskStage::Planning && task.plan && !task.plan->approved_at;
}

// The tests run from most to least pressing, and the first that holds wins: the agent's state,
// then needing the user, open suggestions, being blocked, and last the plain stage. A task in
// Building with no agent and two open suggestions reads "Ready", not "Suggestions".
CardStatus status(const Task& task, const std::optional<AgentState>& agent, bool needs_you_flag,
                  std::uint64_t open, bool blocked, Timestamp now) {
    if (agent) {
        const auto& v = agent->value;
        if (std::holds_alternative<AgentState::Queued>(v)) return {"Queued", StatusTone::Queued};
        if (std::holds_alternative<AgentState::Waiting>(v)) return {"Waiting", StatusTone::Waiting};
        if (auto* running = std::get_if<AgentState::Running>(&v)) {
            std::string label;
            std::optional<std::pair<std::uint64_t, const models::WorkItem*>> next;
            // A build with a plan is labelled by its next step, such as "Step 3 · 5m". Without a
            // plan, or with no step left, next stays empty and the job's own word is used, as in
            // "Building · 5m".
            if (running->kind == models::JobKind::Build && task.plan) next = task.plan->next_step();
            label = next ? fmt::format("Step {}", next->first) : capitalised(job_label(running->kind));
            return {fmt::format("{} · {}", label, queue::waited(running->started_at, now)),
                    StatusTone::Working};
        }
        if (std::holds_alternative<AgentState::Asking>(v)) return {"Decision", StatusTone::Decision};
        // Failed is what remains after the tests above. A new agent state must get its own test
        // before this line, or std::get throws.
        auto& failed = std::get<AgentState::Failed>(v);
        return {failed.failure.stage == TaskStage::Merging ? "Not merged" : "Stuck", StatusTone::Stuck};
    }
    // needs_you is true only in Planning and Building, so whatever isn't Planning here is work
    // that is ready.
    if (needs_you_flag) {
        return task.stage == TaskStage::Planning ? CardStatus{"Plan", StatusTone::Plan}
                                                 : CardStatus{"Ready", StatusTone::Ready};
    }
    if (open > 0) return {"Suggestions", StatusTone::Suggestions};
    // Done is left out so that a finished task goes on to read "Merged" whatever its dependencies
    // are.
    if (blocked && task.stage != TaskStage::Done) return {"Waiting", StatusTone::Waiting};
    switch (task.stage) {
        case TaskStage::Backlog:
            return task.triaged_at ? CardStatus{"Triaged", StatusTone::Triaged}
                                   : CardStatus{"Backlog", StatusTone::Stage};
        case TaskStage::Planning:
            return {"Planning", StatusTone::Stage};
        case TaskStage::Building:
            return {"Building", StatusTone::Stage};
        case TaskStage::Merging:
            return {"Merging", StatusTone::Stage};
        case TaskStage::Done:
            return {"Merged", StatusTone::Finished};
        case TaskStage::Cancelled:
            // A cancelled task that started as FirstTasks is shown as applied and finished rather
            // than as cancelled.
            return task.starts == models::Starting::FirstTasks ? CardStatus{"Applied", StatusTone::Finished}
                                                               : CardStatus{"Cancelled", StatusTone::Stage};
    }
    return {"", StatusTone::Stage};
}

namespace {

// The moves a card has a name for; no label means the move isn't offered at all, which differs
// from one offered but refused. The label depends on both ends: leaving Backlog for Planning reads
// as an approval once the task is triaged.
std::optional<std::string_view> move_label(const Task& task, TaskStage to) {
    switch (task.stage) {
        case TaskStage::Backlog:
            if (to == TaskStage::Planning)
                return task.triaged_at ? "Approve & start planning" : "Start planning";
            break;
        case TaskStage::Planning:
            if (to == TaskStage::Backlog) return "Back to Backlog";
            if (to == TaskStage::Building) return "Start building";
            break;
        case TaskStage::Building:
            if (to == TaskStage::Planning) return "Back to Planning";
            break;
        case TaskStage::Merging:
            if (to == TaskStage::Building) return "Back to Building";
            break;
        case TaskStage::Cancelled:
            if (to == TaskStage::Backlog) return "Restore to Backlog";
            break;
        case TaskStage::Done:
            break;
    }
    return std::nullopt;
}

// Takes the task by value so the move can really be tried without touching the original. The
// reason shown is then the very one the transition gives, and none means it would succeed.
std::optional<std::string> transition_refusal(Task copy, TaskStage to, std::span<const TaskId> unfinished,
                                              Timestamp now) {
    auto moved = copy.transition(to, unfinished, now);
    if (!moved) return moved.error().text();
    return std::nullopt;
}

}  // namespace

// In each entry the last value is the reason it can't be pressed; an empty one means it can.
// Refused actions stay in the list so that a caller can show why.
std::vector<ActionView> actions(const Task& task, const Project& project, std::span<const TaskId> unfinished,
                                bool has_checks, const std::optional<AgentState>& agent, Timestamp now) {
    std::vector<ActionView> out;
    // The order here is the order of the move buttons. Merging and cancelling are not moves in
    // this sense and get actions of their own below.
    for (TaskStage to : {TaskStage::Backlog, TaskStage::Planning, TaskStage::Building}) {
        auto label = move_label(task, to);
        if (!label) continue;
        out.push_back({std::string(*label), Action::move(to), transition_refusal(task, to, unfinished, now)});
    }

    // Approval needs a plan with at least one step; before that both buttons are listed with the
    // reason. Once the plan is approved neither is, and the "Start building" move above is the way
    // on.
    if (task.stage == TaskStage::Planning) {
        auto approve = Action::of(Action::Kind::ApprovePlan);
        auto approve_build = Action::of(Action::Kind::ApproveAndBuild);
        if (!task.plan) {
            std::string why = "there's no plan yet; write one first";
            out.push_back({"Approve plan", approve, why});
            out.push_back({"Approve & start building", approve_build, why});
        } else if (!task.plan->approved_at) {
            if (task.plan->step_count() == 0) {
                std::string why = "the plan has no steps yet; add one first";
                out.push_back({"Approve plan", approve, why});
                out.push_back({"Approve & start building", approve_build, why});
            } else {
                out.push_back({"Approve plan", approve, std::nullopt});
                // Approving and moving are tried one after the other on the same copy, because the
                // move has to be judged with the plan already approved. The first of the two to
                // refuse gives the reason.
                Task copy = task;
                std::optional<std::string> why;
                if (auto approved = copy.approve_plan(now); !approved) {
                    why = approved.error().text();
                } else {
                    why = transition_refusal(std::move(copy), TaskStage::Building, unfinished, now);
                }
                out.push_back({"Approve & start building", approve_build, why});
            }
        }
    }

    if (task.stage == TaskStage::Building) {
        // Whatever merge_blocker reports becomes the reason, so an empty answer leaves the button
        // enabled.
        out.push_back({"Merge into " + project.main_branch, Action::of(Action::Kind::Merge),
                       models::merge_blocker(task, project.default_checks)});
    }

    // Both need a worktree to act on, and neither is offered during a merge.
    if (task.stage != TaskStage::Merging && task.worktree) {
        out.push_back({"Run checks", Action::of(Action::Kind::RunChecks),
                       has_checks ? std::nullopt : std::optional<std::string>("the task has no checks")});
        out.push_back({"Open worktree", Action::of(Action::Kind::OpenWorktree), std::nullopt});
    }

    if (failed_now(task)) {
        out.push_back({task.stage == TaskStage::Merging ? "Retry merge" : "Retry agent",
                       Action::of(Action::Kind::RetryAgent), std::nullopt});
    }

    // At most one of "Skip triage" and a restart is offered. An untriaged task in Backlog can skip
    // triage, a triaged one can restart it, and Planning offers a restart only when there is a
    // plan to redo.
    std::optional<std::string_view> restart;
    if (task.stage == TaskStage::Backlog && !task.triaged_at) {
        out.push_back({"Skip triage", Action::of(Action::Kind::SkipTriage), std::nullopt});
    } else if (task.stage == TaskStage::Backlog) {
        restart = "Restart triage";
    } else if (task.stage == TaskStage::Planning && task.plan) {
        restart = "Restart planning";
    } else if (task.stage == TaskStage::Building) {
        restart = "Restart building";
    }
    if (restart) {
        std::optional<std::string> why;
        // Only a running agent holds a restart back; a queued, waiting, asking or failed one
        // doesn't.
        if (agent && std::holds_alternative<AgentState::Running>(agent->value))
            why = "the agent is working on it; wait for its run to end";
        out.push_back({std::string(*restart), Action::of(Action::Kind::Restart), why});
    }

    if (task.stage != TaskStage::Done && task.stage != TaskStage::Cancelled)
        out.push_back({"Cancel task", Action::of(Action::Kind::Cancel), std::nullopt});
    return out;
}

// Builds a lookup for this one card. When drawing many cards from the same tasks, build the lookup
// once and call the other overload.
Card card(const Task& task, const Project& project, std::span<const Task> tasks,
          std::optional<AgentState> agent, Timestamp now) {
    return card(task, project, TaskLookup(tasks), std::move(agent), now);
}

Card card(const Task& task, const Project& project, const TaskLookup& lookup, std::optional<AgentState> agent,
          Timestamp now) {
    // The task's checks taken together with the project's defaults. Both the counts and whether
    // "Run checks" is enabled go by this list.
    auto effective = task.checks_with(project.default_checks);
    Card out;
    out.id = task.id;
    out.title = task.title;
    out.stage = task.stage;
    out.priority = task.priority;

    auto raised = lookup.effective_priority(task);
    if (raised.raised_by) {
        // The raised priority is noted only when the task that raised it can be found, as the card
        // shows that task's title.
        if (const auto* by = lookup.find(*raised.raised_by))
            out.raised_by = std::make_pair(raised.priority, by->title);
    }
    out.blocked = lookup.is_blocked(task);
    auto unfinished = lookup.unfinished_dependencies(task);
    for (const auto& id : unfinished) {
        const auto* found = lookup.find(id);
        // A dependency that can't be found still has to appear, so its short id stands in for the
        // title.
        out.waits_on.push_back(found ? found->title : id.short_form());
    }
    // The agent is moved into the card here, so everything below must read out.agent and not the
    // parameter.
    out.agent = std::move(agent);
    out.needs_you = needs_you(task, out.agent);
    out.suggestions = open_suggestions(task);
    out.status = status(task, out.agent, out.needs_you, out.suggestions, out.blocked, now);

    std::uint64_t done = 0, total = 0;
    if (task.plan) std::tie(done, total) = task.plan->progress();
    std::uint64_t feedback_done = 0, feedback_total = 0;
    // Feedback counts only while the task is in Building, and only batches given in that stage.
    // Skipped items count on neither side. With a plan at 3 of 5 and four items, two of them done
    // and one skipped, feedback adds 2 of 3 and the card shows 5 of 8.
    if (task.stage == TaskStage::Building) {
        for (const auto& batch : task.feedback) {
            if (batch.stage != TaskStage::Building) continue;
            for (const auto& item : batch.items) {
                if (item.status != models::ItemStatus::Skipped) ++feedback_total;
                if (item.status == models::ItemStatus::Done) ++feedback_done;
            }
        }
    }
    if (task.plan || feedback_total > 0)
        out.progress = std::make_pair(done + feedback_done, total + feedback_total);

    // With no worktree and no results yet the counts are left out, so an unstarted task doesn't
    // show a row of unmet checks. The tuple holds satisfied, failed and all: if two of four are
    // unsatisfied and one of those failed, it is 2, 1, 4. A check with no result isn't counted as
    // failed.
    if (!effective.empty() && (task.worktree || !task.check_results.empty())) {
        std::uint64_t all = effective.size();
        std::uint64_t unsatisfied = models::unsatisfied_checks(effective, task.check_results).size();
        std::uint64_t failed = 0;
        for (const auto& check : effective) {
            auto it = task.check_results.find(check.id);
            if (it != task.check_results.end() && it->second.is<models::CheckResult::Failed>()) ++failed;
        }
        out.checks = std::make_tuple(all - unsatisfied, failed, all);
    }

    // Refused actions are dropped first, then the kinds not listed. Approving a plan alone,
    // merging, skipping triage, restarting and cancelling are thus left off the card, though
    // actions still returns them to other callers. A new kind stays off until it is added to the
    // switch.
    for (auto& view : actions(task, project, unfinished, !effective.empty(), out.agent, now)) {
        if (view.disabled) continue;
        using K = Action::Kind;
        switch (view.action.kind) {
            case K::Move:
            case K::ApproveAndBuild:
            case K::CompleteStep:
            case K::RunChecks:
            case K::OpenWorktree:
            case K::RetryAgent:
                out.actions.push_back(std::move(view));
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace tolvane_board::snapshot
