// The layout engine against the boxes headless Chromium gave the same trees written as HTML
// (scripts/gen-layout-cases.py writes fixtures/layout/cases.json).

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "layout_text.hpp"
#include "ui/layout.hpp"

namespace tolvane_board::ui {
namespace {

using nlohmann::json;

struct LayoutCase {
    std::string name;
    json data;
    friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }
};

float number(std::string_view text) {
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{}) throw std::runtime_error("not a number: " + std::string(text));
    (void)end;
    return v;
}

Length length(const std::string& text) {
    if (text == "auto") return kAuto;
    if (text.ends_with("px")) return px(number(std::string_view(text).substr(0, text.size() - 2)));
    if (text.ends_with("rem")) return rem(number(std::string_view(text).substr(0, text.size() - 3)));
    if (text.ends_with("%")) return fraction(number(std::string_view(text).substr(0, text.size() - 1)) / 100);
    if (text == "0") return px(0);
    throw std::runtime_error("not a length: " + text);
}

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
    Style s;
    for (const auto& [key, value] : css.items()) {
        const std::string v = value.get<std::string>();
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
            float w = length(v).value;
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
            auto slash = v.find('/');
            s.aspect_ratio = slash == std::string::npos
                                 ? number(v)
                                 : number(v.substr(0, v.find(' '))) / number(v.substr(slash + 2));
        } else if (key == "flex-direction") {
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
            s.align_content = v == "flex-start"      ? AlignContent::Start
                              : v == "flex-end"      ? AlignContent::End
                              : v == "center"        ? AlignContent::Center
                              : v == "space-between" ? AlignContent::SpaceBetween
                              : v == "space-around"  ? AlignContent::SpaceAround
                              : v == "space-evenly"  ? AlignContent::SpaceEvenly
                                                     : AlignContent::Stretch;
        } else {
            throw std::runtime_error("property " + key);
        }
    }
    return s;
}

std::vector<LayoutCase> load_cases() {
    std::ifstream in(BOARD_UI_FIXTURES "/layout/cases.json");
    if (!in) throw std::runtime_error("missing " BOARD_UI_FIXTURES "/layout/cases.json");
    json all = json::parse(in);
    std::vector<LayoutCase> out;
    for (const json& c : all["cases"]) out.push_back({c["name"].get<std::string>(), c});
    return out;
}

// Adds the tree in pre-order, returning the ids in that order; the root comes first.
LayoutId build(LayoutTree& tree, std::deque<Style>& styles, const json& node, std::vector<LayoutId>& order) {
    const Style& style = styles.emplace_back(style_of(node["style"]));
    std::size_t at = order.size();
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

TEST_P(ChromiumCase, BoxesMatchTheBrowser) {
    const json& c = GetParam().data;
    LayoutTree tree;
    std::deque<Style> styles;
    std::vector<LayoutId> order;
    LayoutId root = build(tree, styles, c["tree"], order);
    tree.compute(root, {c["viewport"][0].get<float>(), c["viewport"][1].get<float>()});
    const json& boxes = c["boxes"];
    ASSERT_EQ(boxes.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const json& b = boxes[i];
        Bounds want{{b[0].get<float>(), b[1].get<float>()}, {b[2].get<float>(), b[3].get<float>()}};
        Bounds got = tree.bounds(order[i]);
        // Chromium lays out in 1/64 px steps.
        constexpr float kTolerance = 0.05f;
        EXPECT_TRUE(std::abs(got.origin.x - want.origin.x) <= kTolerance &&
                    std::abs(got.origin.y - want.origin.y) <= kTolerance &&
                    std::abs(got.size.width - want.size.width) <= kTolerance &&
                    std::abs(got.size.height - want.size.height) <= kTolerance)
            << "node " << i << " (pre-order): got " << got << ", the browser gave " << want;
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, ChromiumCase, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvane_board::ui
