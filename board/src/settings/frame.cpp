// The settings pane's frame: the header with its close control, the navigation of the seven sections with
// their marks, and the scroll area with the chosen section's body (only that one is built).

#include <fmt/format.h>

#include "settings/settings.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using ui::px;

namespace {

// The title is a view of a string literal, so it can be handed on without a copy.
struct SectionLook {
    std::string_view title;
    Icon icon;
    ui::Color tint;
};

// The one place for a section's title, icon and colour within the frame. Titles also feed the ids
// of the navigation entries and of the overview's tiles, so renaming a section here changes those
// ids too. Variables takes the last return.
SectionLook look(Section section) {
    switch (section) {
        case Section::Overview:
            return {"Overview", Icon::Grid, DIM};
        case Section::Repository:
            return {"Repository", Icon::Folder, DIM};
        case Section::Setup:
            return {"Setup", Icon::Package, DIM};
        case Section::Checks:
            return {"Checks", Icon::Shield, GREEN};
        case Section::Preview:
            return {"Preview", Icon::Play, ACCENT};
        case Section::Agents:
            return {"Agents", Icon::Agent, ui::Color::rgb(0xb477cf)};
        case Section::Variables:
            break;
    }
    return {"Variables", Icon::Key, DIM};
}

// Lowers A to Z only, which is enough for ids made from the titles above: "Checks" gives
// "settings-checks".
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The mark at an entry's right end. Overview shows how many areas need a look, the others their
// own dot; where there is nothing to tell, an empty element takes the place so that entry() can
// add it without a test.
ui::AnyElement mark(Section section, const Health& health) {
    if (section == Section::Overview) {
        // With failing checks and refused agent requests the count is 2 and the pill reads "2"; at
        // zero there is no pill.
        auto count = health.count();
        if (count == 0) return ui::div();
        return pill(PillKind::Warning, std::nullopt, std::to_string(count));
    }
    // Repository and Variables have no state, so Health::of gives nothing for them.
    auto dot_of = health.of(section);
    if (!dot_of) return ui::div();
    // A dot of kind None draws the same as no dot. Only a filled one uses its colour.
    switch (dot_of->kind) {
        case Dot::Kind::None:
            return ui::div();
        case Dot::Kind::Hollow:
            return hollow_dot();
        case Dot::Kind::Filled:
            break;
    }
    return dot(dot_of->colour);
}

ui::AnyElement entry(const Shown& shown, Section section, const Health& health, const Actions& actions) {
    auto l = look(section);
    // The pane keeps the section as a plain number, so the enum is cast to compare the two.
    bool chosen = static_cast<std::size_t>(section) == shown.section;
    auto row = ui::div()
                   .id(fmt::format("settings-{}", lower(l.title)))
                   .flex_row()
                   .items_center()
                   .padding_y(px(6))
                   .padding_x(px(8))
                   .gap(px(8))
                   .rounded(6)
                   .text_size(12);
    // The chosen entry has no hover or pointer, as pressing it leads nowhere new. Its press is
    // still attached below, like that of the other entries.
    if (chosen) {
        std::move(row).text_color(BRIGHT).bg(CHOSEN);
    } else {
        std::move(row).text_color(MUTED).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(RULE);
        });
    }
    // The title takes the free width, which keeps the marks lined up at the right edge; the zero
    // least width lets it shrink before the mark is pushed out.
    std::move(row)
        .child(icons::icon(l.icon, l.tint, 12))
        .child(ui::div().flex_1().min_width(px(0)).child(ui::text(std::string(l.title))))
        .child(mark(section, health));
    auto pressed = on_press(
        std::move(row), NodeRole::Tab, std::string(l.title),
        [show = actions.show_section, section](const ui::ClickEvent&, ui::Window&) { show(section); });
    auto out = ui::div().flex_col().child(std::move(pressed));
    // A thin line sets Overview apart from the sections it sums up.
    if (section == Section::Overview) std::move(out).child(ui::div().height(px(1)).bg(RULE).margin_y(px(4)));
    return out;
}

// Calls the builder of the chosen section alone, so the others cost nothing in this frame.
// Overview is given the health already worked out instead of `shown`.
ui::AnyElement body(const Shown& shown, const snapshot::ProjectSettings& settings, const Health& health,
                    const Actions& actions) {
    // The number is checked before the cast, so one at or past SECTION_COUNT opens Overview and
    // doesn't turn into a section that doesn't exist.
    auto chosen = shown.section < SECTION_COUNT ? static_cast<Section>(shown.section) : Section::Overview;
    switch (chosen) {
        case Section::Overview:
            return overview(settings, health, actions);
        case Section::Repository:
            return repository(shown, settings, actions);
        case Section::Setup:
            return setup(shown, settings, actions);
        case Section::Checks:
            return checks(shown, settings, actions);
        case Section::Preview:
            return preview(shown, settings, actions);
        case Section::Agents:
            return agents(shown, settings, actions);
        case Section::Variables:
            break;
    }
    return variables_section(shown, settings, actions);
}

}  // namespace

// Gives the titles to code outside this file's unnamed namespace: the overview names its tiles'
// buttons and ids with it.
std::string_view title(Section section) {
    return look(section).title;
}

ui::AnyElement render(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    // Worked out once a frame: the marks, the count and the overview's tiles share it.
    auto checkup = health(settings, shown.main_statuses);

    // Built ahead of the header, which takes it by move as its last child.
    auto close =
        on_press(widgets::control("close-settings", "×").text_color(MUTED).hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(RULE);
            s.text.color = BRIGHT;
        }),
                 NodeRole::Button, "Close", call(actions.close));
    // The header may not shrink, so it keeps its 36 pixels in a low window. The growing empty
    // element after the project's name pushes the Esc hint and the close control to the right.
    auto header = ui::div()
                      .flex_row()
                      .items_center()
                      .height(px(36))
                      .flex_shrink_0()
                      .gap(px(12))
                      .padding_x(px(12))
                      .border_bottom(1)
                      .border_color(RULE)
                      .child(widgets::label("PROJECT SETTINGS"))
                      .child(ui::div().text_size(12).text_color(BRIGHT).child(ui::text(settings.name)))
                      .child(ui::div().flex_1())
                      .child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(px(4))
                                 .text_size(11)
                                 .text_color(DIM)
                                 .child(widgets::kbd("Esc"))
                                 .child(ui::text("close")))
                      .child(std::move(close));

    // The navigation neither grows nor shrinks: its width stays at 200 pixels and the scroll area
    // takes up every change of the window's width.
    auto nav = ui::div()
                   .flex_col()
                   .width(px(200))
                   .flex_grow(0)
                   .flex_shrink_0()
                   .padding_y(px(10))
                   .padding_x(px(8))
                   .gap(px(2))
                   .bg(ui::Color::rgba(0x0000000f))
                   .border_right(1)
                   .border_color(RULE);
    // Counts on the enum's values running from 0 to SECTION_COUNT - 1 without gaps. Their order is
    // the order of the entries.
    for (std::size_t i = 0; i < SECTION_COUNT; ++i)
        std::move(nav).child(entry(shown, static_cast<Section>(i), checkup, actions));

    // The text column fills a narrow pane and stops widening at 820 pixels, so lines stay readable
    // in a wide one.
    auto content = ui::div()
                       .flex_col()
                       .width_full()
                       .max_width(px(820))
                       .padding_top(px(18))
                       .padding_right(px(24))
                       .padding_bottom(px(22))
                       .padding_left(px(24))
                       .child(body(shown, settings, checkup, actions));
    auto scroll = ui::div()
                      .id("settings")
                      .flex_col()
                      .flex_1()
                      .min_width(px(0))
                      .overflow_y_scroll()
                      .child(std::move(content));
    // The zero least height on the lower row lets it be smaller than its content. Without it a
    // long section would stretch the row beyond the pane, where the scroll area should scroll.
    return ui::div()
        .id("settings-pane")
        .flex_col()
        .size_full()
        .bg(FRAME)
        .child(std::move(header))
        .child(
            ui::div().flex_row().flex_1().min_height(px(0)).child(std::move(nav)).child(std::move(scroll)));
}

}  // namespace tolvane_board::settings
