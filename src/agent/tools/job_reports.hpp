#pragma once

// What the tools ask of the engine on behalf of a running job: each change refused once the task has
// left the stage of the job's kind ("task {} has moved on to {}").

#include "engine.hpp"
#include "models/item.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "models/task.hpp"

namespace tolvane::agent::tools {

// Finishes a step or feedback item of the job's task.
[[nodiscard]] engine::Result<engine::ItemOutcome> finish_job_item(const engine::Engine& engine,
                                                                  const models::Job& job,
                                                                  const models::ItemId& item,
                                                                  const models::ItemOutcome& finish,
                                                                  models::Timestamp now);

// Stores the plan as the task's proposed plan: it needs a step, and its designs must pass.
[[nodiscard]] engine::Result<models::Task> propose_job_plan(const engine::Engine& engine,
                                                            const models::Job& job, models::Plan plan,
                                                            models::Timestamp now);

// Notes which steps of the revised plan a feedback item led to.
[[nodiscard]] engine::Result<models::Task> note_item_steps(const engine::Engine& engine,
                                                           const models::Job& job,
                                                           std::uint64_t feedback_item,
                                                           std::vector<std::uint64_t> steps,
                                                           models::Timestamp now);

}  // namespace tolvane::agent::tools
