#pragma once
// Rows a view built, kept for a while after they stop showing, for a reader who scrolls back to them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "widgets/semantics.hpp"

namespace tolvane_board::semantics {

// The rows of `BuiltRows`, with room for `spare` of those let go besides: the latest let go (of those let
// go together, the nearest the rows shown) show again in a later frame that asks for one of them by its
// index and builds it from the same. The rows past that room, and all of them when the rows stand in
// another place, are freed a few a frame rather than all in the frame that lets them go (the rows a long
// column builds at once to measure them, say).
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
            auto& spared = owner_->spared_;
            return inner_.row(index, same, [&]() -> std::pair<std::shared_ptr<ui::Element>, From> {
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
    // The rows let go that may show again, and those waiting to be freed.
    std::size_t spared() const { return spared_.size(); }
    std::size_t retired() const { return retired_.size(); }

    // How many rows past the spare room are freed a frame, at least.
    static constexpr std::size_t FREED_A_FRAME = 16;

  private:
    // The last frame's rows this one did not show are kept as spare; the oldest spare ones past the room
    // are put by to be freed.
    void let_go(std::vector<Row> gone) {
        const std::vector<Row>& shown = rows_.rows();
        // Those farthest from the rows shown go first: the reader comes back to the nearest. The rows stay
        // where they are; their places are put in that order (of those as far, in the order they came).
        std::vector<std::pair<std::size_t, std::size_t>> by_distance;  // (distance, place in `gone`)
        if (!shown.empty() && gone.size() > 1) {
            const std::size_t lo = shown.front().index, hi = shown.back().index;
            by_distance.reserve(gone.size());
            for (std::size_t k = 0; k < gone.size(); ++k) {
                const std::size_t index = gone[k].index;
                by_distance.emplace_back(index < lo ? lo - index : index > hi ? index - hi : 0, k);
            }
            std::ranges::sort(by_distance, [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
        }
        for (std::size_t n = 0; n < gone.size(); ++n) {
            Row& row = gone[by_distance.empty() ? n : by_distance[n].second];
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
    std::vector<std::shared_ptr<ui::Element>> retired_;         // to be freed, a few a frame
    std::uint64_t let_go_ = 0;
};

}  // namespace tolvane_board::semantics
