#pragma once

// A board-like window for text inputs: a root under the "Board" key context with a few board bindings of
// its own (so tests see which keys an input takes and which go on), and the inputs in boxes "field-N" of
// a chosen width, one below the other. Frames are drawn by the test driver.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "input/elements.hpp"
#include "input/keys.hpp"
#include "input/text_input.hpp"
#include "ui/element.hpp"
#include "ui/keymap.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/window.hpp"

namespace tolvane_board::input::testing {

struct BoardEscape : ui::UnitAction<BoardEscape> {
    static constexpr std::string_view action_name = "input_test::BoardEscape";
};
TOLVANE_REGISTER_ACTION(BoardEscape);
struct BoardCopy : ui::UnitAction<BoardCopy> {
    static constexpr std::string_view action_name = "input_test::BoardCopy";
};
TOLVANE_REGISTER_ACTION(BoardCopy);
struct BoardUp : ui::UnitAction<BoardUp> {
    static constexpr std::string_view action_name = "input_test::BoardUp";
};
TOLVANE_REGISTER_ACTION(BoardUp);

using edit_buffer::ByteRange;
using ui::Context;

class InputTest : public ::testing::Test {
  protected:
    InputTest() {
        // The keymap is the process's; each test starts from the start-up order: inputs first, then the
        // board's own keys.
        ui::app_keys() = ui::AppKeys{};
        bind_keys();
        auto& keymap = ui::app_keys().keymap;
        keymap.add(*ui::KeyBinding::make("escape", BoardEscape{}, "Board"));
        keymap.add(*ui::KeyBinding::make("cmd-c", BoardCopy{}, "Board"));
        keymap.add(*ui::KeyBinding::make("up", BoardUp{}, "Board"));
    }
    ~InputTest() override { ui::app_keys() = ui::AppKeys{}; }

    ui::Entity<TextInput> make(std::string text, bool multiline = false, std::string placeholder = "") {
        auto entity =
            multiline
                ? driver.app().make<TextInput>(
                      TextInput::make(std::move(text), std::move(placeholder), driver.window()).multiline())
                : driver.app().make<TextInput>(
                      TextInput::make(std::move(text), std::move(placeholder), driver.window()));
        inputs.push_back(entity);
        return entity;
    }

    // Shows the inputs made so far, each in a box `width` px wide.
    void show(float width = 200) {
        auto shown = inputs;
        int* escapes = &board_escapes;
        int* copies = &board_copies;
        int* ups = &board_ups;
        driver.show([shown, width, escapes, copies, ups](ui::Window&) {
            ui::Div root = ui::div();
            root.key_context("Board")
                .flex_col()
                .items_start()
                .gap(ui::px(10))
                .padding(ui::px(20))
                .size_full()
                .on_action<BoardEscape>(
                    [escapes](const BoardEscape&, ui::ActionContext&, ui::Window&) { ++*escapes; })
                .on_action<BoardCopy>(
                    [copies](const BoardCopy&, ui::ActionContext&, ui::Window&) { ++*copies; })
                .on_action<BoardUp>([ups](const BoardUp&, ui::ActionContext&, ui::Window&) { ++*ups; });
            for (std::size_t i = 0; i < shown.size(); ++i)
                root.child(ui::div().id("field", i).width(ui::px(width)).child(ui::view(shown[i])));
            return ui::AnyElement(std::move(root));
        });
    }

    void focus(const ui::Entity<TextInput>& input) {
        driver.window().focus(input.read().focus_handle);
        driver.settle();
    }

    // Sets the selection as if the user had made it.
    void select(const ui::Entity<TextInput>& input, ByteRange range, bool reversed = false) {
        input.update([&](TextInput& t, Context<TextInput>& cx) {
            t.buffer.selected_range = range;
            t.buffer.selection_reversed = reversed;
            cx.notify();
        });
        driver.settle();
    }

    // Counts the input's notifications from now on.
    int* count_notifications(const ui::Entity<TextInput>& input) {
        auto counter = std::make_shared<int>(0);
        subscriptions.push_back(driver.app().observe(input.id(), [counter] { ++*counter; }));
        counters.push_back(counter);
        return counter.get();
    }
    int* count_submits(const ui::Entity<TextInput>& input) {
        auto counter = std::make_shared<int>(0);
        subscriptions.push_back(
            driver.app().subscribe<InputEvent>(input.id(), [counter](const InputEvent&) { ++*counter; }));
        counters.push_back(counter);
        return counter.get();
    }

    ui::Bounds field(std::size_t index) {
        auto bounds = driver.window().bounds_of("field-" + std::to_string(index));
        EXPECT_TRUE(bounds.has_value());
        return bounds.value_or(ui::Bounds{});
    }

    // The window point over an offset of a painted single-line input, in the middle of its row.
    ui::Point point_at(const ui::Entity<TextInput>& input, std::size_t offset) {
        driver.settle();
        const TextInput& t = input.read();
        EXPECT_TRUE(t.last_layout && t.last_bounds);
        if (!t.last_layout || !t.last_bounds) return {};
        return {t.last_bounds->left() - t.scroll_x + t.last_layout->x_for_index(offset),
                t.last_bounds->center().y};
    }

    ui::TestDriver driver{{480, 360}};
    std::vector<ui::Entity<TextInput>> inputs;
    std::vector<ui::Subscription> subscriptions;
    std::vector<std::shared_ptr<int>> counters;
    int board_escapes = 0;
    int board_copies = 0;
    int board_ups = 0;
};

inline bool near(ui::Color a, ui::Color b, int tolerance = 2) {
    auto byte = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return std::abs(byte(a.r) - byte(b.r)) <= tolerance && std::abs(byte(a.g) - byte(b.g)) <= tolerance &&
           std::abs(byte(a.b) - byte(b.b)) <= tolerance && std::abs(byte(a.a) - byte(b.a)) <= tolerance;
}

}  // namespace tolvane_board::input::testing
