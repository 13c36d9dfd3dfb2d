#pragma once
// The progress panels of a task: a header ("Progress" and a phrase in a colour) over a bordered list of
// marked lines, one per aspect of the work. Two producers fill it: the build panel of a task in Building
// (its agent, question, setup, conflicts, steps, notes, setting changes, checks, results and changed
// files) and the panel of a plan waiting for approval (its decisions, setting changes, designs and text).
// The lines are worked out first (`build_lines`, `draft_lines`) and drawn afterwards (`panel`), so that
// what they say can be read without drawing them.
//
//     if (auto p = progress::build(detail, busy, shown, actions)) column.child(std::move(*p));

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "diff/diff.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "walk/lens.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::task_panel::progress {

// What the panels show of the board's state: the things of the task still needing a verdict, whether the
// build panel's setting changes are open, the task's changed files once loaded for it, and the card of an
// open question, which the board draws while the frame is built.
struct Shown {
    std::vector<walk::Thing> needing;
    bool settings_open = false;
    const std::vector<tolvane::diff::FileDiff>* changes = nullptr;
    std::function<ui::AnyElement(const snapshot::QuestionView&)> question_card;
};

// What the lines' presses do: open a lens of a task, retry its stopped agent, show or hide the build
// panel's setting changes, and run the worktree's setup again.
struct Actions {
    ui::Handler<void(const tolvane::models::TaskId&, walk::Lens)> set_lens;
    ui::Handler<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&, ui::Window&)> retry;
    ui::Handler<void(const tolvane::models::TaskId&)> flip_settings;
    ui::Handler<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&)> rerun_setup;
};

enum class LineMark { Done, Working, Waiting, NeedsYou, Failed, ToReview };

struct LineLink {
    // Opens a lens of the task; shows "{words} ›".
    struct Open {
        walk::Lens lens;
        std::string_view words;
        bool operator==(const Open&) const = default;
    };
    // Retries the task's stopped agent.
    struct Retry {
        bool operator==(const Retry&) const = default;
    };
    std::variant<Open, Retry> value;
    bool operator==(const LineLink&) const = default;
};

struct Line {
    std::string_view name;
    LineMark mark = LineMark::Waiting;
    // Shown when there is no detail element; producers with an element still say here what it shows.
    std::string detail;
    std::optional<ui::AnyElement> detail_element = {};
    std::optional<ui::AnyElement> below = {};
    std::optional<LineLink> link = {};
    // Absent: no toggle; present: whether what it shows is open.
    std::optional<bool> toggle = {};
};

// What a producer decided: the header's phrase, its colour and the lines in order.
struct Lines {
    std::string summary;
    ui::Color colour;
    std::vector<Line> lines;
};

// The lens's words in a link's semantic label ("Setting changes" for `Settings`).
std::string_view lens_words(walk::Lens lens);

// The whole panel: the header, then the list box when there is a line.
ui::AnyElement panel(const snapshot::TaskDetail& detail, std::string summary, ui::Color colour,
                     std::vector<Line> lines, const Actions& actions);
// One line; `index` is its place in the panel from 0 and keys its controls' ids.
ui::AnyElement line_element(const snapshot::TaskDetail& detail, std::size_t index, Line line,
                            const Actions& actions);

// A task in Building: its lines and phrase; none in any other stage.
std::optional<Lines> build_lines(const snapshot::TaskDetail& detail, bool busy, const Shown& shown,
                                 const Actions& actions);
std::optional<ui::AnyElement> build(const snapshot::TaskDetail& detail, bool busy, const Shown& shown,
                                    const Actions& actions);
struct KeptPanel;
// `build` kept in `kept` (made when there is none): while `load` (which of the board's loads `detail` is,
// 0 when it isn't the board's own and is built every frame), whether the board is busy and what the panel
// reads of the board (what still needs a verdict, whether the setting changes are open, the changed
// files' count and lines) stay the same, a frame shows the element the last one built. A task with an
// open question is built every frame: the question's card is drawn from the board's own state.
std::optional<ui::AnyElement> kept_build(std::shared_ptr<KeptPanel>& kept, std::uint64_t load,
                                         const snapshot::TaskDetail& detail, bool busy, const Shown& shown,
                                         const Actions& actions);
// How many times the panel kept in `kept` was built rather than shown as the last frame built it.
std::uint64_t panels_built(const KeptPanel* kept);

// A task in Planning whose plan waits for approval: its lines and phrase, from the things still needing
// a verdict and the task's draft notes (a decision whose choice waits there to be sent is no longer
// open); none otherwise.
std::optional<Lines> draft_lines(const snapshot::TaskDetail& detail, const std::vector<walk::Thing>& needing,
                                 std::span<const feedback_draft::DraftNote> drafts = {});
std::optional<ui::AnyElement> draft(const snapshot::TaskDetail& detail,
                                    const std::vector<walk::Thing>& needing,
                                    std::span<const feedback_draft::DraftNote> drafts,
                                    const Actions& actions);

// The bar's colour of a count: green when done equals the total (0 of 0 too), else blue.
ui::Color count_colour(std::uint64_t done, std::uint64_t total);
// A bar filled to done ÷ total with "{done} of {total}" beside it.
ui::AnyElement count_bar(std::uint64_t done, std::uint64_t total);
// One capsule per check, in order, with a dot telling its state.
ui::AnyElement check_pills(const std::vector<snapshot::CheckView>& checks);

// The pieces of a round's summary that the round context places.
namespace summary {
// A caption in 11 px, weight 600, quiet: "CHECK BEFORE MERGING".
ui::AnyElement caption(std::string text);
// One caveat: the ask icon and the caveat's markdown.
ui::AnyElement caveat_row(std::string_view caveat);
// The caption "CHECK BEFORE MERGING" over the rows; none without caveats.
std::optional<ui::AnyElement> caveats(const std::vector<std::string>& caveats);
}  // namespace summary

}  // namespace tolvane_board::task_panel::progress
