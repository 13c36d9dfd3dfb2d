#pragma once
// One project's queue: the tasks waiting on the user and why, the triaged tasks that could start, the one
// to start next, and how many agents work. Built per project on every snapshot load; never filtered.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "models/ids.hpp"
#include "models/priority.hpp"
#include "models/project.hpp"
#include "models/services_waiting.hpp"
#include "models/size.hpp"
#include "models/task.hpp"
#include "models/time.hpp"
#include "snapshot/card.hpp"

namespace tolvane_board::queue {

using tolvane::models::Priority;
using tolvane::models::TaskId;
using tolvane::models::Timestamp;

// In sort order.
enum class WaitKind { Stuck, Services, Decision, Merge, Plan, Triage };
inline constexpr int WAIT_KINDS = 6;

// The word a count of rows of the kind is written with: "decision" for one, "decisions" for more.
std::string_view word(WaitKind kind, std::uint64_t count);

struct StuckWait {
    std::string reason;
    bool agent = true;  // false: the worktree's setup failed
    Timestamp at{};
    bool operator==(const StuckWait&) const = default;
};
// The task's services wait for the user to allow the files they would run outside the sandbox.
struct ServicesWait {
    std::vector<tolvane::models::WaitingFile> files;  // the first of them, with their sizes
    std::uint64_t count = 0;                          // of all of them
    std::string fingerprint;                          // what allowing them allows
    bool operator==(const ServicesWait&) const = default;
};
struct DecisionWait {
    std::string question;
    std::uint64_t options = 0;
    Timestamp asked_at{};
    bool operator==(const DecisionWait&) const = default;
};
struct MergeWait {
    std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> checks = {};
    std::optional<std::pair<std::uint64_t, std::uint64_t>> changed = {};
    std::uint64_t presented = 0;
    bool operator==(const MergeWait&) const = default;
};
struct PlanWait {
    std::uint64_t steps = 0;
    std::uint64_t undecided = 0;
    bool operator==(const PlanWait&) const = default;
};
struct TriageWait {
    std::uint64_t suggestions = 0;
    bool operator==(const TriageWait&) const = default;
};
using WaitDetail = std::variant<StuckWait, ServicesWait, DecisionWait, MergeWait, PlanWait, TriageWait>;

struct Waiting {
    WaitDetail detail;
    std::string title;
    std::string waited;
    TaskId task;
    std::uint64_t unblocks = 0;
    Timestamp since{};
    Priority priority = Priority::Medium;  // effective
    WaitKind kind = WaitKind::Stuck;
    bool operator==(const Waiting&) const = default;
};

struct Ready {
    std::string title;
    std::optional<std::pair<Priority, std::string>> raised_by = {};
    TaskId task;
    std::uint64_t unblocks = 0;
    std::uint64_t suggestions = 0;
    Priority priority = Priority::Medium;  // own
    std::optional<tolvane::models::Size> size = {};
    bool sized_by_plan = false;  // the size is its plan's steps', not triage's estimate
    bool operator==(const Ready&) const = default;
};

struct NextTask {
    std::string title;
    TaskId task;
    std::uint64_t unblocks = 0;
    Priority priority = Priority::Medium;  // effective
    bool operator==(const NextTask&) const = default;
};

struct Queue {
    std::vector<Waiting> waiting = {};
    std::vector<Ready> ready = {};
    std::optional<NextTask> next = {};
    std::uint64_t working = 0;

    // Up to five rows all shown; beyond, the first four and a count per kind of the rest, in kind order.
    std::pair<std::span<const Waiting>, std::vector<std::pair<WaitKind, std::uint64_t>>> split() const;
    bool operator==(const Queue&) const = default;
};

using Cards = std::map<TaskId, snapshot::Card>;

Queue build(const tolvane::models::Project& project, std::span<const tolvane::models::Task> tasks,
            const Cards& cards, Timestamp now);

// "now" under a minute (or ahead of now), else whole minutes, hours or days: "5m", "2h", "3d".
std::string waited(Timestamp since, Timestamp now);

}  // namespace tolvane_board::queue
