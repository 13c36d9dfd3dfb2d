// The layout engine against the boxes headless Chromium gave the same trees written as HTML
// (scripts/gen-layout-cases.py writes fixtures/layout/cases.json). Trees of boxes and stand-in paragraphs
// are laid out by the engine alone; trees holding real text are built from the layer's elements and drawn
// in a window, text shaped in the board's fonts, and their lines are compared as well as their boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "layout_text.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/fonts.hpp"
#include "ui/interactive_text.hpp"
#include "ui/layout.hpp"
#include "ui/test_driver.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {
namespace {

using nlohmann::json;

// Reads cases from a JSON fixture, rebuilds each case's tree and checks the resulting geometry
// against numbers stored beside it. load_cases splits the fixture in two: box cases go through
// build into a bare LayoutTree, text cases through build_element into a window, and those text
// cases that also list hits go through build_pressable and are clicked. All three paths turn CSS
// into a Style with style_of, which throws on a property it does not know. Results are matched to
// expectations by position alone, so the builders must record nodes in pre-order, a parent before
// its children.
struct LayoutCase {
    std::string name;
    json data;
    // gtest finds this overload by argument-dependent lookup, so a failing case is printed by its
    // name rather than by its whole content.
    friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }
};

// Parses the number at the front of the text and ignores what follows it, so callers cut the unit
// off first. from_chars takes no leading space or plus sign and does not depend on the locale;
// text without a number, or out of a float's range, throws.
float number(std::string_view text) {
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{}) throw std::runtime_error("not a number: " + std::string(text));
    (void)end;
    return v;
}

// The suffix picks the unit and is cut off before parsing: "12.5px" gives px(12.5), and "25%"
// gives fraction(0.25), since the layer counts shares from 0 to 1. The only bare number taken is
// "0"; any other throws.
Length length(const std::string& text) {
    if (text == "auto") return AUTO;
    if (text.ends_with("px")) return px(number(std::string_view(text).substr(0, text.size() - 2)));
    if (text.ends_with("rem")) return rem(number(std::string_view(text).substr(0, text.size() - 3)));
    if (text.ends_with("%")) return fraction(number(std::string_view(text).substr(0, text.size() - 1)) / 100);
    if (text == "0") return px(0);
    throw std::runtime_error("not a length: " + text);
}

// Throws on other keywords, so a new one in the fixture has to be mapped here before its case can
// run.
Align align(const std::string& v) {
    if (v == "flex-start") return Align::Start;
    if (v == "flex-end") return Align::End;
    if (v == "center") return Align::Center;
    if (v == "stretch") return Align::Stretch;
    throw std::runtime_error("align " + v);
}

Overflow overflow(const std::string& v) {
    if (v == "visible") return Overflow::Visible;
    if (v == "hidden") return Overflow::Hidden;
    if (v == "scroll") return Overflow::Scroll;
    throw std::runtime_error("overflow " + v);
}

// The CSS longhands the cases use, onto the layer's style.
Style style_of(const json& css) {
    // Starts from the layer's defaults: a property the case does not give keeps whatever Style
    // sets by itself.
    Style s;
    // The order of the keys does not matter, because each longhand writes a field of its own.
    for (const auto& [key, value] : css.items()) {
        // Values must be JSON strings, numbers too ("1", not 1): get throws on another type.
        const std::string v = value.get<std::string>();
        // Shared by the inset, margin and padding branches, which pass the side as the rest of the
        // key: "margin-top" less its first 7 characters is "top".
        auto edge = [&](Edges<Length>& e, const std::string& side) {
            if (side == "top")
                e.top = length(v);
            else if (side == "right")
                e.right = length(v);
            else if (side == "bottom")
                e.bottom = length(v);
            else if (side == "left")
                e.left = length(v);
            else
                throw std::runtime_error("side " + side);
        };
        if (key == "width")
            s.width = length(v);
        else if (key == "height")
            s.height = length(v);
        else if (key == "min-width")
            s.min_width = length(v);
        else if (key == "min-height")
            s.min_height = length(v);
        else if (key == "max-width")
            s.max_width = length(v);
        else if (key == "max-height")
            s.max_height = length(v);
        else if (key == "flex-grow")
            s.flex_grow = number(v);
        else if (key == "flex-shrink")
            s.flex_shrink = number(v);
        else if (key == "flex-basis")
            s.flex_basis = length(v);
        else if (key == "row-gap")
            s.row_gap = length(v);
        else if (key == "column-gap")
            s.column_gap = length(v);
        else if (key == "align-items")
            s.align_items = align(v);
        else if (key == "align-self")
            s.align_self = align(v);
        else if (key == "overflow-x")
            s.overflow_x = overflow(v);
        else if (key == "overflow-y")
            s.overflow_y = overflow(v);
        else if (key == "border-style")
            s.border_style = v == "dashed" ? BorderStyle::Dashed : BorderStyle::Solid;
        else if (key == "display")
            s.display = v == "none" ? Display::None : Display::Flex;
        else if (key == "position")
            s.position = v == "absolute" ? Position::Absolute : Position::Relative;
        else if (key == "top" || key == "right" || key == "bottom" || key == "left")
            edge(s.inset, key);
        else if (key.starts_with("margin-"))
            edge(s.margin, key.substr(7));
        else if (key.starts_with("padding-"))
            edge(s.padding, key.substr(8));
        else if (key.starts_with("border-") && key.ends_with("-width")) {
            // The style holds border widths as plain floats, so only the number of the length is
            // kept: "2px" becomes 2.
            float w = length(v).value;
            // Takes out the side between "border-" (7 characters) and "-width" (6), hence the 13:
            // "border-top-width" has 16 characters, which leaves 3 from position 7, "top".
            std::string side = key.substr(7, key.size() - 13);
            if (side == "top")
                s.border_widths.top = w;
            else if (side == "right")
                s.border_widths.right = w;
            else if (side == "bottom")
                s.border_widths.bottom = w;
            else
                s.border_widths.left = w;
        } else if (key == "aspect-ratio") {
            // Takes a bare number or two numbers with a space on both sides of the slash. In "16 /
            // 9" the slash is at 3, so the first number ends at the space at 2 and the second
            // starts at 5: 16 / 9 = 1.78.
            auto slash = v.find('/');
            s.aspect_ratio = slash == std::string::npos
                                 ? number(v)
                                 : number(v.substr(0, v.find(' '))) / number(v.substr(slash + 2));
        } else if (key == "flex-direction") {
            // The last arm takes "row" and whatever else is not named above it; the keyword
            // choices below work the same way, so a new keyword needs an arm of its own.
            s.flex_direction = v == "column"           ? FlexDirection::Column
                               : v == "row-reverse"    ? FlexDirection::RowReverse
                               : v == "column-reverse" ? FlexDirection::ColumnReverse
                                                       : FlexDirection::Row;
        } else if (key == "flex-wrap") {
            s.flex_wrap = v == "wrap"           ? FlexWrap::Wrap
                          : v == "wrap-reverse" ? FlexWrap::WrapReverse
                                                : FlexWrap::NoWrap;
        } else if (key == "justify-content") {
            s.justify_content = v == "flex-end"        ? Justify::End
                                : v == "center"        ? Justify::Center
                                : v == "space-between" ? Justify::SpaceBetween
                                : v == "space-around"  ? Justify::SpaceAround
                                : v == "space-evenly"  ? Justify::SpaceEvenly
                                                       : Justify::Start;
        } else if (key == "align-content") {
            // What is not named here falls to Stretch, where justify-content above falls to Start.
            s.align_content = v == "flex-start"      ? AlignContent::Start
                              : v == "flex-end"      ? AlignContent::End
                              : v == "center"        ? AlignContent::Center
                              : v == "space-between" ? AlignContent::SpaceBetween
                              : v == "space-around"  ? AlignContent::SpaceAround
                              : v == "space-evenly"  ? AlignContent::SpaceEvenly
                                                     : AlignContent::Stretch;
        } else if (key == "font-size") {
            s.text.font_size = length(v).value;
        } else if (key == "font-weight") {
            s.text.font_weight = static_cast<int>(number(v));
        } else if (key == "font-style") {
            s.text.italic = v == "italic";
        } else if (key == "font-family") {
            std::string family = v;
            // The quotes are CSS syntax and no part of the name: "'Some Face'" becomes "Some
            // Face".
            std::erase(family, '\'');
            s.text.font_family = family;
        } else if (key == "line-height") {
            // A bare number is a multiple of the font size.
            s.text.line_height = v.ends_with("px") ? length(v) : fraction(number(v));
        } else if (key == "white-space") {
            s.text.white_space = v == "nowrap" ? WhiteSpace::NoWrap : WhiteSpace::Normal;
        } else {
            // Stops the case at a property without a mapping, so no box is compared under a style
            // that lacks part of its CSS.
            throw std::runtime_error("property " + key);
        }
    }
    return s;
}

// Cases of boxes and stand-in paragraphs, or cases holding real text.
std::vector<LayoutCase> load_cases(bool with_text) {
    std::ifstream in(BOARD_UI_FIXTURES "/layout/cases.json");
    // The case lists are made while gtest registers the parameterised tests, before any test body
    // runs, so a missing fixture is thrown here and not reported as a failed test.
    if (!in) throw std::runtime_error("missing " BOARD_UI_FIXTURES "/layout/cases.json");
    json all = json::parse(in);
    std::vector<LayoutCase> out;
    for (const json& c : all["cases"]) {
        // Having "lines" marks a case with real text. Comparing that with the flag puts a case in
        // exactly one of the two lists. The JSON is copied, so a case outlives the parsed
        // document.
        if (c.contains("lines") == with_text) out.push_back({c["name"].get<std::string>(), c});
    }
    return out;
}

// The fixture stores a box as [x, y, width, height].
Bounds box_of(const json& b) {
    return {{b[0].get<float>(), b[1].get<float>()}, {b[2].get<float>(), b[3].get<float>()}};
}

// Compares the four numbers one by one, the tolerance itself included. A NaN in either box makes
// its comparison false, so it never passes as near.
bool near(Bounds got, Bounds want, float tolerance) {
    return std::abs(got.origin.x - want.origin.x) <= tolerance &&
           std::abs(got.origin.y - want.origin.y) <= tolerance &&
           std::abs(got.size.width - want.size.width) <= tolerance &&
           std::abs(got.size.height - want.size.height) <= tolerance;
}

// Adds the tree in pre-order, returning the ids in that order; the root comes first.
LayoutId build(LayoutTree& tree, std::deque<Style>& styles, const json& node, std::vector<LayoutId>& order) {
    // The tree refers to the style instead of owning it. A deque leaves its elements in place as
    // it grows; a vector would move them and leave earlier nodes with dangling references.
    const Style& style = styles.emplace_back(style_of(node["style"]));
    std::size_t at = order.size();
    // Holds this node's place before its children take theirs, as its id is known only once they
    // have been added. A root with leaves a and b is added to the tree as a, b, root, yet order
    // ends as root, a, b.
    order.push_back(0);
    LayoutId id;
    if (node.contains("text")) {
        testing_text::Paragraph p{node["text"]["words"].get<std::vector<float>>(),
                                  node["text"]["line"].get<float>()};
        id = tree.add_leaf(style, testing_text::measure(p));
    } else {
        std::vector<LayoutId> children;
        for (const json& c : node["children"]) children.push_back(build(tree, styles, c, order));
        id = tree.add(style, children);
    }
    order[at] = id;
    return id;
}

class ChromiumCase : public ::testing::TestWithParam<LayoutCase> {};

// Lays the tree out at the case's viewport and compares node by node. The tolerance of 0.05 px
// leaves room for three of the browser's steps (3 / 64 = 0.047).
TEST_P(ChromiumCase, BoxesMatchTheBrowser) {
    const json& c = GetParam().data;
    LayoutTree tree;
    std::deque<Style> styles;
    std::vector<LayoutId> order;
    LayoutId root = build(tree, styles, c["tree"], order);
    tree.compute(root, {c["viewport"][0].get<float>(), c["viewport"][1].get<float>()});
    const json& boxes = c["boxes"];
    // A fatal check: with different counts the loop would pair boxes with the wrong nodes or index
    // past the end.
    ASSERT_EQ(boxes.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        Bounds want = box_of(boxes[i]);
        Bounds got = tree.bounds(order[i]);
        // Chromium lays out in 1/64 px steps.
        EXPECT_TRUE(near(got, want, 0.05f))
            << "node " << i << " (pre-order): got " << got << ", the browser gave " << want;
    }
}

// The case's name becomes part of the test's name, so names in the fixture must be unique and made
// of letters, digits and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Layout, ChromiumCase, ::testing::ValuesIn(load_cases(false)),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The elements of a case in pre-order, as the window drew them; the text leaves also on their own.
struct Built {
    // Borrowed pointers: the elements belong to the tree handed to the window, and hold good only
    // as long as that tree does.
    std::vector<const Element*> order;
    // Pairs a text with its node in the case's JSON, which the test parameter owns.
    std::vector<std::pair<const Text*, const json*>> texts;
};

AnyElement build_element(const json& node, Built& built) {
    if (node.contains("content")) {
        auto t = std::make_unique<Text>(text(node["content"].get<std::string>()));
        // Recorded before the unique_ptr is moved on: the move passes ownership and leaves the
        // object at the same address.
        built.order.push_back(t.get());
        // Only the content is read from a text node; the font properties are set on the Divs
        // around it.
        built.texts.emplace_back(t.get(), &node);
        return AnyElement(std::move(t));
    }
    auto d = std::make_unique<Div>(div());
    d->style() = style_of(node["style"]);
    // Must come before the children are built, or the order would no longer be pre-order and boxes
    // would be compared with the wrong elements.
    built.order.push_back(d.get());
    for (const json& c : node["children"]) d->child(build_element(c, built));
    return AnyElement(std::move(d));
}

class ChromiumTextCase : public ::testing::TestWithParam<LayoutCase> {
  protected:
    // gtest runs this once before the first test of a suite, and for ChromiumHitCase too, which
    // inherits it.
    static void SetUpTestSuite() {
        tolvane_board::testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
};

TEST_P(ChromiumTextCase, BoxesAndLinesMatchTheBrowser) {
    const json& c = GetParam().data;
    FakeClock clock;
    // The app is built on the clock and the window on the app; declared in this order, they are
    // destroyed in reverse, the window first.
    App app{clock, 1};
    Window window{app, {c["viewport"][0].get<float>(), c["viewport"][1].get<float>()}};
    Built built;
    window.set_root([&](Window&) {
        // The window may call this again for another frame. Starting over drops pointers into the
        // tree before and keeps the counts those of one tree.
        built = {};
        return build_element(c["tree"], built);
    });
    // Bounds and text layouts are read only after this, once the window has drawn.
    app.settle();

    // Text is shaped by another engine than the browser's, from the same font files: positions agree to
    // within half a pixel, and every line breaks at the same character.
    constexpr float tolerance = 0.5f;
    const json& boxes = c["boxes"];
    ASSERT_EQ(boxes.size(), built.order.size());
    for (std::size_t i = 0; i < built.order.size(); ++i) {
        Bounds want = box_of(boxes[i]);
        Bounds got = built.order[i]->bounds();
        EXPECT_TRUE(near(got, want, tolerance))
            << "node " << i << " (pre-order): got " << got << ", the browser gave " << want;
    }
    const json& lines = c["lines"];
    // The fixture has one list of lines for each text, in the same pre-order as built.texts.
    ASSERT_EQ(lines.size(), built.texts.size());
    for (std::size_t t = 0; t < built.texts.size(); ++t) {
        const auto& [element, node] = built.texts[t];
        SCOPED_TRACE("text \"" + (*node)["content"].get<std::string>() + "\"");
        // Fatal because the layout is dereferenced below.
        ASSERT_TRUE(element->text_layout());
        // The rows of every paragraph (a line break starts one), in offsets of the whole text.
        std::vector<std::size_t> want_starts, got_starts;
        std::vector<float> got_widths;
        std::size_t paragraph_start = 0;
        // Boundaries count from their own paragraph's start, so that start is added. With "ab cd"
        // wrapped before "cd" and then a line break and "ef", the boundary 3 gives 3, the next
        // paragraph starts at 5 + 1 = 6, and got_starts is {3, 6}.
        for (const WrappedLine& p : element->text_layout()->paragraphs()) {
            // The first paragraph starts at 0 and is left out, as the expected list also begins
            // with the second line. Later ones start at 1 or more, even after an empty paragraph.
            if (paragraph_start > 0) got_starts.push_back(paragraph_start);
            for (std::size_t b : p.wrap_boundaries()) got_starts.push_back(paragraph_start + b);
            for (std::size_t r = 0; r < p.row_count(); ++r) got_widths.push_back(p.row_width(r));
            // The added 1 is the line break, which is in the whole text but in no paragraph.
            paragraph_start += p.len() + 1;
        }
        // A line is stored as [offset it starts at, width].
        for (std::size_t l = 1; l < lines[t].size(); ++l)
            want_starts.push_back(lines[t][l][0].get<std::size_t>());
        EXPECT_EQ(got_starts, want_starts) << "where lines after the first begin";
        // Widths are compared only when the rows are the same ones; otherwise line l would be
        // another piece of text, or got_widths could be too short. The remaining texts are still
        // checked.
        if (got_starts != want_starts) continue;
        for (std::size_t l = 0; l < lines[t].size(); ++l) {
            float want = lines[t][l][1].get<float>(), got = got_widths[l];
            EXPECT_NEAR(got, want, tolerance) << "the width of line " << l;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, ChromiumTextCase, ::testing::ValuesIn(load_cases(true)),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The case's tree with its one text made interactive: each press reports the offset it landed on.
AnyElement build_pressable(const json& node, std::optional<std::size_t>& pressed) {
    // The text gets the fixed id "hit", by which the test finds it, so a case with hits should
    // hold one text. The handler keeps a reference to pressed, which must live as long as presses
    // can arrive.
    if (node.contains("content")) {
        return interactive_text("hit", text(node["content"].get<std::string>()))
            .on_mouse_down(MouseButton::Left, [&pressed](const MouseDownEvent&, std::size_t offset, Window&) {
                pressed = offset;
            });
    }
    Div d = div();
    d.style() = style_of(node["style"]);
    for (const json& c : node["children"]) d.child(build_pressable(c, pressed));
    return AnyElement(std::move(d));
}

std::vector<LayoutCase> load_hit_cases() {
    std::vector<LayoutCase> out;
    // The vector is a temporary that lives until the loop ends, so its cases can be moved out
    // rather than copied.
    for (LayoutCase& c : load_cases(true)) {
        if (c.data.contains("hits")) out.push_back(std::move(c));
    }
    return out;
}

class ChromiumHitCase : public ChromiumTextCase {};

// A press in wrapped text lands on the character boundary the browser puts the caret on at that point.
TEST_P(ChromiumHitCase, PressesLandWhereTheBrowserPutsTheCaret) {
    const json& c = GetParam().data;
    TestDriver driver({c["viewport"][0].get<float>(), c["viewport"][1].get<float>()});
    std::optional<std::size_t> pressed;
    driver.show([&](Window&) { return build_pressable(c["tree"], pressed); });
    // The cast gives null both when nothing has the id and when the element is of another type;
    // the check below covers the two.
    const auto* element = dynamic_cast<const InteractiveText*>(driver.window().find("hit"));
    ASSERT_NE(element, nullptr);
    const TextLayout& layout = *element->text_layout();
    constexpr float tolerance = 0.5f;
    for (const json& hit : c["hits"]) {
        // A hit is stored as [x, y, offset the browser gave].
        const Point at{hit[0].get<float>(), hit[1].get<float>()};
        const std::size_t want = hit[2].get<std::size_t>();
        ASSERT_TRUE(element->bounds().contains(at)) << "the point " << at << " is off the text's box";
        // Without this, a press that reached nothing would pass for the one before it.
        pressed.reset();
        driver.click(at);
        ASSERT_TRUE(pressed.has_value()) << "a press at " << at << " reached no text";
        const std::size_t got = *pressed;
        if (got == want) continue;
        // Positions agree to within half a pixel (see above): a point that close to the middle between two
        // neighbouring boundaries of one row may go to either.
        const std::optional<Point> a = layout.position_for_index(std::min(got, want)),
                                   b = layout.position_for_index(std::max(got, want));
        const std::vector<std::size_t> boundaries = grapheme_boundaries(layout.text());
        // The first boundary past the smaller offset is the larger one only when nothing lies
        // between. With boundaries {0, 1, 2, 5}, offsets 2 and 5 are neighbours, 1 and 5 are not.
        const auto next = std::upper_bound(boundaries.begin(), boundaries.end(), std::min(got, want));
        const bool neighbours = next != boundaries.end() && *next == std::max(got, want);
        // Equal y means one row. With the two boundaries at x 10 and 18 the middle is 14: a press
        // at 14.4 may go to either, one at 14.6 may not.
        if (a && b && neighbours && a->y == b->y && std::abs(at.x - (a->x + b->x) / 2) <= tolerance) continue;
        // Used for the message alone; an offset without a position is shown at x -1.
        auto x_of = [&](std::size_t offset) {
            return layout.position_for_index(offset).value_or(Point{-1, -1}).x;
        };
        // Does not end the test, so the case's other points are still tried.
        ADD_FAILURE() << "at " << at << " the layer gave offset " << got << " (at x " << x_of(got)
                      << "), the browser " << want << " (at x " << x_of(want) << ")";
    }
}

// These cases also run in ChromiumTextCase; the suite's name keeps the two tests' full names
// apart.
INSTANTIATE_TEST_SUITE_P(Layout, ChromiumHitCase, ::testing::ValuesIn(load_hit_cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvane_board::ui
