#pragma once

// The element tree a view's `render` builds afresh for every frame, and the three passes the window runs
// over it: request-layout (each element adds its layout nodes, children first), prepaint (with the boxes
// known: hitboxes, listeners, scroll offsets, rows of virtual lists, deferred layers) and paint.
//
//     AnyElement render(Window& window, Context<Board>& cx) {
//         return div().id("toolbar").flex_row().gap(px(8)).padding_x(px(12)).bg(Color::rgb(0x282c33))
//             .child(text("Board"))
//             .child(div().id("new").on_click([](const ClickEvent&, Window&) { ... }).child(text("New")));
//     }
//
// Elements with an id ("name" or "name-N") keep state across frames under the path of ids above them:
// scroll offsets, pressed and hover state, click counts, tooltip timers.
//
// The base element, its ink and tooltips are in element.cpp; the box in div.cpp; text, drawings and pictures
// in text_element.cpp and image_element.cpp.

#include <any>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "ui/entity.hpp"
#include "ui/geometry.hpp"
#include "ui/handler.hpp"
#include "ui/image.hpp"
#include "ui/keymap.hpp"
#include "ui/layout.hpp"
#include "ui/pointer.hpp"
#include "ui/style.hpp"
#include "ui/svg.hpp"
#include "ui/text.hpp"

namespace tolvane_board::ui {

class Window;
class Painter;
struct Pressable;
class ScrollHandle;
struct PrepaintRecord;
Painter* painter_of(Window& window);

// "name", or "name-N" for one of many.
struct ElementId {
    std::string name;
    std::optional<std::size_t> index;

    ElementId(const char* n) : name(n) {}
    ElementId(std::string n) : name(std::move(n)) {}
    ElementId(std::string n, std::size_t i) : name(std::move(n)), index(i) {}
    std::string text() const { return index ? name + "-" + std::to_string(*index) : name; }
    // Appends `text()` to `out`.
    void append_to(std::string& out) const;
    friend bool operator==(const ElementId&, const ElementId&) = default;
};

namespace detail {

// Blocks for what a frame makes and lets go by the thousand (elements, their lists of children), kept
// on the thread that let them go for the next frame.
void* take_block(std::size_t size);
void give_block(void* p, std::size_t size);

template <typename T>
struct BlockAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;
    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(take_block(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { give_block(p, n * sizeof(T)); }
    template <typename U>
    friend bool operator==(const BlockAllocator&, const BlockAllocator<U>&) {
        return true;
    }
};

// A base for what is made and let go with a frame's elements, by the hundred: its memory comes from the
// same blocks.
struct FromBlocks {
    static void* operator new(std::size_t size) { return take_block(size); }
    static void operator delete(void* p, std::size_t size) { give_block(p, size); }
};

// Counts the times a box laid out with its style's key was restyled after: a kept element laid out
// before adds its nodes again only while none was (`Window::set_kept_layouts`).
inline thread_local std::uint64_t restyles = 0;

// Lets a kept element's record go: what it holds is let go at once, its lists' room is kept on the thread
// for the record of the next element kept (a scrolled view records a few fresh rows every frame).
struct GiveRecord {
    void operator()(PrepaintRecord* record) const noexcept;
};

}  // namespace detail

class Element;
using ElementList = std::vector<std::unique_ptr<Element>, detail::BlockAllocator<std::unique_ptr<Element>>>;

class Element {
  public:
    virtual ~Element();
    Element();
    Element(Element&&) noexcept;
    Element& operator=(Element&&) noexcept;

    // Elements are made and let go by the thousand every frame: their memory is kept for the next one.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

    // The passes, as the window and parent elements call them.
    LayoutId layout(Window& window);
    void prepaint_at(Window& window, Bounds bounds);
    void paint_now(Window& window) { paint(window); }

    LayoutId layout_id() const { return layout_id_; }
    // None for an element without an id.
    const ElementId* element_id() const { return identity_ ? &identity_->id : nullptr; }
    // The path of ids from the root, "" for an element without an id.
    const std::string& global_id() const;
    const Bounds& bounds() const { return bounds_; }
    // After prepaint: where it and what it holds paint, when known.
    const std::optional<Bounds>& ink() const { return ink_; }
    // After request-layout: see `prepaint_needed_`.
    bool needs_prepaint() const { return prepaint_needed_; }
    // What a test driver lists of this element, one with an id that registered itself as pressable at
    // `bounds` (`Window::register_pressable`): its id and path; a kind that names a label or a role says.
    virtual Pressable pressable(Bounds bounds) const;

  protected:
    // Adds this element's layout nodes, its children's first, and returns its own.
    virtual LayoutId request_layout(Window& window) = 0;
    // `bounds` is where the element landed, in window coordinates; they are kept in `bounds_` already.
    virtual void prepaint(Window& window, Bounds bounds) = 0;
    virtual void paint(Window& window) = 0;

    // Prepaints children at their laid-out places inside `origin`, shifted by `scroll`; hidden ones
    // (display none) are skipped, here and when painting, and so are those that need no prepaint and are
    // known to paint only outside the clip.
    void prepaint_children(Window& window, std::span<const std::unique_ptr<Element>> children, Point origin,
                           Point scroll = {});
    // Where the element at `bounds` would paint, told without prepainting it; none when it cannot tell.
    // By default, what its layout node kept from the frame that last placed it the same.
    virtual std::optional<Bounds> ink_unprepainted(const LayoutTree& tree, Bounds bounds) const;
    // Paints the children that may show inside the painter's clip; the rest are skipped.
    void paint_children(Window& window, std::span<const std::unique_ptr<Element>> children);
    // `own` with the ink of every shown child; none when one of them cannot tell.
    static std::optional<Bounds> with_children_ink(Bounds own,
                                                   std::span<const std::unique_ptr<Element>> children);
    // Where a box paints: `own` (the box and its shadows), and its children's ink on each axis it does not
    // clip to `box`; none when a child cannot tell.
    static std::optional<Bounds> reach_with_children(Bounds own, const Bounds& box, bool clips_x,
                                                     bool clips_y,
                                                     std::span<const std::unique_ptr<Element>> children);

    void set_id(ElementId id);
    // Lays out `held`, an element kept from an earlier frame, as `Window::lay_out_kept` says.
    static LayoutId lay_out_kept(Window& window, Element& held);
    // The same, apart from the tree, as `lay_out_alone` lays out.
    static Size lay_out_kept_alone(Window& window, Element& held, Size available);

    // Whether everything this kind's prepaint does goes through the window's frame (hitboxes, listeners,
    // cursors, drops, pressables, kept state, bounds callbacks) and its own place, bounds and ink: then
    // a kept element holding it can leave the same again in a later frame, moved, without prepainting
    // it (`Window::prepaint_kept`). What else it does must tell the window it `cannot_replay`.
    virtual bool replayable() const { return false; }
    // Whether what this kind adds to the layout follows from the element alone, the path of ids and the
    // text style it is laid out under: then a kept element holding it, laid out in the last frame under
    // the same, adds the nodes it added then again in one piece, without laying out what it holds
    // (`Window::lay_out_kept`).
    virtual bool relayable() const { return false; }

    // Where the element and what it holds may paint, set at prepaint; none when it cannot tell, and then
    // it is always painted.
    std::optional<Bounds> ink_;
    // Set when what the last prepaint made no longer holds (a text laid out in another style since): a
    // kept element holding it is prepainted again rather than replayed. Cleared by each prepaint.
    bool restyled_ = false;
    // Whether prepaint does anything for this element or what it holds that must happen even where it does
    // not show: an id to find it by, state kept under it, pointer targets, callbacks, keys, focus, deferred
    // layers, or a prepaint of its own. Set by `request_layout` for the kinds that need none.
    bool prepaint_needed_ = true;

  private:
    friend class Window;
    // An id and the path it had in the last layout, kept apart: most of a frame's elements have none, and
    // an element is small to build, walk and free without them.
    struct Identity : detail::FromBlocks {
        ElementId id;
        std::string global_id;
    };
    std::unique_ptr<Identity> identity_;
    // For an element kept from frame to frame: what its last prepaint left in the frame.
    std::unique_ptr<PrepaintRecord, detail::GiveRecord> recorded_;
    LayoutId layout_id_ = 0;
    bool hidden_ = false;
    bool culled_ = false;  // outside the clip and left out of this frame's prepaint and paint
    Bounds bounds_;
};

// An element of any kind, owned.
class AnyElement {
  public:
    AnyElement() = default;
    template <typename E>
    requires std::derived_from<std::remove_cvref_t<E>, Element> &&
        (!std::is_lvalue_reference_v<E>)AnyElement(E&& e)
        : element_(std::make_unique<std::remove_cvref_t<E>>(std::move(e))) {}
    explicit AnyElement(std::unique_ptr<Element> e) : element_(std::move(e)) {}

    Element* get() const { return element_.get(); }
    Element* operator->() const { return element_.get(); }
    Element& operator*() const { return *element_; }
    explicit operator bool() const { return element_ != nullptr; }
    std::unique_ptr<Element> release() { return std::move(element_); }

  private:
    std::unique_ptr<Element> element_;
};

// The style setters every box-like element shares. Each returns the element for chaining.
template <typename D>
class Styled {
  public:
    Style& style() {
        forget_key();
        return style_;
    }
    const Style& style() const { return style_; }
    template <typename F>
    D&& style(F&& set) {
        forget_key();
        set(style_);
        return self();
    }
    template <typename F>
    D&& when(bool condition, F&& then) {
        if (condition) then(self());
        return self();
    }

    D&& width(Length v) { return set(style_.width, v); }
    D&& height(Length v) { return set(style_.height, v); }
    D&& size(Length v) {
        forget_key();
        style_.width = style_.height = v;
        return self();
    }
    D&& size_full() { return size(full()); }
    D&& width_full() { return width(full()); }
    D&& height_full() { return height(full()); }
    D&& min_width(Length v) { return set(style_.min_width, v); }
    D&& min_height(Length v) { return set(style_.min_height, v); }
    D&& max_width(Length v) { return set(style_.max_width, v); }
    D&& max_height(Length v) { return set(style_.max_height, v); }
    D&& aspect_ratio(float r) { return set(style_.aspect_ratio, std::optional<float>(r)); }

    D&& flex_row() { return set(style_.flex_direction, FlexDirection::Row); }
    D&& flex_col() { return set(style_.flex_direction, FlexDirection::Column); }
    D&& flex_direction(FlexDirection d) { return set(style_.flex_direction, d); }
    D&& flex_wrap() { return set(style_.flex_wrap, FlexWrap::Wrap); }
    // Grows and shrinks from nothing: shares the room with its siblings by factor.
    D&& flex_1() {
        forget_key();
        style_.flex_grow = 1;
        style_.flex_shrink = 1;
        style_.flex_basis = px(0);
        return self();
    }
    D&& flex_grow(float g = 1) { return set(style_.flex_grow, g); }
    D&& flex_shrink(float s) { return set(style_.flex_shrink, s); }
    D&& flex_shrink_0() { return set(style_.flex_shrink, 0.0f); }
    D&& flex_basis(Length v) { return set(style_.flex_basis, v); }
    D&& gap(Length v) {
        forget_key();
        style_.row_gap = style_.column_gap = v;
        return self();
    }
    D&& gap_x(Length v) { return set(style_.column_gap, v); }
    D&& gap_y(Length v) { return set(style_.row_gap, v); }
    D&& items_start() { return set(style_.align_items, Align::Start); }
    D&& items_center() { return set(style_.align_items, Align::Center); }
    D&& items_end() { return set(style_.align_items, Align::End); }
    D&& align_self(Align a) { return set(style_.align_self, std::optional<Align>(a)); }
    D&& align_content(AlignContent a) { return set(style_.align_content, a); }
    D&& justify(Justify j) { return set(style_.justify_content, j); }
    D&& justify_center() { return justify(Justify::Center); }
    D&& justify_end() { return justify(Justify::End); }
    D&& justify_between() { return justify(Justify::SpaceBetween); }

    D&& padding(Length v) { return set(style_.padding, Edges<Length>::all(v)); }
    D&& padding_x(Length v) {
        forget_key();
        style_.padding.left = style_.padding.right = v;
        return self();
    }
    D&& padding_y(Length v) {
        forget_key();
        style_.padding.top = style_.padding.bottom = v;
        return self();
    }
    D&& padding_top(Length v) { return set(style_.padding.top, v); }
    D&& padding_right(Length v) { return set(style_.padding.right, v); }
    D&& padding_bottom(Length v) { return set(style_.padding.bottom, v); }
    D&& padding_left(Length v) { return set(style_.padding.left, v); }
    D&& margin(Length v) { return set(style_.margin, Edges<Length>::all(v)); }
    D&& margin_x(Length v) {
        forget_key();
        style_.margin.left = style_.margin.right = v;
        return self();
    }
    D&& margin_y(Length v) {
        forget_key();
        style_.margin.top = style_.margin.bottom = v;
        return self();
    }
    D&& margin_top(Length v) { return set(style_.margin.top, v); }
    D&& margin_right(Length v) { return set(style_.margin.right, v); }
    D&& margin_bottom(Length v) { return set(style_.margin.bottom, v); }
    D&& margin_left(Length v) { return set(style_.margin.left, v); }

    D&& relative() { return set(style_.position, Position::Relative); }
    D&& absolute() { return set(style_.position, Position::Absolute); }
    D&& inset(Length v) { return set(style_.inset, Edges<Length>::all(v)); }
    D&& top(Length v) { return set(style_.inset.top, v); }
    D&& right(Length v) { return set(style_.inset.right, v); }
    D&& bottom(Length v) { return set(style_.inset.bottom, v); }
    D&& left(Length v) { return set(style_.inset.left, v); }
    D&& hidden(bool hide = true) { return set(style_.display, hide ? Display::None : Display::Flex); }

    D&& overflow_hidden() {
        forget_key();
        style_.overflow_x = style_.overflow_y = Overflow::Hidden;
        return self();
    }
    D&& overflow_x_scroll() { return set(style_.overflow_x, Overflow::Scroll); }
    D&& overflow_y_scroll() { return set(style_.overflow_y, Overflow::Scroll); }

    D&& bg(Color c) { return set(style_.background, std::optional<Color>(c)); }
    D&& border(float w) { return set(style_.border_widths, Edges<float>::all(w)); }
    D&& border_top(float w) { return set(style_.border_widths.top, w); }
    D&& border_right(float w) { return set(style_.border_widths.right, w); }
    D&& border_bottom(float w) { return set(style_.border_widths.bottom, w); }
    D&& border_left(float w) { return set(style_.border_widths.left, w); }
    D&& border_color(Color c) { return set(style_.border_color, c); }
    D&& border_dashed() { return set(style_.border_style, BorderStyle::Dashed); }
    D&& rounded(float r) { return set(style_.corner_radii, Corners<float>::all(r)); }
    D&& rounded(Corners<float> r) { return set(style_.corner_radii, r); }
    D&& shadow(Shadows s) { return set(style_.shadows, s); }
    D&& opacity(float o) { return set(style_.opacity, o); }
    D&& cursor(Cursor c) { return set(style_.cursor, std::optional<Cursor>(c)); }

    D&& text_color(Color c) { return set(style_.text.color, std::optional<Color>(c)); }
    D&& text_size(float size_px) { return set(style_.text.font_size, std::optional<float>(size_px)); }
    D&& font_family(FontFamily f) { return set(style_.text.font_family, std::optional<FontFamily>(f)); }
    D&& font_weight(int w) { return set(style_.text.font_weight, std::optional<int>(w)); }
    D&& italic(bool on = true) { return set(style_.text.italic, std::optional<bool>(on)); }
    D&& line_height(Length l) { return set(style_.text.line_height, std::optional<Length>(l)); }
    D&& underline(float thickness = 1, std::optional<Color> color = std::nullopt) {
        return set(style_.text.underline,
                   std::optional<TextDecoration>(TextDecoration{thickness, color, false}));
    }
    D&& strikethrough(float thickness = 1, std::optional<Color> color = std::nullopt) {
        return set(style_.text.strikethrough,
                   std::optional<TextDecoration>(TextDecoration{thickness, color, false}));
    }
    D&& text_bg(Color c) { return set(style_.text.background, std::optional<std::optional<Color>>(c)); }
    D&& truncate() { return set(style_.text.truncate, std::optional<bool>(true)); }
    D&& line_clamp(int lines) {
        return set(style_.text.line_clamp, std::optional<std::optional<int>>(lines));
    }
    D&& whitespace_nowrap() {
        return set(style_.text.white_space, std::optional<WhiteSpace>(WhiteSpace::NoWrap));
    }
    D&& text_align(TextAlign a) { return set(style_.text.text_align, std::optional<TextAlign>(a)); }

  protected:
    D&& self() { return static_cast<D&&>(*this); }
    template <typename Field, typename Value>
    D&& set(Field& field, Value&& v) {
        forget_key();
        field = std::forward<Value>(v);
        return self();
    }
    // The style's layout key, worked out once while the style stays as it is: every setter above forgets
    // it, and the element's own code only reads `style_`.
    std::uint64_t layout_style_key() {
        if (!style_key_) style_key_ = LayoutTree::style_key(style_);
        return *style_key_;
    }
    Style style_;

  private:
    void forget_key() {
        if (style_key_) [[unlikely]] {
            style_key_.reset();
            ++detail::restyles;
        }
    }
    std::optional<std::uint64_t> style_key_;
};

// ---- Boxes ----

class Div;

// Hands of a drag in flight: the payload by type, and the picture that follows the pointer.
struct DragSource {
    std::shared_ptr<const void> payload;
    std::type_index type = typeid(void);
    std::function<AnyElement(Window&)> preview;
};

// What few boxes use (paint-time refinements, drags and drops, tooltips, keys, callbacks, names), kept
// apart so that a plain box is small to build, move and free: a frame builds thousands of them.
struct DivExtras : detail::FromBlocks {
    struct TypedDragMove {
        std::type_index type;
        std::function<void(const DragMoveEvent&, const void*, Window&)> handler;
    };
    struct TypedDrop {
        std::type_index type;
        std::function<void(const void*, Window&)> handler;
    };
    struct TypedAction {
        std::type_index type;
        Handler<void(const Action&, ActionContext&, Window&)> handler;
    };

    StyleRefinement hover_style;
    std::optional<std::string> group;
    std::vector<std::pair<std::string, StyleRefinement>> group_hover;
    std::vector<std::pair<std::type_index, StyleRefinement>> drag_over;
    Handler<AnyElement(Window&)> tooltip;
    std::optional<DragSource> drag;
    std::vector<TypedDragMove> drag_move;
    std::vector<TypedDrop> drop;
    Handler<void(Bounds, Window&)> on_bounds;
    std::shared_ptr<const std::string> label;
    std::optional<std::string> role;
    std::optional<KeyContext> key_context;
    std::optional<FocusHandle> focus;
    std::vector<TypedAction> actions;
    std::shared_ptr<const ActionTable> action_table;
    std::vector<Handler<void(const KeyDownEvent&, KeyDownContext&, Window&)>> key_down;
    float rotation = 0;  // radians, clockwise

    // Per frame.
    std::vector<std::optional<HitboxId>> group_hover_hitboxes;
    AnyElement tooltip_element;
};

class Div : public Element, public Styled<Div> {
  public:
    Div();
    ~Div() override;
    Div(Div&&) noexcept;
    Div& operator=(Div&&) noexcept;

    Div&& id(ElementId id) {
        set_id(std::move(id));
        return std::move(*this);
    }
    Div&& id(std::string name, std::size_t index) { return id(ElementId(std::move(name), index)); }
    template <typename E>
    Div&& child(E&& e) {
        AnyElement any(std::forward<E>(e));
        if (children_.capacity() == 0) children_.reserve(4);  // most boxes hold a few
        children_.push_back(any.release());
        return std::move(*this);
    }
    Div&& children(std::vector<AnyElement> elements) {
        children_.reserve(children_.size() + elements.size());
        for (AnyElement& e : elements) children_.push_back(e.release());
        return std::move(*this);
    }

    // Paint-time styles: applied while the pointer is over this box, while it is over the named group's box,
    // and while a drag of `T` is over this box. They replace only the properties they name.
    template <typename F>
    Div&& hover(F&& refine) {
        refine(extras().hover_style);
        return std::move(*this);
    }
    // Names this box as a group; descendants use `group_hover` to change while it is hovered.
    Div&& group(std::string name) {
        extras().group = std::move(name);
        return std::move(*this);
    }
    template <typename F>
    Div&& group_hover(std::string group, F&& refine) {
        auto& refinements = extras().group_hover;
        refinements.emplace_back(std::move(group), StyleRefinement{});
        refine(refinements.back().second);
        return std::move(*this);
    }
    template <typename T, typename F>
    Div&& drag_over(F&& refine) {
        auto& refinements = extras().drag_over;
        refinements.emplace_back(std::type_index(typeid(T)), StyleRefinement{});
        refine(refinements.back().second);
        return std::move(*this);
    }

    // The pointer. Handlers run as the event bubbles, on this box only while the pointer is over it (and
    // no blocking layer is above it), except `on_mouse_up_out`, which hears releases anywhere else.
    using MouseDownHandler = Handler<void(const MouseDownEvent&, Window&)>;
    using MouseUpHandler = Handler<void(const MouseUpEvent&, Window&)>;
    Div&& on_mouse_down(MouseButton button, MouseDownHandler h);
    Div&& capture_mouse_down(MouseButton button, MouseDownHandler h);
    Div&& on_mouse_up(MouseButton button, MouseUpHandler h);
    Div&& on_mouse_up_out(MouseButton button, MouseUpHandler h);
    // A release over this box, heard on the way down (before any box inside it can stop it).
    Div&& capture_mouse_up(MouseButton button, MouseUpHandler h);
    Div&& on_mouse_move(Handler<void(const MouseMoveEvent&, Window&)> h);
    Div&& on_scroll_wheel(Handler<void(const ScrollWheelEvent&, Window&)> h);
    // A left press and release on this box, unless a drag happened in between. Needs an id.
    Div&& on_click(Handler<void(const ClickEvent&, Window&)> h);
    Div&& on_hover(Handler<void(bool hovered, Window&)> h);
    // Takes the pointer where this box lies, so nothing painted under it hears it (a modal's backdrop).
    Div&& block_mouse() {
        blocks_ = true;
        return std::move(*this);
    }
    // Opens after the pointer has rested on this box for a while; closes when it leaves. Needs an id.
    Div&& tooltip(Handler<AnyElement(Window&)> build);
    // A left press and a move start a drag carrying `payload`; `preview` draws what follows the pointer.
    // Needs an id.
    template <typename T>
    Div&& on_drag(T payload, std::function<AnyElement(const T&, Window&)> preview) {
        auto shared = std::make_shared<const T>(std::move(payload));
        extras().drag = DragSource{shared, typeid(T), [shared, preview = std::move(preview)](Window& w) {
                                       return preview ? preview(*shared, w) : AnyElement{};
                                   }};
        return std::move(*this);
    }
    template <typename T>
    Div&& on_drag_move(std::function<void(const DragMoveEvent&, const T&, Window&)> h) {
        extras().drag_move.push_back(
            {typeid(T), [h = std::move(h)](const DragMoveEvent& e, const void* p, Window& w) {
                 h(e, *static_cast<const T*>(p), w);
             }});
        return std::move(*this);
    }
    // Runs once when a drag of `T` is released over this box (the topmost such box takes it).
    template <typename T>
    Div&& on_drop(std::function<void(const T&, Window&)> h) {
        extras().drop.push_back(
            {typeid(T), [h = std::move(h)](const void* p, Window& w) { h(*static_cast<const T*>(p), w); }});
        return std::move(*this);
    }

    // Scrolling (with overflow scroll on an axis): the handle reads and sets the offset. Without a handle
    // the offset is kept under the box's id.
    Div&& track_scroll(const ScrollHandle& handle);
    // Keys. A box may declare a key context ("TextInput multiline"), under which the keymap's bindings
    // apply while the focus is inside it; track a focus handle, which then is focused "inside" it; and
    // listen for actions, which reach it while the focus is inside it (or nowhere). A listener that does
    // not apply calls `cx.propagate()`.
    Div&& key_context(std::string_view context);
    Div&& track_focus(const FocusHandle& handle) {
        extras().focus = handle;
        return std::move(*this);
    }
    template <typename A, typename F>
    requires std::is_invocable_v < std::decay_t<F>
    &, const A&, ActionContext&, Window& > Div&& on_action(F&& h) {
        extras().actions.push_back(
            {typeid(A), [h = std::forward<F>(h)](const Action& a, ActionContext& cx, Window& w) mutable {
                 h(static_cast<const A&>(a), cx, w);
             }});
        return std::move(*this);
    }

    // Every key press while the focus is inside this box (or nowhere), before any binding sees it: the
    // innermost box's listeners first. `cx.stop_propagation()` ends the key there (no binding takes it and
    // it types nothing); otherwise it goes on out and then to the bindings.
    Div&& on_key_down(Handler<void(const KeyDownEvent&, KeyDownContext&, Window&)> h) {
        extras().key_down.push_back(std::move(h));
        return std::move(*this);
    }

    // A table of listeners made once, offered after those of `on_action`: a frame shares it, copying none.
    Div&& on_actions(std::shared_ptr<const ActionTable> table) {
        extras().action_table = std::move(table);
        return std::move(*this);
    }

    // Turns the box and all it holds clockwise about its centre by `turns` (0.25 is a quarter turn) when
    // painted, and where it takes the pointer; its layout, bounds and `on_bounds` stay unturned.
    Div&& rotate(float turns) {
        extras().rotation = turns * 6.28318530717958647692f;
        return std::move(*this);
    }

    // Called after the frame's prepaint with this box's bounds in window coordinates.
    Div&& on_bounds(Handler<void(Bounds, Window&)> h) {
        extras().on_bounds = std::move(h);
        return std::move(*this);
    }
    // How a test driver names this box when it lists what can be pressed.
    Div&& label(std::string text) { return label(std::make_shared<const std::string>(std::move(text))); }
    // A label shared with what made it (a press listed for the test driver too).
    Div&& label(std::shared_ptr<const std::string> text) {
        extras().label = std::move(text);
        return std::move(*this);
    }
    Div&& role(std::string role) {
        extras().role = std::move(role);
        return std::move(*this);
    }

    // The style the box was last painted with, hover and the rest applied.
    // A box not painted has the initial style.
    const Style& painted_style() const;

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window& window) override;
    std::optional<Bounds> ink_unprepainted(const LayoutTree& tree, Bounds bounds) const override;
    bool replayable() const override { return true; }
    bool relayable() const override { return true; }

  private:
    friend class Window;
    struct Handlers;
    // What a test driver lists of this box, pressable at `bounds`.
    Pressable pressable(Bounds bounds) const override;
    DivExtras& extras() {
        if (!extras_) extras_ = std::make_unique<DivExtras>();
        return *extras_;
    }
    bool interactive() const;
    void register_listeners(Window& window, const std::shared_ptr<struct DivState>& state);
    // A box that scrolls up and down, moved since the frame before (its offset within `clip`), has the
    // frame after drawn ahead of it.
    void draw_ahead_of_move(Window& window, const Bounds& clip);
    // The style with the refinements that apply now; none when none does.
    std::unique_ptr<Style> refined_paint_style(Window& window) const;

    ElementList children_;
    std::unique_ptr<Handlers> handlers_;
    std::unique_ptr<DivExtras> extras_;
    std::shared_ptr<struct ScrollState> scroll_;
    bool blocks_ = false;
    bool refines_text_ = true;  // whether its style changes the text style it passes on, from layout on

    // Per frame.
    std::optional<HitboxId> hitbox_;
    bool painted_once_ = false;
    std::unique_ptr<Style> painted_;  // none: painted as styled
};

Div div();

// ---- Text ----

// A text and its runs with the hashes its layouts are kept by, worked out once where it is made. Text
// drawn again every frame from content kept between frames (a paragraph of a long message) is made from
// one of these, and hashes none of its bytes or runs in the frame.
class HashedText {
  public:
    HashedText(std::string text, std::vector<TextRun> runs);
    const std::string& text() const { return text_; }
    const std::vector<TextRun>& runs() const { return runs_; }

  private:
    friend class Text;
    std::string text_;
    std::vector<TextRun> runs_;
    std::size_t bytes_hash_ = 0;  // `std::hash` of the bytes
    std::size_t text_hash_ = 0;   // `TextSystem::hash_of` the bytes and the runs
    std::uint64_t runs_key_ = 0;  // what of the runs the layout's key is made from
};

// Text in the inherited text style, wrapped, truncated or clamped as that style says. Runs, when given,
// style parts of it (highlights, links); they are laid end to end from byte 0.
class Text : public Element {
  public:
    explicit Text(std::string text, std::vector<TextRun> runs = {});
    explicit Text(HashedText text);
    const std::string& content() const { return text_; }
    // What was laid out, after prepaint.
    const std::shared_ptr<const TextLayout>& text_layout() const { return layout_; }

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window& window) override;
    bool replayable() const override { return true; }
    bool relayable() const override { return true; }

  private:
    // What the layout reads of the inherited text style; with the run that style makes (`run_`), the
    // whole style, so a text keeps no copy of it.
    struct Shape {
        float font_size = 0;
        Length line_height;
        std::optional<int> line_clamp;
        WhiteSpace white_space = WhiteSpace::Normal;
        bool truncate = false;
        TextAlign text_align = TextAlign::Left;
        static Shape of(const TextStyle& style);
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    // Whether `style` is the one this text was laid out in.
    bool laid_out_in(const TextStyle& style) const;
    std::vector<TextRun> runs_for(const TextStyle& style) const;
    static TextLayoutOptions options_for(const Shape& shape, std::optional<float> width);
    // What the layout asks of the text, each answered once per frame: flex layout asks the same
    // questions of an item several times over (its base size, its minimum, its height at its width).
    Size max_content();
    float min_content();
    float height_at(float width);
    // The runs in the laid-out style: the given ones with the decorations they inherit, or one run of the
    // whole text.
    std::span<const TextRun> runs() const {
        if (runs_.empty()) return std::span<const TextRun>(&run_, 1);
        return inherited_runs_.empty() ? std::span<const TextRun>(runs_)
                                       : std::span<const TextRun>(inherited_runs_);
    }
    // The given runs with the style's underline and strikethrough on each that sets none of its own: a
    // struck-through container strikes its styled text too. Empty when the style has neither.
    std::vector<TextRun> inheriting(const TextStyle& style) const;
    // The hash the text system keeps this text and its runs by, worked out once for all its asks.
    std::size_t text_hash();
    // The text's paragraphs cut into the rows of no room, asked of the text system once for both the
    // measures that read them.
    const std::vector<WrappedLine>& rows_of_no_room();
    // Whether the text laid out on one line would surely be wider than `room`: its widest paragraph's
    // pieces (a row each in the rows of no room, spaces after them left out) side by side pass it.
    bool pieces_pass(float room);
    struct Measured {
        std::optional<Size> max_content;
        std::optional<float> min_content;
        std::optional<std::size_t> text_hash;
        std::optional<std::vector<WrappedLine>> no_room;
        // The hash of the text's bytes alone, which the layout's key is made from too.
        std::optional<std::size_t> bytes_hash;
        // The bytes of the longest paragraph, and the widest paragraph's pieces side by side: what
        // `pieces_pass` reads at every room it is asked of.
        std::optional<std::size_t> longest;
        std::optional<float> pieces_width;
        // The paragraphs at the last width the height was found at without a clamp or a cut, which
        // prepaint lays out from when the box is that wide.
        std::optional<float> rows_width;
        std::vector<WrappedLine> rows;
        static constexpr std::size_t WIDTHS = 4;
        std::pair<float, float> heights[WIDTHS];  // width, height
        std::uint8_t used = 0, next = 0;
    };
    Measured measured_;

    std::string text_;
    std::vector<TextRun> runs_;
    // `TextSystem::hash_of` the text and `runs_`, where it was made with them: it holds while the style
    // leaves the runs as given.
    std::optional<std::size_t> given_hash_;
    std::uint64_t given_runs_key_ = 0;     // with it: what of the runs the layout's key is made from
    std::vector<TextRun> inherited_runs_;  // `inheriting` the laid-out style
    TextRun run_;                          // of the whole text in the inherited style
    Shape shape_;
    std::shared_ptr<const TextLayout> layout_;
    // The layout without a wrap width that the measures found, kept while the style holds: prepaint shows
    // it without asking the cache again when the text fits its box.
    std::shared_ptr<const TextLayout> unwrapped_;
};

Text text(std::string content);
Text styled_text(std::string content, std::vector<TextRun> runs);
Text styled_text(HashedText content);

// ---- Icons and images ----

// An SVG drawing in the text colour (or its own tint), at the box's size.
class Svg : public Element, public Styled<Svg> {
  public:
    explicit Svg(SvgDocument document);
    Svg&& tint(Color c) {
        tint_ = c;
        return std::move(*this);
    }

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window&, Bounds bounds) override;
    void paint(Window& window) override;
    std::optional<Bounds> ink_unprepainted(const LayoutTree&, Bounds bounds) const override;
    bool replayable() const override { return true; }
    bool relayable() const override { return true; }

  private:
    SvgDocument document_;
    std::optional<Color> tint_;
    Color inherited_ = BLACK;
};

Svg svg(SvgDocument document);

// Images read from paths: loaded on the background pool, each at the size it is drawn at when its element
// says so (a thumbnail keeps a thumbnail's pixels), kept while frames draw them. What the last frame did not
// draw is let go, the longest undrawn first, once it takes more than IDLE_BUDGET bytes or IDLE_ENTRIES
// entries: a closed viewer's picture costs nothing for long, and a viewer opened again soon finds it still
// there. A refusal is kept like an image, so that a bad file is not read again every frame. Used on the UI
// thread.
class ImageCache {
  public:
    static constexpr std::size_t IDLE_BUDGET = std::size_t{48} << 20;
    static constexpr std::size_t IDLE_ENTRIES = 256;

    explicit ImageCache(App& app) : app_(app) {}
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    struct Loading {};
    using Entry = std::variant<Loading, Image, ImageError>;

    // The image, or that it is on its way (loading starts on first ask), or why it cannot be had. With
    // `cover` (device pixels) it is decoded only as large as covers that size; each size is an entry of
    // its own. `on_ready` is called on the UI thread when a load this call started ends, with the key the
    // image is kept under (`key_of`).
    const Entry& get(const std::filesystem::path& path, std::optional<Size> cover = std::nullopt,
                     std::function<void(const std::string& key)> on_ready = {});
    // The image kept under `key` (as `key_of` makes it), when it has come; asks for nothing.
    const Image* ready(const std::string& key) const;
    // What an image of `path` decoded to cover `cover` is kept under.
    static std::string key_of(const std::filesystem::path& path, std::optional<Size> cover);
    // Forgets a path's images, at every size; the next ask reads the file again.
    void release(const std::filesystem::path& path);
    // After each frame: lets go of what it did not draw beyond the budget.
    void end_frame();
    std::size_t size() const { return entries_.size(); }
    // The bytes of decoded pixels held.
    std::size_t bytes() const { return bytes_; }

  private:
    struct Kept {
        std::string path;
        Entry entry;
        std::uint64_t drawn = 0;  // the frame that last asked for it
    };
    void put(Kept& kept, Entry entry);

    App& app_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unordered_map<std::string, Kept> entries_;
    std::size_t bytes_ = 0;
    std::uint64_t frame_ = 1;
};

using ImageSource = std::variant<Image, std::filesystem::path>;

class Img : public Element, public Styled<Img> {
  public:
    explicit Img(ImageSource source);
    Img&& fit(ObjectFit f) {
        fit_ = f;
        return std::move(*this);
    }
    // The size (px) it is drawn at, when its box has one: a picture from a path is then decoded only as
    // large as it takes to cover that at the window's scale, and its box is laid out as of that size
    // whether its pixels have come or not. Their coming then moves no box: only the box is painted again.
    Img&& drawn_at(Size size) {
        drawn_at_ = size;
        return std::move(*this);
    }
    // Never drawn larger than the window (a picture fitted into a pane): one from a path is then decoded
    // only as large as it takes to cover the window at its scale, the window's sides rounded up to
    // WINDOW_STEP pixels so that resizing the window rarely decodes it again.
    static constexpr float WINDOW_STEP = 256;
    Img&& within_window() {
        within_window_ = true;
        return std::move(*this);
    }
    // Whether the image was there to paint in the last frame (a path may still be loading).
    bool ready() const { return image_.has_value(); }

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window& window) override;
    std::optional<Bounds> ink_unprepainted(const LayoutTree&, Bounds bounds) const override;

  private:
    ImageSource source_;
    ObjectFit fit_ = ObjectFit::Contain;
    std::optional<Size> drawn_at_;
    bool within_window_ = false;
    std::optional<Image> image_;
    // Loading into a box its coming does not change (`drawn_at`), under this key in the window's images.
    std::optional<std::string> awaited_;
    // A picture the codec refused shows its sentence in its place.
    std::vector<std::unique_ptr<Element>> refusal_;
};

Img img(ImageSource source);

// ---- Canvases, views, deferred layers ----

// A box that paints itself: `prepaint(bounds, window)` runs once the box is laid out and its result is
// handed to `paint(bounds, result, window, painter)`.
LayoutId canvas_layout(Window& window, const Style& style);

template <typename T>
class Canvas : public Element, public Styled<Canvas<T>> {
  public:
    using Prepaint = std::function<T(Bounds, Window&)>;
    using Paint = std::function<void(Bounds, T&, Window&, Painter&)>;
    Canvas(Prepaint prepaint, Paint paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}

  protected:
    LayoutId request_layout(Window& window) override { return canvas_layout(window, this->style_); }
    void prepaint(Window& window, Bounds bounds) override {
        if (prepaint_) state_ = prepaint_(bounds, window);
    }
    void paint(Window& window) override;

    // What the last prepaint made, for the paint: a kind built on a canvas may make it in its own prepaint.
    std::optional<T> state_;

  private:
    Prepaint prepaint_;
    Paint paint_;
};

template <typename T>
Canvas<T> canvas(typename Canvas<T>::Prepaint prepaint, typename Canvas<T>::Paint paint) {
    return Canvas<T>(std::move(prepaint), std::move(paint));
}

// An element that stands for another it holds: the held one is laid out, prepainted and painted in its
// place. Which one it holds is chosen as it is laid out, and may change from frame to frame.
class Holding : public Element {
  protected:
    // The element this one stands for in the frame being laid out.
    virtual Element& hold(Window& window) = 0;

    LayoutId request_layout(Window& window) final;
    void prepaint(Window& window, Bounds bounds) final;
    void paint(Window& window) final;

    // Set by a holder whose element is kept from frame to frame: it is prepainted as a kept element.
    bool keeps_ = false;

  private:
    Element* held_ = nullptr;
};

// Holds an element built in an earlier frame and kept for this one, such as a row a view built from the
// same things again: laid out and painted as it is, and prepainted as `Window::prepaint_kept` says.
//
//     column.child(ui::Kept(kept_rows.row(i, ...)));
class Kept : public Holding {
  public:
    explicit Kept(std::shared_ptr<Element> element) : element_(std::move(element)) { keeps_ = true; }

  protected:
    Element& hold(Window&) override { return *element_; }
    bool replayable() const override { return true; }

  private:
    std::shared_ptr<Element> element_;
};

// Another entity's render, built when the tree is laid out (so the window follows that entity too).
class ViewElement : public Holding {
  public:
    explicit ViewElement(Handler<AnyElement(Window&)> render) : render_(std::move(render)) {}

  protected:
    Element& hold(Window& window) override;

  private:
    Handler<AnyElement(Window&)> render_;
    AnyElement child_;
};

// A view: an entity whose state has `AnyElement render(Window&, Context<V>&)`.
template <typename V>
ViewElement view(const Entity<V>& entity) {
    return ViewElement([entity](Window& w) {
        return entity.update([&](V& v, Context<V>& cx) -> AnyElement { return v.render(w, cx); });
    });
}

// Laid out in place but prepainted and painted after everything else (menus, popovers, tooltips), so it
// shows above the rest and takes the pointer first. Higher priorities go higher. It escapes the clips of
// the boxes around it.
class Deferred : public Element {
  public:
    Deferred(AnyElement child, int priority) : child_(child.release()), priority_(priority) {}

  protected:
    LayoutId request_layout(Window& window) override { return child_->layout(window); }
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window&) override {}

  private:
    std::unique_ptr<Element> child_;
    int priority_;
};

Deferred deferred(AnyElement child, int priority = 0);

// Lays out an element on its own, apart from the tree (a list's row, a tooltip), and returns its size;
// it is then prepainted wherever it is put.
Size lay_out_alone(Window& window, Element& element, Size available);

namespace detail {
// Lays out a tooltip and defers it by the pointer (below `anchor` without one), kept inside the window and
// above every other layer.
void place_tooltip(Window& window, Element& tooltip, const Bounds& anchor);
}  // namespace detail

template <typename T>
void Canvas<T>::paint(Window& window) {
    Painter* p = painter_of(window);
    if (p && state_ && paint_) paint_(bounds(), *state_, window, *p);
}

}  // namespace tolvane_board::ui
