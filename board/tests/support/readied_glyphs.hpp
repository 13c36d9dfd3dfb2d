#pragma once
// A check of glyphs made ready ahead of the frames that show them.

#include <gtest/gtest.h>

#include <cstddef>

#include "ui/text_paths.hpp"

namespace board_test {

// Paints with `paint` (giving the frame it drew) once as a window's frame does, then with every glyph drawn
// by Qt: the frame finds every glyph's picture made already, making none, and both give the same pixels.
template <class Paint>
void expect_drawn_from_readied_glyphs(Paint&& paint) {
    namespace detail = tolvane_board::ui::detail;
    const std::size_t kept = detail::glyph_pictures_kept();
    detail::glyph_pictures_frame_begins();
    const auto frame = paint();
    detail::glyph_pictures_frame_ends();
    EXPECT_EQ(detail::glyph_pictures_kept(), kept) << "a glyph was made in the frame";
    detail::set_glyph_pictures(false);
    const auto drawn = paint();
    detail::set_glyph_pictures(true);
    EXPECT_TRUE(frame.qimage() == drawn.qimage());
}

}  // namespace board_test
