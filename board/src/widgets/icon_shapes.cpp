/*
 * Turns an icon's enum value into the three things a caller can ask of it: an asset path, a single
 * character and a complete SVG text. One compile-time table, with a row per icon, feeds the path
 * and the SVG, while the character comes from the enum value alone. Lookups index the table
 * directly by that value, so the row order must match the enumeration, and a compile-time check
 * holds it to that. The SVG is put together anew on each call, according to the family in the
 * icon's row, whereas the paths are built once and kept.
 */
#include "widgets/icon_shapes.hpp"

#include <cstdio>

namespace tolvane_board::icon_shapes {

namespace {

// The stroke every line drawing on the 16-unit grid carries.
#define S16                                                                         \
    "fill=\"none\" stroke=\"black\" stroke-width=\"1.5\" stroke-linecap=\"round\" " \
    "stroke-linejoin=\"round\" "

// Tells body() how to turn a row's content into SVG. Grid16 and Filled content is used as it
// stands, Grid24 content is scaled down inside a group that supplies the stroke, and Bars content
// is a digit from which the rectangles are computed.
enum class Family { Grid16, Grid24, Filled, Bars };

// One row of the table. The views point at string literals, so they stay valid for the whole run
// and a row can be copied freely.
struct Shape {
    // Repeats the row's own position as an enum value. Lookups don't need it; it lets in_order()
    // prove the order and fills ICONS.
    Icon icon;
    // The file name without folder or extension; path() adds both, so "bell" becomes
    // "icons/bell.svg".
    std::string_view stem;
    // Must agree with how the content is written: a Grid16 drawing marked Grid24 would be shrunk
    // to two thirds, and a Grid24 drawing marked Grid16 would lose its stroke and overflow the
    // 16-unit view box.
    Family family;
    // The drawing's elements; for Grid24 without stroke attributes (the group gives them); for Bars the
    // number of full bars.
    std::string_view content;
};

// A new icon's row goes at the position of its enum value. Too many rows fail to compile, and a
// row left out at the end is filled with zero values, whose icon no longer matches its position,
// so the order check fails as well.
constexpr std::array<Shape, ICON_COUNT> SHAPES{{
    {Icon::Bell, "bell", Family::Grid16,
     "<path " S16 "d=\"M4 11V7a4 4 0 0 1 8 0v4l1 1.5H3z\"/><path " S16 "d=\"M6.5 14h3\"/>"},
    {Icon::App, "app", Family::Grid16,
     "<rect " S16 "x=\"2.5\" y=\"3\" width=\"11\" height=\"10\" rx=\"1.5\"/><path " S16 "d=\"M2.5 6h11\"/>"},
    {Icon::Grid, "grid", Family::Grid16,
     "<rect " S16 "x=\"2.5\" y=\"2.5\" width=\"4.5\" height=\"4.5\" rx=\"1\"/><rect " S16
     "x=\"9\" y=\"2.5\" width=\"4.5\" height=\"4.5\" rx=\"1\"/><rect " S16
     "x=\"2.5\" y=\"9\" width=\"4.5\" height=\"4.5\" rx=\"1\"/><rect " S16
     "x=\"9\" y=\"9\" width=\"4.5\" height=\"4.5\" rx=\"1\"/>"},
    {Icon::Folder, "folder", Family::Grid16,
     "<path " S16 "d=\"M2 4.5A1.5 1.5 0 0 1 3.5 3H6l1.5 1.5h5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 "
     "1.5h-9A1.5 1.5 0 0 1 2 "
     "11.5z\"/>"},
    {Icon::Package, "package", Family::Grid16,
     "<path " S16 "d=\"M8 2l5.5 3v6L8 14l-5.5-3V5z\"/><path " S16 "d=\"M2.5 5L8 8l5.5-3M8 8v6\"/>"},
    {Icon::Key, "key", Family::Grid16,
     "<circle " S16 "cx=\"5.5\" cy=\"10.5\" r=\"3\"/><path " S16 "d=\"M7.6 8.4L13 3M11 5l1.5 1.5\"/>"},
    {Icon::Lock, "lock", Family::Grid16,
     "<rect " S16 "x=\"3.5\" y=\"7\" width=\"9\" height=\"6.5\" rx=\"1.5\"/><path " S16
     "d=\"M5.5 7V5a2.5 2.5 0 0 1 5 0v2\"/>"},
    {Icon::Globe, "globe", Family::Grid16,
     "<circle " S16 "cx=\"8\" cy=\"8\" r=\"6\"/><path " S16
     "d=\"M2 8h12M8 2c-2.2 2-2.2 10 0 12M8 2c2.2 2 2.2 10 0 12\"/>"},
    {Icon::Review, "review", Family::Grid16,
     "<path " S16 "d=\"M8 13.5H4v-11h5l3 3v2\"/><circle " S16 "cx=\"10.5\" cy=\"10.5\" r=\"2\"/><path " S16
     "d=\"M12 12l1.5 1.5\"/>"},
    {Icon::File, "file", Family::Grid16,
     "<path " S16 "d=\"M4 2h5l3.5 3.5V14H4z\"/><path " S16 "d=\"M9 2v3.5h3.5\"/>"},
    {Icon::Task, "task", Family::Grid16,
     "<rect " S16 "x=\"2.5\" y=\"2.5\" width=\"11\" height=\"11\" rx=\"2\"/><path " S16
     "d=\"M5.5 8l2 2 3-4\"/>"},
    {Icon::Warning, "warning", Family::Grid16,
     "<path " S16 "d=\"M8 2.5L14 13H2z\"/><path " S16
     "d=\"M8 6.5v3\"/><circle fill=\"black\" cx=\"8\" cy=\"11.25\" r=\"0.75\"/>"},
    {Icon::Again, "again", Family::Grid16,
     "<path " S16 "d=\"M13 8a5 5 0 1 1-1.5-3.5\"/><path " S16 "d=\"M12 2v3h-3\"/>"},
    {Icon::Design, "design", Family::Grid24,
     "<rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"3\"/><path d=\"M3 16l5-5 4 4 3-3 6 6\"/><circle "
     "cx=\"16\" cy=\"8\" r=\"1.5\"/>"},
    {Icon::Paperclip, "paperclip", Family::Grid24,
     "<path d=\"M20 11.5l-8 8a5 5 0 0 1-7-7l8.5-8.5a3.5 3.5 0 0 1 5 5L10 17.5a2 2 0 0 1-3-3l7.5-7.5\"/>"},
    {Icon::Ask, "ask", Family::Grid24,
     "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 "
     "1.6V14\"/><path "
     "d=\"M12 17.5v.01\"/>"},
    {Icon::Build, "build", Family::Grid24,
     "<path d=\"M15 4a5 5 0 0 0-5 6.5L3.5 17a2 2 0 0 0 3 3l6.5-6.5A5 5 0 0 0 20 9l-3 1-3-3z\"/>"},
    {Icon::Eye, "eye", Family::Grid24,
     "<path d=\"M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z\"/><circle cx=\"12\" cy=\"12\" r=\"3\"/>"},
    {Icon::CommentAdd, "comment-add", Family::Grid24,
     "<path d=\"M4 5h16v11H9l-5 4z\"/><path d=\"M12 8v5M9.5 10.5h5\"/>"},
    {Icon::Comment, "comment", Family::Grid24, "<path d=\"M4 5h16v11H9l-5 4z\"/><path d=\"M8 9h8M8 12h5\"/>"},
    {Icon::Strike, "strike", Family::Grid24,
     "<path d=\"M5 12h14\"/><path d=\"M16 6.5c-1-1.5-2.4-2-4-2-2.5 0-4 1.3-4 3 0 1.2.7 2 2 2.5\"/><path "
     "d=\"M8 17.5c1 1.5 2.4 2 4 2 2.5 0 4-1.3 4-3 0-.9-.3-1.6-1-2\"/>"},
    {Icon::Region, "region", Family::Grid24,
     "<rect x=\"4\" y=\"4\" width=\"16\" height=\"16\" rx=\"4\" stroke-dasharray=\"3 2.5\"/><path d=\"M12 "
     "9v6M9 "
     "12h6\"/>"},
    {Icon::Plan, "plan", Family::Grid24,
     "<path d=\"M8 4H6a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2h-2\"/><rect x=\"8\" "
     "y=\"2.5\" width=\"8\" height=\"3\" rx=\"1\"/><path d=\"M8 11h8M8 15h5\"/>"},
    {Icon::Merge, "merge", Family::Grid24,
     "<circle cx=\"6\" cy=\"5\" r=\"2\"/><circle cx=\"6\" cy=\"19\" r=\"2\"/><circle cx=\"18\" cy=\"12\" "
     "r=\"2\"/><path d=\"M6 7v10M6 7c0 4 4 5 10 5\"/>"},
    {Icon::Unlock, "unlock", Family::Grid24,
     "<rect x=\"5\" y=\"11\" width=\"14\" height=\"10\" rx=\"2\"/><path d=\"M8 11V7a4 4 0 0 1 7.5-2\"/>"},
    {Icon::Camera, "camera", Family::Grid24,
     "<path d=\"M3 8a2 2 0 0 1 2-2h2l2-2.5h6L17 6h2a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 "
     "1-2-2z\"/><circle "
     "cx=\"12\" cy=\"12.5\" r=\"3.5\"/>"},
    {Icon::List, "list", Family::Grid24, "<path d=\"M9 6h11M9 12h11M9 18h11M4 6h.01M4 12h.01M4 18h.01\"/>"},
    {Icon::Wait, "wait", Family::Grid24,
     "<path d=\"M7 3h10M7 21h10\"/><path d=\"M8 3c0 5 8 4 8 9s-8 4-8 9\"/><path d=\"M16 3c0 5-8 4-8 9s8 4 8 "
     "9\"/>"},
    {Icon::Shield, "shield", Family::Grid24, "<path d=\"M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z\"/>"},
    {Icon::Clock, "clock", Family::Grid24, "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 7v5l3 2\"/>"},
    {Icon::Terminal, "terminal", Family::Grid24,
     "<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/><path d=\"M7 9l3 3-3 3M12 15h5\"/>"},
    {Icon::Code, "code", Family::Grid24, "<path d=\"M8 7l-5 5 5 5M16 7l5 5-5 5M14 4l-4 16\"/>"},
    {Icon::Check, "check", Family::Grid16, "<path " S16 "d=\"M3.5 8.5l3 3 6-7\"/>"},
    {Icon::Close, "close", Family::Grid16, "<path " S16 "d=\"M4 4l8 8M12 4l-8 8\"/>"},
    {Icon::Circle, "circle", Family::Grid16, "<circle " S16 "cx=\"8\" cy=\"8\" r=\"5\"/>"},
    {Icon::Progress, "progress", Family::Grid16,
     "<circle " S16 "cx=\"8\" cy=\"8\" r=\"5\"/><path fill=\"black\" d=\"M8 3a5 5 0 0 1 0 10z\"/>"},
    {Icon::Blocked, "blocked", Family::Grid16,
     "<circle " S16 "cx=\"8\" cy=\"8\" r=\"5\"/><path " S16 "d=\"M4.5 11.5l7-7\"/>"},
    {Icon::Plus, "plus", Family::Grid16, "<path " S16 "d=\"M8 3v10M3 8h10\"/>"},
    {Icon::ArrowRight, "arrow-right", Family::Grid16, "<path " S16 "d=\"M3 8h10M9 4l4 4-4 4\"/>"},
    {Icon::ArrowLeft, "arrow-left", Family::Grid16, "<path " S16 "d=\"M13 8H3M7 4L3 8l4 4\"/>"},
    {Icon::Play, "play", Family::Filled, "<path fill=\"black\" d=\"M5 3.5v9l7.5-4.5z\"/>"},
    {Icon::External, "external", Family::Grid16,
     "<path " S16 "d=\"M9 3h4v4M13 3L7.5 8.5\"/><path " S16 "d=\"M11.5 9.5V13h-8.5V4.5h3.5\"/>"},
    {Icon::Search, "search", Family::Grid16,
     "<circle " S16 "cx=\"7\" cy=\"7\" r=\"4\"/><path " S16 "d=\"M10 10l3.5 3.5\"/>"},
    {Icon::Branch, "branch", Family::Grid16,
     "<circle " S16 "cx=\"4.5\" cy=\"3.5\" r=\"1.5\"/><circle " S16
     "cx=\"4.5\" cy=\"12.5\" r=\"1.5\"/><circle " S16 "cx=\"11.5\" cy=\"5\" r=\"1.5\"/><path " S16
     "d=\"M4.5 5v6M11.5 6.5c0 3-7 2-7 4.5\"/>"},
    {Icon::PriorityLow, "priority-low", Family::Bars, "1"},
    {Icon::PriorityMedium, "priority-medium", Family::Bars, "2"},
    {Icon::PriorityHigh, "priority-high", Family::Bars, "3"},
    {Icon::PriorityCritical, "priority-critical", Family::Filled,
     "<path fill=\"black\" fill-rule=\"evenodd\" d=\"M4 2.5h8A1.5 1.5 0 0 1 13.5 4v8a1.5 1.5 0 0 1-1.5 "
     "1.5H4A1.5 "
     "1.5 0 0 1 2.5 12V4A1.5 1.5 0 0 1 4 2.5zM7.25 4.5v5h1.5v-5zM7.25 10.5V12h1.5v-1.5z\"/>"},
    {Icon::Agent, "agent", Family::Filled,
     "<path fill=\"black\" d=\"M8 2l1.5 4.5L14 8l-4.5 1.5L8 14l-1.5-4.5L2 8l4.5-1.5z\"/>"},
    {Icon::Settings, "settings", Family::Grid16,
     "<circle " S16 "cx=\"8\" cy=\"8\" r=\"2\"/><circle " S16 "cx=\"8\" cy=\"8\" r=\"4.5\"/><path " S16
     "d=\"M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2\"/>"},
    {Icon::ChevronDown, "chevron-down", Family::Grid16, "<path " S16 "d=\"M4 6l4 4 4-4\"/>"},
    {Icon::ChevronRight, "chevron-right", Family::Grid16, "<path " S16 "d=\"M6 4l4 4-4 4\"/>"},
    {Icon::Decide, "decide", Family::Grid24,
     "<path d=\"M12 21v-9M12 12L6 6M12 12l6-6M6 6V3.5M6 6H3.5M18 6V3.5M18 6h2.5\"/>"},
    {Icon::Since, "since", Family::Grid24,
     "<path d=\"M3 12a9 9 0 1 0 3-6.7\"/><path d=\"M3 3.5V8h4.5\"/><path d=\"M12 8v4l2.5 2.5\"/>"},
    {Icon::Send, "send", Family::Grid24, "<path d=\"M21 3L10 14\"/><path d=\"M21 3l-7 18-4-7-7-4z\"/>"},
    {Icon::Pen, "pen", Family::Grid24, "<path d=\"M16 4l4 4L8 20H4v-4z\"/><path d=\"M13.5 6.5l4 4\"/>"},
}};

#undef S16

// The icons alone, copied out of the table at compile time, because all_icons() hands out a span
// and a span needs the icons side by side in memory.
constexpr std::array<Icon, ICON_COUNT> ICONS = [] {
    std::array<Icon, ICON_COUNT> icons{};
    for (std::size_t i = 0; i < ICON_COUNT; ++i) icons[i] = SHAPES[i].icon;
    return icons;
}();

// The table is in the enumeration's order, so an icon's position is its value.
constexpr bool in_order() {
    // The first row whose icon differs from its index settles the answer; for example, swapping
    // the first two rows fails at i = 0.
    for (std::size_t i = 0; i < ICON_COUNT; ++i)
        if (static_cast<std::size_t>(SHAPES[i].icon) != i) return false;
    return true;
}
// Stops the build when a row is out of place. Without it, shape() and path() would silently return
// another icon's drawing or file name.
static_assert(in_order());

// Constant-time lookup without a bounds check: the icon must be one of the enumerators, with a
// value below ICON_COUNT. The reference is to the static table and never dangles.
const Shape& shape(Icon icon) {
    return SHAPES[static_cast<std::size_t>(icon)];
}

// Numbers in their shortest form: 3, not 3.0; 0.75, not .750.
std::string number(double value) {
    // %g writes at most six significant digits, with an exponent when needed, so any double fits
    // well within 32 characters.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Draws three bars rising from left to right on a common baseline. For i = 0, 1, 2 the x is 3, 7,
// 11, the y is 9, 6, 3 and the height is 4, 7, 10, so y plus height is 13 each time. Changing the
// step of y or of the height alone would break that baseline.
std::string bars(int level) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        out += "<rect x=\"" + number(4 * i + 3) + "\" y=\"" + number(9 - 3 * i) +
               "\" width=\"2.5\" height=\"" + number(3 * i + 4) + "\" rx=\"0.75\" fill=\"black\"";
        // Bars from index `level` on are faded rather than left out, so the icon keeps its outline
        // at each level. Level 2 leaves bars 0 and 1 solid and fades bar 2; level 3 fades none.
        if (i >= level) out += " fill-opacity=\"0.3\"";
        // The element is closed only here, since the opacity attribute above has to land inside
        // the tag.
        out += "/>";
    }
    return out;
}

}  // namespace

// The icons come in enumeration order. The span looks at static storage, so callers may keep it.
std::span<const Icon> all_icons() {
    return ICONS;
}

std::string_view path(Icon icon) {
    // Kept as whole texts so callers may hold the view for the run.
    static const std::array<std::string, ICON_COUNT> paths = [] {
        // Runs on the first call only, and the language makes concurrent first calls wait for it.
        // The strings are not changed afterwards, which keeps the views handed out earlier valid.
        std::array<std::string, ICON_COUNT> out;
        for (std::size_t i = 0; i < ICON_COUNT; ++i) out[i] = "icons/" + std::string(SHAPES[i].stem) + ".svg";
        return out;
    }();
    return paths[static_cast<std::size_t>(icon)];
}

// Maps an icon to a code point in Unicode's private use area, which starts at U+E000: the first
// icon, Bell, gives U+E000 and the next, App, U+E001. Reordering the enumeration therefore changes
// the characters, and text holding the old ones would then mean other icons.
char16_t character(Icon icon) {
    return static_cast<char16_t>(0xE000 + static_cast<unsigned>(icon));
}

// Returns a self-contained SVG document for the icon, always in a 16 by 16 view box whatever grid
// the drawing was made on.
std::string body(Icon icon) {
    const Shape& s = shape(icon);
    std::string content;
    // There is no default case, so a new family needs its own branch; otherwise its content stays
    // empty and the icon comes out blank.
    switch (s.family) {
        // These elements already carry their own fill or stroke attributes, so no group is needed
        // around them.
        case Family::Grid16:
        case Family::Filled:
            content = s.content;
            break;
        case Family::Grid24:
            // Scaling by 0.6667 brings the 24-unit grid to 16 units. The stroke shrinks with it,
            // so 2.25 is drawn as about 1.5, the same weight as the Grid16 drawings; the two
            // numbers have to change together.
            content =
                "<g transform=\"scale(0.6667)\" fill=\"none\" stroke=\"black\" stroke-width=\"2.25\" "
                "stroke-linecap=\"round\" stroke-linejoin=\"round\">" +
                std::string(s.content) + "</g>";
            break;
        case Family::Bars:
            // The content's first character is read as a digit, '2' giving level 2, so a Bars row
            // must not have empty content.
            content = bars(s.content[0] - '0');
            break;
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">" + content + "</svg>";
}

}  // namespace tolvane_board::icon_shapes
