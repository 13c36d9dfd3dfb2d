#include "markdown/render.hpp"

#include <fmt/format.h>

#include "fingerprint/fingerprint.hpp"
#include "highlight/highlight.hpp"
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

ui::AnyElement block(const Block& b, const Face& face) {
    return std::visit(
        [&](const auto& v) -> ui::AnyElement {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Paragraph>) {
                return ui::AnyElement(ui::div().child(mentioning(v.spans, face)));
            } else if constexpr (std::is_same_v<T, Heading>) {
                return ui::AnyElement(
                    ui::div().font_weight(600).text_color(HEADING).child(mentioning(v.spans, face)));
            } else if constexpr (std::is_same_v<T, List>) {
                auto list = ui::div().flex_col().gap(ui::px(2));
                for (std::size_t i = 0; i < v.items.size(); ++i) {
                    std::string marker =
                        v.start ? fmt::format("{}.", *v.start + i) : std::string("\xE2\x80\xA2");
                    auto content = ui::div().flex_col().gap(ui::px(4));
                    for (const auto& inner : v.items[i])
                        content = std::move(content).child(block(inner, face));
                    list = std::move(list).child(
                        ui::div()
                            .relative()
                            .padding_left(ui::px(18))
                            .child(
                                ui::div().absolute().top(ui::px(0)).left(ui::px(0)).text_color(MARKER).child(
                                    ui::text(std::move(marker))))
                            .child(std::move(content)));
                }
                return ui::AnyElement(std::move(list));
            } else if constexpr (std::is_same_v<T, Quote>) {
                auto quote = ui::div()
                                 .flex_col()
                                 .gap(ui::px(4))
                                 .border_left(2)
                                 .border_color(QUOTE_BORDER)
                                 .padding_left(ui::rem(0.5))
                                 .text_color(QUOTE_TEXT);
                for (const auto& inner : v.blocks) quote = std::move(quote).child(block(inner, face));
                return ui::AnyElement(std::move(quote));
            } else if constexpr (std::is_same_v<T, Code>) {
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
                highlight::Plain plain{ui::Font{std::string(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false},
                                       face.colour};
                std::string_view code = v.code;
                std::size_t from = 0, index = 0;
                while (from < code.size() && index < coloured->size()) {
                    auto nl = code.find('\n', from);
                    auto line =
                        code.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
                    if (line.ends_with('\r')) line.remove_suffix(1);
                    // An empty line is a row of exactly its least height: an empty text would still
                    // take a whole line's.
                    auto row = ui::div().min_height(ui::px(12));
                    if (!line.empty())
                        row = std::move(row).child(highlight::styled(line, (*coloured)[index], plain));
                    column = std::move(column).child(std::move(row));
                    ++index;
                    if (nl == std::string_view::npos) break;
                    from = nl + 1;
                }
                return ui::AnyElement(std::move(box).child(std::move(column)));
            } else {
                return ui::AnyElement(ui::div().height(ui::px(1)).width_full().bg(RULE));
            }
        },
        b.value);
}

ui::AnyElement render(std::string_view text, ui::Color colour, bool italic) {
    Face face{ui::Font{std::string(ui::SANS_FAMILY), ui::WEIGHT_REGULAR, italic}, colour, 600};
    auto out = ui::div().flex_col().gap(ui::px(6)).min_width(ui::px(0)).text_size(12).text_color(colour);
    for (const auto& b : parse(text)) out = std::move(out).child(block(b, face));
    return ui::AnyElement(std::move(out));
}

ui::AnyElement render_in(std::string_view text, ui::Font font, ui::Color colour) {
    Face face{std::move(font), colour, 500};
    auto out = ui::div().flex_col().gap(ui::px(8)).min_width(ui::px(0)).text_color(colour);
    for (const auto& b : parse(text)) out = std::move(out).child(block(b, face));
    return ui::AnyElement(std::move(out));
}

}  // namespace tolvane_board::markdown
