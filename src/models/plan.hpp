#pragma once
// A task's plan: a summary, entries that are headings, paragraphs or steps, what the build will show,
// the decisions left to the user, drawn designs and proposed setting changes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/decision.hpp"
#include "models/design.hpp"
#include "models/item.hpp"
#include "models/json.hpp"
#include "models/setting_change.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct PlanHeading {
    std::string text;
    bool operator==(const PlanHeading&) const = default;
};
struct PlanParagraph {
    std::string text;
    bool operator==(const PlanParagraph&) const = default;
};

struct PlanEntry {
    std::variant<WorkItem, PlanHeading, PlanParagraph> value;

    static PlanEntry heading(std::string text) { return {PlanHeading{std::move(text)}}; }
    static PlanEntry paragraph(std::string text) { return {PlanParagraph{std::move(text)}}; }
    // A pending step with that title and description.
    static PlanEntry detailed_step(std::string title, std::string description);

    const WorkItem* step() const { return std::get_if<WorkItem>(&value); }
    WorkItem* step() { return std::get_if<WorkItem>(&value); }
    // The heading's or paragraph's text, or the step's title.
    const std::string& text() const;
    bool operator==(const PlanEntry&) const = default;
};

// A group of entries under one heading, holding at least one step; computed, never stored.
struct PlanPart {
    std::optional<std::string> heading = {};
    std::vector<PlanEntry> entries = {};
    std::uint64_t step_count() const;
    bool operator==(const PlanPart&) const = default;
};

struct Plan {
    std::string summary;
    std::vector<PlanEntry> entries = {};
    std::optional<Timestamp> approved_at = {};
    std::optional<Timestamp> proposed_at = {};
    std::vector<std::string> demonstrations = {};
    std::vector<Decision> decisions = {};
    std::vector<Design> designs = {};
    bool kept_whole = false;
    std::vector<ProposedSetting> setting_changes = {};

    static Plan with_entries(std::string summary, std::vector<PlanEntry> entries);
    std::uint64_t step_count() const;
    // (done, counted): steps Done, and steps not Skipped.
    std::pair<std::uint64_t, std::uint64_t> progress() const;
    // The first Pending or InProgress step, with its number from 1 among the steps.
    std::optional<std::pair<std::uint64_t, const WorkItem*>> next_step() const;
    std::vector<PlanPart> parts() const;
    // Numbers from 1 of the proposed setting changes the user has not answered yet.
    std::vector<std::uint64_t> undecided_settings() const;
    bool operator==(const Plan&) const = default;
};

// A row of proposed or edited plan text: what kind of entry, its text and, for a step, its detail.
struct EntryText {
    enum class Kind { Step, Heading, Paragraph };
    Kind kind = Kind::Step;
    std::string text;
    std::optional<std::string> detail = {};
};

// Trimmed entries, blank rows dropped.
std::vector<PlanEntry> entries_from(const std::vector<EntryText>& rows);

Json to_json(const PlanEntry& entry);
Json to_json(const Plan& plan);
// A step if it reads as a work item, else a heading, else a paragraph.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, PlanEntry& out);
// Also reads the older key "steps" for "entries".
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Plan& out);

}  // namespace tolvane::models
