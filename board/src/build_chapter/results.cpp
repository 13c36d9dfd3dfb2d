#include "build_chapter/results.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "build_chapter/round.hpp"
#include "build_chapter/shown.hpp"
#include "panel_blocks/blocks.hpp"
#include "task_checks/rows.hpp"
#include "ui/codec.hpp"
#include "ui/fonts.hpp"
#include "ui/kept_pictures.hpp"
#include "ui/paint.hpp"
#include "walk/walk.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/spared_rows.hpp"
#include "widgets/tooltip.hpp"

namespace tolvane_board::task_panel::results {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::TaskDetail;

namespace {

constexpr ui::Color DOCUMENT_SECONDARY = ui::Color::rgb(0xa9a79f);
constexpr ui::Color FRAME = ui::Color::rgb(0x1d2026);
// Between the result tabs.
constexpr float TAB_GAP = 2;
// The size of a tab's mark and of the icons in the view's lines.
constexpr float MARK = 12;

// The round the build rounds hold for a presented screenshot; 1 when they hold none.
std::uint64_t shot_round(const TaskDetail& detail, std::uint64_t position) {
    const auto& rounds = detail.build_rounds.shots;
    return position < rounds.size() ? rounds[position] : 1;
}

ui::Div serif(float size) {
    return ui::div().font_family(std::string(ui::TEXT_SERIF_FAMILY)).text_size(size);
}

ui::AnyElement picture(const std::filesystem::path& file, float width, float height, ui::ObjectFit fit) {
    auto box = ui::div().width(ui::px(width)).height(ui::px(height));
    auto image = ui::img(file).fit(fit).drawn_at({width, height}).size_full();
    // A picture cut to cover its box is clipped by the box's rounded corners. One drawn whole takes them
    // itself: the painter then writes its pixels inside the corners into the frame, where Qt's drawing
    // through a clip hands a large picture's rows to other threads and waits for them.
    if (fit == ui::ObjectFit::Cover)
        return std::move(box).rounded(2).overflow_hidden().child(std::move(image));
    return std::move(box).child(std::move(image).rounded(2));
}

}  // namespace

Status Status::of(const Evidence& e, std::uint64_t round) {
    auto latest = e.latest();
    if (!latest) return {NotShownYet{}};
    if (*latest < round) return {NotShownSince{*latest}};
    if (!e.earlier().empty()) return {ShownAgain{}};
    return {NewThisRound{}};
}

Status::Mark Status::mark(const Status& status) {
    if (std::holds_alternative<NewThisRound>(status.value))
        return {colour::ACCENT, "icons/plus.svg", "New this round"};
    if (std::holds_alternative<ShownAgain>(status.value))
        return {colour::ACCENT, "icons/progress.svg", "Shown again"};
    if (const auto* since = std::get_if<NotShownSince>(&status.value))
        return {colour::AMBER, "icons/clock.svg", fmt::format("Not shown since round {}", since->round)};
    return {colour::DIM, "icons/circle.svg", "Not shown yet"};
}

std::vector<LensFace> lens_faces() {
    const ui::FontFamily serif_family(ui::TEXT_SERIF_FAMILY), mono(ui::MONO_FAMILY);
    return {
        {.font = {.family = serif_family}, .size = 15, .line_height = 19},                  // a tab's number
        {.font = {.family = serif_family}, .size = 18, .line_height = 23},                  // the title
        {.font = {.family = serif_family, .italic = true}, .size = 14, .line_height = 18},  // captions
        {.font = {}, .size = 12, .line_height = 15},
        {.font = {}, .size = 11, .line_height = 14},
        {.font = {.family = mono}, .size = 11, .line_height = 14},  // a presented text
    };
}

std::vector<LensGlyphs> lens_glyphs(float scale) {
    const ui::FontFamily serif_family(ui::TEXT_SERIF_FAMILY);
    const ui::Font sans{}, sans_semibold{.weight = ui::WEIGHT_SEMIBOLD};
    // The lens's and the round's lines, and its small print.
    const LensFace line{.font = sans, .size = 12, .line_height = 15},
        line_semibold{.font = sans_semibold, .size = 12, .line_height = 15},
        small{.font = sans, .size = 11, .line_height = 14},
        small_semibold{.font = sans_semibold, .size = 11, .line_height = 14};
    // The round bar's chip as a task's first round shows it.
    static const std::string first_round = round::chip_label(1, 1, 1);
    // Past 1.5 each picture holds four times the pixels or more: of the title's letters only the
    // commonest are made ahead there, so that what the set leaves stays well within the room kept for
    // glyphs' pictures. The titles' large glyphs take long to picture: a few to a piece.
    const bool fine = scale > 1.5f;
    std::vector<std::string_view> title{"etaoi", "nsrh"};
    if (!fine) title.insert(title.end(), {"ldcum", "fpgw", "RSTACW"});
    // The task's title above the lens, its digits too (a title often ends in a number): its glyphs are
    // pictured only at 1, where they are under the size pictures are kept for.
    std::vector<std::string_view> task_title;
    if (!fine) task_title = {"etao", "insr", "hldc", "umfp", "gwyv", "STAC", "RBFM", "01234", "56789"};
    // The chapters' tabs above the round, and the counts among the task's facts above its title (steps,
    // screenshots shown): at 1 only, where the room left holds them.
    std::vector<std::string_view> muted{"Steps", "Code", "Preview"}, counts;
    // The buttons a result is judged by, and at 1 the next thing to judge, named beside them after "Next": a
    // result's number and what it shows, in the task's own words, so their commonest letters and the digits.
    std::vector<std::string_view> verdicts{"Looks right", "Comment", "Skip"}, next;
    if (!fine) {
        muted.insert(muted.end(), {"Task", "Plan", "01234", "56789"});
        counts = {"01234", "56789"};
        verdicts.insert(verdicts.end(), {"etaoinsrh", "ldcumfpgw", "ybvk", "STACRBFMDP", "0123456789·"});
        next = {"Next"};
    }
    return {
        {.face = {.font = {.family = serif_family}, .size = 15, .line_height = 19},
         .pieces = {"0123456789+"},
         .inks = {{DOCUMENT_SECONDARY, colour::PANEL}, {colour::TITLE, colour::HIGHLIGHT}}},
        {.face = {.font = {.family = serif_family, .italic = true}, .size = 14, .line_height = 18},
         .pieces = {"etaoinsrh", "ldcumfpgw", "TASWIC", "01234", "56789"},
         .inks = {{DOCUMENT_SECONDARY, colour::PANEL}}},
        // The chosen result's title.
        {.face = {.font = {.family = serif_family}, .size = 18, .line_height = 23},
         .pieces = std::move(title),
         .inks = {{colour::TITLE, colour::PANEL}},
         .down = 2},
        {.face = {.font = {.family = ui::FontFamily(ui::DISPLAY_SERIF_FAMILY), .weight = ui::WEIGHT_MEDIUM},
                  .size = 38,
                  .line_height = 46},
         .pieces = std::move(task_title),
         .inks = {{colour::TITLE, colour::PANEL}},
         .down = 2},
        // The round's own lines, which the lens opens under, each in the colour it shows in over its
        // ground, painted whole so that it is shaped as it shows as well as its glyphs pictured: the chosen
        // lens and round, the other lenses, the chapters' tabs and the count of steps above, the next thing
        // to judge, the steps left.
        {.face = line,
         .pieces = {"Results", first_round},
         .inks = {{colour::BODY, colour::HIGHLIGHT}},
         .down = 2},
        {.face = line, .pieces = std::move(muted), .inks = {{colour::MUTED, colour::PANEL}}, .down = 2},
        // The count of screenshots shown among the task's facts.
        {.face = line, .pieces = std::move(counts), .inks = {{colour::ACCENT, colour::PANEL}}, .down = 2},
        {.face = line,
         .pieces = {"steps to do", "Being worked on"},
         .inks = {{colour::DIM, colour::PANEL}},
         .down = 2},
        // The bar of verdicts, over its own ground.
        {.face = line, .pieces = std::move(verdicts), .inks = {{colour::BODY, colour::RAISED}}, .down = 2},
        {.face = line, .pieces = std::move(next), .inks = {{colour::MUTED, colour::RAISED}}, .down = 2},
        {.face = line_semibold, .pieces = {"Progress"}, .inks = {{colour::MUTED, colour::PANEL}}, .down = 2},
        {.face = small,
         .pieces = {"today yesterday", "0123456789:"},
         .inks = {{colour::DIM, colour::PANEL}},
         .down = 2},
        {.face = small_semibold,
         .pieces = {"WHAT CHANGED"},
         .inks = {{colour::DIM, colour::PANEL}},
         .down = 2}};
}

std::vector<LensTexts> lens_texts() {
    // About as many tabs as a tall window shows at once.
    constexpr int FIRST_TABS = 40;
    const LensFace number{
        .font = {.family = ui::FontFamily(ui::TEXT_SERIF_FAMILY)}, .size = 15, .line_height = 19};
    std::vector<std::string> numbers;
    for (int n = 1; n <= FIRST_TABS; ++n) numbers.push_back(std::to_string(n));
    return {{.face = number, .colour = DOCUMENT_SECONDARY, .texts = numbers},
            {.face = number, .colour = colour::TITLE, .texts = std::move(numbers)}};
}

std::vector<LensIcon> lens_icons() {
    std::vector<LensIcon> out;
    for (const Status& status : {Status{Status::NewThisRound{}}, Status{Status::ShownAgain{}},
                                 Status{Status::NotShownSince{1}}, Status{Status::NotShownYet{}}}) {
        auto mark = Status::mark(status);
        out.push_back({mark.icon, mark.colour, MARK});
    }
    out.push_back({"icons/check.svg", colour::GREEN, MARK});
    out.push_back({"icons/chevron-right.svg", colour::DIM, MARK});
    out.push_back({"icons/camera.svg", colour::DIM, MARK});
    out.push_back({"icons/comment.svg", colour::DIM, MARK});
    out.push_back({"icons/strike.svg", colour::AMBER, MARK});
    // Around the lens, as it first opens: the round's switch of lenses, the results' kicker, the Build
    // chapter's tab, and the icons of the buttons a result is judged by.
    for (std::string_view lens : {"icons/list.svg", "icons/code.svg", "icons/eye.svg"})
        out.push_back({lens, colour::DIM, MARK});
    out.push_back({"icons/camera.svg", colour::ACCENT, MARK});
    out.push_back({"icons/build.svg", colour::ACCENT, MARK});
    for (std::string_view verdict : {"icons/check.svg", "icons/comment.svg", "icons/chevron-right.svg"})
        out.push_back({verdict, colour::MUTED, MARK});
    return out;
}

std::vector<std::uint64_t> also_shown(const TaskDetail& detail, std::uint64_t round) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < detail.presented.size(); ++i) {
        if (detail.presented[i].demonstration) continue;
        if (i < detail.build_rounds.shots.size() && detail.build_rounds.shots[i] > round) continue;
        out.push_back(i);
    }
    return out;
}

std::uint64_t chosen_tab(const TaskDetail&, std::optional<std::uint64_t> held,
                         const std::vector<Evidence>& evidence, bool any_also, std::uint64_t round) {
    auto n = evidence.size();
    if (held && ((*held == 0 && any_also) || (*held >= 1 && *held <= n))) return *held;
    for (std::size_t d = 0; d < n; ++d)
        if (evidence[d].latest() == round) return d + 1;
    return n > 0 ? 1 : 0;
}

namespace {

// Makes `row` the tab: the caller hands in the box and puts it where it goes, built in place.
ui::Div&& tab_row(ui::Div&& row, std::uint64_t number, std::string text, std::string_view icon,
                  ui::Color mark_colour, std::string label, bool selected,
                  std::function<void(ui::Window&)> act) {
    std::move(row)
        .id("result", number)
        .flex_col()
        .items_center()
        .gap(ui::px(2))
        .padding_y(ui::rem(0.25f))
        .rounded(4)
        .cursor(ui::Cursor::PointingHand)
        .tooltip(widgets::tooltip(label))
        // The number's face, size and colour are the tab's own, so its text needs no box
        // of its own: a block holds fewer nodes to build, lay out and replay.
        .font_family(std::string(ui::TEXT_SERIF_FAMILY))
        .text_size(15)
        .text_color(selected ? colour::TITLE : DOCUMENT_SECONDARY)
        .child(ui::text(std::move(text)))
        .child(icons::icon(icon, mark_colour, MARK));
    if (selected)
        std::move(row).bg(colour::HIGHLIGHT);
    else
        std::move(row).hover(
            [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); });
    return rows::press(std::move(row), NodeRole::Tab, std::move(label), std::move(act));
}

// Gives `place` the height it stands at, where one is set.
ui::Div&& at_height(ui::Div&& place, std::optional<float> height) {
    if (height) std::move(place).height(ui::px(*height));
    return std::move(place);
}

std::uint64_t mixed(std::uint64_t key, std::uint64_t value) {
    return (key ^ value) * 0x100000001b3ull + (key >> 29);
}

// What a tab's height follows: its number and whether it is the chosen one (its mark is an icon of one
// size, its label a tooltip). Equal keys, tabs of equal height.
std::uint64_t tab_key(std::uint64_t number, bool selected) {
    return mixed(mixed(0x9e3779b97f4a7c15ull, number), selected);
}

// How many blocks not measured before a frame builds: 24 tabs' worth, more than a window shows.
constexpr std::size_t FRESH_BLOCKS_PER_FRAME = (24 + TABS_PER_BLOCK - 1) / TABS_PER_BLOCK;
// How long the window is left without a frame before one measures blocks out of view: the frames that
// open the lens, and those of a scroll, show what is in view and leave the rest to the idle time after.
constexpr ui::Duration MEASURE_WHEN_IDLE_FOR = std::chrono::milliseconds(50);

// What a tab is built from: equal facts, equal tabs. The "+" tab has number 0 and counts the others.
struct TabFacts {
    std::uint64_t number = 0;
    bool selected = false;
    Status status;
    std::optional<walk::Verdict> verdict;
    std::string_view title;
    std::size_t also = 0;
};

}  // namespace

struct KeptTabs {
    // What a block of tabs was built from.
    struct Block {
        tolvane::models::TaskId task;
        std::vector<TabFacts> tabs;  // each title in `titles`, which outlives the frame
        std::vector<std::string> titles;

        bool built_from(const tolvane::models::TaskId& t, const std::vector<TabFacts>& facts) const {
            if (t != task || facts.size() != tabs.size()) return false;
            for (std::size_t j = 0; j < facts.size(); ++j) {
                const TabFacts &a = facts[j], &b = tabs[j];
                if (a.number != b.number || a.selected != b.selected || a.status != b.status ||
                    a.verdict != b.verdict || a.title != titles[j] || a.also != b.also)
                    return false;
            }
            return true;
        }
    };
    std::weak_ptr<ui::ColumnRows> column;  // the rows it measured
    // Each block as it was last built, by its place in the column: one that scrolls out of view and back,
    // or that the frames measuring the column built, shows again as built while it is built from the
    // same, for as long as it stays among the latest let go.
    static constexpr std::size_t SPARE_BLOCKS = 256;
    semantics::SparedRows<Block> blocks{SPARE_BLOCKS};
    // Each block's height by its key, at the column's width.
    std::unordered_map<std::uint64_t, float> heights;
    float width = -1;
    // A tab's height as the last block without the chosen tab was measured at that width (none yet:
    // negative): what a block not measured yet is given meanwhile.
    float tab_height = -1;
    // The frame that measures the blocks out of view, asked for once the window has drawn none for a
    // while after the frame that last left some unmeasured; only that frame measures them, so frames drawn
    // for anything else (the lens shown again, a scroll) lay out what they show and no more.
    ui::Timer measure_later;
    std::size_t measure_asked_in = 0;
    bool measuring_out_of_view = false;
    void measure_when_idle(ui::Window& window) {
        const std::size_t frame = window.frames_drawn();
        if (measure_asked_in == frame) return;
        measure_asked_in = frame;
        // The timer is this one's: it goes with it.
        measure_later = window.app().after(MEASURE_WHEN_IDLE_FOR,
                                           [this, alive = window.alive_token(), w = &window, frame] {
                                               // A frame drawn since left none unmeasured (it would have
                                               // asked again): the lens is gone, or measured.
                                               if (!alive.lock() || w->frames_drawn() != frame) return;
                                               measuring_out_of_view = true;
                                               w->refresh();
                                           });
    }
    // Each result's evidence and the screenshots of no result, as of a round of one load of the detail.
    struct Facts {
        std::uint64_t load = 0;
        tolvane::models::TaskId task;
        std::uint64_t round = 0;
        std::size_t results = 0;
        std::vector<Evidence> evidence;
        std::vector<std::uint64_t> also;
    } facts;
    // The result view, by the key of everything it was built from.
    semantics::BuiltRows<std::uint64_t> view;
    std::uint64_t view_builds = 0;
    // Where the large screenshot's file is kept, as the board told it for a load of the detail: the
    // frames that show it from the same load again don't ask again.
    struct LargeFile {
        std::uint64_t load = 0;
        std::string name;
        std::optional<std::filesystem::path> path;
    } large_file;
    // The pixels a frame left where it painted a block of tabs over one plain colour, with nothing under
    // the pointer (see `ui::KeptPictures`): the latest used, within a count and a budget of pixels.
    ui::KeptPictures pictures{{.keeping = ui::KeptPictures::Keeping::LatestUsed,
                               .count = 32,
                               .pixels = std::int64_t{1} << 20,
                               .whole_in_clip = false}};
    std::uint64_t pictures_copied = 0;
    std::uint64_t blocks_painted = 0;
    std::uint64_t cut_blocks_painted = 0;
};

namespace {

// A block of tabs in its place in the column. While its height isn't known it is laid out there, as it
// is; then its place is a box of that height, the block laid out on its own inside it, so the column and
// everything around it keep the layout they had (and the layout's memory of it) as blocks come into view
// and go. A place whose block isn't built stays empty; one whose block is still to be measured asks for
// the frame that builds it.
class BlockPlace : public ui::Element {
  public:
    struct Of {
        std::uint64_t key = 0;
        std::size_t tabs = 0;
        bool chosen = false;  // holds the chosen tab
        bool unmeasured = false;
    };
    BlockPlace(std::shared_ptr<ui::Element> block, bool alone, std::shared_ptr<KeptTabs> kept, Of of)
        : block_(std::move(block)), alone_(alone), kept_(std::move(kept)), of_(of) {}

  protected:
    ui::LayoutId request_layout(ui::Window& window) override {
        if (block_ && !alone_) return block_->layout(window);
        static const ui::Style fill = [] {
            ui::Style s;
            s.flex_grow = 1;
            return s;
        }();
        static const std::uint64_t fill_key = ui::LayoutTree::style_key(fill);
        // A place still to be measured is prepainted wherever it stands, out of view too: it asks for
        // the frame that measures its block.
        prepaint_needed_ = block_ != nullptr || of_.unmeasured;
        return window.layout_tree().add_leaf(
            fill, fill_key,
            [](std::optional<float> w, std::optional<float> h, ui::AvailableSpace, ui::AvailableSpace) {
                return ui::Size{w.value_or(0), h.value_or(0)};
            },
            0x7ab5);
    }

    void prepaint(ui::Window& window, ui::Bounds bounds) override {
        if (!block_) {
            ink_ = ui::Bounds{bounds.origin, {0, 0}};
            // In view unbuilt (the column moved): the next frame builds it. Out of view and not measured
            // yet: a frame once the window is idle.
            if (bounds.size.height > 0 && bounds.intersects(window.content_mask()))
                window.refresh();
            else if (of_.unmeasured)
                kept_->measure_when_idle(window);
            return;
        }
        float height = bounds.size.height;
        if (alone_) {
            // A block laid out in the last frame adds the nodes it added then, as kept elements do.
            height = lay_out_kept_alone(window, *block_,
                                        {bounds.size.width, std::numeric_limits<float>::infinity()})
                         .height;
            // Taller or shorter than its place: the next frame gives it the room it takes.
            if (std::abs(height - bounds.size.height) > 0.5f) window.refresh();
        }
        if (std::abs(kept_->width - bounds.size.width) > 0.5f) {
            kept_->heights.clear();
            kept_->tab_height = -1;
            kept_->width = bounds.size.width;
        }
        kept_->heights[of_.key] = height;
        if (!of_.chosen && of_.tabs > 0) {
            const auto tabs = static_cast<float>(of_.tabs);
            kept_->tab_height = (height - (tabs - 1) * TAB_GAP) / tabs;
        }
        // A block the last frame showed at this size leaves again what its prepaint left then.
        window.prepaint_kept(*block_, {bounds.origin, {bounds.size.width, height}});
        ink_ = block_->ink();
    }

    void paint(ui::Window& window) override {
        if (!block_) return;
        // From the block's picture where one holds, else painted (keeping the picture it leaves).
        switch (kept_->pictures.paint(window, block_, *block_)) {
            case ui::KeptPictures::Painted::Copied:
                ++kept_->pictures_copied;
                break;
            // Kept by latest use, a picture is left unkept only where the frame's pixels were not read.
            case ui::KeptPictures::Painted::Unkept:
                ++kept_->cut_blocks_painted;
                ++kept_->blocks_painted;
                break;
            case ui::KeptPictures::Painted::Kept:
                ++kept_->blocks_painted;
                break;
            case ui::KeptPictures::Painted::Not:
                ++kept_->blocks_painted;
                block_->paint_now(window);
                break;
        }
    }

  private:
    std::shared_ptr<ui::Element> block_;
    bool alone_;
    std::shared_ptr<KeptTabs> kept_;
    Of of_;
};

}  // namespace

ui::AnyElement result_row(std::uint64_t number, std::string text, std::string_view icon,
                          ui::Color mark_colour, std::string label, bool selected,
                          std::function<void(ui::Window&)> act) {
    return tab_row(ui::div(), number, std::move(text), icon, mark_colour, std::move(label), selected,
                   std::move(act));
}

ui::AnyElement results_lens(const TaskDetail& detail, std::uint64_t round,
                            const std::optional<std::string>& preview, bool busy, const Shown& shown,
                            const Actions& actions, float width) {
    std::size_t n = detail.plan ? detail.plan->demonstrations.size() : 0;
    // What the tabs read of the detail, worked out once for each load of it and round.
    KeptTabs::Facts worked;
    KeptTabs::Facts* facts = &worked;
    if (shown.kept_tabs && shown.detail_version != 0) {
        auto& slot = *shown.kept_tabs;
        if (!slot) slot = std::make_shared<KeptTabs>();
        facts = &slot->facts;
    }
    if (facts == &worked || facts->load != shown.detail_version || facts->task != detail.id ||
        facts->round != round || facts->results != n)
        *facts = {.load = shown.detail_version,
                  .task = detail.id,
                  .round = round,
                  .results = n,
                  .evidence = Evidence::of_all(detail, n, round),
                  .also = also_shown(detail, round)};
    const auto& evidence = facts->evidence;
    const auto& also = facts->also;
    if (n == 0 && also.empty())
        return ui::div()
            .id("results-lens")
            .text_size(12)
            .text_color(colour::DIM)
            .child(ui::text("Nothing to show yet"));

    auto c = chosen_tab(detail, shown.held, evidence, !also.empty(), round);

    ui::Div tabs;
    std::move(tabs).id("result-tabs").flex_col().flex_shrink_0().width(ui::px(44)).gap(ui::px(TAB_GAP));
    auto choose = [&actions, task = detail.id](std::uint64_t d) {
        return [show = actions.show_result, task, d](ui::Window&) { show(task, d); };
    };
    // Tab k of the column: result k + 1, then the "+" tab. Its mark and label are read only for the tabs
    // built: neither changes its height.
    const std::size_t count = n + (also.empty() ? 0 : 1);
    auto facts_of = [&](std::size_t k) {
        if (k == n)
            return TabFacts{.number = 0,
                            .selected = c == 0,
                            .status = {},
                            .verdict = {},
                            .title = {},
                            .also = also.size()};
        const std::uint64_t d = k + 1;
        return TabFacts{.number = d,
                        .selected = d == c,
                        .status = Status::of(evidence[k], round),
                        .verdict = shown.verdict(walk::Thing::result(d)),
                        .title = detail.plan->demonstrations[k],
                        .also = 0};
    };
    auto build = [&](ui::Div&& into, const TabFacts& f) -> ui::Div&& {
        if (f.number == 0)
            return tab_row(std::move(into), 0, "+", "icons/camera.svg", colour::DIM,
                           fmt::format("Also shown, not a promised result: {}", f.also), f.selected,
                           choose(0));
        auto mark = Status::mark(f.status);
        if (f.verdict == walk::Verdict::LooksRight) {
            mark = {colour::GREEN, "icons/check.svg", fmt::format("{} · looks right", mark.text)};
        } else if (f.verdict == walk::Verdict::Skipped) {
            mark = {colour::DIM, "icons/chevron-right.svg", fmt::format("{} · skipped", mark.text)};
        }
        auto label = fmt::format("{}: {}", f.title, mark.text);
        return tab_row(std::move(into), f.number, std::to_string(f.number), mark.icon, mark.colour,
                       std::move(label), f.selected, choose(f.number));
    };
    ui::ColumnRows* rows = shown.tab_rows && shown.scroll ? shown.tab_rows.get() : nullptr;
    if (!rows) {
        for (std::size_t k = 0; k < count; ++k) std::move(tabs).child(build(ui::div(), facts_of(k)));
    } else {
        // Only the blocks in view are built, and those whose height isn't known yet; the blocks built
        // before from the same again show as they were.
        std::shared_ptr<KeptTabs> fresh;
        std::shared_ptr<KeptTabs>& slot = shown.kept_tabs ? *shown.kept_tabs : fresh;
        if (!slot) slot = std::make_shared<KeptTabs>();
        KeptTabs& kept = *slot;
        const bool same_column = kept.column.lock() == shown.tab_rows;
        if (!same_column) kept.heights.clear();
        kept.column = shown.tab_rows;
        auto built = kept.blocks.frame(same_column);
        const std::size_t blocks = (count + TABS_PER_BLOCK - 1) / TABS_PER_BLOCK;
        auto first_of = [](std::size_t b) { return b * TABS_PER_BLOCK; };
        auto end_of = [count](std::size_t b) { return std::min(count, (b + 1) * TABS_PER_BLOCK); };
        std::vector<std::uint64_t> keys;
        keys.reserve(blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint64_t key = 0x2545f4914f6cdd1dull;
            for (std::size_t k = first_of(b); k < end_of(b); ++k) {
                const std::uint64_t number = k == n ? 0 : k + 1;
                key = mixed(key, tab_key(number, number == c));
            }
            keys.push_back(key);
        }
        rows->begin(keys, *shown.scroll);
        std::vector<TabFacts> facts;
        auto block_at = [&](std::size_t b) -> std::shared_ptr<ui::Element> {
            facts.clear();
            for (std::size_t k = first_of(b); k < end_of(b); ++k) facts.push_back(facts_of(k));
            return built.row(
                b, [&](const KeptTabs::Block& was) { return was.built_from(detail.id, facts); },
                [&] {
                    // The block and its tabs built where they are kept.
                    std::pair<ui::Div, KeptTabs::Block> made;
                    std::move(made.first).flex_col().gap(ui::px(TAB_GAP));
                    for (const TabFacts& f : facts) std::move(made.first).child(build(ui::div(), f));
                    KeptTabs::Block& from = made.second;
                    from = {.task = detail.id, .tabs = facts, .titles = {}};
                    from.titles.reserve(facts.size());
                    for (TabFacts& f : from.tabs) {
                        from.titles.emplace_back(f.title);
                        f.title = {};
                    }
                    return made;
                });
        };
        // The blocks whose height isn't known yet are built and measured a few a frame, those in view
        // first, so the frame that opens a long column isn't the one that lays out every tab in it; those
        // out of view only in the frames the window draws for them once idle. The others stand meanwhile
        // at the height of the tabs measured so far.
        std::vector<const float*> known(blocks, nullptr);
        std::vector<bool> now(blocks, false);
        std::size_t budget = FRESH_BLOCKS_PER_FRAME;
        for (std::size_t b = 0; b < blocks; ++b)
            if (auto height = kept.heights.find(keys[b]); height != kept.heights.end())
                known[b] = &height->second;
        for (bool in_view : {true, false}) {
            if (!in_view && !kept.measuring_out_of_view) break;
            for (std::size_t b = 0; b < blocks && budget > 0; ++b)
                if (!known[b] && !now[b] && rows->shows(b) == in_view) {
                    now[b] = true;
                    --budget;
                }
        }
        kept.measuring_out_of_view = false;
        for (std::size_t b = 0; b < blocks; ++b) {
            // A run of blocks measured before and out of reach stands as one box.
            std::size_t run = b;
            while (run < blocks && known[run] && !now[run] && !rows->shows(run)) ++run;
            if (run - b >= 2) {
                std::move(tabs).child(rows->spacers(b, run, TAB_GAP));
                b = run - 1;
                continue;
            }
            const std::size_t in_block = end_of(b) - first_of(b);
            const bool chosen = c == 0 ? end_of(b) > n : c - 1 >= first_of(b) && c - 1 < end_of(b);
            std::shared_ptr<ui::Element> block =
                now[b] || (known[b] && rows->shows(b)) ? block_at(b) : nullptr;
            std::optional<float> height;
            if (known[b]) {
                height = *known[b];
            } else if (!now[b] && kept.tab_height >= 0) {
                const auto tabs = static_cast<float>(in_block);
                height = tabs * kept.tab_height + (tabs - 1) * TAB_GAP;
            }
            // The place is built where the column's rows take it.
            std::move(tabs).child(
                rows->measured(b, at_height(ui::div().flex_col().flex_shrink_0(), height)
                                      .child(BlockPlace(std::move(block), known[b] != nullptr, slot,
                                                        {.key = keys[b],
                                                         .tabs = in_block,
                                                         .chosen = chosen,
                                                         .unmeasured = !known[b] && !now[b]}))));
        }
    }
    ui::AnyElement column =
        rows ? ui::AnyElement(rows->column(std::move(tabs))) : ui::AnyElement(std::move(tabs));

    ResultInput input;
    input.number = c;
    if (c >= 1) {
        const auto& e = evidence[c - 1];
        input.title = detail.plan->demonstrations[c - 1];
        for (const auto& [position, r] : e.screenshots) input.shots.push_back(position);
        auto latest = e.latest();
        for (const auto& [position, r] : e.texts)
            if (r == latest) input.texts.push_back(position);
        if (latest && *latest < round) input.stale = *latest;
    } else {
        input.title = "Also shown";
        input.shots = also;
    }
    return ui::div()
        .id("results-lens")
        .flex_row()
        .items_start()
        .gap(ui::rem(0.75f))
        .child(std::move(column))
        .child(ui::div().flex_1().min_width(ui::px(0)).child(
            result_view(detail, input, preview, busy, shown, actions, width - 62)));
}

std::optional<std::uint64_t> chosen_shot(const TaskDetail& detail, const std::vector<std::uint64_t>& shots,
                                         std::optional<std::uint64_t> held) {
    if (shots.empty()) return std::nullopt;
    if (held && std::find(shots.begin(), shots.end(), *held) != shots.end()) return held;
    std::uint64_t latest = 0;
    for (auto s : shots) latest = std::max(latest, shot_round(detail, s));
    for (auto s : shots)
        if (shot_round(detail, s) == latest) return s;
    return std::nullopt;
}

float picture_height(const std::optional<std::filesystem::path>& file, float width) {
    if (file) {
        // The size is in the header: the first few kilobytes are enough for either format. A stored
        // screenshot never changes, so each file's is read once, not on every frame.
        static std::unordered_map<std::string, std::optional<ui::codec::Dimensions>> sizes;
        auto [at, fresh] = sizes.try_emplace(file->string());
        if (fresh) {
            if (sizes.size() > 4096) {
                sizes.clear();
                at = sizes.try_emplace(file->string()).first;
            }
            auto size = ui::codec::file_dimensions(*file);
            // One that can't be read yet is tried again.
            if (!size) {
                sizes.erase(at);
                return width * 0.5f;
            }
            at->second = *size;
        }
        if (at->second && at->second->width > 0)
            return width * static_cast<float>(at->second->height) / static_cast<float>(at->second->width);
    }
    return width * 0.5f;
}

std::vector<RoundNote> notes_on(const TaskDetail& detail, const std::vector<std::uint64_t>& shots) {
    std::vector<std::string_view> files;
    for (auto s : shots)
        if (s < detail.presented.size()) files.push_back(detail.presented[s].screenshot.file);
    std::vector<RoundNote> out;
    for (const auto& [round, note] : detail.build_rounds.returned)
        if (note.shot && std::find(files.begin(), files.end(), *note.shot) != files.end())
            out.emplace_back(round, &note);
    return out;
}

ui::AnyElement notes_box(const std::vector<RoundNote>& notes) {
    auto box = ui::div()
                   .id("result-notes")
                   .flex_col()
                   .gap(ui::rem(0.25f))
                   .padding(ui::rem(0.5f))
                   .rounded(6)
                   .border(1)
                   .border_color(colour::BORDER);
    for (const auto& [round, note] : notes) {
        auto entry = ui::div()
                         .flex_col()
                         .gap(ui::px(2))
                         .text_size(12)
                         .child(ui::div()
                                    .flex_row()
                                    .items_center()
                                    .gap(ui::rem(0.25f))
                                    .text_size(11)
                                    .text_color(colour::DIM)
                                    .child(icons::icon("icons/comment.svg", colour::DIM, 12))
                                    .child(ui::text(fmt::format("Round {}", round))))
                         .child(ui::div().text_color(colour::BODY).child(ui::text(note->said)));
        if (note->answer)
            std::move(entry).child(
                ui::div()
                    .flex_row()
                    .items_start()
                    .gap(ui::rem(0.25f))
                    .text_color(colour::MUTED)
                    .child(note->skipped ? icons::icon("icons/strike.svg", colour::AMBER, 12)
                                         : icons::icon("icons/check.svg", colour::GREEN, 12))
                    .child(ui::div().flex_1().min_width(ui::px(0)).child(ui::text(*note->answer))));
        std::move(box).child(std::move(entry));
    }
    return box;
}

std::uint64_t views_built(const KeptTabs* kept) {
    return kept ? kept->view_builds : 0;
}

std::size_t blocks_measured(const KeptTabs* kept) {
    return kept ? kept->heights.size() : 0;
}

std::uint64_t block_pictures_copied(const KeptTabs* kept) {
    return kept ? kept->pictures_copied : 0;
}

std::uint64_t blocks_painted(const KeptTabs* kept) {
    return kept ? kept->blocks_painted : 0;
}

std::uint64_t cut_blocks_painted(const KeptTabs* kept) {
    return kept ? kept->cut_blocks_painted : 0;
}

namespace {

std::uint64_t mixed_text(std::uint64_t key, std::string_view text) {
    return mixed(mixed(key, std::hash<std::string_view>{}(text)), text.size());
}

std::uint64_t mixed_size(std::uint64_t key, float size) {
    return mixed(key, std::bit_cast<std::uint32_t>(size));
}

// Where the file of the screenshot shown large is kept: asked of the board once for each load of the
// detail and file, and again while it tells none.
std::optional<std::filesystem::path> large_path(const Shown& shown, std::string_view name) {
    if (!shown.kept_tabs || shown.detail_version == 0) return shown.screenshot_path(name);
    auto& slot = *shown.kept_tabs;
    if (!slot) slot = std::make_shared<KeptTabs>();
    auto& kept = slot->large_file;
    if (kept.load != shown.detail_version || kept.name != name || !kept.path)
        kept = {.load = shown.detail_version, .name = std::string(name), .path = shown.screenshot_path(name)};
    return kept.path;
}

}  // namespace

ui::AnyElement result_view(const TaskDetail& detail, const ResultInput& input,
                           const std::optional<std::string>& preview, bool busy, const Shown& shown,
                           const Actions& actions, float width) {
    auto d = input.number;
    std::optional<std::uint64_t> held;
    auto tab = std::make_pair(detail.id, d);
    if (shown.chosen_shots)
        if (auto it = shown.chosen_shots->find(tab); it != shown.chosen_shots->end()) held = it->second;
    // The shot shown large, if any: one the task still presents.
    const auto picked = chosen_shot(detail, input.shots, held);
    const bool large = picked && *picked < detail.presented.size();
    const std::uint64_t chosen = large ? *picked : 0;
    std::optional<std::filesystem::path> large_file;
    float large_height = 0;
    if (large) {
        large_file = large_path(shown, detail.presented[chosen].screenshot.file);
        if (large_file) large_height = picture_height(large_file, width);
    }

    // Everything from the title to the notes, built from the detail's load, the tab and the shot chosen,
    // the round, the preview's address, whether the board is busy, the width, the large picture's height
    // (its file's header may be read only later) and which of its files the loaded changes hold.
    auto build = [&] {
        auto view =
            ui::div()
                .flex_col()
                .gap(ui::rem(0.5f))
                .child(
                    serif(18).line_height(ui::px(23)).text_color(colour::TITLE).child(ui::text(input.title)));
        if (input.stale) std::move(view).child(shown::stale_line(*input.stale));
        if (d >= 1) {
            std::optional<std::uint64_t> approved;
            for (const auto& [round, note] : detail.build_rounds.returned)
                if (note.approved && note.demonstration == d)
                    approved = std::max(approved.value_or(0), round);
            if (approved)
                std::move(view).child(
                    ui::div()
                        .id("result-approved")
                        .flex_row()
                        .items_center()
                        .gap(ui::rem(0.25f))
                        .text_size(12)
                        .text_color(colour::GREEN)
                        .child(icons::icon("icons/check.svg", colour::GREEN, 12))
                        .child(ui::text(fmt::format("You said it looks right in round {}", *approved))));
        }
        std::uint64_t latest = 0;
        for (auto s : input.shots) latest = std::max(latest, shot_round(detail, s));
        if (large) {
            auto i = static_cast<std::size_t>(chosen);
            const auto& shot = detail.presented[i];
            if (auto files = shown::files_behind(shown.changed, i, shot, actions.pieces))
                std::move(view).child(std::move(*files));
            if (auto page = shown::page_and_steps(i, shot, preview, busy, actions.pieces))
                std::move(view).child(std::move(*page));
            if (large_file) {
                auto picture_box = ui::div()
                                       .id("result-shot", i)
                                       .flex_col()
                                       .gap(ui::rem(0.25f))
                                       .cursor(ui::Cursor::PointingHand)
                                       .tooltip(widgets::tooltip("See it large, and note on it"))
                                       .child(ui::div().padding(ui::px(3)).rounded(3).bg(FRAME).child(picture(
                                           *large_file, width, large_height, ui::ObjectFit::Contain)));
                std::move(view).child(
                    rows::press(std::move(picture_box), NodeRole::Button, fmt::format("Screenshot {}", i + 1),
                                [show = actions.show_screenshot, i](ui::Window&) { show(i); }));
            }
            std::move(view).child(
                serif(14).italic().text_color(DOCUMENT_SECONDARY).child(ui::text(shot.caption)));
        }
        if (input.shots.size() >= 2) {
            auto strip = ui::div().id("result-strip-row").flex_row().flex_wrap().gap(ui::rem(0.5f));
            for (auto s : input.shots) {
                if (s >= detail.presented.size()) continue;
                auto file = shown.screenshot_path(detail.presented[s].screenshot.file);
                if (!file) continue;
                auto r = shot_round(detail, s);
                auto thumb =
                    ui::div()
                        .id("result-strip", s)
                        .flex_col()
                        .gap(ui::px(2))
                        .cursor(ui::Cursor::PointingHand)
                        .opacity(r != latest ? 0.6f : 1.0f)
                        .child(ui::div()
                                   .padding(ui::px(2))
                                   .rounded(3)
                                   .border(1)
                                   .border_color(large && chosen == s ? colour::ACCENT : colour::BORDER)
                                   .child(picture(*file, 96, 56, ui::ObjectFit::Cover)))
                        .child(ui::div()
                                   .text_size(11)
                                   .text_color(colour::DIM)
                                   .child(ui::text(fmt::format("Round {}", r))));
                std::move(strip).child(
                    rows::press(std::move(thumb), NodeRole::Button, fmt::format("Screenshot {}", s + 1),
                                [choose = actions.choose_shot, tab, s](ui::Window&) { choose(tab, s); }));
            }
            std::move(view).child(std::move(strip));
        }
        for (auto t : input.texts) {
            if (t >= detail.presented_text.size()) continue;
            const auto& text = detail.presented_text[t];
            std::move(view).child(
                ui::div()
                    .id("result-text", t)
                    .flex_col()
                    .gap(ui::rem(0.25f))
                    .child(ui::div()
                               .padding(ui::rem(0.5f))
                               .rounded(4)
                               .bg(FRAME)
                               .font_family(std::string(ui::MONO_FAMILY))
                               .text_size(11)
                               .text_color(colour::MUTED)
                               .child(ui::text(text.text)))
                    .child(serif(14).italic().text_color(DOCUMENT_SECONDARY).child(ui::text(text.caption))));
        }
        if (d >= 1)
            if (auto card = shown::unshown_card(detail, d, busy, actions.pieces))
                std::move(view).child(std::move(*card));
        if (auto notes = notes_on(detail, input.shots); !notes.empty())
            std::move(view).child(notes_box(notes));
        return view;
    };

    ui::Div view;
    std::move(view).id("result-view").flex_col().gap(ui::rem(0.5f));
    if (shown.kept_tabs && shown.detail_version != 0) {
        std::uint64_t key = mixed(0x51ed270b27a3c2f9ull, shown.detail_version);
        key = mixed(key, std::hash<tolvane::models::TaskId>{}(detail.id));
        key = mixed(mixed(key, d), held.value_or(std::numeric_limits<std::uint64_t>::max()));
        key = mixed(mixed(key, input.stale.value_or(0)), busy);
        key = mixed_text(mixed(key, preview.has_value()), preview.value_or(std::string()));
        key = mixed_size(mixed_size(key, width), large_height);
        key = mixed(key, large_file.has_value());
        for (auto s : input.shots) key = mixed(key, s);
        key = mixed(key, 0xfeedu);
        for (auto t : input.texts) key = mixed(key, t);
        key = mixed_text(key, input.title);
        key = mixed(key, shown.changed != nullptr);
        if (large && shown.changed) {
            for (const auto& path : detail.presented[chosen].files) {
                std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
                for (std::size_t p = 0; p < shown.changed->size(); ++p)
                    if ((*shown.changed)[p].path == path) {
                        position = p;
                        break;
                    }
                key = mixed(key, position);
            }
        }
        auto& slot = *shown.kept_tabs;
        if (!slot) slot = std::make_shared<KeptTabs>();
        KeptTabs& kept = *slot;
        auto frame = kept.view.frame(true);
        std::move(view).child(ui::Kept(frame.row(
            0, [key](std::uint64_t was) { return was == key; },
            [&] {
                ++kept.view_builds;
                return std::pair{build(), key};
            })));
    } else {
        std::move(view).child(build());
    }
    if (d >= 1)
        if (auto beside = shown.beside_built(d)) std::move(view).child(std::move(*beside));
    // A promised result is shown by a screenshot: texts told about it leave it waiting for one.
    if (d >= 1 && input.shots.empty() && detail.stage == tolvane::models::TaskStage::Building)
        std::move(view).child(ui::div()
                                  .id("not-shown-yet")
                                  .text_size(12)
                                  .text_color(colour::DIM)
                                  .child(ui::text("Not shown yet")));
    return view;
}

}  // namespace tolvane_board::task_panel::results
