#pragma once
// Small pieces the plan chapter, its margin notes and the build round share: a number hung in the text's
// left gutter, a step's skip line, the agent's answer to a comment, the lead face, a count with its noun,
// and the words that say what a note is on ("on “the cart”", "struck “slow”", "rewrote “slow” as “fast”").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marked_words/words.hpp"
#include "models/item.hpp"
#include "ui/element.hpp"

namespace tolvane_board::plan_chapter {

ui::Div hanging(std::uint64_t n);
ui::Div skip_reason(std::string_view reason);
// The agent's answer: its long words break to fit the block's width rather than run past it.
ui::Div answer_block(std::string_view text);
marked_words::TextSet lead_set();
// "1 step", "0 steps", "3 comments".
std::string counted_as(std::uint64_t n, std::string_view noun);
// Up to 40 characters quoted whole, else the first 38 without trailing white space and "…".
std::string in_quotes(std::string_view text);
std::string about(const std::optional<tolvane::models::TextChange>& edit, std::string_view words);

}  // namespace tolvane_board::plan_chapter
