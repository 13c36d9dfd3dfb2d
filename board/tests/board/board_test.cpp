#include "board/board.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <fstream>

#include "board_fixture.hpp"
#include "engine/recovery.hpp"
#include "sandbox/login_keeper.hpp"
#include "signals.hpp"
#include "ui/text_paths.hpp"

namespace board_test {
namespace {

using ::testing::HasSubstr;

TEST_F(BoardFixture, FirstTickLoadsTheSnapshotAndShowsProjectsAndTasks) {
    auto shop = save_project("shop");
    save_task(shop, "Add a cart");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    EXPECT_EQ(b.selected_project, shop.id);
    auto tab = driver->node("project-0");
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(tab->label, "shop");
    auto row = driver->node("tree-row-0");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->label, "Add a cart");
    (void)driver->save_png(dir / "board.png");
}

// Giving the memory the loads freed back to the system holds the heaps' locks a while, which a frame built
// meanwhile waits for at its allocations. It is given back once neither a load nor a frame has come for a
// moment: not while frames come after a load, and once for loads close together.
TEST_F(BoardFixture, TheMemoryTheLoadsFreedIsGivenBackOnceNoLoadOrFrameHasComeForAMoment) {
    using tolvane_board::board::GIVE_BACK_AFTER;
    using tolvane_board::ui::Context;
    save_task(save_project("shop"), "Add a cart");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    auto quiet = [&] {
        const std::size_t before = b.memory_given_back;
        for (int i = 0; i < 40 && b.memory_given_back == before; ++i) driver->advance(50ms);
        return b.memory_given_back - before;
    };
    quiet();
    // A load, then a frame every 100 ms for a second.
    const std::size_t given = b.memory_given_back;
    board->update([](Board& self, Context<Board>& cx) { self.reload(cx); });
    for (int i = 0; i < 10; ++i) {
        board->update([](Board&, Context<Board>& cx) { cx.notify(); });
        driver->advance(100ms);
        EXPECT_EQ(b.memory_given_back, given) << "while frames come, after " << (i + 1) * 100 << " ms";
    }
    EXPECT_EQ(quiet(), 1u);
    EXPECT_GE(driver->app().now() - b.last_frame_at, GIVE_BACK_AFTER);
    // Two loads close together: given back once.
    board->update([](Board& self, Context<Board>& cx) {
        self.reload(cx);
        self.reload(cx);
    });
    EXPECT_EQ(quiet(), 1u);
    driver->advance(GIVE_BACK_AFTER * 4);
    EXPECT_EQ(b.memory_given_back, given + 2);
}

TEST_F(BoardFixture, WhatTheViewsDrawIsMadeReadyInTheIdleTurnsAfterTheTasksShowWithoutChangingWhatShows) {
    using tolvane_board::ui::ReadyAhead;
    auto shop = save_project("shop");
    save_task(shop, "Add a cart");
    auto& b = open();
    ASSERT_TRUE(b.ready_ahead);
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    const auto shown = driver->render();
    int turns = 0;
    for (; turns < 500 && !b.ready_ahead->done(); ++turns) driver->advance(ReadyAhead::GAP);
    ASSERT_TRUE(b.ready_ahead->done()) << b.ready_ahead->steps_done() << " steps done";
    EXPECT_GT(b.ready_ahead->steps_done(), 0u);
    EXPECT_LE(b.ready_ahead->most_in_a_slice(), ReadyAhead::MOST_STEPS);
    // In slices: never all of it in one turn.
    EXPECT_GT(b.ready_ahead->slices(), 1u);
    EXPECT_TRUE(driver->render().qimage() == shown.qimage());
}

// Everything the idle turns make ready, the views' glyphs among it, fits the room kept for glyphs'
// pictures at scale 2 too, where each picture holds four times the pixels: past that room every picture
// goes at once, what was readied first included, so the number kept never falls while the work runs.
TEST_F(BoardFixture, WhatTheIdleTurnsMakeReadyLetsNoGlyphPictureGoAtEveryScale) {
    using tolvane_board::ui::ReadyAhead;
    namespace ui = tolvane_board::ui;
    auto shop = save_project("shop");
    save_task(shop, "Add a cart");
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        board.reset();
        driver = std::make_unique<ui::TestDriver>(ui::DEFAULT_WINDOW_SIZE, scale);
        ui::detail::forget_glyph_pictures();
        auto& b = open();
        ASSERT_TRUE(b.ready_ahead);
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        std::size_t kept = ui::detail::glyph_pictures_kept(), most = kept;
        for (int turns = 0; turns < 1000 && !b.ready_ahead->done(); ++turns) {
            driver->advance(ReadyAhead::GAP);
            const std::size_t now = ui::detail::glyph_pictures_kept();
            ASSERT_GE(now, kept) << "pictures were let go after " << b.ready_ahead->steps_done() << " steps";
            kept = now;
            most = std::max(most, now);
        }
        ASSERT_TRUE(b.ready_ahead->done()) << b.ready_ahead->steps_done() << " steps done";
        EXPECT_GT(most, 0u);
    }
    ui::detail::forget_glyph_pictures();
}

// A task opened once the idle turns are through shows its title in the rail's chosen row, over the row's
// highlight, and its short id in the panel's header, both drawn from glyphs' pictures the idle turns made:
// the frames that open a task, one not shown before, make no glyph's picture of their own, and show what
// Qt draws with no pictures at all.
TEST_F(BoardFixture, ATaskOpenedAfterTheIdleTurnsShowsItsTitleAndIdFromReadiedGlyphs) {
    using tolvane_board::ui::ReadyAhead;
    namespace detail = tolvane_board::ui::detail;
    auto shop = save_project("shop");
    const auto before = save_task(shop, "Add a cart");
    const auto opened = save_task(shop, "Show the cart everywhere 47");
    detail::forget_glyph_pictures();
    auto& b = open();
    ASSERT_TRUE(b.ready_ahead);
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    driver->render();
    for (int turns = 0; turns < 1000 && !b.ready_ahead->done(); ++turns) driver->advance(ReadyAhead::GAP);
    ASSERT_TRUE(b.ready_ahead->done());
    // The panel's own words, the same for every task, are pictured by the task opened first.
    auto show = [&](const tolvane::models::Task& t) {
        board->update([&](Board& board, auto& cx) { board.select_task(t.id, cx); });
        EXPECT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        driver->settle();
    };
    show(before);
    driver->render();
    const std::size_t kept = detail::glyph_pictures_kept();
    detail::glyph_pictures_frame_begins();
    show(opened);
    const auto frame = driver->render();
    detail::glyph_pictures_frame_ends();
    EXPECT_EQ(detail::glyph_pictures_kept(), kept) << "a glyph was made in the frames that opened the task";
    detail::set_glyph_pictures(false);
    const auto drawn = driver->render();
    detail::set_glyph_pictures(true);
    EXPECT_TRUE(frame.qimage() == drawn.qimage());
    detail::forget_glyph_pictures();
}

// A task opened comes with its title's words shaped on the pool as it was loaded: the frame that shows it
// takes them shaped, words not laid out before in its face, rather than laying them out itself.
TEST_F(BoardFixture, ATaskOpenedTakesItsTitlesWordsShapedAsItWasLoaded) {
    namespace detail = tolvane_board::ui::detail;
    auto shop = save_project("shop");
    const auto first = save_task(shop, "Add a cart");
    const auto opened = save_task(shop, "Quietly zip the jumbled invoices");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    auto show = [&](const tolvane::models::Task& t) {
        board->update([&](Board& board, auto& cx) { board.select_task(t.id, cx); });
        EXPECT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        driver->render();
    };
    show(first);
    const std::size_t taken = detail::words_taken_ahead();
    show(opened);
    EXPECT_EQ(driver->text("title"), "Quietly zip the jumbled invoices");
    // "Quietly", "zip", "the", "jumbled", "invoices": "the" may have been laid out before in the face.
    EXPECT_GE(detail::words_taken_ahead() - taken, 4u);
}

TEST_F(BoardFixture, ChangeUnderProjectsIsPickedUpWithinATick) {
    auto shop = save_project("shop");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    auto loads = b.loads_started();
    tick();
    tick();
    EXPECT_EQ(b.loads_started(), loads) << "an unchanged fingerprint starts no reload";
    save_task(shop, "Pay by card");
    ASSERT_TRUE(tick_until([&] { return driver->node("tree-row-0").has_value(); }, 3));
    EXPECT_EQ(driver->node("tree-row-0")->label, "Pay by card");
}

TEST_F(BoardFixture, SearchStartsAReloadOnlyWhenItsTextChanges) {
    save_project("shop");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    auto loads = b.loads_started();
    b.search_input->update([](auto&, auto& cx) { cx.notify(); });
    driver->settle();
    EXPECT_EQ(b.loads_started(), loads);
    b.search_input->update([](auto& input, auto& cx) { input.set_text("cart", cx); });
    driver->settle();
    EXPECT_EQ(b.loads_started(), loads + 1);
    EXPECT_EQ(b.filter.search, "cart");
}

TEST_F(BoardFixture, StopFlagAsksTheApplicationToQuitAtTheNextTick) {
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    tolvane::signals::STOPPED.store(true);
    tick();
    tolvane::signals::STOPPED.store(false);
    EXPECT_EQ(quits_asked, 1);
    auto ticks = b.ticks;
    tick();
    tick();
    EXPECT_EQ(b.ticks, ticks) << "the loop ends after asking to quit";
}

TEST_F(BoardFixture, UnreadableBoardSettingsAreToldOnceTheFirstSnapshotShows) {
    std::ofstream(dir / "board.json") << "{\"default_filter\": {\"priorities\": [\"high\"]}}";
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    driver->settle();
    EXPECT_FALSE(b.pending_problem.has_value());
    ASSERT_EQ(b.notices.notices.size(), 1u);
    EXPECT_THAT(b.notices.notices[0].text, HasSubstr("Can't read the default filters: "));
    EXPECT_EQ(b.notices.notices[0].tone, tolvane_board::notices::Tone::Problem);
    EXPECT_EQ(b.filter, tolvane_board::snapshot::Filter{});
    EXPECT_EQ(b.rail_width, 450.0f);
}

TEST_F(BoardFixture, SavedFilterAndRailWidthAreWhereTheBoardStarts) {
    std::ofstream(dir / "board.json")
        << R"({"default_filter": {"hidden_stages": ["Done"], "priorities": [], "blocked": null}, "rail_width": 320})";
    auto& b = open();
    EXPECT_EQ(b.rail_width, 320.0f);
    EXPECT_EQ(b.filter.hidden_stages, std::vector{TaskStage::Done});
    EXPECT_FALSE(b.pending_problem.has_value());
}

// Recovery after an unclean stop runs behind the loading view: the first snapshot already shows what it
// mended, and the notice says so once the board shows.
TEST_F(BoardFixture, TheFirstSnapshotComesAfterRecoveryAndTellsWhatItMended) {
    auto shop = save_project("shop");
    auto task = Task::make(TaskId::make(), shop.id, "Add a cart", "", tolvane::models::Priority::Medium, {},
                           now_utc() - 3h);
    auto check = tolvane::models::CheckDefinition::make(
        "tests", tolvane::models::CheckKind{tolvane::models::CommandCheck{.command = "make"}});
    task.checks = {check};
    task.check_results[check.id] = tolvane::models::CheckResult::Running{now_utc() - 2h};
    save(task);
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    driver->settle();
    auto stored = store->load_task(shop.id, task.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->check_results.at(check.id), tolvane::engine::recovery::interrupted());
    ASSERT_EQ(b.notices.notices.size(), 1u);
    EXPECT_EQ(b.notices.notices[0].text,
              "Recovered from an unclean stop: 1 check left running marked as interrupted");
}

// A login the keeper can't renew is told as a problem once, not at every look that fails again.
TEST_F(BoardFixture, ALoginThatCantBeRenewedIsToldOnce) {
    tolvane::sandbox::UserClaude user{.state = dir.path() / "user/.claude",
                                      .config = dir.path() / "user/.claude.json"};
    std::filesystem::create_directories(user.state);
    auto expiry = std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::system_clock::now() - 1min).time_since_epoch());
    std::ofstream(user.login())
        << R"({"claudeAiOauth": {"accessToken": "a", "refreshToken": "r", "expiresAt": )" << expiry.count()
        << "}}";
    tolvane::sandbox::LoginKeeper keeper(
        user,
        [](const std::string&,
           const std::vector<std::string>&) -> std::expected<tolvane::sandbox::Refreshed, std::string> {
            return std::unexpected(std::string("can't renew the Claude login: Refresh token revoked"));
        },
        1h);
    program->services.login_problem = [&keeper] { return keeper.untold_problem(); };
    auto& b = open();
    ASSERT_FALSE(keeper.renew(std::chrono::system_clock::now()));
    ASSERT_TRUE(tick_until([&] { return !b.notices.notices.empty(); }));
    ASSERT_FALSE(keeper.renew(std::chrono::system_clock::now()));
    for (int i = 0; i < 3; ++i) tick();
    ASSERT_EQ(b.notices.notices.size(), 1u);
    EXPECT_EQ(b.notices.notices[0].text, "can't renew the Claude login: Refresh token revoked");
    EXPECT_EQ(b.notices.notices[0].tone, tolvane_board::notices::Tone::Problem);
}

TEST(ClockDue, MinuteBoundaries) {
    auto at = [](const char* text) { return *tolvane::models::parse_timestamp(text); };
    struct Case {
        std::optional<Timestamp> last;
        Timestamp now;
        bool due;
    } cases[] = {
        {std::nullopt, at("2026-03-02T09:00:00Z"), true},
        {at("2026-03-02T09:00:00Z"), at("2026-03-02T09:00:59.999Z"), false},
        {at("2026-03-02T09:00:59.999Z"), at("2026-03-02T09:01:00Z"), true},
        {at("1969-12-31T23:59:30Z"), at("1969-12-31T23:59:59Z"), false},
        {at("1969-12-31T23:59:59Z"), at("1970-01-01T00:00:00Z"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvane_board::board::clock_due(c.last, c.now), c.due)
            << (c.last ? tolvane::models::format_timestamp(*c.last) : "none") << " → "
            << tolvane::models::format_timestamp(c.now);
    }
}

}  // namespace
}  // namespace board_test
