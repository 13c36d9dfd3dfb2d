#include "ui/window.hpp"

#include <algorithm>
#include <cmath>

#include "ui/paint.hpp"

namespace tolvane_board::ui {

namespace {

// The picture of a drag goes above everything, tooltips included.
constexpr int DRAG_PREVIEW_PRIORITY = 1 << 30;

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

void Window::set_frame_requester(std::function<void()> requester) {
    requester_ = std::move(requester);
}

void Window::draw() {
    if (drawing_) ui_fail("a frame was drawn from inside a frame");
    drawing_ = true;
    dirty_ = false;
    ++frames_drawn_;

    // The last frame's tree goes once the new one is built: listeners of the old one may still be
    // running when a handler asks for a frame, and they are not, by the time this runs.
    AnyElement previous = std::move(root_);
    AnyElement previous_preview = std::move(drag_preview_);
    layout_.clear();
    hitboxes_.clear();
    listeners_.clear();
    hover_listeners_.clear();
    cursors_.clear();
    drop_targets_.clear();
    groups_.clear();
    deferred_.clear();
    deferred_paint_order_.clear();
    pressables_.clear();
    registered_.clear();
    elements_by_id_.clear();
    indexed_ = 0;
    reset_text_styles();
    if (id_stack_.empty()) id_stack_.emplace_back();
    id_stack_.front().clear();
    id_depth_ = 1;
    masks_.assign(1, Bounds{{0, 0}, size_});
    turns_.clear();
    animating_ = false;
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
    // A frame that runs no animation any more asks for no frame after it.
    if (!animating_) animation_frame_.cancel();
    app_.set_read_tracker(outer);
    rendered_entities_ = std::move(read);
    // Text layouts not asked for in this frame or the last are let go; the cache would otherwise keep
    // every text and width ever shown.
    text_system().finish_frame();
    // So are pictures no frame draws any more, past a budget.
    images_.end_frame();
    keyboard_.end_frame();

    // What is under a resting pointer may have changed with the boxes.
    hovered_ = mouse_ ? hit_test(hitboxes_, *mouse_) : std::vector<HitboxId>{};
    auto hover_listeners = hover_listeners_;
    for (auto& listener : hover_listeners) listener(*this);

    std::erase_if(states_, [this](const auto& entry) { return entry.second.frame != frames_drawn_; });
    drawing_ = false;
    previous = AnyElement{};
    previous_preview = AnyElement{};

    auto callbacks = std::move(after_frame_);
    after_frame_.clear();
    for (auto& callback : callbacks) callback(*this);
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
    deferred_.push_back(
        {&element, bounds, priority, deferred_.size(), text_style(), keyboard_.tree().current()});
}

void Window::paint(Painter& painter) {
    painter_ = &painter;
    painted_texts_.clear();
    reset_text_styles();
    if (root_) root_->paint_now(*this);
    for (const DeferredPaint& d : deferred_paint_order_) {
        push_whole_text_style(d.text_style);
        d.element->paint_now(*this);
        pop_text_style();
    }
    painter_ = nullptr;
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
    for (auto& [id, slot] : states_) {
        if (id.starts_with(path) && (id.size() == path.size() || id[path.size()] == '/'))
            slot.frame = frames_drawn_;
    }
}

void Window::register_element(Element& element) {
    registered_.push_back(&element);
}

HitboxId Window::insert_hitbox(const Bounds& bounds, bool blocks) {
    HitboxId id{static_cast<std::uint32_t>(hitboxes_.size())};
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

void Window::request_animation_frame() {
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
}

void Window::on_pointer_event(PointerListener listener) {
    listeners_.push_back(std::move(listener));
}

void Window::on_hover_change(std::function<void(Window&)> listener) {
    hover_listeners_.push_back(std::move(listener));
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

std::optional<HitboxId> Window::group_hitbox(std::string_view name) const {
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return std::nullopt;
}

void Window::arm_drag(DragSource source, Point press, Point grab_offset) {
    armed_drag_ = ArmedDrag{std::move(source), press, grab_offset};
}

std::optional<Bounds> Window::bounds_of(std::string_view id) const {
    if (Element* e = find(id)) return e->bounds();
    return std::nullopt;
}

Element* Window::find(std::string_view id) const {
    // A path names the last element registered under it; a bare id, the first.
    for (; indexed_ < registered_.size(); ++indexed_) {
        Element* element = registered_[indexed_];
        elements_by_id_[element->global_id()] = element;
        if (const auto& own = element->element_id()) elements_by_id_.try_emplace(own->text(), element);
    }
    auto it = elements_by_id_.find(std::string(id));
    return it == elements_by_id_.end() ? nullptr : it->second;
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
    for (auto& listener : listeners) listener(*this);
}

void Window::dispatch(const PointerEvent& event) {
    propagation_stopped_ = false;
    // Copies: a handler may ask for a frame, but the frame is drawn later, so these stay valid.
    const auto listeners = listeners_;
    for (const auto& l : listeners) {
        l(event, DispatchPhase::Capture, *this);
        if (propagation_stopped_) return;
    }
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        (*it)(event, DispatchPhase::Bubble, *this);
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

}  // namespace tolvane_board::ui
