#pragma once
// The decision card: the one control through which a question with a fixed set of options is answered
// (a plan decision, the plan's shape, an agent's question, a demonstration shown otherwise, a task already
// covered by another). Its caller fills it in each frame and says what a press does; the card keeps no
// state. Once answered, the caller shows the one settled line instead.
//
//     marked_words::DecisionCard card{"decision-2", pick, chosen, question, options, "add it to the batch",
//                                     own_words, interactive, true};
//     auto element = marked_words::card(card, choose, other);

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editing/editing.hpp"
#include "markdown/render.hpp"
#include "models/decision.hpp"
#include "ui/element.hpp"

namespace tolvane_board::marked_words {

struct DecisionCard {
    std::string prefix;                   // of the rows' ids: "{prefix}-option-{n}"
    std::optional<std::uint64_t> pick;    // the agent's, from 1
    std::optional<std::uint64_t> chosen;  // shown as chosen, from 1
    std::string question;                 // inline markdown
    std::span<const tolvane::models::DecisionOption> options;
    std::string hint;                                // after "Ctrl Enter" in the own-words box
    std::optional<board::editing::Input> own_words;  // while the user writes their own answer
    bool interactive = false;
    bool offer_other = false;

    bool writing() const { return own_words.has_value(); }
    bool undecided() const { return !chosen && !writing(); }
};

enum class RowLook { Plain, Suggested, Chosen, Other };

// How option row n (from 1) is drawn.
RowLook look_of(const DecisionCard& card, std::uint64_t n);

// What a press on option n (from 1) does, and one on "Other…".
using Choose = std::function<void(std::uint64_t option, ui::Window&)>;
using Other = std::function<void(ui::Window&)>;

ui::AnyElement card(const DecisionCard& card, Choose choose, Other other);
// A row with its mark; the caller adds cursor, hover and press.
ui::Div row(ui::ElementId id, RowLook look, bool dashed, ui::AnyElement content);
// A markdown face with no features or fallbacks, normal style, strong at 500.
markdown::Face face(std::string_view family, int weight, ui::Color colour);
// The one-line form of an answered question: "label: answer", the question's "?" dropped.
ui::Div settled(std::string_view label, std::string_view answer, bool revision);
// The label without its trailing question marks.
std::string_view without_question_marks(std::string_view label);

}  // namespace tolvane_board::marked_words
