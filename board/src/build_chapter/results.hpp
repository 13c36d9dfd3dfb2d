#pragma once
// The results lens of a build: a narrow column of tabs, one per promised result and one for screenshots
// shown without one ("+"), each with the result's state as of the shown round, and beside them the result
// view of the chosen tab: its words, the screenshots large and in a strip, the texts of its latest round,
// the question when it couldn't be shown, the notes sent on its screenshots and the design beside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "build_chapter/shown.hpp"
#include "diff/diff.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "ui/list.hpp"
#include "ui/ready_ahead.hpp"
#include "walk/evidence.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::task_panel::results {

using tolvane_board::shown::Evidence;

// What a frame built of the lens, kept for the next frames that build it from the same again: the blocks
// of tabs and the result view.
struct KeptTabs;
// How many frames built the result view kept in `kept` rather than showing the one the frame before built.
std::uint64_t views_built(const KeptTabs* kept);
// Tabs go into the column in blocks of this many, each block built, kept and stood in for as one row:
// a frame lays out a few blocks rather than every tab in view, and a block that scrolls on keeps its
// place in the layout's memory. Each block in view is laid out and replayed every frame at a cost of its
// own besides its tabs', so blocks of eight tabs cost a scrolled frame less than blocks of four.
inline constexpr std::size_t TABS_PER_BLOCK = 8;
// How many blocks of tabs `kept` knows the height of at the column's width.
std::size_t blocks_measured(const KeptTabs* kept);
// How many times a frame painted a block of tabs by copying the picture an earlier frame left of it.
std::uint64_t block_pictures_copied(const KeptTabs* kept);
// How many times a frame painted a block of tabs tab by tab: with no picture of it yet, or where none
// could be copied or kept (the block cut by the view's edge, the pointer over it, no plain ground under it).
std::uint64_t blocks_painted(const KeptTabs* kept);
// Of those, how many were painted while the view's edge cut the block: they leave no picture to copy.
std::uint64_t cut_blocks_painted(const KeptTabs* kept);

// What the lens shows of the board's state: the result tab chosen for the task (none before a choice),
// the verdict said on a thing of its walk, the screenshot chosen in the strip of a (task, result) tab,
// where a presented screenshot's file is kept, the shown task's changed files once loaded, and the design
// beside what was built for result d, which the board draws while the frame is built.
struct Shown {
    std::optional<std::uint64_t> held;
    std::function<std::optional<walk::Verdict>(const walk::Thing&)> verdict;
    const std::map<std::pair<tolvane::models::TaskId, std::uint64_t>, std::uint64_t>* chosen_shots = nullptr;
    std::function<std::optional<std::filesystem::path>(std::string_view file)> screenshot_path;
    const std::vector<tolvane::diff::FileDiff>* changed = nullptr;
    std::function<std::optional<ui::AnyElement>(std::uint64_t demonstration)> beside_built;
    // The tabs' rows, each measured once, and the box that scrolls the lens: a plan promising many
    // results builds only the tabs in view. None: every tab is built.
    std::shared_ptr<ui::ColumnRows> tab_rows = {};
    std::optional<ui::ScrollHandle> scroll = {};
    // Where the tabs built in view (with `tab_rows`) and the result view are kept from one frame to the
    // next; none: every frame builds its own.
    std::shared_ptr<KeptTabs>* kept_tabs = nullptr;
    // Which of the board's loads `detail` is, 0 when it is not the board's own (a copy made for the
    // frame): a frame that builds the result view from the same load, round and choices as the last one
    // shows the last one's.
    std::uint64_t detail_version = 0;
};

// What the presses do: choose a task's result tab, show a presented screenshot large, choose one in a
// tab's strip, and the presses of the pieces around a result.
struct Actions {
    ui::Handler<void(const tolvane::models::TaskId&, std::uint64_t result)> show_result;
    ui::Handler<void(std::size_t screenshot)> show_screenshot;
    ui::Handler<void(const std::pair<tolvane::models::TaskId, std::uint64_t>& tab, std::uint64_t shot)>
        choose_shot;
    shown::Actions pieces;
};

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

// The faces and icons the lens draws, made ready in the board's idle time before a lens first opens: each
// face at its size, and each mark a tab or note may show in its colour at its size.
struct LensFace {
    ui::Font font;
    float size = 0;
    float line_height = 0;
};
struct LensIcon {
    std::string_view icon;
    ui::Color colour;
    float size = 0;
};
std::vector<LensFace> lens_faces();
std::vector<LensIcon> lens_icons();
// Glyphs the lens draws over grounds it knows, in a face, in pieces of text, each in the colours it is
// drawn in over the ground under it: for the idle time to find the face's places within a pixel and make the
// glyphs' pictures at every place before a lens first shows them. The tabs' numbers (their digits in the
// tab's face, not chosen and chosen), and of the captions under a result the commonest letters, the capitals
// a caption mostly begins with and the digits of the counts it tells: a caption's text is the agent's own and
// any letter may come; these few, in pieces of a handful each, keep the idle time's work and the pictures it
// leaves small.
struct LensGlyphs {
    LensFace face;
    std::vector<std::string_view> pieces;
    std::vector<ui::InkOnGround> inks;
    // The places within a device pixel each piece is drawn at, across and down.
    int across = 8;
    int down = 4;
};
// At `scale`: the set is smaller where each picture holds more pixels, so that what it leaves fits the room
// kept for glyphs' pictures at every scale.
std::vector<LensGlyphs> lens_glyphs(float scale);
// Short texts the lens shows as it opens, in a face and colour, for the idle time to shape ahead: the
// numbers of the tabs of a first screenful, not chosen and chosen.
struct LensTexts {
    LensFace face;
    ui::Color colour;
    std::vector<std::string> texts;
};
std::vector<LensTexts> lens_texts();

// The positions, ascending, of the screenshots presented by round r that show no promised result; one
// without a known round counts as presented in time.
std::vector<std::uint64_t> also_shown(const snapshot::TaskDetail& detail, std::uint64_t round);
// The tab the lens shows: a held choice while it fits, else the first result shown in the round, else
// result 1, else the "+" tab (0).
std::uint64_t chosen_tab(const snapshot::TaskDetail& detail, std::optional<std::uint64_t> held,
                         const std::vector<Evidence>& evidence, bool any_also, std::uint64_t round);

ui::AnyElement results_lens(const snapshot::TaskDetail& detail, std::uint64_t round,
                            const std::optional<std::string>& preview, bool busy, const Shown& shown,
                            const Actions& actions, float width);
ui::AnyElement result_row(std::uint64_t number, std::string text, std::string_view icon, ui::Color colour,
                          std::string label, bool selected, std::function<void(ui::Window&)> act);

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
ui::AnyElement result_view(const snapshot::TaskDetail& detail, const ResultInput& input,
                           const std::optional<std::string>& preview, bool busy, const Shown& shown,
                           const Actions& actions, float width);

using RoundNote = std::pair<std::uint64_t, const snapshot::ReturnedComment*>;
// The returned notes, of every round, made on the screenshots at these positions.
std::vector<RoundNote> notes_on(const snapshot::TaskDetail& detail, const std::vector<std::uint64_t>& shots);
ui::AnyElement notes_box(const std::vector<RoundNote>& notes);

}  // namespace tolvane_board::task_panel::results
