#include "diff_view/diff_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "diff_view/marks.hpp"
#include "highlight/textmate.hpp"
#include "ui/fonts.hpp"
#include "ui/kept_pictures.hpp"
#include "ui/paint.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/viewer_frame.hpp"

namespace tolvane_board::diff_view {

namespace diff = tolvane::diff;
using tolvane::engine::jobs::CodeNote;

std::string first_line(std::string_view text) {
    auto line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

DiffView DiffView::make(std::span<const diff::FileDiff> files, std::optional<std::size_t> file,
                        const Notes& notes, std::span<const LineFinding> findings,
                        highlight::Colouring* colouring) {
    DiffView view;
    view.file = file;
    std::vector<Row> rows;
    std::size_t begin = 0, end = files.size();
    if (file) {
        begin = *file;
        end = *file < files.size() ? *file + 1 : *file;
    }
    std::size_t count = 0;
    for (std::size_t index = begin; index < end; ++index) {
        count += 2;
        for (const auto& hunk : files[index].hunks) count += 1 + hunk.lines.size();
    }
    rows.reserve(count);
    for (std::size_t index = begin; index < end; ++index) {
        const auto& f = files[index];
        std::string title = f.old_path ? fmt::format("{} → {}", *f.old_path, f.path) : f.path;
        rows.push_back({Row::File{std::move(title), f.added, f.removed, f.status}});
        if (f.binary) {
            rows.push_back({Row::Message{std::string(BINARY)}});
            continue;
        }
        if (f.hunks.empty()) {
            rows.push_back({Row::Message{std::string(NO_CONTENT_CHANGES)}});
            continue;
        }
        // With a colouring, the grammars load on the pool: the hunks show plain until they have come.
        std::optional<highlight::Syntax> syntax;
        if (colouring && !colouring->grammars_ready())
            view.grammars_awaited = true;
        else
            syntax = highlight::syntax_for(f.path);
        for (const auto& hunk : f.hunks) {
            rows.push_back({Row::Hunk{hunk.header}});
            // Each hunk is coloured on its own: what one leaves open doesn't run into the next.
            std::shared_ptr<const highlight::Lines> colours;
            if (syntax) {
                // Each line as far as the grammar engine parses one: a minified line of a megabyte is
                // then neither copied whole for the pool nor hashed whole each time the rows are built.
                std::vector<std::string_view> texts;
                texts.reserve(hunk.lines.size());
                for (const auto& line : hunk.lines)
                    texts.emplace_back(highlight::textmate::parsed_part(line.text));
                if (colouring) {
                    std::shared_ptr<const highlight::Colouring::Coming> coming;
                    colours = colouring->lines(*syntax, texts, &coming);
                    if (!colours) view.awaited.push_back({rows.size() - 1, std::move(coming)});
                } else
                    colours = std::make_shared<const highlight::Lines>(
                        *highlight::highlight(*syntax, std::vector<std::string>(texts.begin(), texts.end())));
            }
            for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
                const auto& line = hunk.lines[i];
                bool removed = line.kind == diff::LineKind::Removed;
                rows.push_back(
                    {Row::Line{line.old_line, line.new_line, line.text, line.kind,
                               colours && i < colours->size() ? (*colours)[i] : highlight::Line{}, index}});
                auto number = removed ? line.old_line : line.new_line;
                if (!number || *number > std::numeric_limits<std::uint32_t>::max()) continue;
                for (const auto* note : notes) {
                    const auto* code = note ? note->get_if<CodeNote>() : nullptr;
                    if (code && code->path == f.path && code->line == *number && code->removed == removed)
                        rows.push_back({Row::Note{first_line(code->text)}});
                }
                if (removed) continue;
                for (const auto& finding : findings) {
                    if (finding.path == f.path && finding.line == *number)
                        rows.push_back({Row::Finding{finding.text, finding.severity}});
                }
            }
        }
    }
    view.rows = std::make_shared<std::vector<Row>>(std::move(rows));
    return view;
}

namespace {

constexpr float ROW_HEIGHT = 18;

ui::Color status_colour(diff::FileStatus status) {
    switch (status) {
        case diff::FileStatus::Added:
            return theme::SUCCESS;
        case diff::FileStatus::Deleted:
            return theme::PROBLEM;
        default:
            return theme::WARNING;
    }
}

}  // namespace

std::optional<notes::NoteTarget> note_target(std::string_view path, const Row& row) {
    const auto* line = std::get_if<Row::Line>(&row.value);
    if (!line) return std::nullopt;
    bool removed = line->kind == diff::LineKind::Removed;
    auto number = removed ? line->old_line : line->new_line;
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return notes::NoteTarget{
        notes::CodeTarget{std::string(path), line->text, static_cast<std::uint32_t>(*number), removed}};
}

ui::Div status_letter(diff::FileStatus status) {
    return ui::div()
        .width(ui::px(12))
        .flex_shrink_0()
        .font_family(std::string(ui::MONO_FAMILY))
        .text_size(11)
        .text_color(status_colour(status))
        .child(ui::text(std::string(diff::letter(status))));
}

ui::Div line_counts(std::uint64_t added, std::uint64_t removed) {
    return ui::div()
        .flex_row()
        .flex_shrink_0()
        .gap(ui::px(4))
        .font_family(std::string(ui::MONO_FAMILY))
        .text_size(11)
        .child(ui::div().text_color(theme::SUCCESS).child(ui::text(fmt::format("+{}", added))))
        .child(ui::div().text_color(theme::PROBLEM).child(ui::text(fmt::format("−{}", removed))));
}

ui::AnyElement message(std::string_view text) {
    return ui::div()
        .padding(ui::px(12))
        .text_size(12)
        .text_color(theme::DIM)
        .child(ui::text(std::string(text)));
}

namespace {

// The start of a line that a row can show, cut where a character starts.
std::string_view shown_part(std::string_view text) {
    if (text.size() <= SHOWN_LINE_BYTES) return text;
    std::size_t cut = SHOWN_LINE_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// Between a line number and the right edge of its column; and the marker's column.
constexpr float NUMBER_PADDING = 8;
constexpr float MARKER_WIDTH = 14;

// The mono face the rows are drawn in, named once: naming a family looks it up in the program's table.
const ui::FontFamily& mono_family() {
    static const ui::FontFamily family{ui::MONO_FAMILY};
    return family;
}

// Whether every byte of `text` is a printable ASCII character: drawn in the mono face, each is one glyph
// lying within its line, so such a line's ink stays within its row.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// What a code line's row shows beside its background.
struct LineCells {
    std::string old_line, new_line;  // empty: the line has no such number
    std::string_view marker;
    ui::Color colour;  // the marker's
    std::string code;
    std::vector<ui::TextRun> runs;  // the code's
    std::optional<ui::Color> tint;  // an added or removed line's, over the view's background
    bool hover = false;             // whether the row shows the pointer over it
    semantics::Pressed press;       // a line that takes notes: what pressing it does, by its id
};

// The element a code line's row is: all it paints lies within its bounds, and its prepaint does nothing but
// insert the hitbox the pointer lights it by, so a row kept from the frame before leaves again what its
// prepaint left there, moved, rather than being prepainted again. A line that takes notes is pressed as
// itself, under the press's id: the one hitbox takes the press, shows the pointing hand and lights the row,
// and the test driver lists the row with the press's label and role.
using Cells = ui::Canvas<std::optional<ui::HitboxId>>;
class LineRow final : public Cells {
  public:
    LineRow(Cells&& cells, semantics::Pressed press) : Cells(std::move(cells)), press_(std::move(press)) {
        if (press_ && press_->id) set_id(*press_->id);
    }

    ui::Pressable pressable(ui::Bounds bounds) const override {
        return semantics::listed_as(Cells::pressable(bounds), *press_);
    }

  protected:
    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        if (press_ && press_->id) {
            state_ = window.insert_pressable(*this, bounds, ui::Cursor::PointingHand, press_->handler);
        } else {
            Cells::prepaint(window, bounds);
        }
        ink_ = bounds;
    }
    bool replayable() const override { return true; }

  private:
    semantics::Pressed press_;
};

// A code line's row: its two numbers, its marker and its code, each where a cell of its own would put it (a
// number at the right of its column, short of its padding; the marker in its column; the code after it, all
// centred on the row), drawn by the one element the row is: a diff shows thousands of lines, and a frame
// lays out, prepaints and paints every row in view. The texts' layouts are kept with the row for as long as
// it is kept and the text style it is drawn in stays.
ui::AnyElement line_cells(LineCells cells, float gutter) {
    const bool hover = cells.hover;
    semantics::Pressed press = std::move(cells.press);
    const bool contained = printable_ascii(cells.code);
    struct Kept {
        std::optional<ui::TextStyle> inherited;  // what the layouts were made in
        ui::TextLayoutOptions options;
        std::array<std::shared_ptr<const ui::TextLayout>, 4> layouts;
        // The pictures each was last copied from, while the row is kept.
        std::array<ui::detail::RememberedCopy, 4> copies;
    };
    auto painted = [cells = std::move(cells), gutter, contained, kept = Kept{}](
                       ui::Bounds bounds, std::optional<ui::HitboxId>& hit, ui::Window& window,
                       ui::Painter& painter) mutable {
        // The row's background: the view's own, lit under the pointer, and the line's tint over it. The
        // tint is filled as the opaque colour it leaves over what is known to lie beneath.
        const bool lit = hit && window.is_hovered(*hit);
        if (lit) painter.fill(bounds, theme::DIVIDER);
        const ui::Color ground = lit ? theme::DIVIDER : theme::WINDOW_BG;
        if (cells.tint) painter.fill_over(bounds, ground, *cells.tint);
        // The opaque colour under the texts, for them to be copied onto rather than blended: the view's own
        // where nothing is filled, else the row's fill where it covers whole device pixels.
        auto whole = [&](float v) {
            const float device = v * painter.scale();
            return device == std::round(device);
        };
        std::optional<ui::Color> under;
        if (!lit && !cells.tint)
            under = theme::WINDOW_BG;
        else if (whole(bounds.left()) && whole(bounds.top()) && whole(bounds.right()) &&
                 whole(bounds.bottom()))
            under = cells.tint ? ui::blended_over(ground, *cells.tint) : ground;
        // The row's texts are in the mono face at 11 px, on one line each, whatever the list's style; they
        // are laid out the first time the row is painted in that style.
        auto& layouts = kept.layouts;
        if (kept.inherited != window.text_style()) {
            kept.inherited = window.text_style();
            layouts = {};
            kept.copies = {};
        }
        auto lay_out = [&](std::string_view text, std::optional<ui::Color> colour) {
            ui::TextStyle s = *kept.inherited;
            s.font_family = mono_family();
            s.font_size = 11;
            s.white_space = ui::WhiteSpace::NoWrap;
            kept.options = {.font_size = s.font_size, .line_height = s.line_height_px()};
            if (!colour) return ui::text_system().layout(text, cells.runs, kept.options);
            s.color = *colour;
            const ui::TextRun run = ui::TextRun::from_style(s, text.size());
            return ui::text_system().layout(text, {&run, 1}, kept.options);
        };
        if (!layouts[0] && !layouts[1] && !layouts[2] && !layouts[3]) {
            if (!cells.old_line.empty()) layouts[0] = lay_out(cells.old_line, theme::DIM);
            if (!cells.new_line.empty()) layouts[1] = lay_out(cells.new_line, theme::DIM);
            layouts[2] = lay_out(cells.marker, cells.colour);
            if (!cells.code.empty()) layouts[3] = lay_out(cells.code, std::nullopt);
        }
        const float top = bounds.top() + (bounds.size.height - kept.options.line_height) / 2;
        // The layout at `left`, or ending at `right`; a text all of spaces shows nothing and is only told.
        auto put = [&](std::size_t i, float left, std::optional<float> right = std::nullopt) {
            const std::shared_ptr<const ui::TextLayout>& layout = layouts[i];
            if (!layout) return;
            const ui::Bounds at{{right ? *right - layout->size().width : left, top}, layout->size()};
            if (layout->text().find_first_not_of(' ') != std::string_view::npos)
                painter.paint_text_over(*layout, at.origin, at.size.width, under, &kept.copies[i]);
            window.painted_text(layout->text(), at);
        };
        const float left = bounds.left();
        put(0, 0, left + gutter - NUMBER_PADDING);
        put(1, 0, left + 2 * gutter - NUMBER_PADDING);
        put(2, left + 2 * gutter);
        // The code is cut at the row's edges where it may reach past them: a line past printable ASCII,
        // whose glyphs may reach past its line or further than its bytes tell, or one wider than the row.
        const float code_left = left + 2 * gutter + MARKER_WIDTH;
        const bool cut = !contained || (layouts[3] && code_left + layouts[3]->size().width > bounds.right());
        if (cut) painter.push_clip(bounds);
        put(3, code_left);
        if (cut) painter.pop_clip();
    };
    return LineRow(ui::canvas<std::optional<ui::HitboxId>>(
                       [hover](ui::Bounds bounds, ui::Window& window) -> std::optional<ui::HitboxId> {
                           if (!hover) return std::nullopt;
                           return window.insert_hitbox(bounds, false);
                       },
                       std::move(painted))
                       .width_full()
                       .height(ui::px(ROW_HEIGHT)),
                   std::move(press));
}

ui::Color severity_colour(tolvane::models::Severity severity) {
    switch (severity) {
        case tolvane::models::Severity::High:
            return theme::PROBLEM;
        case tolvane::models::Severity::Medium:
            return theme::WARNING;
        case tolvane::models::Severity::Low:
            break;
    }
    return theme::DIM;
}

}  // namespace

namespace {

// A row; a code line that takes notes is pressed by `press`, and lit under the pointer.
ui::AnyElement built_row(const Row& row, float gutter, ui::Window& window, bool lit_under_pointer,
                         semantics::Pressed press) {
    // The box of every row but a code line's.
    auto boxed = [] {
        return ui::div()
            .flex_row()
            .items_center()
            .width_full()
            .height(ui::px(ROW_HEIGHT))
            .overflow_hidden()
            .whitespace_nowrap()
            .font_family(mono_family())
            .text_size(11);
    };
    return std::visit(
        [&](const auto& r) -> ui::AnyElement {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Row::File>) {
                return boxed()
                    .bg(theme::BAR)
                    .padding_x(ui::px(8))
                    .gap(ui::px(8))
                    .child(status_letter(r.status))
                    .child(ui::div()
                               .flex_1()
                               .min_width(ui::px(0))
                               .truncate()
                               .text_color(theme::BRIGHT)
                               .child(ui::text(r.title)))
                    .child(line_counts(r.added, r.removed));
            } else if constexpr (std::is_same_v<T, Row::Hunk>) {
                return boxed().padding_x(ui::px(8)).text_color(theme::ACCENT).child(ui::text(r.header));
            } else if constexpr (std::is_same_v<T, Row::Line>) {
                bool context = r.kind == diff::LineKind::Context;
                auto colour = context ? theme::MUTED : theme::BRIGHT;
                std::optional<ui::Color> tint;
                if (r.kind == diff::LineKind::Added) tint = theme::SUCCESS.with_alpha(0x1a / 255.0f);
                if (r.kind == diff::LineKind::Removed) tint = theme::PROBLEM.with_alpha(0x1a / 255.0f);
                std::string_view marker = r.kind == diff::LineKind::Added     ? "+"
                                          : r.kind == diff::LineKind::Removed ? "−"
                                                                              : " ";
                ui::Font mono{mono_family(), window.text_style().font_weight, false};
                auto [code, runs] = highlight::styled_runs(shown_part(r.text), r.colours, {mono, colour});
                auto number = [](std::optional<std::uint64_t> n) {
                    return n ? std::to_string(*n) : std::string();
                };
                // The row is its one element: nothing of it is a box of its own.
                return line_cells({number(r.old_line), number(r.new_line), marker, colour, std::move(code),
                                   std::move(runs), tint, lit_under_pointer || press, std::move(press)},
                                  gutter);
            } else if constexpr (std::is_same_v<T, Row::Message>) {
                return boxed().padding_x(ui::px(8)).text_color(theme::DIM).child(ui::text(r.text));
            } else {
                // A note or a finding, starting under the code.
                ui::Color tone = theme::ACCENT;
                std::string caption = "Note";
                auto base = boxed();
                std::move(base)
                    .font_family(std::string(ui::SANS_FAMILY))
                    .padding_left(ui::px(2 * gutter + 14))
                    .padding_right(ui::px(8))
                    .gap(ui::px(8));
                if constexpr (std::is_same_v<T, Row::Finding>) {
                    tone = severity_colour(r.severity);
                    caption = std::string(tolvane::models::severity_text(r.severity));
                    std::move(base).child(icons::icon(icon_shapes::Icon::Shield, tone, 12));
                }
                return std::move(base)
                    .bg(tone.with_alpha(0.12f))
                    .child(ui::div().flex_shrink_0().text_color(tone).child(ui::text(caption)))
                    .child(ui::div()
                               .flex_1()
                               .min_width(ui::px(0))
                               .truncate()
                               .text_color(theme::BRIGHT)
                               .child(ui::text(r.text)));
            }
        },
        row.value);
}

}  // namespace

ui::AnyElement row(const Row& row, float gutter, ui::Window& window, bool lit_under_pointer) {
    return built_row(row, gutter, window, lit_under_pointer, nullptr);
}

float gutter_of(const std::vector<Row>& rows) {
    std::uint64_t largest = 0;
    for (const auto& row : rows) {
        if (const auto* line = std::get_if<Row::Line>(&row.value))
            largest = std::max({largest, line->old_line.value_or(0), line->new_line.value_or(0)});
    }
    return static_cast<float>(std::to_string(largest).size()) * 8 + 12;
}

float rows_width(const std::vector<Row>& rows, float gutter) {
    // In the mono face the longest in bytes stands for the widest.
    std::string_view longest;
    for (const auto& row : rows) {
        if (const auto* line = std::get_if<Row::Line>(&row.value); line && line->text.size() > longest.size())
            longest = shown_part(line->text);
    }
    if (longest.empty()) return 0;
    ui::TextRun run{.len = longest.size(),
                    .font = ui::Font{std::string(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false}};
    float code = ui::text_system().shape_line(longest, 11, {&run, 1}).x_for_index(longest.size());
    return 2 * gutter + MARKER_WIDTH + code + 8;
}

namespace {

// What a row shows, as the list keeps rows by: equal rows drawn at one gutter, taking presses or not, have
// equal keys; any change to what a row shows (a line's colours coming, a note added) changes its key. Two
// hashes of the row's content, taken together, stand for it.
// The hashes of a row are taken once for each list of rows, and again for the rows colours come to: each
// frame asks for the key of every row in view, and a row scrolled into view for the first time has them
// taken then, so they are fed a word at a time straight from the row, with nothing copied.
class RowKeys {
  public:
    ui::RowKey of(const std::vector<Row>& rows, std::size_t i, float gutter, bool can_note) {
        if (hashes_.size() != rows.size()) hashes_.assign(rows.size(), {});
        Hashes& hashes = hashes_[i];
        if (!hashes.taken) {
            Lanes lanes;
            std::visit([&](const auto& r) { put(lanes, r); }, rows[i].value);
            hashes = {lanes.first(), lanes.second(), true};
        }
        std::uint32_t gutter_bits = 0;
        std::memcpy(&gutter_bits, &gutter, sizeof gutter_bits);
        return ui::RowKey{{hashes.first, hashes.second,
                           std::uint64_t{gutter_bits} << 1 | (can_note ? 1u : 0u), rows[i].value.index()}};
    }
    // The rows from `begin` to `end` show something else now: their hashes are taken again when asked.
    void forget(std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < std::min(end, hashes_.size()); ++i) hashes_[i].taken = false;
    }

  private:
    struct Hashes {
        std::uint64_t first = 0, second = 0;
        bool taken = false;
    };
    std::vector<Hashes> hashes_;

    // Two hashes of a run of words, each mixing every word in with a multiplier of its own.
    class Lanes {
      public:
        void word(std::uint64_t w) {
            a_ = (a_ ^ w) * 0xff51afd7ed558ccdull;
            a_ ^= a_ >> 32;
            b_ = (b_ + w) * 0xc4ceb9fe1a85ec53ull;
            b_ ^= b_ >> 29;
        }
        void number(std::uint64_t value) { word(value); }
        void number(std::optional<std::uint64_t> value) {
            word(value.has_value());
            word(value.value_or(0));
        }
        // Its length, then its bytes eight at a time, the last word filled out with zeros.
        void text(std::string_view text) {
            word(text.size());
            std::size_t at = 0;
            for (; at + 8 <= text.size(); at += 8) {
                std::uint64_t w;
                std::memcpy(&w, text.data() + at, 8);
                word(w);
            }
            if (at < text.size()) {
                std::uint64_t w = 0;
                std::memcpy(&w, text.data() + at, text.size() - at);
                word(w);
            }
        }
        void colour(ui::Color c) {
            word(bits(c.r) | std::uint64_t{bits(c.g)} << 32);
            word(bits(c.b) | std::uint64_t{bits(c.a)} << 32);
        }
        std::uint64_t first() const { return a_ ^ a_ >> 31; }
        std::uint64_t second() const { return b_ ^ b_ >> 33; }

      private:
        static std::uint32_t bits(float v) {
            std::uint32_t out = 0;
            std::memcpy(&out, &v, sizeof out);
            return out;
        }
        std::uint64_t a_ = 0x9e3779b97f4a7c15ull, b_ = 0x2545f4914f6cdd1dull;
    };

    static void put(Lanes& h, const Row::File& r) {
        h.text(r.title);
        h.number(r.added);
        h.number(r.removed);
        h.number(static_cast<std::uint64_t>(r.status));
    }
    static void put(Lanes& h, const Row::Hunk& r) { h.text(r.header); }
    static void put(Lanes& h, const Row::Line& r) {
        h.number(r.old_line);
        h.number(r.new_line);
        h.number(static_cast<std::uint64_t>(r.kind));
        // A row shows no more of its line than this, nor colours past it.
        const std::string_view shown = shown_part(r.text);
        h.text(shown);
        for (const auto& range : r.colours) {
            if (range.start >= shown.size()) continue;
            h.number(range.start);
            h.number(range.end);
            h.colour(range.colour);
        }
    }
    static void put(Lanes& h, const Row::Message& r) { h.text(r.text); }
    static void put(Lanes& h, const Row::Note& r) { h.text(r.text); }
    static void put(Lanes& h, const Row::Finding& r) {
        h.text(r.text);
        h.number(static_cast<std::uint64_t>(r.severity));
    }
};

// The gutter and the width of a list of rows, worked out once for each list, and its rows' keys: every
// frame asks for them, and a long diff has hundreds of thousands of rows. The last two lists are kept, for
// the diff viewer's and the plan's.
struct Measured {
    float gutter = 0, width = 0;
    std::shared_ptr<RowKeys> keys;
};
struct Kept {
    std::weak_ptr<const std::vector<Row>> of;
    Measured measure;
};
thread_local std::array<Kept, 2> kept;

Measured measured(const Rows& rows) {
    for (const Kept& k : kept) {
        if (k.of.lock() == rows) return k.measure;
    }
    const float gutter = gutter_of(*rows);
    kept[1] = std::move(kept[0]);
    kept[0] = {rows, {gutter, rows_width(*rows, gutter), std::make_shared<RowKeys>()}};
    return kept[0].measure;
}

}  // namespace

bool DiffView::take_colours() {
    if (grammars_awaited) return !highlight::textmate::grammars_loaded();
    std::shared_ptr<RowKeys> keys;
    for (const Kept& k : kept) {
        if (k.of.lock() == rows) keys = k.measure.keys;
    }
    // Colours leave a row's gutter and width as they are: only the keys of the rows they go to change.
    std::erase_if(awaited, [&](const Awaited& hunk) {
        if (!hunk.coming || !hunk.coming->lines) return false;
        const highlight::Lines& colours = *hunk.coming->lines;
        std::size_t at = hunk.row + 1, line = 0;
        for (; at < rows->size() && line < colours.size(); ++at) {
            auto& value = (*rows)[at].value;
            if (std::holds_alternative<Row::Hunk>(value) || std::holds_alternative<Row::File>(value)) break;
            if (auto* code = std::get_if<Row::Line>(&value)) code->colours = colours[line++];
        }
        if (keys) keys->forget(hunk.row + 1, at);
        return true;
    });
    return true;
}

namespace {

// What a view keeps from one frame to the next: its header and file list as last built, and the presses its
// code lines registered.
struct Parts {
    // The actions of the last render, which every press of the view calls: a part built in an earlier
    // frame presses as one built now would.
    std::shared_ptr<Actions> actions = std::make_shared<Actions>();
    struct HeaderFrom {
        std::size_t count = 0;
        std::uint64_t added = 0, removed = 0;
        bool operator==(const HeaderFrom&) const = default;
    };
    // An entry of the file list: "All files" (no file), or a file's path, status and counts.
    struct EntryFrom {
        std::optional<std::size_t> file;
        std::string path;
        diff::FileStatus status = diff::FileStatus::Modified;
        std::uint64_t added = 0, removed = 0;
        bool chosen = false;
        bool operator==(const EntryFrom&) const = default;
    };
    semantics::BuiltRows<HeaderFrom> header;
    semantics::BuiltRows<EntryFrom> entries;
    // The press each code line registered as it was built, by its row (a row's is the same whatever the
    // line: its id, label and note on it), for a kept row to register again: a slot each for as many rows
    // as any window shows, and more.
    struct Presses {
        std::size_t row = std::numeric_limits<std::size_t>::max();
        semantics::Pressed press;
    };
    std::array<Presses, 512> presses;
    // The pixels a frame left where it painted the header or an entry of the file list, whole, over one
    // plain colour, with the pointer elsewhere (see `ui::KeptPictures`): those parts stand still while the
    // rows scroll. At most a picture for each part as built, within a budget of pixels.
    ui::KeptPictures pictures{{.keeping = ui::KeptPictures::Keeping::WhileItFits,
                               .count = std::numeric_limits<std::size_t>::max(),
                               .pixels = std::int64_t{1} << 20,
                               .whole_in_clip = true}};
    // What the file list's entries showed when they were last painted whole: each as built, where it stood
    // in their column. The column is built again each frame; while it shows the same entries in the same
    // places it is copied from one picture, kept among `pictures` for `shown`, which stands for it and is
    // made anew when what it shows changes.
    struct EntriesShown {
        std::vector<std::weak_ptr<ui::Element>> entries;
        std::vector<ui::Bounds> placed;  // from the column's origin
        std::shared_ptr<ui::Element> shown;
    };
    EntriesShown shown;
    // Whether the last frame's list showed every entry at its own height, within the list: the entries
    // then stand in one column of their own, laid out as they would be in the list, which doesn't scroll.
    // A list too short for them shrinks them and scrolls over them, and holds them itself.
    bool entries_fit = false;
};

// The header or an entry of the file list as last built, painted from the picture of it the last frame
// left where one stands for it (see `Parts::pictures`), else as it is.
class PicturedPart final : public ui::Element {
  public:
    PicturedPart(std::shared_ptr<ui::Element> part, std::shared_ptr<Parts> parts)
        : part_(part), kept_(std::move(part)), parts_(std::move(parts)) {}

  protected:
    ui::LayoutId request_layout(ui::Window& window) override { return kept_.layout(window); }
    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        kept_.prepaint_at(window, bounds);
        ink_ = kept_.ink();
    }
    void paint(ui::Window& window) override {
        if (parts_->pictures.paint(window, part_, kept_) == ui::KeptPictures::Painted::Not)
            kept_.paint_now(window);
    }

  private:
    std::shared_ptr<ui::Element> part_;
    ui::Kept kept_;
    std::shared_ptr<Parts> parts_;
};

// How tall an entry of the file list is.
constexpr float ENTRY_HEIGHT = 24;

// The file list, as it lays out, prepaints and paints; it notes whether its entries fit it (see
// `Parts::entries_fit`).
class MeasuredList final : public ui::Element {
  public:
    MeasuredList(ui::AnyElement list, std::shared_ptr<Parts> parts)
        : list_(std::move(list)), parts_(std::move(parts)) {}

  protected:
    ui::LayoutId request_layout(ui::Window& window) override { return list_->layout(window); }
    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        list_->prepaint_at(window, bounds);
        ink_ = list_->ink();
        bool fit = true;
        for (const auto& row : parts_->entries.rows()) {
            const ui::Bounds entry = row.element->bounds();
            fit = fit && entry.size.height == ENTRY_HEIGHT && entry.bottom() <= bounds.bottom();
        }
        parts_->entries_fit = fit;
    }
    void paint(ui::Window& window) override { list_->paint_now(window); }

  private:
    ui::AnyElement list_;
    std::shared_ptr<Parts> parts_;
};

// The file list's entries in a column of their own, painted from the picture of them the last frame left
// where one stands for what they show now (see `Parts::shown`), else as they are, each from its own
// picture or afresh.
class PicturedEntries final : public ui::Element {
  public:
    PicturedEntries(ui::AnyElement column, std::shared_ptr<Parts> parts)
        : column_(std::move(column)), parts_(std::move(parts)) {}

  protected:
    ui::LayoutId request_layout(ui::Window& window) override { return column_->layout(window); }
    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        column_->prepaint_at(window, bounds);
        ink_ = column_->ink();
    }
    void paint(ui::Window& window) override {
        if (const auto& shown = showing();
            shown && parts_->pictures.paint(window, shown, *column_) != ui::KeptPictures::Painted::Not)
            return;
        column_->paint_now(window);
    }

  private:
    // What stands for the entries the column shows now, each where it stands; none where one lies outside
    // the column.
    const std::shared_ptr<ui::Element>& showing() {
        static const std::shared_ptr<ui::Element> none;
        Parts::EntriesShown& was = parts_->shown;
        const ui::Bounds at = column_->bounds();
        const auto& rows = parts_->entries.rows();
        bool same = was.shown && was.entries.size() == rows.size();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ui::Bounds entry = rows[i].element->bounds();
            if (at.intersect(entry) != entry) return none;
            const ui::Bounds placed{{entry.left() - at.left(), entry.top() - at.top()}, entry.size};
            same = same && !was.entries[i].owner_before(rows[i].element) &&
                   !rows[i].element.owner_before(was.entries[i]) && was.placed[i] == placed;
        }
        if (same) return was.shown;
        was.entries.clear();
        was.placed.clear();
        for (const auto& row : rows) {
            const ui::Bounds entry = row.element->bounds();
            was.entries.push_back(row.element);
            was.placed.push_back({{entry.left() - at.left(), entry.top() - at.top()}, entry.size});
        }
        // Only its identity is kept with the pictures: an empty box stands for the entries as they show now.
        was.shown = std::make_shared<ui::Div>(ui::div());
        return was.shown;
    }

    ui::AnyElement column_;
    std::shared_ptr<Parts> parts_;
};

// The parts of the view whose rows scroll by `view.scroll`: a view's rows built again keep its scroll state,
// and so what it kept of its frames. They are kept for as long as the scroll state is, as the rows its list
// keeps are: a kept row presses through the actions its parts hold.
const std::shared_ptr<Parts>& parts_of(const DiffView& view) {
    struct Of {
        std::weak_ptr<const void> scroll;
        std::shared_ptr<Parts> parts;
    };
    thread_local std::vector<Of> kept_parts;
    const std::shared_ptr<const void> scroll = view.scroll.state();
    std::erase_if(kept_parts, [](const Of& of) { return of.scroll.expired(); });
    for (const Of& of : kept_parts) {
        if (of.scroll.lock() == scroll) return of.parts;
    }
    return kept_parts.emplace_back(scroll, std::make_shared<Parts>()).parts;
}

// The press of the code line at row `i`: it starts a note on the line, as the last render's actions do.
semantics::Pressed line_press(std::size_t i, const std::shared_ptr<const Actions>& actions) {
    return semantics::press(ui::ElementId("diff-line", i), semantics::NodeRole::Button, "Note on this line",
                            [actions, i](const ui::ClickEvent&, ui::Window& window) {
                                if (actions->note_on_line) actions->note_on_line(i, window);
                            });
}

// The press of the code line at row `i` as its slot holds it, made again where the slot holds another row's.
const semantics::Pressed& press_of(Parts& parts, std::size_t i) {
    auto& kept = parts.presses[i % parts.presses.size()];
    if (kept.row != i) {
        kept.row = i;
        kept.press = line_press(i, parts.actions);
    }
    return kept.press;
}

}  // namespace

ui::AnyElement render(const std::variant<std::vector<diff::FileDiff>, std::string>& changes,
                      const DiffView& view, bool can_note, ui::AnyElement composer_bar,
                      const Actions& actions, Ground ground) {
    // The header and the file list are built again only when what they show changes; every press of the
    // view goes to the actions of the last render.
    const std::shared_ptr<Parts> shared = parts_of(view);
    Parts& parts = *shared;
    *parts.actions = actions;
    const std::shared_ptr<const Actions> pressed = parts.actions;
    const auto* files = std::get_if<std::vector<diff::FileDiff>>(&changes);
    std::size_t count = files ? files->size() : 0;
    auto [added, removed] = files ? diff::totals(*files) : std::pair<std::uint64_t, std::uint64_t>{0, 0};
    const Parts::HeaderFrom header_from{count, added, removed};
    auto header = parts.header.frame(true).row(
        0, [&](const Parts::HeaderFrom& was) { return was == header_from; },
        [&] {
            auto built =
                widgets::viewer_header("CHANGES", 12)
                    .child(ui::div()
                               .id("diff-count")
                               .text_size(12)
                               .text_color(theme::MUTED)
                               .child(ui::text(fmt::format("{} {}", count, count == 1 ? "file" : "files"))))
                    .child(line_counts(added, removed))
                    .child(ui::div().flex_1())
                    .child(widgets::close_hint())
                    .child(widgets::close_control("close-diff", [pressed] {
                        if (pressed->close) pressed->close();
                    }));
            return std::pair{std::move(built), header_from};
        });
    ui::AnyElement body;
    if (!files) {
        body = message(std::get<std::string>(changes));
    } else if (files->empty()) {
        body = message(NO_CHANGES);
    } else {
        auto list = widgets::side_list("diff-files", 260);
        auto entry = [&](std::size_t at, std::optional<std::size_t> file, std::string label) {
            bool chosen = view.file == file;
            auto element = ui::div()
                               .id(ui::ElementId("diff-file", at))
                               .flex_row()
                               .items_center()
                               .gap(ui::px(8))
                               .height(ui::px(ENTRY_HEIGHT))
                               .padding_x(ui::px(8))
                               .rounded(3)
                               .text_size(12)
                               .bg(chosen ? theme::ACTIVE : ui::TRANSPARENT);
            if (!chosen)
                std::move(element).hover(
                    [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(theme::DIVIDER); });
            if (file) {
                const auto& f = (*files)[*file];
                std::move(element)
                    .tooltip(widgets::tooltip(f.path))
                    .child(status_letter(f.status))
                    .child(ui::div()
                               .flex_1()
                               .min_width(ui::px(0))
                               .truncate()
                               .font_family(std::string(ui::MONO_FAMILY))
                               .text_size(11)
                               .child(ui::text(f.path)))
                    .child(line_counts(f.added, f.removed));
            } else {
                std::move(element).child(
                    ui::div().flex_1().text_color(theme::MUTED).child(ui::text("All files")));
            }
            // Choosing what is already shown does nothing.
            return semantics::on_press(std::move(element), semantics::NodeRole::Choice, std::move(label),
                                       [pressed, file, chosen](const ui::ClickEvent&, ui::Window&) {
                                           if (chosen || !pressed->show_file) return;
                                           pressed->show_file(file);
                                       });
        };
        // Each entry as last built while what it shows stays, in a column of their own while they fit the
        // list (with a list's gaps, shrinking as the list would shrink them).
        auto entries = parts.entries.frame(true);
        const bool in_column = parts.entries_fit;
        auto column = ui::div().flex_col().min_height(ui::px(0)).gap(ui::px(1));
        auto kept_entry = [&](std::size_t at, std::optional<std::size_t> file) {
            const bool chosen = view.file == file;
            const diff::FileDiff* f = file ? &(*files)[*file] : nullptr;
            auto same = [&](const Parts::EntryFrom& was) {
                if (was.file != file || was.chosen != chosen) return false;
                return !f || (was.path == f->path && was.status == f->status && was.added == f->added &&
                              was.removed == f->removed);
            };
            auto build = [&] {
                Parts::EntryFrom from{file,
                                      f ? f->path : std::string(),
                                      f ? f->status : diff::FileStatus{},
                                      f ? f->added : 0,
                                      f ? f->removed : 0,
                                      chosen};
                return std::pair{entry(at, file, f ? f->path : std::string("All files")), std::move(from)};
            };
            PicturedPart part(entries.row(at, same, build), shared);
            if (in_column)
                std::move(column).child(std::move(part));
            else
                std::move(list).child(std::move(part));
        };
        kept_entry(0, std::nullopt);
        for (std::size_t i = 0; i < files->size(); ++i) kept_entry(i + 1, i);
        if (in_column) std::move(list).child(PicturedEntries(std::move(column), shared));
        auto rows = view.rows;
        const auto [gutter, width, keys] = measured(rows);
        auto lines =
            ui::uniform_list(
                "diff-rows", rows->size(),
                [rows, gutter, can_note, shared](std::size_t begin, std::size_t end, ui::Window& window) {
                    std::vector<ui::AnyElement> out;
                    for (std::size_t i = begin; i < end; ++i) {
                        // Only code lines take notes, and only while the task takes them.
                        const bool takes_notes =
                            can_note && std::holds_alternative<Row::Line>((*rows)[i].value);
                        if (!takes_notes) {
                            out.push_back(row((*rows)[i], gutter, window));
                            continue;
                        }
                        // The line's row is pressed as itself, its press listed as a box's would be.
                        const semantics::Pressed& press = press_of(*shared, i);
                        semantics::register_again(std::span(&press, 1));
                        out.push_back(built_row((*rows)[i], gutter, window, true, press));
                    }
                    return out;
                })
                .item_height(ROW_HEIGHT)
                .row_width(width)
                // A row in view is built again only when what it shows changes: colours that
                // come for other hunks leave it as it is. A kept code line's press is listed
                // again, as building it would.
                .keep_rows(
                    [rows, gutter, can_note, keys](std::size_t i) -> std::optional<ui::RowKey> {
                        if (i >= rows->size()) return std::nullopt;
                        return keys->of(*rows, i, gutter, can_note);
                    },
                    [rows, can_note, shared](std::size_t i, ui::Element&) {
                        if (!can_note || i >= rows->size() ||
                            !std::holds_alternative<Row::Line>((*rows)[i].value))
                            return;
                        semantics::register_again(std::span(&press_of(*shared, i), 1));
                    })
                .track_scroll(view.scroll)
                .flex_1()
                .min_width(ui::px(0));
        body = ui::div()
                   .flex_row()
                   .flex_1()
                   .min_height(ui::px(0))
                   .child(MeasuredList(std::move(list), shared))
                   .child(std::move(lines));
    }
    auto out = ui::div().flex_col().flex_1().min_height(ui::px(0));
    // The rows' texts are blended over the window's colour: the view stands on it either way.
    if (ground == Ground::Filled) std::move(out).bg(theme::WINDOW_BG);
    std::move(out).child(PicturedPart(std::move(header), shared)).child(std::move(body));
    if (composer_bar) std::move(out).child(std::move(composer_bar));
    return out;
}

}  // namespace tolvane_board::diff_view
