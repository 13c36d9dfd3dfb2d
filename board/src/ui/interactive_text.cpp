/*
 * Turns pointer events over laid-out text into byte offsets, and presses, releases and hovers on
 * byte ranges into clicks and tooltips. The builder calls fill a handler table, and prepaint hands
 * the window callbacks that read it. What has to last from one frame to the next, such as the
 * pressed range and the tooltip timer, sits in a state object fetched by the element's id. A
 * tooltip takes two steps: the timer sets a flag and asks for a refresh, then the prepaint that
 * follows builds the element.
 */
#include "ui/interactive_text.hpp"

#include <utility>

#include "ui/app.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

// Made by the first builder call that needs it. A null table is how prepaint knows that nothing
// listens and that it can skip the state and the callbacks.
struct InteractiveText::Handlers {
    std::vector<std::pair<MouseButton, Handler<MouseDownEvent>>> down;
    std::vector<Handler<MouseMoveEvent>> move;
    std::vector<std::pair<MouseButton, Handler<MouseUpEvent>>> up;
    std::vector<ByteRange> click_ranges;
    std::function<void(std::size_t, Window&)> click;
    std::vector<ByteRange> tooltip_ranges;
    std::function<AnyElement(std::size_t, Window&)> tooltip;
};

namespace {

// What an interactive text keeps under its id between frames.
struct InteractiveTextState {
    std::optional<std::size_t> pressed_range;    // of a left press that began on a click range
    std::optional<std::size_t> releasing_range;  // that press, while its release is being dispatched
    bool hovered = false;
    std::optional<std::size_t> tip_range;  // the tooltip range under the pointer
    Timer tooltip_timer;
    bool tooltip_open = false;

    // The timer is cancelled even with no tooltip showing, or a delay already running would open
    // one later. The refresh is asked for only when there is something on screen to take away.
    void close_tooltip(Window& w) {
        tooltip_timer.cancel();
        if (tooltip_open) {
            tooltip_open = false;
            w.refresh();
        }
    }
};

// The first range in list order wins. With ranges [0,5) and [3,9), offset 4 gives index 0, offset
// 5 gives 1, and offset 9 gives none because ends are exclusive.
std::optional<std::size_t> range_at(const std::vector<ByteRange>& ranges, std::optional<std::size_t> offset) {
    if (!offset) return std::nullopt;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].contains(*offset)) return i;
    }
    return std::nullopt;
}

}  // namespace

InteractiveText::InteractiveText(ElementId id, Text text) : text_(std::move(text)) {
    set_id(std::move(id));
}
// Defaulted here, where Handlers is complete: the unique_ptr to it can't be destroyed or replaced
// from the header, which only declares the type.
InteractiveText::~InteractiveText() = default;
InteractiveText::InteractiveText(InteractiveText&&) noexcept = default;
InteractiveText& InteractiveText::operator=(InteractiveText&&) noexcept = default;

InteractiveText interactive_text(ElementId id, Text text) {
    return InteractiveText(std::move(id), std::move(text));
}

#define TOLVANE_UI_HANDLERS() (handlers_ ? *handlers_ : *(handlers_ = std::make_unique<Handlers>()))

InteractiveText&& InteractiveText::on_mouse_down(MouseButton button, Handler<MouseDownEvent> h) {
    TOLVANE_UI_HANDLERS().down.emplace_back(button, std::move(h));
    return std::move(*this);
}
InteractiveText&& InteractiveText::on_mouse_move(Handler<MouseMoveEvent> h) {
    TOLVANE_UI_HANDLERS().move.push_back(std::move(h));
    return std::move(*this);
}
InteractiveText&& InteractiveText::on_mouse_up(MouseButton button, Handler<MouseUpEvent> h) {
    TOLVANE_UI_HANDLERS().up.emplace_back(button, std::move(h));
    return std::move(*this);
}
InteractiveText&& InteractiveText::on_click(std::vector<ByteRange> ranges,
                                            std::function<void(std::size_t, Window&)> h) {
    Handlers& hs = TOLVANE_UI_HANDLERS();
    hs.click_ranges = std::move(ranges);
    hs.click = std::move(h);
    return std::move(*this);
}
InteractiveText&& InteractiveText::tooltip(std::vector<ByteRange> ranges,
                                           std::function<AnyElement(std::size_t, Window&)> build) {
    Handlers& hs = TOLVANE_UI_HANDLERS();
    hs.tooltip_ranges = std::move(ranges);
    hs.tooltip = std::move(build);
    return std::move(*this);
}
#undef TOLVANE_UI_HANDLERS

// The layout measures from the text's own corner, so the box's origin is taken off first. A window
// point (110, 45) in a box at (100, 40) is looked up at (10, 5).
std::optional<std::size_t> InteractiveText::closest_index(Point window_point) const {
    const auto& layout = text_.text_layout();
    if (!layout) return std::nullopt;
    return layout->closest_index_for_position(window_point - bounds().origin);
}

std::optional<std::size_t> InteractiveText::index_under(Point window_point) const {
    const auto& layout = text_.text_layout();
    if (!layout) return std::nullopt;
    return layout->index_for_position(window_point - bounds().origin);
}

LayoutId InteractiveText::request_layout(Window& window) {
    return text_.layout(window);
}

void InteractiveText::prepaint(Window& window, Bounds bounds) {
    text_.prepaint_at(window, bounds);
    ink_ = text_.ink();
    tooltip_element_ = AnyElement{};

    const HitboxId hit = window.insert_hitbox(bounds, false);
    if (cursor_) window.set_cursor(hit, *cursor_);
    Handlers* const hs = handlers_.get();
    // Text that nothing listens to keeps nothing between frames.
    if (!hs) return;
    auto state = window.element_state<InteractiveTextState>(global_id());
    window.replay_while_unset(state->tooltip_open);

    // The callback holds this and the handler table as bare pointers, so the element must stay
    // alive and in place for as long as the window may call it.
    window.on_pointer_event(
        [this, hit, hs, state](const PointerEvent& event, DispatchPhase phase, Window& w) {
            if (const auto* down = std::get_if<MouseDownEvent>(&event)) {
                if (phase == DispatchPhase::Capture) {
                    // This comes before the hover test, so a press anywhere closes the tooltip.
                    // The tip range is left set: moves within that same range don't bring the
                    // tooltip back until the pointer has gone elsewhere.
                    state->close_tooltip(w);
                    return;
                }
                if (!w.is_hovered(hit)) return;
                if (down->button == MouseButton::Left && hs->click)
                    state->pressed_range = range_at(hs->click_ranges, index_under(down->position));
                const std::size_t at = closest_index(down->position).value_or(0);
                for (auto& [button, h] : hs->down) {
                    if (button == down->button) h(*down, at, w);
                }
            } else if (const auto* up = std::get_if<MouseUpEvent>(&event)) {
                if (phase == DispatchPhase::Capture) {
                    // The press is let go here, so a release that another element stops still ends it.
                    if (up->button == MouseButton::Left)
                        state->releasing_range = std::exchange(state->pressed_range, std::nullopt);
                    return;
                }
                if (!w.is_hovered(hit)) return;
                const std::size_t at = closest_index(up->position).value_or(0);
                for (auto& [button, h] : hs->up) {
                    if (button == up->button) h(*up, at, w);
                }
                if (up->button == MouseButton::Left && hs->click) {
                    // Taking the range out leaves none behind, so one press gives at most one
                    // click. The test for a set range matters: a press and a release both outside
                    // the ranges would otherwise compare equal as two empty values.
                    const auto pressed = std::exchange(state->releasing_range, std::nullopt);
                    if (pressed && !w.dragged_since_press() &&
                        range_at(hs->click_ranges, index_under(up->position)) == pressed)
                        hs->click(*pressed, w);
                }
            } else if (const auto* move = std::get_if<MouseMoveEvent>(&event)) {
                if (phase != DispatchPhase::Bubble || !w.is_hovered(hit)) return;
                if (hs->tooltip) {
                    const auto range = range_at(hs->tooltip_ranges, index_under(move->position));
                    // Moves inside one range change nothing here, so they neither restart the
                    // delay nor close an open tooltip.
                    if (range != state->tip_range) {
                        state->close_tooltip(w);
                        state->tip_range = range;
                        if (range && !w.active_drag()) {
                            // The delay may run out after the state or the window is gone, so the
                            // callback holds both weakly and uses the bare window pointer only
                            // once the token still locks.
                            std::weak_ptr<InteractiveTextState> weak = state;
                            std::weak_ptr<bool> alive = w.alive_token();
                            Window* window = &w;
                            state->tooltip_timer =
                                w.app().after(Window::TOOLTIP_DELAY, [weak, alive, window, range] {
                                    auto s = weak.lock();
                                    if (!s || !alive.lock() || !s->hovered || s->tip_range != range) return;
                                    s->tooltip_open = true;
                                    window->refresh();
                                });
                        }
                    }
                }
                const std::size_t at = closest_index(move->position).value_or(0);
                for (auto& h : hs->move) h(*move, at, w);
            }
        });
    window.on_hover_change([hit, weak = std::weak_ptr<InteractiveTextState>(state)](Window& w) {
        auto s = weak.lock();
        if (!s) return;
        s->hovered = w.is_hovered(hit);
        if (!s->hovered) {
            // Forgetting the range makes a return to the same one count as a change, which starts
            // the delay again.
            s->tip_range.reset();
            s->close_tooltip(w);
        }
    });

    // A refresh may come after the pointer has left, so the range is checked along with the flag
    // before the builder is called with it.
    if (hs->tooltip && state->tooltip_open && state->tip_range) {
        tooltip_element_ = hs->tooltip(*state->tip_range, window);
        if (tooltip_element_) detail::place_tooltip(window, *tooltip_element_, bounds);
    }
}

void InteractiveText::paint(Window& window) {
    text_.paint_now(window);
}

}  // namespace tolvane_board::ui
