#include "log_view/server_log.hpp"

#include <algorithm>
#include <utility>

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::server_log {

namespace {

constexpr float FONT_SIZE = 11.5f;
constexpr float LINE_PADDING = 8;
constexpr ui::Color SELECTED_BG = ui::Color::rgb(0x3b4f6b);

bool word_byte(unsigned char c) {
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}

// The byte offset of the pointer's place in the line: the nearest boundary between two characters.
std::size_t column_at(const std::string& line, float x) {
    if (x <= 0 || line.empty()) return 0;
    std::vector<ui::TextRun> runs{
        ui::TextRun{.len = line.size(), .font = ui::Font{.family = std::string(ui::MONO_FAMILY)}}};
    return ui::text_system().shape_line(line, FONT_SIZE, runs).closest_index_for_x(x);
}

}  // namespace

std::size_t LogKeyHash::operator()(const LogKey& key) const noexcept {
    auto h = std::hash<tolvane::preview::Workspace>{}(key.workspace);
    return h ^ (std::hash<std::string>{}(key.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::vector<std::string> split_lines(std::string_view output) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1);
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) {
            out.emplace_back(output.substr(start));
            break;
        }
        out.emplace_back(output.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

namespace {

// Where the output goes on past `lines` when its first lines are exactly those (the last of them ended
// by a line feed or by the end of the output); none when the output starts otherwise. Compares in place,
// so output that only grew costs no copy of what was already taken in.
std::optional<std::size_t> past_lines(std::string_view output, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& line : lines) {
        if (at >= output.size()) return std::nullopt;
        if (output.size() - at < line.size() || output.compare(at, line.size(), line) != 0)
            return std::nullopt;
        at += line.size();
        if (at < output.size() && output[at] != '\n') return std::nullopt;
        ++at;
    }
    return std::min(at, output.size());
}

}  // namespace

ServerLog ServerLog::make(LogKey key) {
    return ServerLog(std::move(key));
}

void ServerLog::update(const tolvane::preview::servers::ServerStatus& status) {
    if (seen_ && *seen_ == status.output_bytes) return;
    bool grew = seen_ && status.output_bytes > *seen_;
    seen_ = status.output_bytes;
    bool at_end = !selection && scroll.max_offset() - scroll.offset() <= FOLLOW_SLACK;
    std::string_view output = status.output;
    auto& old = *lines;
    if (auto rest = grew ? past_lines(output, old) : std::nullopt) {
        auto fresh = split_lines(output.substr(*rest));
        old.insert(old.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    } else {
        selection.reset();
        // A new list, so a frame still holding the old one keeps what it drew.
        lines = std::make_shared<std::vector<std::string>>(split_lines(output));
    }
    if (at_end && !lines->empty()) scroll.scroll_to_item(lines->size() - 1);
}

void ServerLog::select(std::size_t line, std::size_t column, int clicks) {
    const std::string empty;
    const std::string& text = line < lines->size() ? (*lines)[line] : empty;
    column = std::min(column, text.size());
    Place from{line, column};
    Place to{line, column};
    if (clicks >= 3) {
        from.column = 0;
        to.column = text.size();
    } else if (clicks == 2 && column < text.size()) {
        auto c = static_cast<unsigned char>(text[column]);
        std::size_t a = column;
        std::size_t b = column;
        if (word_byte(c)) {
            while (a > 0 && word_byte(static_cast<unsigned char>(text[a - 1]))) --a;
            while (b < text.size() && word_byte(static_cast<unsigned char>(text[b]))) ++b;
        } else {
            b = column + 1;
        }
        from.column = a;
        to.column = b;
    }
    selection = Selection{.anchor = from, .head = to, .dragging = true};
}

std::optional<std::string> ServerLog::selected_text() const {
    if (!selection || lines->empty()) return std::nullopt;
    Place start = std::min(selection->anchor, selection->head);
    Place end = std::max(selection->anchor, selection->head);
    if (start.line >= lines->size()) return std::nullopt;
    if (end.line >= lines->size()) end = Place{lines->size() - 1, (*lines)[lines->size() - 1].size()};
    std::string out;
    for (std::size_t i = start.line; i <= end.line; ++i) {
        const auto& line = (*lines)[i];
        std::size_t from = i == start.line ? std::min(start.column, line.size()) : 0;
        std::size_t to = i == end.line ? std::min(end.column, line.size()) : line.size();
        if (i > start.line) out += '\n';
        if (to > from) out.append(line, from, to - from);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string ServerLog::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i > 0) out += '\n';
        out += (*lines)[i];
    }
    return out;
}

ui::AnyElement render(std::string id, float height, const ServerLog& log, Handler handler) {
    using ui::px;
    auto key = log.key;
    auto report = [handler, key](LogEvent event, ui::Window& window) {
        if (handler && *handler) (*handler)(key, event, window);
    };
    auto copy_all = semantics::on_press(
        widgets::control(ui::ElementId(id + "-copy-all"), "Copy all")
            .text_color(theme::MUTED)
            .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(theme::DIVIDER); }),
        semantics::NodeRole::Button, "Copy all",
        [report](const ui::ClickEvent&, ui::Window& window) { report(CopyAll{}, window); });
    auto bar = ui::div()
                   .flex_row()
                   .items_center()
                   .flex_shrink_0()
                   .padding_x(px(6))
                   .padding_y(px(2))
                   .border_bottom(1)
                   .border_color(theme::DIVIDER)
                   .child(ui::div().flex_1())
                   .child(std::move(copy_all));

    auto lines = log.lines;
    auto selection = log.selection;
    auto range = [id, lines, selection, report](std::size_t begin, std::size_t end, ui::Window&) {
        std::vector<ui::AnyElement> rows;
        std::optional<std::pair<Place, Place>> span;
        if (selection && selection->anchor != selection->head)
            span = std::minmax(selection->anchor, selection->head);
        for (std::size_t i = begin; i < end && i < lines->size(); ++i) {
            const std::string& line = (*lines)[i];
            auto origin = std::make_shared<float>(0);
            auto text =
                ui::div()
                    .flex_1()
                    .min_width(px(0))
                    .flex_row()
                    .overflow_hidden()
                    .whitespace_nowrap()
                    .on_bounds([origin](ui::Bounds b, ui::Window&) { *origin = b.origin.x; })
                    .on_mouse_down(ui::MouseButton::Left,
                                   [report, origin, lines, i](const ui::MouseDownEvent& e, ui::Window& w) {
                                       auto column = column_at((*lines)[i], e.position.x - *origin);
                                       report(Press{e.click_count, i, column}, w);
                                   })
                    .on_mouse_move([report, origin, lines, i](const ui::MouseMoveEvent& e, ui::Window& w) {
                        if (e.pressed_button != ui::MouseButton::Left) return;
                        report(Drag{i, column_at((*lines)[i], e.position.x - *origin)}, w);
                    });
            std::size_t from = 0;
            std::size_t to = 0;
            if (span && span->first.line <= i && i <= span->second.line) {
                from = i == span->first.line ? std::min(span->first.column, line.size()) : 0;
                to = i == span->second.line ? std::min(span->second.column, line.size()) : line.size();
            }
            if (to > from) {
                if (from > 0) std::move(text).child(ui::text(line.substr(0, from)));
                std::move(text).child(
                    ui::div().bg(SELECTED_BG).child(ui::text(line.substr(from, to - from))));
                if (to < line.size()) std::move(text).child(ui::text(line.substr(to)));
            } else {
                std::move(text).child(ui::text(line));
            }
            auto copy = semantics::on_press(
                widgets::control(ui::ElementId(id + "-copy-line", i), "Copy the line")
                    // Shown only over its line; clear text rather than a faded box, since a faded box
                    // is painted through a layer of its own.
                    .text_color(ui::TRANSPARENT)
                    .group_hover("log-line", [](ui::StyleRefinement& s) { s.text.color = theme::DIM; }),
                semantics::NodeRole::Button, "Copy the line",
                [report, i](const ui::ClickEvent&, ui::Window& window) { report(CopyLine{i}, window); });
            rows.push_back(ui::div()
                               .id(ui::ElementId(id + "-line", i))
                               .group("log-line")
                               .flex_row()
                               .items_center()
                               .height(px(LINE_HEIGHT))
                               .padding_x(px(LINE_PADDING))
                               .child(std::move(text))
                               .child(std::move(copy)));
        }
        return rows;
    };
    auto list = ui::uniform_list(ui::ElementId(id + "-lines"), lines->size(), std::move(range))
                    .item_height(LINE_HEIGHT)
                    .track_scroll(log.scroll)
                    .flex_1()
                    .min_height(px(0));
    return ui::div()
        .id(ui::ElementId(id))
        .flex_col()
        .flex_shrink_0()
        .height(px(height))
        .width_full()
        .rounded(6)
        .border(1)
        .border_color(theme::DIVIDER)
        .bg(ui::Color::rgb(0x21252b))
        .overflow_hidden()
        .font_family(std::string(ui::MONO_FAMILY))
        .text_size(FONT_SIZE)
        .text_color(theme::MUTED)
        .on_mouse_up(ui::MouseButton::Left,
                     [report](const ui::MouseUpEvent&, ui::Window& window) { report(Release{}, window); })
        .child(std::move(bar))
        .child(std::move(list));
}

}  // namespace tolvane_board::server_log
