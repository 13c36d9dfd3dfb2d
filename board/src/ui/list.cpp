#include "ui/list.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <ranges>
#include <unordered_map>

#include "ui/paint.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

namespace {

// The box the rows stand in: inside the border and the padding.
Bounds content_box(const Style& style, const Bounds& bounds) {
    Bounds b = inset_by(bounds, style.border_widths);
    Edges<float> p{style.padding.top.resolve_or(bounds.size.width, 0),
                   style.padding.right.resolve_or(bounds.size.width, 0),
                   style.padding.bottom.resolve_or(bounds.size.width, 0),
                   style.padding.left.resolve_or(bounds.size.width, 0)};
    return inset_by(b, p);
}

void paint_frame(Window& window, const Style& style, const Bounds& bounds) {
    if (Painter* p = window.painter()) {
        if (!style.shadows.empty()) p->paint_shadows(bounds, style.corner_radii, style.shadows);
        p->paint_box(bounds, BoxPaint::from_style(style));
    }
}

// A wheel listener for a list's own box.
void listen_for_wheel(Window& window, HitboxId hit, std::function<bool(float)> scroll) {
    window.on_pointer_event(
        [hit, scroll = std::move(scroll)](const PointerEvent& event, DispatchPhase phase, Window& w) {
            const auto* wheel = std::get_if<ScrollWheelEvent>(&event);
            if (!wheel || phase != DispatchPhase::Bubble || !w.is_hovered(hit)) return;
            if (scroll(-wheel->delta.y)) {
                w.stop_propagation();
                w.refresh();
            }
        });
}

}  // namespace

// ---- Uniform lists ----

void UniformListHandle::set_offset(float y) {
    state_->scroll.offset.y = y;
    if (state_->scroll.refresh) state_->scroll.refresh();
}

void UniformListHandle::scroll_to_item(std::size_t index) {
    state_->scroll_to = index;
    if (state_->scroll.refresh) state_->scroll.refresh();
}

UniformList::UniformList(ElementId id, std::size_t count, RenderRange render)
    : count_(count), render_(std::move(render)) {
    set_id(std::move(id));
    // Its content may be far taller than its box; it scrolls, so it may shrink to any height.
    style_.overflow_y = Overflow::Scroll;
}

UniformList uniform_list(ElementId id, std::size_t count, UniformList::RenderRange render) {
    return UniformList(std::move(id), count, std::move(render));
}

LayoutId UniformList::request_layout(Window& window) {
    if (!state_) state_ = window.element_state<UniformListHandle::State>(global_id());
    const float height = item_height_.value_or(state_->item_height);
    const float total = height * static_cast<float>(count_);
    return window.layout_tree().add_leaf(
        style_,
        [total](std::optional<float> w, std::optional<float>, AvailableSpace, AvailableSpace) {
            return Size{w.value_or(0), total};
        },
        mix_key(0x11575, total));
}

void UniformList::prepaint(Window& window, Bounds bounds) {
    rows_.clear();
    probe_.reset();
    UniformListHandle::State& s = *state_;
    const Bounds content = content_box(style_, bounds);
    clip_ = inset_by(bounds, style_.border_widths);
    s.item_count = count_;
    std::weak_ptr<bool> alive = window.alive_token();
    Window* w = &window;
    s.scroll.refresh = [alive, w] {
        if (alive.lock()) w->refresh();
    };

    // Without a given height, the first row says how tall they all are.
    float height = item_height_.value_or(0);
    if (!item_height_ && count_ > 0) {
        std::vector<AnyElement> first = render_(0, 1, window);
        if (!first.empty() && first[0]) {
            height =
                lay_out_alone(window, *first[0], {content.size.width, std::numeric_limits<float>::infinity()})
                    .height;
            probe_ = first[0].release();
        }
    }
    s.item_height = height;
    const float total = height * static_cast<float>(count_);
    const float width = std::max(content.size.width, row_width_);
    s.scroll.viewport = content;
    s.scroll.max = {width - content.size.width, std::max(0.0f, total - content.size.height)};
    if (s.scroll_to && *s.scroll_to < count_) {
        s.scroll.reveal({{0, height * static_cast<float>(*s.scroll_to)}, {content.size.width, height}});
    }
    s.scroll_to.reset();
    s.scroll.clamp();

    const HitboxId hit = window.insert_hitbox(bounds, false);
    if (style_.cursor) window.set_cursor(hit, *style_.cursor);
    std::shared_ptr<UniformListHandle::State> shared = state_;
    if (width > content.size.width) {
        window.on_pointer_event([hit, shared](const PointerEvent& event, DispatchPhase phase, Window& w) {
            const auto* wheel = std::get_if<ScrollWheelEvent>(&event);
            if (!wheel || phase != DispatchPhase::Bubble || !w.is_hovered(hit)) return;
            // A wheel with no sideways turn of its own turns sideways with shift held.
            Point delta = wheel->delta;
            if (wheel->modifiers.shift && delta.x == 0) delta = {delta.y, 0};
            if (shared->scroll.scroll_by(delta, true, true)) {
                w.stop_propagation();
                w.refresh();
            }
        });
    } else {
        listen_for_wheel(window, hit, [shared](float distance) {
            return shared->scroll.scroll_by({0, -distance}, false, true);
        });
    }

    std::size_t first = 0, last = 0;
    if (height > 0 && count_ > 0) {
        const float offset = s.scroll.offset.y;
        first = std::min(count_, static_cast<std::size_t>(std::floor(offset / height)));
        last = std::min(count_, static_cast<std::size_t>(std::ceil((offset + content.size.height) / height)));
    }
    s.rendered = {first, last};
    // The rows: kept from the last frame where their keys are the same, else built.
    keeps_ = key_of_ && item_height_;
    UniformListHandle::KeptRows previous = std::move(s.kept);
    s.kept = {};
    s.retired.clear();
    if (!keeps_ || width != s.kept_width) {
        for (auto& row : previous.row) s.retired.push_back(std::move(row));
        previous = {};
    }
    s.kept_width = keeps_ ? width : -1;
    s.built = 0;
    std::vector<AnyElement> built;
    if (keeps_) {
        std::size_t next = 0;
        for (std::size_t i = first; i < last; ++i) {
            std::optional<RowKey> key = key_of_(i);
            while (next < previous.index.size() && previous.index[next] < i) ++next;
            std::unique_ptr<Element> row;
            if (key && next < previous.index.size() && previous.index[next] == i &&
                previous.key[next] == key) {
                row = std::move(previous.row[next]);
                if (kept_) kept_(i, *row);
            } else {
                std::vector<AnyElement> one = render_(i, i + 1, window);
                ++s.built;
                if (one.empty() || !one[0]) continue;
                row = one[0].release();
            }
            s.kept.index.push_back(i);
            s.kept.key.push_back(key);
            s.kept.row.push_back(std::move(row));
        }
        for (auto& row : previous.row)
            if (row) s.retired.push_back(std::move(row));
    } else if (first < last) {
        built = render_(first, last, window);
        s.built = built.size();
        for (std::size_t k = 0; k < built.size(); ++k) {
            if (!built[k]) continue;
            s.kept.index.push_back(first + k);
            rows_.push_back(built[k].release());
        }
    }
    const std::vector<std::unique_ptr<Element>>& rows = keeps_ ? s.kept.row : rows_;
    window.push_content_mask(clip_);
    window.push_text_style(style_.text);
    const float x = content.left() - s.scroll.offset.x;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        Size size = lay_out_alone(window, *rows[k], {width, height});
        const float y = content.top() + height * static_cast<float>(s.kept.index[k]) - s.scroll.offset.y;
        const Bounds at{{x, y}, {width, size.height}};
        // A row kept by its key that the last frame prepainted at this size, and whose layout placed what
        // it holds as then, leaves again what its prepaint left (moved to where it stands now).
        if (keeps_ && s.kept.key[k])
            window.prepaint_kept(*rows[k], at);
        else
            rows[k]->prepaint_at(window, at);
    }
    window.pop_text_style();
    window.pop_content_mask();
    if (!keeps_) s.kept.index.clear();
}

void UniformList::paint(Window& window) {
    paint_frame(window, style_, bounds());
    Painter* p = window.painter();
    window.push_text_style(style_.text);
    if (p) p->push_clip(clip_);
    paint_children(window, keeps_ ? state_->kept.row : rows_);
    if (p) p->pop_clip();
    window.pop_text_style();
}

// ---- Variable lists ----

namespace {

// Each item's height where it was measured. Forgetting them all, or letting the first ones go, takes a
// step, not a pass over every item: a long log takes in new lines and lets its oldest go many times a
// second. A height counts while it was measured in the current era; the items stand in a ring from
// `first_` on, so those let go from the front are passed over rather than moved out.
class Heights {
  public:
    std::size_t size() const { return size_; }
    std::optional<float> operator[](std::size_t i) const {
        const Entry& e = at(i);
        if (e.era != era_) return std::nullopt;
        return e.height;
    }
    void set(std::size_t i, float height) { at(i) = {height, era_}; }
    // `count` items, none measured.
    void reset(std::size_t count) {
        forget();
        first_ = 0;
        size_ = count;
        if (count > ring_.size()) ring_.assign(std::bit_ceil(count), Entry{});
    }
    void forget() {
        if (++era_ == 0) {
            // The eras went round: every entry is marked as of none, and the next era starts after it.
            std::fill(ring_.begin(), ring_.end(), Entry{});
            era_ = 1;
        }
    }
    // The first `dropped` items go; `count` are left, those past the kept ones not measured.
    void drop_front(std::size_t dropped, std::size_t count) {
        dropped = std::min(dropped, size_);
        first_ = ring_.empty() ? 0 : (first_ + dropped) & (ring_.size() - 1);
        const std::size_t kept = std::min(size_ - dropped, count);
        size_ = kept;
        if (count > ring_.size()) lay_flat(count);
        for (std::size_t i = kept; i < count; ++i) at(i) = Entry{};
        size_ = count;
    }
    // Items [begin, end) are replaced by `inserted` unmeasured ones; the items after them move up or down.
    void splice(std::size_t begin, std::size_t end, std::size_t inserted) {
        const std::size_t count = size_ - (end - begin) + inserted, tail = size_ - end;
        if (count > ring_.size()) lay_flat(count);
        if (inserted > end - begin) {
            for (std::size_t i = tail; i-- > 0;) at(begin + inserted + i) = at(end + i);
        } else {
            for (std::size_t i = 0; i < tail; ++i) at(begin + inserted + i) = at(end + i);
        }
        for (std::size_t i = begin; i < begin + inserted; ++i) at(i) = Entry{};
        size_ = count;
    }

  private:
    struct Entry {
        float height = 0;
        std::uint32_t era = 0;  // the era it was measured in; 0 is none
    };
    Entry& at(std::size_t i) { return ring_[(first_ + i) & (ring_.size() - 1)]; }
    const Entry& at(std::size_t i) const { return ring_[(first_ + i) & (ring_.size() - 1)]; }
    // The items in a ring that holds `count`, the first at its start.
    void lay_flat(std::size_t count) {
        std::vector<Entry> ring(std::bit_ceil(count));
        for (std::size_t i = 0; i < size_; ++i) ring[i] = at(i);
        ring_ = std::move(ring);
        first_ = 0;
    }
    std::vector<Entry> ring_;  // its size a power of two
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    std::uint32_t era_ = 1;
};

}  // namespace

struct ListState::Impl {
    std::size_t count = 0;
    ListAlignment alignment = ListAlignment::Top;
    float overdraw = 0;
    Heights heights;
    ScrollTop top;
    bool follow_end = false;
    float pending = 0;
    std::optional<ScrollTop> pending_top;
    std::pair<std::size_t, std::size_t> rendered{0, 0};
    float last_width = -1;
    bool short_at_top = false;
    // With keys: the rows the last frame showed, in order, and those it built without showing; any of
    // them may be taken again by the next frame. Rows it let go are freed by the frame after: a pointer
    // handler of the frame before may still be running while a frame is drawn.
    struct Kept {
        std::optional<RowKey> key;
        std::unique_ptr<Element> row;
    };
    std::vector<std::unique_ptr<Element>> shown;
    std::vector<std::optional<RowKey>> shown_keys;
    std::vector<Kept> unshown;
    std::vector<std::unique_ptr<Element>> retired;
    // The same rows as a frame takes them again, by key, and the rows a frame built or took, by item:
    // kept here so that a frame fills and empties them without taking memory of its own.
    struct Offered {
        RowKey key;
        std::unique_ptr<Element> row;
    };
    std::vector<Offered> offered;
    struct ByItem {
        std::size_t first = 0;
        std::vector<std::int32_t>
            slot;  // for items [first, first + slot.size()): their place in `rows`, or -1
        std::vector<std::pair<std::size_t, Kept>> rows;
    } by_item;
    std::size_t built = 0;
    std::optional<Duration> measuring;  // see `ListState::measure_within`
    // Whether the last frame left rows to measure to the frames after it.
    bool measuring_on = false;
    // The way the reader last moved: towards the end (1) or the start (-1). Rows ahead that way are
    // measured with what is left of a frame's share.
    int heading = 1;
    // How far the last frame's scroll moved the list, which a frame drawn ahead of it moves it again;
    // 0 where it did not move.
    float ahead = 0;
    // Whether the rows of a frame drawn ahead are kept, until a frame moves the list.
    bool keeps_ahead = false;
};

ListState::ListState(std::size_t count, ListAlignment alignment, float overdraw)
    : impl_(std::make_shared<Impl>()) {
    impl_->count = count;
    impl_->alignment = alignment;
    impl_->overdraw = overdraw;
    impl_->heights.reset(count);
    impl_->follow_end = alignment == ListAlignment::Bottom;
    // A list held to its end is read upwards from there.
    impl_->heading = alignment == ListAlignment::Bottom ? -1 : 1;
}

std::size_t ListState::item_count() const {
    return impl_->count;
}

void ListState::reset(std::size_t count) {
    impl_->count = count;
    impl_->heights.reset(count);
    impl_->top = {};
    impl_->pending = 0;
    impl_->pending_top.reset();
    impl_->ahead = 0;
    impl_->follow_end = impl_->alignment == ListAlignment::Bottom;
    impl_->heading = impl_->alignment == ListAlignment::Bottom ? -1 : 1;
}

void ListState::trim_front(std::size_t dropped, std::size_t count) {
    Impl& s = *impl_;
    s.heights.drop_front(dropped, count);
    s.count = count;
    s.top = {};
    s.pending = 0;
    s.pending_top.reset();
    s.ahead = 0;
    s.follow_end = s.alignment == ListAlignment::Bottom;
}

void ListState::splice(std::size_t begin, std::size_t end, std::size_t inserted) {
    Impl& s = *impl_;
    end = std::min(end, s.count);
    begin = std::min(begin, end);
    s.heights.splice(begin, end, inserted);
    s.count = s.heights.size();
    // The item at the top stays at the top where it survives.
    if (s.top.item >= end)
        s.top.item = s.top.item - (end - begin) + inserted;
    else if (s.top.item >= begin)
        s.top = {begin, 0};
    s.top.item = std::min(s.top.item, s.count);
}

ListState::ScrollTop ListState::logical_scroll_top() const {
    return impl_->top;
}

void ListState::scroll_to(ScrollTop top) {
    impl_->pending_top = top;
    impl_->pending = 0;
    impl_->follow_end = false;
}

void ListState::scroll_by(float distance) {
    impl_->pending += distance;
}

bool ListState::follows_end() const {
    return impl_->follow_end;
}

void ListState::short_at_top() {
    impl_->short_at_top = true;
}

std::pair<std::size_t, std::size_t> ListState::rendered_range() const {
    return impl_->rendered;
}

bool ListState::measuring_on() const {
    return impl_->measuring_on;
}

float ListState::row_width() const {
    return impl_->last_width;
}

// The frames after the list last moved or measured rows in view measure the rows of the next screen the
// way the reader last moved (upwards at first for a bottom-aligned list, downwards for a top-aligned
// one), within the share and a row a frame at least: a row scrolled onto is then mostly found measured,
// its text shaped (`List::Frame::measures_ahead`).
void ListState::measure_within(Duration share) {
    impl_->measuring = share;
}

std::size_t ListState::rows_built() const {
    return impl_->built;
}

List::List(ListState state, RenderItem render) : state_(std::move(state)), render_(std::move(render)) {
    style_.overflow_y = Overflow::Scroll;
}

List list(ListState state, List::RenderItem render) {
    return List(std::move(state), std::move(render));
}

LayoutId List::request_layout(Window& window) {
    return window.layout_tree().add(style_);
}

namespace {

// The last frame's rows with keys, to be taken again by the items that still have them, in the order of
// their keys (a frame finds each by halves); of rows with equal keys, the first offered is the one taken.
class LastRows {
  public:
    explicit LastRows(std::vector<ListState::Impl::Offered>& rows) : rows_(rows) {}
    void sort() { std::ranges::stable_sort(rows_, less, &ListState::Impl::Offered::key); }
    // The row with `key`, taken; none when no row has it or it was taken.
    std::unique_ptr<Element> take(const RowKey& key) {
        auto at = std::ranges::lower_bound(rows_, key, less, &ListState::Impl::Offered::key);
        if (at == rows_.end() || at->key != key) return nullptr;
        return std::move(at->row);
    }
    // The rows none took, let go into `out`.
    void let_go(std::vector<std::unique_ptr<Element>>& out) {
        for (auto& [key, row] : rows_)
            if (row) out.push_back(std::move(row));
        rows_.clear();
    }
    // The rows none took, kept with their keys in `out` for the next frame to take.
    void keep(std::vector<ListState::Impl::Kept>& out) {
        for (auto& [key, row] : rows_)
            if (row) out.push_back({key, std::move(row)});
        rows_.clear();
    }

  private:
    static bool less(const RowKey& a, const RowKey& b) { return a.words < b.words; }
    std::vector<ListState::Impl::Offered>& rows_;
};

// The rows a frame built or took again, by item. The items a frame looks at stand together (around its
// top, and ahead of what shows), so each is found at its place in a span of items.
class FrameRows {
  public:
    using Kept = ListState::Impl::Kept;
    explicit FrameRows(ListState::Impl::ByItem& by) : by_(by) {
        by_.slot.clear();
        by_.rows.clear();
    }
    Kept* find(std::size_t i) {
        if (i < by_.first || i - by_.first >= by_.slot.size()) return nullptr;
        const std::int32_t k = by_.slot[i - by_.first];
        return k < 0 ? nullptr : &by_.rows[static_cast<std::size_t>(k)].second;
    }
    bool contains(std::size_t i) { return find(i) != nullptr; }
    // Item i's row from now on, in place of any it had.
    void put(std::size_t i, Kept kept) {
        if (Kept* at = find(i)) {
            *at = std::move(kept);
            return;
        }
        cover(i);
        by_.slot[i - by_.first] = static_cast<std::int32_t>(by_.rows.size());
        by_.rows.emplace_back(i, std::move(kept));
    }
    std::vector<std::pair<std::size_t, Kept>>& rows() { return by_.rows; }

  private:
    // Widens the span to hold item i, by as much again as it holds at least.
    void cover(std::size_t i) {
        auto& slot = by_.slot;
        if (slot.empty()) {
            by_.first = i;
            slot.assign(1, -1);
        } else if (i < by_.first) {
            const std::size_t more = std::min(by_.first, std::max(by_.first - i, slot.size()));
            slot.insert(slot.begin(), more, -1);
            by_.first -= more;
        } else if (i - by_.first >= slot.size()) {
            slot.resize(std::max(i - by_.first + 1, 2 * slot.size()), -1);
        }
    }
    ListState::Impl::ByItem& by_;
};

// The last frame's rows with keys, to be taken again by items that still have them; the others are let go.
LastRows take_last_rows(ListState::Impl& s, bool keeps, float width) {
    s.retired.clear();
    s.offered.clear();
    auto offer = [&](const std::optional<RowKey>& key, std::unique_ptr<Element> row) {
        if (keeps && key && width == s.last_width && row)
            s.offered.push_back({*key, std::move(row)});
        else if (row)
            s.retired.push_back(std::move(row));
    };
    for (std::size_t k = 0; k < s.shown.size(); ++k) offer(s.shown_keys[k], std::move(s.shown[k]));
    for (auto& [key, row] : s.unshown) offer(key, std::move(row));
    s.shown.clear();
    s.shown_keys.clear();
    s.unshown.clear();
    s.built = 0;
    if (width != s.last_width) {
        // Rows wrap differently at another width.
        s.heights.forget();
        s.last_width = width;
    }
    LastRows previous(s.offered);
    previous.sort();
    return previous;
}

}  // namespace

// One frame's rows: built, or taken from the last frame, and measured as the top and the placing need them.
struct List::Frame {
    Frame(ListState::Impl& s, Window& window, float width, float view, const List& list, LastRows previous)
        : s(s),
          window(window),
          width(width),
          view(view),
          list(list),
          previous(previous),
          built(s.by_item),
          started(window.measuring_now()) {}

    ListState::Impl& s;
    Window& window;
    const float width, view;
    const List& list;
    LastRows previous;
    FrameRows built;
    const TimePoint started;
    bool more = false;  // a row waits for a later frame
    std::size_t fresh = 0;
    bool moved = false;  // the reader moved the list this frame
    float scrolled = 0;  // and by how far it asked to
    bool ahead = false;  // the frame measures rows ahead

    // Row i built or taken again, and measured.
    float height(std::size_t i) {
        if (s.heights[i] && built.contains(i)) return *s.heights[i];
        std::optional<RowKey> key = list.keeps_ ? list.key_of_(i) : std::nullopt;
        std::unique_ptr<Element> row;
        if (key) row = previous.take(*key);
        if (!row) {
            AnyElement e = list.render_(i, window);
            if (!e) e = div();
            row = e.release();
            ++s.built;
        }
        // A kept row is laid out again all the same: what it holds may measure otherwise now. One laid
        // out in the last frame adds the nodes it added then, as kept elements do.
        const Size room{width, std::numeric_limits<float>::infinity()};
        float h = (key ? lay_out_kept_alone(window, *row, room) : lay_out_alone(window, *row, room)).height;
        s.heights.set(i, h);
        built.put(i, {key, std::move(row)});
        return h;
    }
    float known_height(std::size_t i) { return s.heights[i] ? *s.heights[i] : height(i); }

    // Whether row i, never measured, waits for a later frame: the frame's time for measuring is spent.
    // One at least is measured in every frame, so every row is measured in a bounded number of frames.
    bool waits(std::size_t i) {
        if (!s.measuring || s.heights[i]) return false;
        if (fresh > 0 && window.measuring_now() - started >= *s.measuring) {
            more = true;
            return true;
        }
        ++fresh;
        return false;
    }

    // Whether the next row ahead of what shows is measured now. Only in a frame where the list stands still
    // and has measured nothing in view, with what is left of its share and a row at least: a frame that
    // moves, or shows rows measured afresh, costs what it did, and asks for the next frame, which runs on
    // ahead of the reader while the reader reads. A list standing still gets there in a bounded number of
    // frames.
    bool measures_ahead() {
        if (moved || (fresh > 0 && !ahead) || (ahead && window.measuring_now() - started >= *s.measuring)) {
            more = true;
            return false;
        }
        ahead = true;
        ++fresh;
        return true;
    }

    // Row i, measured in an earlier frame and built then, kept built for the frame that shows it: a screen
    // ahead measured over several frames stays built.
    void keep_built(std::size_t i) {
        if (!list.keeps_ || built.contains(i)) return;
        std::optional<RowKey> key = list.key_of_(i);
        if (!key) return;
        if (std::unique_ptr<Element> row = previous.take(*key)) built.put(i, {key, std::move(row)});
    }

    // Measures the rows a screen beyond those placed, the way the reader last moved, where the list has a
    // share for measuring: the frame that brings them into view finds them measured, their text shaped,
    // and (with keys) built. At most `AHEAD_ROWS` rows are looked at, however short they are.
    static constexpr std::size_t AHEAD_ROWS = 64;
    void measure_ahead(const Placed& placed) {
        if (!s.measuring || more || placed.empty()) return;
        float reach = view;
        std::size_t looked = 0;
        auto visit = [&](std::size_t i) {
            if (s.heights[i])
                keep_built(i);
            else if (!measures_ahead())
                return false;
            reach -= known_height(i);
            return reach > 0 && ++looked < AHEAD_ROWS;
        };
        if (s.heading > 0) {
            for (std::size_t i = placed.back().first + 1; i < s.count && visit(i); ++i) {
            }
        } else {
            for (std::size_t i = placed.front().first; i > 0 && visit(i - 1); --i) {
            }
        }
    }

    // Where the top is: a requested item, or the old top moved by the wheel, never past either end.
    void find_top() {
        moved = s.pending_top || s.pending != 0;
        if (s.pending_top) {
            s.top = {std::min(s.pending_top->item, s.count), std::max(0.0f, s.pending_top->offset)};
            s.pending_top.reset();
        }
        if (s.pending != 0) {
            scrolled = s.pending;
            s.heading = s.pending < 0 ? -1 : 1;
            if (s.pending < 0) s.follow_end = false;
            s.top.offset += s.pending;
            s.pending = 0;
            while (s.top.offset < 0 && s.top.item > 0) s.top.offset += known_height(--s.top.item);
            if (s.top.offset < 0) s.top.offset = 0;
            while (s.top.item < s.count && s.top.offset >= known_height(s.top.item))
                s.top.offset -= known_height(s.top.item++);
        }
        if (s.top.item >= s.count) s.top = {s.count, 0};
    }

    // How much content lies below the top; if it no longer fills the viewport, the end comes up to meet the
    // viewport's bottom. A list holding to its end is placed from the end, so it needs no such measure
    // (which would build rows from the top that are never shown).
    void bring_end_up() {
        float below = view;
        if (!s.follow_end) {
            below = -s.top.offset;
            for (std::size_t i = s.top.item; i < s.count && below < view; ++i) {
                // Rows not measured yet are taken to fill the view until a later frame measures them.
                if (waits(i)) {
                    below = view;
                    break;
                }
                below += known_height(i);
            }
        }
        if (below < view && !s.follow_end) {
            float need = view - below;
            while (need > 0 && (s.top.offset > 0 || s.top.item > 0)) {
                if (s.top.offset >= need) {
                    s.top.offset -= need;
                    need = 0;
                } else {
                    need -= s.top.offset;
                    s.top.offset = 0;
                    if (s.top.item == 0) break;
                    s.top.offset = known_height(--s.top.item);
                }
            }
            if (s.alignment == ListAlignment::Bottom) s.follow_end = true;
        }
    }

    // Places rows: from the end upwards for a list holding to its end, else from the top down; then the
    // overdraw on the other side.
    Placed place() {
        return s.follow_end && s.alignment == ListAlignment::Bottom ? place_from_end() : place_from_top();
    }

    Placed place_from_end() {
        Placed placed;
        float y = view;
        std::size_t i = s.count;
        while (i > 0 && y > -s.overdraw) {
            if (waits(i - 1)) break;
            --i;
            y -= known_height(i);
            placed.emplace_back(i, y);
        }
        std::reverse(placed.begin(), placed.end());
        if (s.short_at_top && y > 0 && i == 0)
            for (auto& [item, top] : placed) top -= y;
        // The top is what the viewport's top edge crosses.
        s.top = {0, 0};
        for (const auto& [item, top] : placed) {
            if (top + *s.heights[item] > 0) {
                s.top = {item, std::max(0.0f, -top)};
                break;
            }
        }
        return placed;
    }

    // The rows from the top down first, then the overdraw above them: what shows is measured first.
    Placed place_from_top() {
        Placed placed;
        float y = -s.top.offset;
        std::size_t i = s.top.item;
        for (; i < s.count && y < view + s.overdraw; ++i) {
            if (waits(i)) break;
            placed.emplace_back(i, y);
            y += known_height(i);
        }
        Placed above;
        float up = -s.top.offset;
        for (std::size_t j = s.top.item; j > 0 && up > -s.overdraw;) {
            if (waits(j - 1)) break;
            --j;
            up -= known_height(j);
            above.emplace_back(j, up);
        }
        placed.insert(placed.begin(), above.rbegin(), above.rend());
        // A bottom-aligned list shorter than its viewport sits at the bottom.
        if (s.alignment == ListAlignment::Bottom && !s.short_at_top && s.top.item == 0 && s.top.offset == 0 &&
            y < view && i >= s.count) {
            for (auto& [item, top] : placed) top += view - y;
        }
        return placed;
    }
};

void List::prepaint(Window& window, Bounds bounds) {
    rows_.clear();
    offscreen_.clear();
    ListState::Impl& s = *state_.impl();
    const Bounds content = content_box(style_, bounds);
    clip_ = inset_by(bounds, style_.border_widths);
    keeps_ = static_cast<bool>(key_of_);
    // A frame drawn ahead shows the list moved as far again as the last frame moved it (a little further),
    // and leaves where it stands as it was: the frame drawn after it puts it back there.
    struct Standing {
        ListState::ScrollTop top;
        bool follow_end;
        int heading;
        std::pair<std::size_t, std::size_t> rendered;
        bool measuring_on;
    };
    std::optional<Standing> standing;
    if (window.drawing_ahead() && s.ahead != 0 && s.pending == 0 && !s.pending_top) {
        standing = Standing{s.top, s.follow_end, s.heading, s.rendered, s.measuring_on};
        s.pending = Window::ahead_shift(s.ahead);
    }
    LastRows previous = take_last_rows(s, keeps_, content.size.width);

    window.push_text_style(style_.text);
    Frame frame(s, window, content.size.width, content.size.height, *this, std::move(previous));
    frame.find_top();
    frame.bring_end_up();
    const Placed placed = frame.place();
    frame.measure_ahead(placed);
    listen_for_scroll(window, bounds);
    window.push_content_mask(clip_);
    show_rows(frame, placed, content);
    window.pop_content_mask();
    window.pop_text_style();
    if (standing) {
        s.top = standing->top;
        s.follow_end = standing->follow_end;
        s.heading = standing->heading;
        s.rendered = standing->rendered;
        s.measuring_on = standing->measuring_on;
        return;
    }
    s.measuring_on = frame.more;
    if (frame.more) window.request_animation_frame();
    if (window.drawing_ahead()) return;
    // Scrolled by the wheel, short of an end it holds to: the next frame is drawn ahead, as far again.
    s.ahead = frame.scrolled != 0 && !s.follow_end && content.size.height > 0
                  ? std::clamp(frame.scrolled, -content.size.height, content.size.height)
                  : 0;
    if (s.ahead != 0) {
        std::weak_ptr<ListState::Impl> ahead = state_.impl();
        window.draw_ahead_of(Window::ahead_band(clip_, s.ahead), [ahead] {
            const std::shared_ptr<ListState::Impl> s = ahead.lock();
            return s && s->ahead != 0 && s->pending == 0 && !s->pending_top;
        });
    }
}

void List::listen_for_scroll(Window& window, Bounds bounds) {
    const HitboxId hit = window.insert_hitbox(bounds, false);
    if (style_.cursor) window.set_cursor(hit, *style_.cursor);
    std::shared_ptr<ListState::Impl> shared = state_.impl();
    listen_for_wheel(window, hit, [shared](float distance) {
        if (distance == 0) return false;
        shared->pending += distance;
        return true;
    });
}

void List::show_rows(Frame& frame, const Placed& placed, Bounds content) {
    ListState::Impl& s = frame.s;
    s.rendered = placed.empty()
                     ? std::pair<std::size_t, std::size_t>{0, 0}
                     : std::pair<std::size_t, std::size_t>{placed.front().first, placed.back().first + 1};
    for (const auto& [item, y] : placed) {
        if (!frame.built.contains(item)) frame.height(item);
        auto& [key, row] = *frame.built.find(item);
        const Bounds at{{content.left(), content.top() + y}, {frame.width, *s.heights[item]}};
        // A row kept by its key that the last frame prepainted at this size, and whose layout placed what
        // it holds as then, leaves again what its prepaint left (moved to where it stands now).
        if (keeps_ && key)
            frame.window.prepaint_kept(*row, at);
        else
            row->prepaint_at(frame.window, at);
        if (keeps_) {
            s.shown_keys.push_back(key);
            s.shown.push_back(std::move(row));
        } else {
            rows_.push_back(std::move(row));
        }
    }
    // Rows measured but not shown stay alive with the frame, whose layout still refers to them.
    for (auto& [item, one] : frame.built.rows()) {
        if (!one.row) continue;
        if (keeps_)
            s.unshown.push_back(std::move(one));
        else
            offscreen_.push_back(std::move(one.row));
    }
    // A frame drawn ahead leaves the rows it did not take to the frame that puts the list back, and the
    // frames after that leave the rows drawn ahead to the frame that moves the list, which lets go of
    // what it does not take.
    if (frame.window.drawing_ahead())
        s.keeps_ahead = true;
    else if (frame.moved)
        s.keeps_ahead = false;
    if (s.keeps_ahead)
        frame.previous.keep(s.unshown);
    else
        frame.previous.let_go(s.retired);
}

void List::paint(Window& window) {
    paint_frame(window, style_, bounds());
    Painter* p = window.painter();
    window.push_text_style(style_.text);
    if (p) p->push_clip(clip_);
    paint_children(window, keeps_ ? state_.impl()->shown : rows_);
    if (p) p->pop_clip();
    window.pop_text_style();
}

// ---- Rows of a column in a scrolled box ----

float ColumnRows::Shared::height_of(std::size_t i) const {
    if (row_heights_at == heights_changes && i < row_heights.size()) return std::max(0.0f, row_heights[i]);
    if (i >= keys.size()) return 0;
    auto height = heights.find(keys[i]);
    return height == heights.end() ? 0.0f : height->second;
}

float ColumnRows::Shared::heights_of(std::size_t first, std::size_t last) const {
    if (first >= last) return 0;
    if (row_heights_at == heights_changes && last < sums.size())
        return static_cast<float>(sums[last] - sums[first]);
    float total = 0;
    for (std::size_t i = first; i < last; ++i) total += height_of(i);
    return total;
}

float ColumnRows::Shared::top_in(const Run& run, std::size_t i) const {
    return run.top + static_cast<float>(sums[i] - sums[run.first]) +
           static_cast<float>(i - run.first) * run.gap;
}

void ColumnRows::Shared::spell_out_runs() {
    for (const Run& run : runs) {
        float y = run.top;
        for (std::size_t i = run.first; i < run.last && i < tops.size() && i < row_heights.size(); ++i) {
            tops[i] = y;
            y += std::max(0.0f, row_heights[i]) + run.gap;
        }
    }
    runs.clear();
}

void ColumnRows::Shared::laid_out() {
    if (runs_frame == frame) return;
    runs.clear();
    runs_frame = frame;
}

void ColumnRows::begin(const std::vector<std::uint64_t>& keys, const ScrollHandle& scroll) {
    Shared& s = *shared_;
    s.scroll = scroll.state();
    ++s.frame;
    if (keys != s.keys) {
        s.row_heights_at = ~std::uint64_t{0};
        s.keys = keys;
    }
    s.fresh.clear();
    const std::size_t n = s.keys.size();
    s.tops.resize(n);
    count_ = n;
    showing_.assign((n + 63) / 64, ~std::uint64_t{0});
    if (n % 64) showing_.back() = (std::uint64_t{1} << (n % 64)) - 1;
    // Heights of rows long gone are let go now and then.
    if (s.heights.size() > 4 * n + 256) {
        std::unordered_map<std::uint64_t, float> kept;
        for (auto key : s.keys)
            if (auto h = s.heights.find(key); h != s.heights.end()) kept.insert(*h);
        s.heights = std::move(kept);
        ++s.heights_changes;
    }
    if (s.row_heights_at != s.heights_changes) {
        // The runs were laid out at the heights about to be looked up again.
        s.spell_out_runs();
        s.row_heights.resize(n);
        s.sums.resize(n + 1);
        s.unmeasured.resize(n + 1);
        double sum = 0;
        std::uint32_t unmeasured = 0;
        for (std::size_t i = 0; i < n; ++i) {
            auto height = s.heights.find(s.keys[i]);
            s.row_heights[i] = height == s.heights.end() ? -1.0f : height->second;
            s.sums[i] = sum;
            s.unmeasured[i] = unmeasured;
            sum += std::max(0.0f, s.row_heights[i]);
            unmeasured += s.row_heights[i] < 0;
        }
        s.sums[n] = sum;
        s.unmeasured[n] = unmeasured;
        s.row_heights_at = s.heights_changes;
    }
    if (!std::ranges::all_of(s.runs, [&](const Shared::Run& run) { return run.last <= n; }))
        s.spell_out_runs();
    if (!s.top || s.width < 0) return;
    // What shows this frame, in the content's coordinates; the column stands where the last frame put it.
    const float offset = s.scroll->offset.y, view = s.scroll->viewport.size.height;
    const float from = offset - overdraw_, to = offset + view + overdraw_;
    auto content = [&](float window_top) { return *s.top + (window_top - s.window_top); };
    auto check = [&](std::size_t end, std::size_t& i) {
        for (; i < end; ++i) {
            const float height = s.row_heights[i];
            if (height < 0 || !s.tops[i]) continue;
            const float top = content(*s.tops[i]);
            if (top + height < from || top > to) hide(i, i + 1);
        }
    };
    std::size_t i = 0;
    for (const Shared::Run& run : s.runs) {
        check(run.first, i);
        // Its rows stand one under another: those in reach are found by halves.
        auto first = std::views::iota(run.first, run.last);
        auto lo = std::ranges::partition_point(first, [&](std::size_t k) {
            return content(s.top_in(run, k)) + std::max(0.0f, s.row_heights[k]) < from;
        });
        auto hi = std::ranges::partition_point(std::ranges::subrange(lo, first.end()), [&](std::size_t k) {
            return content(s.top_in(run, k)) <= to;
        });
        hide(run.first, *lo);
        hide(*hi, run.last);
        i = run.last;
    }
    check(n, i);
}

std::size_t ColumnRows::built() const {
    std::size_t built = 0;
    for (std::uint64_t word : showing_) built += static_cast<std::size_t>(std::popcount(word));
    return built;
}

std::size_t ColumnRows::next_shown(std::size_t i) const {
    if (i >= count_) return count_;
    std::size_t at = i / 64;
    // The bits below `i` in its word are left out.
    std::uint64_t word = showing_[at] & (~std::uint64_t{0} << (i % 64));
    while (word == 0) {
        if (++at == showing_.size()) return count_;
        word = showing_[at];
    }
    return at * 64 + static_cast<std::size_t>(std::countr_zero(word));
}

void ColumnRows::hide(std::size_t first, std::size_t last) {
    last = std::min(last, count_);
    while (first < last) {
        const std::size_t at = first / 64, from = first % 64;
        const std::size_t to = std::min<std::size_t>(64, from + (last - first));
        const std::uint64_t bits =
            to - from == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (to - from)) - 1) << from;
        showing_[at] &= ~bits;
        first += to - from;
    }
}

Div ColumnRows::measured(std::size_t i, Div row) const {
    std::weak_ptr<Shared> weak = shared_;
    return std::move(row).on_bounds([weak, i](Bounds b, Window& window) {
        auto s = weak.lock();
        if (!s) return;
        s->laid_out();
        if (i >= s->keys.size()) return;
        s->tops[i] = b.origin.y;
        s->fresh.push_back(s->keys[i]);
        auto [at, fresh] = s->heights.try_emplace(s->keys[i], b.size.height);
        if (fresh) ++s->heights_changes;
        // Measured otherwise than it was stood in for: the rows below it move, so the column is laid out
        // again.
        if (!fresh && std::abs(at->second - b.size.height) > 0.5f) {
            at->second = b.size.height;
            ++s->heights_changes;
            window.refresh();
        }
    });
}

Div ColumnRows::spacer(std::size_t i) const {
    std::weak_ptr<Shared> weak = shared_;
    return div()
        .flex_shrink_0()
        .height(px(shared_->height_of(i)))
        .on_bounds([weak, i](Bounds b, Window& window) {
            auto s = weak.lock();
            if (!s) return;
            s->laid_out();
            if (i >= s->tops.size()) return;
            s->tops[i] = b.origin.y;
            // It stood where the last frame's places said it would not show (the column moved, another
            // page took its place): the next frame builds it.
            if (s->scroll && b.size.height > 0 && b.intersects(s->scroll->viewport)) window.refresh();
        });
}

Div ColumnRows::spacers(std::size_t first, std::size_t last, float gap, Placed placed) const {
    const Shared& s = *shared_;
    last = std::min(last, s.keys.size());
    const float total =
        first < last ? s.heights_of(first, last) + static_cast<float>(last - first - 1) * gap : 0.0f;
    std::weak_ptr<Shared> weak = shared_;
    return div().flex_shrink_0().height(px(total)).on_bounds(
        [weak, first, last, gap, placed = std::move(placed)](Bounds b, Window& window) {
            auto s = weak.lock();
            if (!s) return;
            s->laid_out();
            float y = b.origin.y;
            bool seen = false;
            // As with one stand-in: a row standing in view (the column moved) is built next frame. A run
            // standing clear of the view (a pixel's leeway for the rows' sums) has none there.
            const bool near = s->scroll && b.origin.y <= s->scroll->viewport.bottom() + 1 &&
                              b.bottom() + 1 >= s->scroll->viewport.top();
            const std::size_t end = std::min({last, s->tops.size(), s->keys.size()});
            const bool known = s->row_heights_at == s->heights_changes && end <= s->row_heights.size();
            // Clear of the view, at the heights the sums hold, its rows measured: the run stands for them.
            if (!near && known && first < end && end == last && gap >= 0 &&
                s->unmeasured[end] == s->unmeasured[first]) {
                // The same rows laid out again in one frame: the runs start again with them.
                if (!s->runs.empty() && s->runs.back().last > first) s->runs.clear();
                s->runs.push_back({first, end, b.origin.y, gap});
                if (placed)
                    for (std::size_t i = first; i < end; ++i) {
                        placed(i, y);
                        y += std::max(0.0f, s->row_heights[i]) + gap;
                    }
                return;
            }
            for (std::size_t i = first; i < end; ++i) {
                const float height = known ? std::max(0.0f, s->row_heights[i]) : s->height_of(i);
                s->tops[i] = y;
                if (placed) placed(i, y);
                if (near && height > 0 && y < s->scroll->viewport.bottom() &&
                    y + height > s->scroll->viewport.top())
                    seen = true;
                y += height + gap;
            }
            if (seen) window.refresh();
        });
}

Div ColumnRows::column(Div column) const {
    std::weak_ptr<Shared> weak = shared_;
    return std::move(column).on_bounds([weak](Bounds b, Window& window) {
        auto s = weak.lock();
        if (!s) return;
        s->laid_out();
        if (!s->scroll) return;
        if (std::abs(b.size.width - s->width) > 0.5f) {
            // Rows wrap otherwise at another width: only what this frame measured (at this width, the rows'
            // callbacks coming before the column's) stays; the others are measured again as they are built.
            std::unordered_map<std::uint64_t, float> kept;
            for (auto key : s->fresh)
                if (auto h = s->heights.find(key); h != s->heights.end()) kept.insert(*h);
            s->heights = std::move(kept);
            ++s->heights_changes;
            if (s->width >= 0) window.refresh();
            s->width = b.size.width;
        }
        s->window_top = b.origin.y;
        s->top = b.origin.y - s->scroll->viewport.origin.y + s->scroll->offset.y;
    });
}

}  // namespace tolvane_board::ui
