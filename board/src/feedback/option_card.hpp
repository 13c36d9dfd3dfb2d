#pragma once
// The card through which a question with fixed options is answered: a "Decision" header, the question,
// one row per option with a round mark (the agent's pick dashed, the chosen one filled), and an "Other…"
// row that turns into an own-words box while the user writes. `settled_line` is the one-line form of an
// answered question. The card keeps no state: what it shows follows from its record on every frame.
//
//     OptionCard card{.prefix = "question", .question = q.question, .options = q.options};
//     option_card(card, [](Board& b, std::uint64_t n, ui::Window&, BoardContext& cx) { … },
//                 [](Board& b, ui::Window& w, BoardContext& cx) { … }, cx);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/decision.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::feedback {

struct OptionCard {
    std::string prefix;  // rows are "{prefix}-option-{n}" and "{prefix}-other"
    std::optional<std::uint64_t> pick = {};
    std::optional<std::uint64_t> chosen = {};
    std::string question;  // inline markdown
    std::vector<tolvane::models::DecisionOption> options = {};
    std::string hint = {};  // after the Ctrl Enter key cap in the own-words box
    std::optional<board::editing::Input> own_words = {};
    bool interactive = true;
    bool offer_other = true;
};

enum class RowLook { Plain, Suggested, Chosen, Other };

// How option `n` (from 1) is drawn.
RowLook look_of(const OptionCard& card, std::uint64_t n);

using ChooseOption = std::function<void(Board&, std::uint64_t, ui::Window&, BoardContext&)>;
using ChooseOther = std::function<void(Board&, ui::Window&, BoardContext&)>;

ui::AnyElement option_card(const OptionCard& card, ChooseOption choose, ChooseOther other, BoardContext& cx);

// "{label without trailing ?}: {answer}", with " for a revision" and the revision icon when `revision`.
ui::AnyElement settled_line(std::string_view label, std::string_view answer, bool revision);
// The label as the settled line shows it: every trailing "?" trimmed.
std::string settled_label(std::string_view label);

}  // namespace tolvane_board::inspector::feedback
