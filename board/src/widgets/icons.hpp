#pragma once
// The icon element and the asset source that serves the icons' drawings by path ("icons/bell.svg").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "widgets/icon_shapes.hpp"

namespace tolvane_board::icons {

using icon_shapes::Icon;

// The icon at `size` × `size` px, neither growing nor shrinking, in `colour` (parts drawn at partial
// opacity keep it).
ui::Svg icon(Icon icon, ui::Color colour, float size);
// The icon whose asset path this is; an unknown path gives an empty box of the size.
ui::AnyElement icon(std::string_view path, ui::Color colour, float size);

// The icon with exactly this asset path.
std::optional<Icon> icon_at(std::string_view path);
// The icon's drawing, parsed once and shared by every element that shows it.
const ui::SvgDocument& drawing(Icon icon);

// The application's assets: the icons' drawings.
class Assets {
  public:
    // The drawing at exactly this path; none for any other path.
    static std::optional<std::string> load(std::string_view path);
    // The paths that begin with `prefix`, in the icons' order; all of them for an empty prefix.
    static std::vector<std::string_view> list(std::string_view prefix);
};

}  // namespace tolvane_board::icons
