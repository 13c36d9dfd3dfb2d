#pragma once

// The style model: plain values that say how a box is laid out and painted, and the text style its
// descendants inherit. A `StyleRefinement` names only some properties; applying it (a hover style, a
// drag-over style) replaces those and leaves the rest, down to single sides and corners.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "ui/color.hpp"
#include "ui/fonts.hpp"
#include "ui/geometry.hpp"

namespace tolvane_board::ui {

// One rem is 16 px wherever the layer resolves lengths.
inline constexpr float REM_PX = 16;

// A length as written: auto, pixels, rems, or a fraction of a reference (the parent's size for sizes and
// insets, the parent's width for margins and padding, the font size for a line height).
struct Length {
    enum class Kind : std::uint8_t { Auto, Px, Rem, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;

    constexpr bool is_auto() const { return kind == Kind::Auto; }
    // In px; nothing for auto, or for a fraction when the reference is not known.
    constexpr std::optional<float> resolve(std::optional<float> reference) const {
        switch (kind) {
            case Kind::Px:
                return value;
            case Kind::Rem:
                return value * REM_PX;
            case Kind::Fraction:
                if (reference) return value * *reference;
                return std::nullopt;
            case Kind::Auto:
                break;
        }
        return std::nullopt;
    }
    // As `resolve`, with `otherwise` for what cannot be resolved.
    constexpr float resolve_or(std::optional<float> reference, float otherwise) const {
        return resolve(reference).value_or(otherwise);
    }
    friend constexpr bool operator==(Length, Length) = default;
};

inline constexpr Length AUTO{};
constexpr Length px(float v) {
    return {Length::Kind::Px, v};
}
constexpr Length rem(float v) {
    return {Length::Kind::Rem, v};
}
// 0.5 is half of the reference; percentages are fractions (50% → 0.5).
constexpr Length fraction(float v) {
    return {Length::Kind::Fraction, v};
}
constexpr Length full() {
    return fraction(1);
}

enum class Display : std::uint8_t { Flex, None };
enum class Position : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };
// Cross-axis placement of the items in a line (align-items, align-self).
enum class Align : std::uint8_t { Start, End, Center, Stretch };
// Placement of the lines of a wrapping container on its cross axis (align-content).
enum class AlignContent : std::uint8_t {
    Start,
    End,
    Center,
    Stretch,
    SpaceBetween,
    SpaceAround,
    SpaceEvenly
};
// Main-axis placement of the items in a line (justify-content).
enum class Justify : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class BorderStyle : std::uint8_t { Solid, Dashed };
enum class Cursor : std::uint8_t {
    Arrow,
    PointingHand,
    IBeam,
    Crosshair,
    OpenHand,
    ClosedHand,
    NotAllowed,
    ResizeLeftRight,
    ResizeUpDown,
    ResizeColumn,
    ResizeRow,
    Move,
};
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextAlign : std::uint8_t { Left, Center, Right };

// A shadow painted outside a box, following its corner radii.
struct BoxShadow {
    Color color;
    Point offset;
    float blur = 0;
    float spread = 0;
    friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

namespace detail {
struct ShadowList {
    std::span<const BoxShadow> shadows;
};
}  // namespace detail

// A box's shadows, as a handle to a list kept once: every distinct list given is entered in a table that
// lives as long as the program, so styles stay plain values and equal lists are the same handle. The
// board names a few presets; a list built by hand is entered the first time it is seen. Safe to make on
// any thread.
class Shadows {
  public:
    // None.
    constexpr Shadows() = default;
    Shadows(std::span<const BoxShadow> shadows);
    Shadows(const std::vector<BoxShadow>& shadows) : Shadows(std::span<const BoxShadow>(shadows)) {}
    Shadows(std::initializer_list<BoxShadow> shadows)
        : Shadows(std::span<const BoxShadow>(shadows.begin(), shadows.size())) {}

    std::span<const BoxShadow> list() const { return list_ ? list_->shadows : std::span<const BoxShadow>(); }
    operator std::span<const BoxShadow>() const { return list(); }
    bool empty() const { return list_ == nullptr; }
    std::size_t size() const { return list().size(); }
    const BoxShadow* begin() const { return list().data(); }
    const BoxShadow* end() const { return list().data() + size(); }
    const BoxShadow& operator[](std::size_t i) const { return list()[i]; }
    // The same for equal lists, for keys.
    std::size_t hash() const { return reinterpret_cast<std::size_t>(list_) >> 3; }
    friend bool operator==(Shadows, Shadows) = default;

  private:
    const detail::ShadowList* list_ = nullptr;
};

// The layer's shadow presets, from a hairline lift to a floating panel.
Shadows shadow_sm();
Shadows shadow_md();
Shadows shadow_lg();
Shadows shadow_xl();

// An underline or strikethrough. Zero thickness is none; no colour means the text's own.
struct TextDecoration {
    float thickness = 0;
    std::optional<Color> color;
    bool wavy = false;
    constexpr bool present() const { return thickness > 0; }
    friend bool operator==(const TextDecoration&, const TextDecoration&) = default;
};

inline constexpr int WEIGHT_REGULAR = 400;
inline constexpr int WEIGHT_MEDIUM = 500;
inline constexpr int WEIGHT_SEMIBOLD = 600;
inline constexpr int WEIGHT_BOLD = 700;

// Every inherited text property, with the values the root starts from.
#define TOLVANE_UI_TEXT_STYLE_FIELDS(X)                                                                  \
    X(FontFamily, font_family, FontFamily())                                                             \
    X(float, font_size, 14.0f)                                                                           \
    X(int, font_weight, WEIGHT_REGULAR)                                                                  \
    X(bool, italic, false)                                                                               \
    X(Color, color, BLACK)                                                                               \
    /* a fraction is a multiple of the font size, kept as such so a child with another size scales it */ \
    X(Length, line_height, fraction(1.25f))                                                              \
    X(TextDecoration, underline, {})                                                                     \
    X(TextDecoration, strikethrough, {})                                                                 \
    /* a highlight behind the glyphs */                                                                  \
    X(std::optional<Color>, background, std::nullopt)                                                    \
    X(WhiteSpace, white_space, WhiteSpace::Normal)                                                       \
    /* one line, cut with an ellipsis */                                                                 \
    X(bool, truncate, false)                                                                             \
    /* at most this many lines, the last cut with an ellipsis */                                         \
    X(std::optional<int>, line_clamp, std::nullopt)                                                      \
    X(TextAlign, text_align, TextAlign::Left)

// Every box property, with its initial value.
#define TOLVANE_UI_BOX_STYLE_FIELDS(X)                                                         \
    X(Display, display, Display::Flex)                                                         \
    X(Position, position, Position::Relative)                                                  \
    X(Edges<Length>, inset, Edges<Length>::all(AUTO))                                          \
    X(Length, width, AUTO)                                                                     \
    X(Length, height, AUTO)                                                                    \
    /* auto is the content's minimum for a flex item whose overflow is visible, otherwise 0 */ \
    X(Length, min_width, AUTO)                                                                 \
    X(Length, min_height, AUTO)                                                                \
    /* auto is no maximum */                                                                   \
    X(Length, max_width, AUTO)                                                                 \
    X(Length, max_height, AUTO)                                                                \
    /* width / height */                                                                       \
    X(std::optional<float>, aspect_ratio, std::nullopt)                                        \
    X(FlexDirection, flex_direction, FlexDirection::Row)                                       \
    X(FlexWrap, flex_wrap, FlexWrap::NoWrap)                                                   \
    X(float, flex_grow, 0.0f)                                                                  \
    X(float, flex_shrink, 1.0f)                                                                \
    X(Length, flex_basis, AUTO)                                                                \
    X(Align, align_items, Align::Stretch)                                                      \
    /* nothing follows the parent's align_items */                                             \
    X(std::optional<Align>, align_self, std::nullopt)                                          \
    X(AlignContent, align_content, AlignContent::Stretch)                                      \
    X(Justify, justify_content, Justify::Start)                                                \
    /* between lines of a wrapping row, and between the items of a column */                   \
    X(Length, row_gap, px(0))                                                                  \
    /* between the items of a row, and between lines of a wrapping column */                   \
    X(Length, column_gap, px(0))                                                               \
    X(Edges<Length>, margin, Edges<Length>::all(px(0)))                                        \
    X(Edges<Length>, padding, Edges<Length>::all(px(0)))                                       \
    X(Overflow, overflow_x, Overflow::Visible)                                                 \
    X(Overflow, overflow_y, Overflow::Visible)                                                 \
    X(Edges<float>, border_widths, {})                                                         \
    X(Color, border_color, TRANSPARENT)                                                        \
    X(BorderStyle, border_style, BorderStyle::Solid)                                           \
    X(Corners<float>, corner_radii, {})                                                        \
    X(std::optional<Color>, background, std::nullopt)                                          \
    X(Shadows, shadows, {})                                                                    \
    /* multiplies the alpha of the whole subtree */                                            \
    X(float, opacity, 1.0f)                                                                    \
    /* nothing inherits the cursor of the box below */                                         \
    X(std::optional<Cursor>, cursor, std::nullopt)

// What a property looks like in a refinement: optional, and for sides and corners optional one by one.
template <typename T>
struct Refined {
    using type = std::optional<T>;
};
template <typename T>
struct Refined<Edges<T>> {
    using type = Edges<std::optional<T>>;
};
template <typename T>
struct Refined<Corners<T>> {
    using type = Corners<std::optional<T>>;
};
template <typename T>
using Refinement = typename Refined<T>::type;

#define TOLVANE_UI_DECLARE_FIELD(type, name, initial) type name = initial;
#define TOLVANE_UI_DECLARE_REFINED(type, name, initial) Refinement<type> name{};

struct TextStyleRefinement {
    TOLVANE_UI_TEXT_STYLE_FIELDS(TOLVANE_UI_DECLARE_REFINED)
    // Later values win: `other`'s named properties replace these.
    void merge(const TextStyleRefinement& other);
    bool empty() const;
    friend bool operator==(const TextStyleRefinement&, const TextStyleRefinement&) = default;
};

// A resolved text style: what a run of text is shaped and painted with.
struct TextStyle {
    TOLVANE_UI_TEXT_STYLE_FIELDS(TOLVANE_UI_DECLARE_FIELD)

    // This style with the named properties replaced, as a child inherits.
    TextStyle refined(const TextStyleRefinement& r) const;
    void refine(const TextStyleRefinement& r);
    float line_height_px() const { return line_height.resolve_or(font_size, font_size * 1.25f); }
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct StyleRefinement;

struct Style {
    TOLVANE_UI_BOX_STYLE_FIELDS(TOLVANE_UI_DECLARE_FIELD)
    // What this box changes in the text style it inherits.
    TextStyleRefinement text;

    void refine(const StyleRefinement& r);
    Style refined(const StyleRefinement& r) const;

    bool is_absolute() const { return position == Position::Absolute; }
    bool is_row() const {
        return flex_direction == FlexDirection::Row || flex_direction == FlexDirection::RowReverse;
    }
    bool clips_x() const { return overflow_x != Overflow::Visible; }
    bool clips_y() const { return overflow_y != Overflow::Visible; }
    bool has_border() const {
        return border_widths.top > 0 || border_widths.right > 0 || border_widths.bottom > 0 ||
               border_widths.left > 0;
    }
    friend bool operator==(const Style&, const Style&) = default;
};

struct StyleRefinement {
    TOLVANE_UI_BOX_STYLE_FIELDS(TOLVANE_UI_DECLARE_REFINED)
    TextStyleRefinement text;

    void merge(const StyleRefinement& other);
    bool empty() const;
    friend bool operator==(const StyleRefinement&, const StyleRefinement&) = default;
};

#undef TOLVANE_UI_DECLARE_FIELD
#undef TOLVANE_UI_DECLARE_REFINED

// Styles are plain values: a frame builds, copies and lets go of thousands of them, and none of that may
// run a destructor per field or touch the heap.
static_assert(std::is_trivially_copyable_v<TextStyle> && std::is_trivially_destructible_v<TextStyle>);
static_assert(std::is_trivially_copyable_v<TextStyleRefinement> &&
              std::is_trivially_destructible_v<TextStyleRefinement>);
static_assert(std::is_trivially_copyable_v<Style> && std::is_trivially_destructible_v<Style>);
static_assert(std::is_trivially_copyable_v<StyleRefinement> &&
              std::is_trivially_destructible_v<StyleRefinement>);

std::ostream& operator<<(std::ostream& out, Length l);

}  // namespace tolvane_board::ui
