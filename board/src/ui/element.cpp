#include "ui/element.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/paint.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

namespace {

// Tooltips sit this far below the pointer, kept inside the window.
constexpr Point TOOLTIP_OFFSET{0, 18};
constexpr float TOOLTIP_GAP = 4;
// A readable line: a longer text wraps.
constexpr float TOOLTIP_MAX_WIDTH = 320;
constexpr int TOOLTIP_PRIORITY = 1 << 20;

}  // namespace

// ---- Element ----

namespace {

// Blocks of elements let go, by size in steps of 64 bytes, kept on the thread that freed them for the next
// frame's elements; a frame's worth at most of each size.
constexpr std::size_t BLOCK_STEP = 64;
constexpr std::size_t BLOCK_SIZES = 24;
constexpr std::size_t BLOCKS_KEPT = 1 << 14;

struct FreeBlocks {
    std::vector<void*> by_size[BLOCK_SIZES];
    ~FreeBlocks();
};

thread_local FreeBlocks free_blocks;
// Set once the thread's lists are gone: elements freed after that (at exit) go straight back.
thread_local bool free_blocks_gone = false;

FreeBlocks::~FreeBlocks() {
    free_blocks_gone = true;
    for (auto& blocks : by_size) {
        for (void* p : blocks) ::operator delete(p);
    }
}

std::size_t block_size_class(std::size_t size) {
    return (size + BLOCK_STEP - 1) / BLOCK_STEP;
}

}  // namespace

void* detail::take_block(std::size_t size) {
    const std::size_t c = block_size_class(size);
    if (c >= BLOCK_SIZES || free_blocks_gone) return ::operator new(size);
    std::vector<void*>& blocks = free_blocks.by_size[c];
    if (blocks.empty()) return ::operator new(c* BLOCK_STEP);
    void* p = blocks.back();
    blocks.pop_back();
    return p;
}

void detail::give_block(void* p, std::size_t size) {
    const std::size_t c = block_size_class(size);
    if (c < BLOCK_SIZES && !free_blocks_gone) {
        std::vector<void*>& blocks = free_blocks.by_size[c];
        if (blocks.size() < BLOCKS_KEPT) {
            blocks.push_back(p);
            return;
        }
    }
    ::operator delete(p);
}

void* Element::operator new(std::size_t size) {
    return detail::take_block(size);
}

void Element::operator delete(void* p, std::size_t size) {
    detail::give_block(p, size);
}

void ElementId::append_to(std::string& out) const {
    out += name;
    if (index) {
        char digits[24];
        std::size_t at = sizeof digits, i = *index;
        do {
            digits[--at] = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i);
        out += '-';
        out.append(digits + at, sizeof digits - at);
    }
}

void Element::set_id(ElementId id) {
    if (identity_) {
        identity_->id = std::move(id);
    } else {
        identity_.reset(new Identity{std::move(id), {}});
    }
}

const std::string& Element::global_id() const {
    static const std::string none;
    return identity_ ? identity_->global_id : none;
}

LayoutId Element::layout(Window& window) {
    if (!identity_) {
        layout_id_ = request_layout(window);
        return layout_id_;
    }
    window.push_id(identity_->id);
    identity_->global_id = window.current_id();
    layout_id_ = request_layout(window);
    window.pop_id();
    prepaint_needed_ = true;  // its id is registered whether it shows or not
    return layout_id_;
}

void Element::prepaint_at(Window& window, Bounds bounds) {
    bounds_ = bounds;
    ink_.reset();
    if (identity_) {
        window.push_path(identity_->global_id);
        window.register_element(*this);
    }
    prepaint(window, bounds);
    if (identity_) window.pop_id();
    // Kept with the layout, so that a later frame placing this subtree the same knows where it paints.
    std::optional<Bounds> relative;
    if (ink_) relative = ink_->translated(Point{} - bounds.origin);
    window.layout_tree().set_ink(layout_id_, relative);
}

std::optional<Bounds> Element::ink_unprepainted(const LayoutTree& tree, Bounds bounds) const {
    std::optional<Bounds> ink = tree.ink(layout_id_);
    if (ink) ink = ink->translated(bounds.origin);
    return ink;
}

void Element::prepaint_children(Window& window, std::span<const std::unique_ptr<Element>> children,
                                Point origin, Point scroll) {
    LayoutTree& tree = window.layout_tree();
    for (const auto& child : children) {
        if (tree.hidden(child->layout_id())) {
            child->hidden_ = true;
            continue;
        }
        child->hidden_ = false;
        const Bounds local = tree.local_bounds(child->layout_id());
        const Bounds at{origin + local.origin - scroll, local.size};
        // A child with nothing to register that would paint only where nothing shows is left as it is:
        // its ink still counts in its parent's, as prepaint would have found it.
        if (!child->prepaint_needed_) {
            std::optional<Bounds> ink = child->ink_unprepainted(tree, at);
            if (ink && !ink->intersects(window.content_mask())) {
                child->culled_ = true;
                child->bounds_ = at;
                child->ink_ = ink;
                continue;
            }
        }
        child->culled_ = false;
        child->prepaint_at(window, at);
    }
}

void Element::paint_children(Window& window, std::span<const std::unique_ptr<Element>> children) {
    Painter* p = window.painter();
    const std::optional<Bounds> clip = p ? p->clip_bounds() : std::nullopt;
    for (const auto& child : children) {
        if (child->hidden_ || child->culled_) continue;
        if (clip && child->ink_ && !child->ink_->intersects(*clip)) continue;
        child->paint_now(window);
    }
}

namespace {

Bounds united(const Bounds& a, const Bounds& b) {
    const float left = std::min(a.left(), b.left()), top = std::min(a.top(), b.top());
    const float right = std::max(a.right(), b.right()), bottom = std::max(a.bottom(), b.bottom());
    return {{left, top}, {right - left, bottom - top}};
}

Bounds outset(const Bounds& b, float by) {
    return {{b.left() - by, b.top() - by}, {b.size.width + 2 * by, b.size.height + 2 * by}};
}

// `ink` grown by the shadows of the box at `box`. A blurred shadow fades out over one and a half blur
// radii past its shape (its mask's margin), and lands on whole device pixels.
Bounds with_shadows(Bounds ink, const Bounds& box, std::span<const BoxShadow> shadows) {
    for (const BoxShadow& shadow : shadows)
        ink = united(ink, outset(box.translated(shadow.offset),
                                 1.5f * shadow.blur + std::max(0.0f, shadow.spread) + 1));
    return ink;
}

}  // namespace

std::optional<Bounds> Element::reach_with_children(Bounds own, const Bounds& box, bool clips_x, bool clips_y,
                                                   std::span<const std::unique_ptr<Element>> children) {
    if (clips_x && clips_y) return own;
    std::optional<Bounds> held = with_children_ink(box, children);
    if (!held) return std::nullopt;
    if (clips_x) held = Bounds{{box.left(), held->top()}, {box.size.width, held->size.height}};
    if (clips_y) held = Bounds{{held->left(), box.top()}, {held->size.width, box.size.height}};
    return united(own, *held);
}

std::optional<Bounds> Element::with_children_ink(Bounds own,
                                                 std::span<const std::unique_ptr<Element>> children) {
    Bounds out = own;
    for (const auto& child : children) {
        if (child->hidden_) continue;
        if (!child->ink_) return std::nullopt;
        out = united(out, *child->ink_);
    }
    return out;
}

void detail::place_tooltip(Window& window, Element& tooltip, const Bounds& anchor) {
    // As the only item of a row as wide as the room allows, the tooltip takes its content's width, and
    // shrinks to the room (its text wrapping) only where that is wider; laid out on its own, it would be a
    // band as wide as the room.
    static const Style row = [] {
        Style s;
        s.flex_direction = FlexDirection::Row;
        s.align_items = Align::Start;
        return s;
    }();
    const Size room = window.size();
    const LayoutId id = tooltip.layout(window);
    LayoutTree& tree = window.layout_tree();
    const LayoutId ids[] = {id};
    tree.compute(tree.add(row, ids), {std::min(TOOLTIP_MAX_WIDTH, room.width), room.height});
    const Size size = tree.local_bounds(id).size;
    // Below the pointer, clear of its cursor, or just below the anchor without one; above them where the
    // window ends first and there is room above.
    const std::optional<Point> pointer = window.mouse_position();
    const float below = pointer ? pointer->y + TOOLTIP_OFFSET.y : anchor.bottom() + TOOLTIP_GAP;
    const float above = (pointer ? pointer->y : anchor.top()) - TOOLTIP_GAP - size.height;
    Point at{pointer ? pointer->x + TOOLTIP_OFFSET.x : anchor.left(),
             below + size.height <= room.height || above < 0 ? below : above};
    at.x = std::max(0.0f, std::min(at.x, room.width - size.width));
    at.y = std::max(0.0f, std::min(at.y, room.height - size.height));
    window.defer_draw(tooltip, {at, size}, TOOLTIP_PRIORITY);
}

Size lay_out_alone(Window& window, Element& element, Size available) {
    LayoutId id = element.layout(window);
    window.layout_tree().compute(id, available);
    return window.layout_tree().local_bounds(id).size;
}

// ---- Div ----

struct Div::Handlers {
    std::vector<std::pair<MouseButton, MouseDownHandler>> down, capture_down;
    std::vector<std::pair<MouseButton, MouseUpHandler>> up, up_out, capture_up;
    std::vector<std::function<void(const MouseMoveEvent&, Window&)>> move;
    std::vector<std::function<void(const ScrollWheelEvent&, Window&)>> wheel;
    std::vector<std::function<void(const ClickEvent&, Window&)>> click;
    std::vector<std::function<void(bool, Window&)>> hover;
};

// What a box keeps under its id between frames.
struct DivState {
    std::optional<MouseDownEvent> pressed;    // a left press that began on the box
    std::optional<MouseDownEvent> releasing;  // that press, while its release is being dispatched
    bool hovered = false;
    Timer tooltip_timer;
    bool tooltip_open = false;
    std::shared_ptr<ScrollState> scroll;  // made when the box first scrolls
};

Div::Div() = default;
Div::~Div() = default;
Div::Div(Div&&) noexcept = default;
// The builders return the box itself, so a view that styles a box under a condition writes
// `box = std::move(box).bg(...)` and assigns the box to itself: moving each member into itself would empty
// the children and the style's lists.
Div& Div::operator=(Div&& other) noexcept {
    if (this == &other) return *this;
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

#define TOLVANE_UI_HANDLERS() (handlers_ ? *handlers_ : *(handlers_ = std::make_unique<Handlers>()))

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
Div&& Div::on_mouse_move(std::function<void(const MouseMoveEvent&, Window&)> h) {
    TOLVANE_UI_HANDLERS().move.push_back(std::move(h));
    return std::move(*this);
}
Div&& Div::on_scroll_wheel(std::function<void(const ScrollWheelEvent&, Window&)> h) {
    TOLVANE_UI_HANDLERS().wheel.push_back(std::move(h));
    return std::move(*this);
}
Div&& Div::on_click(std::function<void(const ClickEvent&, Window&)> h) {
    TOLVANE_UI_HANDLERS().click.push_back(std::move(h));
    return std::move(*this);
}
Div&& Div::on_hover(std::function<void(bool, Window&)> h) {
    TOLVANE_UI_HANDLERS().hover.push_back(std::move(h));
    return std::move(*this);
}
#undef TOLVANE_UI_HANDLERS

Div&& Div::tooltip(std::function<AnyElement(Window&)> build) {
    extras().tooltip = std::move(build);
    return std::move(*this);
}

Div&& Div::track_scroll(const ScrollHandle& handle) {
    scroll_ = handle.state();
    return std::move(*this);
}

bool Div::interactive() const {
    const DivExtras* x = extras_.get();
    return handlers_ || blocks_ ||
           (x && (x->tooltip || x->drag || !x->drag_move.empty() || !x->drop.empty() || x->group ||
                  !x->hover_style.empty() || !x->drag_over.empty())) ||
           style_.cursor || style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll;
}

LayoutId Div::request_layout(Window& window) {
    refines_text_ = !style_.text.empty();
    if (refines_text_) {
        window.push_refined_text_style(style_.text);
    } else {
        window.push_same_text_style();
    }
    // What few boxes use (pointer handlers, refinements, drags, tooltips, keys, callbacks, names) all
    // happens at prepaint, and so does scrolling.
    prepaint_needed_ = handlers_ || extras_ || scroll_ || blocks_ || style_.cursor ||
                       style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll;
    LayoutTree& tree = window.layout_tree();
    std::vector<LayoutId>& ids = tree.pending_children();
    const std::size_t first = ids.size();
    for (const auto& child : children_) {
        const LayoutId id = child->layout(window);
        ids.push_back(id);
        prepaint_needed_ = prepaint_needed_ || child->needs_prepaint();
    }
    window.pop_text_style();
    const LayoutId id = tree.add(style_, std::span<const LayoutId>(ids.data() + first, ids.size() - first));
    ids.resize(first);
    return id;
}

std::optional<Bounds> Div::ink_unprepainted(const LayoutTree& tree, Bounds bounds) const {
    // An empty box paints itself and its shadows; one that holds more, what its node kept.
    if (children_.empty()) return with_shadows(bounds, bounds, style_.shadows);
    return Element::ink_unprepainted(tree, bounds);
}

Div&& Div::key_context(std::string_view context) {
    auto parsed = KeyContext::parse(context);
    if (!parsed) ui_fail(parsed.error().text());
    extras().key_context = std::move(*parsed);
    return std::move(*this);
}

void Div::prepaint(Window& window, Bounds bounds) {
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
        state = window.element_state<DivState>(global_id());
    } else if (needs_state) {
        ui_fail("a box that is clicked, hovered, dragged, scrolled or shows a tooltip needs an id");
    }
    if (scrolls && !scroll_) {
        if (!state->scroll) state->scroll = std::make_shared<ScrollState>();
        scroll_ = state->scroll;
    }

    const float rotation = x ? x->rotation : 0;
    if (rotation != 0) window.push_rotation(bounds.center(), rotation);
    if (interactive()) {
        hitbox_ = window.insert_hitbox(bounds, blocks_);
        if (style_.cursor) window.set_cursor(*hitbox_, *style_.cursor);
        register_listeners(window, state);
    }
    if (x) {
        x->group_hover_hitboxes.clear();
        for (const auto& [name, refinement] : x->group_hover) {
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
        s.max = {
            style_.overflow_x == Overflow::Scroll ? std::max(0.0f, content.width - padding_box.size.width)
                                                  : 0,
            style_.overflow_y == Overflow::Scroll ? std::max(0.0f, content.height - padding_box.size.height)
                                                  : 0};
        s.children.clear();
        const Point corner{style_.border_widths.left, style_.border_widths.top};
        for (const auto& child : children_) {
            Bounds local = tree.local_bounds(child->layout_id());
            s.children.push_back(local.translated(Point{} - corner));
        }
        if (s.scroll_to_child && *s.scroll_to_child < s.children.size())
            s.reveal(s.children[*s.scroll_to_child]);
        s.scroll_to_child.reset();
        s.clamp();
        std::weak_ptr<bool> alive = window.alive_token();
        Window* w = &window;
        s.refresh = [alive, w] {
            if (alive.lock()) w->refresh();
        };
        offset = s.offset;
    }

    const bool clips = style_.clips_x() || style_.clips_y();
    if (clips) window.push_content_mask(padding_box);
    const bool grouped = x && x->group;
    if (grouped) window.push_group(*x->group, *hitbox_);
    const bool keyed =
        x && (x->key_context || x->focus || !x->actions.empty() || x->action_table || !x->key_down.empty());
    if (keyed) {
        DispatchTree& keys = window.keyboard().tree();
        keys.push();
        if (x->key_context) keys.set_context(*x->key_context);
        if (x->focus) keys.track_focus(x->focus->id());
        Window* w = &window;
        for (const DivExtras::TypedAction& action : x->actions) {
            keys.on_action({action.type, [handler = action.handler, w](const Action& a, ActionContext& cx) {
                                handler(a, cx, *w);
                            }});
        }
        if (x->action_table) keys.on_actions(x->action_table, window);
        for (const auto& listener : x->key_down) {
            keys.on_key_down(
                [listener, w](const KeyDownEvent& e, KeyDownContext& cx) { listener(e, cx, *w); });
        }
    }
    if (refines_text_) {
        window.push_refined_text_style(style_.text);
    } else {
        window.push_same_text_style();
    }
    prepaint_children(window, children_, bounds.origin, offset);
    window.pop_text_style();
    if (keyed) window.keyboard().tree().pop();
    if (grouped) window.pop_group();
    if (clips) window.pop_content_mask();
    if (rotation != 0) window.pop_rotation();

    if (state && state->tooltip_open && has_tooltip) {
        x->tooltip_element = x->tooltip(window);
        if (x->tooltip_element) detail::place_tooltip(window, *x->tooltip_element, bounds);
    }
    if (x && x->on_bounds) {
        window.after_frame([callback = x->on_bounds, bounds](Window& w) { callback(bounds, w); });
    }
    if (own_id && handlers_ && !handlers_->click.empty()) {
        window.register_pressable(
            {own_id->text(), global_id(), x ? x->label : std::nullopt, x ? x->role : std::nullopt, bounds});
    }

    // The box, its shadows, and unless it cuts them off, its children wherever they overflow to; with the
    // shadows and overflow of every style it may be painted with.
    Bounds own = with_shadows(bounds, bounds, style_.shadows);
    bool clips_x = style_.clips_x(), clips_y = style_.clips_y();
    if (x) {
        auto widen = [&](const StyleRefinement& r) {
            if (r.shadows) own = with_shadows(own, bounds, *r.shadows);
            if (r.overflow_x && *r.overflow_x == Overflow::Visible) clips_x = false;
            if (r.overflow_y && *r.overflow_y == Overflow::Visible) clips_y = false;
        };
        widen(x->hover_style);
        for (const auto& [name, refinement] : x->group_hover) widen(refinement);
        for (const auto& [type, refinement] : x->drag_over) widen(refinement);
    }
    ink_ = reach_with_children(own, bounds, clips_x, clips_y, children_);
    if (ink_ && rotation != 0)
        ink_ = Affine::rotation_about(bounds.center(), rotation).map_bounds(*ink_).dilated(1);
}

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
                        if (state && !handlers->click.empty() && down->button == MouseButton::Left)
                            state->pressed = *down;
                    }
                    if (extras_ && extras_->drag && down->button == MouseButton::Left) {
                        w.arm_drag(*extras_->drag, down->position, down->position - bounds().origin);
                    }
                } else if (const auto* up = std::get_if<MouseUpEvent>(&event)) {
                    if (phase == DispatchPhase::Capture) {
                        // The press is let go here, so a release that another box stops still ends it.
                        if (state && up->button == MouseButton::Left) {
                            state->releasing = std::exchange(state->pressed, std::nullopt);
                        }
                        if (handlers && !w.is_hovered(hit)) {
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
                    if (state && state->releasing && up->button == MouseButton::Left &&
                        !w.dragged_since_press()) {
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
            if (hovered == state->hovered) return;
            state->hovered = hovered;
            if (handlers) {
                for (auto& h : handlers->hover) h(hovered, w);
            }
            if (!has_tooltip) return;
            if (hovered && !w.active_drag()) {
                std::weak_ptr<DivState> weak = state;
                std::weak_ptr<bool> alive = w.alive_token();
                Window* window = &w;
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

const Style& Div::painted_style() const {
    static const Style initial;
    if (painted_) return *painted_;
    return painted_once_ ? style_ : initial;
}

void Div::paint(Window& window) {
    painted_ = refined_paint_style(window);
    painted_once_ = true;
    const Style& s = painted_style();
    // Nothing of a transparent box shows. It still takes its room and the pointer, which prepaint gave it.
    if (s.opacity <= 0) return;
    Painter* p = window.painter();
    if (painted_) {
        window.push_text_style(s.text);
    } else if (refines_text_) {
        window.push_refined_text_style(s.text);
    } else {
        window.push_same_text_style();
    }
    const float rotation = extras_ ? extras_->rotation : 0;
    const bool faded = p && s.opacity < 1;
    if (faded) {
        // The group's layer need hold no more than the box paints with this style (turned, anywhere).
        p->push_opacity(s.opacity, rotation != 0
                                       ? std::nullopt
                                       : reach_with_children(with_shadows(bounds(), bounds(), s.shadows),
                                                             bounds(), s.clips_x(), s.clips_y(), children_));
    }
    if (p && rotation != 0) p->push_rotation(bounds().center(), rotation);
    if (p && !s.shadows.empty()) p->paint_shadows(bounds(), s.corner_radii, s.shadows);
    if (p) p->paint_box(bounds(), BoxPaint::from_style(s));
    const bool clips = p && (s.clips_x() || s.clips_y());
    if (clips) {
        // The content is cut at the inside of the border, following the rounded corners there.
        const Edges<float>& b = s.border_widths;
        Corners<float> inner{std::max(0.0f, s.corner_radii.top_left - std::max(b.left, b.top)),
                             std::max(0.0f, s.corner_radii.top_right - std::max(b.right, b.top)),
                             std::max(0.0f, s.corner_radii.bottom_right - std::max(b.right, b.bottom)),
                             std::max(0.0f, s.corner_radii.bottom_left - std::max(b.left, b.bottom))};
        p->push_clip(inset_by(bounds(), b), inner);
    }
    paint_children(window, children_);
    if (clips) p->pop_clip();
    if (p && rotation != 0) p->pop_rotation();
    if (faded) p->pop_opacity();
    window.pop_text_style();
}

// ---- Text ----

Text::Text(std::string text, std::vector<TextRun> runs) : text_(std::move(text)), runs_(std::move(runs)) {}

Text text(std::string content) {
    return Text(std::move(content));
}
Text styled_text(std::string content, std::vector<TextRun> runs) {
    return Text(std::move(content), std::move(runs));
}

std::vector<TextRun> Text::runs_for(const TextStyle& style) const {
    if (!runs_.empty()) return runs_;
    return {TextRun::from_style(style, text_.size())};
}

Text::Shape Text::Shape::of(const TextStyle& style) {
    return {style.font_size,   style.line_height, style.line_clamp,
            style.white_space, style.truncate,    style.text_align};
}

bool Text::laid_out_in(const TextStyle& style) const {
    const TextRun& r = run_;
    return Shape::of(style) == shape_ && style.font_family == r.font.family &&
           style.font_weight == r.font.weight && style.italic == r.font.italic && style.color == r.color &&
           style.background == r.background && style.underline == r.underline &&
           style.strikethrough == r.strikethrough;
}

TextLayoutOptions Text::options_for(const Shape& shape, std::optional<float> width) {
    TextLayoutOptions o;
    o.font_size = shape.font_size;
    o.line_height = shape.line_height.resolve_or(shape.font_size, shape.font_size * 1.25f);
    o.truncate = shape.truncate;
    o.line_clamp = shape.line_clamp;
    o.align = shape.text_align;
    const bool wraps = shape.white_space == WhiteSpace::Normal || shape.truncate;
    if (wraps) o.wrap_width = width;
    return o;
}

Size Text::max_content() {
    if (!measured_.max_content)
        measured_.max_content =
            text_system().layout(text_, runs(), options_for(shape_, std::nullopt))->size();
    return *measured_.max_content;
}

float Text::min_content() {
    if (!measured_.min_content) {
        // The widest piece between break opportunities: a browser never breaks inside a word to find a
        // box's smallest width.
        float widest = 0;
        for (const WrappedLine& p : text_system().shape_text(text_, shape_.font_size, runs(), std::nullopt))
            widest = std::max(widest, p.min_content_width());
        measured_.min_content = widest;
    }
    return *measured_.min_content;
}

float Text::height_at(float width) {
    // At its one-line width or wider, text keeps the rows it has unwrapped.
    const Size unwrapped = max_content();
    if (width >= unwrapped.width) return unwrapped.height;
    Measured& m = measured_;
    for (std::uint8_t i = 0; i < m.used; ++i) {
        if (m.heights[i].first == width) return m.heights[i].second;
    }
    const TextLayoutOptions options = options_for(shape_, width);
    float height = 0;
    if (!options.line_clamp && !options.truncate) {
        // Neither clamped nor cut, text is as tall as its paragraphs' rows: asked of them, without making
        // a layout that only a box of exactly this width would show.
        std::size_t rows = 0;
        for (const WrappedLine& p :
             text_system().shape_text(text_, shape_.font_size, runs(), options.wrap_width))
            rows += p.row_count();
        height = static_cast<float>(rows) * options.line_height;
    } else {
        height = text_system().layout(text_, runs(), options)->size().height;
    }
    m.heights[m.next] = {width, height};
    m.next = static_cast<std::uint8_t>((m.next + 1) % Measured::WIDTHS);
    m.used = static_cast<std::uint8_t>(std::min<std::size_t>(Measured::WIDTHS, m.used + 1u));
    return height;
}

LayoutId Text::request_layout(Window& window) {
    prepaint_needed_ = false;
    const TextStyle& style = window.text_style();
    shape_ = Shape::of(style);
    run_ = TextRun::from_style(style, text_.size());
    measured_.max_content.reset();
    measured_.min_content.reset();
    measured_.used = measured_.next = 0;
    // Text cut to one line can narrow to nothing; its ellipsis shows how much is hidden. The two boxes
    // are shared by every text: the layout only reads them.
    static const Style plain_box;
    static const Style cut_box = [] {
        Style box;
        box.overflow_x = Overflow::Hidden;
        return box;
    }();
    static const std::uint64_t plain_key = LayoutTree::style_key(plain_box),
                               cut_key = LayoutTree::style_key(cut_box);
    const Style& box = shape_.truncate ? cut_box : plain_box;
    // What the measures depend on: the text, its runs' fonts and the text style's sizes and wrapping.
    std::uint64_t content = mix_key(std::hash<std::string_view>()(text_), shape_.font_size);
    content = mix_key(content, style.line_height_px());
    content =
        mix_key(content, static_cast<std::uint64_t>(shape_.white_space) << 8 | (shape_.truncate ? 1u : 0u));
    content = mix_key(content, static_cast<std::uint64_t>(shape_.line_clamp.value_or(-1) + 1));
    for (const TextRun& run : runs()) {
        content = mix_key(content, static_cast<std::uint64_t>(run.len));
        content = mix_key(content, static_cast<std::uint64_t>(run.font.family.hash()));
        content =
            mix_key(content, static_cast<std::uint64_t>(run.font.weight) << 1 | (run.font.italic ? 1u : 0u));
    }
    return window.layout_tree().add_leaf(
        box, shape_.truncate ? cut_key : plain_key,
        [this](std::optional<float> width, std::optional<float>, AvailableSpace aw, AvailableSpace) {
            if (width) return Size{*width, height_at(*width)};
            Size unwrapped = max_content();
            const bool wraps = shape_.white_space == WhiteSpace::Normal && !shape_.truncate;
            if (aw.kind == AvailableSpace::Kind::MaxContent || !wraps) {
                if (aw.is_definite() && shape_.truncate)
                    unwrapped.width = std::min(unwrapped.width, aw.value);
                return unwrapped;
            }
            if (aw.kind == AvailableSpace::Kind::MinContent) {
                const float narrowest = min_content();
                return Size{narrowest, height_at(narrowest)};
            }
            // A browser's shrink-to-fit width: min(max-content, max(min-content, room)).
            if (aw.value >= unwrapped.width) return unwrapped;
            const float w = std::min(unwrapped.width, std::max(min_content(), aw.value));
            return Size{w, height_at(w)};
        },
        content);
}

void Text::prepaint(Window&, Bounds bounds) {
    layout_ = text_system().layout(text_, runs(), options_for(shape_, bounds.size.width));
    // The rows may overflow the box (a word wider than it), and glyphs reach a little past their advances.
    ink_ = outset(united(bounds, {bounds.origin, layout_->size()}), shape_.font_size);
}

void Text::paint(Window& window) {
    Painter* p = window.painter();
    if (!p) return;
    // Colours and decorations follow the style at paint time, so a hover style reaches the text.
    const TextStyle& now = window.text_style();
    std::shared_ptr<const TextLayout> shown =
        laid_out_in(now)
            ? layout_
            : text_system().layout(text_, runs_for(now), options_for(Shape::of(now), bounds().size.width));
    p->paint_text(*shown, bounds().origin, bounds().size.width);
    window.painted_text(shown->text(), bounds());
}

// ---- Svg ----

Svg::Svg(SvgDocument document) : document_(std::move(document)) {}

Svg svg(SvgDocument document) {
    return Svg(std::move(document));
}

LayoutId Svg::request_layout(Window& window) {
    prepaint_needed_ = false;
    return window.layout_tree().add(style_);
}

// Rasterised on whole device pixels, so it may touch the pixels around its box.
void Svg::prepaint(Window&, Bounds bounds) {
    ink_ = outset(bounds, 1);
}

std::optional<Bounds> Svg::ink_unprepainted(const LayoutTree&, Bounds bounds) const {
    return outset(bounds, 1);
}

void Svg::paint(Window& window) {
    if (Painter* p = window.painter())
        p->paint_svg(bounds(), document_, tint_.value_or(window.text_style().color));
}

// ---- Images ----

ImageCache::~ImageCache() {
    *alive_ = false;
}

namespace {

std::string cache_key(const std::filesystem::path& path, std::optional<Size> cover) {
    std::string key = path.string();
    if (cover) {
        key += '\0';
        key += std::to_string(static_cast<long>(std::ceil(cover->width)));
        key += 'x';
        key += std::to_string(static_cast<long>(std::ceil(cover->height)));
    }
    return key;
}

std::size_t entry_bytes(const ImageCache::Entry& entry) {
    const Image* image = std::get_if<Image>(&entry);
    return image ? image->bytes() : 0;
}

}  // namespace

void ImageCache::put(Kept& kept, Entry entry) {
    bytes_ -= entry_bytes(kept.entry);
    kept.entry = std::move(entry);
    bytes_ += entry_bytes(kept.entry);
}

const ImageCache::Entry& ImageCache::get(const std::filesystem::path& path, std::optional<Size> cover,
                                         std::function<void()> on_ready) {
    std::string key = cache_key(path, cover);
    if (auto it = entries_.find(key); it != entries_.end()) {
        it->second.drawn = frame_;
        return it->second.entry;
    }
    Kept& kept = entries_[key] = Kept{path.string(), Loading{}, frame_};
    ForegroundExecutor* foreground = &app_.foreground();
    app_.background().spawn([this, key, path, cover, alive = std::weak_ptr<bool>(alive_), foreground,
                             on_ready = std::move(on_ready)]() mutable {
        auto loaded = std::make_shared<std::expected<Image, ImageError>>(Image::load(path, cover));
        foreground->post([this, key, alive, loaded, on_ready = std::move(on_ready)]() mutable {
            auto still = alive.lock();
            if (!still || !*still) return;
            auto it = entries_.find(key);
            // Released while it loaded: the result is not wanted.
            if (it == entries_.end() || !std::holds_alternative<Loading>(it->second.entry)) return;
            if (*loaded)
                put(it->second, std::move(**loaded));
            else
                put(it->second, loaded->error());
            loaded.reset();
            if (on_ready) on_ready();
        });
    });
    return kept.entry;
}

void ImageCache::release(const std::filesystem::path& path) {
    const std::string name = path.string();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.path == name) {
            bytes_ -= entry_bytes(it->second.entry);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void ImageCache::end_frame() {
    const std::uint64_t drawn = frame_++;
    std::size_t idle_bytes = 0, idle = 0;
    for (const auto& [key, kept] : entries_) {
        if (kept.drawn == drawn || std::holds_alternative<Loading>(kept.entry)) continue;
        idle_bytes += entry_bytes(kept.entry);
        ++idle;
    }
    if (idle_bytes <= IDLE_BUDGET && idle <= IDLE_ENTRIES) return;
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (const auto& [key, kept] : entries_) {
        if (kept.drawn != drawn && !std::holds_alternative<Loading>(kept.entry))
            order.emplace_back(kept.drawn, key);
    }
    std::sort(order.begin(), order.end());
    for (const auto& [when, key] : order) {
        if (idle_bytes <= IDLE_BUDGET && idle <= IDLE_ENTRIES) break;
        auto it = entries_.find(key);
        const std::size_t cost = entry_bytes(it->second.entry);
        idle_bytes -= cost;
        bytes_ -= cost;
        --idle;
        entries_.erase(it);
    }
}

Img::Img(ImageSource source) : source_(std::move(source)) {}

Img img(ImageSource source) {
    return Img(std::move(source));
}

LayoutId Img::request_layout(Window& window) {
    prepaint_needed_ = false;
    image_.reset();
    refusal_.clear();
    if (const Image* image = std::get_if<Image>(&source_)) {
        image_ = *image;
    } else {
        std::weak_ptr<bool> alive = window.alive_token();
        Window* w = &window;
        std::optional<Size> cover;
        if (drawn_at_) cover = Size{drawn_at_->width * window.scale(), drawn_at_->height * window.scale()};
        const auto& entry = window.images().get(std::get<std::filesystem::path>(source_), cover, [alive, w] {
            if (alive.lock()) w->refresh();
        });
        if (const Image* ready = std::get_if<Image>(&entry)) {
            image_ = *ready;
        } else if (const ImageError* refused = std::get_if<ImageError>(&entry)) {
            AnyElement said = div()
                                  .size_full()
                                  .flex_col()
                                  .justify_center()
                                  .items_center()
                                  .overflow_hidden()
                                  .padding(px(8))
                                  .text_size(12)
                                  .text_align(TextAlign::Center)
                                  .child(text(refused->text()));
            refusal_.push_back(said.release());
        }
    }
    if (!refusal_.empty()) {
        const LayoutId child = refusal_.front()->layout(window);
        prepaint_needed_ = true;
        return window.layout_tree().add(style_, std::span<const LayoutId>(&child, 1));
    }
    // Without a size of its own the box takes the image's.
    std::optional<Size> natural;
    if (image_) natural = image_->size();
    std::uint64_t content = natural ? mix_key(mix_key(1, natural->width), natural->height) : 2;
    return window.layout_tree().add_leaf(
        style_,
        [natural](std::optional<float> w, std::optional<float> h, AvailableSpace, AvailableSpace) {
            Size n = natural.value_or(Size{});
            if (n.width > 0 && n.height > 0) {
                if (w && !h) return Size{*w, *w * n.height / n.width};
                if (h && !w) return Size{*h * n.width / n.height, *h};
            }
            return Size{w.value_or(n.width), h.value_or(n.height)};
        },
        content);
}

// Fitted inside its box; smoothed edges may touch the pixels around it.
void Img::prepaint(Window& window, Bounds bounds) {
    ink_ = outset(bounds, 1);
    if (!refusal_.empty()) {
        prepaint_children(window, refusal_, bounds.origin);
        ink_ = with_children_ink(bounds, refusal_);
    }
}

std::optional<Bounds> Img::ink_unprepainted(const LayoutTree& tree, Bounds bounds) const {
    if (!refusal_.empty()) return Element::ink_unprepainted(tree, bounds);
    return outset(bounds, 1);
}

void Img::paint(Window& window) {
    Painter* p = window.painter();
    if (!refusal_.empty()) {
        paint_children(window, refusal_);
        return;
    }
    if (p && image_) p->paint_image(bounds(), *image_, fit_, style_.corner_radii);
}

// ---- Canvas ----

LayoutId canvas_layout(Window& window, const Style& style) {
    return window.layout_tree().add(style);
}

// ---- Views and deferred layers ----

LayoutId ViewElement::request_layout(Window& window) {
    child_ = render_(window);
    if (!child_) child_ = div();
    const LayoutId id = child_->layout(window);
    prepaint_needed_ = child_->needs_prepaint();
    return id;
}

void ViewElement::prepaint(Window& window, Bounds bounds) {
    child_->prepaint_at(window, bounds);
    ink_ = child_->ink();
}

void ViewElement::paint(Window& window) {
    child_->paint_now(window);
}

void Deferred::prepaint(Window& window, Bounds bounds) {
    window.defer_draw(*child_, bounds, priority_);
}

Deferred deferred(AnyElement child, int priority) {
    return Deferred(std::move(child), priority);
}

}  // namespace tolvane_board::ui
