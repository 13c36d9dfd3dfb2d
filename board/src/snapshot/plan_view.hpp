#pragma once
// A plan as the views show it: its entries numbered for display, its progress, the outline of a long plan
// not yet approved, its designs and proposed setting changes, and, when it answers feedback on an earlier
// version, what changed between the two and where each of the user's comments now points.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/decision.hpp"
#include "models/item.hpp"
#include "models/plan.hpp"
#include "models/plan_round.hpp"
#include "models/stage.hpp"
#include "models/task.hpp"
#include "snapshot/card.hpp"
#include "snapshot/design_views.hpp"
#include "snapshot/setting_views.hpp"

namespace tolvane_board::snapshot {

struct HeadingEntry {
    std::string text;
    bool operator==(const HeadingEntry&) const = default;
};
struct ParagraphEntry {
    std::string text;
    bool operator==(const ParagraphEntry&) const = default;
};
struct StepEntry {
    std::uint64_t number = 0;  // from 1 over the whole plan's steps
    std::string title;
    std::string description;
    std::optional<std::string> reason = {};
    tolvane::models::ItemStatus status = tolvane::models::ItemStatus::Pending;
    bool open = false;  // in Building and not Done
    bool operator==(const StepEntry&) const = default;
};
using EntryView = std::variant<HeadingEntry, ParagraphEntry, StepEntry>;

struct ShapeView {
    std::vector<std::pair<std::optional<std::string>, std::uint64_t>> parts = {};
    std::uint64_t steps = 0;
    bool kept_whole = false;
    bool operator==(const ShapeView&) const = default;
};

struct SentTarget {
    struct AtPlace {
        tolvane::models::Place place;
        bool operator==(const AtPlace&) const = default;
    };
    struct AtEntry {
        std::size_t position = 0;  // in the newer plan
        bool operator==(const AtEntry&) const = default;
    };
    struct AtRemoved {
        std::size_t index = 0;  // into the round view's removed entries
        bool operator==(const AtRemoved&) const = default;
    };
    std::variant<AtPlace, AtEntry, AtRemoved> value;
    bool operator==(const SentTarget&) const = default;
};

struct SentComment {
    SentTarget target;
    std::string quote;
    std::string text;
    std::optional<std::string> answer = {};
    std::optional<tolvane::models::TextChange> change = {};
    std::uint64_t number = 0;
    bool skipped = false;
    bool operator==(const SentComment&) const = default;
};

struct RoundView {
    std::vector<tolvane::models::EntryChange> changes = {};
    std::optional<std::string> earlier_summary = {};
    std::vector<std::optional<std::pair<std::string, std::string>>> earlier_texts = {};
    std::vector<std::pair<std::size_t, EntryView>> removed = {};
    std::vector<SentComment> sent = {};
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> step_notes = {};
    std::uint64_t sent_count = 0;
    std::uint64_t settled_count = 0;
    std::uint64_t steps_added = 0;
    std::uint64_t steps_revised = 0;
    std::uint64_t steps_removed = 0;
    std::uint64_t decisions_settled = 0;
    bool operator==(const RoundView&) const = default;
};

struct PlanView {
    std::string summary;
    std::optional<std::string> approved = {};
    std::vector<EntryView> entries = {};
    std::uint64_t steps_done = 0;
    std::uint64_t steps_counted = 0;
    std::vector<std::string> demonstrations = {};
    std::vector<tolvane::models::Decision> decisions = {};
    std::optional<RoundView> revision = {};
    std::optional<ShapeView> shape = {};
    std::vector<DesignView> designs = {};
    std::vector<SettingView> settings = {};
    bool operator==(const PlanView&) const = default;
};

PlanView plan_view(TaskStage stage, const tolvane::models::Plan& plan, std::optional<RoundView> revision,
                   const tolvane::models::Plan* older, const std::filesystem::path& designs_dir,
                   std::span<const std::string> held_secrets, tolvane::models::Timestamp now);

RoundView revision(TaskStage stage, const tolvane::models::Plan& older, const tolvane::models::Plan& newer,
                   std::span<const tolvane::models::WorkItem> sent);

// The plans of the task's earlier planning rounds, oldest first, each with its round's number.
std::vector<std::pair<std::uint64_t, PlanView>> earlier_plans(const tolvane::models::Task& task,
                                                              const std::filesystem::path& designs_dir,
                                                              tolvane::models::Timestamp now);

std::vector<EntryView> entry_views(const tolvane::models::Plan& plan, TaskStage stage);
std::optional<ShapeView> shape_view(const tolvane::models::Plan& plan);

}  // namespace tolvane_board::snapshot
