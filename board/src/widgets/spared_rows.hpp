#pragma once
// Rows a view built, kept for a while after they stop showing, for a reader who scrolls back to them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "widgets/semantics.hpp"

namespace tolvane_board::semantics {

// The rows of `BuiltRows`, with room for `spare` of those let go besides: the latest let go (of those let
// go together, the nearest the rows shown) show again in a later frame that asks for one of them by its
// index and builds it from the same. Rows let go are spared a few a frame, and show again while they wait;
// the rows past the room, and all of them when the rows stand in another place, are freed a few a frame:
// neither all in the frame that lets them go (the rows a long column builds at once to measure them, say).
//
//     auto frame = kept.frame(same_column);
//     auto row = frame.row(i, [&](const Key& was) { return was == key; },
//                          [&] { return std::pair{build_row(i), key}; });
template <class From>
class SparedRows {
  public:
    using Row = typename BuiltRows<From>::Row;

    explicit SparedRows(std::size_t spare) : spare_(spare) {}

    class Frame {
      public:
        Frame(Frame&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), inner_(std::move(other.inner_)) {}
        Frame& operator=(Frame&&) = delete;
        ~Frame() {
            if (owner_) owner_->let_go(inner_.untaken());
        }

        // Row `index`: last frame's, or a spare one's, when `same(what it was built from)`, its presses
        // registered again; else the element `build()` returns with what it is built from.
        template <class Same, class Build>
        std::shared_ptr<ui::Element> row(std::size_t index, Same&& same, Build&& build) {
            auto& owner = *owner_;
            return inner_.row(index, same, [&]() -> std::pair<std::shared_ptr<ui::Element>, From> {
                if (auto kept = owner.take_waiting(index, same)) {
                    register_again(kept->presses);
                    return {std::move(kept->element), std::move(kept->from)};
                }
                auto& spared = owner.spared_;
                if (auto at = spared.find(index);
                    at != spared.end() && same(std::as_const(at->second.from))) {
                    auto kept = std::move(at->second);
                    spared.erase(at);
                    register_again(kept.presses);
                    return {std::move(kept.element), std::move(kept.from)};
                }
                auto [element, from] = build();
                if constexpr (std::is_convertible_v<decltype(element), std::shared_ptr<ui::Element>>)
                    return {std::move(element), std::move(from)};
                else
                    return {std::make_shared<decltype(element)>(std::move(element)), std::move(from)};
            });
        }

      private:
        friend class SparedRows;
        // The last frame's rows wait in `inner_`, which gives back those it does not show again.
        Frame(SparedRows& owner, bool keep) : owner_(&owner), inner_(owner.rows_.frame(true)) {
            owner.free_some();
            if (keep) return;
            // Rows in another place now: none shows again.
            for (Row& row : inner_.untaken()) owner.retired_.push_back(std::move(row.element));
            for (auto& [index, row] : owner.spared_) owner.retired_.push_back(std::move(row.element));
            owner.spared_.clear();
            for (Batch& batch : owner.waiting_)
                for (Row& row : batch.rows) owner.retired_.push_back(std::move(row.element));
            owner.waiting_.clear();
            owner.waiting_count_ = 0;
            owner.order_.clear();
        }
        SparedRows* owner_;
        typename BuiltRows<From>::Frame inner_;
    };

    // A frame's rows; `keep` false (the rows stand in another place now): none of the last frame's shows,
    // nor any spare one.
    Frame frame(bool keep) { return Frame(*this, keep); }
    // The rows the last frame showed, by index.
    const std::vector<Row>& rows() const { return rows_.rows(); }
    // The rows let go that may show again: spared, and waiting to be; and those waiting to be freed.
    std::size_t spared() const { return spared_.size(); }
    std::size_t waiting() const { return waiting_count_; }
    std::size_t retired() const { return retired_.size(); }

    // How many rows past the spare room are freed a frame, at least.
    static constexpr std::size_t FREED_A_FRAME = 16;
    // How many rows let go are spared a frame, at most; those waiting still show again.
    static constexpr std::size_t SPARED_A_FRAME = 64;

  private:
    // Rows let go together, waiting to be spared a few a frame: putting a thousand in the spare ones at once
    // (those a long column built to measure them, say) would hold up the frame that lets them go.
    struct Batch {
        std::vector<Row> rows;             // by index
        std::vector<std::uint32_t> order;  // places in `rows`, in the order they are spared
        std::vector<bool> out;             // spared, shown again or put by
        std::size_t next = 0;              // in `order`
    };

    // The last frame's rows this one did not show wait to be spared, those farthest from the rows shown
    // first: the reader comes back to the nearest. Of more than the room, the farthest past it are put by
    // at once (they would be the first to go).
    void let_go(std::vector<Row> gone) {
        if (gone.empty()) {
            spare_some();
            return;
        }
        Batch batch;
        batch.order = let_go_order(gone, rows_.rows());
        batch.out.assign(gone.size(), false);
        batch.rows = std::move(gone);
        const std::size_t past = batch.rows.size() > spare_ ? batch.rows.size() - spare_ : 0;
        for (; batch.next < past; ++batch.next) put_by(batch, batch.order[batch.next]);
        waiting_count_ += batch.rows.size() - past;
        waiting_.push_back(std::move(batch));
        // Batches let go in frames close together wait no more than the room between them.
        while (waiting_count_ > spare_) {
            Batch& oldest = waiting_.front();
            const std::uint32_t k = oldest.order[oldest.next++];
            if (!oldest.out[k]) {
                put_by(oldest, k);
                --waiting_count_;
            }
            if (oldest.next == oldest.order.size()) waiting_.erase(waiting_.begin());
        }
        spare_some();
    }

    // Farthest from the rows shown first (of those as far, in the order they came). Those before the rows
    // shown are farther the earlier they come, those after the later: the two are merged, not sorted.
    static std::vector<std::uint32_t> let_go_order(const std::vector<Row>& gone,
                                                   const std::vector<Row>& shown) {
        const auto n = static_cast<std::uint32_t>(gone.size());
        std::vector<std::uint32_t> order;
        order.reserve(n);
        if (shown.empty()) {
            for (std::uint32_t k = 0; k < n; ++k) order.push_back(k);
            return order;
        }
        const std::size_t lo = shown.front().index, hi = shown.back().index;
        std::uint32_t before = 0, after = n;  // [0, before) come before the rows shown, [after, n) after
        while (before < n && gone[before].index < lo) ++before;
        while (after > before && gone[after - 1].index > hi) --after;
        std::uint32_t i = 0, j = n;
        while (i < before && j > after) {
            if (lo - gone[i].index >= gone[j - 1].index - hi)
                order.push_back(i++);
            else
                order.push_back(--j);
        }
        while (i < before) order.push_back(i++);
        while (j > after) order.push_back(--j);
        for (std::uint32_t k = before; k < after; ++k) order.push_back(k);
        return order;
    }

    // The waiting row `index` built from what `same` takes, the latest let go, if any.
    template <class Same>
    std::optional<Row> take_waiting(std::size_t index, Same& same) {
        for (auto batch = waiting_.rbegin(); batch != waiting_.rend(); ++batch) {
            auto at = std::ranges::lower_bound(batch->rows, index, {}, &Row::index);
            if (at == batch->rows.end() || at->index != index) continue;
            const auto k = static_cast<std::size_t>(at - batch->rows.begin());
            if (batch->out[k] || !same(std::as_const(at->from))) continue;  // built from other things
            batch->out[k] = true;
            --waiting_count_;
            return std::move(*at);
        }
        return std::nullopt;
    }
    void put_by(Batch& batch, std::uint32_t k) {
        retired_.push_back(std::move(batch.rows[k].element));
        batch.out[k] = true;
    }

    // Spares up to `SPARED_A_FRAME` waiting rows; the oldest spare ones past the room are put by.
    void spare_some() {
        for (std::size_t n = 0; n < SPARED_A_FRAME && !waiting_.empty();) {
            Batch& batch = waiting_.front();
            const std::uint32_t k = batch.order[batch.next++];
            if (!batch.out[k]) {
                spare(std::move(batch.rows[k]));
                batch.out[k] = true;
                --waiting_count_;
                ++n;
            }
            if (batch.next == batch.order.size()) waiting_.erase(waiting_.begin());
        }
        std::size_t first = 0;
        while (spared_.size() > spare_ && first < order_.size()) {
            const auto [when, index] = order_[first++];
            auto at = spared_.find(index);
            if (at == spared_.end() || at->second.let_go != when) continue;
            retired_.push_back(std::move(at->second.element));
            spared_.erase(at);
        }
        order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(first));
        // The order also names rows shown again or let go again since: written out anew when they are most
        // of it.
        if (order_.size() > 2 * spared_.size() + 64) {
            order_.clear();
            for (const auto& [index, row] : spared_) order_.emplace_back(row.let_go, index);
            std::ranges::sort(order_);
        }
    }
    void spare(Row&& row) {
        const std::uint64_t when = ++let_go_;
        order_.emplace_back(when, row.index);
        Spare spare{std::move(row.from), std::move(row.element), std::move(row.presses), when};
        if (auto at = spared_.lower_bound(row.index); at != spared_.end() && at->first == row.index) {
            retired_.push_back(std::move(at->second.element));
            at->second = std::move(spare);
        } else {
            spared_.emplace_hint(at, row.index, std::move(spare));
        }
    }
    // A few a frame; more while many wait, so that frames letting go more than a few each do not pile
    // them up.
    void free_some() {
        const std::size_t n = std::min(retired_.size(), std::max(FREED_A_FRAME, retired_.size() / 32));
        retired_.erase(retired_.end() - static_cast<std::ptrdiff_t>(n), retired_.end());
    }

    std::size_t spare_;
    BuiltRows<From> rows_;
    struct Spare {
        From from;
        std::shared_ptr<ui::Element> element;
        std::vector<Pressed> presses;
        std::uint64_t let_go = 0;  // when it was let go
    };
    std::map<std::size_t, Spare> spared_;                       // by index
    std::vector<std::pair<std::uint64_t, std::size_t>> order_;  // (let go, index), oldest first
    std::vector<Batch> waiting_;                                // oldest first
    std::size_t waiting_count_ = 0;                             // rows in `waiting_` not yet out
    std::vector<std::shared_ptr<ui::Element>> retired_;         // to be freed, a few a frame
    std::uint64_t let_go_ = 0;
};

}  // namespace tolvane_board::semantics
