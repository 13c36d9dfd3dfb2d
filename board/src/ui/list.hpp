#pragma once

// Virtual lists: only the rows that show (and a margin around them) are built and laid out each frame.
// `uniform_list` is for rows of one fixed height (it measures the first row unless told the height);
// `list` takes rows of any height, measures them as they come into view, and can hold its content to the
// bottom (a log that follows its newest line).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/scroll.hpp"

namespace tolvane_board::ui {

// What a row of a uniform list is built from, as its builder says: equal keys must mean equal rows.
struct RowKey {
    std::array<std::uint64_t, 4> words{};
    friend bool operator==(const RowKey&, const RowKey&) = default;
};

// Reads and steers a uniform list; keep it in the view to scroll from outside.
class UniformListHandle {
  public:
    // Rows a list keeps from one frame to the next (see `UniformList::keep_rows`), in row order.
    struct KeptRows {
        std::vector<std::size_t> index;
        std::vector<std::optional<RowKey>> key;
        std::vector<std::unique_ptr<Element>> row;
    };
    struct State {
        ScrollState scroll;
        float item_height = 0;
        std::size_t item_count = 0;
        std::optional<std::size_t> scroll_to;
        std::pair<std::size_t, std::size_t> rendered{0, 0};  // [first, last) built in the last frame
        // The last frame's rows, and the width they were laid out at.
        KeptRows kept;
        float kept_width = -1;
        // Rows the last frame let go, freed by the next: a pointer handler of the frame before may still
        // be running while a frame is drawn, as with the window's own elements.
        std::vector<std::unique_ptr<Element>> retired;
        std::size_t built = 0;  // rows the last frame built rather than kept
    };

    UniformListHandle() : state_(std::make_shared<State>()) {}
    float offset() const { return state_->scroll.offset.y; }
    // How far rows wider than the list are moved left.
    float sideways() const { return state_->scroll.offset.x; }
    float max_offset() const { return state_->scroll.max.y; }
    void set_offset(float y);
    // Brings the item into view in the next frame, as little as possible.
    void scroll_to_item(std::size_t index);
    std::pair<std::size_t, std::size_t> rendered_range() const { return state_->rendered; }
    // How many of the rows in view the last frame built (the others it kept from the frame before).
    std::size_t rows_built() const { return state_->built; }
    const std::shared_ptr<State>& state() const { return state_; }

  private:
    std::shared_ptr<State> state_;
};

class UniformList : public Element, public Styled<UniformList> {
  public:
    // Builds the rows [begin, end).
    using RenderRange = std::function<std::vector<AnyElement>(std::size_t begin, std::size_t end, Window&)>;

    UniformList(ElementId id, std::size_t count, RenderRange render);
    UniformList&& track_scroll(const UniformListHandle& handle) {
        state_ = handle.state();
        return std::move(*this);
    }
    UniformList&& item_height(float height) {
        item_height_ = height;
        return std::move(*this);
    }
    // Rows that may be wider than the list (lines of code, never wrapped): each is laid out `width` wide
    // where that is wider than the list, and a sideways turn of the wheel moves them all.
    UniformList&& row_width(float width) {
        row_width_ = width;
        return std::move(*this);
    }
    // Says what a row is built from; none: it is built every frame.
    using KeyOf = std::function<std::optional<RowKey>(std::size_t index)>;
    // Told of each row kept, in row order among the rows built: for what a builder records as it builds.
    using Kept = std::function<void(std::size_t index, Element& row)>;
    // Keeps rows from one frame to the next: a row in view whose key is the one it had in the last frame,
    // at the same width, is shown again rather than built again. Needs a given item height; rows are
    // then built one at a time, in order.
    UniformList&& keep_rows(KeyOf key, Kept kept = {}) {
        key_of_ = std::move(key);
        kept_ = std::move(kept);
        return std::move(*this);
    }

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window& window) override;

  private:
    std::size_t count_;
    RenderRange render_;
    std::optional<float> item_height_;
    float row_width_ = 0;
    std::shared_ptr<UniformListHandle::State> state_;
    KeyOf key_of_;
    Kept kept_;
    bool keeps_ = false;  // this frame's rows are in the state's `kept`, not in `rows_`
    std::vector<std::unique_ptr<Element>> rows_;
    std::unique_ptr<Element> probe_;  // the row measured for the height, kept while the frame refers to it
    Bounds clip_;
};

UniformList uniform_list(ElementId id, std::size_t count, UniformList::RenderRange render);

enum class ListAlignment { Top, Bottom };

// The state of a variable-height list, kept by the view across frames.
class ListState {
  public:
    // `overdraw` is how many px beyond the viewport, above and below, rows are built.
    ListState(std::size_t count, ListAlignment alignment, float overdraw = 0);

    std::size_t item_count() const;
    // A fresh set of items: every height is measured again.
    void reset(std::size_t count);
    // Items [begin, end) were replaced by `inserted` new ones.
    void splice(std::size_t begin, std::size_t end, std::size_t inserted);
    // A fresh set of `count` items of which the first ones are the old items from `dropped` on, unchanged
    // (a log whose oldest lines were let go): those keep their measured heights, the rest are measured as
    // they come. Otherwise as `reset`: the list starts again at its top, or holds to its end.
    void trim_front(std::size_t dropped, std::size_t count);

    // Which item is at the top of the viewport, and how far it is scrolled past.
    struct ScrollTop {
        std::size_t item = 0;
        float offset = 0;
        friend bool operator==(const ScrollTop&, const ScrollTop&) = default;
    };
    ScrollTop logical_scroll_top() const;
    // Takes effect in the next frame, which measures what it needs to.
    void scroll_to(ScrollTop top);
    void scroll_to_item(std::size_t index) { scroll_to({index, 0}); }
    // Positive moves towards the end.
    void scroll_by(float distance);
    // For a bottom-aligned list: whether it holds to its end as items come.
    bool follows_end() const;
    // For a bottom-aligned list: while its items are fewer than fill the viewport, they stand at its top
    // (a feed read from the top) rather than at its bottom.
    void short_at_top();
    std::pair<std::size_t, std::size_t> rendered_range() const;
    // How many rows the last frame built rather than kept from the frame before (see `List::keep_rows`).
    std::size_t rows_built() const;
    // Rows never measured are measured in a frame only until `share` of it has passed by the window's
    // measuring clock (one at least): the rest show in the frames after, which the list asks for. Rows of
    // costly text then open without a long frame, the rows nearest the list's anchor first.
    void measure_within(Duration share);
    // Whether the last frame left rows to measure to the frames after it, and so asked for the next.
    bool measuring_on() const;
    // The width the last frame laid the rows out at; negative before the first.
    float row_width() const;

    struct Impl;
    const std::shared_ptr<Impl>& impl() const { return impl_; }

  private:
    std::shared_ptr<Impl> impl_;
};

class List : public Element, public Styled<List> {
  public:
    using RenderItem = std::function<AnyElement(std::size_t index, Window&)>;
    List(ListState state, RenderItem render);
    // Says what an item's row is built from; none: it is built every frame.
    using KeyOf = std::function<std::optional<RowKey>(std::size_t index)>;
    // Keeps rows from one frame to the next: a row the last frame built or kept, at the same width, is
    // laid out and shown again rather than built again where this frame's item has the key it had, at
    // whatever index the item now stands. Equal keys must mean equal rows.
    List&& keep_rows(KeyOf key) {
        key_of_ = std::move(key);
        return std::move(*this);
    }

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window& window) override;

  private:
    struct Frame;                                               // one frame's rows as they are measured
    using Placed = std::vector<std::pair<std::size_t, float>>;  // item, y from the content's top
    // The wheel over the list's box scrolls it.
    void listen_for_scroll(Window& window, Bounds bounds);
    // Prepaints the placed rows and keeps every row the frame built while its layout refers to them.
    void show_rows(Frame& frame, const Placed& placed, Bounds content);

    ListState state_;
    RenderItem render_;
    KeyOf key_of_;
    std::vector<std::unique_ptr<Element>> rows_;
    std::vector<std::unique_ptr<Element>>
        offscreen_;       // measured, not shown; the frame's layout refers to them
    bool keeps_ = false;  // this frame's rows are the state's, not in `rows_`
    Bounds clip_;
};

List list(ListState state, List::RenderItem render);

// The rows of a long column that stands inside a scrolled box (the document scrolls, not the column),
// kept by the view from frame to frame. A frame builds the rows that show (within `overdraw` px of the
// box's viewport, where the last frame placed them) and the rows whose height isn't known yet at the
// column's width; every other row stands in as an empty box of the height it was measured at. A row is
// measured once for as long as its key stays the same, and a frame costs what shows, not what the column
// holds. A built row is measured again as it is laid out, so a key that misses a change costs a frame.
//
//     rows->begin(keys, scroll);
//     for (std::size_t i = 0; i < keys.size(); ++i)
//         column.child(rows->shows(i) ? rows->measured(i, build(i)) : rows->spacer(i));
//     return rows->column(std::move(column));
//
// A run of rows that don't show may stand in as one box (`spacers`), given the column's gap.
class ColumnRows {
  public:
    explicit ColumnRows(float overdraw = 600) : overdraw_(overdraw), shared_(std::make_shared<Shared>()) {}

    // Starts a frame of the rows with these keys (equal keys: rows of equal height at one width), in the
    // box `scroll` scrolls.
    void begin(const std::vector<std::uint64_t>& keys, const ScrollHandle& scroll);
    // Whether row i is built this frame.
    bool shows(std::size_t i) const { return i < count_ && (showing_[i / 64] >> (i % 64) & 1); }
    // The first row at or after `i` built this frame, or the count of rows where none is: a frame passes
    // over a long run of rows that don't show a word of them at a time, not a row at a time.
    std::size_t next_shown(std::size_t i) const;
    // Builds row i this frame wherever it stands (a row being edited or marked, whose parts others find).
    void show(std::size_t i) {
        if (i < count_) showing_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    // Row i as built, its place and height recorded when it is laid out.
    Div measured(std::size_t i, Div row) const;
    // Row i's stand-in: an empty box of the height it was measured at.
    Div spacer(std::size_t i) const;
    // What is told, as a run of stand-ins is laid out, of each row's top in the window.
    using Placed = std::function<void(std::size_t i, float top)>;
    // The stand-in of rows [first, last), none of them built, which follow each other in a column that
    // sets them `gap` apart: one empty box as tall as they and their gaps were measured at, so a long
    // column of unseen rows costs a frame one element rather than one for each.
    Div spacers(std::size_t first, std::size_t last, float gap, Placed placed = {}) const;
    // The column the rows stand in, its place and width recorded.
    Div column(Div column) const;
    // How many rows this frame builds.
    std::size_t built() const;

  private:
    struct Shared {
        float width = -1;                                  // the column's width as last laid out
        std::optional<float> top;                          // its top in the scrolled content, last frame
        float window_top = 0;                              // and in the window
        std::unordered_map<std::uint64_t, float> heights;  // by key, at `width`
        std::vector<std::optional<float>> tops;            // each row's top in the window, last frame
        std::vector<std::uint64_t> keys;                   // this frame's
        std::vector<std::uint64_t> fresh;                  // the keys of the rows this frame measured
        std::shared_ptr<ScrollState> scroll;
        // Each row's height as `heights` had it for `keys` (negative: not measured), looked up again only
        // when the keys or the heights changed: a frame of a long column would otherwise look up every
        // row's height, several times over.
        std::vector<float> row_heights;
        std::uint64_t heights_changes = 0;                 // counts the changes to `heights`
        std::uint64_t row_heights_at = ~std::uint64_t{0};  // the count `row_heights` follows
        // The sums of `row_heights` (unmeasured rows as 0) before each row, kept with them: a run of
        // stand-ins is as tall as two of them say, however many rows it holds.
        std::vector<double> sums;
        std::vector<std::uint32_t> unmeasured;  // how many rows before each `row_heights` has none for
        // A run of stand-ins the last layout put clear of the view: its rows' tops follow from its own and
        // the sums, so none is written, nor read, one by one.
        struct Run {
            std::size_t first, last;
            float top, gap;  // in the window
        };
        std::vector<Run> runs;         // in row order; the rows in none have their tops in `tops`
        std::uint64_t frame = 0;       // counts `begin`
        std::uint64_t runs_frame = 0;  // the frame whose layout `runs` are of
        // Row i's height, 0 when not measured.
        float height_of(std::size_t i) const;
        // The heights of rows [first, last) added up.
        float heights_of(std::size_t first, std::size_t last) const;
        // Row i's top in the window as its run put it (the sums those rows were laid out at).
        float top_in(const Run& run, std::size_t i) const;
        // Writes the runs' rows' tops one by one, at the heights they were laid out at, and lets the runs go.
        void spell_out_runs();
        // Called first by each row's, run's and the column's layout: a frame laid out anew puts its rows
        // again, so the runs of an earlier one go.
        void laid_out();
    };
    float overdraw_;
    std::shared_ptr<Shared> shared_;
    // Whether each row is built this frame, a bit each, 64 rows a word; the bits past `count_` are clear.
    std::vector<std::uint64_t> showing_;
    std::size_t count_ = 0;
    // Clears rows [first, last) from those built.
    void hide(std::size_t first, std::size_t last);
};

}  // namespace tolvane_board::ui
