/*
 * Breaks a proposed update into changes that can be accepted one by one, finds the numbers a
 * call's suggestions got, words the reply about them, and stores suggestions as JSON. The numbers
 * are positions in the suggestion list counted from 1, so they hold only while nothing is removed
 * or inserted before them. In JSON a suggestion nests its change and its resolution, and a
 * resolution nests the replaced fields, each through its own pair of to_json and read_json.
 */
#include "models/suggestion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "models/text.hpp"

namespace tolvane::models {

// Only the present dependencies are passed in, so a title, description or priority that is given
// becomes a change without being compared with the task's own. Dependencies are compared as sets:
// with A and B present and B and C wanted, the result is WaitsOn C, then StopsWaitingOn A, and
// nothing for B.
std::vector<SuggestedChange> split_update(const SuggestedChange::Update& proposed,
                                          const std::vector<TaskId>& present) {
    std::vector<SuggestedChange> out;
    if (proposed.title) out.push_back({SuggestedChange::Update{.title = proposed.title}});
    if (proposed.description) out.push_back({SuggestedChange::Update{.description = proposed.description}});
    if (proposed.priority) out.push_back({SuggestedChange::Update{.priority = proposed.priority}});
    // An absent list and an empty one differ: absent leaves the dependencies alone, while empty
    // yields a StopsWaitingOn for every present one.
    if (proposed.dependencies) {
        const auto& wanted = *proposed.dependencies;
        auto contains = [](const std::vector<TaskId>& list, const TaskId& id) {
            return std::find(list.begin(), list.end(), id) != list.end();
        };
        for (const auto& id : wanted)
            if (!contains(present, id)) out.push_back({SuggestedChange::WaitsOn{id}});
        for (const auto& id : present)
            if (!contains(wanted, id)) out.push_back({SuggestedChange::StopsWaitingOn{id}});
    }
    return out;
}

// Relies on one call's suggestions standing together at the end of the list. With five suggestions
// of which the last two match, the result is {5, 4}; if the last one does not match, it is empty.
std::vector<std::uint64_t> recorded_numbers(const std::vector<Suggestion>& suggestions, Timestamp at,
                                            std::string_view reason) {
    auto trimmed = trim(reason);
    std::vector<std::uint64_t> out;
    // The test compares before it decrements, so the body sees size - 1 down to 0, and an empty
    // list ends at once instead of wrapping the unsigned index.
    for (std::size_t i = suggestions.size(); i-- > 0;) {
        const auto& s = suggestions[i];
        // Stopping at the first mismatch, rather than skipping it, keeps the numbers consecutive,
        // which the "low to high" wording of recorded_reply depends on. The stored reason is
        // compared as it is, so it must have been trimmed when it was recorded.
        if (s.suggested_at != at || s.reason != trimmed) break;
        out.push_back(i + 1);
    }
    return out;
}

std::string recorded_reply(const std::vector<std::uint64_t>& numbers) {
    // Only a call that recorded something has a reply; the numbers come from the task it saved.
    if (numbers.empty()) throw std::logic_error("recorded_reply: no suggestion was recorded");
    if (numbers.size() == 1) {
        return fmt::format(
            "Your suggestion has been recorded as suggestion {}, for the user to accept or dismiss.",
            numbers.front());
    }
    // The numbers arrive newest first from recorded_numbers, so {5, 4} has to be turned round to
    // read "4 to 5". Both results are iterators, valid to dereference because the empty case has
    // thrown above.
    auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
    return fmt::format(
        "Your suggestion has been recorded as suggestions {} to {}, one for each change it makes, for the "
        "user to "
        "accept or dismiss each.",
        *low, *high);
}

namespace {

// The names read_json accepts. A new kind needs an entry here, one in the error's list, an
// overload in Write and a branch of its own in read_json; with the entry but no branch it would be
// read as Covered.
constexpr std::string_view CHANGE_NAMES[] = {"NewTask",   "Update",  "WaitsOn",     "StopsWaitingOn",
                                             "Dependent", "Covered", "NeedsDesigns"};

Json task_body(const TaskId& task) {
    return Json{{"task", to_json(task)}};
}

// Shared by the kinds whose only field is `task`, so T must have that member and a default
// constructor. The change is built aside and moved into `out` after a successful read, which
// leaves `out` as it was on failure.
template <class T>
std::expected<void, ReadError> read_task_body(const JsonValue& body, std::string expecting,
                                              SuggestedChange& out) {
    T change;
    Fields fields(std::move(expecting));
    fields.required("task", change.task);
    if (auto ok = fields.read(body); !ok) return ok;
    out.value = std::move(change);
    return {};
}

}  // namespace

// A kind with fields becomes an object with one key, its name, holding the fields: {"WaitsOn":
// {"task": ...}}. std::visit needs an overload for each alternative, so a kind added to the
// variant without one here does not compile.
Json to_json(const SuggestedChange& change) {
    struct Write {
        Json operator()(const SuggestedChange::NewTask& c) const {
            Json body = Json::object();
            body["title"] = c.title;
            body["description"] = c.description;
            body["priority"] = to_json(c.priority);
            body["dependencies"] = to_json(c.dependencies);
            body["blocks_this"] = c.blocks_this;
            // Left out when empty; the reader then fills in an empty list.
            if (!c.after.empty()) body["after"] = c.after;
            return Json{{"NewTask", body}};
        }
        Json operator()(const SuggestedChange::Update& c) const {
            Json body = Json::object();
            // Unlike `after` above, these keys are written even when the field is absent.
            body["title"] = to_json(c.title);
            body["description"] = to_json(c.description);
            body["priority"] = to_json(c.priority);
            body["dependencies"] = to_json(c.dependencies);
            return Json{{"Update", body}};
        }
        Json operator()(const SuggestedChange::WaitsOn& c) const {
            return Json{{"WaitsOn", task_body(c.task)}};
        }
        Json operator()(const SuggestedChange::StopsWaitingOn& c) const {
            return Json{{"StopsWaitingOn", task_body(c.task)}};
        }
        Json operator()(const SuggestedChange::Dependent& c) const {
            return Json{{"Dependent", task_body(c.task)}};
        }
        Json operator()(const SuggestedChange::Covered& c) const {
            return Json{{"Covered", task_body(c.task)}};
        }
        // With no fields to carry, this kind is a bare string rather than an object.
        Json operator()(const SuggestedChange::NeedsDesigns&) const { return Json("NeedsDesigns"); }
    };
    return std::visit(Write{}, change.value);
}

// Checks the name first, then whether the kind may have a body, then the fields, so an unknown
// name is reported as such whatever comes with it. `out` is assigned only once the whole change
// has been read.
std::expected<void, ReadError> read_json(const JsonValue& value, SuggestedChange& out) {
    auto variant = read_variant(value, "enum SuggestedChange");
    if (!variant) return std::unexpected(variant.error());
    const auto name = variant->name;
    if (std::find(std::begin(CHANGE_NAMES), std::end(CHANGE_NAMES), name) == std::end(CHANGE_NAMES)) {
        return std::unexpected(ReadError::unknown_variant(
            name,
            {"NewTask", "Update", "WaitsOn", "StopsWaitingOn", "Dependent", "Covered", "NeedsDesigns"}));
    }
    if (name == "NeedsDesigns") {
        if (variant->body && !variant->body->is_null()) {
            return std::unexpected(invalid_type(*variant->body, "unit variant"));
        }
        out.value = SuggestedChange::NeedsDesigns{};
        return {};
    }
    // Every other kind carries fields, so its name alone is the wrong shape.
    if (!variant->body) return std::unexpected(invalid_type(value, "struct variant"));
    // Reached only with a body, so every branch below may use it without asking again.
    const JsonValue& body = *variant->body;
    if (name == "NewTask") {
        SuggestedChange::NewTask c;
        Fields fields("struct variant SuggestedChange::NewTask");
        fields.required("title", c.title)
            .required("description", c.description)
            .required("priority", c.priority)
            .required("dependencies", c.dependencies)
            .required("blocks_this", c.blocks_this)
            .optional("after", c.after, std::vector<std::uint64_t>{});
        if (auto ok = fields.read(body); !ok) return ok;
        out.value = std::move(c);
        return {};
    }
    // No field is required here: an update with none of them reads as one that proposes nothing,
    // for which split_update gives an empty list.
    if (name == "Update") {
        SuggestedChange::Update c;
        Fields fields("struct variant SuggestedChange::Update");
        fields.optional("title", c.title, std::nullopt)
            .optional("description", c.description, std::nullopt)
            .optional("priority", c.priority, std::nullopt)
            .optional("dependencies", c.dependencies, std::nullopt);
        if (auto ok = fields.read(body); !ok) return ok;
        out.value = std::move(c);
        return {};
    }
    if (name == "WaitsOn")
        return read_task_body<SuggestedChange::WaitsOn>(body, "struct variant SuggestedChange::WaitsOn", out);
    if (name == "StopsWaitingOn")
        return read_task_body<SuggestedChange::StopsWaitingOn>(
            body, "struct variant SuggestedChange::StopsWaitingOn", out);
    if (name == "Dependent")
        return read_task_body<SuggestedChange::Dependent>(body, "struct variant SuggestedChange::Dependent",
                                                          out);
    // Covered is the one name left, since the check against CHANGE_NAMES has turned away anything
    // unknown.
    return read_task_body<SuggestedChange::Covered>(body, "struct variant SuggestedChange::Covered", out);
}

// A key is written only for a field that has a value, so the keys present tell which fields were
// replaced.
Json to_json(const Replaced& replaced) {
    Json out = Json::object();
    if (replaced.title) out["title"] = *replaced.title;
    if (replaced.description) out["description"] = *replaced.description;
    if (replaced.priority) out["priority"] = to_json(*replaced.priority);
    if (replaced.dependencies) out["dependencies"] = to_json(*replaced.dependencies);
    // This tests whether a value is held, not what it is: an earlier false is written as false,
    // and only an unset field leaves the key out.
    if (replaced.needs_designs) out["needs_designs"] = *replaced.needs_designs;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Replaced& out) {
    Fields fields("struct Replaced");
    fields.optional("title", out.title, std::nullopt)
        .optional("description", out.description, std::nullopt)
        .optional("priority", out.priority, std::nullopt)
        .optional("dependencies", out.dependencies, std::nullopt)
        .optional("needs_designs", out.needs_designs, std::nullopt);
    return fields.read(value);
}

Json to_json(const Resolution& resolution) {
    Json out = Json::object();
    out["accepted"] = resolution.accepted;
    out["at"] = to_json(resolution.at);
    // `created` keeps its key even when no task was created, while `replaced` appears only when
    // set; the reader takes both as optional.
    out["created"] = to_json(resolution.created);
    if (resolution.replaced) out["replaced"] = to_json(*resolution.replaced);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Resolution& out) {
    Fields fields("struct Resolution");
    fields.required("accepted", out.accepted)
        .required("at", out.at)
        .optional("created", out.created, std::nullopt)
        .optional("replaced", out.replaced, std::nullopt);
    return fields.read(value);
}

Json to_json(const Suggestion& suggestion) {
    Json out = Json::object();
    out["change"] = to_json(suggestion.change);
    out["reason"] = suggestion.reason;
    out["suggested_at"] = to_json(suggestion.suggested_at);
    out["resolution"] = to_json(suggestion.resolution);
    out["withdrawn_at"] = to_json(suggestion.withdrawn_at);
    return out;
}

// A stored suggestion with neither a resolution nor a withdrawal time reads as still open, which
// is what is_open tests.
std::expected<void, ReadError> read_json(const JsonValue& value, Suggestion& out) {
    Fields fields("struct Suggestion");
    fields.required("change", out.change)
        .required("reason", out.reason)
        .required("suggested_at", out.suggested_at)
        .optional("resolution", out.resolution, std::nullopt)
        .optional("withdrawn_at", out.withdrawn_at, std::nullopt);
    return fields.read(value);
}

}  // namespace tolvane::models
