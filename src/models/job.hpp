#pragma once
// The work a task needs next, how a job run ended, what the board shows of a task's agent, and what
// keeps a task from merging. All derived from the stored task on demand; nothing here is stored.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "models/check.hpp"
#include "models/lease.hpp"
#include "models/task.hpp"

namespace tolvane::models {

struct Job {
    ProjectId project_id;
    TaskId task_id;
    JobKind kind = JobKind::Triage;
    Priority priority = Priority::Medium;
    std::uint64_t open_items = 0;  // for Build: the task's open items
    Timestamp since{};             // when the task entered its current stage

    // The one piece of work the task needs now, or none; `checks` are its project's.
    static std::optional<Job> for_task(const Task& task, std::span<const CheckDefinition> checks);
    bool operator==(const Job&) const = default;
};

namespace queue {

// Sorts ascending into the queue's order: highest priority first, then Merge, Resolve, Build, Plan,
// Triage, then fewer open items, then the longest wait in the stage, then the task id.
using OrderKey = std::tuple<int, int, std::uint64_t, Timestamp, TaskId>;
OrderKey order_key(const Job& job);

}  // namespace queue

// Whether the lease still holds its job: fresh within `window`, and the task still needs that kind.
bool holds(const Lease& lease, const Task& task, std::span<const CheckDefinition> checks,
           std::chrono::nanoseconds window, Timestamp now);

// How one run of a job ended.
struct JobOutcome {
    struct Succeeded {
        bool operator==(const Succeeded&) const = default;
    };
    struct Failed {
        std::string error;
        bool operator==(const Failed&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct StartAgain {
        bool operator==(const StartAgain&) const = default;
    };
    struct UsageLimited {
        Timestamp resets_at{};
        bool operator==(const UsageLimited&) const = default;
    };
    std::variant<Succeeded, Failed, Stopped, StartAgain, UsageLimited> value;

    // What logs and transcripts show: Succeeded, Failed("..."), UsageLimited { resets_at: ... }.
    std::string debug() const;
    bool operator==(const JobOutcome&) const = default;
};

// What the board shows of a task's agent at a glance.
struct AgentState {
    struct Queued {
        JobKind kind;
        bool operator==(const Queued&) const = default;
    };
    struct Waiting {
        JobKind kind;
        bool operator==(const Waiting&) const = default;
    };
    struct Running {
        Timestamp started_at;
        JobKind kind;
        bool operator==(const Running&) const = default;
    };
    struct Asking {
        std::string question;
        bool operator==(const Asking&) const = default;
    };
    struct Failed {
        AgentFailure failure;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Queued, Waiting, Running, Asking, Failed> value;

    // None when the task needs no job and has no failure or open question of its current stage. The
    // task's lease is given only when the caller judged it fresh: the engine and the board judge it by
    // what they saw of its renewals, as claims do, never by its dates.
    static std::optional<AgentState> of_fresh(const Task& task, std::span<const CheckDefinition> checks,
                                              const Lease* fresh_lease, bool blocked);
    bool operator==(const AgentState&) const = default;
};

// One reason a task may not merge yet.
struct MergeHold {
    enum class Kind {
        WrongStage,
        AgentFailed,
        Unanswered,
        Unresolved,
        OpenStep,
        Unapplied,
        OpenSettingChange,
        NotPassed
    };
    Kind kind;
    TaskStage stage = TaskStage::Backlog;  // WrongStage
    std::uint64_t number = 0;              // OpenStep, OpenSettingChange
    std::vector<std::string> checks = {};  // NotPassed

    std::string text() const;
    bool operator==(const MergeHold&) const = default;
};

// Every reason the task may not merge, most pressing first; empty when it may.
std::vector<MergeHold> merge_holds(const Task& task, std::span<const CheckDefinition> checks);
// The first hold's sentence, or none.
std::optional<std::string> merge_blocker(const Task& task, std::span<const CheckDefinition> checks);

}  // namespace tolvane::models
