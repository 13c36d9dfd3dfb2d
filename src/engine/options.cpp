// What a project's sandboxed runs were refused, so that the user can allow it.

#include "engine.hpp"
#include "proxy/proxy.hpp"

namespace tolvane::engine {

Result<void> Engine::note_refusal(const models::ProjectId& project, models::RefusalKind kind,
                                  std::string_view name, std::string_view example,
                                  models::Timestamp now) const {
    return update_project(project, now, [&](models::Project& p) -> Result<void> {
        p.note_refusal(kind, name, example, now);
        return {};
    });
}

void Engine::note_refused_hosts(const models::ProjectId& project, models::Timestamp now) const {
    // The project's label also takes the labels of its tasks' runs.
    std::vector<proxy::RefusedHost> refused = proxy::take_refused(project.to_string());
    if (refused.empty()) return;
    (void)update_project(project, now, [&](models::Project& p) -> Result<void> {
        for (const auto& host : refused)
            p.note_refusal(models::RefusalKind::Host, host.host, host.target, now);
        return {};
    });
}

}  // namespace tolvane::engine
