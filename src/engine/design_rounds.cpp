// A task's designs through the engine: the workspace the planning agent draws in, and keeping each
// proposed design's pages as a round of its own.

#include "engine.hpp"
#include "engine/designs.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "persistence/store.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace fs = std::filesystem;

Result<fs::path> Engine::design_workspace(const models::ProjectId& project,
                                          const models::TaskId& task) const {
    fs::path work = store_->designs_dir(project, task) / designs::WORK;
    std::error_code error;
    fs::create_directories(work, error);
    if (error)
        return std::unexpected(EngineError::store(persistence::store::StoreError::io_error(work, error)));
    return work;
}

Result<std::vector<std::uint64_t>> Engine::keep_designs(const models::Job& job, models::Plan& plan) const {
    auto task = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    if (task.stage != models::stage_of(job.kind))
        return std::unexpected(EngineError::moved_on(task.id, task.stage));
    return keep_task_designs(job.project_id, job.task_id, plan);
}

Result<std::vector<std::uint64_t>> Engine::keep_task_designs(const models::ProjectId& project,
                                                             const models::TaskId& task,
                                                             models::Plan& plan) const {
    const fs::path folder = store_->designs_dir(project, task);
    using models::DesignError;
    for (std::size_t d = 0; d < plan.designs.size(); ++d) {
        const auto& design = plan.designs[d];
        // The folder names paths under work/ and kept/, so it must be one plain name before any
        // file is read, copied or renamed for it.
        if (!designs::is_folder_name(design.folder))
            return std::unexpected(EngineError::design(DesignError{DesignError::Kind::BadFolder, d + 1}));
        for (const auto& state : design.states) {
            std::string page = fmt::format("{}/{}/{}", designs::WORK, design.folder, state.page);
            if (!designs::served_file(folder, page))
                return std::unexpected(EngineError::design(DesignError{
                    .kind = DesignError::Kind::MissingPage, .design = d + 1, .path = std::move(page)}));
        }
    }
    std::vector<std::uint64_t> kept;
    for (std::size_t d = 0; d < plan.designs.size(); ++d) {
        auto& design = plan.designs[d];
        auto made = designs::keep_round(folder, design);
        if (!made)
            return std::unexpected(EngineError::store(
                persistence::store::StoreError::io_error(folder / design.folder, made.error().error)));
        if (*made) kept.push_back(d + 1);
    }
    return kept;
}

}  // namespace tolvane::engine
