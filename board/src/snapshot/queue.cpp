/*
 * Works out what the user should look at: the tasks waiting for an answer, the backlog tasks ready
 * to start, and the one to start next. Each task is first joined with its card and its rank in the
 * dependency graph, and the three results are then drawn from that joined list. A waiting row is
 * made from the task and card alone; its title, rank and waiting time are filled in afterwards,
 * before sorting. The remaining functions word and shorten the finished queue for display.
 */
#include "snapshot/queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "models/dependencies.hpp"
#include "snapshot/task_lookup.hpp"

namespace tolvane_board::queue {

namespace models = tolvane::models;
namespace deps = tolvane::models::dependencies;
using snapshot::Card;
using tolvane::models::AgentState;
using tolvane::models::Task;
using tolvane::models::TaskStage;

// Every count but 1 takes the plural, 0 included; "stuck" and "triage" read the same for any
// count.
std::string_view word(WaitKind kind, std::uint64_t count) {
    bool one = count == 1;
    switch (kind) {
        case WaitKind::Stuck:
            return "stuck";
        case WaitKind::Services:
            return one ? "service start" : "service starts";
        case WaitKind::Decision:
            return one ? "decision" : "decisions";
        case WaitKind::Merge:
            return one ? "merge" : "merges";
        case WaitKind::Plan:
            return one ? "plan" : "plans";
        case WaitKind::Triage:
            return "triage";
    }
    return "";
}

// Rounds down to the largest whole unit: 3599 seconds give "59m", 90000 give "1d". A start later
// than now gives a negative number and so "now".
std::string waited(Timestamp since, Timestamp now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    if (seconds < 60) return "now";
    if (seconds < 3600) return fmt::format("{}m", seconds / 60);
    if (seconds < 86400) return fmt::format("{}h", seconds / 3600);
    return fmt::format("{}d", seconds / 86400);
}

// Up to five rows are returned whole with no counts. From six on, the first four are kept and the
// rest counted by kind, so a count never stands for just one leftover row: six rows give four and
// a remainder of two. The span points into this queue's own vector and is valid only while that
// lives unchanged.
std::pair<std::span<const Waiting>, std::vector<std::pair<WaitKind, std::uint64_t>>> Queue::split() const {
    std::vector<std::pair<WaitKind, std::uint64_t>> counts;
    if (waiting.size() <= 5) return {std::span<const Waiting>(waiting), counts};
    // Indexed by the kind's numeric value, so WAIT_KINDS must exceed the highest enumerator. The
    // counts come out in enumerator order, without the zeros.
    std::uint64_t per_kind[WAIT_KINDS] = {};
    for (std::size_t i = 4; i < waiting.size(); ++i) ++per_kind[static_cast<int>(waiting[i].kind)];
    for (int k = 0; k < WAIT_KINDS; ++k)
        if (per_kind[k] > 0) counts.emplace_back(static_cast<WaitKind>(k), per_kind[k]);
    return {std::span<const Waiting>(waiting.data(), 4), counts};
}

namespace {

// False for a task with no agent state at all, so callers need no check of their own before
// std::get.
template <class T>
bool is(const std::optional<AgentState>& agent) {
    return agent && std::holds_alternative<T>(agent->value);
}

// The last line of a setup's output: a final line break (with its carriage return) starts no line.
std::string last_line(std::string_view output) {
    // Removes one line break at most: "a\nb\r\n" gives "b", while "a\n\n" gives an empty string.
    if (!output.empty() && output.back() == '\n') {
        output.remove_suffix(1);
        if (!output.empty() && output.back() == '\r') output.remove_suffix(1);
    }
    auto cut = output.rfind('\n');
    if (cut != std::string_view::npos) output.remove_prefix(cut + 1);
    return std::string(output);
}

// Gives at most one row per task: the first case that matches wins, so the order of the checks is
// a ranking. The empty title and waited text, the 0 and the empty priority are placeholders that
// build() overwrites.
std::optional<Waiting> waiting_row(const Task& task, const Card& card) {
    // First: a run stuck on checks that need the services, or a setup that needs them, goes on once the
    // user allows them (and is retried from its own row then).
    if (task.services_waiting && task.worktree) {
        const auto& waiting = *task.services_waiting;
        return Waiting{ServicesWait{waiting.files, waiting.count, waiting.fingerprint},
                       {},
                       {},
                       task.id,
                       0,
                       waiting.since,
                       {},
                       WaitKind::Services};
    }
    if (is<AgentState::Failed>(card.agent)) {
        const auto& failure = std::get<AgentState::Failed>(card.agent->value).failure;
        return Waiting{
            StuckWait{failure.error, true, failure.at}, {}, {}, task.id, 0, failure.at, {}, WaitKind::Stuck};
    }
    // A failed setup shows just the last line of its output, where a failed agent shows its whole
    // error; the false here tells the two apart.
    if (task.setup) {
        if (const auto* failed = task.setup->get_if<models::SetupState::Failed>()) {
            return Waiting{StuckWait{last_line(failed->output), false, failed->at},
                           {},
                           {},
                           task.id,
                           0,
                           failed->at,
                           {},
                           WaitKind::Stuck};
        }
    }
    // Both are needed: an open question whose agent is not in the Asking state falls through to
    // the checks below.
    if (const auto* question = task.open_question(); question && is<AgentState::Asking>(card.agent)) {
        return Waiting{DecisionWait{question->question, question->options.size(), question->asked_at},
                       {},
                       {},
                       task.id,
                       0,
                       question->asked_at,
                       {},
                       WaitKind::Decision};
    }
    if (card.needs_you) {
        if (task.stage == TaskStage::Planning && task.plan) {
            std::uint64_t undecided = static_cast<std::uint64_t>(
                std::count_if(task.plan->decisions.begin(), task.plan->decisions.end(),
                              [](const auto& d) { return !d.choice; }));
            // A plan with no proposal time counts its wait from the task's last update.
            auto since = task.plan->proposed_at.value_or(task.updated_at);
            return Waiting{
                PlanWait{task.plan->step_count(), undecided}, {}, {}, task.id, 0, since, {}, WaitKind::Plan};
        }
        if (task.stage == TaskStage::Building) {
            MergeWait merge{card.checks, task.worktree ? task.worktree->changed : std::nullopt,
                            task.presented.size()};
            return Waiting{merge, {}, {}, task.id, 0, task.updated_at, {}, WaitKind::Merge};
        }
        // A card that needs the user in any other situation yields no row, and the triage check
        // below is not reached for it.
        return std::nullopt;
    }
    if (task.stage == TaskStage::Backlog && !card.agent && card.suggestions > 0) {
        auto since = task.triaged_at.value_or(task.updated_at);
        return Waiting{TriageWait{card.suggestions}, {}, {}, task.id, 0, since, {}, WaitKind::Triage};
    }
    return std::nullopt;
}

}  // namespace

// Tasks without a card are left out of all three results. The joined records point into the
// caller's tasks and cards, which must stay in place during the call.
Queue build(const models::Project& project, std::span<const Task> tasks, const Cards& cards, Timestamp now) {
    Queue out;
    struct Known {
        const Task* task;
        const Card* card;
        std::uint64_t unblocks;
        Priority effective;
    };
    // Indexed once: asking the list for each task's dependents and rank would walk it for every task.
    const snapshot::TaskLookup lookup(tasks);
    std::vector<Known> known;
    known.reserve(tasks.size());
    for (const auto& task : tasks) {
        auto it = cards.find(task.id);
        if (it == cards.end()) continue;
        known.push_back(
            {&task, &it->second, lookup.unblocks(task), lookup.effective_priority(task).priority});
    }

    // Queued agents count as busy, because they are held against the parallelism limit below, but
    // not as working.
    std::uint64_t busy = 0;
    for (const auto& k : known) {
        if (is<AgentState::Running>(k.card->agent)) ++out.working;
        if (is<AgentState::Running>(k.card->agent) || is<AgentState::Queued>(k.card->agent)) ++busy;
        if (auto row = waiting_row(*k.task, *k.card)) {
            row->title = k.task->title;
            row->unblocks = k.unblocks;
            row->priority = k.effective;
            row->waited = waited(row->since, now);
            out.waiting.push_back(std::move(*row));
        }
    }
    // Highest priority first, then the kinds in the order they are declared, then the task that
    // unblocks more, then the longest wait. Reordering the WaitKind enumerators therefore changes
    // this list.
    std::stable_sort(out.waiting.begin(), out.waiting.end(), [](const Waiting& a, const Waiting& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.unblocks != b.unblocks) return a.unblocks > b.unblocks;
        return a.since < b.since;
    });

    // Keeps the sort keys beside the row until sorting is done; only the row itself is passed on.
    struct ReadyKey {
        Ready ready;
        Priority rank;
        Timestamp created;
    };
    std::vector<ReadyKey> ready;
    for (const auto& k : known) {
        if (k.task->stage != TaskStage::Backlog || !k.task->triaged_at || k.card->blocked) continue;
        Ready r{k.task->title,       k.card->raised_by,
                k.task->id,          k.unblocks,
                k.card->suggestions, k.task->priority,
                k.task->size(),      k.task->plan && k.task->plan->step_count() > 0};
        // A priority raised through another task replaces the task's own for sorting, while the
        // row still carries its own. Must be read before r is moved on the next line.
        Priority rank = r.raised_by ? r.raised_by->first : r.priority;
        ready.push_back({std::move(r), rank, k.task->created_at});
    }
    // Here unblocking counts before priority, unlike in the waiting list: a low task that unblocks
    // three comes ahead of a high one that unblocks two. The title settles equal creation times.
    std::stable_sort(ready.begin(), ready.end(), [](const ReadyKey& a, const ReadyKey& b) {
        if (a.ready.unblocks != b.ready.unblocks) return a.ready.unblocks > b.ready.unblocks;
        if (a.rank != b.rank) return a.rank > b.rank;
        if (a.created != b.created) return a.created < b.created;
        return a.ready.title < b.ready.title;
    });
    for (auto& r : ready) out.ready.push_back(std::move(r.ready));

    bool room = project.parallelism.allows_another(busy);
    if (room && !tasks.empty() && !cards.empty()) {
        const Known* best = nullptr;
        // Stricter than the ready list: a task that has an agent in any state, or open
        // suggestions, is passed over. The order is unblocks, effective priority, then oldest; as
        // the comparisons are strict, a full tie stays with the task listed first.
        for (const auto& k : known) {
            if (k.task->stage != TaskStage::Backlog || !k.task->triaged_at || k.card->blocked ||
                k.card->agent || k.card->suggestions > 0)
                continue;
            if (!best || k.unblocks > best->unblocks ||
                (k.unblocks == best->unblocks &&
                 (k.effective > best->effective ||
                  (k.effective == best->effective && k.task->created_at < best->task->created_at))))
                best = &k;
        }
        // Stays unset when there is no room for another agent or no task qualifies.
        if (best) out.next = NextTask{best->task->title, best->task->id, best->unblocks, best->effective};
    }
    return out;
}

}  // namespace tolvane_board::queue
