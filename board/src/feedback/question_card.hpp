#pragma once
// An agent's question, answered on the spot: a question with options, a request to apply setting changes
// the agent needs (its requested settings, each with a mark the user sets), or a request to drop changes
// the user had set to apply. Nothing of it waits in the draft batch: every control calls a board
// operation that reaches the engine at once, in the background.
//
//     if (auto card = asked(question, chapter, detail, shown, actions)) column.child(std::move(*card));
//     progress.child(question_card(detail, question, shown, actions));  // the Building task's open question

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "editing/editing.hpp"
#include "models/ids.hpp"
#include "panel_blocks/blocks.hpp"
#include "setting_changes/secret.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::task_panel::feedback {

// What the card reads of the board: its open form (the own-words answer, a secret's input) and whether
// background work runs.
struct QuestionShown {
    const board::editing::Editing* editing = nullptr;
    bool busy = false;
};

// What its presses do: answer with option `n` (from 1), open the own-words answer, set whether requested
// setting `n` is to be made, pick files to attach to the answer, give a requested secret's value.
struct QuestionActions {
    ui::Handler<void(std::uint64_t n)> choose;
    ui::Handler<void(const tolvane::models::ProjectId& project, const tolvane::models::TaskId& task,
                     ui::Window&)>
        own_words;
    ui::Handler<void(std::uint64_t n, bool mark)> mark_requested;
    ui::Handler<void()> pick_files;
    setting_changes::GiveSecret give_secret;
};

// The card of the task's open question.
ui::AnyElement question_card(const snapshot::TaskDetail& detail, const snapshot::QuestionView& question,
                             const QuestionShown& shown, const QuestionActions& actions);

// One question of the shown chapter: answered, its settled line; the open unanswered one, its card
// (not in the Building chapter, where the progress panel shows it); any other, nothing.
std::optional<ui::AnyElement> asked(const snapshot::QuestionView& question, snapshot::Chapter chapter,
                                    const snapshot::TaskDetail& detail, const QuestionShown& shown,
                                    const QuestionActions& actions);

// The row that answers a question about requested settings or drops; none for a plain question.
std::optional<ui::AnyElement> settings_answers(const snapshot::QuestionView& question,
                                               const QuestionActions& actions);

// The texts of the answer to a request to drop `count` settings.
struct DropTexts {
    std::string drop, keep, note;
};
DropTexts drop_texts(std::uint64_t count);
// "With it: {}" with the names of the files attached to answer this question; none when there are none.
std::optional<std::string> attached_with(const snapshot::TaskDetail& detail,
                                         const snapshot::QuestionView& question);

// The name a requested secret is known by: its row's title without a leading "Secret ".
std::string secret_name(std::string_view title);

}  // namespace tolvane_board::task_panel::feedback
