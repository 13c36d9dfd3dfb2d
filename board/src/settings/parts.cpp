/*
 * Builds each element by chaining style calls on a fresh `ui::Div` and handing it back by value.
 * Tones and pill kinds become colours first, through `tone_color` and `look_of`; pills and toned
 * buttons then get their capsule from `framed`, and `labelled` adds the icon and text last.
 * Optional styling is a builder call on `std::move(out)` whose result is dropped, after which
 * `out` is used again, so the code depends on those calls changing the element in place. Larger
 * parts take finished elements: `stepper` joins two `step` results, `segmented` holds `segment`
 * results and `opened` restyles the row it is given.
 */
#include "settings/parts.hpp"

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings_parts {

using ui::px;

namespace {

// Shared by the single-line text, pills, fields and output tails, so their mono text stays in one
// face.
ui::FontFamily mono_face() {
    return ui::FontFamily(std::string(ui::MONO_FAMILY));
}

// The look of a pill kind: its text colour, whether it uses the mono face, its border and its fill.
struct PillLook {
    ui::Color text;
    bool mono = false;
    ui::Color border;
    bool dashed = false;
    // Empty means `pill` makes no background call, so what lies behind the pill shows through;
    // only the dashed kind leaves it empty.
    std::optional<ui::Color> fill;
};

// Neutral and Plain leave the switch and share the last return, so the two kinds look the same. A
// new kind without its own case would get that look too.
PillLook look_of(PillKind kind) {
    switch (kind) {
        case PillKind::Good:
        case PillKind::Warning:
        case PillKind::Bad: {
            auto tone = kind == PillKind::Good ? GREEN : kind == PillKind::Warning ? AMBER : RED;
            // One colour serves three parts at different strengths: Good gives GREEN text, a GREEN
            // border at 0.35 alpha and a GREEN fill at 0.08. The values are matched to the fields
            // of `PillLook` by position, so the struct's field order must not change without
            // changing these lists.
            return {tone, false, tone.with_alpha(0.35f), false, tone.with_alpha(0.08f)};
        }
        case PillKind::Mono:
            return {BRIGHT, true, RULE, false, FRAME};
        case PillKind::Dashed:
            return {DIM, false, CONTROL_BORDER, true, std::nullopt};
        case PillKind::Neutral:
        case PillKind::Plain:
            break;
    }
    return {MUTED, false, RULE, false, FRAME};
}

// The capsule of pills and toned buttons: a fixed row, its items centred 5 px apart, one line high, with
// a 1 px border and the text's size and colour.
ui::Div framed(ui::Div box, float height, float padding, float radius, ui::Color border, float text_size,
               ui::Color text) {
    // The box may already carry settings, such as the id from `toned_button`; the capsule's styles
    // are added to it. The fill is left to the caller, since a dashed pill has none.
    return std::move(box)
        .flex_row()
        .flex_grow(0)
        .flex_shrink_0()
        .items_center()
        .gap(px(5))
        .height(px(height))
        .padding_x(px(padding))
        .rounded(radius)
        .border(1)
        .border_color(border)
        .text_size(text_size)
        .text_color(text);
}

// The icon, when there is one, tinted like the text, then the text: no icon leaves no gap.
ui::Div labelled(ui::Div box, std::optional<Icon> icon, ui::Color tint, std::string text) {
    // The returned element is dropped here and `box` is used again on the next line, so the icon
    // stays only because `child` changes `box` itself. The icon goes in first to stand left of the
    // text.
    if (icon) std::move(box).child(icons::icon(*icon, tint, 12));
    return std::move(box).child(ui::text(std::move(text)));
}

}  // namespace

// Neutral falls through to MUTED. `notice` does not use that colour for its neutral look but picks
// its own.
ui::Color tone_color(Tone tone) {
    switch (tone) {
        case Tone::Good:
            return GREEN;
        case Tone::Warning:
            return AMBER;
        case Tone::Bad:
            return RED;
        case Tone::Neutral:
            break;
    }
    return MUTED;
}

// Keeps a pill and a toned button of the same tone in the same text colour, because `look_of` and
// `tone_color` agree for all four tones. A tone added to the enum needs a case in both functions,
// or it turns out neutral.
PillKind pill_kind(Tone tone) {
    switch (tone) {
        case Tone::Good:
            return PillKind::Good;
        case Tone::Warning:
            return PillKind::Warning;
        case Tone::Bad:
            return PillKind::Bad;
        case Tone::Neutral:
            break;
    }
    return PillKind::Neutral;
}

// ---- Layout parts ----

ui::Div pane_header(std::string title, Icon icon, std::string caption) {
    return ui::div()
        .flex_row()
        .flex_wrap()
        .items_center()
        .gap(ui::rem(0.75f))
        .child(ui::div()
                   .font_family(std::string(ui::TEXT_SERIF_FAMILY))
                   .text_size(21)
                   .text_color(TITLE)
                   .child(ui::text(std::move(title))))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(px(5))
                   .text_size(11)
                   .text_color(DIM)
                   .child(icons::icon(icon, DIM, 12))
                   .child(ui::text(std::move(caption))));
}

// Wraps the plain name as a text element and hands over to the other overload, so both forms share
// one layout.
ui::Div kv(std::string name, ui::AnyElement value) {
    return kv(ui::AnyElement(ui::text(std::move(name))), std::move(value));
}

// The name column neither grows nor shrinks, so the values of stacked rows start at the same x.
// The value's zero minimum width lets it become narrower than its content; without it a long `sub`
// text could push the row wider instead of being cut.
ui::Div kv(ui::AnyElement name, ui::AnyElement value) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::rem(0.75f))
        .min_height(px(26))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.25f))
                   .width(px(130))
                   .flex_grow(0)
                   .flex_shrink_0()
                   .text_size(11)
                   .text_color(DIM)
                   .child(std::move(name)))
        .child(ui::div().flex_1().min_width(px(0)).child(std::move(value)));
}

// Sets no text size or colour of its own: inside `kv` the text takes 11 px and DIM from the name
// column, which matches the icon's tint.
ui::Div kv_name(Icon icon, std::string text) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::rem(0.25f))
        .child(icons::icon(icon, DIM, 12))
        .child(ui::text(std::move(text)));
}

// The cut needs all of these together: zero minimum width lets the box shrink, no wrapping keeps
// the text on one line, and hidden overflow with truncation ends it at the edge.
ui::Div sub(std::string text) {
    return ui::div()
        .min_width(px(0))
        .overflow_hidden()
        .font_family(mono_face())
        .text_size(11)
        .text_color(DIM)
        .whitespace_nowrap()
        .truncate()
        .child(ui::text(std::move(text)));
}

ui::Div small(std::string text) {
    return ui::div().text_size(11).text_color(DIM).child(ui::text(std::move(text)));
}

ui::Div link(ui::ElementId id, std::optional<Icon> icon, std::string label) {
    auto out = ui::div()
                   .id(std::move(id))
                   .flex_row()
                   .flex_grow(0)
                   .flex_shrink_0()
                   .items_center()
                   .gap(px(4))
                   .padding_x(px(2))
                   .rounded(3)
                   .cursor(ui::Cursor::PointingHand)
                   .text_size(11)
                   .text_color(ACCENT)
                   .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(RULE); });
    // The label takes ACCENT from the element, but the icon is tinted separately, so the same
    // colour is passed again.
    return labelled(std::move(out), icon, ACCENT, std::move(label));
}

ui::Div pill(PillKind kind, std::optional<Icon> icon, std::string text) {
    auto look = look_of(kind);
    // Pills are 20 px high with 8 px side padding; the radius is far more than half the height,
    // which gives fully round ends.
    auto out = framed(ui::div(), 20, 8, 9999, look.border, 11.5f, look.text).whitespace_nowrap();
    if (look.dashed) std::move(out).border_dashed();
    if (look.fill) std::move(out).bg(*look.fill);
    if (look.mono) std::move(out).font_family(mono_face());
    return labelled(std::move(out), icon, look.text, std::move(text));
}

ui::Div step(ui::ElementId id, std::string text, bool enabled) {
    auto out = ui::div().id(std::move(id)).flex_row().items_center().padding_x(px(9));
    // The id is kept in this look too, but there is no hover change. Nothing here stops a press,
    // so a caller that attaches one must itself respect the limit.
    if (!enabled)
        return std::move(out).text_color(DIM).cursor(ui::Cursor::Arrow).child(ui::text(std::move(text)));
    return std::move(out)
        .text_color(MUTED)
        .cursor(ui::Cursor::PointingHand)
        .hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(RULE);
            s.text.color = BRIGHT;
        })
        .child(ui::text(std::move(text)));
}

ui::Div field(std::string text, bool mono, bool dim) {
    auto out = ui::div()
                   .padding_y(px(5))
                   .padding_x(px(8))
                   .rounded(5)
                   .border(1)
                   .border_color(CONTROL_BORDER)
                   .bg(WELL)
                   .text_size(11)
                   .min_width(px(0))
                   .text_color(dim ? DIM : BRIGHT);
    if (mono) std::move(out).font_family(mono_face());
    return std::move(out).child(ui::text(std::move(text)));
}

// Items are aligned to the top, so with a body of several lines the icon stays beside the first
// one; its 2 px top padding lowers it towards the middle of that line.
ui::Div notice(Tone tone, Icon icon, ui::AnyElement body) {
    auto colour = tone_color(tone);
    auto out = ui::div()
                   .flex_row()
                   .items_start()
                   .padding_y(px(9))
                   .padding_x(px(11))
                   .gap(px(9))
                   .rounded(6)
                   .border(1)
                   .text_size(12);
    ui::Color tint = colour;
    // The neutral box has a grey border and a barely visible fill, so its icon is made AMBER to
    // stand out. The other tones use one colour for icon, border and fill.
    if (tone == Tone::Neutral) {
        std::move(out).border_color(CONTROL_BORDER).bg(BRIGHT.with_alpha(0.02f));
        tint = AMBER;
    } else {
        std::move(out).border_color(colour.with_alpha(0.40f)).bg(colour.with_alpha(0.07f));
    }
    return std::move(out)
        .child(ui::div().flex_shrink_0().padding_top(px(2)).child(icons::icon(icon, tint, 12)))
        .child(ui::div().flex_col().gap(px(6)).flex_1().min_width(px(0)).child(std::move(body)));
}

// The accent edge and tint are put on the row after the caller has styled it, so they replace a
// background set earlier. The panel's 40 px left padding sets the body in from the row.
ui::Div opened(ui::Div row, ui::AnyElement body) {
    return ui::div()
        .flex_col()
        .child(std::move(row).bg(ACCENT.with_alpha(0.04f)).border_left(2).border_color(ACCENT))
        .child(ui::div()
                   .flex_col()
                   .padding_top(px(12))
                   .padding_right(px(14))
                   .padding_bottom(px(14))
                   .padding_left(px(40))
                   .border_top(1)
                   .border_color(RULE)
                   .bg(ACCENT.with_alpha(0.03f))
                   .child(std::move(body)));
}

ui::Div hollow_dot() {
    return ui::div().flex_grow(0).flex_shrink_0().size(px(8)).rounded(4).border(1).border_color(DIM);
}

// The radius is half of the 8 px size, which makes the square a circle; `hollow_dot` has the same
// size, so the two can be swapped without moving the layout.
ui::Div dot(ui::Color colour) {
    return ui::div().flex_grow(0).flex_shrink_0().size(px(8)).rounded(4).bg(colour);
}

ui::Div list_row(bool first) {
    auto row =
        ui::div().flex_row().items_center().padding_y(px(8)).padding_x(px(12)).gap(px(10)).min_height(px(36));
    // The first row has no rule because the border of `rows_box` already draws a line there; with
    // one, the top edge would be doubled.
    if (!first) std::move(row).border_top(1).border_color(RULE);
    return row;
}

ui::Div rows_box() {
    return ui::div().flex_col().rounded(8).border(1).border_color(RULE).overflow_hidden();
}

// The lines are only read, and their order is kept. An empty list still gives the padded, bordered
// box, so a caller that wants nothing shown must skip the call.
ui::Div tail_box(const std::vector<std::string>& lines) {
    auto box = ui::div()
                   .flex_col()
                   .width_full()
                   .padding_y(px(6))
                   .padding_x(px(8))
                   .rounded(4)
                   .bg(WELL)
                   .border(1)
                   .border_color(RULE)
                   .overflow_hidden()
                   .font_family(mono_face())
                   .text_size(11)
                   .text_color(MUTED);
    // Each line is cut at the edge as it stands: no "…", so the end of a long line never hides what
    // the output said before it.
    for (const auto& line : lines)
        std::move(box).child(ui::div().whitespace_nowrap().overflow_hidden().child(ui::text(line)));
    return box;
}

// ---- Controls ----

ui::Div toned_button(ui::ElementId id, std::optional<Icon> icon, std::string label, Tone tone) {
    auto colour = tone_color(tone);
    auto out = framed(ui::div().id(std::move(id)), 24, 9, 5, colour.with_alpha(0.60f), 12, colour)
                   .bg(colour.with_alpha(0.10f))
                   .cursor(ui::Cursor::PointingHand)
                   .hover([colour](ui::StyleRefinement& s) {
                       // `colour` is captured by value because the hover callback runs after this
                       // function has returned. Pointing at the button raises the fill from 0.10
                       // to 0.18 alpha.
                       s.background = std::optional<ui::Color>(colour.with_alpha(0.18f));
                   });
    return labelled(std::move(out), icon, colour, std::move(label));
}

// `interactive` changes only the cursor; the colours and the knob depend on `on` alone.
ui::Div toggle_switch(ui::ElementId id, bool on, bool interactive, std::string label) {
    // The knob keeps a 2 px margin in the 24 by 14 px track. Off, it starts at 2; on, it starts at
    // 12 and ends at 22, which leaves 2 on the right. Changing the track or knob size means
    // recomputing both offsets.
    auto knob =
        ui::div().absolute().top(px(2)).left(px(on ? 12 : 2)).size(px(10)).rounded(5).bg(on ? ACCENT : MUTED);
    // The track is `relative` so that the absolutely placed knob is measured from it and not from
    // an outer element.
    auto track = ui::div()
                     .relative()
                     .flex_grow(0)
                     .flex_shrink_0()
                     .width(px(24))
                     .height(px(14))
                     .rounded(7)
                     .bg(on ? ACCENT.with_alpha(0.5f) : CONTROL_BORDER)
                     .child(std::move(knob));
    auto out = ui::div()
                   .id(std::move(id))
                   .flex_row()
                   .flex_grow(0)
                   .flex_shrink_0()
                   .items_center()
                   .gap(px(6))
                   .text_size(11)
                   .text_color(MUTED)
                   .cursor(interactive ? ui::Cursor::PointingHand : ui::Cursor::Arrow)
                   .child(std::move(track));
    return std::move(out).child(ui::text(std::move(label)));
}

// Each segment knows only its own flags: the caller must mark one as chosen and pass `first` for
// the leftmost, as nothing here compares segments.
ui::Div segment(ui::ElementId id, std::string label, bool chosen, bool first) {
    auto out = ui::div()
                   .id(std::move(id))
                   .flex_row()
                   .items_center()
                   .padding_y(px(2))
                   .padding_x(px(10))
                   .text_size(11);
    if (!first) std::move(out).border_left(1).border_color(CONTROL_BORDER);
    // The chosen option gets a fixed fill, an arrow cursor and no hover change, so it does not
    // look as if pressing it would do something.
    if (chosen) {
        std::move(out).bg(CHOSEN).text_color(BRIGHT).cursor(ui::Cursor::Arrow);
    } else {
        std::move(out).text_color(MUTED).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(RULE);
        });
    }
    return std::move(out).child(ui::text(std::move(label)));
}

// The outer row can stretch to the width it is given, such as the value column of `kv`, while the
// bar inside keeps the width of its segments.
ui::Div segmented(std::vector<ui::AnyElement> segments) {
    return ui::div().flex_row().child(ui::div()
                                          .flex_row()
                                          .flex_grow(0)
                                          .flex_shrink_0()
                                          .rounded(5)
                                          .border(1)
                                          .border_color(CONTROL_BORDER)
                                          .overflow_hidden()
                                          .children(std::move(segments)));
}

// The steps have no borders, so the value cell draws the separators on both its sides. Its minimum
// width keeps the bar steady while short values change, and the 11 px text size set here also
// applies to the steps, which set none.
ui::Div stepper(ui::Div minus, std::string value, ui::Div plus) {
    return ui::div()
        .flex_row()
        .flex_grow(0)
        .flex_shrink_0()
        .items_center()
        .rounded(5)
        .border(1)
        .border_color(CONTROL_BORDER)
        .overflow_hidden()
        .text_size(11)
        .child(std::move(minus))
        .child(ui::div()
                   .flex_row()
                   .justify_center()
                   .min_width(px(30))
                   .padding_x(px(9))
                   .border_left(1)
                   .border_right(1)
                   .border_color(CONTROL_BORDER)
                   .text_color(BRIGHT)
                   .child(ui::text(std::move(value))))
        .child(std::move(plus));
}

}  // namespace tolvane_board::settings_parts
