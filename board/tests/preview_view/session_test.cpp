// The live preview session's rules that need no page: how queued inputs are batched, how key presses
// become page keys, where a window point lands on the fitted frame, when the viewport is resized, and
// what a drag or a click on a frozen frame keeps.

#include <gtest/gtest.h>

#include <vector>

#include "preview_view/pipe.hpp"
#include "preview_view/preview_view.hpp"

namespace {

namespace ui = tolvane_board::ui;
using tolvane_board::preview_view::Capture;
using tolvane_board::preview_view::frame_pixel;
using tolvane_board::preview_view::MouseButton;
using tolvane_board::preview_view::MouseKind;
using tolvane_board::preview_view::page_key;
using tolvane_board::preview_view::PageInput;
using tolvane_board::preview_view::Pipe;
using tolvane_board::preview_view::queue_input;

// Only x differs between two moves, so a case can tell by x which of several moves survived the
// batching.
PageInput move(double x) {
    return PageInput{PageInput::Mouse{MouseButton::None, MouseKind::Move, 0, 0, x, 1}};
}
PageInput press(double x) {
    return PageInput{PageInput::Mouse{MouseButton::Left, MouseKind::Press, 1, 0, x, 1}};
}
PageInput release(double x) {
    return PageInput{PageInput::Mouse{MouseButton::Left, MouseKind::Release, 1, 0, x, 1}};
}
// The modifiers are a bit mask, as the key cases below show: alt 1, ctrl 2, cmd 4 and shift 8,
// added together when several are held.
PageInput key(std::string k, std::uint32_t modifiers = 0) {
    return PageInput{PageInput::Key{modifiers, std::move(k)}};
}
PageInput scroll() {
    return PageInput{PageInput::Scroll{1, 1, 0, 120}};
}

// Needs at least one input, since the first one seeds the batch and front() of an empty vector is
// undefined.
std::vector<PageInput> batched(std::vector<PageInput> queued) {
    std::vector<PageInput> batch{queued.front()};
    // Order matters here: each input meets the batch as the earlier ones left it. In the drag case
    // move(2) takes the place of move(1) and move(3) that of move(2), then release(3) is appended,
    // so five inputs become three.
    for (std::size_t i = 1; i < queued.size(); ++i) queue_input(batch, queued[i]);
    return batch;
}

// A move gives way only to a move directly after it. Anything in between keeps both, because the
// page must see the pointer where it was when the key or scroll came.
TEST(PreviewSession, PointerMovesBetweenOtherInputsCollapseToTheLastAndNothingElseMerges) {
    std::vector<PageInput> fifty_moves_then_press;
    for (int i = 0; i < 50; ++i) fifty_moves_then_press.push_back(move(i));
    fifty_moves_then_press.push_back(press(49));
    struct Case {
        const char* what;
        std::vector<PageInput> queued;
        std::vector<PageInput> applied;
    } cases[] = {
        {"50 moves, then a press", fifty_moves_then_press, {move(49), press(49)}},
        {"move, key, move", {move(1), key("a"), move(2)}, {move(1), key("a"), move(2)}},
        {"two moves with a scroll between", {move(1), scroll(), move(2)}, {move(1), scroll(), move(2)}},
        {"scrolls never merge", {scroll(), scroll(), scroll()}, {scroll(), scroll(), scroll()}},
        {"a drag", {press(0), move(1), move(2), move(3), release(3)}, {press(0), move(3), release(3)}},
        {"keys keep their count", {key("a"), key("a"), move(1), move(2)}, {key("a"), key("a"), move(2)}},
        {"presses keep their count", {press(1), press(1), release(1)}, {press(1), press(1), release(1)}},
    };
    for (const auto& c : cases) EXPECT_EQ(batched(c.queued), c.applied) << c.what;
}

// The key's name and the text it typed are separate because they can disagree: a dead key reports
// "e" but types "é".
ui::KeyDownEvent stroke(std::string key, std::string typed, ui::Modifiers modifiers = {}) {
    return ui::KeyDownEvent{ui::Keystroke{modifiers, std::move(key)}, std::move(typed)};
}

// With ctrl, alt or cmd held the key's name wins over whatever was typed, so alt+x stays "x"
// although it typed "≈". Otherwise a single typed character becomes a key, several become text,
// and nullopt leaves the press to the board.
TEST(PreviewSession, KeyPressesBecomeNamedKeysCharactersOrText) {
    ui::Modifiers ctrl{.control = true};
    ui::Modifiers shift{.shift = true};
    ui::Modifiers alt{.alt = true};
    ui::Modifiers cmd{.super = true};
    // Ctrl and shift together give 2 + 8 = 10, the mask the ctrl+shift+z case expects.
    ui::Modifiers ctrl_shift{.control = true, .shift = true};
    struct Case {
        const char* what;
        ui::KeyDownEvent press;
        std::optional<PageInput> input;
    } cases[] = {
        {"ctrl+A", stroke("a", "", ctrl), key("a", 2)},
        {"ctrl+A typing a control character", stroke("a", "\x01", ctrl), key("a", 2)},
        {"shift+A", stroke("a", "A", shift), key("A", 8)},
        {"shift+PageDown", stroke("pagedown", "", shift), key("PageDown", 8)},
        {"a typed é", stroke("é", "é"), key("é")},
        {"a dead key's é", stroke("e", "é"), key("é")},
        {"typed ab", stroke("b", "ab"), PageInput{PageInput::Text{"ab"}}},
        {"input-method text", stroke("a", "日本"), PageInput{PageInput::Text{"日本"}}},
        {"enter", stroke("enter", "\n"), key("Enter")},
        {"shift+tab", stroke("tab", "", shift), key("Tab", 8)},
        {"backspace", stroke("backspace", ""), key("Backspace")},
        {"delete", stroke("delete", ""), key("Delete")},
        {"up", stroke("up", ""), key("ArrowUp")},
        {"down", stroke("down", ""), key("ArrowDown")},
        {"left", stroke("left", ""), key("ArrowLeft")},
        {"right", stroke("right", ""), key("ArrowRight")},
        {"home", stroke("home", ""), key("Home")},
        {"end", stroke("end", ""), key("End")},
        {"pageup", stroke("pageup", ""), key("PageUp")},
        {"space", stroke("space", " "), key(" ")},
        {"alt+x", stroke("x", "≈", alt), key("x", 1)},
        {"cmd+c", stroke("c", "c", cmd), key("c", 4)},
        {"ctrl+shift+z", stroke("z", "", ctrl_shift), key("z", 10)},
        {"escape goes to the board", stroke("escape", ""), std::nullopt},
        {"f5 goes to the board", stroke("f5", ""), std::nullopt},
        {"ctrl+f5 too", stroke("f5", "", ctrl), std::nullopt},
        {"a plain letter", stroke("q", "q"), key("q")},
    };
    for (const auto& c : cases) EXPECT_EQ(page_key(c.press), c.input) << c.what;
}

TEST(PreviewSession, WindowPointsLandOnTheFrameFittedAndCentredInThePane) {
    // A 2000 × 1200 frame in a pane of 1000 × 700 at (10, 20): drawn at half size, 50 px of letterbox above
    // and below.
    ui::Bounds pane{{10, 20}, {1000, 700}};
    // The scale is the smaller of 1000/2000 and 700/1200, so 0.5, and the painted frame starts at
    // (10, 70). The centre point then gives (510 - 10) / 0.5 = 1000 and (370 - 70) / 0.5 = 600.
    // Clamping can return the full size, 2000 × 1200, one past the last pixel.
    struct Case {
        ui::Point at;
        bool clamp;
        std::optional<ui::Point> pixel;
    } cases[] = {
        {{510, 370}, false, ui::Point{1000, 600}},  // the centre
        {{10, 70}, false, ui::Point{0, 0}},         // the painted frame's corner
        {{510, 60}, false, std::nullopt},           // the letterbox above
        {{510, 670}, false, std::nullopt},          // the frame's bottom edge is outside it
        {{510, 60}, true, ui::Point{1000, 0}},      // clamped onto the frame
        {{2000, 900}, true, ui::Point{2000, 1200}},
    };
    for (const auto& c : cases) {
        auto got = frame_pixel(c.at, 2000, 1200, pane, c.clamp);
        // Must be an ASSERT: it ends the test on a mismatch, before c.pixel could be read while
        // empty.
        ASSERT_EQ(got.has_value(), c.pixel.has_value()) << c.at.x << "," << c.at.y;
        if (got) {
            EXPECT_NEAR(got->x, c.pixel->x, 0.01f);
            EXPECT_NEAR(got->y, c.pixel->y, 0.01f);
        }
    }
    // Even with clamping there is no answer here, as a width of 0 has no pixel to clamp to.
    EXPECT_FALSE(frame_pixel({1, 1}, 0, 10, pane, true)) << "a frame without pixels";
}

// Closing depends on every copy of the sender being gone, not just the first, and doesn't discard
// what is still queued.
TEST(PreviewSession, APipeClosesWithItsLastSenderAndRefusesSendsOnceItsReceiverIsGone) {
    auto [to, from] = Pipe<int>::make();
    auto copy = to;
    EXPECT_TRUE(to.send(1));
    to.reset();
    EXPECT_FALSE(from.closed()) << "a copy still sends";
    EXPECT_TRUE(copy.send(2));
    copy.reset();
    EXPECT_EQ(from.receive(), 1);
    EXPECT_EQ(from.receive(), 2) << "what was queued is still received";
    // Both senders are gone and the queue is drained, so receive reports the end with nullopt.
    EXPECT_EQ(from.receive(), std::nullopt);
    EXPECT_TRUE(from.closed());

    // A new pipe, because both senders of the first were reset and the opposite order is wanted
    // here: the receiver goes while a sender remains.
    auto [sender, receiver] = Pipe<int>::make();
    receiver.reset();
    EXPECT_FALSE(sender.send(3));
}

}  // namespace
