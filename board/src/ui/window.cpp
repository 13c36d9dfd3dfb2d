#include "ui/window.hpp"

#include <algorithm>
#include <cmath>
#include <memory_resource>

#include "ui/paint.hpp"
#include "ui/render.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

namespace {

// The picture of a drag goes above everything, tooltips included.
constexpr int DRAG_PREVIEW_PRIORITY = 1 << 30;
// Entries of states let go that are kept for the next boxes' states.
constexpr std::size_t SPARE_STATES = 1024;
// Of those past the room, how many are freed a frame at least.
constexpr std::size_t STATES_FREED_A_FRAME = 128;

}  // namespace

Painter* painter_of(Window& window) {
    return window.painter();
}

Window::Window(App& app, Size size, float scale) : app_(app), size_(size), scale_(scale), images_(app) {
    notify_subscription_ = app_.on_any_notify([this](EntityId id) {
        if (rendered_entities_.contains(id)) refresh();
    });
    // Views show which element has the focus.
    focus_watch_ = keyboard_.focus().on_change([this] { refresh(); });
    reset_text_styles();
}

Window::~Window() {
    *alive_ = false;
    // The tree's listeners may hold entities; they go before the app could miss them.
    root_ = AnyElement{};
    drag_preview_ = AnyElement{};
}

void Window::set_root(std::function<AnyElement(Window&)> render) {
    render_ = std::move(render);
    refresh();
}

void Window::resize(Size size) {
    if (size == size_) return;
    size_ = size;
    refresh();
}

void Window::set_scale(float scale) {
    if (scale == scale_) return;
    scale_ = scale;
    std::erase_if(scale_listeners_, [](const auto& l) { return !l->active; });
    auto listeners = scale_listeners_;
    for (const auto& l : listeners) {
        if (l->active) l->callback(&scale);
    }
    refresh();
}

Subscription Window::on_scale_changed(std::function<void(float)> callback) {
    auto listener = std::make_shared<detail::Listener>();
    listener->callback = [callback = std::move(callback)](const void* scale) {
        callback(*static_cast<const float*>(scale));
    };
    scale_listeners_.push_back(listener);
    return Subscription(listener);
}

// ---- Frames ----

void Window::refresh() {
    // Asked for while a kept element is recorded: something in it is not settled.
    if (recording_) cannot_replay();
    dirty_ = true;
    if (frame_requested_) return;
    frame_requested_ = true;
    if (requester_) {
        requester_();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    app_.defer([this, alive] {
        if (alive.lock()) draw_if_needed();
    });
}

void Window::repaint(const Bounds& area) {
    if (dirty_) return;
    if (!requester_) {
        refresh();
        return;
    }
    repaint_ = repaint_ ? repaint_->united(area) : area;
    if (frame_requested_) return;
    frame_requested_ = true;
    requester_();
}

void Window::await_picture(const std::string& key, std::optional<Bounds> shown) {
    if (repainting_) return;
    awaited_.emplace_back(key, shown);
}

void Window::picture_came(const std::string& key) {
    std::optional<Bounds> area;
    bool placed = true;
    for (const auto& [waiting, shown] : awaited_) {
        if (waiting != key) continue;
        if (!shown)
            placed = false;
        else
            area = area ? area->united(*shown) : *shown;
    }
    // A picture that failed shows what is said in its place, laid out; one whose place is not known, or
    // that no paint left waiting, may move what the frame shows.
    if (!placed || !area || !images_.ready(key)) {
        refresh();
        return;
    }
    // Painted where none of it shows: nothing changes on the screen.
    if (area->empty()) return;
    repaint(*area);
}

const QImage& Window::paint_into(FrameBuffer& buffer, int width, int height) {
    if (repaint_ && !dirty_ && buffer.width() == width && buffer.height() == height &&
        buffer.scale() == scale_ &&
        painted_into_ == PaintedInto{buffer.painted(), frames_drawn_, frames_painted_}) {
        const Bounds area = *repaint_;
        repaint_.reset();
        // The texts the frame shows, and whether it met rows new to the screen, are the full paint's.
        std::vector<PaintedText> texts = std::move(painted_texts_);
        const bool keeps = std::exchange(keeps_texts_, false);
        const bool met = met_new_rows_;
        repainting_ = true;
        const bool repainted = buffer.repaint(area, [&](Painter& p) { paint(p); });
        repainting_ = false;
        met_new_rows_ = met;
        keeps_texts_ = keeps;
        painted_texts_ = std::move(texts);
        if (repainted) {
            painted_into_ = {buffer.painted(), frames_drawn_, frames_painted_};
            return buffer.image();
        }
    }
    const QImage& image = buffer.paint(width, height, scale_, [&](Painter& p) { paint(p); });
    painted_into_ = {buffer.painted(), frames_drawn_, frames_painted_};
    return image;
}

void Window::set_frame_requester(std::function<void()> requester) {
    requester_ = std::move(requester);
}

void Window::draw() {
    if (drawing_) ui_fail("a frame was drawn from inside a frame");
    drawing_ = true;
    dirty_ = false;
    repaint_.reset();
    ++frames_drawn_;
    // The lists this frame scrolls ask anew to be drawn ahead of.
    if (!drawing_ahead_) aheads_.clear();

    // The last frame's tree goes once the new one is built: listeners of the old one may still be
    // running when a handler asks for a frame, and they are not, by the time this runs.
    AnyElement previous = std::move(root_);
    AnyElement previous_preview = std::move(drag_preview_);
    layout_.clear();
    hitboxes_.clear();
    listeners_.clear();
    hover_listeners_.clear();
    hearers_.clear();
    cursors_.clear();
    drop_targets_.clear();
    groups_.clear();
    deferred_.clear();
    deferred_paint_order_.clear();
    pressable_entries_.clear();
    pressables_.clear();
    pressables_listed_ = false;
    registered_.clear();
    // A frame nobody looked anything up in has no index to let go.
    by_id_.reset();
    indexed_ = 0;
    reset_text_styles();
    if (id_stack_.empty()) id_stack_.emplace_back();
    id_stack_.front().clear();
    id_depth_ = 1;
    masks_.assign(1, Bounds{{0, 0}, size_});
    turns_.clear();
    animating_ = false;
    replayed_ = recorded_ = relaid_ = 0;
    keyboard_.begin_frame();

    std::unordered_set<EntityId> read;
    std::unordered_set<EntityId>* outer = app_.set_read_tracker(&read);
    if (render_) root_ = render_(*this);
    std::optional<LayoutId> root_id;
    if (root_) {
        root_id = root_->layout(*this);
        layout_.compute(*root_id, size_);
    }
    // Prepaint builds views too (the rows of a list as they come into view, tooltips, a drag's picture):
    // what they read is what this frame shows as much as what the root's render read.
    if (root_) root_->prepaint_at(*this, {{0, 0}, layout_.local_bounds(*root_id).size});
    if (drag_ && drag_->preview) {
        drag_preview_ = drag_->preview(*this);
        if (drag_preview_) {
            Size size = lay_out_alone(*this, *drag_preview_, size_);
            defer_draw(*drag_preview_, {drag_->position - drag_->grab_offset, size}, DRAG_PREVIEW_PRIORITY);
        }
    }
    draw_deferred();
    app_.set_read_tracker(outer);
    rendered_entities_ = std::move(read);
    if (drawing_ahead_) {
        // Drawn ahead, for its pictures: what the frames around it keep stays, and its callbacks, which the
        // frame drawn next asks for again where it still would, are not run.
        after_frame_.clear();
        drawing_ = false;
        previous = AnyElement{};
        previous_preview = AnyElement{};
        return;
    }
    // A frame that runs no animation any more asks for no frame after it.
    if (!animating_) animation_frame_.cancel();
    // Text layouts not asked for in this frame or the last are let go; the cache would otherwise keep
    // every text and width ever shown.
    text_system().finish_frame();
    // So are pictures no frame draws any more, past a budget.
    images_.end_frame();
    keyboard_.end_frame();

    // What is under a resting pointer may have changed with the boxes.
    hovered_ = mouse_ ? hit_test(hitboxes_, *mouse_) : std::vector<HitboxId>{};
    auto hover_listeners = hover_listeners_;
    for (const detail::HoverHearer* listener : hover_listeners) listener->hear(*this);

    for (auto it = states_.begin(); it != states_.end();) {
        if (it->second.frame == frames_drawn_) {
            ++it;
            continue;
        }
        auto node = states_.extract(it++);
        // The state goes now, as it would with its entry.
        node.mapped() = StateSlot{};
        spare_states_.push_back(std::move(node));
    }
    // Entries past the spare room go a slice a frame: a frame that lets a thousand boxes go would
    // otherwise free all their entries and paths at once. Those waiting serve the next boxes' states.
    if (spare_states_.size() > SPARE_STATES) {
        const std::size_t over = spare_states_.size() - SPARE_STATES;
        spare_states_.resize(spare_states_.size() - std::min(over, std::max(STATES_FREED_A_FRAME, over / 8)));
        if (spare_states_.size() == SPARE_STATES) spare_states_.shrink_to_fit();
    }
    drawing_ = false;
    previous = AnyElement{};
    previous_preview = AnyElement{};

    if (!aheads_.empty() && ahead_on_) {
        std::weak_ptr<bool> alive = alive_;
        ahead_turn_ = app_.after(AHEAD_DELAY, [this, alive] {
            if (!alive.lock()) return;
            ahead_turn_.detach();
            draw_ahead();
        });
    }

    // Run from a list of their own (a callback may draw a frame), which keeps its room for the next frame.
    std::vector<AfterFrame> callbacks = std::move(spare_after_frame_);
    callbacks.clear();
    callbacks.swap(after_frame_);
    for (const AfterFrame& callback : callbacks) {
        if (callback.run) {
            callback.run(*this);
        } else if (callback.with_own_bounds) {
            callback.with_own_bounds(callback.bounds, *this);
        } else {
            (*callback.with_bounds)(callback.bounds, *this);
        }
    }
    callbacks.clear();
    spare_after_frame_ = std::move(callbacks);
}

void Window::draw_ahead_of(Bounds box, std::function<bool()> still, std::function<void(bool)> shift) {
    if (!drawing_ahead_ && !box.empty()) aheads_.push_back({box, std::move(still), std::move(shift)});
}

float Window::ahead_shift(float moved) {
    return moved + std::copysign(AHEAD_OVERLAP, moved);
}

Bounds Window::ahead_band(const Bounds& clip, float moved) {
    const float band = std::min(std::abs(ahead_shift(moved)) + AHEAD_OVERLAP, clip.size.height);
    return {{clip.left(), moved > 0 ? clip.bottom() - band : clip.top()}, {clip.size.width, band}};
}

void Window::draw_ahead() {
    std::vector<Ahead> aheads = std::move(aheads_);
    aheads_.clear();
    // A frame waiting comes first, and shows the rows itself; while the pointer holds a press or a drag,
    // no frame but the one that shows moves its boxes. Where the screen's frame showed no row new to it,
    // the wheel goes back over rows shown before, which the next frame finds pictured anyway.
    if (dirty_ || drawing_ || pressed_ || drag_ || armed_drag_ || !met_new_rows_) return;
    std::erase_if(aheads, [](const Ahead& a) { return !a.still(); });
    if (aheads.empty()) return;
    Bounds reach = aheads.front().box;
    for (const Ahead& a : aheads) reach = reach.united(a.box);
    drawing_ahead_ = true;
    for (const Ahead& a : aheads)
        if (a.shift) a.shift(true);
    draw();
    const int width = static_cast<int>(std::ceil(size_.width * scale_));
    const int height = static_cast<int>(std::ceil(size_.height * scale_));
    if (width > 0 && height > 0) {
        // Painted as the screen's frame is, where the lists' new rows come in; the texts the screen's
        // frame painted are still what the window says it shows.
        if (!ahead_buffer_) ahead_buffer_ = std::make_unique<FrameBuffer>();
        std::vector<PaintedText> texts = std::move(painted_texts_);
        const bool keeps = std::exchange(keeps_texts_, false);
        const std::size_t painted = frames_painted_;
        detail::set_painting_ahead(true);
        ahead_buffer_->paint(width, height, scale_, [&](Painter& p) {
            p.push_clip(reach);
            paint(p);
            p.pop_clip();
        });
        detail::set_painting_ahead(false);
        frames_painted_ = painted;
        keeps_texts_ = keeps;
        painted_texts_ = std::move(texts);
    }
    for (auto a = aheads.rbegin(); a != aheads.rend(); ++a)
        if (a->shift) a->shift(false);
    drawing_ahead_ = false;
    ++frames_drawn_ahead_;
    // The frame as it stands again: the pointer finds its boxes where the screen shows them.
    dirty_ = true;
    draw();
    // The image goes once the wheel rests.
    std::weak_ptr<bool> alive = alive_;
    ahead_let_go_ = app_.after(AHEAD_KEPT, [this, alive] {
        if (!alive.lock()) return;
        ahead_let_go_.detach();
        ahead_buffer_.reset();
    });
}

void Window::draw_deferred() {
    // Deferred layers may defer more of their own; each round goes above the one before.
    std::size_t done = 0;
    while (done < deferred_.size()) {
        std::vector<DeferredDraw> round(deferred_.begin() + static_cast<std::ptrdiff_t>(done),
                                        deferred_.end());
        done = deferred_.size();
        std::stable_sort(round.begin(), round.end(), [](const DeferredDraw& a, const DeferredDraw& b) {
            return a.priority < b.priority;
        });
        for (const DeferredDraw& d : round) {
            // A layer escapes the clips of the boxes it was placed in.
            masks_.push_back(Bounds{{0, 0}, size_});
            push_whole_text_style(d.text_style);
            keyboard_.tree().reopen(d.dispatch_parent);
            d.element->prepaint_at(*this, d.bounds);
            keyboard_.tree().close_reopened();
            pop_text_style();
            masks_.pop_back();
            deferred_paint_order_.push_back({d.element, d.text_style});
        }
    }
}

void Window::defer_draw(Element& element, Bounds bounds, int priority) {
    if (recording_) cannot_replay();
    deferred_.push_back(
        {&element, bounds, priority, deferred_.size(), text_style(), keyboard_.tree().current()});
}

void Window::paint(Painter& painter) {
    painter_ = &painter;
    // A full paint tells anew which pictures wait in their places; painted again in part, the frame keeps
    // those it told.
    if (!repainting_) awaited_.clear();
    painted_texts_.clear();
    reset_text_styles();
    const std::size_t met = detail::rows_met_afresh();
    detail::glyph_pictures_frame_begins();
    if (root_) root_->paint_now(*this);
    for (const DeferredPaint& d : deferred_paint_order_) {
        push_whole_text_style(d.text_style);
        d.element->paint_now(*this);
        pop_text_style();
    }
    detail::glyph_pictures_frame_ends();
    if (!drawing_ahead_) met_new_rows_ = detail::rows_met_afresh() != met;
    painter_ = nullptr;
    repaint_.reset();
    ++frames_painted_;
}

// ---- Frame registration ----

void Window::push_text_style(const TextStyleRefinement& refinement) {
    if (refinement.empty()) {
        text_style_stack_.push_back(text_style_stack_.back());
        return;
    }
    push_refined_text_style(refinement);
}

void Window::push_refined_text_style(const TextStyleRefinement& refinement) {
    // Copied once, in place: the vector copies an element of its own safely as it grows.
    text_styles_.push_back(text_style());
    text_styles_.back().refine(refinement);
    text_style_stack_.push_back(static_cast<std::uint32_t>(text_styles_.size() - 1));
}

void Window::push_whole_text_style(const TextStyle& style) {
    text_styles_.push_back(style);
    text_style_stack_.push_back(static_cast<std::uint32_t>(text_styles_.size() - 1));
}

void Window::pop_text_style() {
    const std::uint32_t top = text_style_stack_.back();
    text_style_stack_.pop_back();
    // A style is owned by the push that made it, the highest one naming it.
    if (text_style_stack_.empty() || text_style_stack_.back() != top) text_styles_.pop_back();
}

void Window::reset_text_styles() {
    text_styles_.assign(1, TextStyle{});
    text_style_stack_.assign(1, 0);
}

void Window::push_id(const ElementId& id) {
    std::string& path = next_id_slot();
    const std::string& parent = id_stack_[id_depth_ - 2];
    path.assign(parent);
    if (!parent.empty()) path += '/';
    id.append_to(path);
}

void Window::keep_states_under(std::string_view path) {
    for (auto& [key, slot] : states_) {
        const std::string& id = key.text;
        if (id.starts_with(path) && (id.size() == path.size() || id[path.size()] == '/'))
            slot.frame = frames_drawn_;
    }
}

void Window::register_element(Element& element) {
    registered_.push_back(&element);
}

HitboxId Window::insert_hitbox(const Bounds& bounds, bool blocks) {
    HitboxId id{next_hitbox_++};
    if (next_hitbox_ == 0) ++hitbox_round_;
    // A kept element's hitboxes are recorded cut only to its own clips: a replay cuts them to those
    // around it then.
    if (recording_) recording_->hitboxes.push_back({id, bounds.intersect(inner_masks_.back()), blocks});
    if (turns_.empty()) {
        hitboxes_.push_back({id, bounds.intersect(masks_.back()), blocks});
    } else {
        const Turn& turn = turns_.back();
        hitboxes_.push_back({id, bounds.intersect(masks_.back()), blocks, turn.to_window.inverse(),
                             masks_[turn.mask_depth - 1]});
    }
    return id;
}

void Window::push_rotation(Point centre, float radians) {
    if (recording_) cannot_replay();
    Affine turn = Affine::rotation_about(centre, radians);
    // Inside another turn, the centre is in that turn's unturned coordinates.
    if (!turns_.empty()) turn = turns_.back().to_window.after(turn);
    turns_.push_back({turn, masks_.size()});
    // Clips outside the turn are kept in window coordinates with the turn; inside, the box is unclipped
    // until its own clips.
    masks_.push_back(Bounds{{-1e9f, -1e9f}, {2e9f, 2e9f}});
}

void Window::pop_rotation() {
    masks_.resize(turns_.back().mask_depth);
    turns_.pop_back();
}

TimePoint Window::measuring_now() const {
    return measuring_clock_ ? measuring_clock_->now() : app_.now();
}

void Window::request_animation_frame() {
    if (recording_) cannot_replay();
    animating_ = true;
    if (animation_frame_.pending()) return;
    std::weak_ptr<bool> alive = alive_;
    animation_frame_ = app_.after(ANIMATION_FRAME_INTERVAL, [this, alive] {
        if (!alive.lock()) return;
        animation_frame_.detach();
        refresh();
    });
}

bool Window::is_hovered(HitboxId id) const {
    return std::find(hovered_.begin(), hovered_.end(), id) != hovered_.end();
}

void Window::push_content_mask(const Bounds& bounds) {
    masks_.push_back(masks_.back().intersect(bounds));
    if (recording_) inner_masks_.push_back(inner_masks_.back().intersect(bounds));
}

void Window::pop_content_mask() {
    masks_.pop_back();
    if (recording_) inner_masks_.pop_back();
}

void Window::set_cursor(HitboxId hitbox, Cursor cursor) {
    cursors_.emplace_back(hitbox, cursor);
}

void Window::on_drop_target(HitboxId hitbox, std::type_index type,
                            std::function<void(const void*, Window&)> handler) {
    drop_targets_.push_back({hitbox, type, std::move(handler)});
}

void Window::push_group(const std::string& name, HitboxId hitbox) {
    groups_.emplace_back(name, hitbox);
}

std::optional<HitboxId> Window::group_hitbox(std::string_view name) {
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        if (it->first != name) continue;
        // A group around the kept element is numbered afresh each frame.
        if (recording_ && static_cast<std::size_t>(groups_.rend() - it) <= recording_->marks.groups)
            cannot_replay();
        return it->second;
    }
    // A group that may come around it in a later frame would be missed.
    if (recording_) cannot_replay();
    return std::nullopt;
}

void Window::arm_drag(DragSource source, Point press, Point grab_offset) {
    armed_drag_ = ArmedDrag{std::move(source), press, grab_offset};
}

std::optional<Bounds> Window::bounds_of(std::string_view id) const {
    if (Element* e = find(id)) return e->bounds();
    return std::nullopt;
}

// Open addressing over one array of plain entries, the keys in memory of the index's own: the index goes
// in two frees however many entries it holds.
struct Window::IdIndex {
    struct Entry {
        std::string_view key;
        Element* element = nullptr;  // none: the slot is free
    };
    std::vector<Entry> slots = std::vector<Entry>(256);
    std::size_t used = 0;
    std::pmr::monotonic_buffer_resource keys{16 * 1024};
    std::string own;  // an element's own id, written out

    Entry& slot(std::string_view key) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = std::hash<std::string_view>{}(key)&mask;; i = (i + 1) & mask)
            if (!slots[i].element || slots[i].key == key) return slots[i];
    }
    // Names `element` by `key`: over what the key named before where `replace`, else only if it named none.
    void put(std::string_view key, Element* element, bool replace) {
        if ((used + 1) * 2 > slots.size()) {
            std::vector<Entry> old(slots.size() * 2);
            old.swap(slots);
            for (const Entry& e : old)
                if (e.element) slot(e.key) = e;
        }
        Entry& e = slot(key);
        if (e.element) {
            if (replace) e.element = element;
            return;
        }
        auto* copy = static_cast<char*>(keys.allocate(std::max<std::size_t>(key.size(), 1), 1));
        std::copy(key.begin(), key.end(), copy);
        e = {{copy, key.size()}, element};
        ++used;
    }
};

void Window::DropIdIndex::operator()(IdIndex* index) const noexcept {
    delete index;
}

Element* Window::find(std::string_view id) const {
    if (!by_id_) by_id_.reset(new IdIndex);
    auto& index = *by_id_;
    // A path names the last element registered under it; a bare id, the first.
    for (; indexed_ < registered_.size(); ++indexed_) {
        Element* element = registered_[indexed_];
        index.put(element->global_id(), element, true);
        if (const auto* own = element->element_id()) {
            index.own.clear();
            own->append_to(index.own);
            index.put(index.own, element, false);
        }
    }
    return index.slot(id).element;
}

Cursor Window::cursor() const {
    for (HitboxId id : hovered_) {
        for (auto it = cursors_.rbegin(); it != cursors_.rend(); ++it) {
            if (it->first == id) return it->second;
        }
    }
    return Cursor::Arrow;
}

// ---- Input ----

void Window::update_hover() {
    std::vector<HitboxId> now = mouse_ ? hit_test(hitboxes_, *mouse_) : std::vector<HitboxId>{};
    if (now == hovered_) return;
    hovered_ = std::move(now);
    // Hover styles and cursors change with what is under the pointer.
    refresh();
    auto listeners = hover_listeners_;
    for (const detail::HoverHearer* listener : listeners) listener->hear(*this);
}

void Window::dispatch(const PointerEvent& event) {
    propagation_stopped_ = false;
    // Copies: a handler may ask for a frame, but the frame is drawn later, so these stay valid.
    const auto listeners = listeners_;
    for (const detail::PointerHearer* l : listeners) {
        l->hear(event, DispatchPhase::Capture, *this);
        if (propagation_stopped_) return;
    }
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        (*it)->hear(event, DispatchPhase::Bubble, *this);
        if (propagation_stopped_) return;
    }
}

void Window::mouse_down(Point position, MouseButton button, Modifiers modifiers) {
    mouse_ = position;
    update_hover();
    pressed_ = button;
    dragged_since_press_ = false;
    armed_drag_.reset();
    press_clicks_ = clicks_.press(button, position, app_.now());
    dispatch(MouseDownEvent{button, position, modifiers, press_clicks_});
}

void Window::mouse_up(Point position, MouseButton button, Modifiers modifiers) {
    mouse_ = position;
    update_hover();
    if (drag_ && !drag_->external && button == MouseButton::Left) deliver_drop();
    dispatch(MouseUpEvent{button, position, modifiers, press_clicks_});
    if (pressed_ == button) pressed_.reset();
    if (button == MouseButton::Left) {
        armed_drag_.reset();
        if (drag_ && !drag_->external) {
            drag_.reset();
            refresh();
        }
    }
}

void Window::mouse_move(Point position, Modifiers modifiers) {
    mouse_ = position;
    if (armed_drag_ && !drag_ && pressed_ == MouseButton::Left) {
        Point moved = position - armed_drag_->press;
        if (std::hypot(moved.x, moved.y) >= DRAG_THRESHOLD) {
            drag_ = ActiveDrag{armed_drag_->source.payload,
                               armed_drag_->source.type,
                               armed_drag_->source.preview,
                               armed_drag_->grab_offset,
                               position,
                               false};
            armed_drag_.reset();
            dragged_since_press_ = true;
        }
    }
    if (drag_) {
        drag_->position = position;
        refresh();  // the picture follows the pointer
    }
    update_hover();
    dispatch(MouseMoveEvent{position, pressed_, modifiers});
}

void Window::scroll_wheel(Point position, Point delta, Modifiers modifiers) {
    mouse_ = position;
    update_hover();
    dispatch(ScrollWheelEvent{position, delta, modifiers, WheelUnit::Pixels, delta});
}

void Window::scroll_wheel_lines(Point position, Point lines, Modifiers modifiers) {
    mouse_ = position;
    update_hover();
    dispatch(ScrollWheelEvent{position, lines * ScrollWheelEvent::PIXELS_PER_LINE, modifiers,
                              WheelUnit::Lines, lines});
}

void Window::mouse_left() {
    mouse_.reset();
    update_hover();
}

bool Window::deliver_drop() {
    if (!drag_) return false;
    // The topmost target under the pointer that takes this payload, once.
    for (HitboxId id : hovered_) {
        for (auto it = drop_targets_.rbegin(); it != drop_targets_.rend(); ++it) {
            if (it->hitbox == id && it->type == drag_->type) {
                auto handler = it->handler;
                auto payload = drag_->payload;
                handler(payload.get(), *this);
                return true;
            }
        }
    }
    return false;
}

void Window::drag_paths(Point position, std::vector<std::filesystem::path> paths) {
    mouse_ = position;
    auto payload = std::make_shared<const ExternalPaths>(ExternalPaths{std::move(paths)});
    drag_ = ActiveDrag{payload, typeid(ExternalPaths), {}, {}, position, true};
    refresh();
    update_hover();
}

void Window::drop_paths(Point position, std::vector<std::filesystem::path> paths) {
    drag_paths(position, std::move(paths));
    deliver_drop();
    drag_.reset();
    refresh();
}

void Window::drag_paths_left() {
    if (drag_ && drag_->external) {
        drag_.reset();
        refresh();
    }
}

// ---- What a frame leaves for later ----

void Window::register_pressable(const Element& element, Bounds bounds) {
    // A box registers its own, after what it holds.
    if (recording_) recording_->pressables.emplace_back(&element, recording_parent_);
    pressable_entries_.push_back({&element, bounds});
}

namespace {
// What an element pressed as a box kept under its id between frames: a left press that began on it, and
// that press while its release is being dispatched.
struct PressState {
    std::optional<MouseDownEvent> pressed;
    std::optional<MouseDownEvent> releasing;
};
}  // namespace

HitboxId Window::insert_pressable(const Element& element, Bounds bounds, Cursor cursor,
                                  const Handler<void(const ClickEvent&, Window&)>& click) {
    std::shared_ptr<PressState> state = element_state<PressState>(element.global_id());
    const HitboxId hit = insert_hitbox(bounds, false);
    set_cursor(hit, cursor);
    // As a box hears its clicks: the press is let go as its release is captured, so a release that another
    // box stops still ends it; the click comes as the release bubbles over it.
    on_pointer_event([hit, state = std::move(state), click = &click](const PointerEvent& event,
                                                                     DispatchPhase phase, Window& w) {
        if (const auto* down = std::get_if<MouseDownEvent>(&event)) {
            if (phase == DispatchPhase::Bubble && down->button == MouseButton::Left && w.is_hovered(hit))
                state->pressed = *down;
        } else if (const auto* up = std::get_if<MouseUpEvent>(&event)) {
            if (up->button != MouseButton::Left) return;
            if (phase == DispatchPhase::Capture) {
                state->releasing = std::exchange(state->pressed, std::nullopt);
            } else if (w.is_hovered(hit) && state->releasing && !w.dragged_since_press()) {
                (*click)(ClickEvent{*std::exchange(state->releasing, std::nullopt), *up}, w);
            }
        }
    });
    register_pressable(element, bounds);
    return hit;
}

std::span<const Pressable> Window::pressables() const {
    if (!pressables_listed_) {
        pressables_.clear();
        pressables_.reserve(pressable_entries_.size());
        for (const PressableEntry& entry : pressable_entries_) {
            pressables_.push_back(entry.element->pressable(entry.bounds));
        }
        pressables_listed_ = true;
    }
    return pressables_;
}

void Window::after_frame(std::function<void(Window&)> callback) {
    cannot_replay();
    after_frame_.push_back({std::move(callback), {}, nullptr, {}});
}

void Window::after_frame_with_bounds(const Handler<void(Bounds, Window&)>& callback, Bounds bounds) {
    // Called with a copy of its own: the box may go before the frame's end.
    after_frame_.push_back({{}, callback, nullptr, bounds});
    if (recording_) recording_->with_bounds.emplace_back(&callback, recording_parent_);
}

// ---- Kept elements ----

namespace {

// Records let go, emptied with their lists' room kept, on the thread that let them go; those grown past
// a large subtree's are not kept.
constexpr std::size_t RECORDS_KEPT = 1024;
constexpr std::size_t RECORD_ROOM_KEPT = 4096;

struct SpareRecords {
    std::vector<PrepaintRecord*> records;
    ~SpareRecords();
};
thread_local SpareRecords spare_records;
thread_local bool spare_records_gone = false;

SpareRecords::~SpareRecords() {
    spare_records_gone = true;
    for (PrepaintRecord* r : records) delete r;
}

PrepaintRecord* take_record() {
    if (spare_records_gone || spare_records.records.empty()) return new PrepaintRecord;
    PrepaintRecord* r = spare_records.records.back();
    spare_records.records.pop_back();
    return r;
}

}  // namespace

void detail::GiveRecord::operator()(PrepaintRecord* r) const noexcept {
    if (spare_records_gone || spare_records.records.size() >= RECORDS_KEPT ||
        r->placed.capacity() > RECORD_ROOM_KEPT) {
        delete r;
        return;
    }
    // What it held goes now, as with the record: the listeners it took over from its frame first.
    r->hearers.clear();
    r->placed.clear();
    r->registered.clear();
    r->hitboxes.clear();
    r->cursors.clear();
    r->listeners.clear();
    r->hover_listeners.clear();
    r->drops.clear();
    r->pressables.clear();
    r->with_bounds.clear();
    r->states.clear();
    r->unset.clear();
    r->path.clear();
    r->ink.reset();
    r->frame = 0;
    r->valid = false;
    r->laid.elements.clear();
    r->laid.frame = 0;
    r->laid.nodes = {};
    try {
        spare_records.records.push_back(r);
    } catch (...) {
        delete r;
    }
}

Window::StateSlot& Window::state_slot(const std::string& global_id, std::size_t hash) {
    if (auto it = states_.find(StatePathRef{global_id, hash}); it != states_.end()) return it->second;
    if (spare_states_.empty()) return states_.try_emplace(StatePath{global_id, hash}).first->second;
    auto node = std::move(spare_states_.back());
    spare_states_.pop_back();
    node.key().text = global_id;
    node.key().hash = hash;
    return states_.insert(std::move(node)).position->second;
}

void Window::cannot_replay() {
    if (recording_) recording_->valid = false;
}

void Window::replay_while_unset(const bool& flag) {
    if (recording_) recording_->unset.push_back(&flag);
}

std::int32_t Window::note_placed(Element& element, bool culled) {
    PrepaintRecord& r = *recording_;
    if (!culled && !element.replayable()) r.valid = false;
    const std::int32_t parent = recording_parent_;
    const bool passed = parent >= 0 && r.placed[parent].element->layout_id_ == element.layout_id_;
    const auto at = static_cast<std::int32_t>(r.placed.size());
    PrepaintRecord::Placed p{&element,
                             parent,
                             at + 1,
                             culled,
                             passed,
                             parent >= 0 && !passed && !element.prepaint_needed_,
                             layout_.local_bounds(element.layout_id_),
                             element.bounds_,
                             inner_masks_.back(),
                             culled ? element.ink_ : std::nullopt,
                             std::nullopt};
    r.placed.push_back(p);
    if (element.identity_) r.registered.push_back(at);
    if (!culled) recording_parent_ = at;
    return at;
}

void Window::note_ink(std::int32_t placed, const std::optional<Bounds>& ink) {
    PrepaintRecord::Placed& p = recording_->placed[placed];
    p.ink = ink;
    if (ink) p.relative_ink = ink->translated(Point{} - p.bounds.origin);
    p.end = static_cast<std::int32_t>(recording_->placed.size());
    recording_parent_ = p.parent;
}

void Window::note_state(StateSlot& slot, const std::string& global_id, std::size_t hash,
                        void (*anew)(void*)) {
    PrepaintRecord& r = *recording_;
    PrepaintRecord::State state{&slot, slot.value, slot.type, anew, -1, {}, hash};
    // Mostly the path of the element asking, which the record holds already.
    const Element* asking = recording_parent_ >= 0 ? r.placed[recording_parent_].element : nullptr;
    if (asking && asking->identity_ && &asking->identity_->global_id == &global_id)
        state.owner = recording_parent_;
    else
        state.path = global_id;
    r.states.push_back(std::move(state));
}

void Window::prepaint_kept(Element& element, Bounds bounds) {
    // Inside another kept element's recording it is just part of what that one holds.
    if (recording_) {
        element.prepaint_at(*this, bounds);
        return;
    }
    if (replay(element, bounds)) {
        ++replayed_;
        return;
    }
    record(element, bounds);
    ++recorded_;
}

void Window::record(Element& element, Bounds bounds) {
    if (!element.recorded_) element.recorded_.reset(take_record());
    PrepaintRecord& r = *element.recorded_;
    r.placed.clear();
    r.registered.clear();
    r.hitboxes.clear();
    r.cursors.clear();
    r.listeners.clear();
    r.hover_listeners.clear();
    r.hearers.clear();
    r.drops.clear();
    r.pressables.clear();
    r.with_bounds.clear();
    r.states.clear();
    r.unset.clear();
    r.path = current_id();
    r.bounds = bounds;
    r.frame = frames_drawn_;
    r.hitbox_round = hitbox_round_;
    r.valid = turns_.empty();
    r.marks = {cursors_.size(),      listeners_.size(),       hover_listeners_.size(), hearers_.size(),
               drop_targets_.size(), keyboard_.tree().size(), groups_.size()};
    inner_masks_.assign(1, Bounds{{-1e9f, -1e9f}, {2e9f, 2e9f}});
    recording_ = &r;
    recording_parent_ = -1;
    element.prepaint_at(*this, bounds);
    recording_ = nullptr;

    const PrepaintRecord::Marks& m = r.marks;
    r.ink = element.ink_;
    if (!r.ink || keyboard_.tree().size() != m.keys) r.valid = false;
    if (!r.valid) return;
    r.cursors.assign(cursors_.begin() + static_cast<std::ptrdiff_t>(m.cursors), cursors_.end());
    r.listeners.assign(listeners_.begin() + static_cast<std::ptrdiff_t>(m.listeners), listeners_.end());
    r.hover_listeners.assign(hover_listeners_.begin() + static_cast<std::ptrdiff_t>(m.hover_listeners),
                             hover_listeners_.end());
    // The listeners are the record's now: the frame's lists still name them, by address.
    for (std::size_t k = m.hearers; k < hearers_.size(); ++k) r.hearers.push_back(std::move(hearers_[k]));
    hearers_.resize(m.hearers);
    r.drops.assign(drop_targets_.begin() + static_cast<std::ptrdiff_t>(m.drops), drop_targets_.end());
}

bool Window::replay(Element& element, Bounds bounds) {
    PrepaintRecord* const r = element.recorded_.get();
    if (!r || !r->valid || r->frame >= frames_drawn_ || r->hitbox_round != hitbox_round_) return false;
    if (bounds.size != r->bounds.size || !turns_.empty() || r->path != current_id()) return false;
    for (const bool* flag : r->unset) {
        if (*flag) return false;
    }
    // Left out of the frames between (a row scrolled away and back), its states went from the window:
    // it stands again as it did unless another element holds one of their paths now.
    const bool away = r->frame + 1 != frames_drawn_;
    auto path_of = [r](const PrepaintRecord::State& state) -> const std::string& {
        return state.owner >= 0 ? r->placed[state.owner].element->identity_->global_id : state.path;
    };
    if (away)
        for (const PrepaintRecord::State& state : r->states) {
            auto it = states_.find(StatePathRef{path_of(state), state.hash});
            if (it != states_.end() && it->second.value && it->second.value != state.value) return false;
        }
    const Point by = bounds.origin - r->bounds.origin;
    const Bounds outer = masks_.back();
    // Each element where its layout puts it now, as prepaint would place it; one its layout moves within
    // the element, or one laid out in another style, is prepainted afresh, and so is all of it. What
    // registers nothing is culled or shown by the clips it stands in now, as prepaint_children decides.
    const auto count = static_cast<std::int32_t>(r->placed.size());
    for (std::int32_t k = 0; k < count;) {
        PrepaintRecord::Placed& p = r->placed[k];
        Element& e = *p.element;
        if (e.restyled_) return false;
        Bounds at = bounds;
        if (p.passed) {
            at = r->placed[p.parent].element->bounds_;
        } else if (p.parent >= 0) {
            const Bounds local = layout_.local_bounds(e.layout_id_);
            if (local != p.local) return false;
            at = {r->placed[p.parent].element->bounds_.origin + local.origin - Point{}, local.size};
        }
        e.hidden_ = false;
        if (p.cullable) {
            const std::optional<Bounds> ink = e.ink_unprepainted(layout_, at);
            if (ink && !ink->intersects(p.mask.translated(by).intersect(outer))) {
                e.culled_ = true;
                e.bounds_ = at;
                e.ink_ = ink;
                k = p.end;
                continue;
            }
            if (p.culled) {
                // It registers nothing: prepainted here as anywhere.
                e.culled_ = false;
                e.prepaint_at(*this, at);
                k = p.end;
                continue;
            }
        }
        e.culled_ = false;
        e.bounds_ = at;
        e.ink_ = p.ink ? std::optional<Bounds>(p.ink->translated(at.origin - p.bounds.origin)) : std::nullopt;
        layout_.set_ink(e.layout_id_, p.relative_ink);
        ++k;
    }
    for (std::int32_t k : r->registered) registered_.push_back(r->placed[k].element);
    for (const Hitbox& h : r->hitboxes)
        hitboxes_.push_back({h.id, h.bounds.translated(by).intersect(outer), h.blocks});
    cursors_.insert(cursors_.end(), r->cursors.begin(), r->cursors.end());
    listeners_.insert(listeners_.end(), r->listeners.begin(), r->listeners.end());
    hover_listeners_.insert(hover_listeners_.end(), r->hover_listeners.begin(), r->hover_listeners.end());
    drop_targets_.insert(drop_targets_.end(), r->drops.begin(), r->drops.end());
    for (const auto& [element, owner] : r->pressables)
        pressable_entries_.push_back({element, r->placed[owner].element->bounds_});
    for (const auto& [callback, owner] : r->with_bounds)
        after_frame_.push_back({{}, {}, callback, r->placed[owner].element->bounds_});
    for (PrepaintRecord::State& state : r->states) {
        if (away) {
            // As a state first asked for: what it held while its element was away (a press, the pointer
            // over it) went with the frames that dropped it.
            StateSlot& slot = state_slot(path_of(state), state.hash);
            if (slot.value != state.value) {
                state.anew(state.value.get());
                slot.value = state.value;
                slot.type = state.type;
            }
            state.slot = &slot;
        }
        state.slot->frame = frames_drawn_;
    }
    r->frame = frames_drawn_;
    return true;
}

}  // namespace tolvane_board::ui
