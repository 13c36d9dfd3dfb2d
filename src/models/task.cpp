/*
 * Creates tasks, answers what is open on them in their current stage, and stores them as JSON.
 * Feedback items and plan steps have no stored number: feedback_items, open_items and item_mut
 * each count from the start of the lists, so they must count alike for an id given out by one to
 * name the same item in another. The pointers they return lead into the task's own vectors and
 * plan, and hold only until those are changed or the task goes away.
 */
#include "models/task.hpp"

namespace tolvane::models {

namespace {
constexpr EnumText<Starting> STARTING_NAMES[] = {{"project", Starting::Project},
                                                 {"first_tasks", Starting::FirstTasks}};
}  // namespace

Json to_json(Starting starting) {
    return Json(std::string(enum_text(starting, STARTING_NAMES)));
}

std::expected<void, ReadError> read_json(const JsonValue& value, Starting& out) {
    auto variant = read_variant(value, "enum Starting");
    if (!variant) return std::unexpected(variant.error());
    // As with stages, a null body counts as none and any other body is refused.
    if (variant->body && !variant->body->is_null())
        return std::unexpected(invalid_type(*variant->body, "unit variant"));
    JsonValue name{std::string(variant->name)};
    return read_enum(name, out, STARTING_NAMES);
}

// What is not set here comes from the member defaults: stage Backlog and an empty history, so
// since() gives `now`. The title is taken as given, without validate_title.
Task Task::make(TaskId id, ProjectId project, std::string title, std::string description, Priority priority,
                std::vector<TaskId> dependencies, Timestamp now) {
    Task task;
    task.id = id;
    task.project_id = project;
    task.title = std::move(title);
    task.description = std::move(description);
    task.priority = priority;
    task.created_at = now;
    task.updated_at = now;
    task.dependencies = std::move(dependencies);
    return task;
}

// A question left unanswered in another stage is passed over, and counts again if the task returns
// to that stage.
const AgentQuestion* Task::open_question() const {
    for (const auto& question : questions)
        if (question.stage == stage && question.is_open()) return &question;
    return nullptr;
}

// Numbers run on from batch to batch: after a first batch of two items, the second batch starts at
// 3. Nothing is filtered, because skipping finished items would shift the numbers of those after
// them.
std::vector<NumberedFeedbackItem> Task::feedback_items() const {
    std::vector<NumberedFeedbackItem> out;
    std::uint64_t number = 0;
    for (const auto& batch : feedback)
        for (const auto& item : batch.items) out.push_back({++number, &batch, &item});
    return out;
}

std::vector<const Feedback*> Task::unapplied_feedback() const {
    std::vector<const Feedback*> out;
    for (const auto& batch : feedback)
        if (batch.stage == stage && batch.is_unapplied()) out.push_back(&batch);
    return out;
}

// Items are numbered first and filtered afterwards, so the ids may have gaps: with F1 finished and
// F2 open, the list holds F2 alone and still under that number.
std::vector<std::pair<ItemId, const WorkItem*>> Task::open_items() const {
    std::vector<std::pair<ItemId, const WorkItem*>> out;
    for (const auto& numbered : feedback_items()) {
        if (numbered.batch->stage == stage && is_open(numbered.item->status)) {
            out.emplace_back(ItemId::feedback_item(numbered.number), numbered.item);
        }
    }
    if (stage == TaskStage::Building && plan) {
        std::uint64_t number = 0;
        for (const auto& entry : plan->entries) {
            const auto* step = entry.step();
            // Entries that are not steps take no number: in step, other entry, step, the last is
            // step 2. The count goes up before the status is looked at, so finished steps keep
            // theirs.
            if (!step) continue;
            ++number;
            if (is_open(step->status)) out.emplace_back(ItemId::step(number), step);
        }
    }
    return out;
}

// Looks at neither stage nor status, so it also finds finished items and feedback from other
// stages; a caller that wants only open ones has to check.
WorkItem* Task::item_mut(const ItemId& id) {
    // Both counts below begin at 1, so 0 can name nothing.
    if (id.number == 0) return nullptr;
    std::uint64_t number = 0;
    if (id.form == ItemId::Form::FeedbackItem) {
        for (auto& batch : feedback)
            for (auto& item : batch.items)
                if (++number == id.number) return &item;
        return nullptr;
    }
    if (!plan) return nullptr;
    for (auto& entry : plan->entries) {
        auto* step = entry.step();
        // The order of the conditions matters: the number goes up only when the entry is a step,
        // as in open_items.
        if (step && ++number == id.number) return step;
    }
    return nullptr;
}

// The number is the position among all the plan's setting changes, not among the open ones: if the
// first and third of three are marked and still proposed, the result is {1, 3}.
std::vector<std::uint64_t> Task::open_settings() const {
    std::vector<std::uint64_t> out;
    if (stage != TaskStage::Building || !plan) return out;
    for (std::size_t i = 0; i < plan->setting_changes.size(); ++i) {
        const auto& proposed = plan->setting_changes[i];
        if (proposed.marked && std::holds_alternative<SettingProposed>(proposed.state)) out.push_back(i + 1);
    }
    return out;
}

// One step is Small, 2 to 4 Medium, 5 to 10 Large, 11 or more TooBig. A plan without steps counts
// like no plan and falls back to the estimate, so the result is empty when there is no estimate
// either.
std::optional<Size> Task::size() const {
    auto steps = plan ? plan->step_count() : 0;
    if (steps == 0) return estimate;
    if (steps == 1) return Size::Small;
    if (steps <= 4) return Size::Medium;
    if (steps <= 10) return Size::Large;
    return Size::TooBig;
}

// Takes the last recorded move as the one into the current stage, so moves must be appended in
// order. A task that has never moved has been in its stage since it was created.
Timestamp Task::since() const {
    return stage_history.empty() ? created_at : stage_history.back().at;
}

// Some keys are always written, others only when they say something: a set value, a non-empty
// list, a true flag, a count other than zero. Each key that can be left out must stay optional in
// read_json, or a task saved without it could not be loaded again.
Json to_json(const Task& task) {
    Json out = Json::object();
    out["id"] = to_json(task.id);
    out["project_id"] = to_json(task.project_id);
    out["title"] = task.title;
    out["description"] = task.description;
    out["priority"] = to_json(task.priority);
    out["created_at"] = to_json(task.created_at);
    out["updated_at"] = to_json(task.updated_at);
    out["stage"] = to_json(task.stage);
    out["stage_history"] = to_json(task.stage_history);
    out["plan"] = to_json(task.plan);
    if (task.plan_seen) out["plan_seen"] = to_json(*task.plan_seen);
    out["check_results"] = to_json(task.check_results);
    out["worktree"] = to_json(task.worktree);
    out["dependencies"] = to_json(task.dependencies);
    out["checks"] = to_json(task.checks);
    if (!task.overlay.empty()) out["overlay"] = to_json(task.overlay);
    out["triaged_at"] = to_json(task.triaged_at);
    if (task.estimate) out["estimate"] = to_json(*task.estimate);
    // Only true is stored; without the key the flag reads as its default, false.
    if (task.needs_designs) out["needs_designs"] = true;
    if (task.starts) out["starts"] = to_json(*task.starts);
    if (!task.plan_reviews.empty()) out["plan_reviews"] = to_json(task.plan_reviews);
    out["revision_requested"] = to_json(task.revision_requested);
    if (task.critique_due) out["critique_due"] = true;
    out["agent_failure"] = to_json(task.agent_failure);
    out["retried_failure"] = to_json(task.retried_failure);
    if (task.start_now) out["start_now"] = to_json(*task.start_now);
    out["questions"] = to_json(task.questions);
    out["feedback"] = to_json(task.feedback);
    out["suggestions"] = to_json(task.suggestions);
    if (!task.dismissed_findings.empty()) out["dismissed_findings"] = to_json(task.dismissed_findings);
    out["conflict"] = to_json(task.conflict);
    out["setup"] = to_json(task.setup);
    if (task.setup_inputs) out["setup_inputs"] = *task.setup_inputs;
    if (task.checked) out["checked"] = *task.checked;
    if (!task.judged.empty()) out["judged"] = to_json(task.judged);
    out["presented"] = to_json(task.presented);
    if (!task.presented_text.empty()) out["presented_text"] = to_json(task.presented_text);
    if (!task.unshown.empty()) out["unshown"] = to_json(task.unshown);
    if (task.build_summary) out["build_summary"] = *task.build_summary;
    if (!task.build_caveats.empty()) out["build_caveats"] = task.build_caveats;
    if (!task.handovers.empty()) out["handovers"] = to_json(task.handovers);
    if (!task.sessions.empty()) out["sessions"] = to_json(task.sessions);
    if (task.services_reset_at) out["services_reset_at"] = to_json(*task.services_reset_at);
    if (task.services_waiting) out["services_waiting"] = to_json(*task.services_waiting);
    if (task.restarts != 0) out["restarts"] = task.restarts;
    if (task.merge_commit) out["merge_commit"] = *task.merge_commit;
    if (task.fixing_merge) out["fixing_merge"] = true;
    if (task.merge_problem) out["merge_problem"] = to_json(*task.merge_problem);
    if (task.merge_rebase) out["merge_rebase"] = to_json(*task.merge_rebase);
    if (!task.attachments.empty()) out["attachments"] = to_json(task.attachments);
    return out;
}

// The keys bound as required must be in every stored task, even where the value is an empty list,
// as with `stage_history` or `checks`. A new field should be optional so that tasks saved before
// it still load.
std::expected<void, ReadError> read_json(const JsonValue& value, Task& out) {
    // Everything is read into a local task, so a failure halfway leaves `out` untouched.
    Task t;
    Fields fields("struct Task");
    fields.required("id", t.id)
        .required("project_id", t.project_id)
        .required("title", t.title)
        .required("description", t.description)
        .required("priority", t.priority)
        .required("created_at", t.created_at)
        .required("updated_at", t.updated_at)
        .required("stage", t.stage)
        .required("stage_history", t.stage_history)
        .optional("plan", t.plan)
        .optional("plan_seen", t.plan_seen)
        .required("check_results", t.check_results)
        .optional("worktree", t.worktree)
        .required("dependencies", t.dependencies)
        .required("checks", t.checks)
        .optional("overlay", t.overlay)
        .optional("triaged_at", t.triaged_at)
        .optional("estimate", t.estimate)
        .optional("needs_designs", t.needs_designs)
        .optional("starts", t.starts)
        .optional("plan_reviews", t.plan_reviews)
        .optional("revision_requested", t.revision_requested)
        .optional("critique_due", t.critique_due, false)
        .optional("agent_failure", t.agent_failure)
        .optional("retried_failure", t.retried_failure)
        .optional("start_now", t.start_now)
        .optional("questions", t.questions)
        .optional("feedback", t.feedback)
        .optional("suggestions", t.suggestions)
        .optional("dismissed_findings", t.dismissed_findings)
        .optional("conflict", t.conflict)
        .optional("setup", t.setup)
        .optional("setup_inputs", t.setup_inputs)
        .optional("checked", t.checked)
        .optional("judged", t.judged)
        .optional("presented", t.presented)
        .optional("presented_text", t.presented_text)
        .optional("unshown", t.unshown)
        .optional("build_summary", t.build_summary)
        .optional("build_caveats", t.build_caveats)
        .optional("handovers", t.handovers)
        .optional("sessions", t.sessions)
        .optional("services_reset_at", t.services_reset_at)
        .optional("services_waiting", t.services_waiting)
        .optional("restarts", t.restarts)
        .optional("merge_commit", t.merge_commit)
        .optional("fixing_merge", t.fixing_merge)
        .optional_with("merge_problem",
                       [&t](const JsonValue& v) -> std::expected<void, ReadError> {
                           // This field goes through stored_problem instead of a plain read, and
                           // its error is passed on as the error of the whole task.
                           auto problem = stored_problem(v);
                           if (!problem) return std::unexpected(problem.error());
                           t.merge_problem = std::move(*problem);
                           return {};
                       })
        .optional("merge_rebase", t.merge_rebase)
        .optional("attachments", t.attachments);
    // The bindings and the lambda above refer to `t`, so the read has to finish before `t` is
    // moved from.
    auto ok = fields.read(value);
    if (!ok) return ok;
    out = std::move(t);
    return {};
}

}  // namespace tolvane::models
