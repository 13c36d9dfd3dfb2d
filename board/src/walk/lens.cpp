/*
 * Turns a lens into its fixed label; the return after the switch answers for a value that matches
 * no enumerator, so a lens added without a case would read "Steps".
 */
#include "walk/lens.hpp"

namespace tolvane_board::walk {

std::string_view name(Lens lens) {
    switch (lens) {
        case Lens::Steps:
            return "Steps";
        case Lens::Results:
            return "Results";
        case Lens::Code:
            return "Code";
        case Lens::Preview:
            return "Preview";
        case Lens::Decisions:
            return "Decisions";
        case Lens::Designs:
            return "Designs";
        case Lens::Plan:
            return "Plan";
        case Lens::Settings:
            return "Settings";
    }
    return "Steps";
}

}  // namespace tolvane_board::walk
