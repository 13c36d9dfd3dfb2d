#pragma once
// One stage's rounds of a task: the round each presented screenshot and text belongs to, the user's notes
// on screenshots, the agent's handover at the end of each round, and every comment the user sent with
// what became of it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/feedback.hpp"
#include "models/item.hpp"
#include "models/stage.hpp"
#include "models/task.hpp"

namespace tolvane_board::snapshot {

struct RoundNote {
    std::string url;
    std::string text;
    std::uint64_t round = 0;
    bool operator==(const RoundNote&) const = default;
};

struct RoundHandover {
    std::string when;
    std::optional<std::string> summary = {};
    std::vector<std::string> caveats = {};
    std::uint64_t round = 0;
    bool operator==(const RoundHandover&) const = default;
};

struct ReturnedComment {
    std::optional<std::uint64_t> demonstration = {};
    std::string said;
    std::optional<std::string> place = {};
    std::optional<std::string> shot = {};
    std::optional<std::string> later_shot = {};
    std::optional<std::string> commit = {};  // its first 8 characters
    std::optional<std::string> answer = {};
    bool skipped = false;
    bool approved = false;
    bool operator==(const ReturnedComment&) const = default;
};

struct Rounds {
    std::vector<std::uint64_t> shots = {};
    std::vector<std::uint64_t> texts = {};
    std::vector<RoundNote> notes = {};
    std::vector<RoundHandover> handovers = {};
    std::vector<std::pair<std::uint64_t, ReturnedComment>> returned = {};
    std::uint64_t current = 0;
    bool operator==(const Rounds&) const = default;
};

// `now` is the load's time, for the handovers' time texts.
Rounds rounds(const tolvane::models::Task& task, tolvane::models::TaskStage stage,
              tolvane::models::Timestamp now);
std::vector<RoundHandover> round_handovers(const tolvane::models::Task& task,
                                           tolvane::models::TaskStage stage, tolvane::models::Timestamp now);
ReturnedComment returned_comment(const tolvane::models::Task& task, const tolvane::models::Feedback& feedback,
                                 const tolvane::models::WorkItem& item);

// The first `n` bytes of a text, cut back to a character boundary: a hand-edited commit can't split one.
std::string first_bytes(std::string_view text, std::size_t n);

}  // namespace tolvane_board::snapshot
