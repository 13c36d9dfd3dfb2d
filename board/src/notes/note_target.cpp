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

}  // namespace tolvane_board::notes
