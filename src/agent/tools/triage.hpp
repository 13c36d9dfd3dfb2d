#pragma once

// The triage agent's tool server: suggestions the user accepts or dismisses (a new task, changes to the
// triaged task, closing it as covered, drawing its screens as designs, another task waiting for it), the
// task's size, taking back a waiting suggestion, and the item and question tools.
//
//     auto server = triage_server(engine, job, done, progress, shown_until);
//     auto text = suggest_task(*engine, job, SuggestTask{.title = "Split out the import", ...}, now);
//     // "Your suggestion has been recorded as suggestion 1, for the user to accept or dismiss."

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/protocol/mcp.hpp"
#include "agent/protocol/schema.hpp"
#include "agent/tools/frame.hpp"
#include "agent/tools/items.hpp"
#include "models/ids.hpp"
#include "models/job.hpp"
#include "models/priority.hpp"
#include "models/suggestion.hpp"

namespace tolvane::agent::tools {

struct SuggestTask {
    std::string title;
    std::string description;
    std::optional<std::string> priority = {};
    std::vector<std::string> depends_on = {};
    bool this_task_depends_on_it = false;
    std::vector<std::uint64_t> after_suggestions = {};
    std::string reason;
};

struct SuggestUpdate {
    std::optional<std::string> title = {};
    std::optional<std::string> description = {};
    std::optional<std::string> priority = {};
    std::optional<std::vector<std::string>> depends_on = {};
    std::string reason;
};

struct SuggestCovered {
    std::string task;
    std::string reason;
};

struct SuggestDependent {
    std::string task;
    std::string reason;
};

struct SuggestDesigns {
    std::string reason;
};

struct WithdrawSuggestion {
    std::uint64_t number = 0;
};

struct EstimateSize {
    std::string size;
};

// A change to suggest, or the sentence saying why none could be formed from the agent's arguments.
using ChangeOrWhyNot = std::variant<models::SuggestedChange, std::string>;

// The tasks the names refer to, one per name in order: each name trimmed, stripped of every leading
// "task-", at least 8 characters, and the first task of the project by creation whose lower-case id
// begins with it. The project's tasks are listed even for no names, so a store failure always shows.
[[nodiscard]] std::expected<std::vector<models::TaskId>, std::string> resolve_tasks(
    const engine::Engine& engine, const models::Job& job, const std::vector<std::string>& names);

// None for no text; otherwise the priority the text names, or why it names none.
[[nodiscard]] std::expected<std::optional<models::Priority>, std::string> parse_priority(
    const std::optional<std::string>& text);

// Records the change on the job's task and tells the agent the numbers it got.
std::string suggested(const engine::Engine& engine, const models::Job& job, ChangeOrWhyNot change,
                      std::string_view reason, models::Timestamp now);

std::string suggest_task(const engine::Engine& engine, const models::Job& job, SuggestTask args,
                         models::Timestamp now);
std::string suggest_update(const engine::Engine& engine, const models::Job& job, SuggestUpdate args,
                           models::Timestamp now);
std::string suggest_covered(const engine::Engine& engine, const models::Job& job, SuggestCovered args,
                            models::Timestamp now);
std::string suggest_dependent(const engine::Engine& engine, const models::Job& job, SuggestDependent args,
                              models::Timestamp now);
// Reads the clock itself, once the size has been read.
std::string estimate_size(const engine::Engine& engine, const models::Job& job, EstimateSize args);
std::string withdraw_suggestion(const engine::Engine& engine, const models::Job& job, std::uint64_t number,
                                models::Timestamp now);

extern const std::string_view SUGGEST_TASK_DESCRIPTION;
extern const std::string_view SUGGEST_UPDATE_DESCRIPTION;
extern const std::string_view SUGGEST_COVERED_DESCRIPTION;
extern const std::string_view SUGGEST_DESIGNS_DESCRIPTION;
extern const std::string_view ESTIMATE_SIZE_DESCRIPTION;
extern const std::string_view SUGGEST_DEPENDENT_DESCRIPTION;
extern const std::string_view WITHDRAW_SUGGESTION_DESCRIPTION;

std::shared_ptr<protocol::ToolServer> triage_server(EngineRef engine, models::Job job, SharedFlag done,
                                                    Progress progress, ShownUntil shown_until);

}  // namespace tolvane::agent::tools

namespace tolvane::agent::protocol {

template <>
struct RecordInfo<tools::SuggestTask> {
    static constexpr std::string_view name = "SuggestTask";
    static constexpr std::string_view description = "Arguments of `suggest_task`";
    static void fields(auto& f, tools::SuggestTask& r) {
        f.required("title", r.title, "The new task's title");
        f.required("description", r.description, "What it involves");
        f.optional("priority", r.priority, "low, medium, high or critical (medium if left out)");
        f.defaulted("depends_on", r.depends_on, std::vector<std::string>{},
                    "IDs of tasks in the project the new task depends on, as listed in your prompt");
        f.defaulted(
            "this_task_depends_on_it", r.this_task_depends_on_it, false,
            "Whether the task you're triaging should wait for the new one, as when you split part of\n"
            "it out to be done first");
        f.defaulted(
            "after_suggestions", r.after_suggestions, std::vector<std::uint64_t>{},
            "The numbers of your earlier suggestions in this triage that the new task waits for, such\n"
            "as [1, 2]; they become its dependencies once the user applies them");
        f.required("reason", r.reason, "Why you suggest it, in a sentence or two");
    }
};

template <>
struct RecordInfo<tools::SuggestUpdate> {
    static constexpr std::string_view name = "SuggestUpdate";
    static constexpr std::string_view description = "Arguments of `suggest_update`";
    static void fields(auto& f, tools::SuggestUpdate& r) {
        f.optional("title", r.title, "A clearer title, if it needs one");
        f.optional("description", r.description,
                   "A clearer description, if it needs one: the whole description, not just the changes");
        f.optional("priority", r.priority,
                   "A different priority, if it needs one: low, medium, high or critical");
        f.optional("depends_on", r.depends_on,
                   "IDs of the tasks it should depend on, replacing its dependencies, if they're wrong");
        f.required("reason", r.reason, "Why you suggest it, in a sentence or two");
    }
};

template <>
struct RecordInfo<tools::SuggestCovered> {
    static constexpr std::string_view name = "SuggestCovered";
    static constexpr std::string_view description = "Arguments of `suggest_covered`";
    static void fields(auto& f, tools::SuggestCovered& r) {
        f.required("task", r.task,
                   "ID of the finished task that already does what this one asks, as listed in your prompt");
        f.required("reason", r.reason, "What it did that covers this task, in a sentence or two");
    }
};

template <>
struct RecordInfo<tools::SuggestDependent> {
    static constexpr std::string_view name = "SuggestDependent";
    static constexpr std::string_view description = "Arguments of `suggest_dependent`";
    static void fields(auto& f, tools::SuggestDependent& r) {
        f.required(
            "task", r.task,
            "ID of the task in the project that should wait for the one you're triaging, as listed in\n"
            "your prompt");
        f.required("reason", r.reason, "Why you suggest it, in a sentence or two");
    }
};

template <>
struct RecordInfo<tools::SuggestDesigns> {
    static constexpr std::string_view name = "SuggestDesigns";
    static constexpr std::string_view description = "Arguments of `suggest_designs`";
    static void fields(auto& f, tools::SuggestDesigns& r) {
        f.required("reason", r.reason,
                   "Which screens it changes or adds, and why seeing them first matters, in a sentence or\n"
                   "two");
    }
};

template <>
struct RecordInfo<tools::WithdrawSuggestion> {
    static constexpr std::string_view name = "WithdrawSuggestion";
    static constexpr std::string_view description = "Arguments of `withdraw_suggestion`";
    static void fields(auto& f, tools::WithdrawSuggestion& r) {
        f.required("number", r.number, "The suggestion's number, as your prompt lists it");
    }
};

template <>
struct RecordInfo<tools::EstimateSize> {
    static constexpr std::string_view name = "EstimateSize";
    static constexpr std::string_view description = "Arguments of `estimate_size`";
    static void fields(auto& f, tools::EstimateSize& r) {
        f.required(
            "size", r.size,
            "\"small\" (one plan step), \"medium\" (two to four), \"large\" (five to ten) or \"too big\"\n"
            "(more than ten, so it should be split)");
    }
};

}  // namespace tolvane::agent::protocol
