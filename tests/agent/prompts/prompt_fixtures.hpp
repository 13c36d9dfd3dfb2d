/*
 * Builds valid model records from a few arguments, filling in the rest with constants that
 * expected texts can rely on. Tests call these functions and then change single fields on the copy
 * they get back, so nothing is shared between tests. The functions are inline because several test
 * sources include this header.
 */
#pragma once

// Small records for the prompt tests: fixed ids and times, so that texts can be compared whole.

#include <string>
#include <vector>

#include "models/check.hpp"
#include "models/feedback.hpp"
#include "models/ids.hpp"
#include "models/item.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/time.hpp"

namespace tolvane::testing::prompts {

// The text must be a valid timestamp, as the parsed value is dereferenced at once.
inline models::Timestamp at(const char* text) {
    return *models::parse_timestamp(text);
}

// Needs a whole UUID, not the eight-character form that prompts show.
inline models::TaskId task_id(const char* uuid) {
    return *models::TaskId::parse(uuid);
}

// Includes a login, so a test for a project without one has to reset it. The id is the one task()
// puts its tasks under.
inline models::Project project(std::string name = "shop", std::string description = "") {
    auto p = models::Project::make(*models::ProjectId::parse("0a1b2c3d-0000-4000-8000-000000000000"),
                                   std::move(name), std::move(description), "/home/me/shop",
                                   at("2026-01-01T00:00:00Z"),
                                   models::DevLogin{"dev@example.com", "pw-not-shown"});
    return p;
}

// Each call gives the same id, so a test with several tasks must set its own. The stage is
// assigned afterwards because make isn't given one.
inline models::Task task(std::string title = "Add search", std::string description = "",
                         models::TaskStage stage = models::TaskStage::Backlog) {
    auto t = models::Task::make(task_id("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35"),
                                *models::ProjectId::parse("0a1b2c3d-0000-4000-8000-000000000000"),
                                std::move(title), std::move(description), models::Priority::High, {},
                                at("2026-01-02T00:00:00Z"));
    t.stage = stage;
    return t;
}

inline models::WorkItem item(std::string title, models::ItemStatus status = models::ItemStatus::Pending) {
    models::WorkItem w;
    w.title = std::move(title);
    w.status = status;
    return w;
}

inline models::Feedback batch(std::vector<models::WorkItem> items,
                              models::TaskStage stage = models::TaskStage::Planning,
                              const char* given = "2026-01-03T00:00:00Z") {
    return models::Feedback{stage, at(given), std::nullopt, std::move(items)};
}

inline models::CheckDefinition command_check(std::string name, std::string command,
                                             std::vector<std::string> args = {}) {
    auto check = models::CheckDefinition::make(std::move(name),
                                               models::CheckKind(models::CommandCheck{command, args}));
    return check;
}

// Sets only the type and what it blocks; the other fields of the review keep their defaults, which
// also show in the checks section's text.
inline models::CheckDefinition review_check(std::string name,
                                            models::ReviewType type = models::ReviewType::Security,
                                            models::Blocks blocks = models::Blocks::Reviewers) {
    models::ReviewCheck review;
    review.review_type = type;
    review.blocks = blocks;
    return models::CheckDefinition::make(std::move(name), models::CheckKind(review));
}

}  // namespace tolvane::testing::prompts
