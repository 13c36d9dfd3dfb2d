// The inspector's building blocks that derive words: a label's first letter upper-cased by its full
// mapping, and a markdown text's words without its marks.

#include "panel_blocks/blocks.hpp"

#include <gtest/gtest.h>

namespace {

namespace panel_blocks = tolvane_board::panel_blocks;

TEST(PanelBlocks, CapitalizeAndPlain) {
    EXPECT_EQ(panel_blocks::capitalize(""), "");
    EXPECT_EQ(panel_blocks::capitalize("straße"), "Straße");
    EXPECT_EQ(panel_blocks::capitalize("ßtart"), "SStart");
    EXPECT_EQ(panel_blocks::capitalize("élan"), "Élan");
    EXPECT_EQ(panel_blocks::plain("Make **the cart** hold `items`"), "Make the cart hold items");
    EXPECT_EQ(panel_blocks::plain(""), "");
}

}  // namespace
