// Colouring off the UI thread: the app's background pool colours, the UI thread gets plain text until
// the colours come, once, and every block is coloured once.

#include "highlight/colouring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "highlight/textmate.hpp"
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

// Everyone who asks for lines while they are being coloured is told one place where they will be, set
// by the time `ready` runs; lines already coloured have none.
TEST_F(ColouringTest, ThoseWhoAskWhileLinesAreColouredFindThemWhereTheyCome) {
    auto syntax = syntax_for("a.py");
    ASSERT_TRUE(syntax);
    std::vector<std::string> code{"def total(items):", "    return 0"};
    std::shared_ptr<const Colouring::Coming> first, second;
    std::shared_ptr<const Lines> at_ready;
    colouring = Colouring::make([this](Colouring::Task task) { app.background().spawn(std::move(task)); },
                                [this](Colouring::Task task) { app.foreground().post(std::move(task)); },
                                [&] { at_ready = first->lines; });
    EXPECT_FALSE(colouring->lines(*syntax, code, &first));
    EXPECT_FALSE(colouring->lines(*syntax, code, &second));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->lines);
    app.settle();
    ASSERT_TRUE(at_ready) << "set before ready runs";
    EXPECT_EQ(*at_ready, *highlight(*syntax, code));
    EXPECT_EQ(colouring->lines(*syntax, code), at_ready) << "the lines the cache holds";
    std::shared_ptr<const Colouring::Coming> none;
    EXPECT_TRUE(colouring->lines(*syntax, code, &none));
    EXPECT_FALSE(none);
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
    // The grammars first, loaded on the pool as the board's first colouring loads them.
    if (!colouring->grammars_ready()) app.settle();
    ASSERT_TRUE(colouring->grammars_ready());
    readies = 0;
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

    const std::string hostile = "int x = 1; " + std::string(16'000, '[') + "\nint y;";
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

// A code block drawn before anything has loaded the grammars is plain, and its colouring leaves the load
// to the pool; a colouring let go while the load runs hears nothing of it, and one made after colours at
// once from the loaded grammars. In a process of its own: the grammars load once in a process.
void ask_for_a_block_before_the_grammars_load() {
    auto check = [](bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "%s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    };
    check(!textmate::grammars_loaded(), "nothing has loaded the grammars in a new process");
    {
        ui::FakeClock clock;
        ui::App app(clock, 2);
        int readies = 0;
        auto make = [&] {
            return Colouring::make([&](Colouring::Task task) { app.background().spawn(std::move(task)); },
                                   [&](Colouring::Task task) { app.foreground().post(std::move(task)); },
                                   [&] { ++readies; });
        };
        const std::string code = "fn first() {}";
        auto gone = make();
        {
            auto installed = gone->install();
            check(!highlight_block("rust", code), "a block is plain before the grammars have come");
            check(gone->pending() == 1, "the grammars' load is pending");
        }
        // Let go while the pool loads (the load may still be running, or be done): its coming is dropped.
        gone.reset();
        app.settle();
        check(readies == 0, "a colouring let go hears nothing of the load");
        check(textmate::grammars_loaded(), "the pool loaded the grammars");
        auto colouring = make();
        auto installed = colouring->install();
        check(!highlight_block("rust", code), "the block itself is coloured on the pool");
        check(colouring->pending() == 1, "only the block is pending, not another load");
        app.settle();
        check(readies == 1, "the block's coming runs the ready callback");
        auto block = highlight_block("rust", code);
        check(block && at_start((*block)[0]) == theme::syntax_keyword(), "the block is coloured");
    }
    std::_Exit(0);
}

TEST(ColouringDeathTest, ABlockAskedBeforeTheGrammarsLoadIsPlainAndThePoolLoadsThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ask_for_a_block_before_the_grammars_load(), ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace
}  // namespace tolvane_board::highlight
