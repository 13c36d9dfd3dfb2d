#include "ui/layout.hpp"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

namespace tolvane_board::ui {

namespace {

constexpr float UNBOUNDED = std::numeric_limits<float>::infinity();

std::optional<float> resolve(const Length& l, std::optional<float> reference) {
    return l.resolve(reference);
}

// A min-size of auto resolves to nothing here; the flex algorithm gives it its meaning.
float clamp_size(float v, std::optional<float> min, std::optional<float> max) {
    if (max) v = std::min(v, *max);
    if (min) v = std::max(v, *min);  // the minimum wins over the maximum, as in CSS
    return v;
}

std::optional<float> clamp_opt(std::optional<float> v, std::optional<float> min, std::optional<float> max) {
    if (!v) return v;
    return clamp_size(*v, min, max);
}

AvailableSpace shrink_by(AvailableSpace a, float by) {
    if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - by));
    return a;
}

Edges<float> resolve_edges(const Edges<Length>& e, std::optional<float> reference) {
    // Percentages of margins and padding resolve against the containing block's width; while that is not
    // known they count as zero. Auto counts as zero here; auto margins are handled where they matter.
    return {e.top.resolve_or(reference, 0), e.right.resolve_or(reference, 0),
            e.bottom.resolve_or(reference, 0), e.left.resolve_or(reference, 0)};
}

Edges<float> padding_and_border(const Style& s, std::optional<float> reference) {
    Edges<float> p = resolve_edges(s.padding, reference);
    return {std::max(0.0f, p.top) + s.border_widths.top, std::max(0.0f, p.right) + s.border_widths.right,
            std::max(0.0f, p.bottom) + s.border_widths.bottom, std::max(0.0f, p.left) + s.border_widths.left};
}

// The box's own size properties, resolved against its parent's content box, with the aspect ratio filling
// in a missing side.
struct OwnSizes {
    std::optional<float> width, height;
    std::optional<float> min_width, min_height, max_width, max_height;
};

OwnSizes own_sizes(const Style& s, std::optional<float> parent_w, std::optional<float> parent_h,
                   bool raw_w = false, bool raw_h = false) {
    OwnSizes o;
    if (!raw_w) {
        o.width = resolve(s.width, parent_w);
        o.min_width = resolve(s.min_width, parent_w);
        o.max_width = resolve(s.max_width, parent_w);
    }
    if (!raw_h) {
        o.height = resolve(s.height, parent_h);
        o.min_height = resolve(s.min_height, parent_h);
        o.max_height = resolve(s.max_height, parent_h);
    }
    if (s.aspect_ratio && *s.aspect_ratio > 0) {
        if (o.width && !o.height) o.height = *o.width / *s.aspect_ratio;
        if (o.height && !o.width) o.width = *o.height * *s.aspect_ratio;
    }
    return o;
}

// ---- Keys of subtrees ----

std::uint64_t mixed(std::uint64_t h, std::uint64_t v) {
    // splitmix64's finaliser over the running value: every bit of the input reaches every bit of the key.
    std::uint64_t x = h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// One word folded into a running value: a full 64 x 64 -> 128-bit product of the two (each offset by a
// constant, so that zeros still count), its halves folded together. Cheaper than `mixed` by half or more
// and spreads as well; a key ends with one `mixed`.
std::uint64_t folded(std::uint64_t h, std::uint64_t v) {
    const unsigned __int128 p = static_cast<unsigned __int128>(v ^ 0xa0761d6478bd642fULL) *
                                static_cast<unsigned __int128>(h ^ 0xe7037ed1a0b428dbULL);
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

std::uint64_t bits(float v) {
    std::uint32_t b;
    static_assert(sizeof b == sizeof v);
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Two lengths in one word: their values whole, their kinds (two bits each) in a word of their own.
std::uint64_t pair(Length a, Length b) {
    return bits(a.value) << 32 | bits(b.value);
}
std::uint64_t kinds(std::initializer_list<Length> lengths) {
    std::uint64_t out = 0;
    for (Length l : lengths) out = out << 2 | static_cast<std::uint64_t>(l.kind);
    return out;
}

// The properties the layout reads (paint-only ones, colours and the like, left out). Folded in two
// lanes, so that the products of one do not wait on the other's.
std::uint64_t layout_key(const Style& s) {
    std::uint64_t a = 0x5eed, b = 0xb0c5;
    a = folded(a, static_cast<std::uint64_t>(s.display) | static_cast<std::uint64_t>(s.position) << 8 |
                      static_cast<std::uint64_t>(s.flex_direction) << 16 |
                      static_cast<std::uint64_t>(s.flex_wrap) << 24 |
                      static_cast<std::uint64_t>(s.align_items) << 32 |
                      static_cast<std::uint64_t>(s.align_self ? 1 + static_cast<int>(*s.align_self) : 0)
                          << 40 |
                      static_cast<std::uint64_t>(s.align_content) << 48 |
                      static_cast<std::uint64_t>(s.justify_content) << 56);
    b = folded(b, static_cast<std::uint64_t>(s.overflow_x) | static_cast<std::uint64_t>(s.overflow_y) << 8 |
                      (s.aspect_ratio ? bits(*s.aspect_ratio) << 16 | 1 : 0));
    const Edges<Length>&i = s.inset, &m = s.margin, &p = s.padding;
    // 21 lengths: 42 bits of kinds.
    a = folded(a, kinds({i.top, i.right, i.bottom, i.left, s.width, s.height, s.min_width, s.min_height,
                         s.max_width, s.max_height, s.flex_basis, s.row_gap, s.column_gap}) |
                      kinds({m.top, m.right, m.bottom, m.left, p.top, p.right, p.bottom, p.left}) << 26);
    b = folded(b, pair(i.top, i.right));
    a = folded(a, pair(i.bottom, i.left));
    b = folded(b, pair(s.width, s.height));
    a = folded(a, pair(s.min_width, s.min_height));
    b = folded(b, pair(s.max_width, s.max_height));
    a = folded(a, pair(s.flex_basis, s.row_gap));
    b = folded(b, bits(s.column_gap.value) << 32 | bits(s.flex_grow));
    a = folded(a, bits(s.flex_shrink));
    b = folded(b, pair(m.top, m.right));
    a = folded(a, pair(m.bottom, m.left));
    b = folded(b, pair(p.top, p.right));
    a = folded(a, pair(p.bottom, p.left));
    const Edges<float>& w = s.border_widths;
    b = folded(b, bits(w.top) << 32 | bits(w.right));
    a = folded(a, bits(w.bottom) << 32 | bits(w.left));
    // Not read by the layout, but they decide how far the box paints past itself, which a subtree placed
    // the same again takes from the last frame.
    // Equal lists of shadows are one handle.
    a = folded(a, static_cast<std::uint64_t>(s.shadows.hash()));
    return mixed(a, b);
}

}  // namespace

std::uint64_t mix_key(std::uint64_t key, std::uint64_t value) {
    return folded(key, value);
}
std::uint64_t mix_key(std::uint64_t key, float value) {
    return folded(key, bits(value));
}

LayoutId LayoutTree::add(const Style& style, std::span<const LayoutId> children) {
    return add_box(style, nullptr, children);
}

LayoutId LayoutTree::add(const Style& style, std::uint64_t style_key, std::span<const LayoutId> children) {
    return add_box(style, &style_key, children);
}

LayoutId LayoutTree::add_box(const Style& style, const std::uint64_t* style_key,
                             std::span<const LayoutId> children) {
    static_assert(std::is_trivially_copyable_v<CacheEntry> && std::is_trivially_destructible_v<CacheEntry>,
                  "a node's cache slots are left unwritten until used");
    static_assert(std::is_trivially_destructible_v<Node>, "a frame's nodes are let go at once");
    auto id = static_cast<LayoutId>(nodes_.size());
    Node& n = nodes_.emplace_back();
    n.style = &style;
    n.hidden = style.display == Display::None;
    auto fractional = [](const Length& l) { return l.kind == Length::Kind::Fraction; };
    const Edges<Length>& p = style.padding;
    n.percent_sized = fractional(style.width) || fractional(style.height) || fractional(style.min_width) ||
                      fractional(style.min_height) || fractional(style.max_width) ||
                      fractional(style.max_height) || fractional(p.top) || fractional(p.right) ||
                      fractional(p.bottom) || fractional(p.left);
    n.first_child = static_cast<std::uint32_t>(child_ids_.size());
    n.child_count = static_cast<std::uint32_t>(children.size());
    // The subtree's key: its own layout properties and its children's keys in order. A subtree whose
    // nodes are not one run of ids (children added out of turn) gets none.
    bool keyed = true;
    std::uint32_t subtree = 1;
    LayoutId expected = id;
    for (auto c = children.rbegin(); c != children.rend() && keyed; ++c) {
        const Node& child = nodes_[*c];
        if (child.key == 0 || *c + 1 != expected) keyed = false;
        expected = *c + 1 - child.subtree;
        subtree += child.subtree;
    }
    // An empty box's key is worked out only when a parent needs it: most boxes sit in subtrees that have
    // none, and hashing every style would cost more than laying them out.
    std::uint64_t key = children.empty() ? (style_key ? *style_key | 1 : PENDING_KEY) : 0;
    if (keyed && !children.empty()) {
        key = folded(style_key ? *style_key : layout_key(style), children.size());
        for (LayoutId c : children) {
            Node& child = nodes_[c];
            if (child.key == PENDING_KEY) child.key = layout_key(*child.style) | 1;
            key = folded(key, child.key);
        }
        key = mixed(key, 0x5ab7) | 1;  // 0 stays "none"
    }
    bool height_free = children.empty() || style.is_row();
    bool indefinite_height_free = height_free || style.flex_wrap == FlexWrap::NoWrap;
    for (LayoutId c : children) {
        child_ids_.push_back(c);
        nodes_[c].parent = id;
        height_free = height_free && nodes_[c].height_free;
        indefinite_height_free = indefinite_height_free && nodes_[c].indefinite_height_free;
    }
    Node& made = nodes_[id];
    made.height_free = height_free;
    made.indefinite_height_free = indefinite_height_free;
    made.key = key;
    made.subtree = key ? subtree : 1;
    return id;
}

template <class From, class To>
LayoutId LayoutTree::append_subtree(std::span<const From> from, LayoutId first,
                                    std::span<const LayoutId> from_children, std::uint32_t first_child,
                                    const std::vector<MeasureFn>& from_measures, std::vector<To>& to,
                                    std::vector<LayoutId>& to_children, std::vector<MeasureFn>& to_measures,
                                    LayoutId base) {
    const auto child_base = static_cast<std::uint32_t>(to_children.size());
    for (LayoutId c : from_children) to_children.push_back(c - first + base);
    const auto root = static_cast<LayoutId>(from.size() - 1);
    for (LayoutId k = 0; k <= root; ++k) {
        const From& was = from[k];
        // What a layout and prepaint left in it goes: it is laid out as added afresh.
        To& n = to.emplace_back();
        n.style = was.style;
        n.hidden = was.hidden;
        n.key = was.key;
        n.subtree = was.subtree;
        n.first_child = was.first_child - first_child + child_base;
        n.child_count = was.child_count;
        n.parent = k == root ? NONE : was.parent - first + base;
        n.percent_sized = was.percent_sized;
        n.height_free = was.height_free;
        n.indefinite_height_free = was.indefinite_height_free;
        if (was.measure != NONE) {
            n.measure = static_cast<std::uint32_t>(to_measures.size());
            to_measures.push_back(from_measures[was.measure]);
        }
    }
    return base + root;
}

std::optional<LayoutId> LayoutTree::add_again(LayoutId root) {
    if (root >= previous_nodes_.size()) return std::nullopt;
    const Node& top = previous_nodes_[root];
    if (top.key == 0 || top.subtree > root + 1) return std::nullopt;
    const LayoutId first = root + 1 - top.subtree;
    // The subtree's nodes are one run of ids, and so are the ids of their children, in the same order.
    const std::uint32_t first_child = previous_nodes_[first].first_child;
    const std::uint32_t end_child = top.first_child + top.child_count;
    return append_subtree(
        std::span<const Node>(previous_nodes_).subspan(first, top.subtree), first,
        std::span<const LayoutId>(previous_child_ids_).subspan(first_child, end_child - first_child),
        first_child, previous_measures_, nodes_, child_ids_, measures_, static_cast<LayoutId>(nodes_.size()));
}

void LayoutTree::keep_nodes(LayoutId root, KeptNodes& kept) const {
    kept.clear();
    if (root >= nodes_.size()) return;
    const Node& top = nodes_[root];
    if (top.key == 0 || top.subtree > root + 1 || top.subtree > KEPT_NODES_MOST) return;
    const LayoutId first = root + 1 - top.subtree;
    // The subtree's children are one run of ids in `child_ids_`, in the order of their parents, as for
    // `add_again`.
    const std::uint32_t first_child = nodes_[first].first_child;
    const std::uint32_t end_child = top.first_child + top.child_count;
    kept.child_ids.reserve(end_child - first_child);
    kept.nodes.reserve(top.subtree);
    append_subtree(std::span<const Node>(nodes_).subspan(first, top.subtree), first,
                   std::span<const LayoutId>(child_ids_).subspan(first_child, end_child - first_child),
                   first_child, measures_, kept.nodes, kept.child_ids, kept.measures, 0);
}

LayoutId LayoutTree::add_kept(const KeptNodes& kept) {
    return append_subtree(std::span<const KeptNodes::Node>(kept.nodes), 0,
                          std::span<const LayoutId>(kept.child_ids), 0, kept.measures, nodes_, child_ids_,
                          measures_, static_cast<LayoutId>(nodes_.size()));
}

LayoutId LayoutTree::add_leaf(const Style& style, MeasureFn measure, std::optional<std::uint64_t> content) {
    if (content) return add_leaf(style, layout_key(style), std::move(measure), *content);
    LayoutId id = add(style);
    Node& n = nodes_[id];
    n.measure = static_cast<std::uint32_t>(measures_.size());
    measures_.push_back(std::move(measure));
    n.key = 0;
    return id;
}

LayoutId LayoutTree::add_leaf(const Style& style, std::uint64_t style_key, MeasureFn measure,
                              std::uint64_t content) {
    LayoutId id = add(style);
    Node& n = nodes_[id];
    n.measure = static_cast<std::uint32_t>(measures_.size());
    measures_.push_back(std::move(measure));
    n.key = mixed(folded(style_key, 0x1eaf), content) | 1;
    return id;
}

std::uint64_t LayoutTree::style_key(const Style& style) {
    return layout_key(style);
}

void LayoutTree::clear() {
    // The small subtrees the last frame placed and this one did not keep their placements, as the last
    // frame's prepaint left them, before its nodes go: a row scrolled out of the frames and back is
    // placed as it was, not laid out afresh.
    // A subtree placed afresh is listed after those inside it: from the last, each enclosing subtree is
    // copied before the ones inside it, which take their part of its copy.
    // Most of these memos are cold after a frame that placed many subtrees (a long list measured whole):
    // each is asked of its memory a few ahead of its turn, so that the misses overlap rather than follow
    // one another.
    constexpr std::size_t AHEAD = 8;
    std::uint32_t copied_start = 0, copied_end = 0, copied_at = 0;
    for (std::size_t left = placed_before_.size(); left-- > 0;) {
        if (left >= AHEAD) {
            const Memo* ahead = placed_before_[left - AHEAD];
            __builtin_prefetch(&ahead->placed_frame, 1);
            __builtin_prefetch(&ahead->kept_whole, 1);
        }
        Memo* memo = placed_before_[left];
        // Every memo listed here holds a placement; one placed again since needs no copy.
        if (memo->placed_frame + 1 != frame_) continue;
        const std::uint32_t start = memo->placed_start, end = start + memo->placed_count;
        if (start < copied_start || end > copied_end || copied_end == 0) {
            copied_start = start;
            copied_end = end;
            const Node* kept = previous_nodes_.data() + start;
            // A copy of its own is written over (a row scrolled out and back again and again); else the
            // copy is made at the end.
            if (memo->kept_whole && memo->kept_count == memo->placed_count) {
                copied_at = memo->kept_at;
                PlacedNode* out = kept_spots_.data() + copied_at;
                for (std::uint32_t k = 0; k < memo->placed_count; ++k) out[k] = kept[k];
            } else {
                let_go_kept(*memo);
                copied_at = static_cast<std::uint32_t>(kept_spots_.size());
                kept_spots_.insert(kept_spots_.end(), kept, kept + memo->placed_count);
            }
        } else {
            let_go_kept(*memo);
        }
        memo->kept_at = copied_at + (start - copied_start);
        memo->kept_count = memo->placed_count;
        memo->kept_whole = memo->kept_at == copied_at && memo->kept_count == copied_end - copied_start;
    }
    placed_before_.swap(placed_now_);
    placed_now_.clear();
    // The frame just ended keeps its nodes, with the inks its prepaint wrote into them, for the next
    // frame to take the subtrees it places the same again from; the one before goes.
    std::swap(nodes_, previous_nodes_);
    std::swap(measures_, previous_measures_);
    std::swap(child_ids_, previous_child_ids_);
    nodes_.clear();
    caches_.clear();
    measures_.clear();
    child_ids_.clear();
    pending_children_.clear();
    ++frame_;
    // What a frame used is kept for a while after: a row scrolled away and back is answered from it
    // rather than measured anew. What went unused for a whole generation is let go with it; a generation
    // ends after MEMO_FRAMES frames or once it holds MEMOS_KEPT subtrees besides the ones the frame just
    // ended used, so the memory stays bounded however much passes through the frames, and a frame that
    // uses more than that on its own doesn't start a generation every frame.
    const std::size_t used = std::exchange(memos_used_, 0);
    if (frame_ - generation_began_ >= MEMO_FRAMES || memos_.size() >= MEMOS_KEPT + used) {
        // The generation before goes a slice a frame: freeing thousands of memos at once holds up the
        // frame it ends in. What is left of the one before that goes now.
        retire_memos(retiring_.size());
        retiring_ = std::move(older_memos_);
        retire_rate_ = std::max(RETIRED_A_FRAME, retiring_.size() / RETIRING_FRAMES);
        older_memos_ = std::move(memos_);
        memos_.clear();
        generation_began_ = frame_;
        if (older_memos_.empty()) {
            kept_spots_ = {};
            kept_let_go_ = 0;
            retiring_holds_kept_ = false;
        } else {
            retiring_holds_kept_ = !kept_spots_.empty();
        }
    }
    retire_memos(retire_rate_);
    if (2 * kept_let_go_ >= kept_spots_.size() + KEPT_SPOTS_SLACK) pack_kept_spots();
}

void LayoutTree::retire_memos(std::size_t count) {
    for (; count > 0 && !retiring_.empty(); --count) {
        auto first = retiring_.begin();
        if (retiring_holds_kept_) let_go_kept(first->second);
        retiring_.erase(first);
    }
    // Its buckets too, once it is empty (assigning `{}` would clear them and keep them).
    if (retiring_.empty() && retiring_.bucket_count() > 1) decltype(retiring_)().swap(retiring_);
}

void LayoutTree::let_go_kept(Memo& memo) {
    if (memo.kept_whole) kept_let_go_ += memo.kept_count;
    memo.kept_count = 0;
    memo.kept_whole = false;
}

void LayoutTree::pack_kept_spots() {
    // By where their copies stand, each enclosing copy before those inside it, which move with it: sorted
    // by a word that says so, the memos read only to list them and to move them.
    std::vector<std::pair<std::uint64_t, Memo*>> holding;
    for (auto* memos : {&memos_, &older_memos_}) {
        for (auto& [key, memo] : *memos) {
            if (memo.kept_count > 0)
                holding.emplace_back(std::uint64_t{memo.kept_at} << 32 | ~memo.kept_count, &memo);
        }
    }
    std::ranges::sort(holding, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PlacedNode> packed;
    std::uint32_t from = 0, end = 0, at = 0;
    for (const auto& [where, memo] : holding) {
        const bool whole = end == 0 || memo->kept_at < from || memo->kept_at + memo->kept_count > end;
        if (whole) {
            at = static_cast<std::uint32_t>(packed.size());
            from = memo->kept_at;
            end = from + memo->kept_count;
            packed.insert(packed.end(), kept_spots_.begin() + from, kept_spots_.begin() + end);
        }
        memo->kept_at = at + (memo->kept_at - from);
        memo->kept_whole = whole;
    }
    packed.shrink_to_fit();
    kept_spots_ = std::move(packed);
    kept_let_go_ = 0;
    // The memos on their way out hold nothing of the packed copies.
    retiring_holds_kept_ = false;
}

LayoutTree::Memo* LayoutTree::memo_of(LayoutId id) {
    Node& n = nodes_[id];
    // A box with nothing inside it is quicker laid out than looked up.
    if (n.key == 0 || (n.child_count == 0 && n.measure == NONE)) return nullptr;
    if (n.memo_generation != frame_) {
        n.memo_generation = frame_;
        auto found = memos_.find(n.key);
        if (found == memos_.end()) {
            // One the last generation used comes into this one; its node moves, not its answers.
            auto older = older_memos_.extract(n.key);
            found = older ? memos_.insert(std::move(older)).position : memos_.try_emplace(n.key).first;
        }
        n.memo = &found->second;
        if (n.memo->frame != frame_) {
            n.memo->frame = frame_;
            ++memos_used_;
        }
    }
    return n.memo;
}

void LayoutTree::compute(LayoutId root, Size available) {
    measure_calls_ = 0;
    laid_out_ = 0;
    ++generation_;
    const Style& s = *nodes_[root].style;
    Known parent{available.width, available.height};
    OwnSizes own = own_sizes(s, available.width, available.height);
    Known known;
    // Like a block in a page: as wide as the room unless told otherwise; as tall as its content.
    known.width = clamp_size(own.width.value_or(available.width), own.min_width, own.max_width);
    known.height = clamp_opt(own.height, own.min_height, own.max_height);
    Size size = compute_node(
        root, known, {AvailableSpace::definite(available.width), AvailableSpace::definite(available.height)},
        parent, Mode::Place);
    nodes_[root].local = {{0, 0}, size};
    nodes_[root].computed_root = true;
}

Bounds LayoutTree::bounds(LayoutId id) const {
    Bounds out = nodes_[id].local;
    for (LayoutId at = id; !nodes_[at].computed_root && nodes_[at].parent != NONE;) {
        at = nodes_[at].parent;
        out.origin = out.origin + nodes_[at].local.origin;
    }
    return out;
}

Size LayoutTree::compute_node(LayoutId id, Known known, Available available, Known parent, Mode mode,
                              std::uint8_t raw) {
    // What the answer cannot depend on is left out of the key, so equivalent questions share an entry:
    // the room along a side whose size is given, and the parent's size for a box sized without fractions.
    if (known.width) available.width = AvailableSpace::definite(*known.width);
    if (known.height) available.height = AvailableSpace::definite(*known.height);
    Node& n = nodes_[id];
    if (n.cache_generation != generation_) {
        n.cache_generation = generation_;
        n.cache_used = n.cache_next = 0;
    }
    if (!n.percent_sized) parent = {};
    // A box whose measures cannot depend on the room along its height is asked them all alike; one whose
    // measures depend on it only when it is definite is asked min-content as max-content.
    if (mode == Mode::Measure && !known.height &&
        (n.height_free ||
         (n.indefinite_height_free && available.height.kind == AvailableSpace::Kind::MinContent)))
        available.height = AvailableSpace::max_content();
    auto same = [&](const CacheEntry& e) {
        return e.known == known && e.available == available && e.parent == parent && e.raw == raw;
    };
    // A column of open height given a definite room at least as tall as it is with unbounded room takes
    // the same: the room only ever shrinks it, and its items are asked their sizes alike either way. Not so
    // a row, which passes the room on to its items.
    const bool fits_unbounded = mode == Mode::Measure && !known.height && available.height.is_definite() &&
                                n.child_count > 0 && !n.style->is_row();
    auto fits = [&](const CacheEntry& e) {
        return e.known == known && e.available.width == available.width &&
               e.available.height.kind == AvailableSpace::Kind::MaxContent && e.parent == parent &&
               e.raw == raw && e.result.height <= available.height.value;
    };
    // The answer kept among `entries` for this question: one to the same question, or failing that (a
    // column of open height in definite room) one under unbounded room that fits the room.
    auto answered = [&](const CacheEntry* entries, std::uint8_t used) -> const CacheEntry* {
        for (std::uint8_t i = 0; i < used; ++i) {
            if (same(entries[i])) return &entries[i];
        }
        for (std::uint8_t i = 0; i < used && fits_unbounded; ++i) {
            if (fits(entries[i])) return &entries[i];
        }
        return nullptr;
    };
    if (mode == Mode::Measure && n.cache_used > 0) {
        if (const CacheEntry* e = answered(caches_[n.cache].entries, n.cache_used)) return e->result;
    }
    Memo* memo = memo_of(id);
    if (memo && mode == Mode::Measure) {
        if (const CacheEntry* e = answered(memo->answers, memo->used)) return e->result;
    }
    // A placement is read from the nodes it was made in, those of this frame or of the last, or from the
    // copy kept of it once those went.
    const bool placed_here = memo && memo->placed_frame == frame_;
    const std::uint32_t count = nodes_[id].subtree;
    const bool in_nodes = memo && (placed_here || memo->placed_frame + 1 == frame_);
    if (memo && mode == Mode::Place && memo->placed && (in_nodes || memo->kept_count == count) &&
        same(*memo->placed)) {
        // The boxes of the whole subtree as they were placed, the root's own origin left to its parent.
        const LayoutId start = id + 1 - count;
        Node* out = nodes_.data() + start;
        auto take = [&](const auto* kept) {
            for (std::uint32_t k = 0; k + 1 < count; ++k) static_cast<PlacedNode&>(out[k]) = kept[k];
            Node& root = out[count - 1];
            const Bounds local = root.local;
            static_cast<PlacedNode&>(root) = kept[count - 1];
            root.local = local;
        };
        if (!in_nodes)
            take(kept_spots_.data() + memo->kept_at);
        else if (!placed_here || memo->placed_start != start)
            take((placed_here ? nodes_ : previous_nodes_).data() + memo->placed_start);
        const Size result = memo->placed->result;
        nodes_[id].local.size = result;
        if (!placed_here && count <= KEPT_PLACEMENT_NODES) placed_now_.push_back(memo);
        memo->placed_frame = frame_;
        memo->placed_start = start;
        memo->placed_count = count;
        return result;
    }
    ++laid_out_;
    Size result = n.child_count == 0 ? compute_leaf(id, known, available, parent, raw)
                                     : compute_flex(id, known, available, parent, mode, raw);
    Node& again = nodes_[id];
    if (mode == Mode::Place) {
        again.local.size = result;
        again.inked = false;  // placed afresh: where it paints is known once prepaint has been
        if (again.child_count == 0) {
            const Edges<float>& border = again.style->border_widths;
            again.content = {result.width - border.left - border.right,
                             result.height - border.top - border.bottom};
        }
    }
    const CacheEntry entry{known, available, parent, raw, result};
    if (again.cache == NONE) {
        again.cache = static_cast<std::uint32_t>(caches_.size());
        caches_.emplace_back();
    }
    caches_[again.cache].entries[again.cache_next] = entry;
    again.cache_next = static_cast<std::uint8_t>((again.cache_next + 1) % CACHE_SLOTS);
    again.cache_used = std::min<std::uint8_t>(CACHE_SLOTS, again.cache_used + 1);
    if (memo) {
        if (mode == Mode::Place) {
            if (memo->placed_frame != frame_ && again.subtree <= KEPT_PLACEMENT_NODES)
                placed_now_.push_back(memo);
            memo->placed = entry;
            memo->placed_frame = frame_;
            memo->placed_start = id + 1 - again.subtree;
            memo->placed_count = again.subtree;
            let_go_kept(*memo);
        }
        memo->answers[memo->next] = entry;
        memo->next = static_cast<std::uint8_t>((memo->next + 1) % CACHE_SLOTS);
        memo->used = std::min<std::uint8_t>(CACHE_SLOTS, memo->used + 1);
    }
    return result;
}

Size LayoutTree::compute_leaf(LayoutId id, Known known, Available available, Known parent, std::uint8_t raw) {
    const Node& n = nodes_[id];
    const Style& s = *n.style;
    Edges<float> pb = padding_and_border(s, parent.width);
    float pb_w = pb.left + pb.right, pb_h = pb.top + pb.bottom;
    OwnSizes own = own_sizes(s, parent.width, parent.height, raw & RawWidth, raw & RawHeight);
    std::optional<float> w = known.width ? known.width : clamp_opt(own.width, own.min_width, own.max_width);
    std::optional<float> h =
        known.height ? known.height : clamp_opt(own.height, own.min_height, own.max_height);
    if (s.aspect_ratio && *s.aspect_ratio > 0) {
        if (w && !h) h = clamp_size(*w / *s.aspect_ratio, own.min_height, own.max_height);
        if (h && !w) w = clamp_size(*h * *s.aspect_ratio, own.min_width, own.max_width);
    }
    if (w && h) return {std::max(*w, pb_w), std::max(*h, pb_h)};

    Size content{0, 0};
    if (n.measure != NONE) {
        ++measure_calls_;
        std::optional<float> cw, ch;
        if (w) cw = std::max(0.0f, *w - pb_w);
        if (h) ch = std::max(0.0f, *h - pb_h);
        AvailableSpace aw = w ? AvailableSpace::definite(*cw) : shrink_by(available.width, pb_w);
        AvailableSpace ah = h ? AvailableSpace::definite(*ch) : shrink_by(available.height, pb_h);
        // A max-width caps the room the content may take.
        if (!w && own.max_width && aw.kind != AvailableSpace::Kind::MinContent) {
            float cap = std::max(0.0f, *own.max_width - pb_w);
            aw = AvailableSpace::definite(aw.is_definite() ? std::min(aw.value, cap) : cap);
        }
        content = measures_[n.measure](cw, ch, aw, ah);
    }
    float width = w ? *w : clamp_size(content.width + pb_w, own.min_width, own.max_width);
    float height = h ? *h : clamp_size(content.height + pb_h, own.min_height, own.max_height);
    if (s.aspect_ratio && *s.aspect_ratio > 0 && !h && w) height = width / *s.aspect_ratio;
    return {std::max(width, pb_w), std::max(height, pb_h)};
}

// One flex item while its line is laid out. "main" and "cross" follow the container's direction; margins
// are kept in flow order (start is where the items begin, which is the right for row-reverse).
struct LayoutTree::Item {
    LayoutId id;
    const Style* s;
    float margin_main_start, margin_main_end, margin_cross_start, margin_cross_end;
    bool auto_main_start, auto_main_end, auto_cross_start, auto_cross_end;
    std::optional<float> size_main, size_cross;
    float min_main, max_main;
    std::optional<float> min_cross, max_cross;
    float pb_main, pb_cross;
    Align align;
    std::optional<float> stretched_cross;  // decided before the main size (single line, definite cross)
    float base = 0, hypo_main = 0, target_main = 0;
    float hypo_cross = 0, target_cross = 0;
    bool frozen = false;
    float violation = 0;
    float pos_main = 0, pos_cross = 0;
    // Placed already, at this size, while its base size was found (see `lays_out_alike`): it is placed
    // again only if the line gave it another size.
    bool placed = false;
    Size placed_size{0, 0};

    float margins_main() const { return margin_main_start + margin_main_end; }
    float margins_cross() const { return margin_cross_start + margin_cross_end; }
};

// What an item's part of a flex container's layout depends on besides the item's own subtree, which its
// key covers: the container's direction, wrapping and alignment, and the room it gives its items.
struct ItemQuestion {
    std::uint32_t flags = 0;
    std::optional<float> inner_w, inner_h;
    AvailableSpace room_main, room_cross;
    friend bool operator==(const ItemQuestion&, const ItemQuestion&) = default;
};

// An item kept with its subtree's memo, for the two questions last asked (a container measured, then
// placed, asks two).
struct LayoutTree::KeptItems {
    struct Slot {
        ItemQuestion question;
        Item item;
    };
    Slot slots[2];
    std::uint8_t used = 0, next = 0;
};

void LayoutTree::KeptItemsDeleter::operator()(KeptItems* items) const {
    delete items;
}

// One flex container while it is laid out: what each phase of the layout finds and the later ones read.
// The phases run in order: the container's frame, its items' base sizes, lines, the container's main
// size, the flexible lengths, cross sizes, placement along the main axis, then across it.
struct LayoutTree::Flex {
    struct Line {
        std::size_t begin, end;
        float cross = 0;
        float pos = 0;
    };

    const Style& s;
    Mode mode;
    bool row = false, main_reverse = false, wrap = false, cross_reverse = false;
    Edges<float> pb;
    float pb_w = 0, pb_h = 0;
    OwnSizes own;
    std::optional<float> node_w, node_h, inner_w, inner_h;
    AvailableSpace room_main, room_cross;
    std::optional<float> inner_main, inner_cross;
    Known inner_known;
    float gap_main = 0, gap_cross = 0;
    // Most boxes hold a few items on one line: kept inside the container's pass.
    boost::container::small_vector<Item, 4> items;
    boost::container::small_vector<LayoutId, 2> absolutes;  // placed once the container's size is known
    boost::container::small_vector<Line, 1> lines;
    float main_size = 0, cross_size = 0, cross_free = 0;
    // Whether items that lay out alike at any height are placed as their base sizes are found: a column
    // being placed whose width is known, so that each such item's width is known before its height.
    bool places_first = false;

    Flex(const Style& style, Mode m) : s(style), mode(m) {}

    float main_of(Size sz) const { return row ? sz.width : sz.height; }
    float cross_of(Size sz) const { return row ? sz.height : sz.width; }
    Known make_known(std::optional<float> main, std::optional<float> cross) const {
        return row ? Known{main, cross} : Known{cross, main};
    }
    Available make_available(AvailableSpace main, AvailableSpace cross) const {
        return row ? Available{main, cross} : Available{cross, main};
    }
    float line_outer_hypo(const Line& l) const {
        float sum = 0;
        for (std::size_t i = l.begin; i < l.end; ++i) sum += items[i].hypo_main + items[i].margins_main();
        if (l.end > l.begin) sum += gap_main * static_cast<float>(l.end - l.begin - 1);
        return sum;
    }

    std::optional<Size> frame(Known known, Available available, Known parent, std::uint8_t raw);
    void break_lines();
    void decide_main_size();
    void resolve_flexible_lengths();
    void decide_cross_sizes();
    void justify_lines();
    void align_lines_and_items();
    Size node_size() const {
        const float width = row ? main_size + pb_w : cross_size + pb_w;
        const float height = row ? cross_size + pb_h : main_size + pb_h;
        return {node_w.value_or(width), node_h.value_or(height)};
    }
};

Size LayoutTree::compute_flex(LayoutId id, Known known, Available available, Known parent, Mode mode,
                              std::uint8_t raw) {
    Flex f(*nodes_[id].style, mode);
    if (std::optional<Size> decided = f.frame(known, available, parent, raw)) return *decided;
    flex_items(id, f);
    f.break_lines();
    f.decide_main_size();
    // Measured with its cross size given, the container's box is its main size and that cross size: what
    // the later phases find moves and sizes its items, never itself.
    if (mode == Mode::Measure && f.inner_cross) {
        f.cross_size = *f.inner_cross;
        return f.node_size();
    }
    f.resolve_flexible_lengths();
    flex_hypothetical_cross_sizes(f);
    f.decide_cross_sizes();
    f.justify_lines();
    f.align_lines_and_items();
    const Size node_size = f.node_size();
    if (mode == Mode::Measure) return node_size;
    flex_place(id, f, node_size);
    return node_size;
}

// The container's own size where it is decided, the room its items have and the gaps between them. A
// measured container whose size is decided on both axes answers at once.
std::optional<Size> LayoutTree::Flex::frame(Known known, Available available, Known parent,
                                            std::uint8_t raw) {
    row = s.is_row();
    main_reverse =
        s.flex_direction == FlexDirection::RowReverse || s.flex_direction == FlexDirection::ColumnReverse;
    wrap = s.flex_wrap != FlexWrap::NoWrap;
    cross_reverse = s.flex_wrap == FlexWrap::WrapReverse;

    pb = padding_and_border(s, parent.width);
    pb_w = pb.left + pb.right, pb_h = pb.top + pb.bottom;
    own = own_sizes(s, parent.width, parent.height, raw & RawWidth, raw & RawHeight);
    node_w = known.width ? known.width : clamp_opt(own.width, own.min_width, own.max_width);
    node_h = known.height ? known.height : clamp_opt(own.height, own.min_height, own.max_height);
    if (s.aspect_ratio && *s.aspect_ratio > 0) {
        if (node_w && !node_h) node_h = clamp_size(*node_w / *s.aspect_ratio, own.min_height, own.max_height);
        if (node_h && !node_w) node_w = clamp_size(*node_h * *s.aspect_ratio, own.min_width, own.max_width);
    }
    if (mode == Mode::Measure && node_w && node_h)
        return Size{std::max(*node_w, pb_w), std::max(*node_h, pb_h)};

    if (node_w) inner_w = std::max(0.0f, *node_w - pb_w);
    if (node_h) inner_h = std::max(0.0f, *node_h - pb_h);

    // The room the items have: the content box where it is known, else what the parent offers, capped by
    // the container's own maximum.
    auto room = [&](std::optional<float> inner, AvailableSpace offered, float pb_sum,
                    std::optional<float> max) {
        if (inner) return AvailableSpace::definite(*inner);
        AvailableSpace a = shrink_by(offered, pb_sum);
        if (max && a.is_definite()) a.value = std::min(a.value, std::max(0.0f, *max - pb_sum));
        return a;
    };
    AvailableSpace room_w = room(inner_w, available.width, pb_w, own.max_width);
    AvailableSpace room_h = room(inner_h, available.height, pb_h, own.max_height);
    room_main = row ? room_w : room_h, room_cross = row ? room_h : room_w;
    inner_main = row ? inner_w : inner_h, inner_cross = row ? inner_h : inner_w;
    inner_known = Known{inner_w, inner_h};

    gap_main = (row ? s.column_gap : s.row_gap).resolve_or(inner_main, 0);
    gap_cross = (row ? s.row_gap : s.column_gap).resolve_or(inner_cross, 0);
    gap_main = std::max(0.0f, gap_main);
    gap_cross = std::max(0.0f, gap_cross);
    return std::nullopt;
}

// Items, in order, each with its margins, its own sizes, its flex base size and its minimum; hidden
// children are left out and absolute ones put aside.
void LayoutTree::flex_items(LayoutId id, Flex& f) {
    const std::uint32_t first = nodes_[id].first_child, count = nodes_[id].child_count;
    f.items.reserve(count);
    // A long container (a column of many rows) takes each item whose subtree is the same as when it was
    // last an item there, asked the same, as it was then.
    const bool keeps = count >= KEPT_ITEMS_FROM;
    ItemQuestion question;
    if (keeps) {
        question.flags = static_cast<std::uint32_t>(f.row) | static_cast<std::uint32_t>(f.main_reverse) << 1 |
                         static_cast<std::uint32_t>(f.cross_reverse) << 2 |
                         static_cast<std::uint32_t>(f.wrap) << 3 |
                         static_cast<std::uint32_t>(f.s.align_items) << 8;
        question.inner_w = f.inner_w;
        question.inner_h = f.inner_h;
        question.room_main = f.room_main;
        question.room_cross = f.room_cross;
    }
    f.places_first = places_first_ && f.mode == Mode::Place && !keeps && !f.row && !f.wrap && f.inner_w &&
                     f.room_main.kind != AvailableSpace::Kind::MinContent;
    for (std::uint32_t i = 0; i < count; ++i) {
        LayoutId c = child_ids_[first + i];
        const Style& cs = *nodes_[c].style;
        if (cs.display == Display::None) {
            if (f.mode == Mode::Place) {
                nodes_[c].local = {};
                nodes_[c].content = {};
            }
            continue;
        }
        if (cs.is_absolute()) {
            f.absolutes.push_back(c);
            continue;
        }
        Memo* memo = keeps ? memo_of(c) : nullptr;
        if (memo && memo->items) {
            const KeptItems& kept = *memo->items;
            const KeptItems::Slot* found = nullptr;
            for (std::uint8_t k = 0; k < kept.used && !found; ++k) {
                if (kept.slots[k].question == question) found = &kept.slots[k];
            }
            if (found) {
                Item& it = f.items.emplace_back(found->item);
                it.id = c;
                it.s = &cs;
                continue;
            }
        }
        f.items.push_back(flex_item(f, c));
        if (memo) {
            if (!memo->items) memo->items.reset(new KeptItems);
            KeptItems& kept = *memo->items;
            kept.slots[kept.next] = {question, f.items.back()};
            kept.next = static_cast<std::uint8_t>((kept.next + 1) % 2);
            kept.used = std::min<std::uint8_t>(2, kept.used + 1);
        }
    }
}

// One item: its margins in flow order, its own sizes, its flex base size and its automatic minimum.
LayoutTree::Item LayoutTree::flex_item(const Flex& f, LayoutId c) {
    const Style& s = f.s;
    const Style& cs = *nodes_[c].style;
    const bool row = f.row, main_reverse = f.main_reverse, cross_reverse = f.cross_reverse;
    Item it{};
    it.id = c;
    it.s = &cs;
    Edges<float> m = resolve_edges(cs.margin, f.inner_w);
    const Length& ms = row ? (main_reverse ? cs.margin.right : cs.margin.left)
                           : (main_reverse ? cs.margin.bottom : cs.margin.top);
    const Length& me = row ? (main_reverse ? cs.margin.left : cs.margin.right)
                           : (main_reverse ? cs.margin.top : cs.margin.bottom);
    const Length& xs = row ? (cross_reverse ? cs.margin.bottom : cs.margin.top)
                           : (cross_reverse ? cs.margin.right : cs.margin.left);
    const Length& xe = row ? (cross_reverse ? cs.margin.top : cs.margin.bottom)
                           : (cross_reverse ? cs.margin.left : cs.margin.right);
    it.margin_main_start = row ? (main_reverse ? m.right : m.left) : (main_reverse ? m.bottom : m.top);
    it.margin_main_end = row ? (main_reverse ? m.left : m.right) : (main_reverse ? m.top : m.bottom);
    it.margin_cross_start = row ? (cross_reverse ? m.bottom : m.top) : (cross_reverse ? m.right : m.left);
    it.margin_cross_end = row ? (cross_reverse ? m.top : m.bottom) : (cross_reverse ? m.left : m.right);
    it.auto_main_start = ms.is_auto();
    it.auto_main_end = me.is_auto();
    it.auto_cross_start = xs.is_auto();
    it.auto_cross_end = xe.is_auto();

    Edges<float> cpb = padding_and_border(cs, f.inner_w);
    it.pb_main = row ? cpb.left + cpb.right : cpb.top + cpb.bottom;
    it.pb_cross = row ? cpb.top + cpb.bottom : cpb.left + cpb.right;
    OwnSizes co = own_sizes(cs, f.inner_w, f.inner_h);
    it.size_main = row ? co.width : co.height;
    it.size_cross = row ? co.height : co.width;
    std::optional<float> min_main = row ? co.min_width : co.min_height;
    std::optional<float> max_main = row ? co.max_width : co.max_height;
    it.min_cross = row ? co.min_height : co.min_width;
    it.max_cross = row ? co.max_height : co.max_width;
    it.max_main = max_main.value_or(UNBOUNDED);
    it.size_cross = clamp_opt(it.size_cross, it.min_cross, it.max_cross);
    it.align = cs.align_self.value_or(s.align_items);

    // A single line with a definite cross size stretches its items to it before their main sizes are
    // found, so a column's text wraps at the column's width.
    if (!f.wrap && f.inner_cross && it.align == Align::Stretch && !it.size_cross && !it.auto_cross_start &&
        !it.auto_cross_end) {
        it.stretched_cross = std::max(
            it.pb_cross, clamp_size(*f.inner_cross - it.margins_cross(), it.min_cross, it.max_cross));
    }
    std::optional<float> cross_known = it.size_cross ? it.size_cross : it.stretched_cross;
    // The base size is the content's max-content size, whatever the room (the line shrinks it later),
    // unless the container itself is being sized under a content constraint.
    AvailableSpace item_room_main = f.room_main.is_definite() ? AvailableSpace::max_content() : f.room_main;
    const std::uint8_t raw_main = row ? RawWidth : RawHeight;
    AvailableSpace item_room_cross =
        cross_known ? AvailableSpace::definite(*cross_known) : shrink_by(f.room_cross, it.margins_cross());

    // Flex base size.
    std::optional<float> basis = cs.flex_basis.resolve(f.inner_main);
    if (!basis && cs.flex_basis.is_auto()) basis = it.size_main;
    const float ratio = cs.aspect_ratio.value_or(0);
    // The content's main size as measured for the base size (negative: not measured).
    float measured = -1;
    if (basis) {
        it.base = *basis;
    } else if (ratio > 0 && cross_known) {
        it.base = row ? *cross_known * ratio : *cross_known / ratio;
    } else if (f.places_first && cross_known && lays_out_alike(c)) {
        // Placed at its width with its height left to its content, which is what the measure below
        // answers: its boxes are those it gets placed at that height, so it is laid out once rather than
        // measured and then laid out again.
        Size sz = compute_node(c, f.make_known(std::nullopt, cross_known),
                               f.make_available(item_room_main, item_room_cross), f.inner_known, Mode::Place);
        it.placed = true;
        it.placed_size = sz;
        it.base = measured = f.main_of(sz);
    } else {
        Size sz = compute_node(c, f.make_known(std::nullopt, cross_known),
                               f.make_available(item_room_main, item_room_cross), f.inner_known,
                               Mode::Measure, raw_main);
        it.base = measured = f.main_of(sz);
    }
    it.base = std::max(it.base, it.pb_main);

    // The automatic minimum: an item whose overflow shows is never smaller than its min-content size
    // (or its own size, if smaller), so text does not get squashed unless min-width is set to 0.
    if (min_main) {
        it.min_main = *min_main;
    } else if (!(row ? cs.clips_x() : cs.clips_y())) {
        float content_min;
        if (ratio > 0 && cross_known) {
            content_min = row ? *cross_known * ratio : *cross_known / ratio;
        } else if (!row && measured >= 0 && nodes_[c].indefinite_height_free) {
            // In a column, a box whose measures are the same under min-content room along its height as
            // under max-content (`compute_node` asks it them alike) answers as it did for the base size.
            content_min = measured;
        } else {
            Size sz = compute_node(c, f.make_known(std::nullopt, cross_known),
                                   f.make_available(AvailableSpace::min_content(), item_room_cross),
                                   f.inner_known, Mode::Measure, raw_main);
            content_min = f.main_of(sz);
        }
        if (it.size_main) content_min = std::min(content_min, *it.size_main);
        it.min_main = std::min(content_min, it.max_main);
    } else {
        it.min_main = 0;
    }
    it.min_main = std::max(it.min_main, it.pb_main);
    it.hypo_main = clamp_size(it.base, it.min_main, it.max_main);
    return it;
}

// Whether a box, as an item of a column, gets the same boxes under it placed at a height given from
// outside as placed with its height left to its content, when the two heights are the same; and whether
// its content's height is what a measure of it answers. A column that does not wrap, with nothing that
// sets its height, is so: given its content's height, its main size is the one it finds itself, to the
// float, and only the room along its height differs, which nothing under it reads unless sized as a
// share of it (a gap, or an item's height).
bool LayoutTree::lays_out_alike(LayoutId id) const {
    const Node& n = nodes_[id];
    const Style& s = *n.style;
    auto share = [](const Length& l) { return l.kind == Length::Kind::Fraction; };
    if (n.child_count == 0 || n.percent_sized || s.flex_direction != FlexDirection::Column ||
        s.flex_wrap != FlexWrap::NoWrap || !s.height.is_auto() || !s.min_height.is_auto() ||
        !s.max_height.is_auto() || !s.flex_basis.is_auto() || share(s.row_gap))
        return false;
    for (std::uint32_t i = 0; i < n.child_count; ++i) {
        const Style& cs = *nodes_[child_ids_[n.first_child + i]].style;
        if (cs.display == Display::None || cs.is_absolute()) continue;
        if (share(cs.height) || share(cs.min_height) || share(cs.max_height) || share(cs.flex_basis))
            return false;
    }
    return true;
}

// Items into lines: one line unless the container wraps, then as many items as fit the room each.
void LayoutTree::Flex::break_lines() {
    std::optional<float> limit;
    if (wrap) {
        if (inner_main)
            limit = *inner_main;
        else if (room_main.is_definite())
            limit = room_main.value;
        else if (room_main.kind == AvailableSpace::Kind::MinContent)
            limit = 0;
    }
    std::size_t begin = 0;
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        float outer = items[i].hypo_main + items[i].margins_main();
        if (limit && i > begin && used + gap_main + outer > *limit + 0.001f) {
            lines.push_back({begin, i});
            begin = i;
            used = 0;
        }
        used += (i > begin ? gap_main : 0) + outer;
    }
    lines.push_back({begin, items.size()});
}

// The container's main size: its content box's where known, else what its lines take.
void LayoutTree::Flex::decide_main_size() {
    const float pb_main = row ? pb_w : pb_h;
    const std::optional<float> own_min_main = row ? own.min_width : own.min_height;
    const std::optional<float> own_max_main = row ? own.max_width : own.max_height;
    if (inner_main) {
        main_size = *inner_main;
    } else {
        float longest = 0;
        for (const Line& l : lines) longest = std::max(longest, line_outer_hypo(l));
        if (!wrap && room_main.is_definite()) {
            // Fit the room, but not below what the items cannot shrink under.
            float floor = 0;
            for (const Item& it : items) floor += it.min_main + it.margins_main();
            if (!items.empty()) floor += gap_main * static_cast<float>(items.size() - 1);
            longest = std::max(std::min(longest, room_main.value), floor);
        }
        float outer = clamp_size(longest + pb_main, own_min_main, own_max_main);
        main_size = std::max(0.0f, outer - pb_main);
    }
}

// Each line grows or shrinks its items to fill it, freezing those that reach a limit, round by round.
void LayoutTree::Flex::resolve_flexible_lengths() {
    for (const Line& l : lines) {
        float sum_hypo = line_outer_hypo(l);
        const bool growing = sum_hypo < main_size;
        const float gaps = l.end > l.begin ? gap_main * static_cast<float>(l.end - l.begin - 1) : 0;
        // Whether an item left to flex is held by its limits (its base size outside them).
        bool limited = false;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            float factor = growing ? it.s->flex_grow : it.s->flex_shrink;
            it.frozen =
                factor == 0 || (growing && it.base > it.hypo_main) || (!growing && it.base < it.hypo_main);
            it.target_main = it.frozen ? it.hypo_main : it.base;
            limited = limited || (!it.frozen && it.base != it.hypo_main);
        }
        float initial_free = main_size - gaps;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            const Item& it = items[i];
            initial_free -= (it.frozen ? it.target_main : it.base) + it.margins_main();
        }
        // No space to share out and none of the items held by its limits (a column as tall as its rows):
        // each keeps its base size, as the first round below would find and freeze it.
        if (initial_free == 0 && !limited) continue;
        for (int round = 0; round <= static_cast<int>(l.end - l.begin); ++round) {
            float remaining = main_size - gaps;
            float factors = 0;
            bool any_unfrozen = false;
            for (std::size_t i = l.begin; i < l.end; ++i) {
                const Item& it = items[i];
                remaining -= (it.frozen ? it.target_main : it.base) + it.margins_main();
                if (!it.frozen) {
                    any_unfrozen = true;
                    factors += growing ? it.s->flex_grow : it.s->flex_shrink;
                }
            }
            if (!any_unfrozen) break;
            // Factors summing under one hand out only that share of the free space.
            if (factors < 1) {
                float share = initial_free * factors;
                if (std::abs(share) < std::abs(remaining)) remaining = share;
            }
            float scaled_sum = 0;
            if (!growing) {
                for (std::size_t i = l.begin; i < l.end; ++i) {
                    const Item& it = items[i];
                    if (!it.frozen) scaled_sum += (it.base - it.pb_main) * it.s->flex_shrink;
                }
            }
            float total_violation = 0;
            for (std::size_t i = l.begin; i < l.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                float target = it.base;
                if (remaining != 0 && factors > 0) {
                    if (growing) {
                        target = it.base + remaining * it.s->flex_grow / factors;
                    } else if (scaled_sum > 0) {
                        target =
                            it.base + remaining * ((it.base - it.pb_main) * it.s->flex_shrink) / scaled_sum;
                    }
                }
                float clamped = clamp_size(target, it.min_main, it.max_main);
                it.violation = clamped - target;
                it.target_main = clamped;
                total_violation += it.violation;
            }
            for (std::size_t i = l.begin; i < l.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                if (std::abs(total_violation) < 1e-4f || (total_violation > 0 && it.violation > 0) ||
                    (total_violation < 0 && it.violation < 0)) {
                    it.frozen = true;
                }
            }
        }
    }
}

// Each item's cross size from its content at its main size, unless it has one already.
void LayoutTree::flex_hypothetical_cross_sizes(Flex& f) {
    for (Item& it : f.items) {
        std::optional<float> cross_known = it.size_cross ? it.size_cross : it.stretched_cross;
        if (cross_known) {
            it.hypo_cross = *cross_known;
        } else {
            AvailableSpace item_room_cross = shrink_by(f.room_cross, it.margins_cross());
            Size sz =
                compute_node(it.id, f.make_known(it.target_main, std::nullopt),
                             f.make_available(AvailableSpace::definite(it.target_main), item_room_cross),
                             f.inner_known, Mode::Measure);
            it.hypo_cross = clamp_size(f.cross_of(sz), it.min_cross, it.max_cross);
        }
        it.hypo_cross = std::max(it.hypo_cross, it.pb_cross);
    }
}

// Each line's cross size, the container's, and each item's within its line (stretched or its own).
void LayoutTree::Flex::decide_cross_sizes() {
    const float pb_cross = row ? pb_h : pb_w;
    const bool single_line = !wrap;
    for (Line& l : lines) {
        if (single_line && inner_cross) {
            l.cross = *inner_cross;
            continue;
        }
        float c = 0;
        for (std::size_t i = l.begin; i < l.end; ++i)
            c = std::max(c, items[i].hypo_cross + items[i].margins_cross());
        l.cross = c;
    }
    const std::optional<float> own_min_cross = row ? own.min_height : own.min_width;
    const std::optional<float> own_max_cross = row ? own.max_height : own.max_width;
    if (single_line && !inner_cross && !lines.empty()) {
        float outer = clamp_size(lines[0].cross + pb_cross, own_min_cross, own_max_cross);
        lines[0].cross = std::max(0.0f, outer - pb_cross);
    }
    const float line_gaps = lines.size() > 1 ? gap_cross * static_cast<float>(lines.size() - 1) : 0;
    if (inner_cross) {
        cross_size = *inner_cross;
    } else {
        float sum = line_gaps;
        for (const Line& l : lines) sum += l.cross;
        cross_size = std::max(0.0f, clamp_size(sum + pb_cross, own_min_cross, own_max_cross) - pb_cross);
    }
    // Lines of a wrapping container share the spare cross space when they stretch.
    cross_free = cross_size - line_gaps;
    for (const Line& l : lines) cross_free -= l.cross;
    if (wrap && s.align_content == AlignContent::Stretch && cross_free > 0) {
        float extra = cross_free / static_cast<float>(lines.size());
        for (Line& l : lines) l.cross += extra;
        cross_free = 0;
    }
    for (const Line& l : lines) {
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            if (it.align == Align::Stretch && !it.size_cross && !it.auto_cross_start && !it.auto_cross_end) {
                it.target_cross = std::max(
                    it.pb_cross, clamp_size(l.cross - it.margins_cross(), it.min_cross, it.max_cross));
            } else {
                it.target_cross = it.hypo_cross;
            }
        }
    }
}

// Along the main axis, within each line: auto margins take the free space, or justify-content shares it.
void LayoutTree::Flex::justify_lines() {
    for (const Line& l : lines) {
        const std::size_t n = l.end - l.begin;
        float used = n > 0 ? gap_main * static_cast<float>(n - 1) : 0;
        int auto_margins = 0;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            used += items[i].target_main + items[i].margins_main();
            auto_margins += items[i].auto_main_start + items[i].auto_main_end;
        }
        float free = main_size - used;
        float start = 0, between = 0;
        if (free > 0 && auto_margins > 0) {
            float each = free / static_cast<float>(auto_margins);
            for (std::size_t i = l.begin; i < l.end; ++i) {
                if (items[i].auto_main_start) items[i].margin_main_start = each;
                if (items[i].auto_main_end) items[i].margin_main_end = each;
            }
        } else {
            switch (s.justify_content) {
                case Justify::Start:
                    break;
                case Justify::End:
                    start = free;
                    break;
                case Justify::Center:
                    start = free / 2;
                    break;
                case Justify::SpaceBetween:
                    if (free > 0 && n > 1) between = free / static_cast<float>(n - 1);
                    break;
                // Overflowing, these fall back to the start so nothing is pushed out of reach.
                case Justify::SpaceAround:
                    if (free > 0) {
                        between = free / static_cast<float>(n);
                        start = between / 2;
                    }
                    break;
                case Justify::SpaceEvenly:
                    if (free > 0) {
                        between = free / static_cast<float>(n + 1);
                        start = between;
                    }
                    break;
            }
        }
        float pos = start;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            pos += it.margin_main_start;
            it.pos_main = pos;
            pos += it.target_main + it.margin_main_end + gap_main + between;
        }
    }
}

// Lines across the container (align-content), then items within their line (align-self, auto margins).
void LayoutTree::Flex::align_lines_and_items() {
    {
        float start = 0, between = 0;
        const auto n = static_cast<float>(lines.size());
        if (wrap) {
            switch (s.align_content) {
                case AlignContent::Start:
                case AlignContent::Stretch:
                    break;
                case AlignContent::End:
                    start = cross_free;
                    break;
                case AlignContent::Center:
                    start = cross_free / 2;
                    break;
                case AlignContent::SpaceBetween:
                    if (cross_free > 0 && lines.size() > 1) between = cross_free / (n - 1);
                    break;
                case AlignContent::SpaceAround:
                    if (cross_free > 0) {
                        between = cross_free / n;
                        start = between / 2;
                    }
                    break;
                case AlignContent::SpaceEvenly:
                    if (cross_free > 0) {
                        between = cross_free / (n + 1);
                        start = between;
                    }
                    break;
            }
        }
        float pos = start;
        for (Line& l : lines) {
            l.pos = pos;
            pos += l.cross + gap_cross + between;
        }
    }
    for (const Line& l : lines) {
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            float free = l.cross - it.target_cross - it.margins_cross();
            float offset = 0;
            if (it.auto_cross_start || it.auto_cross_end) {
                float spare = std::max(0.0f, free);
                if (it.auto_cross_start && it.auto_cross_end)
                    offset = spare / 2;
                else if (it.auto_cross_start)
                    offset = spare;
            } else {
                switch (it.align) {
                    case Align::Start:
                    case Align::Stretch:
                        break;
                    case Align::End:
                        offset = free;
                        break;
                    case Align::Center:
                        offset = free / 2;
                        break;
                }
            }
            it.pos_cross = l.pos + offset + it.margin_cross_start;
        }
    }
}

// Final placement: each item at its decided size, then the absolute children; and how far the content
// reaches, for scrolling.
void LayoutTree::flex_place(LayoutId id, const Flex& f, Size node_size) {
    const Style& s = f.s;
    const bool row = f.row, main_reverse = f.main_reverse, cross_reverse = f.cross_reverse;
    const Edges<float>& pb = f.pb;
    const float pb_w = f.pb_w, pb_h = f.pb_h;
    const float content_w = node_size.width - pb_w, content_h = node_size.height - pb_h;
    const float main_extent = row ? content_w : content_h, cross_extent = row ? content_h : content_w;
    Size extent{0, 0};
    const Known children_parent{content_w, content_h};
    for (const Item& it : f.items) {
        float w = row ? it.target_main : it.target_cross;
        float h = row ? it.target_cross : it.target_main;
        if (!it.placed || it.placed_size.width != w || it.placed_size.height != h)
            compute_node(it.id, {w, h}, {AvailableSpace::definite(w), AvailableSpace::definite(h)},
                         children_parent, Mode::Place);
        float main_pos = main_reverse ? main_extent - it.pos_main - it.target_main : it.pos_main;
        float cross_pos = cross_reverse ? cross_extent - it.pos_cross - it.target_cross : it.pos_cross;
        float x = pb.left + (row ? main_pos : cross_pos);
        float y = pb.top + (row ? cross_pos : main_pos);
        // Relative offsets move the box without moving its neighbours.
        const Style& cs = *it.s;
        if (auto l = cs.inset.left.resolve(content_w))
            x += *l;
        else if (auto r = cs.inset.right.resolve(content_w))
            x -= *r;
        if (auto t = cs.inset.top.resolve(content_h))
            y += *t;
        else if (auto b = cs.inset.bottom.resolve(content_h))
            y -= *b;
        nodes_[it.id].local.origin = {x, y};
        float me_w = row ? (main_reverse ? it.margin_main_start : it.margin_main_end)
                         : (cross_reverse ? it.margin_cross_start : it.margin_cross_end);
        float me_h = row ? (cross_reverse ? it.margin_cross_start : it.margin_cross_end)
                         : (main_reverse ? it.margin_main_start : it.margin_main_end);
        extent.width = std::max(extent.width, x + w + me_w - s.border_widths.left);
        extent.height = std::max(extent.height, y + h + me_h - s.border_widths.top);
    }
    for (LayoutId c : f.absolutes) place_absolute(c, s, s.border_widths, node_size);

    Node& n = nodes_[id];
    const float padding_box_w = node_size.width - s.border_widths.left - s.border_widths.right;
    const float padding_box_h = node_size.height - s.border_widths.top - s.border_widths.bottom;
    n.content = {std::max(padding_box_w, extent.width + pb.right - s.border_widths.right),
                 std::max(padding_box_h, extent.height + pb.bottom - s.border_widths.bottom)};
}

void LayoutTree::place_absolute(LayoutId child, const Style& container, Edges<float> border, Size node_size) {
    const Style& cs = *nodes_[child].style;
    // The containing block is the parent's padding box.
    const float cb_w = std::max(0.0f, node_size.width - border.left - border.right);
    const float cb_h = std::max(0.0f, node_size.height - border.top - border.bottom);
    std::optional<float> left = cs.inset.left.resolve(cb_w), right = cs.inset.right.resolve(cb_w);
    std::optional<float> top = cs.inset.top.resolve(cb_h), bottom = cs.inset.bottom.resolve(cb_h);
    Edges<float> m = resolve_edges(cs.margin, cb_w);
    OwnSizes o = own_sizes(cs, cb_w, cb_h);
    std::optional<float> w = o.width, h = o.height;
    if (!w && left && right) w = cb_w - *left - *right - m.left - m.right;
    if (!h && top && bottom) h = cb_h - *top - *bottom - m.top - m.bottom;
    w = clamp_opt(w, o.min_width, o.max_width);
    h = clamp_opt(h, o.min_height, o.max_height);
    if (cs.aspect_ratio && *cs.aspect_ratio > 0) {
        if (w && !h) h = *w / *cs.aspect_ratio;
        if (h && !w) w = *h * *cs.aspect_ratio;
    }
    const Known parent{cb_w, cb_h};
    if (!w || !h) {
        float room_w = cb_w - left.value_or(0) - right.value_or(0) - m.left - m.right;
        float room_h = cb_h - top.value_or(0) - bottom.value_or(0) - m.top - m.bottom;
        AvailableSpace aw =
            w ? AvailableSpace::definite(*w) : AvailableSpace::definite(std::max(0.0f, room_w));
        AvailableSpace ah =
            h ? AvailableSpace::definite(*h) : AvailableSpace::definite(std::max(0.0f, room_h));
        Size sz = compute_node(child, {w, h}, {aw, ah}, parent, Mode::Measure);
        if (!w) w = clamp_size(sz.width, o.min_width, o.max_width);
        if (!h) h = clamp_size(sz.height, o.min_height, o.max_height);
    }
    Size size = compute_node(child, {*w, *h}, {AvailableSpace::definite(*w), AvailableSpace::definite(*h)},
                             parent, Mode::Place);

    // Without insets the box sits where it would as the only item, following the parent's alignment.
    Edges<float> padding = resolve_edges(container.padding, cb_w);
    const bool row = container.is_row();
    const bool main_reverse = container.flex_direction == FlexDirection::RowReverse ||
                              container.flex_direction == FlexDirection::ColumnReverse;
    auto static_offset = [&](float free, bool along_main) {
        if (along_main) {
            float at = 0;
            switch (container.justify_content) {
                case Justify::Start:
                case Justify::SpaceBetween:
                    at = 0;
                    break;
                case Justify::End:
                    at = free;
                    break;
                case Justify::Center:
                case Justify::SpaceAround:
                case Justify::SpaceEvenly:
                    at = free / 2;
                    break;
            }
            return main_reverse ? free - at : at;
        }
        Align a = cs.align_self.value_or(container.align_items);
        float at = a == Align::End ? free : a == Align::Center ? free / 2 : 0;
        return container.flex_wrap == FlexWrap::WrapReverse ? free - at : at;
    };
    const float content_w = cb_w - padding.left - padding.right,
                content_h = cb_h - padding.top - padding.bottom;
    float x, y;
    if (left)
        x = border.left + *left + m.left;
    else if (right)
        x = border.left + cb_w - *right - m.right - size.width;
    else
        x = border.left + padding.left + m.left +
            static_offset(content_w - size.width - m.left - m.right, row);
    if (top)
        y = border.top + *top + m.top;
    else if (bottom)
        y = border.top + cb_h - *bottom - m.bottom - size.height;
    else
        y = border.top + padding.top + m.top +
            static_offset(content_h - size.height - m.top - m.bottom, !row);
    nodes_[child].local.origin = {x, y};
}

}  // namespace tolvane_board::ui
