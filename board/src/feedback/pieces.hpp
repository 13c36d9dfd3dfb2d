#pragma once
// What the feedback views read off a draft note beyond what the notes themselves say: its own words, and
// the target whose words a plan or text note quotes (which decides whether its words still stand in the
// task's texts, so that the note shows there rather than in the batch's list).

#include <optional>
#include <string>

#include "engine/notes.hpp"
#include "notes/note_target.hpp"

namespace tolvane_board::task_panel::feedback {

// The note's own words; empty for approvals, decisions and redraw requests.
std::string text_of(const tolvane::engine::jobs::NewNote& note);
// The target a plan or text note quotes words of; none for the other kinds.
std::optional<notes::NoteTarget> text_target_of(const tolvane::engine::jobs::NewNote& note);

}  // namespace tolvane_board::task_panel::feedback
