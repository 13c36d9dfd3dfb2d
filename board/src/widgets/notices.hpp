#pragma once
// The board's short messages to the user: what it did, what went wrong, and which agents stopped and wait
// on the user. Each pops up for a few seconds and stays in the notices menu; stopped agents and ended
// merges are found by comparing each new snapshot with every (task, time) pair seen so far.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "models/ids.hpp"
#include "models/time.hpp"
#include "snapshot/snapshot.hpp"

namespace tolvane_board::notices {

using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::models::Timestamp;
using Instant = std::chrono::steady_clock::time_point;

enum class Tone { Told, Problem, ProblemWaiting };

// How long a notice of this tone pops up.
std::chrono::seconds popup_time(Tone tone);

struct NoticeTask {
    std::string title;
    ProjectId project;
    TaskId task;
    bool operator==(const NoticeTask&) const = default;
};

using Key = std::pair<TaskId, Timestamp>;

struct Notice {
    std::string text;
    std::optional<NoticeTask> task;
    std::uint64_t number = 0;
    Timestamp at{};
    std::optional<Key> stop;
    bool waiting = false;
    Tone tone = Tone::Told;
};

struct Notices {
    std::vector<Notice> notices;
    std::uint64_t popped = 0;
    std::optional<Instant> popped_until;
    std::uint64_t next_number = 0;
    std::uint64_t seen = 0;
    std::optional<std::set<Key>> stops_seen;
    std::optional<std::set<Key>> merges_seen;
    bool hovered = false;
    bool open = false;
    bool earlier = false;

    // Adds a notice stamped `now`; gives how long it pops up.
    std::chrono::seconds push_notice(Tone tone, std::string text, std::optional<NoticeTask> task,
                                     std::optional<Key> stop, Instant instant, Timestamp now);
    // Notices for the stops not met before; the first snapshot only marks what it lists as seen.
    std::optional<std::chrono::seconds> agents_stopped(std::span<const snapshot::Stopped> stopped,
                                                       Instant instant, Timestamp now);
    std::optional<std::chrono::seconds> merges_ended(std::span<const snapshot::MergeEnded> ended,
                                                     Instant instant, Timestamp now);
    // Opens or closes the menu; opening makes every notice seen and takes the pill away.
    void toggle_menu();
    // Waiting notices newest first, then the others newest first.
    std::vector<const Notice*> listed() const;
    // The notice popped up at `instant`, if one is.
    const Notice* popup(Instant instant) const;
};

}  // namespace tolvane_board::notices
