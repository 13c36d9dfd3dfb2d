// Colouring off the UI thread: the app's background pool colours, the UI thread gets plain text until
// the colours come, once, and every block is coloured once.

#include "highlight/colouring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/app.hpp"
#include "widgets/theme.hpp"

namespace tolvane_board::highlight {
namespace {

ui::Color at_start(const Line& line) {
    return !line.empty() && line.front().start == 0 ? line.front().colour : ui::Color{};
}

struct ColouringTest : ::testing::Test {
    ui::FakeClock clock;
    ui::App app{clock, 2};
    int readies = 0;
    int spawned = 0;
    std::shared_ptr<Colouring> colouring = Colouring::make(
        [this](Colouring::Task task) {
            ++spawned;
            app.background().spawn(std::move(task));
        },
        [this](Colouring::Task task) { app.foreground().post(std::move(task)); }, [this] { ++readies; });
};

TEST_F(ColouringTest, LinesArePlainUntilTheirColoursComeOnce) {
    auto syntax = syntax_for("main.rs");
    ASSERT_TRUE(syntax);
    std::vector<std::string> code{"fn main() {", "    let x = 1; // one", "}"};
    EXPECT_FALSE(colouring->lines(*syntax, code)) << "nothing is coloured on the asking thread";
    EXPECT_FALSE(colouring->lines(*syntax, code));
    EXPECT_EQ(colouring->pending(), 1u);
    EXPECT_EQ(spawned, 1) << "asked twice, coloured once";
    app.settle();
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(colouring->pending(), 0u);
    auto lines = colouring->lines(*syntax, code);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, *highlight(*syntax, code));
    EXPECT_EQ(colouring->lines(*syntax, code), lines) << "the same shared lines";
    // The same text in another language is another block.
    auto python = syntax_for("main.py");
    ASSERT_TRUE(python);
    EXPECT_FALSE(colouring->lines(*python, code));
    app.settle();
    EXPECT_EQ(readies, 2);
    EXPECT_EQ(spawned, 2);
}

TEST_F(ColouringTest, BlocksThatComeTogetherAreShownByOneReady) {
    auto syntax = syntax_for("a.py");
    ASSERT_TRUE(syntax);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(colouring->lines(*syntax, std::vector<std::string>{"x = " + std::to_string(i)}));
    app.settle();
    EXPECT_LE(readies, 10);
    EXPECT_GE(readies, 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(colouring->lines(*syntax, std::vector<std::string>{"x = " + std::to_string(i)}));
    EXPECT_EQ(spawned, 10);
}

// A code block the installed colouring hasn't coloured yet is drawn plain, and comes later; one cut short
// by a search over its bound is kept as it came, not coloured again on the next frame.
TEST_F(ColouringTest, CodeBlocksAskTheInstalledColouringAndAreColouredOnce) {
    auto installed = colouring->install();
    ASSERT_EQ(Colouring::installed(), colouring.get());
    const std::string code = "fn first() {}\nlet x = 1;";
    EXPECT_FALSE(highlight_block("rust", code));
    app.settle();
    EXPECT_EQ(readies, 1);
    auto block = highlight_block("rust", code);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 2u);
    EXPECT_EQ(at_start((*block)[0]), theme::syntax_keyword());

    const std::string hostile = "int x = 1; " + std::string(16'000, '(') + "\nint y;";
    EXPECT_FALSE(highlight_block("cpp", hostile));
    app.settle();
    auto cut = highlight_block("cpp", hostile);
    ASSERT_TRUE(cut) << "a block cut short is kept";
    EXPECT_TRUE((*cut)[0].empty());
    EXPECT_EQ(at_start((*cut)[1]), theme::syntax_keyword());
    int before = spawned;
    for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(highlight_block("cpp", hostile), cut);
    EXPECT_EQ(spawned, before);

    // No grammar: nothing to wait for.
    EXPECT_FALSE(highlight_block("klingon", code));
    EXPECT_EQ(colouring->pending(), 0u);
    installed.reset();
    EXPECT_EQ(Colouring::installed(), nullptr);
}

TEST_F(ColouringTest, ColoursThatComeAfterTheColouringIsGoneAreDropped) {
    auto syntax = syntax_for("a.py");
    ASSERT_TRUE(syntax);
    EXPECT_FALSE(colouring->lines(*syntax, std::vector<std::string>{"x = 1"}));
    colouring.reset();
    app.settle();
    EXPECT_EQ(readies, 0);
}

}  // namespace
}  // namespace tolvane_board::highlight
