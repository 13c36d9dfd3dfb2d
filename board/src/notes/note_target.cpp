#include "notes/note_target.hpp"

#include <fmt/format.h>

#include "display.hpp"

namespace tolvane_board::notes {

namespace models = tolvane::models;
using PlaceKind = models::Place::Kind;

namespace {

bool numbered(PlaceKind kind) {
    return kind != PlaceKind::Summary && kind != PlaceKind::BuildSummary;
}

}  // namespace

bool same_place(const models::Place& a, const models::Place& b) {
    return a.kind == b.kind && (!numbered(a.kind) || a.number == b.number);
}

Spot Spot::of(models::Place place) {
    return {static_cast<Kind>(place.kind), numbered(place.kind) ? place.number : 0};
}

std::optional<models::Place> Spot::place() const {
    if (!is_text()) return std::nullopt;
    auto kind_of = static_cast<PlaceKind>(kind);
    return models::Place{kind_of, numbered(kind_of) ? number : 0};
}

bool Spot::operator==(const Spot& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::Summary || kind == Kind::BuildSummary) return true;
    return number == other.number;
}

std::string spot_key(const Spot& spot) {
    using K = Spot::Kind;
    switch (spot.kind) {
        case K::Summary:
            return "summary";
        case K::BuildSummary:
            return "build";
        case K::Demonstration:
            return fmt::format("show-{}", spot.number);
        case K::Caption:
            return fmt::format("caption-{}", spot.number);
        case K::TextCaption:
            return fmt::format("text-caption-{}", spot.number);
        case K::Suggestion:
            return fmt::format("suggestion-{}", spot.number);
        case K::DesignNote:
            return fmt::format("design-note-{}", spot.number);
        case K::Entry:
            return fmt::format("entry-{}", spot.number);
        case K::Details:
            return fmt::format("details-{}", spot.number);
    }
    return {};
}

bool TextTarget::operator==(const TextTarget& other) const {
    return same_place(place, other.place) && quote == other.quote;
}

std::string NoteTarget::describe() const {
    namespace display = tolvane::display;
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, CodeTarget>)
                return display::line_place(t.path, t.line, t.removed);
            else if constexpr (std::is_same_v<T, PreviewTarget>)
                return "The preview";
            else if constexpr (std::is_same_v<T, PresentedTarget>)
                return t.screenshot.url;
            else if constexpr (std::is_same_v<T, PlanTarget>)
                return display::plan_place(t.step, t.quote);
            else if constexpr (std::is_same_v<T, CheckTarget>)
                return fmt::format("Check “{}”", t.name);
            else if constexpr (std::is_same_v<T, FileTarget>)
                return t.path;
            else if constexpr (std::is_same_v<T, TextTarget>)
                return display::text_place(t.place, t.quote);
            else
                return fmt::format("Design {}, {}: {}", t.shown.design, t.shown.title, t.shown.state);
        },
        value);
}

std::string describe(const tolvane::engine::jobs::NewNote& note) {
    namespace display = tolvane::display;
    namespace jobs = tolvane::engine::jobs;
    return std::visit(
        [](const auto& n) -> std::string {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, jobs::CodeNote>)
                return display::line_place(n.path, n.line, n.removed);
            else if constexpr (std::is_same_v<T, jobs::PreviewNote>)
                return n.url;
            else if constexpr (std::is_same_v<T, jobs::PresentedNote>)
                return n.screenshot.url;
            else if constexpr (std::is_same_v<T, jobs::PlanNote>)
                return display::plan_place(n.step, n.quote);
            else if constexpr (std::is_same_v<T, jobs::CheckNote>)
                return fmt::format("Check “{}”", n.name);
            else if constexpr (std::is_same_v<T, jobs::FileNote>)
                return n.path;
            else if constexpr (std::is_same_v<T, jobs::TextNote>)
                return display::text_place(n.place, n.quote);
            else if constexpr (std::is_same_v<T, jobs::DesignNote>)
                return fmt::format("Design {}, {}: {}", n.design, n.title, n.state);
            else if constexpr (std::is_same_v<T, jobs::FindingNote>)
                return display::finding_place(n.noted, n.noted.finding);
            else if constexpr (std::is_same_v<T, jobs::ApprovedNote>)
                return display::anchor_place(n.anchor);
            else if constexpr (std::is_same_v<T, jobs::DecisionNote>)
                return fmt::format("D{}", n.number);
            else
                return fmt::format("Design {}, {}", n.design, n.title);
        },
        note.value);
}

}  // namespace tolvane_board::notes
