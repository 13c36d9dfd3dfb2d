/*
 * Names each spot in the inspector's texts with a short key: the two summaries get a bare word,
 * the other kinds a prefix and the spot's number, so Caption 2 and TextCaption 2 stay apart as
 * "caption-2" and "text-caption-2".
 */
#include "task_panel/words.hpp"

#include <fmt/format.h>

namespace tolvane_board::inspector::words {

std::string spot_key(const notes::Spot& spot) {
    using K = notes::Spot::Kind;
    switch (spot.kind) {
        case K::Summary:
            return "summary";
        case K::BuildSummary:
            return "build";
        case K::Demonstration:
            return fmt::format("show-{}", spot.number);
        case K::Caption:
            return fmt::format("caption-{}", spot.number);
        case K::TextCaption:
            return fmt::format("text-caption-{}", spot.number);
        case K::Suggestion:
            return fmt::format("suggestion-{}", spot.number);
        case K::DesignNote:
            return fmt::format("design-note-{}", spot.number);
        case K::Entry:
            return fmt::format("entry-{}", spot.number);
        case K::Details:
            return fmt::format("details-{}", spot.number);
    }
    // Every case returns, so only a kind that no case names ends here, with an empty key.
    return {};
}

}  // namespace tolvane_board::inspector::words
