// The box: its builders, its layout, the listeners it registers each frame and its painting.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/element.hpp"
#include "ui/element_ink.hpp"
#include "ui/paint.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

// ---- Div ----

namespace {
// A box's lists of handlers are made and let go with it, every frame: from the same blocks.
template <typename T>
using FrameList = std::vector<T, detail::BlockAllocator<T>>;
}  // namespace

// Made only when the first handler is registered, so a null `handlers_` means the box has none,
// which `interactive()` and `request_layout()` read as an answer. The lambdas registered each
// frame hold a plain pointer to this struct, so it must stay put while they can still run.
struct Div::Handlers : detail::FromBlocks {
    // The capture lists run on the way in, before the bubble phase reaches the others. Each entry
    // keeps its button, and dispatch skips entries whose button differs from the event's.
    FrameList<std::pair<MouseButton, MouseDownHandler>> down, capture_down;
    FrameList<std::pair<MouseButton, MouseUpHandler>> up, up_out, capture_up;
    FrameList<Handler<void(const MouseMoveEvent&, Window&)>> move;
    FrameList<Handler<void(const ScrollWheelEvent&, Window&)>> wheel;
    FrameList<Handler<void(const ClickEvent&, Window&)>> click;
    FrameList<Handler<void(bool, Window&)>> hover;
};

// What a box keeps under its id between frames.
struct DivState {
    std::optional<MouseDownEvent> pressed;    // a left press that began on the box
    std::optional<MouseDownEvent> releasing;  // that press, while its release is being dispatched
    // The last hover state reported. It outlives the frame, so the listeners of a new frame do not
    // report the same hover twice.
    bool hovered = false;
    Timer tooltip_timer;
    bool tooltip_open = false;
    std::shared_ptr<ScrollState> scroll;  // made when the box first scrolls
};

// Defaulted here rather than in the header because `Handlers` is complete only in this file, and
// destroying a `unique_ptr` to it needs the full type.
Div::Div() = default;
Div::~Div() = default;
Div::Div(Div&&) noexcept = default;
// The builders return the box itself, so a view that styles a box under a condition writes
// `box = std::move(box).bg(...)` and assigns the box to itself: moving each member into itself would empty
// the children and the style's lists.
Div& Div::operator=(Div&& other) noexcept {
    if (this == &other) return *this;
    // Each base assignment moves only its own part out of `other`, so the members below are still
    // there to be taken. The move constructor is defaulted and picks up a new member by itself;
    // this operator does not, so a member added to the box needs a line here too.
    Element::operator=(std::move(other));
    Styled<Div>::operator=(std::move(other));
    children_ = std::move(other.children_);
    handlers_ = std::move(other.handlers_);
    extras_ = std::move(other.extras_);
    scroll_ = std::move(other.scroll_);
    blocks_ = other.blocks_;
    refines_text_ = other.refines_text_;
    hitbox_ = other.hitbox_;
    painted_once_ = other.painted_once_;
    painted_ = std::move(other.painted_);
    return *this;
}

Div div() {
    return Div();
}

// Evaluates to the box's handlers, allocating them on first use, so a box that listens to nothing
// pays for no lists.
#define TOLVANE_UI_HANDLERS() (handlers_ ? *handlers_ : *(handlers_ = std::make_unique<Handlers>()))

// Like the other builders, it works on the box in place and returns it as an rvalue, so calls
// chain without making a new box. Handlers add up: a second one for the same button is appended
// and runs after the first.
Div&& Div::on_mouse_down(MouseButton button, MouseDownHandler h) {
    TOLVANE_UI_HANDLERS().down.emplace_back(button, std::move(h));
    return std::move(*this);
}
Div&& Div::capture_mouse_down(MouseButton button, MouseDownHandler h) {
    TOLVANE_UI_HANDLERS().capture_down.emplace_back(button, std::move(h));
    return std::move(*this);
}
Div&& Div::on_mouse_up(MouseButton button, MouseUpHandler h) {
    TOLVANE_UI_HANDLERS().up.emplace_back(button, std::move(h));
    return std::move(*this);
}
Div&& Div::on_mouse_up_out(MouseButton button, MouseUpHandler h) {
    TOLVANE_UI_HANDLERS().up_out.emplace_back(button, std::move(h));
    return std::move(*this);
}
Div&& Div::capture_mouse_up(MouseButton button, MouseUpHandler h) {
    TOLVANE_UI_HANDLERS().capture_up.emplace_back(button, std::move(h));
    return std::move(*this);
}
Div&& Div::on_mouse_move(Handler<void(const MouseMoveEvent&, Window&)> h) {
    TOLVANE_UI_HANDLERS().move.push_back(std::move(h));
    return std::move(*this);
}
Div&& Div::on_scroll_wheel(Handler<void(const ScrollWheelEvent&, Window&)> h) {
    TOLVANE_UI_HANDLERS().wheel.push_back(std::move(h));
    return std::move(*this);
}
Div&& Div::on_click(Handler<void(const ClickEvent&, Window&)> h) {
    TOLVANE_UI_HANDLERS().click.push_back(std::move(h));
    return std::move(*this);
}
Div&& Div::on_hover(Handler<void(bool, Window&)> h) {
    TOLVANE_UI_HANDLERS().hover.push_back(std::move(h));
    return std::move(*this);
}
#undef TOLVANE_UI_HANDLERS

Div&& Div::tooltip(Handler<AnyElement(Window&)> build) {
    extras().tooltip = std::move(build);
    return std::move(*this);
}

// The box shares the handle's state instead of keeping its own under an id, so a box that scrolls
// only through a handle needs no id.
Div&& Div::track_scroll(const ScrollHandle& handle) {
    scroll_ = handle.state();
    return std::move(*this);
}

// Decides whether prepaint gives the box a hitbox. Not every extra counts: one that only has key
// listeners, a key context or a style following another group's hover gets none. A new feature
// that reads `hitbox_` must be added here, since `register_listeners()` and the group push
// dereference it unchecked.
bool Div::interactive() const {
    const DivExtras* x = extras_.get();
    return handlers_ || blocks_ ||
           (x && (x->tooltip || x->drag || !x->drag_move.empty() || !x->drop.empty() || x->group ||
                  !x->hover_style.empty() || !x->drag_over.empty())) ||
           style_.cursor || style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll;
}

LayoutId Div::request_layout(Window& window) {
    // Settled once per layout and read again by prepaint and paint, so all three push the same
    // kind of text style around the children.
    refines_text_ = !style_.text.empty();
    if (refines_text_) {
        window.push_refined_text_style(style_.text);
    } else {
        // Pushed even though nothing changes, so that the pop below is right in both cases.
        window.push_same_text_style();
    }
    // What few boxes use (pointer handlers, refinements, drags, tooltips, keys, callbacks, names) all
    // happens at prepaint, and so does scrolling.
    prepaint_needed_ = handlers_ || extras_ || scroll_ || blocks_ || style_.cursor ||
                       style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll;
    LayoutTree& tree = window.layout_tree();
    // One list shared by the whole tree as a stack. Each box appends its children's ids above
    // whatever its ancestors have gathered so far and cuts the list back before returning.
    std::vector<LayoutId>& ids = tree.pending_children();
    const std::size_t first = ids.size();
    for (const auto& child : children_) {
        const LayoutId id = child->layout(window);
        ids.push_back(id);
        // A need deep in the tree climbs to every box above it. Without this,
        // `prepaint_children()` could cull an ancestor that lies out of view and the descendant
        // would never be registered.
        prepaint_needed_ = prepaint_needed_ || child->needs_prepaint();
    }
    window.pop_text_style();
    // The span is taken only after all children are laid out, because pushing ids may move the
    // list's memory. With 5 ids already waiting and 3 children, `first` is 5 and the span covers
    // entries 5 to 7.
    const LayoutId id = tree.add(style_, layout_style_key(),
                                 std::span<const LayoutId>(ids.data() + first, ids.size() - first));
    // Drops this box's children and leaves the ancestors' ids as they were; in the example above
    // the list is 5 long again.
    ids.resize(first);
    return id;
}

// Lets a parent judge whether the box would show without prepainting it. It is asked only when
// `prepaint_needed_` is false, so there are no extras whose hover styles or rotation could widen
// the answer.
std::optional<Bounds> Div::ink_unprepainted(const LayoutTree& tree, Bounds bounds) const {
    // An empty box paints itself and its shadows; one that holds more, what its node kept.
    if (children_.empty()) return detail::with_shadows(bounds, bounds, style_.shadows);
    return Element::ink_unprepainted(tree, bounds);
}

Div&& Div::key_context(std::string_view context) {
    auto parsed = KeyContext::parse(context);
    if (!parsed) ui_fail(parsed.error().text());
    extras().key_context = std::move(*parsed);
    return std::move(*this);
}

// Follows vertical movement only. The first frame has no `shown_offset`, so it counts as not moved
// and only records where it stands.
void Div::draw_ahead_of_move(Window& window, const Bounds& clip) {
    ScrollState& s = *scroll_;
    const float moved = s.shown_offset ? s.offset.y - s.shown_offset->y : 0;
    s.shown_offset = s.offset;
    if (moved == 0) return;
    // Moved since the last frame, the box is drawn ahead moved as far again, unless it has moved since or
    // stands at the end it moves to. Its view reads the offset as it renders (the rows it builds follow
    // it), so the frame ahead is drawn with the offset itself moved, and put back once it is painted.
    std::weak_ptr<ScrollState> weak = scroll_;
    // The offset of this frame, kept by value: both lambdas compare with it or return to it later,
    // when the live offset may have changed.
    const Point at = s.offset;
    window.draw_ahead_of(
        Window::ahead_band(clip, moved),
        [weak, at, moved] {
            const std::shared_ptr<ScrollState> s = weak.lock();
            // With a last shown offset of 100 and a current one of 140, `moved` is 40 and the
            // frame ahead is wanted while the offset is still 140 and below the maximum. At a
            // maximum of 140 there is nowhere further to go. Moving back, the end is 0.
            return s && s->offset == at && (moved > 0 ? at.y < s->max.y : at.y > 0);
        },
        [weak, at, moved](bool ahead) {
            const std::shared_ptr<ScrollState> s = weak.lock();
            if (!s) return;
            // Goes back to the frame's own offset first in either case, so a repeated call with
            // `ahead` set does not add one shift to another.
            s->offset = at;
            if (!ahead) return;
            s->offset.y += Window::ahead_shift(moved);
            s->clamp();
        });
}

void Div::prepaint(Window& window, Bounds bounds) {
    // The hitbox and the tooltip element belong to the previous prepaint. Both are cleared first,
    // because they are made again only if this frame still calls for them.
    hitbox_.reset();
    DivExtras* const x = extras_.get();
    if (x) x->tooltip_element = AnyElement{};
    const bool has_tooltip = x && x->tooltip;
    const bool scrolls = style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll;
    const bool needs_state = (handlers_ && (!handlers_->click.empty() || !handlers_->hover.empty())) ||
                             has_tooltip || (x && x->drag) || (scrolls && !scroll_);
    // Kept from frame to frame only for what needs it: a box that is merely named keeps nothing.
    std::shared_ptr<DivState> state;
    const ElementId* const own_id = element_id();
    if (own_id && needs_state) {
        // The state is found by the box's full id path, so a box rebuilt under the same path meets
        // the press, hover and scroll position of the frame before.
        state = window.element_state<DivState>(global_id());
    } else if (needs_state) {
        // Without an id there is no key to find the state by next frame. Move, wheel and mouse
        // button handlers alone need no state, and so no id.
        ui_fail("a box that is clicked, hovered, dragged, scrolled or shows a tooltip needs an id");
    }
    if (scrolls && !scroll_) {
        // `state` is set here, since scrolling without a handle is itself one of the cases in
        // `needs_state`.
        if (!state->scroll) state->scroll = std::make_shared<ScrollState>();
        scroll_ = state->scroll;
    }
    // Where it scrolls to and what it holds is the scroll's state, kept in window coordinates.
    if (scrolls) window.cannot_replay();
    if (state && has_tooltip) window.replay_while_unset(state->tooltip_open);

    const float rotation = x ? x->rotation : 0;
    // Pushed before the hitbox and popped last, so the box's own hitbox and everything its
    // children register fall within the rotation.
    if (rotation != 0) window.push_rotation(bounds.center(), rotation);
    if (interactive()) {
        // Inserted before the box pushes its content mask, so its own border is not cut from its
        // hitbox, and before its children insert theirs.
        hitbox_ = window.insert_hitbox(bounds, blocks_);
        if (style_.cursor) window.set_cursor(*hitbox_, *style_.cursor);
        register_listeners(window, state);
    }
    if (x) {
        x->group_hover_hitboxes.clear();
        for (const auto& [name, refinement] : x->group_hover) {
            // One entry for each `group_hover` entry, in the same order, as
            // `refined_paint_style()` pairs them by index. The lookup comes before this box pushes
            // its own group, so the name is not matched to the box itself.
            x->group_hover_hitboxes.push_back(window.group_hitbox(name));
        }
    }

    // Scrolling: the children move by the offset; the maximum is how far the content reaches past the
    // padding box.
    Point offset;
    const Bounds padding_box = inset_by(bounds, style_.border_widths);
    if (scrolls) {
        ScrollState& s = *scroll_;
        const LayoutTree& tree = window.layout_tree();
        Size content = tree.content_size(layout_id());
        s.viewport = padding_box;
        // Content 900 high in a padding box of 600 gives a maximum of 300; content of 400 gives 0
        // rather than -200. An axis that does not scroll gets 0.
        s.max = {
            style_.overflow_x == Overflow::Scroll ? std::max(0.0f, content.width - padding_box.size.width)
                                                  : 0,
            style_.overflow_y == Overflow::Scroll ? std::max(0.0f, content.height - padding_box.size.height)
                                                  : 0};
        s.children.clear();
        const Point corner{style_.border_widths.left, style_.border_widths.top};
        for (const auto& child : children_) {
            Bounds local = tree.local_bounds(child->layout_id());
            // Layout places children from the outer corner of the border, while scrolling works
            // from the padding box. With a border of 2, a child at (2, 12) is kept as (0, 10).
            s.children.push_back(local.translated(Point{} - corner));
        }
        // Needs the viewport, the maximum and the child list of this frame, so it follows them. An
        // index past the last child is ignored, and the request is cleared either way, so it does
        // not fire in a later frame.
        if (s.scroll_to_child && *s.scroll_to_child < s.children.size())
            s.reveal(s.children[*s.scroll_to_child]);
        s.scroll_to_child.reset();
        // Comes after the reveal and before the offset is read, as content that shrank since the
        // last frame can leave the old offset beyond the new maximum.
        s.clamp();
        // The scroll state may be shared with a handle that outlives the window, so the plain
        // window pointer is used only while the token is alive.
        std::weak_ptr<bool> alive = window.alive_token();
        Window* w = &window;
        s.refresh = [alive, w] {
            if (alive.lock()) w->refresh();
        };
        offset = s.offset;
        // Skipped while a frame is being drawn ahead: its offset is a shifted one, and recording
        // that as `shown_offset` would falsify the next movement.
        if (style_.overflow_y == Overflow::Scroll && !window.drawing_ahead())
            draw_ahead_of_move(window, padding_box.intersect(window.content_mask()));
    }

    const bool clips = style_.clips_x() || style_.clips_y();
    // From here the pushes nest as mask, group, keys, text style, and are popped in the reverse
    // order after the children.
    if (clips) window.push_content_mask(padding_box);
    const bool grouped = x && x->group;
    // `hitbox_` is set, because having a group makes the box interactive.
    if (grouped) window.push_group(*x->group, *hitbox_);
    const bool keyed =
        x && (x->key_context || x->focus || !x->actions.empty() || x->action_table || !x->key_down.empty());
    if (keyed) {
        DispatchTree& keys = window.keyboard().tree();
        keys.push();
        if (x->key_context) keys.set_context(*x->key_context);
        if (x->focus) keys.track_focus(x->focus->id());
        // The frame's keys name the box's own listeners, as its pointer listeners name its handlers: the
        // box outlives the frame's dispatch tree, which the next frame clears before it lets the box go.
        // Two pointers are held in place, so a box with many listeners (a text input) costs no allocation
        // for each in every frame.
        Window* w = &window;
        // The listeners point at the entries of `actions` and `key_down` themselves, so neither
        // list may grow or shrink until the dispatch tree is cleared.
        for (const DivExtras::TypedAction& action : x->actions) {
            keys.on_action({action.type, [handler = &action.handler, w](const Action& a, ActionContext& cx) {
                                (*handler)(a, cx, *w);
                            }});
        }
        if (x->action_table) keys.on_actions(x->action_table, window);
        for (const auto& listener : x->key_down) {
            keys.on_key_down([listener = &listener, w](const KeyDownEvent& e, KeyDownContext& cx) {
                (*listener)(e, cx, *w);
            });
        }
    }
    if (refines_text_) {
        window.push_refined_text_style(style_.text);
    } else {
        window.push_same_text_style();
    }
    // The offset is subtracted from each child's place: with the box at y 10, a child at local y
    // 120 and an offset of 50, the child lands at 80.
    prepaint_children(window, children_, bounds.origin, offset);
    window.pop_text_style();
    if (keyed) window.keyboard().tree().pop();
    if (grouped) window.pop_group();
    if (clips) window.pop_content_mask();
    if (rotation != 0) window.pop_rotation();

    // Built after the pops, so the tooltip is not laid out under this box's text style, mask or
    // rotation. The element is kept in the extras because its drawing is deferred and must find it
    // still there.
    if (state && state->tooltip_open && has_tooltip) {
        x->tooltip_element = x->tooltip(window);
        if (x->tooltip_element) detail::place_tooltip(window, *x->tooltip_element, bounds);
    }
    if (x && x->on_bounds) window.after_frame_with_bounds(x->on_bounds, bounds);
    if (own_id && handlers_ && !handlers_->click.empty()) window.register_pressable(*this, bounds);

    // The box, its shadows, and unless it cuts them off, its children wherever they overflow to; with the
    // shadows and overflow of every style it may be painted with.
    Bounds own = detail::with_shadows(bounds, bounds, style_.shadows);
    bool clips_x = style_.clips_x(), clips_y = style_.clips_y();
    if (x) {
        // Only ever widens: shadows are added to what is there, and a refinement that makes an
        // axis visible ends the clipping on it. One that adds clipping is left out, as it could
        // only make the ink smaller.
        auto widen = [&](const StyleRefinement& r) {
            if (r.shadows) own = detail::with_shadows(own, bounds, *r.shadows);
            if (r.overflow_x && *r.overflow_x == Overflow::Visible) clips_x = false;
            if (r.overflow_y && *r.overflow_y == Overflow::Visible) clips_y = false;
        };
        widen(x->hover_style);
        for (const auto& [name, refinement] : x->group_hover) widen(refinement);
        for (const auto& [type, refinement] : x->drag_over) widen(refinement);
    }
    // Comes back empty when the children's overflow counts and one of them has unknown ink; the
    // box is then not skipped by its ink at paint.
    ink_ = reach_with_children(own, bounds, clips_x, clips_y, children_);
    // The ink is an upright rectangle, so a turned box needs the one around it. A box 100 by 20 at
    // the origin, given a quarter turn, reaches from (40, -40) to (60, 60) before the dilation.
    if (ink_ && rotation != 0)
        ink_ = Affine::rotation_about(bounds.center(), rotation).map_bounds(*ink_).dilated(1);
}

// Called once the hitbox is in place. The lambdas hold `this` and `handlers` as plain pointers, so
// the box must not be moved or freed while the frame's listeners can still run.
void Div::register_listeners(Window& window, const std::shared_ptr<DivState>& state) {
    const HitboxId hit = *hitbox_;
    Handlers* handlers = handlers_.get();
    const std::weak_ptr<DivState> weak_state = state;
    const DivExtras* const x = extras_.get();
    const bool has_tooltip = x && x->tooltip;

    if (handlers || (x && x->drag) || (state && has_tooltip)) {
        window.on_pointer_event(
            [this, hit, handlers, state](const PointerEvent& event, DispatchPhase phase, Window& w) {
                if (const auto* down = std::get_if<MouseDownEvent>(&event)) {
                    if (phase == DispatchPhase::Capture) {
                        // Tested before any hover check, so a press anywhere closes the tooltip,
                        // and the line after the block also stops one still waiting to open.
                        if (state && state->tooltip_open) {
                            state->tooltip_open = false;
                            w.refresh();
                        }
                        if (state) state->tooltip_timer.cancel();
                        if (handlers && w.is_hovered(hit)) {
                            for (auto& [button, h] : handlers->capture_down) {
                                if (button == down->button) h(*down, w);
                            }
                        }
                        return;
                    }
                    if (!w.is_hovered(hit)) return;
                    if (handlers) {
                        for (auto& [button, h] : handlers->down) {
                            if (button == down->button) h(*down, w);
                        }
                        // Only a box with click handlers remembers a press, and it does so after
                        // its own mouse-down handlers have run.
                        if (state && !handlers->click.empty() && down->button == MouseButton::Left)
                            state->pressed = *down;
                    }
                    if (extras_ && extras_->drag && down->button == MouseButton::Left) {
                        // The last argument is where the box was grabbed: a press at (130, 45) on
                        // a box whose origin is (100, 40) gives (30, 5).
                        w.arm_drag(*extras_->drag, down->position, down->position - bounds().origin);
                    }
                } else if (const auto* up = std::get_if<MouseUpEvent>(&event)) {
                    if (phase == DispatchPhase::Capture) {
                        // The press is let go here, so a release that another box stops still ends it.
                        if (state && up->button == MouseButton::Left) {
                            // Every left release seen here replaces `releasing`, with nothing if
                            // the press began elsewhere. So a press released outside the box,
                            // which never becomes a click, cannot be taken up by a later release.
                            state->releasing = std::exchange(state->pressed, std::nullopt);
                        }
                        if (handlers && !w.is_hovered(hit)) {
                            // Runs in the capture phase and only off the box, whereas the `up`
                            // handlers need the pointer on it; one release therefore runs one kind
                            // or the other.
                            for (auto& [button, h] : handlers->up_out) {
                                if (button == up->button) h(*up, w);
                            }
                        }
                        if (handlers && w.is_hovered(hit)) {
                            for (auto& [button, h] : handlers->capture_up) {
                                if (button == up->button) h(*up, w);
                            }
                        }
                        return;
                    }
                    if (!w.is_hovered(hit) || !handlers) return;
                    for (auto& [button, h] : handlers->up) {
                        if (button == up->button) h(*up, w);
                    }
                    // A click needs the press and the release on the box with no drag in between.
                    // It comes after the `up` handlers.
                    if (state && state->releasing && up->button == MouseButton::Left &&
                        !w.dragged_since_press()) {
                        // Taking the press out before the handlers run means one press gives at
                        // most one round of click handlers.
                        ClickEvent click{*std::exchange(state->releasing, std::nullopt), *up};
                        for (auto& h : handlers->click) h(click, w);
                    }
                } else if (const auto* move = std::get_if<MouseMoveEvent>(&event)) {
                    if (phase == DispatchPhase::Bubble && handlers && w.is_hovered(hit)) {
                        for (auto& h : handlers->move) h(*move, w);
                    }
                } else if (const auto* wheel = std::get_if<ScrollWheelEvent>(&event)) {
                    if (phase == DispatchPhase::Bubble && handlers && w.is_hovered(hit)) {
                        for (auto& h : handlers->wheel) h(*wheel, w);
                    }
                }
            });
    }

    if (style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll) {
        // Shared by the listener, so the wheel moves the same state that prepaint reads for the
        // next frame.
        std::shared_ptr<ScrollState> scroll = scroll_;
        const bool horizontal = style_.overflow_x == Overflow::Scroll,
                   vertical = style_.overflow_y == Overflow::Scroll;
        window.on_pointer_event(
            [hit, scroll, horizontal, vertical](const PointerEvent& event, DispatchPhase phase, Window& w) {
                const auto* wheel = std::get_if<ScrollWheelEvent>(&event);
                if (!wheel || phase != DispatchPhase::Bubble || !w.is_hovered(hit)) return;
                // A container at its end lets the wheel go on to the one around it.
                if (scroll->scroll_by(wheel->delta, horizontal, vertical)) {
                    w.stop_propagation();
                    w.refresh();
                }
            });
    }

    if ((handlers && !handlers->hover.empty()) || (state && has_tooltip)) {
        window.on_hover_change([hit, handlers, weak_state, has_tooltip](Window& w) {
            auto state = weak_state.lock();
            if (!state) return;
            const bool hovered = w.is_hovered(hit);
            // This is called for hover changes in general, so a box whose own hover is unchanged
            // stops here. The new value is stored before the handlers run.
            if (hovered == state->hovered) return;
            state->hovered = hovered;
            if (handlers) {
                for (auto& h : handlers->hover) h(hovered, w);
            }
            if (!has_tooltip) return;
            // Entering the box during a drag takes the other branch, so no tooltip is started and
            // an open one is closed.
            if (hovered && !w.active_drag()) {
                std::weak_ptr<DivState> weak = state;
                std::weak_ptr<bool> alive = w.alive_token();
                Window* window = &w;
                // The timer lives in the state it looks at, so its callback holds that state
                // weakly. When it fires, it checks again that the state, the window and the hover
                // are still there.
                state->tooltip_timer = w.app().after(Window::TOOLTIP_DELAY, [weak, alive, window] {
                    auto s = weak.lock();
                    if (!s || !alive.lock() || !s->hovered) return;
                    s->tooltip_open = true;
                    window->refresh();
                });
            } else {
                state->tooltip_timer.cancel();
                if (state->tooltip_open) {
                    state->tooltip_open = false;
                    w.refresh();
                }
            }
        });
    }

    if (x && !x->drag_move.empty()) {
        // There is no hover test: while a drag of a matching type is active, the listener hears
        // moves outside the box too, and gets the bounds to judge by.
        window.on_pointer_event([this, hit](const PointerEvent& event, DispatchPhase phase, Window& w) {
            const auto* move = std::get_if<MouseMoveEvent>(&event);
            const ActiveDrag* drag = w.active_drag();
            if (!move || phase != DispatchPhase::Bubble || !drag) return;
            for (const DivExtras::TypedDragMove& listener : extras_->drag_move) {
                if (listener.type == drag->type)
                    listener.handler({move->position, bounds()}, drag->payload.get(), w);
            }
        });
    }
    if (x) {
        for (const DivExtras::TypedDrop& drop : x->drop) window.on_drop_target(hit, drop.type, drop.handler);
    }
}

// Reads `element_id()` without a check, so it is only for a box with an id; prepaint registers a
// pressable only under that condition.
Pressable Div::pressable(Bounds bounds) const {
    const DivExtras* x = extras_.get();
    std::optional<std::string> label;
    if (x && x->label) label = *x->label;
    return {element_id()->text(), global_id(), std::move(label), x ? x->role : std::nullopt, bounds};
}

// Applies hover, then group hover, then drag-over, so where two set the same property the later
// one wins. Returns null when none applies, and the style is copied only at the first that does.
std::unique_ptr<Style> Div::refined_paint_style(Window& window) const {
    const DivExtras* x = extras_.get();
    if (!x) return nullptr;
    std::unique_ptr<Style> s;
    auto refine = [&](const StyleRefinement& r) {
        if (!s) s = std::make_unique<Style>(style_);
        s->refine(r);
    };
    const bool hovered = hitbox_ && window.is_hovered(*hitbox_);
    if (hovered && !x->hover_style.empty()) refine(x->hover_style);
    // Both sizes are checked because the hitboxes are filled in prepaint, separately from the
    // refinements.
    for (std::size_t i = 0; i < x->group_hover.size() && i < x->group_hover_hitboxes.size(); ++i) {
        if (x->group_hover_hitboxes[i] && window.is_hovered(*x->group_hover_hitboxes[i]))
            refine(x->group_hover[i].second);
    }
    if (const ActiveDrag* drag = window.active_drag(); drag && hovered) {
        for (const auto& [type, refinement] : x->drag_over) {
            if (type == drag->type) refine(refinement);
        }
    }
    return s;
}

// Before the first paint this is a default style, not the box's own; after it, the refined style
// if there was one, otherwise `style_`.
const Style& Div::painted_style() const {
    static const Style initial;
    if (painted_) return *painted_;
    return painted_once_ ? style_ : initial;
}

void Div::paint(Window& window) {
    // Worked out at every paint, since hover and drags change without a new layout. It and
    // `painted_once_` must be set before `painted_style()` is called, which would otherwise give
    // the default style.
    painted_ = refined_paint_style(window);
    painted_once_ = true;
    const Style& s = painted_style();
    // Nothing of a transparent box shows. It still takes its room and the pointer, which prepaint gave it.
    if (s.opacity <= 0) return;
    Painter* p = window.painter();
    // `refines_text_` was settled from `style_` alone, so it says nothing about a refined style,
    // whose text is pushed in full.
    if (painted_) {
        window.push_text_style(s.text);
    } else if (refines_text_) {
        window.push_refined_text_style(s.text);
    } else {
        window.push_same_text_style();
    }
    const float rotation = extras_ ? extras_->rotation : 0;
    const bool faded = p && s.opacity < 1;
    // Opacity is the outermost layer, then rotation, then the clip. The shadows and the box are
    // painted before the clip is pushed, so it does not cut the border; the pops run in reverse.
    if (faded) {
        // The group's layer need hold no more than the box paints with this style (turned, anywhere).
        p->push_opacity(s.opacity, rotation != 0 ? std::nullopt
                                                 : reach_with_children(
                                                       detail::with_shadows(bounds(), bounds(), s.shadows),
                                                       bounds(), s.clips_x(), s.clips_y(), children_));
    }
    if (p && rotation != 0) p->push_rotation(bounds().center(), rotation);
    if (p && !s.shadows.empty()) p->paint_shadows(bounds(), s.corner_radii, s.shadows);
    if (p) p->paint_box(bounds(), BoxPaint::from_style(s));
    const bool clips = p && (s.clips_x() || s.clips_y());
    if (clips) {
        // The content is cut at the inside of the border, following the rounded corners there.
        const Edges<float>& b = s.border_widths;
        // Each inner radius loses the thicker of the two borders meeting at its corner: radius 12
        // with borders of 4 and 2 leaves 8. Radius 3 with a border of 4 would be negative and
        // becomes a square corner.
        Corners<float> inner{std::max(0.0f, s.corner_radii.top_left - std::max(b.left, b.top)),
                             std::max(0.0f, s.corner_radii.top_right - std::max(b.right, b.top)),
                             std::max(0.0f, s.corner_radii.bottom_right - std::max(b.right, b.bottom)),
                             std::max(0.0f, s.corner_radii.bottom_left - std::max(b.left, b.bottom))};
        p->push_clip(inset_by(bounds(), b), inner);
    }
    // Reached without a painter too, in which case the box draws nothing itself but its children
    // are still visited under the right text style.
    paint_children(window, children_);
    if (clips) p->pop_clip();
    if (p && rotation != 0) p->pop_rotation();
    if (faded) p->pop_opacity();
    window.pop_text_style();
}

}  // namespace tolvane_board::ui
