#pragma once

// The short prompts of later turns in one conversation: what changed since the prompt the agent was
// given last time, the items it left open, and the feedback the user gave while it worked.
//
//     since_last_turn(earlier_prompt, prompt(input))   // "Tolvane has started you again ... Here is what
//     changed ..." open_items_prompt({"F1", "3"}, {2})              // "You ended your turn with these items
//     still open: F1, 3. ..." more_feedback_prompt(task, batches, JobKind::Plan)

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "models/agent_kind.hpp"
#include "models/feedback.hpp"
#include "models/task.hpp"

namespace tolvane::agent::prompt {

// What to send instead of the whole prompt when an agent is started again in the same conversation:
// the sections that are new or changed since `earlier`, and the names of those that are gone.
std::string since_last_turn(std::string_view earlier, std::string_view now);

// What to show of a section whose text changed: its new paragraphs under the heading when they are at
// most half of it, else the whole present section, trimmed.
std::string changed_paragraphs(std::string_view heading, std::string_view earlier, std::string_view now);

// The turn after the agent ended with items (ids as agents write them: "2", "F1") or setting changes
// (numbers in the plan, from 1) still open; at least one of the two is not empty.
std::string open_items_prompt(std::span<const std::string> items, std::span<const std::uint64_t> settings);

// The turn that brings the feedback batches the user gave while the agent worked, with the role's
// instruction; their open items on a preview or a design are numbered as the screenshots sent with it.
std::string more_feedback_prompt(const models::Task& task, std::span<const models::Feedback* const> feedback,
                                 models::JobKind kind);

}  // namespace tolvane::agent::prompt
