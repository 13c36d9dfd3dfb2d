/*
 * Builds everything the inspector shows of one task by reading the task, its project, the other
 * tasks and the leases. `detail` runs the helpers in a fixed order on one half-filled `out`,
 * because later parts read earlier fields: the merge needs the agent and the checks, the actions
 * need those and the slot wait, and the chapters need the merge. Some helpers return a single
 * field, others fill a group of fields through `out`. The other tasks matter for counting running
 * jobs, finding a merge ahead and naming related tasks. `now` is handed down, so the times in one
 * detail are worded against the same moment.
 */
#include "snapshot/detail.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "display.hpp"
#include "models/dependencies.hpp"
#include "snapshot/when.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
namespace display = tolvane::display;
namespace deps = tolvane::models::dependencies;

// The result comes from the task, its first lease and whether it is blocked. The timestamp is not
// read here, so leases that have gone stale must be left out by the caller.
std::optional<AgentState> agent_state(const Task& task, const Project& project, std::span<const Task> tasks,
                                      std::span<const models::Lease> leases, Timestamp) {
    // Stays null when no lease names the task, and is passed on that way.
    const models::Lease* lease = nullptr;
    for (const auto& l : leases)
        if (l.task_id == task.id) {
            // Points into the caller's span rather than at a copy. The first match wins, so with
            // two leases for one task their order decides.
            lease = &l;
            break;
        }
    return AgentState::of_fresh(task, project.default_checks, lease, deps::is_blocked(task, tasks));
}

namespace {

// An empty optional answers false for every state, so callers can ask without checking first that
// there is an agent.
template <class T>
bool is(const std::optional<AgentState>& agent) {
    return agent && std::holds_alternative<T>(agent->value);
}

// The first line of a text: up to the first line feed, without a carriage return before it.
std::string first_line(std::string_view text) {
    // "Fix login\r\nDetails" is cut at the line feed to "Fix login\r", then loses the carriage
    // return. A text without a line feed comes back whole, even if it ends in a carriage return.
    auto cut = text.find('\n');
    if (cut != std::string_view::npos) {
        text = text.substr(0, cut);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    return std::string(text);
}

// Whether a check definition is one of a list's.
bool among(const models::CheckDefinition& check, std::span<const models::CheckDefinition> list) {
    // Uses the definitions' own equality, while results are looked up by id in `effective_checks`.
    return std::find(list.begin(), list.end(), check) != list.end();
}

// Adds to the caller's counters and does not reset them, so several batches can be summed into one
// pair that starts at zero. One done, one skipped and one open item add 1 to `done` and 2 to
// `counted`.
void count_items(const std::vector<models::WorkItem>& items, std::uint64_t& done, std::uint64_t& counted,
                 bool skip_approvals) {
    for (const auto& item : items) {
        // Leaves the item out of both numbers, so an approval neither raises the total nor counts
        // as work done.
        if (skip_approvals && item.approved) continue;
        if (item.status == models::ItemStatus::Done) ++done;
        if (item.status != models::ItemStatus::Skipped) ++counted;
    }
}

// Questions already answered come through here too; `open` tells the one still waiting from the
// rest.
QuestionView question_view(const Task& task, const Project& project, const models::AgentQuestion& q,
                           std::span<const std::string> held, Timestamp now) {
    QuestionView view;
    view.pick = q.pick;
    view.question = q.question;
    view.options = q.options;
    view.asked = when(q.asked_at, now);
    for (const auto& requested : q.settings) {
        // The line sets the requested value against what the project holds at this moment. Applied
        // settings in `describe_work` use the base stored with them instead.
        view.settings.push_back(
            RequestedView{setting_line(requested.change, requested.change.current(project)),
                          requested.caution, requested.marked, held_flag(requested.change, held)});
    }
    view.answer = q.answer;
    view.drops = q.drops.size();
    // Null when no question is open, and then `open` stays false. Otherwise the match is by value,
    // not by address.
    const auto* open = task.open_question();
    view.open = open && *open == q;
    view.stage = q.stage;
    return view;
}

// `number` is the suggestion's one-based place in the task's whole list, which the caller must
// supply because the suggestion is not asked for it.
SuggestionView suggestion_view(const Task& task, std::span<const Task> tasks, const models::Suggestion& s,
                               std::uint64_t number) {
    SuggestionView view;
    view.reason = s.reason;
    view.number = number;
    // Without a resolution the decision keeps its default. A created task is named only when the
    // resolution recorded one.
    if (s.resolution) {
        view.decision = s.resolution->accepted ? ACCEPTED : DECLINED;
        if (s.resolution->created) view.created = related(*s.resolution->created, tasks);
    }
    // The branch is picked by type at compile time. The last `else` takes every alternative not
    // named before it, so a new kind of suggestion needs its own branch or it is shown as needing
    // designs.
    std::visit(
        [&](const auto& change) {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, models::SuggestNewTask>) {
                // The two empty braces hold the places of `dependencies` and `after`, which are
                // filled below because each entry must be looked up.
                NewTaskChange out{change.title, change.description, change.priority,
                                  {},           change.blocks_this, {}};
                for (const auto& id : change.dependencies) out.dependencies.push_back(related(id, tasks));
                for (auto n : change.after) {
                    // These are one-based numbers into the task's suggestions, so 3 reads index 2.
                    // Zero has to be turned away before the subtraction, and a number past the end
                    // is skipped as well.
                    if (n == 0 || n > task.suggestions.size()) continue;
                    // Null when the numbered suggestion is not a new task; such a number is
                    // dropped, as it has no proposed title to show.
                    const auto* proposed =
                        std::get_if<models::SuggestNewTask>(&task.suggestions[n - 1].change.value);
                    if (proposed) out.after.emplace_back(n, proposed->title);
                }
                view.change = std::move(out);
            } else if constexpr (std::is_same_v<T, models::SuggestUpdate>) {
                // The old side starts from what the task holds now, which is right for a
                // suggestion still open. These are copies, so the overrides below leave the task
                // alone.
                std::string old_title = task.title;
                std::string old_description = task.description;
                Priority old_priority = task.priority;
                std::vector<TaskId> old_dependencies = task.dependencies;
                // An accepted update shows what it replaced, not what the task holds now.
                if (s.resolution && s.resolution->accepted && s.resolution->replaced) {
                    // A field missing from the record keeps the task's present value as its old
                    // side.
                    const auto& r = *s.resolution->replaced;
                    if (r.title) old_title = *r.title;
                    if (r.description) old_description = *r.description;
                    if (r.priority) old_priority = *r.priority;
                    if (r.dependencies) old_dependencies = *r.dependencies;
                }
                UpdateChange out;
                // A title equal to the old one is no change and is left out. The pair reads old,
                // then new.
                if (change.title && *change.title != old_title)
                    out.title = std::make_pair(old_title, *change.title);
                // Unlike the title and priority, the pair holds the new text first and the old
                // second, and it is set even when the two are equal.
                if (change.description)
                    out.description = std::make_pair(*change.description, old_description);
                if (change.priority && *change.priority != old_priority)
                    out.priority = std::make_pair(old_priority, *change.priority);
                // No list means the dependencies are untouched, while an empty list means all of
                // them go. With old A, B and wanted B, C, the result is C added and A removed; B
                // appears in neither.
                if (change.dependencies) {
                    const auto& wanted = *change.dependencies;
                    for (const auto& id : wanted)
                        if (std::find(old_dependencies.begin(), old_dependencies.end(), id) ==
                            old_dependencies.end())
                            out.added.push_back(related(id, tasks));
                    for (const auto& id : old_dependencies)
                        if (std::find(wanted.begin(), wanted.end(), id) == wanted.end())
                            out.removed.push_back(related(id, tasks));
                }
                view.change = std::move(out);
            } else if constexpr (std::is_same_v<T, models::SuggestWaitsOn>) {
                view.change = WaitsOnChange{related(change.task, tasks)};
            } else if constexpr (std::is_same_v<T, models::SuggestStopsWaitingOn>) {
                view.change = StopsWaitingOnChange{related(change.task, tasks)};
            } else if constexpr (std::is_same_v<T, models::SuggestDependent>) {
                view.change = DependentChange{related(change.task, tasks)};
            } else if constexpr (std::is_same_v<T, models::SuggestCovered>) {
                view.change = CoveredChange{related(change.task, tasks)};
            } else {
                view.change = NeedsDesignsChange{};
            }
        },
        s.change.value);
    return view;
}

// ---- The detail's parts, in the order `detail` puts them together.

// The project's jobs running now, whatever their task.
std::uint64_t running_jobs(const Project& project, std::span<const Task> tasks,
                           std::span<const models::Lease> leases, Timestamp now) {
    // The state is worked out afresh for each task, the selected one included, so the cost grows
    // with the number of tasks times the work of `agent_state`.
    std::uint64_t running = 0;
    for (const auto& t : tasks)
        if (is<AgentState::Running>(agent_state(t, project, tasks, leases, now))) ++running;
    return running;
}

// Why a queued task isn't running: the project's parallelism is used up.
std::optional<std::string> waiting_for_slot(const Project& project, const std::optional<AgentState>& agent,
                                            std::uint64_t running) {
    // With a limit of 3 and 3 jobs running, a queued task gets "3 running, " and the project's own
    // wording of its parallelism. Going over the limit counts too. A project without a limit gives
    // no reason here.
    if (project.parallelism.limit && running >= *project.parallelism.limit && is<AgentState::Queued>(agent))
        return fmt::format("{} running, {}", running, project.parallelism.display());
    return std::nullopt;
}

// The effective checks with where each comes from and its result.
std::vector<CheckView> effective_checks(const Task& task, const Project& project) {
    std::vector<CheckView> out;
    for (const auto& check : task.checks_with(project.default_checks)) {
        // The order decides for a check that stands in both lists: it counts as the task's own.
        // One found in neither list is put down to the settings.
        std::uint8_t origin = among(check, task.checks)              ? FROM_TASK
                              : among(check, project.default_checks) ? FROM_PROJECT
                                                                     : FROM_SETTINGS;
        std::optional<models::CheckResult> result;
        // A check without a recorded result still gets its row, with the result left empty.
        if (auto it = task.check_results.find(check.id); it != task.check_results.end()) result = it->second;
        out.push_back(check_view(check, origin, result, &task));
    }
    return out;
}

// The title of the task whose running merge a queued merge of this task waits behind.
std::optional<std::string> merge_waits_for(const Task& task, const Project& project,
                                           std::span<const Task> tasks, std::span<const models::Lease> leases,
                                           const std::optional<AgentState>& agent, Timestamp now) {
    // The kind can be read only once the state is known to be Queued, since `std::get` throws on
    // another alternative.
    if (!agent || !std::holds_alternative<AgentState::Queued>(agent->value) ||
        std::get<AgentState::Queued>(agent->value).kind != models::JobKind::Merge)
        return std::nullopt;
    // The first running merge in the order of `tasks` is the one named. The task itself is passed
    // over, as it cannot wait for itself.
    for (const auto& t : tasks) {
        if (t.id == task.id) continue;
        auto other = agent_state(t, project, tasks, leases, now);
        if (other && std::holds_alternative<AgentState::Running>(other->value) &&
            std::get<AgentState::Running>(other->value).kind == models::JobKind::Merge)
            return t.title;
    }
    return std::nullopt;
}

// What the task is and how it stands among the others: its texts, priority (and who raised it), size,
// the current planning round's reviews, stage, and the tasks it waits on, depends on and is depended on by.
void describe_task(TaskDetail& out, const Task& task, const Project& project, std::span<const Task> tasks,
                   const std::vector<TaskId>& unfinished, bool blocked) {
    // Kept apart from the task's own priority. A Low task raised to High by another shows Low in
    // `priority`, and High with that other task in `raised_priority`.
    auto effective_priority = deps::effective_priority(task, tasks);
    out.id = task.id;
    out.project = project.id;
    out.title = task.title;
    out.description = task.description;
    out.priority = task.priority;
    if (effective_priority.raised_by)
        out.raised_priority =
            std::make_pair(effective_priority.priority, related(*effective_priority.raised_by, tasks));
    out.size = task.size();
    // A plan without steps gives no size, so it does not count as the source.
    out.sized_by_plan = task.plan && task.plan->step_count() > 0;
    out.needs_designs = task.needs_designs;
    out.starts = task.starts;
    // Reviews of earlier planning rounds are left out by comparing each review's round with this
    // one.
    auto planning_round = task.current_round(TaskStage::Planning);
    for (const auto& review : task.plan_reviews)
        if (review.round == planning_round) out.plan_reviews.push_back(review);
    out.stage = task.stage;
    // Unfinished dependencies are listed only for a task judged blocked; otherwise `waits_on`
    // stays empty whatever `unfinished` holds.
    if (blocked)
        for (const auto& id : unfinished) out.waits_on.push_back(related(id, tasks));
    for (const auto& id : task.dependencies) out.dependencies.push_back(related(id, tasks));
    // A task stores what it depends on but not who depends on it, so the reverse direction is
    // searched for among the other tasks.
    for (const auto& id : deps::dependents(task.id, tasks)) out.dependents.push_back(related(id, tasks));
}

// The plan as shown, with the revision a plan proposed after the last planning feedback answers.
std::optional<PlanView> shown_plan(const Task& task, const std::filesystem::path& designs_dir,
                                   std::span<const std::string> held_secrets, Timestamp now) {
    if (!task.plan) return std::nullopt;
    std::optional<RoundView> round;
    // Points into the task itself and is null when no earlier plan was seen. It goes to
    // `plan_view` even when no revision round is built.
    const models::Plan* older = task.plan_seen ? &*task.plan_seen : nullptr;
    // A revision is a comparison, so it needs an earlier plan that was seen and a present one
    // still awaiting approval in Planning.
    if (task.stage == TaskStage::Planning && !task.plan->approved_at && task.plan_seen) {
        const models::Feedback* last = nullptr;
        // The last match in list order wins, which relies on the batches being kept oldest first.
        // A plan proposed at the very moment of that feedback does not count as an answer, as the
        // test is strictly later.
        for (const auto& batch : task.feedback)
            if (batch.stage == TaskStage::Planning) last = &batch;
        // Only a plan proposed after the last feedback answers it.
        if (last && task.plan->proposed_at && *task.plan->proposed_at > last->given_at)
            round = revision(TaskStage::Planning, *task.plan_seen, *task.plan, last->items);
    }
    return plan_view(task.stage, *task.plan, std::move(round), older, designs_dir, held_secrets, now);
}

// The settings the task applies over the project's, its worktree, its moves between stages and its
// questions.
void describe_work(TaskDetail& out, const Task& task, const Project& project,
                   std::span<const std::string> held_secrets, Timestamp now) {
    for (const auto& applied : task.overlay) {
        // `base` is the value stored when the setting was applied, so the line stays the same if
        // the project changes later. `project_changed` reports that separately.
        out.applied.push_back(AppliedView{setting_line(applied.change, applied.base),
                                          std::holds_alternative<models::FromApproved>(applied.source),
                                          applied.project_changed(project)});
    }
    if (task.worktree) {
        out.worktree = WorktreeView{
            task.worktree->path.string(), task.worktree->branch,
            fmt::format("{} {}", project.main_branch, first_bytes(task.worktree->base_commit, 8))};
    }
    for (const auto& move : task.stage_history) {
        out.history.push_back(
            fmt::format("{}  {} → {}", when(move.at, now), models::name(move.from), models::name(move.to)));
    }
    for (const auto& q : task.questions)
        out.questions.push_back(question_view(task, project, q, held_secrets, now));
}

// The feedback batches, their items numbered across every batch; the current stage's items also apart.
void describe_feedback(TaskDetail& out, const Task& task, Timestamp now) {
    // Runs on across batches of every stage. If the first batch has two items, the second batch
    // starts at 3.
    std::uint64_t number = 0;
    for (const auto& batch : task.feedback) {
        FeedbackView view{
            when(batch.given_at, now), display::feedback_state(batch, task.stage), {}, batch.stage};
        for (const auto& item : batch.items) {
            auto item_v = item_view(++number, item);
            // Copied here before the move below empties it. An item therefore carries the same
            // number in both lists.
            if (batch.stage == task.stage) out.items.push_back(item_v);
            view.items.push_back(std::move(item_v));
        }
        out.feedback.push_back(std::move(view));
    }
}

// Whether the user can answer the task's agent in words now.
bool can_answer(const Task& task) {
    switch (task.stage) {
        case TaskStage::Backlog:
        case TaskStage::Planning:
            return true;
        // In this stage words are taken only as the answer to an open question. The two stages
        // before it take them at any time.
        case TaskStage::Building:
            return task.open_question() != nullptr;
        default:
            return false;
    }
}

// The first open item, as its line reads.
std::optional<std::string> next_item(const Task& task) {
    auto open = task.open_items();
    if (open.empty()) return std::nullopt;
    // These names refer into `open`, so the list must stay alive until the line is built.
    const auto& [id, item] = open.front();
    auto line = first_line(item->title);
    // A feedback item is labelled by its id's own text, a plan step by its number: step 2 titled
    // "Add tests\nfor login" reads "Step 2: Add tests".
    return id.form == models::ItemId::Form::FeedbackItem ? fmt::format("{}: {}", id.text(), line)
                                                         : fmt::format("Step {}: {}", id.number, line);
}

// The plan's and the feedback's progress, the current round's, whether the task takes feedback, a plan
// being revised, and when triage looked at it.
void describe_progress(TaskDetail& out, const Task& task, Timestamp now) {
    std::uint64_t done = 0, counted = 0;
    // Without a plan both counters stay at zero, so feedback can be added to them either way.
    if (task.plan) std::tie(done, counted) = task.plan->progress();
    // While building, feedback is work beside the plan. A plan at 4 of 5 with one done and one
    // open feedback item shows 5 of 7.
    if (task.stage == TaskStage::Building) {
        std::uint64_t fd = 0, fc = 0;
        for (const auto& batch : task.feedback)
            if (batch.stage == TaskStage::Building) count_items(batch.items, fd, fc, false);
        // A task with neither a plan nor countable feedback gets no progress at all, rather than 0
        // of 0.
        if (task.plan || fc > 0) out.progress = std::make_pair(done + fd, counted + fc);
    } else if (task.plan) {
        out.progress = std::make_pair(done, counted);
    }
    bool early = task.stage == TaskStage::Backlog || task.stage == TaskStage::Planning ||
                 task.stage == TaskStage::Building;
    if (early) {
        // Counts just the current stage's batches that are not applied yet, without approved
        // items. Of one approved, one done and one open item, the pair is 1 of 2.
        std::uint64_t rd = 0, rc = 0;
        for (const auto& batch : task.feedback)
            if (batch.stage == task.stage && batch.is_unapplied()) count_items(batch.items, rd, rc, true);
        // If the items were all approved or skipped there is nothing to count, and the pair stays
        // unset.
        if (rc > 0) out.round_progress = std::make_pair(rd, rc);
    }
    out.takes_feedback = early;
    if (task.stage == TaskStage::Planning) {
        // A single open item in a planning batch is enough, whichever batch it stands in.
        for (const auto& batch : task.feedback)
            if (batch.stage == TaskStage::Planning)
                for (const auto& item : batch.items)
                    if (models::is_open(item.status)) out.revising = true;
    }
    // A task that has left Backlog no longer shows this, even though its time of triage is still
    // set.
    if (task.stage == TaskStage::Backlog && task.triaged_at) out.triaged = when(*task.triaged_at, now);
}

// The open suggestions, numbered counting withdrawn ones too, so they never shift.
std::vector<SuggestionView> shown_suggestions(const Task& task, std::span<const Task> tasks) {
    std::vector<SuggestionView> out;
    for (std::size_t i = 0; i < task.suggestions.size(); ++i) {
        const auto& s = task.suggestions[i];
        if (s.is_withdrawn()) continue;
        // With the second of three withdrawn, the others show as 1 and 3. This is the same
        // one-based numbering that `after` uses in `suggestion_view`, so the two must change
        // together.
        out.push_back(suggestion_view(task, tasks, s, i + 1));
    }
    return out;
}

// The task's actions, with "Start now" before Cancel when it waits for a free slot.
std::vector<ActionView> task_actions(const TaskDetail& out, const Task& task, const Project& project,
                                     const std::vector<TaskId>& unfinished, Timestamp now) {
    // Reads `checks`, `agent` and later `waiting_for_slot` from `out`, so those must be filled
    // before this is called.
    auto shown = actions(task, project, unfinished, !out.checks.empty(), out.agent, now);
    if (out.waiting_for_slot) {
        ActionView start{"Start now", Action::of(Action::Kind::StartNow), std::nullopt};
        // Without a Cancel action the search gives the end, and the insertion then appends "Start
        // now".
        auto cancel = std::find_if(shown.begin(), shown.end(),
                                   [](const ActionView& a) { return a.action.kind == Action::Kind::Cancel; });
        shown.insert(cancel, std::move(start));
    }
    return shown;
}

// The worktree's setup while it runs or after it failed, with the failure's last lines.
std::optional<SetupView> shown_setup(const Task& task, Timestamp now) {
    if (!task.setup) return std::nullopt;
    if (const auto* running_setup = task.setup->get_if<models::SetupState::Running>()) {
        // No `lines` is what marks a run still going. A failed one has the list set, even when it
        // is empty.
        return SetupView{std::nullopt,
                         display::command_line(running_setup->command.command, running_setup->command.args),
                         when(running_setup->started_at, now)};
    }
    if (const auto* failed = task.setup->get_if<models::SetupState::Failed>()) {
        std::vector<std::string> lines;
        // Each line becomes a string of its own, so the view does not depend on the task's stored
        // output.
        for (auto line : display::last_lines(failed->output, 400)) lines.emplace_back(line);
        return SetupView{std::move(lines),
                         display::command_line(failed->command.command, failed->command.args),
                         when(failed->at, now)};
    }
    // A setup in another state than these two has nothing to show.
    return std::nullopt;
}

}  // namespace

TaskDetail detail(const Task& task, const Project& project, std::span<const Task> tasks,
                  std::span<const models::Lease> leases, const std::filesystem::path& designs_dir,
                  std::span<const std::string> held_secrets, Timestamp now) {
    TaskDetail out;
    // Comes first because the slot wait, the merge, the actions and the status are all worked out
    // from it.
    out.agent = agent_state(task, project, tasks, leases, now);
    out.waiting_for_slot = waiting_for_slot(project, out.agent, running_jobs(project, tasks, leases, now));
    // Both are worked out once and shared below, so the waits, the actions and the status agree
    // with each other.
    auto unfinished = deps::unfinished_dependencies(task, tasks);
    bool blocked = deps::is_blocked(task, tasks);

    // Must precede the merge, which words its checks step from these rows, and the actions, which
    // depend on whether there are checks.
    out.checks = effective_checks(task, project);
    out.merge = merge_view(task, project, out.agent, out.checks,
                           merge_waits_for(task, project, tasks, leases, out.agent, now));
    describe_task(out, task, project, tasks, unfinished, blocked);

    out.plan = shown_plan(task, designs_dir, held_secrets, now);
    // The rounds below are built in every stage, but earlier plans only while planning.
    if (task.stage == TaskStage::Planning) out.earlier_plans = earlier_plans(task, designs_dir, now);
    out.build_rounds = rounds(task, TaskStage::Building, now);
    out.plan_rounds = rounds(task, TaskStage::Planning, now);

    describe_work(out, task, project, held_secrets, now);
    describe_feedback(out, task, now);
    out.presented = task.presented;
    out.presented_text = task.presented_text;
    out.unshown = task.unshown;
    out.build_summary = task.build_summary;
    out.merge_holds = models::merge_holds(task, project.default_checks);
    out.attachments = attachment_views(task.attachments, task);
    out.can_answer = can_answer(task);
    out.next_item = next_item(task);
    describe_progress(out, task, now);
    out.suggestions = shown_suggestions(task, tasks);
    // Kept after the agent, the slot wait and the checks, which it reads from `out`.
    out.actions = task_actions(out, task, project, unfinished, now);

    // The settings for this task, not the project's bare ones: the servers and the login below are
    // taken from here.
    auto settings = task.settings(project);
    out.main_branch = project.main_branch;
    for (const auto& server : settings.servers)
        out.servers.emplace_back(server.name, display::describe_server(server));
    out.login = settings.login;
    out.setup = shown_setup(task, now);

    if (task.conflict) out.conflict_files = task.conflict->files;
    out.status = status(task, out.agent, needs_you(task, out.agent), open_suggestions(task), blocked, now);
    // Needs `out.merge`, so it cannot move above the merge view.
    out.chapters = chapters(task, project.main_branch, out.merge);
    return out;
}

}  // namespace tolvane_board::snapshot
