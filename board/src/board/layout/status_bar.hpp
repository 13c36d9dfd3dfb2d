#pragma once
// The status bar's pieces: whether the agents can work, how the plan's usage window stands, how many
// jobs run, wait, ask or failed, and the data directory's path. The texts are plain functions of their
// inputs; the elements are built from them on every render.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_state.hpp"
#include "agents/agents.hpp"
#include "models/time.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board {
class Board;
}

namespace tolvane_board::board::layout {

struct Segment {
    std::string text;
    ui::Color color;
    std::optional<std::string> tooltip = {};
    bool operator==(const Segment&) const = default;
};

// The agents' state: its text, colour and tooltip.
Segment agents_segment(const agents::AgentsStatus& status);

// The reset time as the user reads it: "3:05 pm" today, "Tue 3:05 pm" on another day, in local time.
std::string reset_text(tolvane::models::Timestamp reset, tolvane::models::Timestamp now);

struct PlanLink {
    std::string label;
    std::string tooltip;
    bool use_credits = false;  // the choice the link makes
    bool operator==(const PlanLink&) const = default;
};
struct PlanSegment {
    std::string label;
    std::string tooltip;
    std::optional<PlanLink> link;
    bool operator==(const PlanSegment&) const = default;
};
// Nothing without a usage reading, or when the plan's window is neither used up nor on credits.
std::optional<PlanSegment> plan_segment(const std::optional<tolvane::agent::runner::RateLimit>& usage,
                                        bool uses_credits, tolvane::models::Timestamp now);

// "1 running", "1 question", "2 failed": the counts above 0 in order, with their colours.
std::vector<Segment> count_segments(const snapshot::AgentCounts& counts);

// The path with "~/" for the home folder when it lies under `home`.
std::string home_path(const std::filesystem::path& path, const char* home);

ui::AnyElement agents_status(const agents::AgentsStatus& status, ui::Context<Board>& cx);
std::optional<ui::AnyElement> plan_status(const std::optional<tolvane::agent::runner::RateLimit>& usage,
                                          bool uses_credits, ui::Context<Board>& cx);
ui::AnyElement agent_counts(const snapshot::AgentCounts& counts);

}  // namespace tolvane_board::board::layout
