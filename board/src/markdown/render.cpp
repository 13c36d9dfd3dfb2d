#include "markdown/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fingerprint/fingerprint.hpp"
#include "highlight/highlight.hpp"
#include "markdown/cache.hpp"
#include "markdown/open_task.hpp"
#include "ui/fonts.hpp"
#include "ui/interactive_text.hpp"
#include "ui/layout.hpp"
#include "ui/paint.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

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

bool spans_have_long_word(const std::vector<Span>& spans) {
    return std::any_of(spans.begin(), spans.end(),
                       [](const Span& span) { return widgets::has_long_word(span.text); });
}

void answer_long_words(Parsed& parsed) {
    // A stack of the blocks still to answer, so a deep tree never takes the stack with it.
    std::vector<Block*> left;
    for (auto& b : parsed.blocks) left.push_back(&b);
    auto answer = [](const std::vector<Span>& spans, LongWords& known) {
        if (known == LongWords::Unknown)
            known = spans_have_long_word(spans) ? LongWords::Some : LongWords::None;
    };
    while (!left.empty()) {
        Block* b = left.back();
        left.pop_back();
        if (auto* p = std::get_if<Paragraph>(&b->value)) {
            answer(p->spans, p->long_words);
        } else if (auto* h = std::get_if<Heading>(&b->value)) {
            answer(h->spans, h->long_words);
        } else if (auto* q = std::get_if<Quote>(&b->value)) {
            for (auto& inner : q->blocks) left.push_back(&inner);
        } else if (auto* l = std::get_if<List>(&b->value)) {
            for (auto& item : l->items)
                for (auto& inner : item) left.push_back(&inner);
        }
    }
}

namespace {

// What a paragraph's or heading's text is drawn from: its spans' text joined with their runs (hashed as
// they are joined, so a text drawn from kept pieces hashes nothing in the frame) and mentions.
struct Joined {
    ui::HashedText shown;
    std::vector<MentionRange> mentions;
};

Joined joined(const std::vector<Span>& written, LongWords known, const Face& face) {
    // Long words (an address, a name in code) break to fit the column rather than widen it. Spans without
    // one are drawn as they are, so a frame copies none of an ordinary paragraph.
    std::vector<Span> broken;
    const bool long_words =
        known == LongWords::Unknown ? spans_have_long_word(written) : known == LongWords::Some;
    if (long_words) {
        broken = written;
        for (auto& span : broken) span.text = widgets::breakable(span.text);
    }
    const std::vector<Span>& spans = long_words ? broken : written;
    return Joined{ui::HashedText(plain(spans), runs(spans, face)), mention_ranges(spans)};
}

ui::AnyElement mentioning(Joined drawn) {
    auto& [shown, mentions] = drawn;
    if (mentions.empty()) return ui::AnyElement(ui::styled_text(std::move(shown)));

    std::vector<ui::ByteRange> ranges;
    auto tasks = std::make_shared<std::vector<tolvane::models::TaskId>>();
    for (const auto& m : mentions) {
        ranges.push_back({m.start, m.end});
        tasks->push_back(m.task);
    }
    // The id depends only on the text, so a press begun in one frame is released on the same element.
    auto id = ui::ElementId("mentions", mentions_hash(shown.text()));
    auto styled = ui::styled_text(std::move(shown));
    return ui::AnyElement(ui::interactive_text(std::move(id), std::move(styled))
                              .cursor(ui::Cursor::PointingHand)
                              .on_click(ranges,
                                        [tasks](std::size_t range, ui::Window& window) {
                                            // The board listens on its root, which every focused path passes
                                            // through.
                                            window.dispatch_action(OpenTask((*tasks)[range]));
                                        })
                              .tooltip(ranges, [tasks](std::size_t range, ui::Window& window) {
                                  return widgets::tooltip(mention_tooltip((*tasks)[range]))(window);
                              }));
}

}  // namespace

ui::AnyElement mentioning(const std::vector<Span>& written, LongWords known, const Face& face) {
    return mentioning(joined(written, known, face));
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

// A block that holds no other blocks. A paragraph's text takes the width it fits in, as the only item of
// a row would, from a column that gives it the room at once: a text asked for its size in a room it
// surely wraps in needs no shaping on one line as well (which a row's item is asked for first).
ui::AnyElement leaf(const Block& b, const Face& face) {
    if (const auto* p = std::get_if<Paragraph>(&b.value))
        return ui::AnyElement(
            ui::div().flex_col().items_start().child(mentioning(p->spans, p->long_words, face)));
    if (const auto* h = std::get_if<Heading>(&b.value))
        return ui::AnyElement(ui::div().flex_col().items_start().font_weight(600).text_color(HEADING).child(
            mentioning(h->spans, h->long_words, face)));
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

// The room between a list's items, and between the blocks of one item.
constexpr float LIST_GAP = 2;
constexpr float ITEM_GAP = 4;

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
                levels.push_back(
                    {&item, nullptr, 0, item.size(), ui::div().flex_col().gap(ui::px(ITEM_GAP))});
                continue;
            }
        } else if (level.next < level.end) {
            const auto& block = (*level.blocks)[level.next++];
            if (const auto* quote = std::get_if<Quote>(&block.value)) {
                levels.push_back({&quote->blocks, nullptr, 0, quote->blocks.size(), quote_box()});
            } else if (const auto* list = std::get_if<List>(&block.value)) {
                levels.push_back({nullptr, list, 0, 0, ui::div().flex_col().gap(ui::px(LIST_GAP))});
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

// ---- Text shown as written ----

// A line longer than this many bytes is cut into pieces (each at a character's start) that are laid out
// as lines of their own, so a text without line breaks is never shaped whole.
constexpr std::size_t PLAIN_PIECE = 8 * 1024;
// How long a frame measures what its long texts hold beyond what shows (lines as written, parsed blocks):
// one share for all of them, so a message drawn as written and as parsed in one frame, or several long
// ones, cost it no more than one. What is not measured yet takes an estimated height until later frames
// come to it, so a text however long costs a frame no more. It is told by the window's measuring clock.
constexpr auto MEASURING = std::chrono::microseconds(1500);

// What the long texts of the frame being drawn have spent of it: when its share for measuring ends (set
// by the first text that measures in it), and whether any has measured or changed yet. Times are the
// window's measuring clock, the time the frame takes as the program runs.
struct FrameShare {
    ui::TimePoint until;
    bool measured = false;
};

FrameShare& frame_share(const ui::Window& window) {
    // A window is known by its token: another may be made where one was let go.
    static std::weak_ptr<bool> window_of;
    static std::size_t frame_of = 0;
    static FrameShare share;
    const auto token = window.alive_token().lock();
    if (token != window_of.lock() || window.frames_drawn() != frame_of) {
        window_of = token;
        frame_of = window.frames_drawn();
        share = {window.measuring_now() + MEASURING, false};
    }
    return share;
}

// Which of its items a long text measures in a frame, in view and beyond it alike: the frame's first item
// of any text, whatever it costs, so every frame gets on; then up to `anyway` bytes of its own without
// looking at the clock, so a text beside others that spend the share is still measured whole in a
// bounded number of frames; and more while the frame's share lasts. Past those bytes the clock is looked
// at before the first item and every `every` after it: no more once the share is spent, by this or any
// other text, or once the next item would spend it at the pace this text has measured at (a paragraph is
// one item, however long).
class MeasuringBudget {
  public:
    MeasuringBudget(const ui::Window& window, std::size_t anyway, std::size_t every)
        : window_(window),
          share_(frame_share(window)),
          anyway_(anyway),
          every_(every),
          started_(window.measuring_now()) {}

    // Whether an item of `bytes` is measured now; counted as measured when it is.
    bool may(std::size_t bytes) {
        const std::size_t item = bytes + 1;
        if (share_.measured && bytes_ + item > anyway_) {
            if (spent_) return false;
            if (checks_++ % every_ == 0) {
                const auto now = window_.measuring_now();
                const auto pace =
                    bytes_ > 0 ? (now - started_) / static_cast<std::int64_t>(bytes_) : ui::Duration(0);
                if (now >= share_.until || now + pace * static_cast<std::int64_t>(item) >= share_.until) {
                    spent_ = true;
                    return false;
                }
            }
        }
        share_.measured = true;
        bytes_ += item;
        return true;
    }
    // Whether an item was left for a later frame.
    bool spent() const { return spent_; }

  private:
    const ui::Window& window_;
    FrameShare& share_;
    const std::size_t anyway_, every_;
    const ui::TimePoint started_;
    std::size_t bytes_ = 0, checks_ = 0;
    bool spent_ = false;
};

// How recently an entry of a kept list was used: the entry's own mark, or its object's.
template <class T>
std::uint64_t& used_of(T& entry) {
    if constexpr (requires { entry->used; })
        return entry->used;
    else
        return entry.used;
}

// The entry of `kept` that `same` picks, marked as used now; or else one `make` gives, in place of the
// least recently used when `kept` already holds `limit`.
template <class T, class Same, class Make>
T& kept_or_made(std::vector<T>& kept, std::size_t limit, Same&& same, Make&& make) {
    static std::uint64_t tick = 0;
    for (auto& entry : kept) {
        if (same(entry)) {
            used_of(entry) = ++tick;
            return entry;
        }
    }
    if (kept.size() >= limit)
        kept.erase(std::min_element(kept.begin(), kept.end(),
                                    [](auto& a, auto& b) { return used_of(a) < used_of(b); }));
    T& made = kept.emplace_back(make());
    used_of(made) = ++tick;
    return made;
}

// An element that stands many items one after another and lays out and paints only those in view. Its
// height is the kept heights of its items at the width it is given, estimated for those not measured yet;
// each frame measures some more of them in order, within a share of bytes and the frame's share of time,
// and those in view as they come into it, and asks for the next frame while that changed the height or
// items are left to measure. It keeps what it shows, `Shown`, from prepaint to paint.
//
// `Of`, the element, gives what its items are:
// - `kept()`: their heights at each width, with `count()`, `bytes(i)` (what a frame's share counts of item
//   i), `above(at)` (every item's top in the units it keeps, the height last) and `measured` (changed
//   with the height at any width);
// - `at(width)`: the heights at a width in the text size laid out in, with `next` (items before it are
//   measured) and `has(i)` (item i is measured);
// - `keyed(content)`: the layout's content key with whatever else it is drawn by;
// - `pixels(units)` and `units(pixels)`: a top or height as `above` keeps it, in pixels, and back;
// - `measure(window, at, i, width)`: item i measured; true when its height changed;
// - `show_from(window, at, i, y, top, bottom, bounds)`: the items from i, which starts at `y`, down to
//   `bottom`, those reaching below `top` kept to paint; true when a height changed;
// - `MEASURED_PER_FRAME`: the bytes of the share; `MEASURED_ANYWAY`: the bytes it measures before it
//   looks at the clock (at least one item), so however much of the frame's time the rest of the frame
//   spends, it is measured whole in a bounded number of frames; and `CLOCK_EVERY`: how many items past
//   those it measures to a look at the clock.
template <class Of, class Shown>
class MeasuredColumn : public ui::Element {
  protected:
    ui::LayoutId request_layout(ui::Window& window) override {
        const auto& style = window.text_style();
        font_size_ = style.font_size;
        line_height_ = style.line_height_px();
        auto& kept = self().kept();
        std::uint64_t content = ui::mix_key(reinterpret_cast<std::uintptr_t>(&kept), font_size_);
        content = ui::mix_key(content, line_height_);
        content = self().keyed(ui::mix_key(content, kept.measured));
        static const ui::Style box;
        return window.layout_tree().add_leaf(
            box,
            [this](std::optional<float> width, std::optional<float>, ui::AvailableSpace aw,
                   ui::AvailableSpace) {
                float w = width ? *width : aw.is_definite() ? aw.value : 0;
                if (w <= 0) return ui::Size{0, 0};
                auto& of = self();
                return ui::Size{w, static_cast<float>(of.pixels(of.kept().above(of.at(w)).back()))};
            },
            content);
    }

    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        shown_.clear();
        ink_ = bounds.dilated(font_size_);
        const float width = bounds.size.width;
        if (width <= 0) return;
        auto& of = self();
        auto& kept = of.kept();
        auto& at = of.at(width);
        const auto total = kept.above(at).back();
        bool changed = false;
        MeasuringBudget budget(window, Of::MEASURED_ANYWAY, Of::CLOCK_EVERY);
        // The items in view first, measured as they come into it: those the frame has no share left for
        // show in the frames after.
        auto mask = window.content_mask().intersect(bounds);
        if (mask.size.height > 0 && mask.size.width > 0) {
            const float top = mask.top() - bounds.top(), bottom = mask.bottom() - bounds.top();
            const auto& above = kept.above(at);
            auto i = static_cast<std::size_t>(
                std::upper_bound(above.begin(), above.end() - 1, of.units(top)) - above.begin());
            if (i > 0) --i;
            changed |= of.show_from(window, at, i, of.pixels(above[i]), top, bottom, bounds, budget);
        }
        // Then some more of the items in order, while the frame's share lasts.
        for (std::size_t bytes = 0; at.next < kept.count() && bytes < Of::MEASURED_PER_FRAME; ++at.next) {
            if (at.has(at.next)) continue;
            if (!budget.may(kept.bytes(at.next))) break;
            bytes += kept.bytes(at.next) + 1;
            changed |= of.measure(window, at, at.next, width);
        }
        // An item measured as its estimate said changes no height: the layout keeps its answers.
        bool taller = changed && kept.above(at).back() != total;
        if (taller) ++kept.measured;
        // The next frame takes the new height, and measures on while items are left.
        if (taller || budget.spent() || at.next < kept.count()) window.request_animation_frame();
    }

    float font_size_ = 12;
    float line_height_ = 15;
    std::vector<Shown> shown_;

  private:
    Of& self() { return static_cast<Of&>(*this); }
};

// At most how many bytes of lines as written a text measures in a frame beyond those in view.
constexpr std::size_t PLAIN_MEASURED_PER_FRAME = 48 * 1024;
// How many texts stay laid out, and at how many widths each.
constexpr std::size_t PLAIN_KEPT = 8;
constexpr std::size_t PLAIN_WIDTHS = 3;

// A text as written cut into lines, with the rows each line takes at the widths it was drawn at. Kept
// between frames for the texts drawn last (on the UI thread), so a frame lays out and paints only the
// lines in view.
struct PlainLines {
    struct Line {
        std::size_t start = 0;
        std::size_t length = 0;
    };
    // The rows of every line at one width, font and size: 0 for a line not measured yet.
    struct AtWidth {
        float width = 0;
        float font_size = 0;
        ui::Font font;
        std::vector<std::uint32_t> rows;
        // Whether each measured line, shaped on one row, fits the width: it is shown as laid out
        // unwrapped, which is what the text system gives for the wrapped one then, found with fewer
        // look-ups and nothing more kept.
        std::vector<bool> fits;
        std::size_t next = 0;              // lines before it are measured
        std::vector<std::uint64_t> above;  // rows above each line, measured or estimated; one more
        bool summed = false;
        std::uint64_t used = 0;
        // The lines shown in the last frame at this width, laid out, by line in order: a frame lays out
        // only those that came into view. The frame after fills `spare`, so neither frees or takes memory.
        using Shown = std::vector<std::pair<std::size_t, std::shared_ptr<const ui::TextLayout>>>;
        Shown shown, spare;

        bool has(std::size_t i) const { return rows[i] != 0; }
    };

    // The bytes: a view into the held text they belong to (a long message waiting for its parse, which
    // has them already), or else a copy.
    std::shared_ptr<const std::string> held;
    std::string copied;
    std::string_view text;
    std::vector<Line> lines;
    std::vector<AtWidth> widths;
    // Changes whenever a measure changes the height at a width: a layout answer holds only for the same
    // count.
    std::uint64_t measured = 0;
    std::uint64_t used = 0;

    PlainLines(std::string_view written, std::shared_ptr<const std::string> holder)
        : held(std::move(holder)),
          copied(held ? std::string() : std::string(written)),
          text(held ? written : std::string_view(copied)) {
        std::size_t from = 0;
        while (from < text.size()) {
            auto nl = text.find('\n', from);
            std::size_t end = nl == std::string::npos ? text.size() : nl;
            // A long line in pieces, each cut where a character starts.
            while (end - from > PLAIN_PIECE) {
                std::size_t cut = from + PLAIN_PIECE;
                while (cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
                lines.push_back({from, cut - from});
                from = cut;
            }
            std::size_t length = end - from;
            if (length > 0 && text[from + length - 1] == '\r') --length;
            lines.push_back({from, length});
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
    }

    // `text` views `copied`: the lines stay where they were made.
    PlainLines(const PlainLines&) = delete;
    PlainLines& operator=(const PlainLines&) = delete;

    std::size_t count() const { return lines.size(); }
    std::size_t bytes(std::size_t i) const { return lines[i].length; }
    std::string_view line(std::size_t i) const { return text.substr(lines[i].start, lines[i].length); }

    AtWidth& at(float width, float font_size, const ui::Font& font) {
        return kept_or_made(
            widths, PLAIN_WIDTHS,
            [&](const AtWidth& w) { return w.width == width && w.font_size == font_size && w.font == font; },
            [&] {
                AtWidth made;
                made.width = width;
                made.font_size = font_size;
                made.font = font;
                made.rows.assign(lines.size(), 0);
                made.fits.assign(lines.size(), false);
                return made;
            });
    }

    // A line not measured yet: one row, and more when its bytes at about half the size each can't fit.
    std::uint64_t estimate(std::size_t i, const AtWidth& w) const {
        auto wide = static_cast<double>(lines[i].length) * w.font_size * 0.5;
        if (w.width <= 0 || wide <= w.width) return 1;
        return static_cast<std::uint64_t>(std::ceil(wide / w.width));
    }

    // Rows above every line at the width, and the total last.
    const std::vector<std::uint64_t>& above(AtWidth& w) const {
        if (w.summed) return w.above;
        w.above.resize(lines.size() + 1);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            w.above[i] = sum;
            sum += w.rows[i] ? w.rows[i] : estimate(i, w);
        }
        w.above[lines.size()] = sum;
        w.summed = true;
        return w.above;
    }
};

ui::TextRun plain_run(const Face& face, std::size_t length) {
    ui::TextRun run;
    run.len = length;
    run.font = face.font;
    run.color = face.colour;
    return run;
}

// The kept lines of a text, made when none are.
// `held`, when given, holds the bytes `text` views.
std::shared_ptr<PlainLines> plain_lines(std::string_view text,
                                        const std::shared_ptr<const std::string>& held) {
    static std::vector<std::shared_ptr<PlainLines>> kept;
    return kept_or_made(
        kept, PLAIN_KEPT,
        [&](const auto& lines) { return lines->text.size() == text.size() && lines->text == text; },
        [&] { return std::make_shared<PlainLines>(text, held); });
}

// Text as written in the inherited size, its lines wrapped at the width it is given. Its height is the
// kept rows of its lines (estimated for those not measured yet); each frame measures some more, and lays
// out and paints the lines the view shows.
struct ShownLine {
    float y;
    std::shared_ptr<const ui::TextLayout> layout;
};
class PlainText : public MeasuredColumn<PlainText, ShownLine> {
  public:
    PlainText(std::shared_ptr<PlainLines> lines, Face face)
        : lines_(std::move(lines)), face_(std::move(face)) {}

  protected:
    void paint(ui::Window& window) override {
        auto* p = window.painter();
        if (!p) return;
        for (const auto& [y, layout] : shown_) {
            ui::Point origin{bounds().left(), bounds().top() + y};
            p->paint_text(*layout, origin, bounds().size.width);
            window.painted_text(layout->text(), {origin, layout->size()});
        }
    }

  private:
    friend class MeasuredColumn<PlainText, ShownLine>;
    static constexpr std::size_t MEASURED_PER_FRAME = PLAIN_MEASURED_PER_FRAME;
    static constexpr std::size_t MEASURED_ANYWAY = PLAIN_MEASURED_ANYWAY;
    static constexpr std::size_t CLOCK_EVERY = 16;

    PlainLines& kept() { return *lines_; }
    PlainLines::AtWidth& at(float width) { return lines_->at(width, font_size_, face_.font); }
    std::uint64_t keyed(std::uint64_t content) const {
        content = ui::mix_key(content, static_cast<std::uint64_t>(face_.font.family.hash()));
        return ui::mix_key(
            content, static_cast<std::uint64_t>(face_.font.weight) << 1 | (face_.font.italic ? 1u : 0u));
    }
    float pixels(std::uint64_t rows) const { return static_cast<float>(rows) * line_height_; }
    std::uint64_t units(float y) const {
        return static_cast<std::uint64_t>(std::max(0.0f, y / line_height_));
    }

    bool measure(ui::Window&, PlainLines::AtWidth& at, std::size_t i, float width) {
        const auto& lines = *lines_;
        auto run = plain_run(face_, lines.lines[i].length);
        std::uint32_t rows = 1;
        bool fits = false;
        if (lines.lines[i].length > 0) {
            // Shaped on one row first, as most lines fit: wrapping lays out every word on its own. A line
            // too long to fit even in narrow letters is wrapped at once, which sets it on one row all the
            // same if it fits after all, rather than also shaped on one row only to find it does not.
            auto& text = ui::text_system();
            const bool long_line =
                static_cast<float>(lines.lines[i].length) * font_size_ * ui::NARROWEST_PER_BYTE > width;
            if (!long_line) {
                auto one = text.shape_text(lines.line(i), font_size_, {&run, 1}, std::nullopt);
                fits = one.size() == 1 && one.front().width() <= width;
            }
            if (!fits) {
                std::size_t count = 0;
                for (const auto& p : text.shape_text(lines.line(i), font_size_, {&run, 1}, width))
                    count += p.row_count();
                rows = static_cast<std::uint32_t>(std::max<std::size_t>(count, 1));
            }
        }
        at.fits[i] = fits;
        if (at.rows[i] == rows) return false;
        at.rows[i] = rows;
        at.summed = false;
        return true;
    }

    bool show_from(ui::Window& window, PlainLines::AtWidth& at, std::size_t i, float y, float top,
                   float bottom, ui::Bounds bounds, MeasuringBudget& budget) {
        const auto& lines = *lines_;
        bool changed = false;
        ui::TextLayoutOptions wrapped;
        wrapped.font_size = font_size_;
        wrapped.line_height = line_height_;
        ui::TextLayoutOptions unwrapped = wrapped;
        wrapped.wrap_width = bounds.size.width;
        auto& shown = at.spare;
        shown.clear();
        std::size_t before = 0;  // the first line shown last frame that may still be in view
        for (; i < lines.count() && y < bottom; ++i) {
            // A line the frame has no share left for stands empty at its estimate until a later frame.
            if (!at.has(i) && !budget.may(lines.lines[i].length)) {
                y += static_cast<float>(lines.estimate(i, at)) * line_height_;
                continue;
            }
            if (!at.has(i)) changed |= measure(window, at, i, bounds.size.width);
            float height = static_cast<float>(at.rows[i]) * line_height_;
            if (y + height > top && lines.lines[i].length > 0) {
                while (before < at.shown.size() && at.shown[before].first < i) ++before;
                std::shared_ptr<const ui::TextLayout> layout;
                if (before < at.shown.size() && at.shown[before].first == i) {
                    layout = at.shown[before].second;
                } else {
                    auto run = plain_run(face_, lines.lines[i].length);
                    layout =
                        ui::text_system().layout(lines.line(i), {&run, 1}, at.fits[i] ? unwrapped : wrapped);
                }
                shown.emplace_back(i, layout);
                shown_.push_back({y, std::move(layout)});
            }
            y += height;
        }
        // What left the view is let go here (the text system may still keep it).
        std::swap(at.shown, at.spare);
        at.spare.clear();
        return changed;
    }

    std::shared_ptr<PlainLines> lines_;
    Face face_;
};

void plain_into(ui::Div& column, std::string_view text, const Face& face,
                const std::shared_ptr<const std::string>& held = nullptr) {
    if (text.empty()) return;
    std::move(column).child(PlainText(plain_lines(text, held), face));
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
void rest_into(ui::Div& column, std::string_view rest, const Face& face,
               const std::shared_ptr<const std::string>& held = nullptr) {
    if (rest.empty()) return;
    std::move(column).child(ui::div().text_color(MARKER).child(
        ui::text(fmt::format("The last {} are shown as written, without formatting.", amount(rest.size())))));
    plain_into(column, rest, face, held);
}

// ---- The parsed blocks of a long text ----

// A text parsed this long or longer draws its blocks as a column of which a frame lays out and paints
// only the blocks in view; a shorter one is laid out whole.
constexpr std::size_t COLUMN_FROM = 16 * 1024;
// At most how many bytes of blocks a column measures in a frame beyond those in view (within the frame's
// share of time, `MEASURING`).
constexpr std::size_t BLOCKS_MEASURED_PER_FRAME = 16 * 1024;
// How many of those it measures however the frame's time goes: the same part of its share as a text as
// written measures anyway of its own.
constexpr std::size_t BLOCKS_MEASURED_ANYWAY =
    PLAIN_MEASURED_ANYWAY * BLOCKS_MEASURED_PER_FRAME / PLAIN_MEASURED_PER_FRAME;
// How many texts keep their blocks' heights, and at how many widths each.
constexpr std::size_t BLOCKS_KEPT = 8;
constexpr std::size_t BLOCKS_WIDTHS = 3;

// What the column stands one after another: a top-level block or an item of a top-level list. A
// paragraph, however long, is one text: cut, its pieces would start lines of their own.
struct Piece {
    enum class Kind { Block, Item };
    Kind kind = Kind::Block;
    std::size_t block = 0;  // the top-level block it is or belongs to
    std::size_t item = 0;   // for an item: which
    std::size_t bytes = 0;  // the text it holds, what its height is estimated from until it is measured
    std::size_t lines = 1;
};

// The bytes and lines of text in blocks.
void count_text(std::vector<const Block*> left, Piece& piece) {
    auto add = [&](std::string_view text) {
        piece.bytes += text.size();
        piece.lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    // A stack of the blocks still to count, so a deep tree never takes the stack with it.
    piece.lines = 0;
    while (!left.empty()) {
        const Block* b = left.back();
        left.pop_back();
        if (const auto* p = std::get_if<Paragraph>(&b->value)) {
            ++piece.lines;
            for (const auto& span : p->spans) add(span.text);
        } else if (const auto* h = std::get_if<Heading>(&b->value)) {
            ++piece.lines;
            for (const auto& span : h->spans) add(span.text);
        } else if (const auto* c = std::get_if<Code>(&b->value)) {
            ++piece.lines;
            add(c->code);
        } else if (const auto* q = std::get_if<Quote>(&b->value)) {
            for (const auto& inner : q->blocks) left.push_back(&inner);
        } else if (const auto* l = std::get_if<List>(&b->value)) {
            for (const auto& item : l->items)
                for (const auto& inner : item) left.push_back(&inner);
        } else {
            ++piece.lines;
        }
    }
    piece.lines = std::max<std::size_t>(piece.lines, 1);
}

// The pieces a column of blocks stands.
std::vector<Piece> pieces_of(const Blocks& blocks) {
    std::vector<Piece> out;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        if (const auto* list = std::get_if<List>(&block.value)) {
            for (std::size_t i = 0; i < list->items.size(); ++i) {
                Piece piece{Piece::Kind::Item, b, i};
                std::vector<const Block*> blocks_of;
                for (const auto& inner : list->items[i]) blocks_of.push_back(&inner);
                count_text(std::move(blocks_of), piece);
                out.push_back(std::move(piece));
            }
        } else {
            Piece piece{Piece::Kind::Block, b, 0};
            count_text({&block}, piece);
            out.push_back(std::move(piece));
        }
    }
    return out;
}

// The pieces of a parse with the height each takes at the widths it was drawn at. Kept between frames for
// the texts drawn last (on the UI thread), so a frame lays out and paints only the pieces in view, and
// measures a bounded share of the others.
struct ParsedBlocks {
    // The heights of every piece at one width and text size: negative for a piece not measured yet.
    struct AtWidth {
        float width = 0;
        float font_size = 0;
        float line_height = 0;
        std::vector<float> heights;
        std::size_t next = 0;       // pieces before it are measured
        std::vector<double> above;  // each piece's top, measured or estimated; one more: the height
        bool summed = false;
        std::uint64_t used = 0;

        bool has(std::size_t i) const { return heights[i] >= 0; }
    };

    std::shared_ptr<const Parsed> parsed;
    Face face;
    float gap = 0;
    std::vector<Piece> pieces;
    std::vector<float> gaps;  // above each piece
    std::vector<AtWidth> widths;
    // Changes whenever a measure changes the height at a width: a layout answer holds only for the same
    // count.
    std::uint64_t measured = 0;
    std::uint64_t used = 0;

    ParsedBlocks(std::shared_ptr<const Parsed> p, Face f, float g)
        : parsed(std::move(p)), face(std::move(f)), gap(g), pieces(pieces_of(parsed->blocks)) {
        gaps.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i == 0)
                gaps.push_back(0);
            else if (pieces[i].kind == Piece::Kind::Item && pieces[i - 1].block == pieces[i].block)
                gaps.push_back(LIST_GAP);
            else
                gaps.push_back(gap);
        }
    }

    std::size_t count() const { return pieces.size(); }
    std::size_t bytes(std::size_t i) const { return pieces[i].bytes; }

    // Piece i, drawn.
    ui::AnyElement draw(std::size_t i) const {
        const auto& piece = pieces[i];
        const auto& b = parsed->blocks[piece.block];
        switch (piece.kind) {
            case Piece::Kind::Item: {
                const auto& list = std::get<List>(b.value);
                auto content = ui::div().flex_col().gap(ui::px(ITEM_GAP));
                draw_into(content, &list.items[piece.item], nullptr, face);
                return ui::AnyElement(list_row(list, piece.item, std::move(content)));
            }
            case Piece::Kind::Block:
                break;
        }
        // A column, so the text is given the width at once rather than measured unwrapped first.
        if (const auto* p = std::get_if<Paragraph>(&b.value))
            return ui::AnyElement(
                ui::div().flex_col().child(mentioning(joined_of(i, p->spans, p->long_words))));
        if (const auto* h = std::get_if<Heading>(&b.value))
            return ui::AnyElement(ui::div().flex_col().font_weight(600).text_color(HEADING).child(
                mentioning(joined_of(i, h->spans, h->long_words))));
        return block(b, face);
    }

    // The joined text of piece i, a paragraph or heading of `spans`: a piece in view is drawn again every
    // frame, and joining its spans and working out their runs took a good part of the frame's draw. The
    // pieces drawn of late keep theirs, within a bound of bytes, the least recently drawn let go first.
    Joined joined_of(std::size_t i, const std::vector<Span>& spans, LongWords long_words) const {
        if (auto kept = joined_kept.find(i); kept != joined_kept.end()) {
            kept->second.used = ++joined_tick;
            return kept->second.joined;
        }
        Joined made = joined(spans, long_words, face);
        const std::size_t bytes = joined_bytes(made);
        if (bytes > JOINED_BYTES) return made;
        if (joined_kept_bytes + bytes > JOINED_BYTES) {
            // The least recently drawn go, down to three quarters of the bound, so that a long scroll lets
            // pieces go a batch at a time rather than one for every piece it meets.
            std::vector<std::pair<std::uint64_t, std::size_t>> by_use;
            by_use.reserve(joined_kept.size());
            for (const auto& [piece, kept] : joined_kept) by_use.emplace_back(kept.used, piece);
            std::sort(by_use.begin(), by_use.end());
            for (const auto& [used, piece] : by_use) {
                if (joined_kept_bytes + bytes <= JOINED_BYTES / 4 * 3) break;
                auto gone = joined_kept.find(piece);
                joined_kept_bytes -= joined_bytes(gone->second.joined);
                joined_kept.erase(gone);
            }
        }
        joined_kept.emplace(i, JoinedPiece{made, ++joined_tick});
        joined_kept_bytes += bytes;
        return made;
    }
    static std::size_t joined_bytes(const Joined& j) {
        return j.shown.text().size() + j.shown.runs().size() * sizeof(ui::TextRun) +
               j.mentions.size() * sizeof(MentionRange);
    }
    struct JoinedPiece {
        Joined joined;
        std::uint64_t used = 0;
    };
    // At most how many bytes of joined text, runs and mentions the pieces keep: a few screens' worth.
    static constexpr std::size_t JOINED_BYTES = std::size_t{2} << 20;
    mutable std::unordered_map<std::size_t, JoinedPiece> joined_kept;  // by piece
    mutable std::size_t joined_kept_bytes = 0;
    mutable std::uint64_t joined_tick = 0;

    AtWidth& at(float width, float font_size, float line_height) {
        return kept_or_made(
            widths, BLOCKS_WIDTHS,
            [&](const AtWidth& w) {
                return w.width == width && w.font_size == font_size && w.line_height == line_height;
            },
            [&] {
                AtWidth made;
                made.width = width;
                made.font_size = font_size;
                made.line_height = line_height;
                made.heights.assign(count(), -1.0f);
                return made;
            });
    }

    // A piece not measured yet: its lines, and more rows when its bytes at about half the size each
    // can't fit on them.
    float estimate(std::size_t i, const AtWidth& w) const {
        auto wide = static_cast<double>(pieces[i].bytes) * w.font_size * 0.5;
        auto rows = w.width > 0 ? std::ceil(wide / w.width) : 1.0;
        return static_cast<float>(std::max(rows, static_cast<double>(pieces[i].lines))) * w.line_height;
    }

    float height(std::size_t i, const AtWidth& w) const {
        return w.heights[i] >= 0 ? w.heights[i] : estimate(i, w);
    }

    // Every piece's top at the width, and the column's height last.
    const std::vector<double>& above(AtWidth& w) const {
        if (w.summed) return w.above;
        w.above.resize(count() + 1);
        double sum = 0;
        for (std::size_t i = 0; i < count(); ++i) {
            sum += gaps[i];
            w.above[i] = sum;
            sum += height(i, w);
        }
        w.above[count()] = sum;
        w.summed = true;
        return w.above;
    }
};

// The kept blocks of a parse drawn with a face, made when none are.
std::shared_ptr<ParsedBlocks> parsed_blocks(const std::shared_ptr<const Parsed>& parsed, const Face& face,
                                            float gap) {
    static std::vector<std::shared_ptr<ParsedBlocks>> kept;
    return kept_or_made(
        kept, BLOCKS_KEPT,
        [&](const auto& blocks) {
            return blocks->parsed == parsed && blocks->gap == gap && blocks->face.font == face.font &&
                   blocks->face.colour == face.colour && blocks->face.strong_weight == face.strong_weight;
        },
        [&] { return std::make_shared<ParsedBlocks>(parsed, face, gap); });
}

// The blocks of a long parse, `gap` apart, in the inherited text size. Its height is the kept heights of
// its blocks (estimated for those not measured yet); each frame measures some more, and lays out and
// paints the blocks the view shows.
class BlockColumn : public MeasuredColumn<BlockColumn, std::unique_ptr<ui::Element>> {
  public:
    explicit BlockColumn(std::shared_ptr<ParsedBlocks> blocks) : blocks_(std::move(blocks)) {}

  protected:
    void paint(ui::Window& window) override { paint_children(window, shown_); }

  private:
    friend class MeasuredColumn<BlockColumn, std::unique_ptr<ui::Element>>;
    static constexpr std::size_t MEASURED_PER_FRAME = BLOCKS_MEASURED_PER_FRAME;
    static constexpr std::size_t MEASURED_ANYWAY = BLOCKS_MEASURED_ANYWAY;
    static constexpr std::size_t CLOCK_EVERY = 1;

    ParsedBlocks& kept() { return *blocks_; }
    ParsedBlocks::AtWidth& at(float width) { return blocks_->at(width, font_size_, line_height_); }
    static std::uint64_t keyed(std::uint64_t content) { return content; }
    static double pixels(double y) { return y; }
    static double units(float y) { return y; }

    // Piece i laid out at the column's width, its height kept.
    std::unique_ptr<ui::Element> laid_out(ui::Window& window, ParsedBlocks::AtWidth& at, std::size_t i,
                                          float width, bool& changed) {
        auto element = blocks_->draw(i).release();
        float h = ui::lay_out_alone(window, *element, {width, std::numeric_limits<float>::infinity()}).height;
        if (at.heights[i] != h) {
            at.heights[i] = h;
            at.summed = false;
            changed = true;
        }
        return element;
    }

    bool measure(ui::Window& window, ParsedBlocks::AtWidth& at, std::size_t i, float width) {
        bool changed = false;
        laid_out(window, at, i, width, changed);
        return changed;
    }

    bool show_from(ui::Window& window, ParsedBlocks::AtWidth& at, std::size_t i, double y, double top,
                   double bottom, ui::Bounds bounds, MeasuringBudget& budget) {
        const auto& blocks = *blocks_;
        const float width = bounds.size.width;
        bool changed = false;
        // Each piece where the ones above it end, as measured in this frame; one the frame has no share
        // left for stands empty at its estimate until a later frame.
        while (i < blocks.count() && y < bottom) {
            if (!at.has(i) && !budget.may(blocks.bytes(i))) {
                y += blocks.estimate(i, at);
                if (++i < blocks.count()) y += blocks.gaps[i];
                continue;
            }
            auto element = laid_out(window, at, i, width, changed);
            const float h = at.heights[i];
            if (y + h > top) {
                element->prepaint_at(window,
                                     {{bounds.left(), bounds.top() + static_cast<float>(y)}, {width, h}});
                shown_.push_back(std::move(element));
            }
            y += h;
            if (++i < blocks.count()) y += blocks.gaps[i];
        }
        return changed;
    }

    std::shared_ptr<ParsedBlocks> blocks_;
};

ui::AnyElement drawn_parsed(const std::shared_ptr<const Parsed>& parsed, std::size_t parsed_bytes,
                            const Face& face, const Column& style) {
    auto column = style.make();
    if (parsed_bytes >= COLUMN_FROM)
        std::move(column).child(BlockColumn(parsed_blocks(parsed, face, style.gap)));
    else
        draw_into(column, &parsed->blocks, nullptr, face);
    rest_into(column, parsed->rest, face);
    return ui::AnyElement(std::move(column));
}

// Whether a long text whose parse came may be drawn as parsed in the frame being drawn: the first in a
// frame, and others while the frame's share for measuring lasts.
bool may_change(const ui::Window& window) {
    static const ui::Window* window_of = nullptr;
    static std::size_t frame_of = 0;
    const bool first = &window != window_of || window.frames_drawn() != frame_of;
    window_of = &window;
    frame_of = window.frames_drawn();
    FrameShare& share = frame_share(window);
    if (!first && window.measuring_now() >= share.until) return false;
    // The text shaped afresh takes the frame's first measure: texts as written measure after it only
    // within the share.
    share.measured = true;
    return true;
}

// A long text whose parse is on its way: drawn as written (or as parsed against the mentions before)
// until the parse comes, then as parsed. Each layout asks for it until then, so the element may be kept
// from frame to frame (a list's row) and still show the parse once it comes; once it shows a current
// parse, it keeps what it drew.
class AwaitedParse : public ui::Holding {
  public:
    AwaitedParse(std::string_view text, Face face, Column style, std::shared_ptr<const Parsed> earlier)
        : text_(text), face_(std::move(face)), style_(style), earlier_(std::move(earlier)) {}

  protected:
    ui::Element& hold(ui::Window& window) override {
        if (!current_) {
            auto& cache = ParseCache::shared();
            auto found = cache.find(text_);
            const auto& parsed = found.parsed ? found.parsed : earlier_;
            // Drawn as parsed, a long text is shaped afresh; the parses of the long messages a view opens
            // on come together. One changes in a frame, more while its share for measuring lasts; the
            // others keep what they show until the next.
            if (child_ && parsed != shown_) {
                if (!may_change(window)) {
                    window.request_animation_frame();
                    return *child_;
                }
                // Shaped in one frame, shown in the next: a long paragraph is one piece of shaping, and
                // shaping it and painting it first are each about as costly as the other, so a frame
                // takes one of them and the text shows what it showed until then.
                if (!next_ || next_of_ != parsed) {
                    next_ = made(parsed);
                    next_of_ = parsed;
                    ui::lay_out_alone(window, *next_,
                                      {child_->bounds().size.width, std::numeric_limits<float>::infinity()});
                    window.request_animation_frame();
                    return *child_;
                }
            }
            current_ = found.current;
            if (!current_) cache.request(text_, window);
            if (!child_ || parsed != shown_) {
                // What the frame before drew goes with the next change: its handlers may still run.
                gone_ = std::move(child_);
                child_ = next_ && next_of_ == parsed ? std::move(next_) : made(parsed);
                next_ = {};
                next_of_.reset();
                shown_ = parsed;
            }
        }
        return *child_;
    }

  private:
    ui::AnyElement made(const std::shared_ptr<const Parsed>& parsed) const {
        return parsed ? drawn_parsed(parsed, text_.size() - parsed->rest.size(), face_, style_)
                      : as_written();
    }

    // The rest in the pieces its parse will show, so only the parsed part is laid out again.
    ui::AnyElement as_written() const {
        auto column = style_.make();
        const std::string_view text = text_.view();
        auto length = parsed_length(text);
        plain_into(column, text.substr(0, length), face_, text_.bytes());
        rest_into(column, text.substr(length), face_, text_.bytes());
        return ui::AnyElement(std::move(column));
    }

    // Asked about in every frame until its parse comes: copied and hashed once.
    HeldText text_;
    Face face_;
    Column style_;
    std::shared_ptr<const Parsed> earlier_;
    std::shared_ptr<const Parsed> shown_;
    bool current_ = false;
    ui::AnyElement child_, gone_;
    // What the text shows next, shaped in an earlier frame, and the parse it is drawn from.
    ui::AnyElement next_;
    std::shared_ptr<const Parsed> next_of_;
};

// A whole text through the shared cache: parsed once, a long one off the UI thread while it shows as
// written (or as parsed against the mentions before).
ui::AnyElement drawn(std::string_view text, const Face& face, const Column& style) {
    auto& cache = ParseCache::shared();
    auto found = cache.find(text);
    auto parsed_bytes = [&](const Parsed& parsed) { return text.size() - parsed.rest.size(); };
    if (found.current) return drawn_parsed(found.parsed, parsed_bytes(*found.parsed), face, style);
    if (text.size() <= PARSED_IN_FRAME) {
        auto now = cache.parse_now(text);
        return drawn_parsed(now, parsed_bytes(*now), face, style);
    }
    return ui::AnyElement(AwaitedParse(text, face, style, found.parsed));
}

}  // namespace

ui::AnyElement block(const Block& b, const Face& face) {
    if (const auto* quote = std::get_if<Quote>(&b.value)) {
        auto box = quote_box();
        draw_into(box, &quote->blocks, nullptr, face);
        return ui::AnyElement(std::move(box));
    }
    if (const auto* list = std::get_if<List>(&b.value)) {
        auto box = ui::div().flex_col().gap(ui::px(LIST_GAP));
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
