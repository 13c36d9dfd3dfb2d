// The inspector's building blocks that derive words: a markdown text's words without its marks.

#include "panel_blocks/blocks.hpp"

#include <gtest/gtest.h>

namespace {

namespace panel_blocks = tolvane_board::panel_blocks;

TEST(PanelBlocks, Plain) {
    EXPECT_EQ(panel_blocks::plain("Make **the cart** hold `items`"), "Make the cart hold items");
    EXPECT_EQ(panel_blocks::plain(""), "");
}

}  // namespace
