#pragma once
// The state of a task's way back into the main branch: conflicts that stopped a rebase, why the last
// merge attempt stopped, and how the branch was brought level with the main branch.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct Conflict {
    std::string onto;
    std::vector<std::string> files = {};
    Timestamp at{};
    bool operator==(const Conflict&) const = default;
};

struct MergeProblem {
    struct Conflicts {
        std::vector<std::string> files;
        bool operator==(const Conflicts&) const = default;
    };
    struct Uncommitted {
        bool operator==(const Uncommitted&) const = default;
    };
    struct MainKeptMoving {
        std::uint64_t times = 0;
        bool operator==(const MainKeptMoving&) const = default;
    };
    struct ChecksFailed {
        std::vector<std::string> checks;
        bool operator==(const ChecksFailed&) const = default;
    };
    struct CheckoutDirty {
        std::string path;
        bool operator==(const CheckoutDirty&) const = default;
    };
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };
    std::variant<Conflicts, Uncommitted, MainKeptMoving, ChecksFailed, CheckoutDirty, Other> value;

    // One sentence for users and agents, naming the main branch and the task as each case needs.
    std::string describe(std::string_view main_branch, const TaskId& task) const;
    bool operator==(const MergeProblem&) const = default;
};

struct MergeRebase {
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    struct Onto {
        std::string commit;
        // The commit the task was made on when the main branch no longer holds it (the user dropped it):
        // only the task's own commits were carried over, and the merge says so.
        std::optional<std::string> dropped_base = {};
        bool operator==(const Onto&) const = default;
    };
    std::variant<UpToDate, Onto> value;
    bool operator==(const MergeRebase&) const = default;
};

Json to_json(const Conflict& conflict);
Json to_json(const MergeProblem& problem);
Json to_json(const MergeRebase& rebase);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Conflict& out);
// The tagged form only; a task's stored problem is read with `stored_problem`.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, MergeProblem& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, MergeRebase& out);

// A task's "merge_problem": null for none, the older plain sentence, or the tagged form.
[[nodiscard]] std::expected<std::optional<MergeProblem>, ReadError> stored_problem(const JsonValue& value);

}  // namespace tolvane::models
