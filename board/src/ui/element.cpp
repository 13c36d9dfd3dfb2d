#include "ui/element.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/element_ink.hpp"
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
    std::vector<std::string> paths;  // only those too long to be kept in place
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

namespace {

// Strings of elements' id paths let go with a frame's elements, kept with their memory for the paths of the
// next frame's: a path is set in each frame's layout.
std::string take_path() {
    if (free_blocks_gone || free_blocks.paths.empty()) return {};
    std::string path = std::move(free_blocks.paths.back());
    free_blocks.paths.pop_back();
    return path;
}

void give_path(std::string&& path) {
    if (free_blocks_gone || path.capacity() <= std::string().capacity() ||
        free_blocks.paths.size() >= BLOCKS_KEPT)
        return;
    path.clear();
    free_blocks.paths.push_back(std::move(path));
}

}  // namespace

Element::Element() = default;
Element::~Element() {
    if (identity_) give_path(std::move(identity_->global_id));
}
Element::Element(Element&&) noexcept = default;
Element& Element::operator=(Element&&) noexcept = default;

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
        identity_.reset(new Identity{{}, std::move(id), take_path()});
    }
}

Pressable Element::pressable(Bounds bounds) const {
    return {identity_ ? identity_->id.text() : std::string(), global_id(), std::nullopt, std::nullopt,
            bounds};
}

const std::string& Element::global_id() const {
    static const std::string none;
    return identity_ ? identity_->global_id : none;
}

LayoutId Element::layout(Window& window) {
    if (KeptLayout* laying = window.laying_) [[unlikely]] {
        laying->elements.push_back(this);
        laying->whole = laying->whole && relayable();
    }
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
    restyled_ = false;
    // While a kept element is recorded, each element it holds is noted with its place.
    std::int32_t placed = -1;
    if (window.recording_) [[unlikely]]
        placed = window.note_placed(*this, false);
    if (identity_) {
        window.push_path(identity_->global_id);
        window.register_element(*this);
    }
    prepaint(window, bounds);
    if (identity_) window.pop_id();
    if (placed >= 0) window.note_ink(placed, ink_);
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
                if (window.recording_) [[unlikely]]
                    window.note_placed(*child, true);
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

std::optional<Bounds> Element::reach_with_children(Bounds own, const Bounds& box, bool clips_x, bool clips_y,
                                                   std::span<const std::unique_ptr<Element>> children) {
    if (clips_x && clips_y) return own;
    std::optional<Bounds> held = with_children_ink(box, children);
    if (!held) return std::nullopt;
    if (clips_x) held = Bounds{{box.left(), held->top()}, {box.size.width, held->size.height}};
    if (clips_y) held = Bounds{{held->left(), box.top()}, {held->size.width, box.size.height}};
    return detail::ink_union(own, *held);
}

std::optional<Bounds> Element::with_children_ink(Bounds own,
                                                 std::span<const std::unique_ptr<Element>> children) {
    Bounds out = own;
    for (const auto& child : children) {
        if (child->hidden_) continue;
        if (!child->ink_) return std::nullopt;
        out = detail::ink_union(out, *child->ink_);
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

// ---- Canvas ----

LayoutId canvas_layout(Window& window, const Style& style) {
    return window.layout_tree().add(style);
}

// ---- Views and deferred layers ----

LayoutId Element::lay_out_kept(Window& window, Element& held) {
    // Inside another kept element's layout, it is part of what that one adds.
    // One not yet prepainted as kept has no record to keep its layout in: it is laid out as any other
    // until it has, so that kept elements that never show (culled, measured ahead) hold none.
    if (window.laying_ || !window.kept_layouts_ || !held.recorded_) return held.layout(window);
    LayoutTree& tree = window.layout_;
    KeptLayout& laid = held.recorded_->laid;
    if (laid.frame != 0 && laid.restyles == detail::restyles && laid.path == window.current_id() &&
        laid.text_style == window.text_style()) {
        // From the last frame's nodes, or from its own copy of them where that frame did not lay it out.
        std::optional<LayoutId> root;
        if (laid.frame + 1 == tree.frame()) {
            root = tree.add_again(laid.root);
        } else if (!laid.nodes.empty()) {
            root = tree.add_kept(laid.nodes);
        }
        if (root) {
            // Its nodes moved as one: so do the ids its elements know them by.
            const LayoutId by = *root - laid.root;
            for (Element* e : laid.elements) e->layout_id_ += by;
            laid.root = *root;
            laid.frame = tree.frame();
            ++window.relaid_;
            return *root;
        }
    }
    laid.elements.clear();
    laid.frame = 0;
    laid.whole = true;
    window.laying_ = &laid;
    const LayoutId id = held.layout(window);
    window.laying_ = nullptr;
    if (laid.whole) {
        laid.root = id;
        laid.frame = tree.frame();
        laid.restyles = detail::restyles;
        laid.path = window.current_id();
        laid.text_style = window.text_style();
        tree.keep_nodes(id, laid.nodes);
    } else {
        laid.elements.clear();
        laid.nodes.clear();
    }
    return id;
}

Size Element::lay_out_kept_alone(Window& window, Element& held, Size available) {
    // Laid out on its own, it is mostly shown where it is put (a list's row): it keeps its layout from the
    // frame it is first laid out in, so the next frame adds its nodes again rather than laying it out a
    // second time.
    if (!held.recorded_ && window.kept_layouts_ && !window.laying_) held.recorded_.reset(new PrepaintRecord);
    const LayoutId id = lay_out_kept(window, held);
    window.layout_tree().compute(id, available);
    return window.layout_tree().local_bounds(id).size;
}

LayoutId Holding::request_layout(Window& window) {
    held_ = &hold(window);
    const LayoutId id = keeps_ ? lay_out_kept(window, *held_) : held_->layout(window);
    prepaint_needed_ = held_->needs_prepaint();
    return id;
}

void Holding::prepaint(Window& window, Bounds bounds) {
    if (keeps_) {
        window.prepaint_kept(*held_, bounds);
    } else {
        held_->prepaint_at(window, bounds);
    }
    ink_ = held_->ink();
}

void Holding::paint(Window& window) {
    held_->paint_now(window);
}

Element& ViewElement::hold(Window& window) {
    child_ = render_(window);
    if (!child_) child_ = div();
    return *child_;
}

void Deferred::prepaint(Window& window, Bounds bounds) {
    window.defer_draw(*child_, bounds, priority_);
}

Deferred deferred(AnyElement child, int priority) {
    return Deferred(std::move(child), priority);
}

}  // namespace tolvane_board::ui
