#pragma once
// The results lens of a build: a narrow column of tabs, one per promised result and one for screenshots
// shown without one ("+"), each with the result's state as of the shown round, and beside them the result
// view of the chosen tab: its words, the screenshots large and in a strip, the texts of its latest round,
// the question when it couldn't be shown, the notes sent on its screenshots and the design beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "board/board.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"
#include "walk/evidence.hpp"

namespace tolvane_board::inspector::results {

using tolvane_board::shown::Evidence;

// A result's evidence as of the shown round.
struct Status {
    struct NotShownYet {
        bool operator==(const NotShownYet&) const = default;
    };
    struct NotShownSince {
        std::uint64_t round = 0;
        bool operator==(const NotShownSince&) const = default;
    };
    struct ShownAgain {
        bool operator==(const ShownAgain&) const = default;
    };
    struct NewThisRound {
        bool operator==(const NewThisRound&) const = default;
    };
    std::variant<NotShownYet, NotShownSince, ShownAgain, NewThisRound> value;

    struct Mark {
        ui::Color colour;
        std::string_view icon;
        std::string text;
    };
    static Status of(const Evidence& evidence, std::uint64_t round);
    static Mark mark(const Status& status);
    bool operator==(const Status&) const = default;
};

// The positions, ascending, of the screenshots presented by round r that show no promised result; one
// without a known round counts as presented in time.
std::vector<std::uint64_t> also_shown(const snapshot::TaskDetail& detail, std::uint64_t round);
// The tab the lens shows: a held choice while it fits, else the first result shown in the round, else
// result 1, else the "+" tab (0).
std::uint64_t chosen_tab(const snapshot::TaskDetail& detail, std::optional<std::uint64_t> held,
                         const std::vector<Evidence>& evidence, bool any_also, std::uint64_t round);

ui::AnyElement results_lens(Board& board, const snapshot::TaskDetail& detail, std::uint64_t round,
                            const std::optional<std::string>& preview, bool busy, BoardContext& cx,
                            float width);
ui::AnyElement result_row(std::uint64_t number, std::string text, std::string_view icon, ui::Color colour,
                          std::string label, bool selected, Act act, BoardContext& cx);

// What the result view shows of one tab.
struct ResultInput {
    std::uint64_t number = 0;  // 0: "Also shown"
    std::string title;
    std::vector<std::uint64_t> shots;
    std::vector<std::uint64_t> texts;
    std::optional<std::uint64_t> stale;
};
// The screenshot shown large: the held one while it is among the positions, else the first of the
// latest round; none without screenshots.
std::optional<std::uint64_t> chosen_shot(const snapshot::TaskDetail& detail,
                                         const std::vector<std::uint64_t>& shots,
                                         std::optional<std::uint64_t> held);
// The height a picture is drawn at in `width`: by its header's aspect, half the width when unreadable.
float picture_height(const std::optional<std::filesystem::path>& file, float width);
ui::AnyElement result_view(Board& board, const snapshot::TaskDetail& detail, const ResultInput& input,
                           const std::optional<std::string>& preview, bool busy, BoardContext& cx,
                           float width);

using RoundNote = std::pair<std::uint64_t, const snapshot::ReturnedComment*>;
// The returned notes, of every round, made on the screenshots at these positions.
std::vector<RoundNote> notes_on(const snapshot::TaskDetail& detail, const std::vector<std::uint64_t>& shots);
ui::AnyElement notes_box(const std::vector<RoundNote>& notes);

}  // namespace tolvane_board::inspector::results
