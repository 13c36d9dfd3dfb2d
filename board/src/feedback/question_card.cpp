/*
 * Decides how a task's question appears in a chapter, and draws it with the means to answer it.
 * asked picks the settled line, the full card or nothing. question_card lets marked_words::card
 * draw the question, then adds a row for each requested setting, the settings buttons and the
 * attach row. A question about settings is answered by its buttons as choice 1 or 2, through the
 * same choose handler that takes an option's number elsewhere.
 */
#include "feedback/question_card.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <span>

#include "marked_words/decision.hpp"
#include "setting_changes/rows.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::feedback {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::QuestionView;
using snapshot::RequestedView;
using snapshot::TaskDetail;
using tolvane::models::TaskStage;

namespace {

// question_card and settings_answers both go by this, so a question offers either its own options
// or the settings buttons, not both.
bool asks_about_settings(const QuestionView& q) {
    return !q.settings.empty() || q.drops > 0;
}

// The element doing `act` when pressed.
ui::Div press(ui::Div element, NodeRole role, semantics::Label label, ui::Handler<void()> act) {
    // Adapts a handler without arguments to the press callback by dropping the event and the
    // window.
    return semantics::on_press(std::move(element), role, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window&) { act(); });
}

// A plain control with the ghost button's hover, in muted text.
ui::Div quiet_control(ui::ElementId id, semantics::Label label) {
    return widgets::control(std::move(id), std::move(label))
        .text_color(colour::MUTED)
        .hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(colour::BORDER);
            s.text.color = colour::BODY;
        });
}

// n counts from 1 within the question's settings. It makes the toggle's id distinct and tells
// mark_requested and secret_value which setting is meant.
ui::AnyElement requested_row(const RequestedView& setting, std::uint64_t n, const QuestionShown& shown,
                             const QuestionActions& actions) {
    // held has three states: empty for a setting that is no secret, false for a secret whose value
    // is still lacking, true for one whose value is there. The second flag is false for plain
    // settings too, so it means something only together with the first.
    const bool secret = setting.held.has_value();
    const bool held = setting.held.value_or(false);
    auto text = ui::div()
                    .flex_col()
                    .flex_1()
                    .min_width(ui::px(0))
                    .gap(ui::rem(0.25))
                    .child(ui::div()
                               .flex_row()
                               .flex_wrap()
                               .items_end()
                               .gap(ui::rem(0.5))
                               .child(ui::div()
                                          .text_size(13.5f)
                                          .font_weight(500)
                                          .text_color(setting.marked ? colour::BODY : colour::DIM)
                                          .child(ui::text(setting.line.label)))
                               .child(ui::div()
                                          .text_size(11.5f)
                                          .text_color(colour::DIM)
                                          .child(ui::text(setting.line.verb))));
    // A caution also turns the kind icon at the row's left amber.
    if (setting.caution) {
        std::move(text).child(ui::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(ui::px(5))
                                  .text_size(11.5f)
                                  .text_color(colour::AMBER)
                                  .child(icons::icon("icons/warning.svg", colour::AMBER, 12))
                                  .child(ui::text(*setting.caution)));
    }
    if (!setting.line.value.empty()) {
        std::move(text).child(ui::div()
                                  .font_family(ui::FontFamily(ui::MONO_FAMILY))
                                  .text_size(11.5f)
                                  .text_color(setting.marked ? colour::MUTED : colour::DIM)
                                  .child(ui::text(setting.line.value)));
    }
    if (secret) {
        std::move(text).child(setting_changes::secret_value(secret_name(setting.line.label), n, true, held,
                                                            shown.editing, shown.busy, actions.give_secret));
    }
    auto toggle = ui::div()
                      .id("mark-requested", n)
                      .size(ui::px(18))
                      .rounded(9)
                      .margin_top(ui::px(2))
                      .flex_shrink_0()
                      .flex_row()
                      .items_center()
                      .justify_center()
                      .border(1);
    // The mark is drawn in either state, even when it cannot be pressed, so that the rows stay
    // aligned.
    if (setting.marked) {
        std::move(toggle)
            .border_color(colour::ACCENT)
            .bg(colour::ACCENT.with_alpha(colour::TINT))
            .child(icons::icon("icons/check.svg", colour::ACCENT, 12));
    } else {
        std::move(toggle).border_color(colour::STRONG_BORDER);
    }
    // A secret can be marked only once its value is held; marked, it can always be unmarked.
    const bool pressable = !(secret && !held && !setting.marked);
    // The one blocked case is a secret that is neither held nor marked; its mark gets no handler,
    // pointer or tooltip. A plain setting passes, since the first term is false.
    if (pressable) {
        const char* label = setting.marked ? "Leave this change out" : "Make this change";
        // The handler sends the wanted state and not a request to flip it, so a second press on
        // the same drawn row asks for the same thing again.
        toggle = press(std::move(toggle).cursor(ui::Cursor::PointingHand).tooltip(widgets::tooltip(label)),
                       NodeRole::Toggle, label,
                       [mark = actions.mark_requested, n, to = !setting.marked] { mark(n, to); });
    }
    return ui::div()
        .flex_row()
        .items_start()
        .padding_y(ui::px(6))
        .padding_left(ui::px(14))
        .gap(ui::rem(0.75))
        .child(ui::div().padding_top(ui::px(2)).child(
            icons::icon(setting_changes::kind_icon(setting.line.kind),
                        setting.caution ? colour::AMBER : colour::DIM, 12)))
        .child(std::move(text))
        .child(std::move(toggle));
}

std::optional<ui::AnyElement> attach_row(const TaskDetail& detail, const QuestionView& question,
                                         const QuestionActions& actions) {
    // Files can be added only while the task is building and can take an answer; otherwise the
    // whole row goes, with the list of files already attached.
    if (detail.stage != TaskStage::Building || !detail.can_answer) return std::nullopt;
    auto button = quiet_control("attach-to-answer", "")
                      .gap(ui::px(5))
                      .tooltip(widgets::tooltip("Give the agent files with your answer, such as a log or "
                                                "sample data; or drop them on the page"))
                      .child(icons::icon("icons/paperclip.svg", colour::MUTED, 12))
                      .child(ui::text("Attach files"));
    auto row = ui::div()
                   .flex_row()
                   .flex_wrap()
                   .items_center()
                   .gap(ui::rem(0.5))
                   .padding_left(ui::px(14))
                   .text_size(12.5f)
                   .text_color(colour::DIM)
                   .child(press(std::move(button), NodeRole::Button, "Attach files to the answer",
                                actions.pick_files));
    if (auto with = attached_with(detail, question)) std::move(row).child(ui::text(std::move(*with)));
    return row;
}

}  // namespace

// Only exactly one gets the singular; zero would read as plural, but settings_answers comes here
// only with drops above zero.
DropTexts drop_texts(std::uint64_t count) {
    if (count == 1)
        return {"Drop it", "Keep it: apply it", "You set it to apply; merging waits for your answer"};
    return {"Drop them", "Keep them: apply them", "You set them to apply; merging waits for your answer"};
}

std::optional<std::string> attached_with(const TaskDetail& detail, const QuestionView& question) {
    std::vector<std::string> with;
    // Files are tied to a question by its full wording, so those given with a differently worded
    // question are left out. Two matches read "With it: run.log, data.csv".
    for (const auto& file : detail.attachments)
        if (file.question == question.question) with.push_back(file.name);
    if (with.empty()) return std::nullopt;
    return fmt::format("With it: {}", fmt::join(with, ", "));
}

std::string secret_name(std::string_view title) {
    constexpr std::string_view lead = "Secret ";
    // The prefix is matched with its case and its space, and removed once: "Secret API_KEY" gives
    // "API_KEY", while a title without it comes back unchanged.
    if (title.starts_with(lead)) title.remove_prefix(lead.size());
    return std::string(title);
}

std::optional<ui::AnyElement> settings_answers(const QuestionView& question, const QuestionActions& actions) {
    // actions is borrowed only while the row is built. The inner lambda copies choose and n, so
    // the handler stored in the button does not refer back to it.
    auto answer = [&actions](std::uint64_t n) { return [choose = actions.choose, n] { choose(n); }; };
    if (!asks_about_settings(question)) return std::nullopt;
    auto row = ui::div().flex_row().flex_wrap().items_center().gap(ui::rem(0.5)).padding_left(ui::px(14));
    // Requested settings go first: when a question has both settings and drops, only the apply and
    // leave-out buttons are shown.
    if (!question.settings.empty()) {
        // Counted afresh on each call, so the label follows the marks: three settings with two
        // marked read "Apply 2".
        auto marked = static_cast<std::uint64_t>(
            std::ranges::count_if(question.settings, [](const RequestedView& s) { return s.marked; }));
        auto label = fmt::format("Apply {}", marked);
        auto apply = widgets::primary_button("apply-requested", label, marked > 0);
        // With nothing marked the button gets no press handler, and its tooltip says why; leaving
        // them out stays possible. Here 1 stands for applying and 2 for leaving out.
        if (marked == 0) {
            std::move(apply).tooltip(widgets::tooltip("None is set to apply: set one, or leave them out"));
        } else {
            apply = press(std::move(apply), NodeRole::Button, label, answer(1));
        }
        auto leave = press(quiet_control("leave-out-requested", "Leave them out"), NodeRole::Button,
                           "Leave them out", answer(2));
        return std::move(row).child(std::move(apply)).child(std::move(leave));
    }
    // For drops the numbers run the other way round to the emphasis: 1 drops the settings, while
    // the primary button keeps them and sends 2. Swapping the buttons on screen must not swap
    // their numbers.
    auto texts = drop_texts(question.drops);
    auto drop = press(quiet_control("drop-settings", texts.drop), NodeRole::Button, texts.drop, answer(1));
    auto keep = press(widgets::primary_button("keep-settings", texts.keep, true), NodeRole::Button,
                      texts.keep, answer(2));
    return std::move(row)
        .child(std::move(drop))
        .child(std::move(keep))
        .child(ui::div().text_size(12).text_color(colour::DIM).child(ui::text(std::move(texts.note))));
}

ui::AnyElement question_card(const TaskDetail& detail, const QuestionView& question,
                             const QuestionShown& shown, const QuestionActions& actions) {
    const bool plain = !asks_about_settings(question);
    // The editor is shared by the board, so it may be closed, hold another kind of edit, or hold
    // an answer to another task. Only an answer to this task opens the own-words box here.
    std::optional<board::editing::Input> own_words;
    if (shown.editing) {
        if (const auto* answer = std::get_if<board::editing::Answer>(shown.editing);
            answer && answer->task == detail.id)
            own_words = answer->input;
    }
    // For a settings question the options are replaced by an empty span and the "Other…" row is
    // turned off, which leaves the question itself on the card. Nothing is marked as chosen,
    // because asked draws an answered question as a settled line instead.
    marked_words::DecisionCard card{
        .prefix = "question",
        .pick = question.pick,
        .chosen = std::nullopt,
        .question = question.question,
        .options = plain ? std::span(question.options) : std::span<const tolvane::models::DecisionOption>(),
        .hint = "answer",
        .own_words = std::move(own_words),
        .interactive = true,
        .offer_other = plain};
    auto column = ui::div()
                      .id("question-card")
                      .flex_col()
                      .gap(ui::rem(0.5))
                      .child(marked_words::card(
                          card, [choose = actions.choose](std::uint64_t n, ui::Window&) { choose(n); },
                          [own = actions.own_words, project = detail.project,
                           task = detail.id](ui::Window& w) { own(project, task, w); }));
    // The position plus one is the setting's number in the handlers, so the rows have to keep the
    // order of question.settings.
    for (std::size_t i = 0; i < question.settings.size(); ++i)
        std::move(column).child(
            requested_row(question.settings[i], static_cast<std::uint64_t>(i + 1), shown, actions));
    if (auto answers = settings_answers(question, actions)) std::move(column).child(std::move(*answers));
    if (auto attach = attach_row(detail, question, actions)) std::move(column).child(std::move(*attach));
    return column;
}

std::optional<ui::AnyElement> asked(const QuestionView& question, snapshot::Chapter chapter,
                                    const TaskDetail& detail, const QuestionShown& shown,
                                    const QuestionActions& actions) {
    // Tested before open and before the chapter, so an answered question shows its settled line in
    // any chapter.
    if (question.answer) return marked_words::settled(question.question, *question.answer, false);
    // In the Build chapter an open question yields nothing here, as does one that is neither
    // answered nor open.
    if (question.open && chapter != snapshot::Chapter::Build)
        return question_card(detail, question, shown, actions);
    return std::nullopt;
}

}  // namespace tolvane_board::task_panel::feedback
