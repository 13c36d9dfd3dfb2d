#pragma once
// What a triage agent suggests for a task: new tasks, clearer fields, other dependencies, closing it,
// drawing designs. Each waits on the task for the user to accept or dismiss.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/priority.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// The kinds of suggested change, at namespace scope so their defaults are complete where the variant
// needs them.
struct SuggestNewTask {
    std::string title = {};
    std::string description = {};
    Priority priority = Priority::Medium;
    std::vector<TaskId> dependencies = {};
    bool blocks_this = false;
    std::vector<std::uint64_t> after = {};  // numbers of earlier NewTask suggestions of the same task
    bool operator==(const SuggestNewTask&) const = default;
};
struct SuggestUpdate {
    std::optional<std::string> title = {};
    std::optional<std::string> description = {};
    std::optional<Priority> priority = {};
    std::optional<std::vector<TaskId>> dependencies = {};
    bool operator==(const SuggestUpdate&) const = default;
};
struct SuggestWaitsOn {
    TaskId task;
    bool operator==(const SuggestWaitsOn&) const = default;
};
struct SuggestStopsWaitingOn {
    TaskId task;
    bool operator==(const SuggestStopsWaitingOn&) const = default;
};
struct SuggestDependent {
    TaskId task;
    bool operator==(const SuggestDependent&) const = default;
};
struct SuggestCovered {
    TaskId task;
    bool operator==(const SuggestCovered&) const = default;
};
struct SuggestNeedsDesigns {
    bool operator==(const SuggestNeedsDesigns&) const = default;
};

struct SuggestedChange {
    using NewTask = SuggestNewTask;
    using Update = SuggestUpdate;
    using WaitsOn = SuggestWaitsOn;
    using StopsWaitingOn = SuggestStopsWaitingOn;
    using Dependent = SuggestDependent;
    using Covered = SuggestCovered;
    using NeedsDesigns = SuggestNeedsDesigns;

    std::variant<NewTask, Update, WaitsOn, StopsWaitingOn, Dependent, Covered, NeedsDesigns> value;
    bool operator==(const SuggestedChange&) const = default;
};

// The triaged task's fields as they were before accepting changed them.
struct Replaced {
    std::optional<std::string> title = {};
    std::optional<std::string> description = {};
    std::optional<Priority> priority = {};
    std::optional<std::vector<TaskId>> dependencies = {};
    std::optional<bool> needs_designs = {};
    bool operator==(const Replaced&) const = default;
};

struct Resolution {
    bool accepted = false;
    Timestamp at{};
    std::optional<TaskId> created = {};
    std::optional<Replaced> replaced = {};
    bool operator==(const Resolution&) const = default;
};

struct Suggestion {
    SuggestedChange change;
    std::string reason;
    Timestamp suggested_at{};
    std::optional<Resolution> resolution = {};
    std::optional<Timestamp> withdrawn_at = {};

    bool is_open() const { return !resolution && !withdrawn_at; }
    bool is_withdrawn() const { return withdrawn_at.has_value(); }
    bool is_settled() const { return resolution.has_value(); }
    bool is_accepted() const { return resolution && resolution->accepted; }
    bool is_dismissed() const { return resolution && !resolution->accepted; }
    bool operator==(const Suggestion&) const = default;
};

// A proposed update split into what is recorded: title, description and priority each alone, then a
// WaitsOn per added dependency and a StopsWaitingOn per dropped one. Empty when it changes nothing.
// The title and description are taken as given; the caller trims and checks them first.
std::vector<SuggestedChange> split_update(const SuggestedChange::Update& proposed,
                                          const std::vector<TaskId>& present_dependencies);

// The numbers from 1 of the suggestions one call recorded (same time, same trimmed reason), found from
// the end of the list; the first is the last recorded.
std::vector<std::uint64_t> recorded_numbers(const std::vector<Suggestion>& suggestions, Timestamp at,
                                            std::string_view reason);
// What the agent is told about the numbers of its recorded suggestions. Numbers of nothing recorded are
// a caller's mistake and throw std::logic_error.
std::string recorded_reply(const std::vector<std::uint64_t>& numbers);

Json to_json(const SuggestedChange& change);
Json to_json(const Replaced& replaced);
Json to_json(const Resolution& resolution);
Json to_json(const Suggestion& suggestion);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SuggestedChange& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Replaced& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Resolution& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Suggestion& out);

}  // namespace tolvane::models
