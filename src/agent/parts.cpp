#include "agent/parts.hpp"

#include "agent/checker.hpp"
#include "agent/reviewer.hpp"
#include "agent/tools/build.hpp"
#include "agent/tools/merge.hpp"
#include "agent/tools/planning.hpp"
#include "agent/tools/preview.hpp"
#include "agent/tools/triage.hpp"
#include "checks/run.hpp"
#include "models/agent_kind.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "preview/pages/renderer.hpp"

namespace tolvane::agent::runner {

namespace {

using models::JobKind;

// Each kind's role server, one function per module.

// What draws a planning agent's designs: the preview pages of the run, when it has them.
tools::RendererRef design_renderer(const PartsContext&, const RoleInputs& inputs) {
    if (!inputs.design_previews) return nullptr;
    return std::make_shared<preview::pages::PreviewsRenderer>(inputs.design_previews);
}

std::shared_ptr<protocol::ToolServer> triage_tools(const PartsContext& context, const RoleInputs& inputs) {
    return tools::triage_server(context.engine, inputs.job, inputs.finished, inputs.progress,
                                inputs.feedback_shown);
}

std::shared_ptr<protocol::ToolServer> plan_tools(const PartsContext& context, const RoleInputs& inputs) {
    return tools::plan_server(context.engine, inputs.job, design_renderer(context, inputs), inputs.finished,
                              inputs.progress, inputs.feedback_shown);
}

// The run's `finished` flag is the one `request_replan` sets: a run stopped after sending the task
// back to planning has done what it should.
std::shared_ptr<protocol::ToolServer> build_tools(const PartsContext& context, const RoleInputs& inputs) {
    return tools::implement_server(context.engine, inputs.job, inputs.finished, inputs.progress,
                                   inputs.feedback_shown, inputs.run_check);
}

std::shared_ptr<protocol::ToolServer> merge_tools(const PartsContext& context, const RoleInputs& inputs) {
    return tools::merge_server(context.engine, inputs.job, inputs.run_check);
}

// ---- The run's checker and the checks' reviewer.

}  // namespace

std::shared_ptr<protocol::ToolServer> review_preview_tools(const review::ReviewPreviews& previews,
                                                           const models::Task& task, SharedRunState state) {
    return preview_tools::preview_server(preview_tools::PreviewTools::make(
        previews.engine, preview_tools::ReviewScope{task.project_id, task.id}, previews.servers,
        previews.previews, std::move(state)));
}

checking::ReviewerMaker reviewers(const PartsContext& context, RunLimits limits,
                                  std::shared_ptr<const AgentConfig> agent) {
    std::shared_ptr<const engine::Engine> engine = context.engine;
    std::optional<review::ReviewPreviews> previews;
    if (context.previews)
        previews = review::ReviewPreviews{context.engine, context.engine->servers(), context.previews,
                                          review_preview_tools};
    return [engine, limits, previews,
            agent =
                std::move(agent)]() -> std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError> {
        std::optional<AgentConfig> config;
        if (agent) {
            config = *agent;
        } else {
            auto found = AgentConfig::from_env(engine->data_dir());
            if (!found) return std::unexpected(checks::ReviewError::of(found.error()));
            config = std::move(*found);
        }
        auto made = review::AcpReviewer::make(engine, std::move(*config), limits);
        if (!made) return std::unexpected(std::move(made.error()));
        if (previews) made->with_previews(*previews);
        return std::make_unique<review::AcpReviewer>(std::move(*made));
    };
}

namespace {

// The run's checker (build and resolve jobs).
std::function<std::shared_ptr<RunChecker>(const CheckerInputs&)> checker_part(const PartsContext& context) {
    return [context](const CheckerInputs& inputs) -> std::shared_ptr<RunChecker> {
        auto servers = context.previews ? context.engine->servers() : nullptr;
        return checking::Checker::make(context.engine, reviewers(context, inputs.limits, inputs.agent),
                                       inputs.limits, std::move(servers), inputs.job, inputs.main_branch,
                                       inputs.workdir, inputs.feedback_shown);
    };
}

// The full preview tools of a session, over the engine's servers and the shared preview pages.
std::function<std::shared_ptr<protocol::ToolServer>(const models::Job&, SharedRunState)> preview_part(
    const PartsContext& context) {
    if (!context.previews) return {};
    return [context](const models::Job& job, SharedRunState state) {
        return preview_tools::preview_server(preview_tools::PreviewTools::make(
            context.engine, job, context.engine->servers(), context.previews, std::move(state)));
    };
}

// The checks' reviewer of a merge.
ReviewerPart reviewer_part(const PartsContext& context) {
    return [context](std::shared_ptr<const AgentConfig> agent, RunLimits limits) {
        return reviewers(context, limits, std::move(agent))();
    };
}

// The design critique of a finished plan: a reviewer of its own for each critique, made on the
// critique's thread.
std::function<CritiqueFn(std::shared_ptr<const AgentConfig>, RunLimits, const std::atomic<bool>*)>
critique_part(const PartsContext& context) {
    return [context](std::shared_ptr<const AgentConfig> agent, RunLimits limits,
                     const std::atomic<bool>* stop) -> CritiqueFn {
        auto make = reviewers(context, limits, std::move(agent));
        return [make, stop](const models::Task& task) -> std::expected<checks::Review, checks::ReviewError> {
            auto reviewer = make();
            if (!reviewer) return std::unexpected(std::move(reviewer.error()));
            (*reviewer)->stop_on(stop);
            return (*reviewer)->critique_designs(task);
        };
    };
}

}  // namespace

std::shared_ptr<protocol::ToolServer> role_server_for(const PartsContext& context, const RoleInputs& inputs) {
    switch (inputs.job.kind) {
        case JobKind::Triage:
            return triage_tools(context, inputs);
        case JobKind::Plan:
            return plan_tools(context, inputs);
        case JobKind::Build:
            return build_tools(context, inputs);
        case JobKind::Resolve:
            return merge_tools(context, inputs);
        case JobKind::Merge:
            break;  // merges are the engine's, with no session
    }
    return nullptr;
}

RunParts standard_parts(std::shared_ptr<engine::Engine> engine,
                        std::shared_ptr<preview::pages::Previews> previews) {
    PartsContext context{std::move(engine), std::move(previews)};
    RunParts parts;
    parts.checker = checker_part(context);
    parts.role_server = [context](const RoleInputs& inputs) { return role_server_for(context, inputs); };
    parts.preview_tools = preview_part(context);
    parts.reviewer = reviewer_part(context);
    parts.critique = critique_part(context);
    return parts;
}

}  // namespace tolvane::agent::runner
