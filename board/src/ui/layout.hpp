#pragma once

// The layer's flexbox engine. A frame builds a fresh tree bottom-up (children first, then their parent),
// computes it once against the window's size, and reads every node's box. Sizes are border-box: a width
// includes padding and border. Leaves may carry a measure callback (text) that says how big their content
// is for a given width.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ui/geometry.hpp"
#include "ui/style.hpp"

namespace tolvane_board::ui {

// How much room a box has along one axis: a definite number of px, or the question "how small / how big
// would you be if you could choose".
struct AvailableSpace {
    enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float value = 0;

    static constexpr AvailableSpace definite(float v) { return {Kind::Definite, v}; }
    static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0}; }
    static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
    constexpr bool is_definite() const { return kind == Kind::Definite; }
    constexpr std::optional<float> as_definite() const {
        if (kind == Kind::Definite) return value;
        return std::nullopt;
    }
    friend constexpr bool operator==(AvailableSpace, AvailableSpace) = default;
};

// Measures a leaf's content box. `width`/`height` are set when that side is already decided; otherwise the
// available space says how much room there is: text breaks at every opportunity for min-content, stays on
// one line for max-content, and for a definite room wraps there and answers the width a browser's
// shrink-to-fit box would take, min(max-content, max(min-content, room)).
// What a leaf answers must not depend on the room along its height (no leaf wraps by height): while it is
// measured, that room may be given as max-content whatever its parent offers.
using MeasureFn = std::function<Size(std::optional<float> width, std::optional<float> height,
                                     AvailableSpace available_width, AvailableSpace available_height)>;

using LayoutId = std::uint32_t;

// Folds a value into a leaf's content key (see `LayoutTree::add_leaf`).
std::uint64_t mix_key(std::uint64_t key, std::uint64_t value);
std::uint64_t mix_key(std::uint64_t key, float value);

class LayoutTree {
  public:
    // `style` is read during `compute`, so it must outlive it. Children must have been added already and
    // belong to no other parent.
    LayoutId add(const Style& style, std::span<const LayoutId> children = {});
    // The same, with `style`'s key as `style_key` gave it: for a box whose style stays as it is from
    // frame to frame, which works its key out once rather than in every frame.
    LayoutId add(const Style& style, std::uint64_t style_key, std::span<const LayoutId> children);
    // `content` says what the measure answers depend on besides the style (a text and its text style):
    // equal values must mean equal answers. A leaf without one is measured afresh every frame, and so is
    // every box around it.
    LayoutId add_leaf(const Style& style, MeasureFn measure, std::optional<std::uint64_t> content = {});
    // The same, with `style`'s key as `style_key` gave it: for styles many leaves share.
    LayoutId add_leaf(const Style& style, std::uint64_t style_key, MeasureFn measure, std::uint64_t content);
    // What a subtree's key takes of a box's style.
    static std::uint64_t style_key(const Style& style);
    // Adds again, in one piece, the subtree the last frame's tree had under `root`, as it was added then
    // (the same styles, which must still live, and the same measures): for an element kept from that
    // frame, whose own elements would add the same nodes. Returns the subtree's root, or none when the
    // last frame had no such subtree (its nodes not one run of ids, or `root` not among them).
    std::optional<LayoutId> add_again(LayoutId root);
    // A subtree's nodes as they were added, kept apart from the frames' trees (`keep_nodes`): for adding it
    // again (`add_kept`) in a frame after the next, once the nodes of the frame it was added in are gone.
    struct KeptNodes {
        struct Node {
            const Style* style = nullptr;
            std::uint64_t key = 0;
            std::uint32_t subtree = 1;
            std::uint32_t first_child = 0;  // in `child_ids`
            std::uint32_t child_count = 0;
            std::uint32_t parent = NONE;   // in `nodes`; none for the root
            std::uint32_t measure = NONE;  // in `measures`, for a leaf that has one
            bool hidden = false;
            bool percent_sized = false;
            bool height_free = true;
            bool indefinite_height_free = true;
        };
        std::vector<Node> nodes;  // in the order of their ids, the root last
        std::vector<MeasureFn> measures;
        std::vector<LayoutId> child_ids;  // children's places in `nodes`
        bool empty() const { return nodes.empty(); }
        void clear() {
            nodes.clear();
            measures.clear();
            child_ids.clear();
        }
    };
    // The most nodes of a subtree `keep_nodes` keeps.
    static constexpr std::size_t KEPT_NODES_MOST = 4096;
    // Copies the subtree this frame's tree has under `root` into `kept`, as `add_again` would add it in the
    // next frame; leaves `kept` empty where `add_again` could not add it (its nodes not one run of ids) or it
    // has more than KEPT_NODES_MOST nodes.
    void keep_nodes(LayoutId root, KeptNodes& kept) const;
    // Adds again, in one piece, the subtree `kept` holds, as `add_again` adds the last frame's: the same
    // styles, which must still live, and the same measures. Returns the subtree's root.
    LayoutId add_kept(const KeptNodes& kept);
    // Counts the frames: `clear` begins the next.
    std::uint64_t frame() const { return frame_; }

    // Lays out the tree under `root` for a window (or parent) of `available` size: the root fills the
    // width unless it has its own, and is as tall as its content unless it has its own height. A subtree
    // may be computed on its own (a list's row), its root then standing at (0, 0).
    void compute(LayoutId root, Size available);

    // After `compute`: the border box relative to the root's top-left corner.
    Bounds bounds(LayoutId id) const;
    // Relative to the parent's border box.
    Bounds local_bounds(LayoutId id) const { return nodes_[id].local; }
    // The extent of the children (with their margins) and the padding after them, from the padding box's
    // top-left corner: what a scroll container can scroll through. At least the padding box.
    Size content_size(LayoutId id) const { return nodes_[id].content; }
    std::span<const LayoutId> children(LayoutId id) const {
        const Node& n = nodes_[id];
        return {child_ids_.data() + n.first_child, n.child_count};
    }
    std::optional<LayoutId> parent(LayoutId id) const {
        if (nodes_[id].parent == NONE) return std::nullopt;
        return nodes_[id].parent;
    }
    const Style& style(LayoutId id) const { return *nodes_[id].style; }
    // Whether the node shows nothing (display none).
    bool hidden(LayoutId id) const { return nodes_[id].hidden; }
    std::size_t size() const { return nodes_.size(); }
    // Forgets every node; keeps the memory for the next frame, and what the last frame's subtrees measured
    // and where they placed their boxes: a subtree built the same again (same styles, same content, same
    // shape) and asked the same is answered from that without being laid out again.
    void clear();

    // Where a node's element and everything under it paint, relative to its border box's top-left corner,
    // as prepaint found it: none until then. A subtree placed again as an earlier frame placed it (same
    // key, same question) gets what that frame's prepaint found for each of its nodes, so the parts of it
    // that do not show need no prepaint to tell where they would paint.
    std::optional<Bounds> ink(LayoutId id) const {
        const Node& n = nodes_[id];
        if (!n.inked) return std::nullopt;
        return n.ink;
    }
    void set_ink(LayoutId id, std::optional<Bounds> ink) {
        Node& n = nodes_[id];
        n.inked = ink.has_value();
        if (ink) n.ink = *ink;
    }
    // Room for the ids of the children of boxes being added, used as a stack: a box pushes its children's
    // ids as they are added, adds itself with them, then pops them. Saves each box a vector of its own.
    std::vector<LayoutId>& pending_children() { return pending_children_; }

    // Calls of measure callbacks during the last `compute`, for checking that results are reused.
    std::size_t measure_calls() const { return measure_calls_; }
    // Boxes laid out or measured afresh during the last `compute` (each question not answered from what
    // was kept counts once), for checking the same.
    std::size_t laid_out() const { return laid_out_; }
    // Subtrees kept from earlier frames; and those of a generation ended, not looked up any more, still
    // being let go.
    std::size_t remembered() const { return memos_.size() + older_memos_.size(); }
    std::size_t retiring() const { return retiring_.size(); }
    // The memos of a generation ended are let go over this many frames, and at least this many a frame:
    // freeing thousands at once holds up a frame.
    static constexpr std::size_t RETIRING_FRAMES = 32;
    static constexpr std::size_t RETIRED_A_FRAME = 128;
    // Subtrees are kept for a generation after the one that last used them; a generation lasts this many
    // frames, or until it holds this many besides those the last frame used.
    static constexpr std::uint64_t MEMO_FRAMES = 600;
    static constexpr std::size_t MEMOS_KEPT = 8192;
    // The most nodes of a subtree whose placement is kept past the frames whose nodes hold it.
    static constexpr std::uint32_t KEPT_PLACEMENT_NODES = 64;
    // The nodes of the placements kept so, those no memo holds any more among them, for checking that
    // their room stays bounded: about twice what the memos hold at most, and KEPT_SPOTS_SLACK more.
    std::size_t kept_placement_nodes() const { return kept_spots_.size(); }
    static constexpr std::size_t KEPT_SPOTS_SLACK = 4096;
    // Whether a column being placed at a known width places those of its items that lay out alike at any
    // height at once, at their content's height, rather than measuring them and placing them after (on by
    // default); off, for checking that both give the same boxes.
    void place_plain_items_first(bool on) { places_first_ = on; }

  private:
    static constexpr LayoutId NONE = ~LayoutId{0};

    struct Known {
        std::optional<float> width, height;
        friend bool operator==(const Known&, const Known&) = default;
    };
    struct Available {
        AvailableSpace width, height;
        friend bool operator==(const Available&, const Available&) = default;
    };
    enum class Mode : std::uint8_t { Measure, Place };

    // Axes on which a box answers with its content's size alone, ignoring its own size, min and max: what
    // a flex container asks of an item for its base size and its automatic minimum.
    enum Raw : std::uint8_t { RawNone = 0, RawWidth = 1, RawHeight = 2 };

    static constexpr std::uint8_t CACHE_SLOTS = 8;
    // The key of an empty box not yet worked out (real keys are odd).
    static constexpr std::uint64_t PENDING_KEY = 2;

    struct CacheEntry {
        Known known;
        Available available;
        Known parent;
        std::uint8_t raw;
        Size result;
    };

    // Where a node of a placed subtree stands and paints: a node's own fields, kept apart from the frame
    // that placed it, and copied in and out of the nodes whole.
    struct PlacedNode {
        Bounds local;
        Size content;
        Bounds ink;
        bool inked = false;
    };

    // What a subtree found as an item of a long flex container (its margins, own sizes, base size and
    // minimum), for the questions that container asked: a long column laid out again, frame after frame,
    // takes its kept rows as items from here rather than working each out again. Made in layout.cpp.
    struct KeptItems;
    struct KeptItemsDeleter {
        void operator()(KeptItems* items) const;
    };
    // Items at least this many to a container are kept so.
    static constexpr std::uint32_t KEPT_ITEMS_FROM = 4;

    // What a subtree answered, kept across frames under its key.
    struct Memo {
        std::uint64_t frame = 0;  // the last frame it was used in
        // The last placement: its question, and where its nodes stand, in id order, in the frame it was
        // made in (this frame's nodes or the last frame's). The nodes themselves are the record: a
        // subtree placed afresh copies nothing while it is placed again frame after frame, and only a
        // small one (KEPT_PLACEMENT_NODES at most) is copied out, once, when a frame leaves it out.
        std::uint64_t placed_frame = 0;
        LayoutId placed_start = 0;
        std::uint32_t placed_count = 0;  // its nodes
        // The same placement copied out of the nodes as they go, with the inks that frame's prepaint
        // found, for a small subtree whose frame's nodes are let go before it is placed again (a row
        // scrolled out of the frames and back); read only once the nodes are gone. Its nodes in
        // `kept_spots_`, none when `kept_count` is 0.
        // Next to the placement's place, so that the end of a frame, which reads and writes these of
        // every memo the last frame placed, mostly cold ones, reads one stretch of each.
        std::uint32_t kept_at = 0, kept_count = 0;
        // Whether its copy was made for it, not shared with one around it: its room is let go with it.
        bool kept_whole = false;
        std::uint8_t used = 0, next = 0;
        std::optional<CacheEntry> placed;
        std::unique_ptr<KeptItems, KeptItemsDeleter> items;
        // Only the first `used` entries are ever read, so the rest are left unwritten.
        union {
            CacheEntry answers[CACHE_SLOTS];
        };
        Memo() {}
    };

    // Where it stands and paints (`local`, `content`, `ink`, `inked`) comes first, as one piece, and with
    // the rest of what a frame's prepaint reads of every node, in one cache line: nodes start on one, and
    // take two.
    struct alignas(64) Node : PlacedNode {
        bool hidden = false;           // display none
        std::uint32_t measure = NONE;  // its measure in `measures_`, for a leaf that has one
        const Style* style = nullptr;
        // The subtree's styles, content and shape, 0 when it cannot be told; its nodes are the ids
        // [id + 1 - subtree, id].
        std::uint64_t key = 0;
        Memo* memo = nullptr;  // found for this frame
        std::uint64_t memo_generation = 0;
        std::uint64_t cache_generation = 0;  // entries from an earlier `compute` are stale
        std::uint32_t subtree = 1;
        std::uint32_t first_child = 0;
        std::uint32_t child_count = 0;
        LayoutId parent = NONE;
        // Its answers in this frame, in `caches_`: given on the first answer kept. Most nodes of a frame
        // lie in subtrees placed from an earlier frame's memory and are never asked, so their nodes stay
        // small to make and to walk.
        std::uint32_t cache = NONE;
        bool computed_root = false;  // the root of a `compute`: others stand relative to it
        std::uint8_t cache_used = 0;
        std::uint8_t cache_next = 0;
        bool percent_sized = false;  // its own size or padding depends on its parent's size
        // What it measures does not depend on the room along its height: a leaf, or a row of such boxes
        // (a column's main size shrinks to the room it is given).
        bool height_free = true;
        // What it measures is the same whether the room along its height is min-content or max-content:
        // a height-free box, or a column of such boxes that does not wrap (a wrapping column breaks its
        // lines at every item under min-content).
        bool indefinite_height_free = true;
    };
    static_assert(sizeof(Node) == 128, "a node's fields fill two cache lines");
    // Only the first `cache_used` entries are ever read, so the rest are left unwritten.
    struct Cache {
        union {
            CacheEntry entries[CACHE_SLOTS];
        };
        // Provided, so that a block made by `emplace_back()` is not zeroed whole first.
        Cache() {}
    };

    struct Item;
    struct Flex;

    LayoutId add_box(const Style& style, const std::uint64_t* style_key, std::span<const LayoutId> children);
    Size compute_node(LayoutId id, Known known, Available available, Known parent, Mode mode,
                      std::uint8_t raw = RawNone);
    Memo* memo_of(LayoutId id);
    // Appends the subtree whose nodes are `from` (one run of ids from `first`, the root last), with their
    // children's ids `from_children` (from `first_child` of its children's run) and the measures in
    // `from_measures` they name, to `to`, `to_children` and `to_measures`, its ids from `base`: what was
    // added of it, nothing of a layout. Returns its root's id.
    template <class From, class To>
    static LayoutId append_subtree(std::span<const From> from, LayoutId first,
                                   std::span<const LayoutId> from_children, std::uint32_t first_child,
                                   const std::vector<MeasureFn>& from_measures, std::vector<To>& to,
                                   std::vector<LayoutId>& to_children, std::vector<MeasureFn>& to_measures,
                                   LayoutId base);
    Size compute_leaf(LayoutId id, Known known, Available available, Known parent, std::uint8_t raw);
    Size compute_flex(LayoutId id, Known known, Available available, Known parent, Mode mode,
                      std::uint8_t raw);
    // The phases of a flex container's layout that lay out its children in turn (the rest are the
    // container's own arithmetic).
    void flex_items(LayoutId id, Flex& f);
    Item flex_item(const Flex& f, LayoutId child);
    bool lays_out_alike(LayoutId id) const;
    void flex_hypothetical_cross_sizes(Flex& f);
    void flex_place(LayoutId id, const Flex& f, Size node_size);
    void place_absolute(LayoutId child, const Style& container, Edges<float> border, Size node_size);

    std::vector<Node> nodes_;
    // The last frame's nodes, as its layout and prepaint left them: what its memos' placements read.
    std::vector<Node> previous_nodes_;
    std::vector<Cache> caches_;
    // Kept apart, so that a node is plain data: a frame's nodes are let go at once.
    std::vector<MeasureFn> measures_;
    std::vector<LayoutId> child_ids_;
    // The last frame's, with its nodes: what `add_again` reads.
    std::vector<MeasureFn> previous_measures_;
    std::vector<LayoutId> previous_child_ids_;
    std::vector<LayoutId> pending_children_;
    // The memos of small subtrees placed in this frame and in the last: at the end of a frame, those the
    // last frame placed and this one did not keep their placement before the last frame's nodes go.
    std::vector<Memo*> placed_now_, placed_before_;
    // The placements kept so, one after another: a subtree copied with the one around it shares its
    // copy. A copy let go stays until the copies still held are moved together, once the room let go is
    // as much as the room held and the slack.
    std::vector<PlacedNode> kept_spots_;
    std::size_t kept_let_go_ = 0;
    void let_go_kept(Memo& memo);
    void pack_kept_spots();
    std::size_t measure_calls_ = 0;
    std::size_t laid_out_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t frame_ = 1;
    // This generation's subtrees, and the last one's not used since.
    std::unordered_map<std::uint64_t, Memo> memos_;
    std::unordered_map<std::uint64_t, Memo> older_memos_;
    // The generation before those, no longer looked up: let go `retire_rate_` a frame. Their copies of
    // placements count as let go as they go, unless the copies were moved together since.
    std::unordered_map<std::uint64_t, Memo> retiring_;
    std::size_t retire_rate_ = RETIRED_A_FRAME;
    bool retiring_holds_kept_ = false;
    void retire_memos(std::size_t count);
    std::uint64_t generation_began_ = 1;
    std::size_t memos_used_ = 0;  // by the frame being laid out
    bool places_first_ = true;
};

}  // namespace tolvane_board::ui
