/*
 * Turns an icon, or the asset path naming one, into an element to draw or into SVG text. Path
 * lookups go through one table built on first use, and elements share documents parsed once per
 * icon. Asset loading skips that cache and returns the drawing's text.
 */
#include "widgets/icons.hpp"

#include <array>
#include <unordered_map>

#include "ui/app.hpp"

namespace tolvane_board::icons {

// The UI thread's alone.
const ui::SvgDocument& drawing(Icon icon) {
    // The enum value is the slot number, so ICON_COUNT must stay above the last enumerator: Pen is
    // 55 of 56. A slot is parsed at its first request and kept until the program ends, which keeps
    // the returned reference valid.
    static std::array<std::optional<ui::SvgDocument>, icon_shapes::ICON_COUNT> documents;
    auto& slot = documents[static_cast<std::size_t>(icon)];
    if (!slot) {
        auto parsed = ui::SvgDocument::parse(icon_shapes::body(icon));
        if (!parsed) ui::ui_fail("an icon's drawing does not parse");
        slot = std::move(*parsed);
    }
    return *slot;
}

ui::Svg icon(Icon icon, ui::Color colour, float size) {
    return ui::svg(drawing(icon)).size(ui::px(size)).flex_grow(0).flex_shrink_0().tint(colour);
}

ui::AnyElement icon(std::string_view path, ui::Color colour, float size) {
    if (auto found = icon_at(path)) return icon(*found, colour, size);
    return ui::div().size(ui::px(size)).flex_grow(0).flex_shrink_0();
}

std::optional<Icon> icon_at(std::string_view path) {
    // Every frame asks for its icons by path: the paths are looked up, not searched for.
    static const std::unordered_map<std::string_view, Icon> by_path = [] {
        std::unordered_map<std::string_view, Icon> out;
        // The keys are views, so the text behind path() has to live as long as this static table.
        for (Icon i : icon_shapes::all_icons()) out.emplace(icon_shapes::path(i), i);
        return out;
    }();
    auto at = by_path.find(path);
    if (at == by_path.end()) return std::nullopt;
    return at->second;
}

std::optional<std::string> Assets::load(std::string_view path) {
    if (auto found = icon_at(path)) return icon_shapes::body(*found);
    return std::nullopt;
}

std::vector<std::string_view> Assets::list(std::string_view prefix) {
    std::vector<std::string_view> out;
    for (Icon i : icon_shapes::all_icons())
        if (icon_shapes::path(i).starts_with(prefix)) out.push_back(icon_shapes::path(i));
    return out;
}

}  // namespace tolvane_board::icons
