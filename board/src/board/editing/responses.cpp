// The forms that reply to agents and the plan saves the plan editor ends in: answers, feedback, other words
// for a decision, a secret's value, and the inspected plan as texts and saved from them.

#include <fmt/format.h>

#include <algorithm>

#include "board/board.hpp"
#include "engine/notes.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;

namespace {

constexpr std::string_view TARGET = "tolvane_board::board";
using Engine = tolvane::engine::Engine;

template <class T>
std::expected<void, std::string> done(const tolvane::engine::Result<T>& result) {
    if (!result) return std::unexpected(result.error().text());
    return {};
}

Timestamp utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

void Board::answer(const ProjectId& project, const TaskId& task, ui::Window& window, ui::Context<Board>& cx) {
    if (selected_project != project || selected_task != task) {
        selected_project = project;
        selected_task = task;
        menu_open = false;
        reload(cx);
    }
    auto input = editor_input_styled("", "Your answer", InputStyle::Multiline, window, cx);
    start_editing(editing::Answer{project, task, input}, input, window, cx);
}

void Board::give_feedback(ui::Window& window, ui::Context<Board>& cx) {
    auto input = editor_input_styled("", "What should the agent change or take into account?",
                                     InputStyle::Multiline, window, cx);
    start_editing(editing::Feedback{input}, input, window, cx);
}

void Board::decide_otherwise(std::uint64_t decision, ui::Window& window, ui::Context<Board>& cx) {
    auto input =
        editor_input_styled("", "What should the agent do instead?", InputStyle::Multiline, window, cx);
    start_editing(editing::DecideOtherwise{decision, input}, input, window, cx);
}

void Board::give_secret(std::string name, std::uint64_t number, bool requested, ui::Window& window,
                        ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    auto input = editor_input_styled("", fmt::format("{}'s value", name), InputStyle::Concealed, window, cx);
    start_editing(editing::Secret{snapshot->detail->project, snapshot->detail->id, std::move(name), number,
                                  requested, input},
                  input, window, cx);
}

void Board::answer_in_words(const ProjectId& project, const TaskId& task, std::string answer,
                            ui::Context<Board>& cx) {
    respond(
        project, task, "AnswerInWords",
        [answer = std::move(answer)](const tolvane::engine::Engine& engine, const ProjectId& project,
                                     const TaskId& task, Timestamp now) {
            return done(engine.answer_question(project, task, answer, now));
        },
        cx);
}

void Board::give_secret_value(const ProjectId& project, const TaskId& task, std::string name,
                              std::string value, std::uint64_t number, bool requested,
                              ui::Context<Board>& cx) {
    // The value is held once, however often the work is copied, and overwritten when the work is done
    // with; the string it came in is overwritten at once.
    auto secret = std::make_shared<const input::Wiped>(std::move(value));
    input::wipe(value);
    respond(
        project, task, "GiveSecret",
        [name = std::move(name), secret, number, requested](
            const tolvane::engine::Engine& engine, const ProjectId& project, const TaskId& task,
            Timestamp now) -> std::expected<void, std::string> {
            if (auto held = engine.hold_secret(project, task, name, secret->text); !held)
                return std::unexpected(held.error().text());
            if (requested) return done(engine.mark_requested_setting(project, task, number, true, now));
            return done(engine.mark_setting_change(project, task, number, true, now));
        },
        cx);
}

void Board::queue_decision(std::uint64_t decision, tolvane::models::Choice choice, ui::Context<Board>& cx) {
    if (!selected_task) return;
    using Decision = tolvane::engine::jobs::DecisionNote;
    auto& notes = drafts[*selected_task];
    // One answer per decision: a later one takes the earlier one's place.
    auto same = std::find_if(notes.begin(), notes.end(), [&](const feedback_draft::DraftNote& draft) {
        const auto* d = draft.note.get_if<Decision>();
        return d && d->number == decision;
    });
    Decision note{decision, std::move(choice)};
    if (same != notes.end()) {
        *same = feedback_draft::DraftNote{note};
    } else {
        notes.push_back(feedback_draft::DraftNote{note});
    }
    keep_batch(*selected_task);
    cx.notify();
}

void Board::send_batch(std::string text, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    auto task = snapshot->detail->id;
    auto project = snapshot->detail->project;
    // A second send while the first is out would hand the engine the approvals twice.
    if (sending.contains(task)) {
        tt::info(TARGET, "feedback not sent: the task's batch is being sent", {{"task", task.short_form()}});
        return;
    }
    std::vector<feedback_draft::DraftNote> taken;
    if (auto it = drafts.find(task); it != drafts.end()) {
        taken = std::move(it->second);
        drafts.erase(it);
    }
    // The batch's id and its notes are kept before the engine is called: a board stopped after the
    // engine saved the batch finds it given at its next start, and one stopped before finds it not.
    kept_batch::Sending out{tolvane::models::BatchId::make(), project};
    out.notes.reserve(taken.size());
    for (const auto& draft : taken) out.notes.push_back({draft.note, draft.thumbnail.has_value()});
    auto batch = out.batch;
    sending.insert_or_assign(task, std::move(out));
    if (!keep_batch(task)) {
        // Not sent: without its id on disk a stop during the send could give the batch twice.
        sending.erase(task);
        drafts[task] = std::move(taken);
        cx.notify();
        return;
    }
    std::vector<tolvane::engine::jobs::NewNote> notes;
    notes.reserve(taken.size());
    for (const auto& draft : taken) notes.push_back(draft.note);
    // What the user found right goes after the notes, as approvals, in the walk's order.
    if (auto it = verdicts.find(task); it != verdicts.end()) {
        for (const auto& thing : walk::said_as(it->second, walk::Verdict::LooksRight))
            if (auto approved = walk::approval(*snapshot->detail, thing))
                notes.push_back(std::move(*approved));
    }
    feedback::refresh_diff_rows(*this, cx);
    cx.notify();
    respond(
        project, task, "SendFeedback",
        [text = std::move(text), notes = std::move(notes), batch](const tolvane::engine::Engine& engine,
                                                                  const ProjectId& project,
                                                                  const TaskId& task, Timestamp now) {
            return done(engine.give_feedback_batch(project, task, text, notes, now, batch));
        },
        cx,
        [task, taken = std::move(taken)](Board& self, bool sent, ui::Context<Board>& cx) mutable {
            self.sending.erase(task);
            if (sent) {
                // The batch is the agent's now; the sent notes' pictures go with them.
                self.verdicts.erase(task);
            } else {
                // The notes taken go back ahead of any the user added while the batch was out.
                auto& now = self.drafts[task];
                taken.insert(taken.end(), std::make_move_iterator(now.begin()),
                             std::make_move_iterator(now.end()));
                now = std::move(taken);
                feedback::refresh_diff_rows(self, cx);
            }
            self.keep_batch(task);
        });
}

std::optional<Board::PlanTexts> Board::inspected_plan() const {
    if (!snapshot || !snapshot->detail) return std::nullopt;
    PlanTexts texts;
    if (const auto& plan = snapshot->detail->plan) {
        texts.summary = plan->summary;
        for (const auto& entry : plan->entries) texts.entries.push_back(editing::entry_text(entry));
    }
    return texts;
}

bool Board::save_plan(std::string summary, std::vector<form_data::EntryText> entries,
                      ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return false;
    auto plan = form_data::plan(summary, entries);
    // Any save that starts ends the chance to put back an entry removed before it; one refused while
    // busy (which `run_in_background` logs) changes nothing.
    const bool starts = !busy;
    if (starts) removed_entry.reset();
    run_in_background(
        "Saving the plan…",
        [project = snapshot->detail->project, task = snapshot->detail->id,
         plan = std::move(plan)](const tolvane::engine::Engine& engine) {
            return done(engine.edit_plan(project, task, plan, utc_now()));
        },
        cx);
    return starts;
}

// ---- Answers to questions and decisions ----

void Board::choose_answer(std::uint64_t option, ui::Context<Board>& cx) {
    respond_here(
        "ChooseAnswer",
        [option](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.choose_answer(project, task, option, now));
        },
        cx);
}

bool Board::answer_question_key(bool apply, ui::Window& window, ui::Context<Board>& cx) {
    if (!board_focused(window) || !snapshot || !snapshot->detail) return false;
    const auto& detail = *snapshot->detail;
    if (detail.stage != tolvane::models::TaskStage::Building || earlier_round_shown()) return false;
    auto question = std::ranges::find_if(detail.questions, [](const auto& q) { return q.open && !q.answer; });
    if (question == detail.questions.end()) return false;
    std::uint64_t option = 0;
    if (question->drops > 0) {
        // "Keep them" for yes, "Drop them" for no.
        option = apply ? 2 : 1;
    } else if (question->settings.empty()) {
        // A plain question is answered in words or by a press, never by a key.
        return false;
    } else if (apply) {
        // "Apply marked" needs something marked.
        if (std::ranges::none_of(question->settings, [](const auto& s) { return s.marked; })) return false;
        option = 1;
    } else {
        option = 2;
    }
    choose_answer(option, cx);
    return true;
}

void Board::decide(std::uint64_t decision, std::uint64_t option, ui::Context<Board>& cx) {
    if (snapshot && snapshot->detail) reopened_decisions.erase({snapshot->detail->id, decision});
    queue_decision(decision, tolvane::models::ChoiceOption{option}, cx);
}

// ---- Suggestions ----

void Board::reopen_suggestion(const TaskId& task, std::uint64_t number, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    respond(
        *snapshot->project, task, "ReopenSuggestion",
        [number](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.reopen_suggestion(project, task, number, now));
        },
        cx);
}

void Board::settle_suggestions(bool accept, bool plan, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    // Open ones in ascending number; a covered one is settled on its own card unless the task goes on
    // to planning, and then it is always discarded.
    std::vector<std::pair<std::uint64_t, bool>> batch;
    auto suggestions = snapshot->detail->suggestions;
    std::ranges::stable_sort(suggestions, {}, &snapshot::SuggestionView::number);
    for (const auto& s : suggestions) {
        if (s.decision != snapshot::UNDECIDED) continue;
        bool covered = std::holds_alternative<snapshot::CoveredChange>(s.change);
        if (covered && !plan) continue;
        batch.emplace_back(s.number, accept && !covered);
    }
    respond_here(
        "SettleSuggestions",
        [batch = std::move(batch), accept, plan](const Engine& engine, const ProjectId& project,
                                                 const TaskId& task,
                                                 Timestamp now) -> std::expected<void, std::string> {
            for (const auto& [number, yes] : batch) {
                auto settled = yes ? done(engine.accept_suggestion(project, task, number, now))
                                   : done(engine.dismiss_suggestion(project, task, number, now));
                if (!settled) return settled;
            }
            if (plan) return done(engine.move_task(project, task, tolvane::models::TaskStage::Planning, now));
            if (accept) return done(engine.close_first_tasks(project, task, now));
            return {};
        },
        cx);
}

// ---- Plans and findings ----

void Board::shape_plan(bool split, ui::Context<Board>& cx) {
    respond_here(
        "ShapePlan",
        [split](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            if (split) return done(engine.split_plan(project, task, now));
            return done(engine.keep_plan_whole(project, task, now));
        },
        cx);
}

void Board::settle_unshown(std::uint64_t demonstration, bool enough, ui::Context<Board>& cx) {
    respond_here(
        "SettleUnshown",
        [demonstration, enough](const Engine& engine, const ProjectId& project, const TaskId& task,
                                Timestamp now) {
            return done(engine.settle_unshown(project, task, demonstration, enough, now));
        },
        cx);
}

void Board::dismiss_finding(tolvane::models::FindingRef finding, ui::Context<Board>& cx) {
    respond_here(
        "DismissFinding",
        [finding = std::move(finding)](const Engine& engine, const ProjectId& project, const TaskId& task,
                                       Timestamp now) {
            return done(engine.dismiss_finding(project, task, finding, now));
        },
        cx);
}

void Board::restore_finding(tolvane::models::FindingRef finding, ui::Context<Board>& cx) {
    respond_here(
        "RestoreFinding",
        [finding = std::move(finding)](const Engine& engine, const ProjectId& project, const TaskId& task,
                                       Timestamp now) {
            return done(engine.restore_finding(project, task, finding, now));
        },
        cx);
}

}  // namespace tolvane_board::board
