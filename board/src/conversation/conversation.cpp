#include "conversation/conversation.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <variant>

#include "markdown/cache.hpp"
#include "markdown/render.hpp"
#include "models/text.hpp"
#include "screenshot_view/screenshot_view.hpp"
#include "snapshot/when.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/viewer_frame.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::conversation {

namespace {

using icon_shapes::Icon;

// A view into the text, not a copy: an agent's message may be megabytes, and it is drawn every frame.
std::string_view trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

bool ConversationView::update(std::vector<transcript::Entry> read) {
    if (entries && *entries == read) return false;
    std::size_t same = 0;
    if (!entries) {
        list.reset(read.size());
        list.short_at_top();
    } else {
        // A growing run changes at its end: what stayed the same before it keeps its measures.
        const auto& old = *entries;
        while (same < old.size() && same < read.size() && old[same] == read[same]) ++same;
        list.splice(same, old.size(), read.size() - same);
    }
    auto next = std::make_shared<std::vector<std::uint64_t>>();
    next->reserve(read.size());
    if (marks) next->assign(marks->begin(), marks->begin() + static_cast<std::ptrdiff_t>(same));
    while (next->size() < read.size()) next->push_back(++last_mark);
    marks = std::move(next);
    entries = std::make_shared<const std::vector<transcript::Entry>>(std::move(read));
    std::lock_guard lock(parsed_ahead->mutex);
    auto& ahead = *parsed_ahead;
    // What changed above where the walk back has come is a fresh run, and texts parsed against other
    // mentions are parsed again: it is walked from its end again.
    if (!ahead.entries || same < ahead.left || ahead.mentions != markdown::mentions_version()) {
        ahead.left = ahead.right = entries->size();
        ahead.bytes = 0;
        ahead.mentions = markdown::mentions_version();
    } else {
        ahead.right = std::min(ahead.right, same);
    }
    // Shaping doesn't depend on the mentions.
    if (!ahead.entries || same < ahead.shaped_left) {
        ahead.shaped_left = ahead.shaped_right = entries->size();
        ahead.shaped_bytes = 0;
    } else {
        ahead.shaped_right = std::min(ahead.shaped_right, same);
    }
    ahead.shaped_grown = 0;
    ahead.entries = entries;
    ahead.grown = 0;
    ++ahead.pass;
    ahead.started = false;
    return true;
}

std::string run_name(const transcript::Run& run) {
    return tolvane::models::capitalized(run.kind);
}

std::string shown_prompt(std::string_view text) {
    std::size_t at = 0, count = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    while (at < text.size()) {
        if (count == PROMPT_SHOWN) return fmt::format("{}…", text.substr(0, at));
        utf8proc_int32_t code = 0;
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
        at += length > 0 ? static_cast<std::size_t>(length) : 1;
        ++count;
    }
    return std::string(text);
}

std::string shown_result(std::string_view text) {
    auto kept = trimmed(text);
    std::size_t at = 0;
    for (std::size_t line = 0; line < RESULT_LINES_SHOWN; ++line) {
        at = kept.find('\n', at);
        if (at == std::string_view::npos) break;
        if (line + 1 < RESULT_LINES_SHOWN) ++at;
    }
    if (at != std::string_view::npos) return std::string(trimmed(kept.substr(0, at))) + " …";
    return std::string(kept);
}

std::string unreached_text(const transcript::Unreached& unreached) {
    auto text = fmt::format("Can't reach {} ({})", unreached.target, unreached.reason);
    if (unreached.times > 1) text += fmt::format(" · tried again, {} times in all", unreached.times);
    return text;
}

std::vector<MessageGlyphs> message_glyphs() {
    const ui::FontFamily sans(ui::SANS_FAMILY);
    const std::vector<std::string_view> lower = {"etaoin srhl", "dcumfpgwyb", "vkxjqz", "0123456789",
                                                 "fi fl ff ffi"};
    auto with = [&](std::vector<std::string_view> more) {
        std::vector<std::string_view> pieces = lower;
        pieces.insert(pieces.end(), more.begin(), more.end());
        return pieces;
    };
    return {
        {{sans, ui::WEIGHT_REGULAR, false}, with({".,:;'\"()-/", "|*_~`#?!", "TSAIWCBPHMRFDE"})},
        {{sans, ui::WEIGHT_REGULAR, true}, lower},
        {{sans, STRONG_WEIGHT, false}, lower},
        {{ui::FontFamily(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false}, with({"_.()-/:=<>{}"})},
    };
}

std::vector<ui::ReadyAhead::Step> ready_message_glyphs(float scale) {
    // Every place a face at the usual scales tells apart across is a quarter of a pixel from the next, so a
    // piece drawn from four places a quarter apart has each of its glyphs at each of them; down, a row is
    // drawn at a whole pixel.
    constexpr int ACROSS = 4, DOWN = 1;
    std::vector<ui::ReadyAhead::Step> steps;
    for (const MessageGlyphs& glyphs : message_glyphs())
        for (std::string_view piece : glyphs.pieces)
            steps.push_back(ui::ready_glyphs_over(glyphs.font, SHAPED_AT, SHAPED_AT * 1.25f,
                                                  std::string(piece), {{theme::BRIGHT, theme::WINDOW_BG}},
                                                  scale, ACROSS, DOWN));
    return steps;
}

std::optional<std::string_view> markdown_of(const transcript::Entry& entry, std::string& made) {
    if (const auto* prompt = std::get_if<transcript::Prompt>(&entry.value)) {
        made = shown_prompt(prompt->text);
        return made;
    }
    if (const auto* message = std::get_if<transcript::Message>(&entry.value)) return trimmed(message->text);
    if (const auto* thought = std::get_if<transcript::Thought>(&entry.value)) return trimmed(thought->text);
    return std::nullopt;
}

std::optional<std::string> event_text(const transcript::Entry& entry) {
    return std::visit(
        [](const auto& e) -> std::optional<std::string> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, transcript::ToolCall>) {
                return e.title;
            } else if constexpr (std::is_same_v<T, transcript::Permission>) {
                if (e.allowed) return std::nullopt;
                return e.reason ? fmt::format("Tolvane refused {}: {}", e.tool, *e.reason)
                                : fmt::format("Tolvane refused {}", e.tool);
            } else if constexpr (std::is_same_v<T, transcript::Preview>) {
                return e.action;
            } else if constexpr (std::is_same_v<T, transcript::Ended>) {
                return fmt::format("Run ended: {}", e.text);
            } else if constexpr (std::is_same_v<T, transcript::Restarted>) {
                return std::string("Tolvane started the agent again, in the same conversation");
            } else if constexpr (std::is_same_v<T, transcript::Cut>) {
                return fmt::format("{} bytes left out of the transcript here", e.bytes);
            } else if constexpr (std::is_same_v<T, transcript::Unreached>) {
                return unreached_text(e);
            } else {
                return std::nullopt;
            }
        },
        entry.value);
}

namespace {

ui::AnyElement note(std::string_view text) {
    return ui::div().text_size(12).text_color(theme::DIM).child(ui::text(std::string(text)));
}

ui::Div said(std::string who, std::string_view text, bool muted) {
    return ui::div()
        .flex_col()
        .gap(ui::px(2))
        .child(widgets::label(std::move(who)))
        .child(markdown::render(text, muted ? theme::MUTED : theme::BRIGHT));
}

ui::Div event(Icon icon, ui::Color colour, std::string text) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(6))
        .font_family(std::string(ui::MONO_FAMILY))
        .text_size(11)
        .text_color(theme::MUTED)
        .child(icons::icon(icon, colour, 12))
        .child(ui::div().flex_1().min_width(ui::px(0)).truncate().child(ui::text(std::move(text))));
}

std::optional<ui::Div> entry(const transcript::Entry& entry, const ConversationHandlers& handlers) {
    auto text = event_text(entry);
    std::string made;
    const auto written = markdown_of(entry, made);
    return std::visit(
        [&](const auto& e) -> std::optional<ui::Div> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, transcript::Prompt>) {
                return said("TOLVANE", *written, true);
            } else if constexpr (std::is_same_v<T, transcript::Message>) {
                return said("CLAUDE", *written, false);
            } else if constexpr (std::is_same_v<T, transcript::Thought>) {
                return ui::div().italic().child(markdown::render(*written, theme::DIM, true));
            } else if constexpr (std::is_same_v<T, transcript::ToolCall>) {
                ui::Div line = [&] {
                    switch (e.status) {
                        case transcript::ToolStatus::Running:
                            return event(Icon::Progress, theme::ACCENT, *text);
                        case transcript::ToolStatus::Done:
                            return event(Icon::Check, theme::SUCCESS, *text);
                        case transcript::ToolStatus::Failed:
                            break;
                    }
                    return event(Icon::Close, theme::PROBLEM, *text);
                }();
                auto shown = shown_result(e.result);
                if (shown.empty()) return line;
                // What the tool answered, under its line: a failure in the problem colour.
                return ui::div()
                    .flex_col()
                    .gap(ui::px(2))
                    .child(std::move(line))
                    .child(ui::div()
                               .padding_left(ui::px(18))
                               .font_family(std::string(ui::MONO_FAMILY))
                               .text_size(11)
                               .text_color(e.status == transcript::ToolStatus::Failed ? theme::PROBLEM
                                                                                      : theme::DIM)
                               .child(ui::text(widgets::breakable(shown))));
            } else if constexpr (std::is_same_v<T, transcript::Permission>) {
                if (!text) return std::nullopt;
                return event(Icon::Blocked, theme::PROBLEM, *text);
            } else if constexpr (std::is_same_v<T, transcript::Preview>) {
                auto column =
                    ui::div().flex_col().gap(ui::px(4)).child(event(Icon::Play, theme::ACCENT, *text));
                auto file =
                    e.screenshot && handlers.screenshot ? handlers.screenshot(*e.screenshot) : std::nullopt;
                if (file) {
                    std::move(column).child(ui::div()
                                                .id("conversation-picture")
                                                .align_self(ui::Align::Start)
                                                .flex_row()
                                                .flex_shrink_0()
                                                .border(1)
                                                .border_color(theme::DIVIDER)
                                                .rounded(3)
                                                .overflow_hidden()
                                                .child(screenshot_view::sized(ui::img(*file), {480, 300},
                                                                              ui::ObjectFit::Contain)));
                }
                return column;
            } else if constexpr (std::is_same_v<T, transcript::Ended>) {
                return event(Icon::Agent, theme::DIM, *text);
            } else if constexpr (std::is_same_v<T, transcript::Unreached>) {
                return event(Icon::Blocked, theme::PROBLEM, *text);
            } else {
                return event(Icon::Play, theme::DIM, *text);
            }
        },
        entry.value);
}

std::string last_activity(const transcript::Run& run) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(run.last).time_since_epoch().count();
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02}-{:02} {:02}:{:02}", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min);
}

// Hands the entries' texts that a frame would parse where it draws them to the pool: first those of this read
// not looked at before (from `right` on), then from where the walk back from the end has come, up to
// PARSED_AHEAD bytes in all: the view opens at its end and is scrolled up from there.
void parse_ahead(std::shared_ptr<ParsedAhead> ahead, std::uint64_t pass, ui::Window& window) {
    markdown::ParseCache::shared().parse_ahead(window, [ahead, pass](std::string& text) {
        std::lock_guard lock(ahead->mutex);
        auto& a = *ahead;
        if (a.pass != pass) return false;
        for (;;) {
            std::size_t at = 0;
            bool grown = false;
            if (a.right < a.entries->size() && a.grown < PARSED_AHEAD) {
                at = a.right++;
                grown = true;
            } else if (a.left > 0 && a.bytes + a.grown < PARSED_AHEAD) {
                at = --a.left;
            } else {
                return false;
            }
            std::string made;
            const auto written = markdown_of((*a.entries)[at], made);
            // A long text is parsed on the pool as it is first drawn, and drawn as written until then.
            if (!written || written->empty() || written->size() > markdown::PARSED_IN_FRAME) continue;
            (grown ? a.grown : a.bytes) += written->size();
            ++a.looked;
            text.assign(*written);
            return true;
        }
    });
}

// What the prose of an entry's markdown shows, near enough to shape its words ahead: each line without the
// marks that begin a heading, a quote or an item, and the marks of strong and emphasised text and of code
// taken as the runs the markdown view draws them in (`base`, its weight raised or in italics, or the
// monospaced face). A word it gets wrong is only a word not found shaped.
struct Prose {
    std::string text;
    std::vector<ui::TextRun> runs;
};
Prose prose_of(std::string_view markdown, const ui::Font& base) {
    Prose out;
    out.text.reserve(markdown.size());
    bool strong = false, emphasis = false, code = false;
    auto put = [&](char c) {
        ui::Font font = code ? ui::Font{ui::FontFamily(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false} : base;
        if (strong) font.weight = STRONG_WEIGHT;
        if (emphasis) font.italic = true;
        if (out.runs.empty() || out.runs.back().font != font) {
            ui::TextRun run;
            run.font = font;
            out.runs.push_back(run);
        }
        out.text.push_back(c);
        ++out.runs.back().len;
    };
    for (std::size_t start = 0; start <= markdown.size();) {
        std::size_t end = markdown.find('\n', start);
        if (end == std::string_view::npos) end = markdown.size();
        std::string_view line = trimmed(markdown.substr(start, end - start));
        start = end + 1;
        for (bool more = true; more && !line.empty();) {
            more = false;
            for (std::string_view mark : {"# ", "## ", "### ", "#### ", "> ", "- ", "* ", "+ "}) {
                if (line.starts_with(mark)) {
                    line = trimmed(line.substr(mark.size()));
                    more = true;
                }
            }
        }
        if (const auto dot = line.find(". "); dot != std::string_view::npos && dot > 0 && dot < 4 &&
                                              std::all_of(line.begin(), line.begin() + static_cast<long>(dot),
                                                          [](char c) { return c >= '0' && c <= '9'; }))
            line = trimmed(line.substr(dot + 2));
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (line[k] == '`') {
                code = !code;
            } else if (!code && line.substr(k).starts_with("**")) {
                strong = !strong;
                ++k;
            } else if (!code && line[k] == '*') {
                emphasis = !emphasis;
            } else {
                put(line[k]);
            }
        }
        strong = emphasis = code = false;
        put('\n');
    }
    return out;
}

// Shapes the words of the entries' prose on the pool, as `parse_ahead` parses their texts: first those of
// this read not shaped before (from `shaped_right` on), then from where the walk back from the end has come,
// up to SHAPED_AHEAD bytes each: the view opens at its end and is scrolled up from there, and the rows that
// come into view find their words shaped. Of the first LAID_AHEAD bytes each, the paragraphs are laid out
// there too, for a room of about the list's width (`width`, none before the list is laid out): the rows
// scrolled onto find them laid out. A newer read's pass stops this one at its next line.
void shape_ahead(std::shared_ptr<ParsedAhead> ahead, std::uint64_t pass, float width,
                 ui::BackgroundExecutor& pool) {
    pool.spawn([ahead = std::move(ahead), pass, width] {
        auto stopped = [&] {
            std::lock_guard lock(ahead->mutex);
            return ahead->pass != pass;
        };
        const ui::Font plain{ui::FontFamily(ui::SANS_FAMILY), ui::WEIGHT_REGULAR, false};
        const ui::Font italic{ui::FontFamily(ui::SANS_FAMILY), ui::WEIGHT_REGULAR, true};
        for (;;) {
            Prose prose;
            bool paragraphs = false;
            {
                std::lock_guard lock(ahead->mutex);
                auto& a = *ahead;
                if (a.pass != pass) return;
                std::size_t at = 0;
                bool grown = false;
                if (a.shaped_right < a.entries->size() && a.shaped_grown < SHAPED_AHEAD) {
                    at = a.shaped_right++;
                    grown = true;
                } else if (a.shaped_left > 0 && a.shaped_bytes < SHAPED_AHEAD) {
                    at = --a.shaped_left;
                } else {
                    return;
                }
                const transcript::Entry& entry = (*a.entries)[at];
                std::string made;
                const auto written = markdown_of(entry, made);
                // A long text is left to be shaped where it is drawn, as it is drawn in parts over frames.
                if (!written || written->empty() || written->size() > SHAPED_OF_ONE) continue;
                std::size_t& bytes = grown ? a.shaped_grown : a.shaped_bytes;
                const std::string_view text = written->substr(0, SHAPED_AHEAD - bytes);
                paragraphs = width > 0 && bytes < LAID_AHEAD;
                bytes += text.size();
                ++a.shaped_looked;
                // As the markdown view draws them: thoughts in italics.
                prose =
                    prose_of(text, std::holds_alternative<transcript::Thought>(entry.value) ? italic : plain);
            }
            ui::shape_words_ahead(prose.text, prose.runs, SHAPED_AT, stopped);
            if (paragraphs) ui::lay_out_paragraphs_ahead(prose.text, prose.runs, SHAPED_AT, width, stopped);
        }
    });
}

// Starts the shaping pass once the list has measured the rows it opened on and those a screen beyond
// (`ListState::measure_within`), so that the pass takes nothing from the frames that do: until then it looks
// again every SHAPING_WAIT, and after SHAPING_LOOKS looks it starts anyway (a list scrolled on and on keeps
// measuring). A newer read's own start takes over.
struct ShapingStart {
    std::shared_ptr<ParsedAhead> ahead;
    std::uint64_t pass;
    ui::ListState list;
    ui::ForegroundExecutor& ui_thread;
    ui::BackgroundExecutor& pool;
    int looks = 0;
    static constexpr auto SHAPING_WAIT = std::chrono::milliseconds(50);
    static constexpr int SHAPING_LOOKS = 4;

    void operator()() const {
        {
            std::lock_guard lock(ahead->mutex);
            if (ahead->pass != pass) return;
        }
        if (list.measuring_on() && looks + 1 < SHAPING_LOOKS) {
            ShapingStart again = *this;
            ++again.looks;
            ui_thread.post_after(SHAPING_WAIT, std::move(again));
            return;
        }
        shape_ahead(ahead, pass, list.row_width(), pool);
    }
};

bool same_run(const transcript::Run& a, const transcript::Run& b) {
    auto first = [](const transcript::Run& r) { return r.earlier.empty() ? r.path : r.earlier.front(); };
    return first(a) == first(b);
}

}  // namespace

ui::AnyElement render(const ConversationView& view, const std::vector<transcript::Run>& runs,
                      ConversationHandlers handlers) {
    auto header = widgets::viewer_header("CONVERSATION", 12)
                      .child(ui::div()
                                 .id("conversation-title")
                                 .text_size(12)
                                 .text_color(theme::MUTED)
                                 .child(ui::text(fmt::format("{} · {}", run_name(view.run),
                                                             snapshot::when(view.run.started)))))
                      .child(ui::div().flex_1())
                      .child(widgets::close_hint())
                      .child(widgets::close_control("close-conversation", handlers.close));

    auto list = widgets::side_list("conversation-runs", 220);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        auto name = run_name(run);
        auto row =
            ui::div()
                .id(ui::ElementId("conversation-run", i))
                .flex_row()
                .items_center()
                .height(ui::px(24))
                .padding_x(ui::px(8))
                .rounded(3)
                .text_size(12)
                .bg(same_run(run, view.run) ? theme::ACTIVE : ui::TRANSPARENT)
                .child(ui::div().flex_1().child(ui::text(name)))
                .child(ui::div().text_size(11).text_color(theme::DIM).child(ui::text(last_activity(run))));
        std::move(list).child(
            semantics::on_press(std::move(row), semantics::NodeRole::Choice, name,
                                [open = handlers.open, run](const ui::ClickEvent&, ui::Window&) {
                                    if (open) open(run);
                                }));
    }

    auto pane =
        ui::div().id("conversation-entries").flex_col().flex_1().min_width(ui::px(0)).min_height(ui::px(0));
    if (!view.entries) {
        std::move(pane).padding(ui::px(12)).child(note("Loading…"));
    } else if (view.entries->empty()) {
        std::move(pane).padding(ui::px(12)).child(note("Nothing yet"));
    } else {
        // The rows read the entries the view holds now; a later read replaces them with a list of its own.
        auto entries = view.entries;
        auto marks = view.marks;
        std::move(pane).child(
            ui::list(view.list,
                     [entries, handlers, ahead = view.parsed_ahead, list = view.list](
                         std::size_t i, ui::Window& window) -> ui::AnyElement {
                         // The first row built of a read starts its entries' parse on the pool, and the
                         // shaping of their words once the list has measured where it opened.
                         if (ahead) {
                             std::unique_lock lock(ahead->mutex);
                             if (!ahead->started && ahead->entries == entries) {
                                 ahead->started = true;
                                 const auto pass = ahead->pass;
                                 lock.unlock();
                                 parse_ahead(ahead, pass, window);
                                 auto& app = window.app();
                                 app.foreground().post_after(
                                     ShapingStart::SHAPING_WAIT,
                                     ShapingStart{ahead, pass, list, app.foreground(), app.background(), 0});
                             }
                         }
                         if (i >= entries->size()) return ui::div();
                         auto shown = entry((*entries)[i], handlers);
                         // An entry that shows nothing takes no room, not even its gap.
                         if (!shown) return ui::div();
                         // As wide as the pane: a row is laid out on its own, at the width it is given.
                         // The entry's own box is the row: one box less to lay out and paint in every
                         // frame it shows.
                         return std::move(*shown).width_full().padding_x(ui::px(12)).padding_top(ui::px(8));
                     })
                // A row is its entry drawn against the mentions: it is built again when either
                // changes. A preview's picture is looked up as it is built, and may come later: it is
                // built every frame.
                .keep_rows([entries, marks](std::size_t i) -> std::optional<ui::RowKey> {
                    if (!marks || i >= entries->size() || i >= marks->size() ||
                        std::holds_alternative<transcript::Preview>((*entries)[i].value))
                        return std::nullopt;
                    return ui::RowKey{{(*marks)[i], markdown::mentions_version(), 0, 0}};
                })
                .flex_1()
                .min_height(ui::px(0))
                .width_full()
                .padding_bottom(ui::px(12)));
    }
    return ui::div()
        .flex_col()
        .flex_1()
        .bg(theme::WINDOW_BG)
        .child(std::move(header))
        .child(ui::div()
                   .flex_row()
                   .flex_1()
                   .min_height(ui::px(0))
                   .child(std::move(list))
                   .child(std::move(pane)));
}

}  // namespace tolvane_board::conversation
