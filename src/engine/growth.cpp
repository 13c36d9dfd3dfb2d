// How much an agent's job may add to its task's record: the store refuses a record past its bound, and
// an agent that filled its task up to there would leave no room for the user's own changes.

#include "engine.hpp"
#include "models/job.hpp"
#include "models/lease.hpp"
#include "models/task.hpp"
#include "persistence/store.hpp"
#include "try.hpp"

namespace tolvane::engine {

std::uint64_t record_size(const models::Task& task) {
    return models::write_pretty(models::to_json(task)).size();
}

Result<void> Engine::within_job_growth(const models::Job& job, const models::Task& changed) const {
    const std::uint64_t size = record_size(changed);
    if (size + USER_RECORD_ROOM > persistence::store::MAX_RECORD_BYTES)
        return std::unexpected(EngineError::job_grew_too_much(size));
    auto lease = TRY_AS(store_->load_lease(job.project_id, job.task_id), EngineError::store);
    // A lease of before the size was kept bounds nothing but the room above.
    if (!lease || lease->record_bytes == 0) return {};
    const std::uint64_t at_claim = lease->record_bytes;
    if (size > at_claim + JOB_RECORD_GROWTH)
        return std::unexpected(EngineError::job_grew_too_much(size - at_claim));
    return {};
}

}  // namespace tolvane::engine
