#pragma once
// The lens the user walks a task in, in the inspector: the Build chapter's (steps, results, code,
// preview) and those of a plan under review (decisions, designs, the plan, its setting changes). The
// board keeps the one chosen per task; the views draw and switch them.

#include <string_view>

namespace tolvane_board::walk {

enum class Lens { Steps, Results, Code, Preview, Decisions, Designs, Plan, Settings };
// "Steps", "Results", … as the lens switch names them.
std::string_view name(Lens lens);

}  // namespace tolvane_board::walk
