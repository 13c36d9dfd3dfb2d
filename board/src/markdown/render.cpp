#include "markdown/render.hpp"

#include <fmt/format.h>

#include "fingerprint/fingerprint.hpp"
#include "highlight/highlight.hpp"
#include "markdown/cache.hpp"
#include "markdown/open_task.hpp"
#include "ui/fonts.hpp"
#include "ui/interactive_text.hpp"
#include "ui/window.hpp"
#include "widgets/tooltip.hpp"

namespace tolvane_board::markdown {

using tolvane::models::TaskStage;

namespace {

constexpr ui::Color CODE_TEXT = ui::Color::rgb(0xdce0e5);
constexpr ui::Color CODE_BG = ui::Color::rgb(0x2f343e);
constexpr ui::Color LINK = ui::Color::rgb(0x74ade8);
constexpr ui::Color MARKER = ui::Color::rgb(0x878a98);
constexpr ui::Color QUOTE_BORDER = ui::Color::rgb(0x464b57);
constexpr ui::Color QUOTE_TEXT = ui::Color::rgb(0xa9afbc);
constexpr ui::Color RULE = ui::Color::rgb(0x363c46);
constexpr ui::Color HEADING = ui::Color::rgb(0xdce0e5);

ui::Color stage_colour(TaskStage stage) {
    switch (stage) {
        case TaskStage::Planning:
            return ui::Color::rgb(0xb477cf);
        case TaskStage::Building:
            return ui::Color::rgb(0x74ade8);
        case TaskStage::Merging:
        case TaskStage::Done:
            return ui::Color::rgb(0xa1c181);
        default:
            return ui::Color::rgb(0x878a98);
    }
}

}  // namespace

ui::AnyElement mentioning(const std::vector<Span>& spans, const Face& face) {
    auto text = plain(spans);
    auto text_runs = runs(spans, face);
    auto mentions = mention_ranges(spans);
    if (mentions.empty()) return ui::AnyElement(ui::styled_text(std::move(text), std::move(text_runs)));

    std::vector<ui::ByteRange> ranges;
    auto tasks = std::make_shared<std::vector<tolvane::models::TaskId>>();
    for (const auto& m : mentions) {
        ranges.push_back({m.start, m.end});
        tasks->push_back(m.task);
    }
    // The id depends only on the text, so a press begun in one frame is released on the same element.
    auto id = ui::ElementId("mentions", mentions_hash(text));
    return ui::AnyElement(
        ui::interactive_text(std::move(id), ui::styled_text(std::move(text), std::move(text_runs)))
            .cursor(ui::Cursor::PointingHand)
            .on_click(ranges,
                      [tasks](std::size_t range, ui::Window& window) {
                          // The board listens on its root, which every focused path passes through.
                          window.dispatch_action(OpenTask((*tasks)[range]));
                      })
            .tooltip(ranges, [tasks](std::size_t range, ui::Window& window) {
                return widgets::tooltip(mention_tooltip((*tasks)[range]))(window);
            }));
}

std::uint64_t mentions_hash(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\xFF');
    return fingerprint::siphash13(bytes);
}

std::string mention_tooltip(const tolvane::models::TaskId& task) {
    auto short_form = task.short_form();
    if (auto mention = mention_for(short_form))
        return fmt::format("Task {} · {}", short_form, tolvane::models::name(mention->stage));
    return fmt::format("Task {}", short_form);
}

std::vector<ui::TextRun> runs(const std::vector<Span>& spans, const Face& face) {
    std::vector<ui::TextRun> out;
    for (const auto& span : spans) {
        if (span.text.empty()) continue;
        ui::TextRun run;
        run.len = span.text.size();
        if (span.code)
            run.font = ui::Font{std::string(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false};
        else if (span.icon)
            run.font = ui::Font{std::string(ui::ICON_FAMILY), ui::WEIGHT_REGULAR, false};
        else
            run.font = face.font;
        if (span.strong) run.font.weight = face.strong_weight;
        if (span.emphasis) run.font.italic = true;
        if (span.code) {
            run.color = CODE_TEXT;
            run.background = CODE_BG;
        } else if (span.icon) {
            run.color = stage_colour(*span.icon);
        } else if (span.link || span.mention) {
            run.color = LINK;
        } else {
            run.color = face.colour;
        }
        if (span.link || (span.mention && !span.icon))
            run.underline = ui::TextDecoration{1, std::nullopt, false};
        if (span.strikethrough) run.strikethrough = ui::TextDecoration{1, std::nullopt, false};
        out.push_back(run);
    }
    return out;
}

ui::Text inline_text(std::string_view text, const Face& face) {
    auto spans = inline_spans(text);
    return ui::styled_text(plain(spans), runs(spans, face));
}

std::vector<MentionRange> mention_ranges(const std::vector<Span>& spans) {
    std::vector<MentionRange> out;
    std::size_t offset = 0;
    for (const auto& span : spans) {
        if (span.mention) {
            if (!out.empty() && out.back().end == offset && out.back().task == *span.mention)
                out.back().end = offset + span.text.size();
            else
                out.push_back({offset, offset + span.text.size(), *span.mention});
        }
        offset += span.text.size();
    }
    return out;
}

namespace {

ui::AnyElement code_block(const Code& v, const Face& face) {
    auto box = ui::div()
                   .padding_y(ui::rem(0.25))
                   .padding_x(ui::rem(0.5))
                   .rounded(3)
                   .bg(CODE_BG)
                   .font_family(std::string(ui::MONO_FAMILY))
                   .text_size(11);
    auto coloured = highlight::highlight_block(v.lang, v.code);
    if (!coloured) return ui::AnyElement(std::move(box).child(ui::text(v.code)));
    auto column = ui::div().flex_col();
    highlight::Plain plain{ui::Font{std::string(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false}, face.colour};
    std::string_view code = v.code;
    std::size_t from = 0, index = 0;
    while (from < code.size() && index < coloured->size()) {
        auto nl = code.find('\n', from);
        auto line = code.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // An empty line is a row of exactly its least height: an empty text would still take a whole
        // line's.
        auto row = ui::div().min_height(ui::px(12));
        if (!line.empty()) row = std::move(row).child(highlight::styled(line, (*coloured)[index], plain));
        column = std::move(column).child(std::move(row));
        ++index;
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return ui::AnyElement(std::move(box).child(std::move(column)));
}

// A block that holds no other blocks.
ui::AnyElement leaf(const Block& b, const Face& face) {
    if (const auto* p = std::get_if<Paragraph>(&b.value))
        return ui::AnyElement(ui::div().child(mentioning(p->spans, face)));
    if (const auto* h = std::get_if<Heading>(&b.value))
        return ui::AnyElement(
            ui::div().font_weight(600).text_color(HEADING).child(mentioning(h->spans, face)));
    if (const auto* c = std::get_if<Code>(&b.value)) return code_block(*c, face);
    return ui::AnyElement(ui::div().height(ui::px(1)).width_full().bg(RULE));
}

ui::Div quote_box() {
    return ui::div()
        .flex_col()
        .gap(ui::px(4))
        .border_left(2)
        .border_color(QUOTE_BORDER)
        .padding_left(ui::rem(0.5))
        .text_color(QUOTE_TEXT);
}

// One item of a list: its marker at the top left, its blocks 18 px in.
ui::Div list_row(const List& list, std::size_t index, ui::Div content) {
    std::string marker = list.start ? fmt::format("{}.", *list.start + index) : std::string("\xE2\x80\xA2");
    return ui::div()
        .relative()
        .padding_left(ui::px(18))
        .child(ui::div().absolute().top(ui::px(0)).left(ui::px(0)).text_color(MARKER).child(
            ui::text(std::move(marker))))
        .child(std::move(content));
}

// Draws blocks into `column` with a stack of the boxes being filled instead of a call per level, so text
// however deep never takes the stack with it.
// `box` takes the blocks of a column (`blocks`) or the rows of a list's items (`list`).
void draw_into(ui::Div& box, const Blocks* blocks, const List* list, const Face& face) {
    struct Level {
        const Blocks* blocks = nullptr;  // a column of blocks, or
        const List* list = nullptr;      // a list's items
        std::size_t next = 0;
        std::size_t end = 0;
        ui::Div box;
    };
    std::vector<Level> levels;
    levels.push_back({blocks, list, 0, blocks ? blocks->size() : 0, std::move(box)});
    while (true) {
        auto& level = levels.back();
        if (level.list) {
            if (level.next < level.list->items.size()) {
                const auto& item = level.list->items[level.next++];
                levels.push_back({&item, nullptr, 0, item.size(), ui::div().flex_col().gap(ui::px(4))});
                continue;
            }
        } else if (level.next < level.end) {
            const auto& block = (*level.blocks)[level.next++];
            if (const auto* quote = std::get_if<Quote>(&block.value)) {
                levels.push_back({&quote->blocks, nullptr, 0, quote->blocks.size(), quote_box()});
            } else if (const auto* list = std::get_if<List>(&block.value)) {
                levels.push_back({nullptr, list, 0, 0, ui::div().flex_col().gap(ui::px(2))});
            } else {
                std::move(level.box).child(leaf(block, face));
            }
            continue;
        }
        // This level is drawn: it goes into the one around it.
        if (levels.size() == 1) break;
        auto done = std::move(levels.back());
        levels.pop_back();
        auto& outer = levels.back();
        if (outer.list)
            std::move(outer.box).child(list_row(*outer.list, outer.next - 1, std::move(done.box)));
        else
            std::move(outer.box).child(std::move(done.box));
    }
    box = std::move(levels.front().box);
}

// The size a count of bytes is told in.
std::string amount(std::size_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    if (bytes < 1024 * 1024) return fmt::format("{} KB", (bytes + 512) / 1024);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Text shown as written in pieces of about this many bytes, each cut at a line's end where one is near, so
// each is laid out on its own and those outside the view are not painted.
constexpr std::size_t PLAIN_PIECE = 8 * 1024;

void plain_into(ui::Div& column, std::string_view text, const Face& face) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.size();
        if (end - from > PLAIN_PIECE) {
            end = from + PLAIN_PIECE;
            auto nl = text.rfind('\n', end - 1);
            if (nl != std::string_view::npos && nl >= from + PLAIN_PIECE / 2) {
                end = nl;
            } else {
                while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
            }
        }
        ui::TextRun run;
        run.len = end - from;
        run.font = face.font;
        run.color = face.colour;
        std::move(column).child(ui::styled_text(std::string(text.substr(from, end - from)), {run}));
        from = end;
        if (from < text.size() && text[from] == '\n') ++from;
    }
}

struct Column {
    float gap = 6;
    std::optional<float> text_size;
    ui::Color colour;

    ui::Div make() const {
        auto out = ui::div().flex_col().gap(ui::px(gap)).min_width(ui::px(0)).text_color(colour);
        if (text_size) out = std::move(out).text_size(*text_size);
        return out;
    }
};

// What follows the parsed part: the line saying how much, then the rest as written.
void rest_into(ui::Div& column, std::string_view rest, const Face& face) {
    if (rest.empty()) return;
    std::move(column).child(ui::div().text_color(MARKER).child(
        ui::text(fmt::format("The last {} are shown as written, without formatting.", amount(rest.size())))));
    plain_into(column, rest, face);
}

ui::AnyElement drawn_parsed(const Parsed& parsed, const Face& face, const Column& style) {
    auto column = style.make();
    draw_into(column, &parsed.blocks, nullptr, face);
    rest_into(column, parsed.rest, face);
    return ui::AnyElement(std::move(column));
}

// A whole text through the shared cache: parsed once, a long one off the UI thread while it shows as
// written (or as parsed against the mentions before).
ui::AnyElement drawn(std::string_view text, const Face& face, const Column& style) {
    auto& cache = ParseCache::shared();
    auto found = cache.find(text);
    if (found.current) return drawn_parsed(*found.parsed, face, style);
    if (text.size() <= PARSED_IN_FRAME) return drawn_parsed(*cache.parse_now(text), face, style);
    return ui::AnyElement(
        ui::ViewElement([text = std::string(text), face, style, earlier = found.parsed](ui::Window& window) {
            ParseCache::shared().request(text, window);
            if (earlier) return drawn_parsed(*earlier, face, style);
            // The rest in the pieces its parse will show, so only the parsed part is laid out again.
            auto column = style.make();
            auto length = parsed_length(text);
            plain_into(column, std::string_view(text).substr(0, length), face);
            rest_into(column, std::string_view(text).substr(length), face);
            return ui::AnyElement(std::move(column));
        }));
}

}  // namespace

ui::AnyElement block(const Block& b, const Face& face) {
    if (const auto* quote = std::get_if<Quote>(&b.value)) {
        auto box = quote_box();
        draw_into(box, &quote->blocks, nullptr, face);
        return ui::AnyElement(std::move(box));
    }
    if (const auto* list = std::get_if<List>(&b.value)) {
        auto box = ui::div().flex_col().gap(ui::px(2));
        draw_into(box, nullptr, list, face);
        return ui::AnyElement(std::move(box));
    }
    return leaf(b, face);
}

ui::AnyElement render(std::string_view text, ui::Color colour, bool italic) {
    Face face{ui::Font{std::string(ui::SANS_FAMILY), ui::WEIGHT_REGULAR, italic}, colour, 600};
    return drawn(text, face, Column{6, 12, colour});
}

ui::AnyElement render_in(std::string_view text, ui::Font font, ui::Color colour) {
    Face face{std::move(font), colour, 500};
    return drawn(text, face, Column{8, std::nullopt, colour});
}

}  // namespace tolvane_board::markdown
