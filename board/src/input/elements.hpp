#pragma once

// How a text input is drawn: its look, the styled runs of what it shows (the text, or the placeholder
// while it is empty, with a composition underlined), and the two text elements that shape it, place the
// caret and the selection, paint, register the input's input-method handler for the frame and write what
// they laid out back into the input.
//
// A single-line input scrolls sideways to keep its caret in view; a multi-line one wraps and grows by
// one line height per row, at least three rows, and whatever holds it decides how much shows.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/text_input.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/geometry.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"

namespace tolvane_board::input {

// The fixed look of every input.
inline constexpr float SINGLE_LINE_HEIGHT = 24;   // px, the container's
inline constexpr float MULTI_LINE_PADDING_Y = 3;  // px inside the border, above and below the text
inline constexpr float CORNER_RADIUS = 4;
inline constexpr float FONT_SIZE = 12;
inline constexpr float LINE_HEIGHT = 18;
inline constexpr float CARET_WIDTH = 1.5f;
inline constexpr int MIN_ROWS = 3;
inline constexpr float CLIP_SLACK = 2;  // px past the right edge, so a caret there stays visible
inline constexpr ui::Color FOCUSED_BORDER = ui::Color::rgb(0x74ade8);
inline constexpr ui::Color BORDER = ui::Color::rgb(0x363c46);
inline constexpr ui::Color BACKGROUND = ui::Color::rgb(0x282c33);
inline constexpr ui::Color TEXT_COLOR = ui::Color::rgb(0xdce0e5);
inline constexpr ui::Color PLACEHOLDER_COLOR = ui::Color::rgb(0x878a98);
inline constexpr ui::Color CARET_COLOR = ui::Color::rgb(0x74ade8);
inline constexpr ui::Color SELECTION_COLOR = ui::Color::rgba(0x74ade83d);

// A filled rectangle: bounds and a solid colour.
struct Quad {
    ui::Bounds bounds;
    ui::Color color;
    friend bool operator==(const Quad&, const Quad&) = default;
};

// What the single-line element's prepaint hands to its paint: exactly one of caret and selection.
struct PrepaintState {
    std::optional<ui::ShapedLine> line;
    ui::Point origin;  // where the line is drawn: (element left − scroll, element top)
    std::optional<Quad> caret;
    std::optional<Quad> selection;
};

// What the multi-line element's prepaint hands to its paint.
struct MultiLinePrepaint {
    std::vector<LaidOutLine> lines;  // one per paragraph, in text order
    std::vector<Quad> selections;    // 0 to 3
    std::optional<Quad> caret;
};

// The shown text and its runs: the text in the style's colour, or the placeholder in the placeholder
// colour while the text is empty; a composition's bytes underlined.
std::pair<std::string, std::vector<ui::TextRun>> display_runs(const TextInput& input,
                                                              const ui::TextStyle& style);

// The paragraphs laid out one below the other from `origin`, each starting one byte (its line feed) after
// the one before ends.
std::vector<LaidOutLine> lay_out(std::vector<ui::WrappedLine> paragraphs, ui::Point origin,
                                 float line_height);

// The single-line element's geometry for `bounds`; `scroll_x` comes in as the input's scroll and goes out
// as the new one, which keeps the caret (the active end) in view.
PrepaintState prepaint_single_line(const TextInput& input, const ui::TextStyle& style,
                                   const ui::Bounds& bounds, float& scroll_x);
// The multi-line element's geometry for `bounds`.
MultiLinePrepaint prepaint_multi_line(const TextInput& input, const ui::TextStyle& style,
                                      const ui::Bounds& bounds);

// The rows a multi-line input shows at a wrap width (none: unbounded): at least three.
float multi_line_height(const TextInput& input, const ui::TextStyle& style, std::optional<float> wrap_width);

class TextElement : public ui::Element {
  public:
    explicit TextElement(ui::Entity<TextInput> input) : input_(std::move(input)) {}

  protected:
    ui::LayoutId request_layout(ui::Window& window) override;
    void prepaint(ui::Window& window, ui::Bounds bounds) override;
    void paint(ui::Window& window) override;

  private:
    ui::Entity<TextInput> input_;
    ui::Style style_;
    std::optional<PrepaintState> state_;
};

class MultiLineElement : public ui::Element {
  public:
    explicit MultiLineElement(ui::Entity<TextInput> input) : input_(std::move(input)) {}

  protected:
    ui::LayoutId request_layout(ui::Window& window) override;
    void prepaint(ui::Window& window, ui::Bounds bounds) override;
    void paint(ui::Window& window) override;

  private:
    ui::Entity<TextInput> input_;
    ui::Style style_;
    ui::TextStyle text_style_;
    std::optional<MultiLinePrepaint> state_;
};

}  // namespace tolvane_board::input
