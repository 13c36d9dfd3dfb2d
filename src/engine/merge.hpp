#pragma once

// What merging a task gives back: the outcome of one merge attempt or merge job, and of rebasing a
// task's branch onto the main branch; the texts of the commits made for tasks; and how the results of
// the checks run between merge rounds are judged. The operations themselves are the engine's
// (`confirm_merge`, `merge_confirmed`, `rebase_task` and the rest, in engine.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/engine_error.hpp"
#include "models/check_result.hpp"
#include "models/merge.hpp"
#include "models/task.hpp"

namespace tolvane::engine::merge {

// A merge job tries this many times before it gives up on a main branch that keeps moving.
inline constexpr std::uint64_t MERGE_ROUNDS = 3;
// The target of every log event of merges and rebases.
inline constexpr std::string_view TARGET = "tolvane::engine::merge";
// The reason every move of a branch by a merge carries.
inline constexpr std::string_view MERGE_REASON = "tolvane: merge";

// The result of one merge attempt, and of a merge job (which gives only Merged, Stopped or Held).
struct MergeOutcome {
    // The branch moved onto a newer main commit; the checks run again before the next attempt.
    struct Rebased {
        bool operator==(const Rebased&) const = default;
    };
    // The main branch now points at `commit`; `checkout` is the main checkout that was fast-forwarded.
    struct Merged {
        std::string commit;
        std::optional<std::filesystem::path> checkout;
        bool operator==(const Merged&) const = default;
    };
    // The rebase stopped on conflicts in these paths, and was given up again.
    struct Conflicted {
        std::vector<std::string> files;
        bool operator==(const Conflicted&) const = default;
    };
    // The merge stopped; `problem` is the sentence of the problem recorded for the merge agent.
    struct Stopped {
        std::string problem;
        bool operator==(const Stopped&) const = default;
    };
    // Something blocks the merge; the task went back to Building.
    struct Held {
        std::string reason;
        bool operator==(const Held&) const = default;
    };

    std::variant<Rebased, Merged, Conflicted, Stopped, Held> value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    // `Merged { commit: "…", checkout: Some("…") }` and the like, for the log.
    std::string debug() const;
    bool operator==(const MergeOutcome&) const = default;
};

// The result of rebasing a task's branch onto the main branch.
struct Rebased {
    // The branch already contains the main commit; nothing was rewritten.
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    // The branch was rebased onto this main commit and the rebase finished.
    struct Onto {
        std::string commit;
        bool operator==(const Onto&) const = default;
    };
    // The rebase onto `onto` stopped on conflicts in `files`; it is in progress in the worktree unless
    // the caller gave it up.
    struct Stopped {
        std::string onto;
        std::vector<std::string> files;
        bool operator==(const Stopped&) const = default;
    };

    std::variant<UpToDate, Onto, Stopped> value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    // `UpToDate`, `Onto("…")` or `Stopped { onto: "…", files: ["…"] }`, for the log.
    std::string debug() const;
    bool operator==(const Rebased&) const = default;
};

// Logs the end of a merge attempt or a rebase ("ended" with the outcome, or "failed" at warning level
// with the error's first line) and hands the result on.
std::expected<MergeOutcome, EngineError> logged(std::expected<MergeOutcome, EngineError> result);
std::expected<Rebased, EngineError> logged(std::expected<Rebased, EngineError> result);

// Records a rebase that stopped on conflicts as the task's conflict; gives `Stopped` with the same.
Rebased stopped(models::Task& task, std::string onto, std::vector<std::string> files, models::Timestamp now);

// The message of a squashed merge commit: the title; the trimmed description; "Steps:" with the done
// steps; and the line "Tolvane task {short id}".
std::string squash_message(const models::Task& task);
// The first line of `message`, trimmed, cut to 71 characters and ended with "…" when it is longer.
std::string commit_title(std::string_view message);

// Of the checks run after a rebase, those that keep the merge back: every result but Passed, and
// Skipped of an optional check.
std::vector<models::ResultPair> failing_checks(std::span<const models::ResultPair> results);
// What failing checks make of the merge: "the checks couldn't run: …" when none of them failed
// outright, else the failing checks by name. None when nothing is failing.
std::optional<models::MergeProblem> checks_problem(std::span<const models::ResultPair> failing);

}  // namespace tolvane::engine::merge
