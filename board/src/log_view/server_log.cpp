#include "log_view/server_log.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <utility>

#include "ui/fonts.hpp"
#include "ui/layout.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"
#include "ui/text_paths.hpp"
#include "ui/window.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::server_log {

namespace {

constexpr float FONT_SIZE = 11;
constexpr ui::Color BOX_BG = ui::Color::rgb(0x282c33);
constexpr ui::Color BOX_BORDER = ui::Color::rgb(0x363c46);
constexpr ui::Color TEXT = ui::Color::rgb(0xa9afbc);
constexpr ui::Color CONTROL_BG = ui::Color::rgb(0x2f343e);
constexpr ui::Color SELECTED_TEXT = ui::Color::rgb(0xdce0e5);
constexpr ui::Color SELECTED_BG = ui::Color::rgba(0x74ade83d);

// The character starting at byte `at` and its length in bytes; an invalid byte counts as one character
// of its own that is no letter.
std::pair<std::int32_t, std::size_t> char_at(std::string_view text, std::size_t at) {
    utf8proc_int32_t c = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (n <= 0) return {-1, 1};
    return {c, static_cast<std::size_t>(n)};
}

// Where the character that ends at byte `end` starts.
std::size_t char_before(std::string_view text, std::size_t end) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80 && end - at < 4) --at;
    return at;
}

}  // namespace

bool word_character(std::int32_t c) {
    if (c == '_') return true;
    if (c < 0 || !utf8proc_codepoint_valid(c)) return false;
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t at) {
    const std::size_t len = text.size();
    if (at >= len) return {len, len};
    auto [c, width] = char_at(text, at);
    if (!word_character(c)) return {at, std::min(len, at + width)};
    std::size_t from = at;
    while (from > 0) {
        auto before = char_before(text, from);
        if (!word_character(char_at(text, before).first)) break;
        from = before;
    }
    std::size_t to = at;
    while (to < len) {
        auto [next, n] = char_at(text, to);
        if (!word_character(next)) break;
        to += n;
    }
    return {from, to};
}

std::size_t LogKeyHash::operator()(const LogKey& key) const noexcept {
    auto h = std::hash<tolvane::preview::Workspace>{}(key.workspace);
    return h ^ (std::hash<std::string>{}(key.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

namespace {

// How many candidates for the first surviving line are tried before the lines are all taken anew: a log
// of one line repeated would otherwise be compared over and over.
constexpr int TRIM_TRIES = 16;

}  // namespace

Lines lines_of(std::vector<std::string> text) {
    return std::make_shared<const LineList>(LineList::of(text));
}

ServerLog::ServerLog(LogKey key_in) : key(std::move(key_in)), list(0, ui::ListAlignment::Bottom, OVERDRAW) {}

ServerLog ServerLog::make(LogKey key) {
    return ServerLog(std::move(key));
}

std::optional<std::size_t> ServerLog::lost_in_place(
    const tolvane::preview::servers::SharedText& output) const {
    // The bytes the host hands over never change while anyone holds them: output lying in the same bytes
    // as the last, from one of its line starts to at least its end, is its lines from there on and then
    // what is new.
    if (!taken_.owner() || output.owner() != taken_.owner() || lines != taken_lines_) return std::nullopt;
    const std::string_view old = taken_.view();
    if (!old.empty() && old.back() != '\n') return std::nullopt;  // its last line may go on
    const std::less<const char*> before;
    const char* at = output.data();
    if (before(at, old.data()) || before(old.data() + old.size(), at) ||
        before(at + output.size(), old.data() + old.size()))
        return std::nullopt;
    const auto lost = static_cast<std::size_t>(at - old.data());
    if (lost > 0 && old[lost - 1] != '\n') return std::nullopt;
    return line_feeds(old.substr(0, lost));
}

void ServerLog::update(const tolvane::preview::servers::ServerStatus& status) {
    if (status.output_bytes == seen) return;
    const std::string_view output = status.output;
    const LineList& old = *lines;
    std::optional<std::size_t> rest;
    std::size_t dropped = 0;
    // Output in the bytes of the last tells by where it lies what it kept of the lines; all of them lost
    // is output taken anew.
    const std::optional<std::size_t> lost =
        status.output_bytes > seen ? lost_in_place(status.output) : std::nullopt;
    if (lost && (*lost == 0 || *lost < old.size())) {
        rest = taken_.size() - static_cast<std::size_t>(status.output.data() - taken_.data());
        dropped = *lost;
    }
    // The output only grew when the lines taken in start it as they are.
    if (!lost && status.output_bytes > seen) rest = old.rest_after(0, output);
    const bool grew = rest.has_value() && dropped == 0;
    // Otherwise the host may have let the oldest lines go: the output starts with the old lines from some
    // line on. Those are shared and keep their measured heights; the list returns to its end all the same.
    // Output of no more bytes than the server wrote since the last update is all new and not searched:
    // the host keeping the newest of a fast server's output lets every old line go between two updates.
    // (Secrets replaced by shorter text can leave old lines in such output; they are taken anew then.)
    const bool all_new = status.output_bytes > seen && status.output_bytes - seen >= output.size();
    const std::optional<std::string_view> first = grew || lost || all_new ? std::nullopt : first_line(output);
    if (first) {
        int tries = 0;
        for (std::size_t k = old.find(*first, 1); k < old.size() && tries < TRIM_TRIES;
             k = old.find(*first, k + 1)) {
            ++tries;
            if ((rest = old.rest_after(k, output))) {
                dropped = k;
                break;
            }
        }
    }
    // The new lines share the status's bytes rather than copying them.
    const LineList added = rest && *rest >= output.size()
                               ? LineList()
                               : LineList::cut(output.substr(rest.value_or(0)), status.output.owner());
    auto now = std::make_shared<const LineList>(rest ? old.then(dropped, added) : added);

    if (grew) {
        // Rows added at the end must not slide the rows under a selection away.
        if (selection) list.scroll_to(list.logical_scroll_top());
        if (now->size() > old.size()) list.splice(old.size(), old.size(), now->size() - old.size());
    } else {
        selection.reset();
        if (dropped > 0)
            list.trim_front(dropped, now->size());
        else
            list.reset(now->size());
    }
    if (!selection && !(scroll.offset().y < scroll.max_offset().y - FOLLOW_SLACK))
        scroll.set_offset({scroll.offset().x, std::numeric_limits<float>::max()});
    seen = status.output_bytes;
    lines = std::move(now);
    taken_ = status.output;
    taken_lines_ = lines;
    // The frames that show new output picture a screenful of new rows: the storage their pictures grow
    // into is made ready on another thread meanwhile, rather than by the frame that first needs it.
    ui::detail::ready_row_picture_storage();
}

std::string_view ServerLog::line(std::size_t i) const {
    return i < lines->size() ? (*lines)[i] : std::string_view();
}

void ServerLog::select(std::size_t line, std::size_t column, int clicks) {
    const std::string_view text = this->line(line);
    const std::size_t len = text.size();
    Place anchor{line, column};
    Place head{line, column};
    if (clicks >= 3) {
        anchor.column = 0;
        head.column = len;
    } else if (clicks == 2) {
        auto [from, to] = word_at(text, column);
        anchor.column = from;
        head.column = to;
    }
    selection = Selection{.anchor = anchor, .head = head, .dragging = true};
}

std::optional<std::pair<std::size_t, std::size_t>> ServerLog::selected_range(std::size_t i) const {
    if (!selection) return std::nullopt;
    auto [first, last] = std::minmax(selection->anchor, selection->head);
    if (i < first.line || i > last.line) return std::nullopt;
    if (first.line == last.line && first.column == last.column) return std::nullopt;
    std::size_t len = line(i).size();
    std::size_t from = i == first.line ? std::min(first.column, len) : 0;
    std::size_t to = i == last.line && last.column < len ? last.column : len;
    return std::pair{from, std::max(from, to)};
}

std::optional<std::string> ServerLog::selected_text() const {
    if (!selection || selection->anchor == selection->head) return std::nullopt;
    auto [first, last] = std::minmax(selection->anchor, selection->head);
    std::size_t top = lines->empty() ? 0 : lines->size() - 1;
    std::string out;
    for (std::size_t i = first.line; i <= std::min(last.line, top) && i < lines->size(); ++i) {
        if (i > first.line) out += '\n';
        if (auto range = selected_range(i)) out += line(i).substr(range->first, range->second - range->first);
    }
    return out;
}

std::string ServerLog::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i > 0) out += '\n';
        out += line(i);
    }
    return out;
}

namespace {

// What every listener of one box holds: the handler, the log's key and the stems of its rows' ids, made
// once a frame and shared by the listeners of every row built in it, with the tooltip of every row's copy
// control.
struct Reporter {
    Handler handler;
    LogKey key;
    std::string line_stem;  // "{id}-line"
    std::string copy_stem;  // "{id}-copy"
    widgets::TooltipBuilder copy_tip;
    void operator()(const LogEvent& event, ui::Window& window) const {
        if (handler && *handler) (*handler)(key, event, window);
    }
};
using Report = std::shared_ptr<const Reporter>;

// The list's padding above and below its rows; the rows its overdraw reaches include those showing in it.
constexpr float LIST_PADDING = 8;
static_assert(OVERDRAW >= LIST_PADDING);

// "{stem}-{i}", as an element id of one of many spells it, with room for a few bytes more.
std::string numbered(std::string_view stem, std::size_t i) {
    char digits[24];
    const auto count =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, i).ptr - digits);
    std::string out;
    out.reserve(stem.size() + 1 + count + 5);
    out.append(stem).append(1, '-').append(digits, count);
    return out;
}

// A copy control shown while the pointer is over `group`; its press starts no selection beneath it.
ui::Div copy_control(ui::ElementId id, std::string text, std::string group, widgets::TooltipBuilder tip,
                     semantics::Label semantic, semantics::PressHandler pressed) {
    auto control = widgets::control(std::move(id), std::move(text))
                       .text_color(TEXT)
                       .bg(CONTROL_BG)
                       .hover([](ui::StyleRefinement& s) {
                           s.background = std::optional<ui::Color>(BOX_BORDER);
                           s.text.color = SELECTED_TEXT;
                       })
                       .opacity(0)
                       .group_hover(std::move(group), [](ui::StyleRefinement& s) { s.opacity = 1.0f; })
                       .on_mouse_down(ui::MouseButton::Left,
                                      [](const ui::MouseDownEvent&, ui::Window& w) { w.stop_propagation(); })
                       .tooltip(std::move(tip));
    return semantics::on_press(std::move(control), semantics::NodeRole::Button, std::move(semantic),
                               std::move(pressed));
}

// What the rows of one list built in a frame share: whether the pointer is over the list as it stands in
// that frame, and the width of a row's copy control, measured once in a frame that builds a stand-in.
struct Sight {
    bool over = false;
    std::optional<float> copy_width;
    ui::AnyElement probe;  // the control measured, kept with the frame whose layout holds it
};
using Sights = std::shared_ptr<Sight>;

// Whether rows away from the pointer take stand-ins for their copy controls.
bool stand_ins = true;

// A left press on a stand-in, for the control built in its place before the release: rows are built with
// their controls once the pointer is over their list, and the control's own box did not hear the press. The
// latest press on this thread: every left press lets it go, and a release over the control it was made for
// copies that row's line as a press and release over the control would. Its state moves as a box's press
// does: pressed, then releasing while the release is dispatched.
struct StoodInPress {
    enum class State : std::uint8_t { None, Pressed, Releasing };
    State state = State::None;
    const ui::Window* window = nullptr;
    std::string id;  // the stand-in's and its control's
};
StoodInPress& stood_in_press() {
    thread_local StoodInPress press;
    return press;
}

// Heard first of the frame's listeners of a list's rows: a left press lets the last press on a stand-in go,
// and its release makes one still held the one being released.
void hear_presses_for_controls(ui::Window& window) {
    window.on_pointer_event([](const ui::PointerEvent& event, ui::DispatchPhase phase, ui::Window&) {
        if (phase != ui::DispatchPhase::Capture) return;
        StoodInPress& press = stood_in_press();
        if (const auto* down = std::get_if<ui::MouseDownEvent>(&event)) {
            if (down->button == ui::MouseButton::Left) press.state = StoodInPress::State::None;
        } else if (const auto* up = std::get_if<ui::MouseUpEvent>(&event)) {
            if (up->button == ui::MouseButton::Left && press.state == StoodInPress::State::Pressed)
                press.state = StoodInPress::State::Releasing;
        }
    });
}

// Holds a log's list and tells its rows, before it builds them, whether the pointer is over the list: it
// lays out as the list does and leaves the rest to it.
class Watched final : public ui::Element {
  public:
    Watched(ui::AnyElement list, Sights sight) : list_(std::move(list)), sight_(std::move(sight)) {}

  protected:
    ui::LayoutId request_layout(ui::Window& window) override {
        const ui::LayoutId id = list_->layout(window);
        prepaint_needed_ = list_->needs_prepaint();
        return id;
    }
    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        const std::optional<ui::Point> pointer = window.mouse_position();
        sight_->over = !stand_ins || (pointer && bounds.contains(*pointer));
        hear_presses_for_controls(window);
        list_->prepaint_at(window, bounds);
        ink_ = list_->ink();
    }
    void paint(ui::Window& window) override { list_->paint_now(window); }

  private:
    ui::AnyElement list_;
    Sights sight_;
};

// A row's text under an id of its own ("{row}-text"), for a press or a drag on the row to find the
// character under the pointer in it. It takes no pointer target of its own: the row it lies in shows the
// I-beam and hears the pointer over all of it.
class LineText final : public ui::Text {
  public:
    LineText(ui::ElementId id, std::string text, std::vector<ui::TextRun> runs)
        : Text(std::move(text), std::move(runs)) {
        set_id(std::move(id));
    }
};

// The column of a window point on row i: the nearest character boundary of the row's laid-out text.
std::size_t column_at(const Reporter& report, std::size_t i, ui::Point at, ui::Window& window,
                      std::size_t len) {
    auto* text = dynamic_cast<ui::Text*>(window.find(numbered(report.line_stem, i) + "-text"));
    if (!text || !text->text_layout()) return len;
    return std::min(text->text_layout()->closest_index_for_position(at - text->bounds().origin), len);
}

// A copy control's width as a row lays it out: its padding and "Copy" in the row's font.
float copy_width(Sight& sight, ui::Window& window) {
    if (sight.copy_width) return *sight.copy_width;
    ui::AnyElement control = widgets::control(ui::ElementId("copy-probe"), "Copy");
    const ui::Element* measured = control.get();
    sight.probe = ui::div()
                      .flex_row()
                      .font_family(std::string(ui::MONO_FAMILY))
                      .text_size(FONT_SIZE)
                      .child(std::move(control));
    (void)ui::lay_out_alone(window, *sight.probe,
                            {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()});
    sight.copy_width = window.layout_tree().local_bounds(measured->layout_id()).size.width;
    return *sight.copy_width;
}

// What stands for a row's copy control while the pointer is away from its list, where the control shows
// nothing: an element of the control's place that is pressed as it is (a left press on it starts no
// selection, a release over it copies the line) and lists the same, but holds and paints nothing. Any frame
// with the pointer over the list builds its rows with the controls themselves, which take a press made on
// a stand-in as their own (`StoodInPress`).
class CopyStandIn final : public ui::Element {
  public:
    CopyStandIn(ui::ElementId id, float width, semantics::Pressed press) : press_(std::move(press)) {
        set_id(std::move(id));
        using ui::px;
        box_.position = ui::Position::Absolute;
        box_.inset.top = px(0);
        box_.inset.right = px(4);
        box_.width = px(width);
        box_.height = ui::full();
        // Rows of one frame stand in at one width: the box's key is worked out once for it.
        thread_local std::optional<std::pair<float, std::uint64_t>> last;
        if (!last || last->first != width) last = {width, ui::LayoutTree::style_key(box_)};
        key_ = last->second;
    }

    ui::Pressable pressable(ui::Bounds bounds) const override {
        return semantics::listed_as(Element::pressable(bounds), *press_);
    }

  protected:
    ui::LayoutId request_layout(ui::Window& window) override {
        return window.layout_tree().add(box_, key_, {});
    }
    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        // Heard as a box with a click handler hears its press: let go as its release is captured, the click
        // coming as the release bubbles over it, no drag between.
        struct Held {
            std::optional<ui::MouseDownEvent> pressed, releasing;
        };
        std::shared_ptr<Held> held = window.element_state<Held>(global_id());
        const ui::HitboxId hit = window.insert_hitbox(bounds, false);
        window.on_pointer_event([hit, held = std::move(held), press = press_.get(), id = &element_id()->name](
                                    const ui::PointerEvent& event, ui::DispatchPhase phase, ui::Window& w) {
            if (const auto* down = std::get_if<ui::MouseDownEvent>(&event)) {
                if (phase != ui::DispatchPhase::Bubble || down->button != ui::MouseButton::Left ||
                    !w.is_hovered(hit))
                    return;
                held->pressed = *down;
                stood_in_press() = {StoodInPress::State::Pressed, &w, *id};
                w.stop_propagation();  // the rows beneath start no selection
            } else if (const auto* up = std::get_if<ui::MouseUpEvent>(&event)) {
                if (up->button != ui::MouseButton::Left) return;
                if (phase == ui::DispatchPhase::Capture) {
                    held->releasing = std::exchange(held->pressed, std::nullopt);
                } else if (w.is_hovered(hit) && held->releasing && !w.dragged_since_press()) {
                    press->handler(ui::ClickEvent{*std::exchange(held->releasing, std::nullopt), *up}, w);
                }
            }
        });
        window.register_pressable(*this, bounds);
        ink_ = bounds;
    }
    void paint(ui::Window&) override {}
    bool replayable() const override { return true; }
    bool relayable() const override { return true; }

  private:
    semantics::Pressed press_;
    ui::Style box_;
    std::uint64_t key_ = 0;
};

// A row of a list whose copy control is stood in for, as one box that lays out, hears the pointer and
// paints as the row built of boxes does: as wide as the list, its text wrapped within its padding, the
// I-beam over all of it, a left press placing the caret at the character under the pointer and a move with
// the left button held dragging the selection there. It holds only its text and the stand-in, which hears
// its own press: a frame taking in output builds every row in view anew.
class StoodInRow final : public ui::Element {
  public:
    StoodInRow(ui::ElementId id, std::unique_ptr<ui::Element> text, std::unique_ptr<ui::Element> stand_in,
               Report report, std::size_t i, std::size_t len)
        : held_{std::move(text), std::move(stand_in)}, report_(std::move(report)), i_(i), len_(len) {
        set_id(std::move(id));
    }

  protected:
    ui::LayoutId request_layout(ui::Window& window) override {
        static const ui::Style box = [] {
            ui::Style s;
            s.position = ui::Position::Relative;
            // A column, so that the text is as wide as the row and wraps there.
            s.flex_direction = ui::FlexDirection::Column;
            s.flex_shrink = 0;
            s.width = ui::full();
            s.padding.left = s.padding.right = ui::px(8);
            return s;
        }();
        static const std::uint64_t key = ui::LayoutTree::style_key(box);
        const ui::LayoutId children[] = {held_[0]->layout(window), held_[1]->layout(window)};
        return window.layout_tree().add(box, key, children);
    }
    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        const ui::HitboxId hit = window.insert_hitbox(bounds, false);
        window.set_cursor(hit, ui::Cursor::IBeam);
        window.on_pointer_event([hit, report = report_.get(), i = i_, len = len_](
                                    const ui::PointerEvent& event, ui::DispatchPhase phase, ui::Window& w) {
            if (phase != ui::DispatchPhase::Bubble || !w.is_hovered(hit)) return;
            if (const auto* down = std::get_if<ui::MouseDownEvent>(&event)) {
                if (down->button == ui::MouseButton::Left)
                    (*report)(Press{down->click_count, i, column_at(*report, i, down->position, w, len)}, w);
            } else if (const auto* move = std::get_if<ui::MouseMoveEvent>(&event)) {
                if (move->pressed_button == ui::MouseButton::Left)
                    (*report)(Drag{i, column_at(*report, i, move->position, w, len)}, w);
            }
        });
        prepaint_children(window, held_, bounds.origin);
        ink_ = reach_with_children(bounds, bounds, false, false, held_);
    }
    void paint(ui::Window& window) override { paint_children(window, held_); }
    bool replayable() const override { return true; }
    bool relayable() const override { return true; }

  private:
    std::unique_ptr<ui::Element> held_[2];  // the text, the stand-in
    Report report_;
    std::size_t i_, len_;
};

// Row i; its copy control a stand-in when `stand_in` gives its width, and the row then one element holding
// its text and the stand-in. A list's rows take their font and colour from the list (`inherits`): each row
// then adds no text style of its own to lay out and prepaint. Only a list's rows stand in for their
// controls.
ui::AnyElement line(std::size_t i, std::string_view text,
                    std::optional<std::pair<std::size_t, std::size_t>> range, const Report& report,
                    std::optional<float> stand_in = std::nullopt, bool inherits = false) {
    using ui::px;
    std::string row_id = numbered(report->line_stem, i);
    std::string text_id = row_id + "-text";
    static const ui::Font mono{.family = std::string(ui::MONO_FAMILY)};
    std::vector<ui::TextRun> runs;
    auto plain = [&](std::size_t len) {
        if (len > 0) runs.push_back(ui::TextRun{.len = len, .font = mono, .color = TEXT});
    };
    if (range && range->second > range->first) {
        runs.reserve(3);
        plain(range->first);
        runs.push_back(ui::TextRun{.len = range->second - range->first,
                                   .font = mono,
                                   .color = SELECTED_TEXT,
                                   .background = SELECTED_BG});
        plain(text.size() - range->second);
    } else {
        plain(text.size());
    }
    std::size_t len = text.size();
    auto copy_line = [report, i](const ui::ClickEvent&, ui::Window& w) { (*report)(CopyLine{i}, w); };
    ui::ElementId copy_id(numbered(report->copy_stem, i));
    // The control's place at the row's right end, the row's height.
    auto placed = [](ui::Div&& copy) {
        return std::move(copy).absolute().top(ui::px(0)).right(ui::px(4)).padding_y(ui::px(0)).height(
            ui::full());
    };
    if (stand_in) {
        // Listed with the frame's presses as a control's press is.
        semantics::Pressed press =
            semantics::press(copy_id, semantics::NodeRole::Button, "Copy the line", std::move(copy_line));
        semantics::register_again({&press, 1});
        return StoodInRow(
            ui::ElementId(std::move(row_id)),
            std::make_unique<LineText>(ui::ElementId(std::move(text_id)), std::string(text), std::move(runs)),
            std::make_unique<CopyStandIn>(std::move(copy_id), *stand_in, std::move(press)), report, i, len);
    }
    // A press made on the stand-in at its place, released over it: the line is copied as when the control
    // itself was pressed.
    auto took_press = [report, i, id = copy_id.name](const ui::MouseUpEvent&, ui::Window& w) {
        StoodInPress& press = stood_in_press();
        if (press.state != StoodInPress::State::Releasing || press.window != &w || press.id != id) return;
        press.state = StoodInPress::State::None;
        if (!w.dragged_since_press()) (*report)(CopyLine{i}, w);
    };
    auto copy = copy_control(std::move(copy_id), "Copy", row_id, report->copy_tip, "Copy the line",
                             std::move(copy_line))
                    .on_mouse_up(ui::MouseButton::Left, std::move(took_press));
    // The copy control shows with its row's hover group.
    return ui::div()
        .id(ui::ElementId(row_id))
        .group(std::move(row_id))
        .relative()
        // A column, so that the text is as wide as the row and wraps there: it is measured at the row's
        // width only, never asked how narrow it could be.
        .flex_col()
        .flex_shrink_0()
        .width_full()
        .padding_x(px(8))
        .when(
            !inherits,
            [](ui::Div&& d) {
                std::move(d).font_family(std::string(ui::MONO_FAMILY)).text_size(FONT_SIZE).text_color(TEXT);
            })
        .cursor(ui::Cursor::IBeam)
        .on_mouse_down(ui::MouseButton::Left,
                       [report, i, len](const ui::MouseDownEvent& e, ui::Window& w) {
                           (*report)(Press{e.click_count, i, column_at(*report, i, e.position, w, len)}, w);
                       })
        .on_mouse_move([report, i, len](const ui::MouseMoveEvent& e, ui::Window& w) {
            if (e.pressed_button != ui::MouseButton::Left) return;
            (*report)(Drag{i, column_at(*report, i, e.position, w, len)}, w);
        })
        .child(LineText(ui::ElementId(std::move(text_id)), std::string(text), std::move(runs)))
        .child(placed(std::move(copy)));
}

// What every row key of a box starts from: the box's id.
std::uint64_t row_key_of(std::string_view id) {
    return std::hash<std::string_view>()(id);
}

ui::RowKey row_key(std::uint64_t box, std::size_t i, std::string_view text,
                   std::optional<std::pair<std::size_t, std::size_t>> range, bool stand_in) {
    // The selected part as two offsets within the line's bytes, or none.
    std::uint64_t selected = range ? (static_cast<std::uint64_t>(range->first) << 32 | range->second) : ~0ULL;
    return ui::RowKey{{ui::mix_key(box, static_cast<std::uint64_t>(i)), std::hash<std::string_view>()(text),
                       static_cast<std::uint64_t>(text.size()) << 1 | (stand_in ? 1 : 0), selected}};
}

}  // namespace

std::vector<ui::ReadyAhead::Step> ready_log_glyphs(float scale) {
    // In pieces of a dozen letters or so, each readied at 8 places across and 4 down, so that a piece of
    // the idle time's work stays short. The rows take the list's text style, whose line height is the
    // default one: rows of it land at quarters of a pixel down.
    static constexpr std::string_view PIECES[] = {"0123456789", " .:/-_=[]()", "etaoinsrhl",
                                                  "dcumfpgwybvkxjqz"};
    ui::TextStyle rows;
    rows.font_size = FONT_SIZE;
    const ui::Font mono{.family = std::string(ui::MONO_FAMILY)};
    std::vector<ui::ReadyAhead::Step> steps;
    for (std::string_view piece : PIECES)
        steps.push_back(ui::ready_glyphs_over(mono, FONT_SIZE, rows.line_height_px(), std::string(piece),
                                              {{TEXT, BOX_BG}}, scale, 8, 4));
    return steps;
}

void set_copy_stand_ins(bool on) {
    stand_ins = on;
}

ui::AnyElement render(std::string id, float height, const ServerLog& log, Handler handler) {
    using ui::px;
    const auto report =
        std::make_shared<const Reporter>(Reporter{.handler = std::move(handler),
                                                  .key = log.key,
                                                  .line_stem = id + "-line",
                                                  .copy_stem = id + "-copy",
                                                  .copy_tip = widgets::tooltip("Copy the line")});
    auto lines = log.lines;
    const std::size_t n = lines->size();
    const bool long_output = LINE_HEIGHT * static_cast<float>(n) + LINE_HEIGHT >= height;

    auto box_id = id + "-box";
    auto box = ui::div()
                   .id(ui::ElementId(box_id))
                   .group(box_id)
                   .relative()
                   .flex_col()
                   .width_full()
                   .flex_shrink_0()
                   .flex_grow(0)
                   .rounded(4)
                   .bg(BOX_BG)
                   .border(1)
                   .border_color(BOX_BORDER)
                   // The wheel inside a log scrolls the log, never the panel around it.
                   .on_scroll_wheel([](const ui::ScrollWheelEvent&, ui::Window& w) { w.stop_propagation(); });
    for (auto button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle,
                        ui::MouseButton::Back, ui::MouseButton::Forward})
        std::move(box).capture_mouse_up(
            button, [report](const ui::MouseUpEvent&, ui::Window& w) { (*report)(Release{}, w); });

    if (long_output) {
        // What the rows read, kept with the frame; the update's own check stays with the log.
        auto log_copy = std::make_shared<const ServerLog>(log);
        auto sight = std::make_shared<Sight>();
        auto content =
            ui::list(log.list,
                     [lines, report, log_copy, sight](std::size_t i, ui::Window& window) -> ui::AnyElement {
                         if (i >= lines->size()) return ui::div();
                         std::optional<float> stand_in;
                         if (!sight->over) stand_in = copy_width(*sight, window);
                         return line(i, log_copy->line(i), log_copy->selected_range(i), report, stand_in,
                                     true);
                     })
                // A row is what its index, text and selected part make it, and whether its copy control is a
                // stand-in: a row still in view with all of them as they were is shown again rather than
                // built again, so only what changed is built.
                .keep_rows([lines, log_copy, sight,
                            stem = row_key_of(id)](std::size_t i) -> std::optional<ui::RowKey> {
                    if (i >= lines->size()) return std::nullopt;
                    return row_key(stem, i, (*lines)[i], log_copy->selected_range(i), !sight->over);
                })
                .flex_1()
                .flex_shrink(1)
                .min_height(px(0))
                .width_full()
                .padding_y(px(LIST_PADDING))
                // What every row's text is set in.
                .font_family(std::string(ui::MONO_FAMILY))
                .text_size(FONT_SIZE)
                .text_color(TEXT);
        std::move(box).height(px(height)).child(Watched(std::move(content), std::move(sight)));
    } else {
        auto area = ui::div()
                        .id(ui::ElementId(id))
                        .flex_col()
                        .padding_y(px(8))
                        .max_height(px(std::max(0.0f, height - 2)))
                        .overflow_y_scroll()
                        .track_scroll(log.scroll);
        for (std::size_t i = 0; i < n; ++i)
            std::move(area).child(line(i, log.line(i), log.selected_range(i), report));
        std::move(box).child(std::move(area));
    }

    auto copy_all = copy_control(ui::ElementId(id + "-copy-all"), "Copy all", box_id,
                                 widgets::tooltip("Copy all the output kept"), "Copy all",
                                 [report](const ui::ClickEvent&, ui::Window& w) { (*report)(CopyAll{}, w); });
    std::move(box).child(std::move(copy_all).absolute().top(px(4)).right(px(12)));
    return box;
}

}  // namespace tolvane_board::server_log
