/*
 * Builds the small interface pieces that surround a round's result, from the task's detail and a
 * screenshot's record. Each function works from its arguments alone and keeps nothing between
 * calls; those returning an optional give nullopt when there is nothing to draw, so the caller can
 * leave the piece out. Presses go back through the handlers in `Actions`: the callbacks hold
 * copies of the handler and of the number, index or address they pass on, because they run after
 * the building call has returned.
 */
#include "build_chapter/shown.hpp"

#include <fmt/format.h>

#include "marked_words/decision.hpp"
#include "panel_blocks/blocks.hpp"
#include "task_checks/rows.hpp"
#include "ui/fonts.hpp"
#include "widgets/icons.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::shown {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::TaskDetail;

std::string page_path(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    auto rest = url.substr(scheme + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(rest.substr(slash));
}

// All trailing slashes are dropped, not just one: `host//` and `/cart` join as `host/cart`.
// Nothing is put between the two parts, so the path has to bring its own leading slash.
std::string preview_address_of(std::string_view preview, std::string_view path) {
    while (!preview.empty() && preview.back() == '/') preview.remove_suffix(1);
    return fmt::format("{}{}", preview, path);
}

// A record whose `enough` is unset gets the question with its two options; once it is set, a
// single line with the answer takes the question's place. The reason stays on top in both cases.
std::optional<ui::AnyElement> unshown_card(const TaskDetail& detail, std::uint64_t n, bool busy,
                                           const Actions& actions) {
    const tolvane::models::Unshown* record = nullptr;
    // The loop runs on after a match, so with several records for the same demonstration the last
    // one wins. The pointer looks into `detail.unshown` and is not kept past this call.
    for (const auto& u : detail.unshown)
        if (u.demonstration == n) record = &u;
    if (!record) return std::nullopt;
    auto column =
        ui::div()
            .id("unshown", n)
            .flex_col()
            .gap(ui::rem(0.5f))
            .child(ui::div()
                       .text_size(12)
                       .text_color(colour::AMBER)
                       .child(ui::text(fmt::format("Couldn't be shown as promised: {}", record->why))));
    if (!record->enough) {
        // Outside the building stage, or while busy, the question is still drawn, but the card is
        // told it can't be answered.
        bool interactive = detail.stage == tolvane::models::TaskStage::Building && !busy;
        std::vector<tolvane::models::DecisionOption> options{
            tolvane::models::DecisionOption::make("It's enough", "Review the work with what was shown"),
            tolvane::models::DecisionOption::make(
                "Show it as promised", "The agent finds a way, such as adding what it needs to the servers")};
        marked_words::DecisionCard card{.prefix = fmt::format("unshown-{}", n),
                                        .pick = std::nullopt,
                                        .chosen = std::nullopt,
                                        .question = "Is what was shown instead enough?",
                                        .options = options,
                                        .hint = "comment",
                                        .own_words = std::nullopt,
                                        .interactive = interactive,
                                        .offer_other = true};
        // The result of the chain is dropped on purpose: `child` changes `column` in place, and
        // the same object is returned below.
        std::move(column).child(marked_words::card(
            card,
            [settle = actions.settle_unshown, n](std::uint64_t option, ui::Window&) {
                // Option number 1 is reported as enough and any other number as not enough, so
                // this test is tied to the order of `options` above.
                settle(n, option == 1);
            },
            [feedback = actions.give_feedback](ui::Window& w) { feedback(w); }));
        return column;
    }
    // The optional holds a value here, as the unset case has already returned.
    bool enough = *record->enough;
    std::move(column).child(
        marked_words::settled("What was shown", enough ? "enough" : "asked for it as promised", !enough)
            .id("settled"));
    return column;
}

std::optional<ui::AnyElement> files_behind(const std::vector<tolvane::diff::FileDiff>* changed, std::size_t i,
                                           const tolvane::models::PresentedScreenshot& shot,
                                           const Actions& actions) {
    if (shot.files.empty()) return std::nullopt;
    auto row = ui::div()
                   .id("shot-files", i)
                   .flex_row()
                   .flex_wrap()
                   .items_center()
                   .gap_x(ui::rem(0.5f))
                   .gap_y(ui::rem(0.25f))
                   .child(icons::icon("icons/code.svg", colour::DIM, 12));
    for (std::size_t k = 0; k < shot.files.size(); ++k) {
        const auto& path = shot.files[k];
        // The index of the first change with exactly this path, which is what `open_diff`
        // receives: a file third in `changed` passes 2. It stays empty while the changes aren't
        // loaded or when they lack the path, and the file is then a dim label without a press.
        std::optional<std::size_t> position;
        if (changed)
            for (std::size_t p = 0; p < changed->size(); ++p)
                if ((*changed)[p].path == path) {
                    position = p;
                    break;
                }
        auto entry = ui::div().font_family(std::string(ui::MONO_FAMILY)).text_size(11).child(ui::text(path));
        if (!position) {
            std::move(row).child(std::move(entry).text_color(colour::DIM));
            continue;
        }
        // Both indices go into the id, so a path listed under two screenshots still gets distinct
        // ids: the second file of screenshot 0 is `shot-0-file-1`.
        std::move(entry)
            .id(ui::ElementId(fmt::format("shot-{}-file-{}", i, k)))
            .text_color(colour::ACCENT)
            .cursor(ui::Cursor::PointingHand)
            .hover([](ui::StyleRefinement& s) {
                s.text.underline =
                    std::optional<ui::TextDecoration>(ui::TextDecoration{1, std::nullopt, false});
            });
        std::move(row).child(
            rows::press(std::move(entry), NodeRole::Link, path,
                        [open = actions.open_diff, p = *position](ui::Window&) { open(p); }));
    }
    return row;
}

std::optional<ui::AnyElement> page_and_steps(std::size_t i, const tolvane::models::PresentedScreenshot& shot,
                                             const std::optional<std::string>& preview, bool busy,
                                             const Actions& actions) {
    // Either one is reason enough to draw: a preview without steps gives the head line alone, and
    // steps without a preview give a head line without the button.
    if (!preview && shot.steps.empty()) return std::nullopt;
    auto path = page_path(shot.screenshot.url);
    auto head = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::rem(0.25f))
                    .text_color(colour::DIM)
                    .child(icons::icon("icons/list.svg", colour::DIM, 12))
                    .child(ui::text(fmt::format("From {}", path)));
    if (preview) {
        // Worked out now and copied into the press, since `preview` and `shot` are only borrowed
        // for this call.
        auto address = preview_address_of(*preview, path);
        std::move(head).child(rows::press(
            widgets::ghost_button(ui::ElementId(fmt::format("shot-{}-open", i)), "Open in preview", !busy),
            NodeRole::Button, "Open in preview",
            [open = actions.open_preview, address](ui::Window& w) { open(address, w); }));
    }
    auto column = ui::div()
                      .id("shot-page", i)
                      .flex_col()
                      .text_size(12)
                      .text_color(colour::MUTED)
                      .child(std::move(head));
    for (std::size_t s = 0; s < shot.steps.size(); ++s)
        std::move(column).child(
            ui::div()
                .flex_row()
                .gap(ui::rem(0.5f))
                .padding_left(ui::px(18))
                .child(ui::div().text_color(colour::DIM).child(ui::text(std::to_string(s + 1))))
                .child(ui::text(shot.steps[s])));
    return column;
}

// Makes no check of its own: the caller decides that a result is out of date and passes the round
// to name.
ui::AnyElement stale_line(std::uint64_t round) {
    return ui::div()
        .id("stale-line")
        .flex_row()
        .items_center()
        .gap(ui::px(6))
        .text_size(12)
        .text_color(colour::AMBER)
        .child(icons::icon("icons/clock.svg", colour::AMBER, 12))
        .child(ui::text(fmt::format(
            "From round {}: not shown again since your comments, so it may be out of date", round)));
}

}  // namespace tolvane_board::task_panel::shown
