#include "plan_chapter/page.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "markdown/markdown.hpp"
#include "markdown/render.hpp"
#include "panel_blocks/blocks.hpp"
#include "plan_chapter/annotated.hpp"
#include "plan_chapter/entries.hpp"
#include "plan_chapter/pieces.hpp"
#include "plan_chapter/rounds.hpp"
#include "widgets/semantics.hpp"
#include "widgets/spared_rows.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::marked_words {

struct KeptRows {
    static constexpr std::size_t SPARE_ROWS = 1024;
    // Each entry as the last frame read it, with its earlier texts when the round revised it, and the hash
    // of what its row shows of them: an entry read the same again is compared, not hashed again.
    struct Entry {
        tolvane_board::snapshot::EntryView entry;
        std::optional<std::pair<std::string, std::string>> earlier;
        std::uint64_t texts = 0;
    };
    std::vector<Entry> entries;
    std::uint64_t version = 0;  // the detail's the entries were last read from
    // The rows' keys the last frame worked out, and what besides the entries they were worked out from.
    std::vector<std::uint64_t> keys;
    std::uint64_t keys_from = 0;
    std::weak_ptr<ui::ColumnRows> column;  // the rows it measured
    // Each by the key of everything it was built from; with room for as many rows let go as a long plan
    // holds (among them those its first frame builds to measure them), so that a reader scrolling back
    // finds them.
    semantics::SparedRows<std::uint64_t> rows{SPARE_ROWS};
    std::optional<std::size_t> hovered;  // the row under the pointer, the one with its controls
    // The margin's cards of the notes on the rows only notes mark, each by the note and the task it was
    // built for, in the order the rows go.
    struct CardFrom {
        Said said;
        tolvane::models::TaskId task;
        bool operator==(const CardFrom&) const = default;
    };
    semantics::BuiltRows<CardFrom> cards;
};

}  // namespace tolvane_board::marked_words

namespace tolvane_board::plan_chapter {

namespace models = tolvane::models;
using marked_words::TextSet;
using notes::Spot;
using panel_blocks::slots::MarginNote;
using snapshot::TaskDetail;

namespace {

constexpr ui::Color TITLE = ui::Color::rgb(0xdcdad3);
constexpr ui::Color SECONDARY = ui::Color::rgb(0xa9a79f);
constexpr ui::Color MUTED = ui::Color::rgb(0x878a98);
constexpr ui::Color BLUE = ui::Color::rgb(0x74ade8);
// Between the entries of the steps column.
constexpr float ENTRY_GAP = 1.25f * ui::REM_PX;

TextSet serif(int weight, bool italic, ui::Color colour, float size, float line) {
    return {ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), weight, italic}, colour, size, line};
}

ui::Div&& press(ui::Div&& element, std::string label, ui::Handler<void(ui::Window&)> act) {
    return semantics::on_press(std::move(element), semantics::NodeRole::Button, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) { act(w); });
}

const board::editing::PlanSummary* editing_summary(const Shown& shown) {
    const auto& editing = shown.form();
    return editing ? std::get_if<board::editing::PlanSummary>(&*editing) : nullptr;
}
const board::editing::Entry* editing_entry(const Shown& shown) {
    const auto& editing = shown.form();
    return editing ? std::get_if<board::editing::Entry>(&*editing) : nullptr;
}

// What one page build shares.
struct Page {
    const Shown& shown;
    const TaskDetail& detail;
    const snapshot::PlanView& plan;
    bool wide, busy, editable;
    Marks marks;
    const Actions& actions;
    // Where the rows are kept, the row under the pointer: only it is built with its controls, which show
    // only while the pointer is over their row. Elsewhere every row has them.
    std::weak_ptr<marked_words::KeptRows> follows_pointer = {};
    std::optional<std::size_t> hovered = {};
};

ui::AnyElement summary(Page& p, std::vector<MarginNote>& notes) {
    if (const auto* e = editing_summary(p.shown)) return ui::view(e->input);
    const auto spot = Spot{Spot::Kind::Summary, 0};
    if (p.plan.summary.empty()) {
        auto placeholder = ui::div()
                               .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
                               .text_size(19)
                               .line_height(ui::px(29))
                               .text_color(MUTED)
                               .child(ui::text(p.editable ? "Add a summary…" : "No summary"));
        auto box = panel_blocks::editable("plan-summary", std::move(placeholder), p.editable);
        if (p.editable)
            box = press(std::move(box), "Summary",
                        [edit = p.actions.edit_summary](ui::Window& w) { edit(std::nullopt, w); });
        return box;
    }
    std::optional<std::string> earlier;
    if (p.plan.revision) earlier = p.plan.revision->earlier_summary;
    std::vector<Spot> spots{spot};
    auto said = marks_at(p.marks, spots);
    auto text = marked_words::words(p.shown.page.phrase, spot, p.plan.summary, std::nullopt, lead_set(), said,
                                    earlier, p.editable, p.actions.page.words);
    auto box = panel_blocks::editable("plan-summary", std::move(text), p.editable);
    if (p.editable)
        box = press(std::move(box), "Summary",
                    [spot, edit = p.actions.edit_summary](ui::Window& w) { edit(spot, w); });
    auto inline_notes =
        place(p.wide, notes, spot, notes_on(p.shown.page, p.detail, p.marks, spots, p.actions.page));
    auto b = block("block-summary", std::move(box), std::move(inline_notes), p.editable, spot, p.wide, p.busy,
                   p.actions.page.words);
    return measured(std::move(b), spot, p.wide, p.shown.page);
}

ui::AnyElement results(Page& p, std::vector<MarginNote>& notes) {
    std::vector<std::pair<std::optional<Spot>, ui::AnyElement>> children;
    children.emplace_back(std::nullopt, panel_blocks::kicker("icons/eye.svg", "Results"));
    for (std::size_t i = 0; i < p.plan.demonstrations.size(); ++i) {
        std::uint64_t n = i + 1;
        Spot spot{Spot::Kind::Demonstration, n};
        std::vector<Spot> spots{spot};
        auto said = marks_at(p.marks, spots);
        auto text =
            marked_words::words(p.shown.page.phrase, spot, p.plan.demonstrations[i], std::nullopt,
                                demonstration_set(), said, std::nullopt, p.editable, p.actions.page.words);
        auto inline_notes =
            place(p.wide, notes, spot, notes_on(p.shown.page, p.detail, p.marks, spots, p.actions.page));
        auto content = ui::div().relative().child(hanging(n)).child(std::move(text));
        children.emplace_back(
            spot, block(fmt::format("block-show-{}", n), std::move(content), std::move(inline_notes),
                        p.editable, spot, p.wide, p.busy, p.actions.page.words));
    }
    auto column = ui::div().id(std::string("plan-results")).flex_col().gap(ui::rem(0.5f));
    if (p.wide)
        std::move(column).children(
            marked_words::measure_anchors(std::move(children), p.shown.page.margin_layout));
    else
        for (auto& [anchor, child] : children) std::move(column).child(std::move(child));
    return column;
}

// The earlier title (or text) and one-paragraph details of entry i, when this round revised it.
std::pair<std::optional<std::string>, std::optional<std::string>> earlier_of(const snapshot::PlanView& plan,
                                                                             std::size_t i) {
    if (!plan.revision || i >= plan.revision->earlier_texts.size() || !plan.revision->earlier_texts[i])
        return {};
    const auto& [text, details] = *plan.revision->earlier_texts[i];
    std::optional<std::string> earlier_details;
    if (auto spans = markdown::one_paragraph(details)) earlier_details = markdown::plain(*spans);
    return {text, earlier_details};
}

enum class Change { Kept, Revised, Added };
std::optional<Change> change_of(const snapshot::PlanView& plan, std::size_t i) {
    if (!plan.revision || i >= plan.revision->changes.size()) return std::nullopt;
    const auto& c = plan.revision->changes[i];
    if (std::holds_alternative<models::EntryAdded>(c)) return Change::Added;
    if (std::holds_alternative<models::EntryRevised>(c)) return Change::Revised;
    return Change::Kept;
}

// Entry i's texts. A step's is a box with no margins of its own (`own_box`): alone in its row's content
// box, it can be that box.
ui::Div entry_element(Page& p, std::size_t i, bool& details_open, bool& own_box) {
    const auto& entry = p.plan.entries[i];
    auto [earlier_text, earlier_details] = earlier_of(p.plan, i);
    auto text_spot = Spot::entry(i);
    std::vector<Spot> text_spots{text_spot};
    auto said = marks_at(p.marks, text_spots);
    auto editor = [&](ui::AnyElement element, std::string label, bool min0) {
        auto box = panel_blocks::editable(ui::ElementId("entry-text", i), std::move(element), p.editable);
        if (min0) box = std::move(box).min_width(ui::px(0));
        if (!p.editable) return box;
        return press(std::move(box), std::move(label),
                     [i, kind = kind_of(entry), text_spot, edit = p.actions.edit_entry](ui::Window& w) {
                         edit(i, kind, text_spot, w);
                     });
    };
    if (const auto* h = std::get_if<snapshot::HeadingEntry>(&entry)) {
        auto words = marked_words::words(p.shown.page.phrase, text_spot, h->text, std::nullopt, heading_set(),
                                         said, earlier_text, p.editable, p.actions.page.words);
        auto row = ui::div()
                       .flex_row()
                       .items_center()
                       .gap(ui::rem(0.75f))
                       .padding_top(ui::rem(0.75f))
                       .child(std::move(words))
                       .child(ui::div().flex_1().height(ui::px(1)).bg(ui::Color::rgb(0x363c46)));
        return editor(std::move(row), h->text, false);
    }
    if (const auto* para = std::get_if<snapshot::ParagraphEntry>(&entry)) {
        // One paragraph reads as a step's details do: its code and strong words styled, its marks on the
        // words as shown.
        auto spans = markdown::one_paragraph(para->text);
        if (!spans) {
            auto words =
                marked_words::words(p.shown.page.phrase, text_spot, para->text, std::nullopt, paragraph_set(),
                                    said, earlier_text, p.editable, p.actions.page.words);
            return editor(std::move(words), para->text, false);
        }
        if (earlier_text)
            if (auto earlier = markdown::one_paragraph(*earlier_text))
                earlier_text = markdown::plain(*earlier);
        auto face =
            markdown::Face{ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, false}, SECONDARY, 500};
        auto words = marked_words::words(p.shown.page.phrase, text_spot, markdown::plain(*spans),
                                         markdown::runs(*spans, face), paragraph_set(), said, earlier_text,
                                         p.editable, p.actions.page.words);
        return editor(std::move(words), para->text, false);
    }
    const auto& step = std::get<snapshot::StepEntry>(entry);
    auto title =
        editor(marked_words::words(p.shown.page.phrase, text_spot, step.title, std::nullopt, step_title_set(),
                                   said, earlier_text, p.editable, p.actions.page.words),
               step.title, true);
    auto details_spot = Spot::details(i);
    std::vector<Spot> details_spots{details_spot};
    bool marked = !marks_at(p.marks, details_spots).empty();
    details_open = !step.description.empty() && details_shown(p.shown, p.detail, i, marked);
    auto head = ui::div().flex_row().items_start().gap(ui::rem(0.25f)).child(std::move(title));
    if (!step.description.empty())
        std::move(head).child(details_toggle(p.detail, i, details_open, p.actions));
    own_box = true;
    // A step with nothing under its title is its title's row: a column of one box would be laid out as
    // that box is, once more.
    if (!details_open && !step.reason) return head;
    auto column = ui::div().flex_col().gap(ui::rem(0.25f)).child(std::move(head));
    if (details_open) {
        if (auto spans = markdown::one_paragraph(step.description)) {
            auto face =
                markdown::Face{ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, false}, SECONDARY, 500};
            auto runs = markdown::runs(*spans, face);
            auto details_said = marks_at(p.marks, details_spots);
            std::move(column).child(
                ui::div()
                    .id(ui::ElementId("details-text", i))
                    .child(marked_words::words(p.shown.page.phrase, details_spot, markdown::plain(*spans),
                                               runs, details_set(), details_said, earlier_details, p.editable,
                                               p.actions.page.words)));
        } else {
            std::move(column).child(
                ui::div()
                    .id(ui::ElementId("details-text", i))
                    .text_size(15.5f)
                    .line_height(ui::px(24))
                    .child(markdown::render_in(step.description,
                                               ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, false},
                                               SECONDARY)));
        }
    }
    if (step.reason) std::move(column).child(skip_reason(*step.reason));
    return column;
}

// Whether `spot` is one of entry i's texts: its own or its details.
bool on_entry(const Spot& spot, std::size_t i) {
    return (spot.kind == Spot::Kind::Entry || spot.kind == Spot::Kind::Details) &&
           static_cast<std::size_t>(spot.number) == i;
}

// The cards of the notes on entry i's texts: into the margin notes when the inspector is wide, else the
// column of them to show under its texts.
std::optional<ui::AnyElement> entry_notes(Page& p, std::size_t i, std::vector<MarginNote>& notes) {
    std::vector<Spot> spots{Spot::entry(i), Spot::details(i)};
    return place(p.wide, notes, Spot::entry(i),
                 notes_on(p.shown.page, p.detail, p.marks, spots, p.actions.page));
}

// The margin's cards of the notes on entry i's texts, for a row only notes mark (no composer stands among
// them), as `entry_notes` makes them: each the last frame's while the note and the task are the same.
// `cards` are asked in the order of the rows, `next` the count of those asked so far.
void kept_entry_notes(Page& p, std::size_t i, std::vector<MarginNote>& notes,
                      semantics::BuiltRows<marked_words::KeptRows::CardFrom>::Frame& cards,
                      std::size_t& next) {
    const std::string anchor = notes::spot_key(Spot::entry(i));
    for (const auto& [spot, said] : p.marks) {
        if (!on_entry(spot, i)) continue;
        marked_words::KeptRows::CardFrom from{said, p.detail.id};
        auto card = cards.row(
            next++, [&](const marked_words::KeptRows::CardFrom& was) { return was == from; },
            [&] {
                return std::pair{
                    std::shared_ptr<ui::Element>(said_note(p.detail, said, p.actions.page).release()),
                    std::move(from)};
            });
        notes.push_back({card_id(said), anchor, ui::AnyElement(ui::Kept(std::move(card)))});
    }
}

// Entry i's row, with the column of its notes' cards where they stand under its texts.
ui::Div entry_row(Page& p, std::size_t i, std::optional<ui::AnyElement> inline_notes) {
    const auto& entry = p.plan.entries[i];
    bool details_open = false, own_box = false;
    std::optional<ui::Div> texts;
    ui::AnyElement element;
    const auto* edit = editing_entry(p.shown);
    if (edit && edit->at == i)
        element = entry_inputs(edit->text, edit->details);
    else
        texts = entry_element(p, i, details_open, own_box);
    float r = p.wide ? 40 : 8;
    auto group = fmt::format("entry-{}", i);
    auto row = ui::div()
                   .id(std::string(group))
                   .relative()
                   .flex_row()
                   .items_start()
                   .gap(ui::rem(0.5f))
                   .margin_right(ui::px(-r))
                   .padding_right(ui::px(r))
                   .group(group);
    // Where the rows follow the pointer, what shows only while the pointer is on a row is built only then.
    const bool follows = p.editable && !p.follows_pointer.expired();
    const bool shows_hover = p.editable && (!follows || p.hovered == i);
    if (shows_hover) std::move(row).child(marked_words::hover_rule(group));
    const auto* step = std::get_if<snapshot::StepEntry>(&entry);
    auto change = change_of(p.plan, i);
    if (step) {
        auto number = hanging(step->number).id(ui::ElementId("step-number", i));
        if (change == Change::Added) number = std::move(number).text_color(BLUE);
        std::move(row).child(std::move(number));
    }
    if (change == Change::Added || change == Change::Revised)
        std::move(row).child(ui::div()
                                 .id(ui::ElementId("change-bar", i))
                                 .absolute()
                                 .top(ui::px(4))
                                 .bottom(ui::px(4))
                                 .left(ui::px(-7))
                                 .width(ui::px(2))
                                 .rounded(1)
                                 .bg(BLUE)
                                 .opacity(change == Change::Added ? 1.0f : 0.6f));
    // The texts take the room the row leaves them, in a column with their notes. A step's texts with no
    // notes are that column's one box, stretched across it: they take the room themselves, one box fewer
    // for every step in view to build, lay out and prepaint.
    if (texts && own_box && !inline_notes) {
        std::move(row).child(std::move(*texts).flex_1().min_width(ui::px(0)));
    } else {
        auto content = ui::div().flex_1().min_width(ui::px(0)).flex_col();
        if (texts)
            std::move(content).child(std::move(*texts));
        else
            std::move(content).child(std::move(element));
        if (inline_notes) std::move(content).child(std::move(*inline_notes));
        std::move(row).child(std::move(content));
    }
    std::optional<ui::Div> chips;
    if (step && p.detail.stage == models::TaskStage::Planning && !p.plan.approved) {
        auto pills = causes(p.shown.page.drafts, p.plan.decisions, p.plan.revision, step->number);
        // Narrow, the comment control reaches 20 px into the row from its gutter: the chips end before it.
        if (!pills.empty())
            chips = ui::div()
                        .flex_row()
                        .flex_wrap()
                        .flex_grow(0)
                        .flex_shrink_0()
                        .max_width(ui::px(220))
                        .justify_end()
                        .gap(ui::rem(0.25f))
                        .padding_top(ui::px(4))
                        .margin_right(ui::px(p.editable && !p.wide ? 24 : 0))
                        .children(std::move(pills));
    }
    if (step && p.detail.stage != models::TaskStage::Planning)
        std::move(row).child(step_mark(p.detail, i, *step, p.busy, p.actions));
    if (follows) {
        // The pointer coming or going builds the row again, with its controls or without.
        std::move(row).on_hover([rows = p.follows_pointer, i](bool hovered, ui::Window& window) {
            auto kept = rows.lock();
            if (!kept) return;
            if (hovered) {
                kept->hovered = i;
            } else if (kept->hovered == i) {
                kept->hovered.reset();
            }
            window.refresh();
        });
    }
    if (shows_hover) {
        auto controls =
            entry_controls(i, p.plan.entries.size(), entry, p.wide, p.busy, p.actions, chips.has_value());
        if (chips)
            std::move(*chips).child(std::move(controls));
        else
            std::move(row).child(std::move(controls));
    }
    if (chips) std::move(row).child(std::move(*chips));
    if (shows_hover)
        std::move(row).child(
            marked_words::comment_here(Spot::entry(i), group, p.wide, p.busy, p.actions.page.words));
    return row;
}

ui::Div entry_row(Page& p, std::size_t i, std::vector<MarginNote>& notes) {
    return entry_row(p, i, entry_notes(p, i, notes));
}

std::uint64_t mixed(std::uint64_t key, std::uint64_t value) {
    return (key ^ value) * 0x100000001b3ull + (key >> 29);
}

// Whether the user keeps step i's details open, or writes about or marks words in them.
bool details_opened(const Shown& shown, const TaskDetail& detail, std::size_t i);

// The same for every step at once, read from the board once a frame rather than once for each row.
class OpenedDetails {
  public:
    OpenedDetails(const Shown& shown, const TaskDetail& detail) {
        if (const auto* opened = shown.opened_details)
            for (auto at = opened->lower_bound({detail.id, 0}); at != opened->end() && at->first == detail.id;
                 ++at)
                steps_.push_back(at->second);
        auto of = [&](const std::optional<Spot>& spot) {
            if (spot && spot->kind == Spot::Kind::Details)
                steps_.push_back(static_cast<std::size_t>(spot->number));
        };
        // A comment being written on words of the details keeps them open until it is added or cancelled.
        if (const auto* composer = shown.page.composer_on(detail.id))
            of(composer_spot(detail, composer->target));
        if (const auto& phrase = shown.page.phrase; phrase && phrase->start != phrase->end) of(phrase->spot);
        std::ranges::sort(steps_);
    }
    bool operator()(std::size_t i) const { return std::ranges::binary_search(steps_, i); }
    std::uint64_t hash() const {
        std::uint64_t h = mixed(0x6a09e667f3bcc909ull, steps_.size());
        for (std::size_t i : steps_) h = mixed(h, i);
        return h;
    }

  private:
    std::vector<std::size_t> steps_;
};

// What an entry's row shows of its texts and of the earlier ones the round revised it from, hashed.
std::uint64_t texts_key(const snapshot::EntryView& entry,
                        const std::optional<std::pair<std::string, std::string>>* earlier) {
    std::hash<std::string_view> text;
    std::uint64_t key = mixed(0x2545f4914f6cdd1dull, entry.index());
    if (const auto* h = std::get_if<snapshot::HeadingEntry>(&entry)) key = mixed(key, text(h->text));
    if (const auto* para = std::get_if<snapshot::ParagraphEntry>(&entry)) key = mixed(key, text(para->text));
    if (const auto* step = std::get_if<snapshot::StepEntry>(&entry)) {
        key = mixed(key, text(step->title));
        key = mixed(key, text(step->description));
        key = mixed(key, step->number);
        key = mixed(key, step->reason ? text(*step->reason) + 1 : 0);
        key = mixed(key, static_cast<std::uint64_t>(step->status) * 2 + step->open);
    }
    if (earlier && *earlier) {
        key = mixed(key, text((*earlier)->first) + 1);
        key = mixed(key, text((*earlier)->second) + 1);
    }
    return key;
}

// Entry i's `texts_key`, taken from what the last frame read where the entry is the same again.
std::uint64_t entry_texts(const snapshot::PlanView& plan, std::size_t i,
                          std::vector<marked_words::KeptRows::Entry>* kept) {
    const auto& entry = plan.entries[i];
    const auto& revision = plan.revision;
    const std::optional<std::pair<std::string, std::string>>* earlier =
        revision && i < revision->earlier_texts.size() ? &revision->earlier_texts[i] : nullptr;
    if (!kept) return texts_key(entry, earlier);
    if (i < kept->size()) {
        auto& was = (*kept)[i];
        const bool same_earlier = earlier && *earlier ? was.earlier == **earlier : !was.earlier;
        if (same_earlier && was.entry == entry) return was.texts;
        was.entry = entry;
        was.earlier = earlier ? *earlier : std::nullopt;
        was.texts = texts_key(entry, earlier);
        return was.texts;
    }
    const std::uint64_t texts = texts_key(entry, earlier);
    kept->push_back({entry, earlier ? *earlier : std::nullopt, texts});
    return texts;
}

// What an entry's row is drawn from, besides what makes the page always build it (marks, the phrase, the
// composer, its editor): equal keys, rows of equal height.
std::uint64_t row_key(const Page& p, std::uint64_t page, std::size_t i, std::uint64_t texts,
                      const OpenedDetails& opened) {
    std::uint64_t key = mixed(mixed(page, i), texts);
    if (const auto* step = std::get_if<snapshot::StepEntry>(&p.plan.entries[i]))
        // Details a revision opens follow the earlier texts, which are in the key already: their
        // markdown is not read again for every row of every frame.
        key = mixed(key, !step->description.empty() && opened(i));
    auto change = change_of(p.plan, i);
    return mixed(key, change ? static_cast<std::uint64_t>(*change) + 1 : 0);
}

// The rows that must be built wherever they stand: what marks them, edits them or writes about them shows
// in them, and the page's other parts (the margin, the composer, the phrase tools) find them. Read from
// the marks, the editor, the phrase and the composer once, not once for every row. Each is built afresh
// in every frame, but for a row only notes mark (`marks_only`), which is kept as the others are.
std::vector<std::size_t> always_built(const Page& p, ui::ColumnRows& rows) {
    std::vector<std::size_t> out;
    auto show = [&](std::size_t i) {
        rows.show(i);
        out.push_back(i);
    };
    auto show_spot = [&](const std::optional<Spot>& spot) {
        if (spot && (spot->kind == Spot::Kind::Entry || spot->kind == Spot::Kind::Details))
            show(static_cast<std::size_t>(spot->number));
    };
    for (const auto& [spot, said] : p.marks) show_spot(spot);
    if (const auto* edit = editing_entry(p.shown); edit && edit->at) show(*edit->at);
    if (const auto& phrase = p.shown.page.phrase) show_spot(phrase->spot);
    if (const auto* composer = p.shown.page.composer_on(p.detail.id))
        show_spot(composer_spot(p.detail, composer->target));
    std::ranges::sort(out);
    return out;
}

// What an entry's row reads besides what its key in the column holds: the task, whether the board is
// busy, how many entries there are (the moves it offers), and the decisions and the round's notes that
// shaped its step. A row whose key and this are as they were when it was built shows as it was built.
std::uint64_t kept_key(const Page& p, std::uint64_t row, std::size_t i) {
    std::hash<std::string_view> text;
    std::uint64_t key = mixed(mixed(row, std::hash<models::TaskId>{}(p.detail.id)), p.busy);
    key = mixed(key, p.plan.entries.size());
    const auto* step = std::get_if<snapshot::StepEntry>(&p.plan.entries[i]);
    if (!step) return key;
    for (std::size_t d = 0; d < p.plan.decisions.size(); ++d) {
        const auto& decision = p.plan.decisions[d];
        if (std::ranges::find(decision.shapes, step->number) == decision.shapes.end()) continue;
        const std::uint64_t number = d + 1;
        const bool batched =
            std::ranges::any_of(p.shown.page.drafts, [&](const feedback_draft::DraftNote& n) {
                const auto* note = n.note.get_if<tolvane::engine::jobs::DecisionNote>();
                return note && note->number == number;
            });
        key = mixed(mixed(key, number), (batched ? 2u : 0u) + (decision.choice ? 1u : 0u));
        key = mixed(key, text(decision.question));
    }
    if (p.plan.revision)
        for (std::size_t k = 0; k < p.plan.revision->step_notes.size(); ++k) {
            const auto& [said, steps] = p.plan.revision->step_notes[k];
            if (std::ranges::find(steps, step->number) == steps.end()) continue;
            key = mixed(mixed(key, k + 1), text(said));
        }
    return key;
}

// Whether entry i's row, built wherever it stands, is so only for the notes on its words: wide, their cards
// stand in the margin and the row shows only their marks, which `marks_key` holds. A row being edited, or
// whose words the phrase or the composer is on, is built afresh.
bool marks_only(const Page& p, std::size_t i) {
    if (!p.wide) return false;
    if (const auto* edit = editing_entry(p.shown); edit && edit->at == i) return false;
    if (const auto& phrase = p.shown.page.phrase; phrase && on_entry(phrase->spot, i)) return false;
    const auto* composer = p.shown.page.composer_on(p.detail.id);
    if (!composer) return true;
    const auto spot = composer_spot(p.detail, composer->target);
    return !spot || !on_entry(*spot, i);
}

// What entry i's row shows of the notes on its texts, hashed.
std::uint64_t marks_key(const Marks& marks, std::size_t i) {
    std::hash<std::string_view> text;
    std::uint64_t key = 0x243f6a8885a308d3ull;
    for (const auto& [spot, said] : marks) {
        if (!on_entry(spot, i)) continue;
        key = mixed(mixed(key, static_cast<std::uint64_t>(spot.kind)), said.draft ? *said.draft + 1 : 0);
        key = mixed(mixed(mixed(key, text(said.phrase)), text(said.note)), said.number);
        key = mixed(key, said.reply
                             ? text(said.reply->text) * 2 + static_cast<std::uint64_t>(said.reply->kind) + 1
                             : 0);
        key = mixed(key, said.edit ? text(said.edit->replacement) * 2 +
                                         static_cast<std::uint64_t>(said.edit->kind) + 1
                                   : 0);
    }
    return key;
}

ui::AnyElement steps(Page& p, std::vector<MarginNote>& notes) {
    std::vector<std::pair<std::optional<Spot>, ui::AnyElement>> children;
    bool leading_heading =
        !p.plan.entries.empty() && std::holds_alternative<snapshot::HeadingEntry>(p.plan.entries.front());
    if (p.editable && !leading_heading)
        children.emplace_back(
            std::nullopt, panel_blocks::kicker("icons/list.svg", "Steps").id(std::string("steps-kicker")));
    const auto& removed = p.shown.removed;
    bool removed_here = p.editable && removed && removed->task == p.detail.id;
    std::size_t count = p.plan.entries.size();
    std::size_t removed_at = removed_here ? std::min(removed->index, count) : 0;
    const auto& revision = p.plan.revision;

    // A long plan builds only the rows in view; the others stand in at the height they were measured at.
    ui::ColumnRows* rows = p.shown.rows && p.shown.scroll ? p.shown.rows.get() : nullptr;
    // The rows the last frame built, and the spare ones let go before, that are built from the same again
    // show as they were.
    marked_words::KeptRows* kept = nullptr;
    std::optional<semantics::SparedRows<std::uint64_t>::Frame> built;
    std::optional<semantics::BuiltRows<marked_words::KeptRows::CardFrom>::Frame> cards;
    std::size_t cards_asked = 0;
    if (rows && p.shown.page.margin_layout) {
        auto& slot = p.shown.page.margin_layout->kept_rows;
        if (!slot) slot = std::make_shared<marked_words::KeptRows>();
        kept = slot.get();
        const bool same_column = kept->column.lock() == p.shown.rows;
        built.emplace(kept->rows.frame(same_column));
        cards.emplace(kept->cards.frame(same_column));
        kept->column = p.shown.rows;
        p.follows_pointer = slot;
        p.hovered = kept->hovered;
    }
    // Each row's key, worked out once a frame (or taken as the last frame left them): the rows built from
    // the same again are found by it too.
    std::vector<std::uint64_t> worked_out;
    const std::vector<std::uint64_t>* keys = &worked_out;
    std::vector<std::size_t> always;
    if (rows) {
        std::uint64_t page = mixed(mixed(0x9e3779b97f4a7c15ull, p.wide), p.editable);
        page = mixed(mixed(page, static_cast<std::uint64_t>(p.detail.stage)), p.plan.approved.has_value());
        page = mixed(mixed(page, p.shown.page.drafts.size()), p.plan.decisions.size());
        auto* entries = kept ? &kept->entries : nullptr;
        if (entries && entries->size() > count) entries->resize(count);
        // The same detail as the last frame's: its entries are those read then.
        const bool same = entries && p.shown.detail_version != 0 && kept->version == p.shown.detail_version &&
                          entries->size() == count;
        const OpenedDetails opened(p.shown, p.detail);
        const std::uint64_t from = mixed(page, opened.hash());
        if (same && kept->keys_from == from && kept->keys.size() == count) {
            keys = &kept->keys;
        } else {
            worked_out.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                worked_out.push_back(row_key(
                    p, page, i, same ? (*entries)[i].texts : entry_texts(p.plan, i, entries), opened));
            if (kept) {
                kept->keys = std::move(worked_out);
                kept->keys_from = from;
                keys = &kept->keys;
            }
        }
        if (kept) kept->version = p.shown.detail_version;
        rows->begin(*keys, *p.shown.scroll);
        always = always_built(p, *rows);
    }
    auto shown_row = [&](std::size_t i) -> ui::AnyElement {
        const bool marked = built && std::ranges::binary_search(always, i);
        if (!built || (marked && !marks_only(p, i))) return rows->measured(i, entry_row(p, i, notes));
        std::uint64_t key = mixed(kept_key(p, (*keys)[i], i), p.hovered == i);
        // A marked row's notes' cards go to the margin in every frame, whether its row is kept or built.
        if (marked) {
            kept_entry_notes(p, i, notes, *cards, cards_asked);
            key = mixed(key, marks_key(p.marks, i) + 1);
        }
        return ui::Kept(built->row(
            i, [key](std::uint64_t was) { return was == key; },
            [&] {
                return std::pair{rows->measured(i, entry_row(p, i, std::nullopt)), key};
            }));
    };
    // Rows out of view, one after another, stand in as one box; each one's top is still recorded, for
    // the rows and for the margin notes on them.
    std::optional<std::size_t> unseen;
    auto stand_in = [&](std::size_t end) {
        if (!unseen) return;
        ui::ColumnRows::Placed placed;
        if (p.wide)
            placed = [layout = std::weak_ptr<marked_words::MarginLayout>(p.shown.page.margin_layout)](
                         std::size_t i, float top) {
                if (auto l = layout.lock()) l->raw_tops[Spot::entry(i)] = top;
            };
        children.emplace_back(std::nullopt, rows->spacers(*unseen, end, ENTRY_GAP, std::move(placed)));
        unseen.reset();
    };
    for (std::size_t i = 0; i <= count; ++i) {
        // A run of rows out of view with nothing between them is passed over at once.
        if (unseen && !removed_here && !revision) i = std::min(rows->next_shown(i), count);
        const std::size_t before = children.size();
        if (removed_here && removed_at == i)
            children.emplace_back(std::nullopt, removed_entry(*removed->entry, p.busy, p.actions));
        if (revision) dropped(p.detail, revision, i, p.wide, notes, children, p.actions.page);
        if (unseen && children.size() > before) {
            // What stands between the rows comes after the run before it.
            std::vector<std::pair<std::optional<Spot>, ui::AnyElement>> between;
            for (std::size_t k = before; k < children.size(); ++k) between.push_back(std::move(children[k]));
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(before), children.end());
            stand_in(i);
            for (auto& child : between) children.push_back(std::move(child));
        }
        if (i >= count) {
            stand_in(i);
            continue;
        }
        if (!rows) {
            children.emplace_back(Spot::entry(i), entry_row(p, i, notes));
        } else if (rows->shows(i)) {
            stand_in(i);
            children.emplace_back(Spot::entry(i), shown_row(i));
        } else if (!unseen) {
            unseen = i;
        }
    }
    auto column = ui::div().id(std::string("plan-entries")).flex_col().gap(ui::px(ENTRY_GAP));
    if (p.wide)
        std::move(column).children(
            marked_words::measure_anchors(std::move(children), p.shown.page.margin_layout));
    else
        for (auto& [anchor, child] : children) std::move(column).child(std::move(child));
    if (rows) return rows->column(std::move(column));
    return column;
}

std::optional<ui::AnyElement> add_row(const Shown& shown, const TaskDetail& detail, bool editable, bool busy,
                                      const Actions& actions) {
    if (const auto* edit = editing_entry(shown); edit && !edit->at)
        return entry_inputs(edit->text, edit->details);
    if (!editable) return std::nullopt;
    auto add = [&](std::string id, std::string label, board::editing::EntryKind kind) {
        return press(
            widgets::ghost_button(ui::ElementId(id), label, !busy), label,
            [kind, edit = actions.edit_entry](ui::Window& w) { edit(std::nullopt, kind, std::nullopt, w); });
    };
    auto row = ui::div().id(std::string("add-row")).flex_row().margin_left(ui::px(-6)).gap(ui::rem(0.25f));
    std::move(row).child(
        add("add-step", detail.plan ? "+ Step" : "+ The first step", board::editing::EntryKind::Step));
    if (detail.plan) {
        std::move(row).child(add("add-heading", "+ Heading", board::editing::EntryKind::Heading));
        std::move(row).child(add("add-paragraph", "+ Paragraph", board::editing::EntryKind::Paragraph));
    }
    return ui::AnyElement(std::move(row));
}

}  // namespace

TextSet step_title_set() {
    return serif(500, false, TITLE, 17, 27);
}
TextSet details_set() {
    return serif(400, false, SECONDARY, 15.5f, 24);
}
TextSet heading_set() {
    return serif(400, true, SECONDARY, 17, 27);
}
TextSet paragraph_set() {
    return serif(400, false, SECONDARY, 17, 27);
}
TextSet demonstration_set() {
    return serif(400, false, TITLE, 17, 27);
}

bool details_shown(const Shown& shown, const TaskDetail& detail, std::size_t i, bool marked) {
    if (marked) return true;
    if (detail.plan && detail.plan->revision && i < detail.plan->revision->earlier_texts.size()) {
        const auto& earlier = detail.plan->revision->earlier_texts[i];
        if (earlier && markdown::one_paragraph(earlier->second)) return true;
    }
    return details_opened(shown, detail, i);
}

namespace {

bool details_opened(const Shown& shown, const TaskDetail& detail, std::size_t i) {
    if (shown.opened_details && shown.opened_details->contains({detail.id, i})) return true;
    auto spot = Spot::details(i);
    // A comment being written on words of the details keeps them open until it is added or cancelled.
    if (const auto* composer = shown.page.composer_on(detail.id);
        composer && composer_spot(detail, composer->target) == spot)
        return true;
    const auto& phrase = shown.page.phrase;
    return phrase && phrase->spot == spot && phrase->start != phrase->end;
}

}  // namespace

panel_blocks::slots::PlanParts plan(const Shown& shown, const TaskDetail& detail, bool wide, bool busy,
                                    const Actions& actions) {
    panel_blocks::slots::PlanParts parts;
    bool editable = detail.stage == models::TaskStage::Planning;
    if (!detail.plan) {
        if (auto row = add_row(shown, detail, editable, busy, actions))
            parts.entries.push_back(std::move(*row));
        return parts;
    }
    const auto& plan = *detail.plan;
    Page p{shown,  detail, plan, wide, busy, editable, page_marks(shown.page.drafts, detail, plan.revision),
           actions};
    parts.summary = summary(p, parts.notes_before);
    if (!plan.demonstrations.empty()) parts.demonstrations = results(p, parts.notes_before);
    parts.entries.push_back(steps(p, parts.notes_after));
    if (auto row = add_row(shown, detail, editable, busy, actions)) parts.entries.push_back(std::move(*row));
    if (plan.revision) parts.round_header = round_header(*plan.revision);
    return parts;
}

}  // namespace tolvane_board::plan_chapter
