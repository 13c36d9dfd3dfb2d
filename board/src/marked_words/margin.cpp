#include "marked_words/margin.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "ui/window.hpp"

namespace tolvane_board::marked_words {

std::size_t AnchorHash::operator()(const Anchor& a) const {
    bool numbered = a.kind != notes::Spot::Kind::Summary && a.kind != notes::Spot::Kind::BuildSummary;
    std::size_t h = static_cast<std::size_t>(a.kind) * 0x9E3779B97F4A7C15ull;
    return h ^ (numbered ? std::hash<std::uint64_t>{}(a.number) : 0);
}

std::vector<float> place(const std::vector<std::pair<std::optional<float>, float>>& notes) {
    std::vector<float> tops(notes.size(), 0.0f);
    struct Known {
        std::size_t index;
        float y, h;
    };
    std::vector<Known> known;
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (notes[i].first) known.push_back({i, *notes[i].first, notes[i].second});
    std::ranges::stable_sort(known,
                             [](const Known& a, const Known& b) { return std::strong_order(a.y, b.y) < 0; });
    std::vector<std::pair<float, float>> taken;  // [top, bottom with the gap)
    float bottom = 0;
    for (const auto& k : known) {
        float top = std::max(k.y, bottom);
        tops[k.index] = top;
        taken.emplace_back(top, top + k.h + NOTE_GAP);
        bottom = top + k.h + NOTE_GAP;
    }
    float candidate = FIRST_FREE_TOP;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].first) continue;
        float h = notes[i].second;
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& [a, b] : taken) {
                if (candidate < b && a < candidate + h + NOTE_GAP) {
                    candidate = b;
                    moved = true;
                    break;
                }
            }
        }
        tops[i] = candidate;
        taken.emplace_back(candidate, candidate + h + NOTE_GAP);
        candidate += h + NOTE_GAP;
    }
    return tops;
}

bool record(MarginLayout& layout, const std::vector<std::pair<std::string, std::optional<Anchor>>>& notes,
            const std::vector<ui::Bounds>& bounds) {
    if (bounds.empty()) return false;
    bool changed = false;
    float origin = bounds.front().origin.y;
    decltype(layout.tops) tops;
    for (const auto& [anchor, y] : layout.raw_tops) {
        float top = y - origin;
        auto old = layout.tops.find(anchor);
        if (old == layout.tops.end() || std::fabs(old->second - top) > MOVED) changed = true;
        tops.emplace(anchor, top);
    }
    layout.tops = std::move(tops);
    layout.raw_tops.clear();
    for (std::size_t i = 0; i < notes.size() && i + 1 < bounds.size(); ++i) {
        float h = bounds[i + 1].size.height;
        auto [at, fresh] = layout.heights.try_emplace(notes[i].first, h);
        if (fresh) {
            changed = true;
        } else if (std::fabs(at->second - h) > MOVED) {
            at->second = h;
            changed = true;
        } else {
            at->second = h;
        }
    }
    return changed;
}

namespace {

ui::AnyElement leader() {
    auto row =
        ui::div().absolute().top(ui::px(9)).left(ui::px(-32)).width(ui::px(24)).flex_row().gap(ui::px(3));
    for (int i = 0; i < 5; ++i)
        std::move(row).child(ui::div().size(ui::px(1.5f)).rounded(9999).bg(ui::Color::rgb(0x878a98)));
    return row;
}

// Bounds handed in by the column's children after prepaint, read by the column's own callback, which runs
// after theirs.
struct Collected {
    std::vector<std::pair<std::size_t, ui::Bounds>> bounds;
};

}  // namespace

ui::AnyElement margin(std::vector<Note> notes, const std::shared_ptr<MarginLayout>& layout) {
    std::vector<std::pair<std::optional<float>, float>> sizes;
    sizes.reserve(notes.size());
    for (const auto& n : notes) {
        std::optional<float> top;
        if (n.anchor)
            if (auto t = layout->tops.find(*n.anchor); t != layout->tops.end()) top = t->second;
        auto h = layout->heights.find(n.id);
        sizes.emplace_back(top, h == layout->heights.end() ? 0.0f : h->second);
    }
    auto tops = place(sizes);
    float height = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) height = std::max(height, tops[i] + sizes[i].second);

    auto collected = std::make_shared<Collected>();
    auto keep = [collected](std::size_t i) {
        return [collected, i](ui::Bounds b, ui::Window&) { collected->bounds.emplace_back(i, b); };
    };
    std::vector<std::pair<std::string, std::optional<Anchor>>> kept;
    kept.reserve(notes.size());
    // As wide as the margin column: the notes stand in it at its width, whatever their words.
    auto column = ui::div().id("margin").relative().width_full().min_height(ui::px(height));
    std::move(column).child(
        ui::div().absolute().top(ui::px(0)).width(ui::px(0)).height(ui::px(0)).on_bounds(keep(0)));
    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto block =
            ui::div().absolute().top(ui::px(tops[i])).left(ui::px(0)).right(ui::px(0)).on_bounds(keep(i + 1));
        if (notes[i].anchor) std::move(block).child(leader());
        std::move(block).child(std::move(notes[i].element));
        std::move(column).child(std::move(block));
        kept.emplace_back(notes[i].id, notes[i].anchor);
    }
    std::weak_ptr<MarginLayout> weak = layout;
    return std::move(column).on_bounds(
        [collected, kept = std::move(kept), weak](ui::Bounds, ui::Window& window) {
            auto layout = weak.lock();
            if (!layout) return;
            std::vector<ui::Bounds> bounds(kept.size() + 1);
            std::size_t got = 0;
            for (const auto& [i, b] : collected->bounds)
                if (i < bounds.size()) {
                    bounds[i] = b;
                    ++got;
                }
            collected->bounds.clear();
            if (got < bounds.size()) bounds.resize(std::min(bounds.size(), got));
            if (record(*layout, kept, bounds)) window.refresh();
        });
}

ui::AnyElement measured(const Anchor& anchor, ui::AnyElement block,
                        const std::shared_ptr<MarginLayout>& layout) {
    std::weak_ptr<MarginLayout> weak = layout;
    return ui::div()
        .flex_col()
        .on_bounds([weak, anchor](ui::Bounds b, ui::Window&) {
            if (auto layout = weak.lock()) layout->raw_tops[anchor] = b.origin.y;
        })
        .child(std::move(block));
}

std::vector<ui::AnyElement> measure_anchors(
    std::vector<std::pair<std::optional<Anchor>, ui::AnyElement>> children,
    const std::shared_ptr<MarginLayout>& layout) {
    std::vector<ui::AnyElement> out;
    out.reserve(children.size());
    for (auto& [anchor, child] : children)
        out.push_back(anchor ? measured(*anchor, std::move(child), layout) : std::move(child));
    return out;
}

}  // namespace tolvane_board::marked_words
