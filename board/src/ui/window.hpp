#pragma once

// The window as the element tree sees it, free of any platform: it renders the root view into a frame
// (render, layout, prepaint), paints that frame on a Painter, and routes pointer input through the
// frame's hitboxes and listeners. A new frame is drawn when an entity the last render read notifies; any
// number of notifications before the frame is drawn make one frame. The Qt window host drives it; tests
// drive it directly.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/executor.hpp"
#include "ui/keymap.hpp"
#include "ui/layout.hpp"
#include "ui/pointer.hpp"
#include "ui/style.hpp"

class QImage;

namespace tolvane_board::ui {

class FrameBuffer;
class Painter;
class Window;

namespace detail {

// A frame's pointer and hover listeners, each made once where it is registered: the frame's lists hold
// them by address, so that a kept element's listeners go into a later frame's lists without being copied.
// A frame makes one or more for each box that takes the pointer: their memory is kept for the next frame's.
struct Hearer : FromBlocks {
    virtual ~Hearer() = default;
};
struct PointerHearer : Hearer {
    virtual void hear(const PointerEvent& event, DispatchPhase phase, Window& window) const = 0;
};
struct HoverHearer : Hearer {
    virtual void hear(Window& window) const = 0;
};
template <typename F>
struct PointerHearerOf final : PointerHearer {
    explicit PointerHearerOf(F f) : f_(std::move(f)) {}
    void hear(const PointerEvent& event, DispatchPhase phase, Window& window) const override {
        f_(event, phase, window);
    }
    mutable F f_;
};
template <typename F>
struct HoverHearerOf final : HoverHearer {
    explicit HoverHearerOf(F f) : f_(std::move(f)) {}
    void hear(Window& window) const override { f_(window); }
    mutable F f_;
};

}  // namespace detail

// Something a test driver can press: a box with an id and a click handler, or another element with an id
// that registered itself as pressed so (`Window::insert_pressable`).
struct Pressable {
    std::string id;         // the box's own id, "name" or "name-N"
    std::string global_id;  // the path of ids from the root
    std::optional<std::string> label;
    std::optional<std::string> role;
    Bounds bounds;
};

// A drag in flight: from a box's `on_drag`, or paths from another program.
struct ActiveDrag {
    std::shared_ptr<const void> payload;
    std::type_index type = typeid(void);
    std::function<AnyElement(Window&)> preview;
    Point grab_offset;  // where the pointer held the dragged box, from its corner
    Point position;
    bool external = false;
};

class Window {
  public:
    static constexpr Duration TOOLTIP_DELAY = std::chrono::milliseconds(500);
    static constexpr float DRAG_THRESHOLD =
        3;  // px the pointer moves with the button held before a drag starts

    Window(App& app, Size size, float scale = 1);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() const { return app_; }

    // The root: a view entity whose state has `AnyElement render(Window&, Context<V>&)`, or a function.
    template <typename V>
    void set_root(const Entity<V>& view_entity) {
        set_root([view_entity](Window& w) {
            return view_entity.update([&](V& v, Context<V>& cx) -> AnyElement { return v.render(w, cx); });
        });
    }
    void set_root(std::function<AnyElement(Window&)> render);

    Size size() const { return size_; }
    float scale() const { return scale_; }
    void resize(Size size);
    // The screen's device pixels per logical pixel; observers hear of changes.
    void set_scale(float scale);
    Subscription on_scale_changed(std::function<void(float)> callback);

    // ---- Frames ----

    // Asks for a new frame. The request goes out once until the frame is drawn.
    void refresh();
    // Asks for the pixels of `area` to be painted again, nothing built or laid out anew: what changed there
    // moves no box. A frame asked for meanwhile paints everything; so does one without a host that paints
    // (no frame requester).
    void repaint(const Bounds& area);
    bool needs_frame() const { return dirty_ || repaint_.has_value(); }
    // Who is asked: the host asks Qt to paint; without one, the frame is drawn in a later turn of the
    // foreground executor.
    void set_frame_requester(std::function<void()> requester);
    void draw();
    void draw_if_needed() {
        frame_requested_ = false;
        if (dirty_) draw();
    }
    // Paints the last frame drawn.
    void paint(Painter& painter);
    // Paints the last frame drawn into `buffer`, `width` by `height` device pixels at the window's scale:
    // where `buffer` holds this window's last paint of that frame and only what `repaint` asked for has
    // changed since, only that, and otherwise all of it.
    const QImage& paint_into(FrameBuffer& buffer, int width, int height);
    std::size_t frames_drawn() const { return frames_drawn_; }
    std::size_t frames_painted() const { return frames_painted_; }

    // ---- Drawing ahead of the wheel ----

    // A frame that shows a list moved by the wheel, or a scrolled box moved since the last frame, onto
    // rows new to the screen is followed, in an idle turn `AHEAD_DELAY` later when no frame waits, by the
    // frame it would show moved as far again: drawn, and painted off screen where its new rows come in,
    // so the rows the next turn of the wheel brings in are laid out, shaped and pictured before the frame
    // that shows them. The frame as it stands is then drawn again, and not painted: the screen holds it
    // already, and the pointer finds its boxes where they show. A frame drawn ahead lets nothing go that
    // the frames around it keep (states, focus, hover, text layouts) and runs no frame's callbacks.
    static constexpr Duration AHEAD_DELAY = std::chrono::milliseconds(2);
    // How long the image a frame ahead is painted on is kept after the last.
    static constexpr Duration AHEAD_KEPT = std::chrono::seconds(1);
    // For a list the frame being drawn shows moved: the frame after it is drawn ahead of it (the list
    // then moving itself as far again) and painted within `box` (the band of the list's clip the rows
    // come in by), unless `still` says, by then, that it no longer would (a newer scroll waits for its
    // frame). What is moved from outside the frame (a scrolled box, whose offset the view's render reads
    // too) is moved by `shift`: with true before the frame ahead is drawn, with false once it is painted.
    void draw_ahead_of(Bounds box, std::function<bool()> still, std::function<void(bool)> shift = {});
    // How much further than as far again a list is moved in the frame drawn ahead, and how far into what
    // shows already its band reaches: the rows the edges of the next frame's clip and of the band cut
    // are painted whole.
    static constexpr float AHEAD_OVERLAP = 24;
    // How far a frame drawn ahead moves a list the last frame moved by `moved` (down: positive).
    static float ahead_shift(float moved);
    // The band of `clip` that brings in the new rows of a list moved by `moved`, as drawn ahead.
    static Bounds ahead_band(const Bounds& clip, float moved);
    // Whether the frame being drawn is one drawn ahead.
    bool drawing_ahead() const { return drawing_ahead_; }
    // How many frames have been drawn ahead.
    std::size_t frames_drawn_ahead() const { return frames_drawn_ahead_; }
    // Off, no frame is drawn ahead (a check on what drawing ahead leaves).
    void set_drawing_ahead(bool on) { ahead_on_ = on; }

    // ---- Input, in logical pixels ----

    void mouse_down(Point position, MouseButton button, Modifiers modifiers = {});
    void mouse_up(Point position, MouseButton button, Modifiers modifiers = {});
    void mouse_move(Point position, Modifiers modifiers = {});
    // A turn in pixels (a touchpad's), or in lines (a mouse wheel's: three lines a notch).
    void scroll_wheel(Point position, Point delta, Modifiers modifiers = {});
    void scroll_wheel_lines(Point position, Point lines, Modifiers modifiers = {});
    void mouse_left();
    // Paths dragged from another program: over the window, released on it, or taken away again.
    void drag_paths(Point position, std::vector<std::filesystem::path> paths);
    void drop_paths(Point position, std::vector<std::filesystem::path> paths);
    void drag_paths_left();

    // ---- Keys and focus ----

    // The window's focus, the last frame's key contexts and action listeners, and the focused input's
    // input-method handler.
    WindowKeyboard& keyboard() { return keyboard_; }
    FocusHandle focus_handle() { return keyboard_.focus().make_handle(); }
    void focus(const FocusHandle& handle) { keyboard_.focus().focus(handle); }
    void blur() { keyboard_.focus().blur(); }
    bool focus_next() { return keyboard_.focus().focus_next(); }
    bool focus_previous() { return keyboard_.focus().focus_previous(); }
    // A key press, through the keymap from the focused element up; true when something took it.
    bool key_down(const Keystroke& keystroke, std::string_view typed_text) {
        return keyboard_.key_down(keystroke, typed_text);
    }
    // An action from a menu, sent as a key binding would send it.
    bool dispatch_action(const Action& action) { return keyboard_.dispatch(action); }

    std::optional<Point> mouse_position() const { return mouse_; }
    // The cursor of the topmost box under the pointer that names one.
    Cursor cursor() const;
    const ActiveDrag* active_drag() const { return drag_ ? &*drag_ : nullptr; }

    // ---- What a frame shows, for tests and the test driver ----

    std::span<const Pressable> pressables() const;
    // The frame's pointer targets in paint order, and how many listeners hear the pointer and its hover.
    std::span<const Hitbox> hitboxes() const { return hitboxes_; }
    std::size_t pointer_listeners() const { return listeners_.size(); }
    std::size_t hover_listeners() const { return hover_listeners_.size(); }
    // Entries of states let go, kept with their room for the states of boxes that come next.
    std::size_t spare_states() const { return spare_states_.size(); }
    // The bounds of the box whose own id, or path of ids, is `id`, in the last frame.
    std::optional<Bounds> bounds_of(std::string_view id) const;
    // The element whose own id or path is `id` in the last frame.
    Element* find(std::string_view id) const;

    // ---- For elements, during a frame ----

    LayoutTree& layout_tree() { return layout_; }
    const TextStyle& text_style() const { return text_styles_[text_style_stack_.back()]; }
    void push_text_style(const TextStyleRefinement& refinement);
    // For a refinement known to name something.
    void push_refined_text_style(const TextStyleRefinement& refinement);
    // For a box whose refinement is known to be empty: its children take the style around it.
    void push_same_text_style() { text_style_stack_.push_back(text_style_stack_.back()); }
    void pop_text_style();
    void push_id(const ElementId& id);
    // Re-enters a path already made by `push_id` (prepaint retraces layout's steps).
    void push_path(const std::string& global_id) { next_id_slot() = global_id; }
    void pop_id() { --id_depth_; }
    const std::string& current_id() const { return id_stack_[id_depth_ - 1]; }

    // State kept under a path of ids while frames keep using it; dropped after a frame that did not.
    template <typename S>
    std::shared_ptr<S> element_state(const std::string& global_id) {
        const std::size_t hash = path_hash(global_id);
        StateSlot& slot = state_slot(global_id, hash);
        slot.frame = frames_drawn_;
        if (!slot.value || slot.type != typeid(S)) {
            slot.value = std::make_shared<S>();
            slot.type = typeid(S);
        }
        if (recording_)
            note_state(slot, global_id, hash, [](void* state) {
                std::destroy_at(static_cast<S*>(state));
                std::construct_at(static_cast<S*>(state));
            });
        return std::static_pointer_cast<S>(slot.value);
    }
    // Keeps the state kept under `path` and the paths below it through this frame, as if their elements
    // had asked for it: a subtree left out of frames while something covers it finds its state again.
    void keep_states_under(std::string_view path);
    void register_element(Element& element);

    // Pointer targets, in paint order; each is cut to the clips around it.
    HitboxId insert_hitbox(const Bounds& bounds, bool blocks);
    bool is_hovered(HitboxId id) const;
    void push_content_mask(const Bounds& bounds);
    void pop_content_mask();
    // What is prepainted until the pop stands turned by `radians` (clockwise) about `centre`: its hitboxes
    // take the pointer where it is drawn. Bounds and masks inside stay in the unturned coordinates.
    void push_rotation(Point centre, float radians);
    void pop_rotation();
    // Asks for a frame a frame interval from now (once, however many ask during a frame): what runs an
    // animation asks in every frame it shows in, so frames stop when it ends or goes.
    void request_animation_frame();
    static constexpr Duration ANIMATION_FRAME_INTERVAL = std::chrono::microseconds(16667);
    // The time by which parts of a frame that keep to a share of it (see `ListState::measure_within`)
    // tell what they spent: the app's clock, unless another is set (one that moves while a frame is
    // drawn, for timing a board whose app's clock moves only when told).
    TimePoint measuring_now() const;
    void set_measuring_clock(const Clock* clock) { measuring_clock_ = clock; }
    const Bounds& content_mask() const { return masks_.back(); }

    using PointerListener = std::function<void(const PointerEvent&, DispatchPhase, Window&)>;
    template <typename F>
    void on_pointer_event(F&& listener) {
        auto hearer = std::make_unique<detail::PointerHearerOf<std::decay_t<F>>>(std::forward<F>(listener));
        listeners_.push_back(hearer.get());
        hearers_.push_back(std::move(hearer));
    }
    // Called after each change of what is under the pointer, whatever stops propagation.
    template <typename F>
    void on_hover_change(F&& listener) {
        auto hearer = std::make_unique<detail::HoverHearerOf<std::decay_t<F>>>(std::forward<F>(listener));
        hover_listeners_.push_back(hearer.get());
        hearers_.push_back(std::move(hearer));
    }
    void set_cursor(HitboxId hitbox, Cursor cursor);
    void stop_propagation() { propagation_stopped_ = true; }
    // The topmost box that takes drops of this type and lies under the pointer gets the drop.
    void on_drop_target(HitboxId hitbox, std::type_index type,
                        std::function<void(const void*, Window&)> handler);
    void push_group(const std::string& name, HitboxId hitbox);
    void pop_group() { groups_.pop_back(); }
    std::optional<HitboxId> group_hitbox(std::string_view name);

    // A pressed box's drag waits for the pointer to move far enough.
    void arm_drag(DragSource source, Point press, Point grab_offset);
    // Whether a drag started since the last press: its release is then no click.
    bool dragged_since_press() const { return dragged_since_press_; }
    // Lets callbacks that may outlive the window (timers, loads) check that it still exists.
    std::weak_ptr<bool> alive_token() const { return alive_; }
    // For an element with an id that can be pressed (a box with a click handler), at `bounds`: its
    // pressable, as `pressables()` lists it, made from the element only when asked for
    // (`Element::pressable`; the element lasts as long as the frame's lists).
    void register_pressable(const Element& element, Bounds bounds);
    // An element with an id, other than a box, pressed as a box with an id and a click handler is: a
    // pointer target at `bounds` showing `cursor`, whose left press released over it (no drag between)
    // calls `click`, and its pressable listed. The press is kept under the element's path of ids while
    // frames show it, as a box's is; `click` lasts as long as the element. Returns the pointer target, for
    // the element to light itself by while the pointer is over it.
    HitboxId insert_pressable(const Element& element, Bounds bounds, Cursor cursor,
                              const Handler<void(const ClickEvent&, Window&)>& click);
    // Prepaint and paint of `element` at `bounds` after the rest of the frame.
    void defer_draw(Element& element, Bounds bounds, int priority);
    // Runs once the frame is drawn, outside the render.
    void after_frame(std::function<void(Window&)> callback);
    // Runs `callback` with the bounds the element being prepainted was placed at, once the frame is drawn.
    void after_frame_with_bounds(const Handler<void(Bounds, Window&)>& callback, Bounds bounds);

    // ---- Kept elements ----

    // Prepaints `element`, an element kept from an earlier frame (a row built from the same things again,
    // shown in the last frame or scrolled away and back since), at `bounds`. When it stands at the size it
    // had, at the same path of ids, and nothing it read has changed, what its last prepaint left in the
    // frame (hitboxes, listeners, cursors, drops, pressables, elements by id, callbacks, kept states, those
    // the frames between let go made anew) is left again, moved to where it stands and cut to the clips
    // around it now, and its elements are placed as its layout says without being prepainted. Otherwise
    // it is prepainted, and what it leaves is recorded for the next frame.
    void prepaint_kept(Element& element, Bounds bounds);
    // While a kept element is recorded: what is being prepainted does something a replay could not
    // repeat (a deferred layer, a key context, a scroll, a turn, an element of a kind that does not
    // say it can be replayed ...); the element is prepainted again in the next frame.
    void cannot_replay();
    // While a kept element is recorded: a replay must not happen while `*flag` is set (a tooltip opened
    // since); `flag` lives as long as the element's kept state.
    void replay_while_unset(const bool& flag);
    // How many times the kept elements' prepaints were replayed, and recorded, in the last frame.
    std::size_t replayed() const { return replayed_; }
    std::size_t recorded() const { return recorded_; }
    // A kept element laid out in an earlier frame under the same path of ids and text style, of kinds that
    // add the same nodes again (`Element::relayable`), adds the nodes it added then again in one piece
    // rather than laying out what it holds: the last frame's, or its own copy of them where that frame
    // left it out. Off, every kept element is laid out as any other (a check on it).
    void set_kept_layouts(bool on) { kept_layouts_ = on; }
    // How many kept elements added their nodes again so in the last frame.
    std::size_t relaid() const { return relaid_; }

    // The painter during paint; none otherwise.
    Painter* painter() const { return painter_; }

    // The texts the last paint drew, as shown (a cut text in its cut form), in paint order, with where
    // each was placed: kept only while asked for, so that a test driver can read what the window says.
    struct PaintedText {
        std::string text;
        Bounds bounds;
    };
    void keep_painted_texts(bool on) {
        keeps_texts_ = on;
        painted_texts_.clear();
    }
    bool keeps_painted_texts() const { return keeps_texts_; }
    void painted_text(std::string_view text, const Bounds& bounds) {
        if (keeps_texts_) painted_texts_.push_back({std::string(text), bounds});
    }
    const std::vector<PaintedText>& painted_texts() const { return painted_texts_; }
    ImageCache& images() { return images_; }
    // A picture painted in its place while it loads, in a box its coming does not change, and what of it
    // the frame shows (none: not known, as inside a turn). Told by each full paint of the frame.
    void await_picture(const std::string& key, std::optional<Bounds> shown);
    // The picture `key` came (or failed): the frame is painted again where it waits for it, when it shows
    // only there and came whole; else a new frame is drawn.
    void picture_came(const std::string& key);

  private:
    struct StateSlot {
        std::shared_ptr<void> value;
        std::type_index type = typeid(void);
        std::size_t frame = 0;
    };
    // A state's path with its hash, worked out once: the states are found by both, so a record that puts
    // its states back after frames away keeps the hashes and finds them without hashing their long paths.
    struct StatePath {
        std::string text;
        std::size_t hash = 0;
    };
    struct StatePathRef {
        std::string_view text;
        std::size_t hash = 0;
    };
    struct StatePathHash {
        using is_transparent = void;
        std::size_t operator()(const StatePath& path) const { return path.hash; }
        std::size_t operator()(const StatePathRef& path) const { return path.hash; }
    };
    struct StatePathEqual {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return a.hash == b.hash && std::string_view(a.text) == std::string_view(b.text);
        }
    };
    static std::size_t path_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }
    using StateMap = std::unordered_map<StatePath, StateSlot, StatePathHash, StatePathEqual>;
    // `hash` is `path_hash(global_id)`.
    StateSlot& state_slot(const std::string& global_id, std::size_t hash);
    struct DeferredDraw {
        Element* element;
        Bounds bounds;
        int priority;
        std::size_t order;
        TextStyle text_style;                                 // inherited where it was placed
        std::optional<DispatchTree::NodeId> dispatch_parent;  // its keys nest where it was placed
    };
    struct DeferredPaint {
        Element* element;
        TextStyle text_style;
    };
    struct DropTarget {
        HitboxId hitbox;
        std::type_index type;
        std::function<void(const void*, Window&)> handler;
    };
    struct AfterFrame {
        std::function<void(Window&)> run;
        // Or a box's bounds callback, called with `bounds`: a copy of its own (the box may go before the
        // frame's end), or a kept box's, held by its record, called with the bounds it is replayed at.
        Handler<void(Bounds, Window&)> with_own_bounds;
        const Handler<void(Bounds, Window&)>* with_bounds = nullptr;
        Bounds bounds;
    };
    // A box registered as pressable this frame, or one a kept element's record holds, at its bounds now.
    struct PressableEntry {
        const Element* element = nullptr;
        Bounds bounds;
    };
    friend class Element;
    friend struct PrepaintRecord;
    std::int32_t note_placed(Element& element, bool culled);
    void note_ink(std::int32_t placed, const std::optional<Bounds>& ink);
    void note_state(StateSlot& slot, const std::string& global_id, std::size_t hash, void (*anew)(void*));
    bool replay(Element& element, Bounds bounds);
    void record(Element& element, Bounds bounds);
    struct ArmedDrag {
        DragSource source;
        Point press;
        Point grab_offset;
    };

    void dispatch(const PointerEvent& event);
    void update_hover();
    bool deliver_drop();
    void draw_deferred();

    App& app_;
    const Clock* measuring_clock_ = nullptr;
    Size size_;
    float scale_;
    std::function<AnyElement(Window&)> render_;
    std::function<void()> requester_;
    bool dirty_ = true;
    bool frame_requested_ = false;
    bool drawing_ = false;
    std::size_t frames_drawn_ = 0;
    std::size_t frames_painted_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unordered_set<EntityId> rendered_entities_;
    Subscription notify_subscription_;
    std::vector<std::shared_ptr<detail::Listener>> scale_listeners_;
    WindowKeyboard keyboard_;
    FocusSubscription focus_watch_;

    // The frame.
    AnyElement root_;
    LayoutTree layout_;
    // The inherited text styles: a box that refines none shares its parent's rather than copying it.
    std::vector<TextStyle> text_styles_;
    std::vector<std::uint32_t> text_style_stack_;  // indices into text_styles_
    void push_whole_text_style(const TextStyle& style);
    void reset_text_styles();
    // The paths of ids above the element at hand: the first `id_depth_`. The strings deeper than that are
    // kept to be written over, so that a path costs no allocation once a frame has made one as long.
    std::vector<std::string> id_stack_ = std::vector<std::string>(1);
    std::size_t id_depth_ = 1;
    std::string& next_id_slot() {
        if (id_depth_ == id_stack_.size()) id_stack_.emplace_back();
        return id_stack_[id_depth_++];
    }
    std::vector<Bounds> masks_;
    std::vector<Bounds> inner_masks_;  // while a kept element is recorded: the clips inside it alone
    struct Turn {
        Affine to_window;        // the turns so far, this one with those outside it
        std::size_t mask_depth;  // masks_ outside the turn
    };
    std::vector<Turn> turns_;
    Timer animation_frame_;
    bool animating_ = false;  // whether the frame being drawn asked for the next
    // Drawing ahead: the lists the last frame scrolled, the turn that draws ahead of them, and the image
    // their frame ahead is painted on (kept while the wheel turns, let go once it rests).
    struct Ahead {
        Bounds box;
        std::function<bool()> still;
        std::function<void(bool)> shift;
    };
    void draw_ahead();
    std::vector<Ahead> aheads_;
    Timer ahead_turn_;
    Timer ahead_let_go_;
    std::unique_ptr<FrameBuffer> ahead_buffer_;
    bool drawing_ahead_ = false;
    bool ahead_on_ = true;
    bool met_new_rows_ = false;  // the last paint showed rows new to the screen
    // What is to be painted again without a frame drawn (`repaint`), the pictures the last full paint left
    // waiting in their places (none where their place was not known), and the paint into a buffer
    // `paint_into` made last: of which buffer's paint, after how many frames drawn and painted.
    std::optional<Bounds> repaint_;
    std::vector<std::pair<std::string, std::optional<Bounds>>> awaited_;
    bool repainting_ = false;
    struct PaintedInto {
        std::uint64_t paint = 0;
        std::size_t drawn = 0, painted = 0;
        friend bool operator==(const PaintedInto&, const PaintedInto&) = default;
    } painted_into_;
    std::size_t frames_drawn_ahead_ = 0;
    std::vector<Hitbox> hitboxes_;
    std::vector<const detail::PointerHearer*> listeners_;
    std::vector<const detail::HoverHearer*> hover_listeners_;
    std::vector<std::unique_ptr<detail::Hearer>>
        hearers_;  // the frame's own; kept elements' are in their records
    std::vector<std::pair<HitboxId, Cursor>> cursors_;
    std::vector<DropTarget> drop_targets_;
    std::vector<std::pair<std::string, HitboxId>> groups_;
    std::vector<DeferredDraw> deferred_;
    std::vector<DeferredPaint> deferred_paint_order_;
    std::vector<PressableEntry> pressable_entries_;
    mutable std::vector<Pressable> pressables_;  // listed from the entries once asked for
    mutable bool pressables_listed_ = false;
    std::vector<AfterFrame> after_frame_;
    std::vector<AfterFrame> spare_after_frame_;  // the room of the list the last frame's callbacks ran from
    // The elements with ids, in prepaint order; indexed by id and path only once something asks.
    std::vector<Element*> registered_;
    // The index, its entries and their keys in memory of its own that goes whole with it: a frame after a
    // look-up over a long tree would otherwise free its thousands of entries and keys one by one.
    struct IdIndex;
    struct DropIdIndex {
        void operator()(IdIndex* index) const noexcept;
    };
    mutable std::unique_ptr<IdIndex, DropIdIndex> by_id_;
    mutable std::size_t indexed_ = 0;  // how many of `registered_` the index holds
    AnyElement drag_preview_;
    Painter* painter_ = nullptr;
    bool keeps_texts_ = false;
    std::vector<PaintedText> painted_texts_;

    // The kept element being recorded, and where it is; none while none is.
    struct PrepaintRecord* recording_ = nullptr;
    std::int32_t recording_parent_ = -1;
    std::size_t replayed_ = 0, recorded_ = 0;
    // The kept element being laid out whole, for the next frame to add again; none while none is.
    struct KeptLayout* laying_ = nullptr;
    bool kept_layouts_ = true;
    std::size_t relaid_ = 0;

    // Across frames.
    StateMap states_;
    // Entries of states let go, kept empty with their room for the states of boxes that come next (a
    // scrolled view's fresh rows): their paths are set anew.
    std::vector<StateMap::node_type> spare_states_;
    // Hitboxes are numbered across frames, so that a replayed one keeps the number its listeners know it
    // by; `hitbox_round_` counts the times the numbers went round, and a record of an earlier round is
    // not replayed.
    std::uint32_t next_hitbox_ = 0;
    std::uint32_t hitbox_round_ = 0;
    std::optional<Point> mouse_;
    std::optional<MouseButton> pressed_;
    int press_clicks_ = 1;
    std::vector<HitboxId> hovered_;
    ClickCounter clicks_;
    bool propagation_stopped_ = false;
    std::optional<ArmedDrag> armed_drag_;
    std::optional<ActiveDrag> drag_;
    bool dragged_since_press_ = false;
    ImageCache images_;
};

// What the last layout of a kept element added, as `Element::lay_out_kept` adds it again.
struct KeptLayout {
    std::vector<Element*> elements;  // it and all it holds, whose layout ids move with the nodes
    std::string path;                // of ids it was laid out under
    TextStyle text_style;            // it inherited
    std::uint64_t frame = 0;         // the layout tree's frame it was laid out in; 0 for none
    std::uint64_t restyles = 0;      // `detail::restyles` then
    LayoutId root = 0;
    bool whole = false;  // while laid out: nothing of it is of a kind that cannot be added again
    // Its nodes as they were added, for adding them again in a frame after the next: none where they
    // could not be kept.
    LayoutTree::KeptNodes nodes;
};

// What the last prepaint of a kept element left in the frame, as `Window::prepaint_kept` replays it. In
// window coordinates of the frame it was recorded in.
struct PrepaintRecord {
    struct Placed {
        Element* element;
        std::int32_t parent;  // index in `placed`; -1 for the kept element
        std::int32_t end;     // past the last of what it holds, in `placed`
        bool culled;          // left out as showing nowhere, as prepaint_children leaves it
        bool passed;          // placed where its parent was (the same layout node)
        bool cullable;        // registers nothing: prepaint_children leaves it out where it shows nowhere
        Bounds local;         // its layout's box in its parent's
        Bounds bounds;
        Bounds mask;  // the clips inside the kept element around it
        std::optional<Bounds> ink;
        std::optional<Bounds> relative_ink;  // as kept with the layout
    };
    std::vector<Placed> placed;  // in prepaint order, parents first
    std::vector<std::int32_t> registered;
    std::vector<Hitbox> hitboxes;  // cut only to the clips inside the kept element
    std::vector<std::pair<HitboxId, Cursor>> cursors;
    std::vector<const detail::PointerHearer*> listeners;
    std::vector<const detail::HoverHearer*> hover_listeners;
    std::vector<std::unique_ptr<detail::Hearer>> hearers;
    std::vector<Window::DropTarget> drops;
    // The elements it holds that can be pressed, each with the element whose bounds it has: listed from
    // the element itself, which lives as long as the record.
    std::vector<std::pair<const Element*, std::int32_t>> pressables;
    std::vector<std::pair<const Handler<void(Bounds, Window&)>*, std::int32_t>> with_bounds;
    // The states it asked for. Its listeners hold them; so does it, for a replay after frames that left it
    // out, which dropped them from the window: each is put back under its path made anew, as the frame
    // that asks for a state no frame kept gets it.
    struct State {
        Window::StateSlot* slot;  // while the frames keep it
        std::shared_ptr<void> value;
        std::type_index type = typeid(void);
        void (*anew)(void*) = nullptr;  // makes it as a state first asked for is
        std::int32_t owner = -1;        // in `placed`: the element whose path it is under; -1: `path`
        std::string path;
        std::size_t hash = 0;  // of the path, as the window finds the state by it
    };
    std::vector<State> states;
    std::vector<const bool*> unset;
    std::string path;  // the path of ids it was placed under
    Bounds bounds;
    std::optional<Bounds> ink;
    std::size_t frame = 0;  // the last frame it was prepainted or replayed in, with frames between or not
    std::uint32_t hitbox_round = 0;
    bool valid = false;
    // Where the window's lists stood when the recording began.
    struct Marks {
        std::size_t cursors, listeners, hover_listeners, hearers, drops, keys, groups;
    } marks{};
    KeptLayout laid;
};

}  // namespace tolvane_board::ui
