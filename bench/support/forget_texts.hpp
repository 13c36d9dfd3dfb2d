#pragma once
// Lets go what the text system kept of the cases run before, as a board that has just started holds none:
// its shaped texts and words, its pictures of rows and of glyphs, and what it learnt of rows staying in view.
//
//     tolvane::bench::forget_texts();  // before a case's boards are made

#include "ui/text.hpp"
#include "ui/text_paths.hpp"

namespace tolvane::bench {

inline void forget_texts() {
    namespace ui = tolvane_board::ui;
    ui::text_system().clear_cache();
    ui::detail::forget_kept_words();
    ui::detail::forget_row_pictures();
    ui::detail::forget_row_sights();
    ui::detail::forget_glyph_pictures();
}

}  // namespace tolvane::bench
