#include "models/project_view.hpp"

namespace tolvane::models {

Project Project::for_task(std::span<const AppliedSetting> overlay,
                          std::span<const CheckDefinition> checks) const {
    Project view = *this;
    // In the task's order: for one setting the last change wins.
    for (const auto& applied : overlay) applied.change.apply_to_view(view);
    view.default_checks.insert(view.default_checks.end(), checks.begin(), checks.end());
    return view;
}

}  // namespace tolvane::models
