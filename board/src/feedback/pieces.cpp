/*
 * Reads the words and the quoted target off a note, whichever kind it holds.
 */
#include "feedback/pieces.hpp"

#include <variant>

namespace tolvane_board::task_panel::feedback {

namespace jobs = tolvane::engine::jobs;

std::string text_of(const jobs::NewNote& note) {
    return std::visit(
        [](const auto& n) -> std::string {
            // Settled at compile time for each kind, so a kind with no text member still compiles
            // here and yields an empty string.
            if constexpr (requires { n.text; })
                return n.text;
            else
                return {};
        },
        note.value);
}

std::optional<notes::NoteTarget> text_target_of(const jobs::NewNote& note) {
    if (const auto* p = note.get_if<jobs::PlanNote>())
        return notes::NoteTarget{notes::PlanTarget{p->entry, p->step, p->quote}};
    if (const auto* t = note.get_if<jobs::TextNote>())
        return notes::NoteTarget{notes::TextTarget{t->place, t->quote}};
    return std::nullopt;
}

}  // namespace tolvane_board::task_panel::feedback
