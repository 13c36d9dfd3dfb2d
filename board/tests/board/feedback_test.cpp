// A task's feedback batch on a real engine over a temporary data directory: kept on disk after every
// change, restored by the next board on the same directory, discarded, and checked before a plan is
// approved.

#include "board/feedback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "editing/editing_fixture.hpp"
#include "kept_batch/kept_batch.hpp"
#include "kept_batch/png.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace m = tolvane::models;
namespace jobs = tolvane::engine::jobs;
namespace kb = tolvane_board::kept_batch;
namespace walk = tolvane_board::walk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tolvane_board::feedback_draft::DraftNote;
using tolvane_board::snapshot::Action;
using Ctx = tolvane_board::ui::Context<Board>;

class FeedbackBatches : public EditingFixture {
  protected:
    Project shop;
    Task task;

    // A task in Planning whose plan asks two decisions, the agent having picked option 1 of the first and
    // option 2 of the second.
    void planning() {
        shop = save_project("shop");
        task = save_task(shop, "Add a cart");
        task.stage = TaskStage::Planning;
        task.plan = m::Plan::with_entries("the approach", {m::PlanEntry::detailed_step("s1", "d1")});
        auto options = [] {
            return std::vector{m::DecisionOption::make("one", "a"), m::DecisionOption::make("two", "b")};
        };
        task.plan->decisions.push_back(m::Decision{"Where to keep carts?", options(), 1});
        task.plan->decisions.push_back(m::Decision{"How big?", options(), 2});
        save(task);
    }
    // Opens a board (a new one on the same data directory after a restart) with the task shown.
    Board& shown() {
        auto& b = ready();
        with_board([&](Board& b, Ctx& cx) { b.select_task(task.id, cx); });
        EXPECT_TRUE(tick_until([&] { return b.snapshot && b.snapshot->detail; }));
        return b;
    }
    Board& restart() {
        board.reset();
        driver = std::make_unique<tolvane_board::ui::TestDriver>();
        return shown();
    }
    void act(std::function<void(Board&, Ctx&)> f) {
        with_board([&](Board& b, Ctx& cx) { f(b, cx); });
        driver->settle();
        tick_until([&] { return !state().busy; });
        tick();
    }
    void answer(std::uint64_t decision, m::Choice choice) {
        act([&](Board& b, Ctx& cx) { b.queue_decision(decision, choice, cx); });
    }
    fs::path kept_file() const { return kb::file_of(dir.path(), task.id); }
    std::vector<jobs::NewNote> notes_of(const Board& b) const {
        std::vector<jobs::NewNote> out;
        if (auto it = b.drafts.find(task.id); it != b.drafts.end())
            for (const auto& d : it->second) out.push_back(d.note);
        return out;
    }
};

TEST_F(FeedbackBatches, ABatchIsKeptAndTheNextBoardRestoresIt) {
    planning();
    auto& b = shown();
    answer(2, m::ChoiceOther{"keep it small"});
    EXPECT_TRUE(fs::exists(kept_file())) << "kept after the change";
    // A picture note with its thumbnail and one without, and two verdicts, as the walk would leave them.
    auto png = png_of(3, 2, 0x336699ff);
    act([&](Board& b, Ctx&) {
        auto drawn = tolvane_board::feedback_draft::as_drawn(png);
        ASSERT_TRUE(drawn.has_value());
        auto& notes = b.drafts[task.id];
        notes.push_back(DraftNote{jobs::PreviewNote{png, "http://localhost:3000/cart", "too tight"},
                                  tolvane_board::feedback_draft::thumbnail_of(*drawn)});
        notes.push_back(
            DraftNote{jobs::DesignNote{1, "Cart", "empty", 1, png, "http://designs/cart", "bigger"}});
        b.verdicts[task.id] = {{walk::Thing::file("src/cart.rs"), walk::Verdict::LooksRight},
                               {walk::Thing::decision(1), walk::Verdict::Skipped}};
        b.keep_batch(task.id);
    });
    auto notes = notes_of(b);
    auto verdicts = b.verdicts.at(task.id);

    auto& again = restart();
    EXPECT_EQ(notes_of(again), notes);
    const auto& restored = again.drafts.at(task.id);
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_FALSE(restored[0].thumbnail.has_value());
    ASSERT_TRUE(restored[1].thumbnail.has_value()) << "made again from the note's picture";
    EXPECT_EQ(restored[1].thumbnail->width(), 3);
    EXPECT_EQ(restored[1].thumbnail->height(), 2);
    EXPECT_FALSE(restored[2].thumbnail.has_value()) << "the design note showed no thumbnail";
    EXPECT_EQ(again.verdicts.at(task.id), verdicts);
    EXPECT_TRUE(told().empty()) << told().front();
}

TEST_F(FeedbackBatches, TheFileGoesWithTheLastNoteUnlessVerdictsRemain) {
    struct Case {
        const char* name;
        bool verdicts;
    } cases[] = {{"notes only", false}, {"notes and a verdict", true}};
    planning();
    auto& b = shown();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.verdicts.erase(task.id);
        if (c.verdicts) b.verdicts[task.id][walk::Thing::summary()] = walk::Verdict::LooksRight;
        answer(1, m::ChoiceOption{2});
        ASSERT_TRUE(fs::exists(kept_file()));
        act([](Board& b, Ctx& cx) { b.discard_draft(cx); });
        EXPECT_FALSE(b.drafts.contains(task.id));
        EXPECT_EQ(fs::exists(kept_file()), c.verdicts);
        if (c.verdicts) {
            auto [records, problems] = kb::kept(dir.path());
            ASSERT_EQ(records.size(), 1u);
            EXPECT_TRUE(records[0].notes.empty());
            EXPECT_THAT(records[0].verdicts,
                        ElementsAre(walk::Said{walk::Thing::summary(), walk::Verdict::LooksRight}));
        }
    }
}

TEST_F(FeedbackBatches, ADiscardedDraftStaysGoneAfterARestart) {
    planning();
    shown();
    answer(1, m::ChoiceOther{"use a queue"});
    state().verdicts[task.id][walk::Thing::entry(0)] = walk::Verdict::Skipped;
    act([&](Board& b, Ctx&) { b.keep_batch(task.id); });

    auto& b = restart();
    ASSERT_EQ(notes_of(b).size(), 1u);
    act([](Board& b, Ctx& cx) { b.discard_draft(cx); });
    EXPECT_TRUE(notes_of(b).empty());
    EXPECT_EQ(b.verdicts.at(task.id).size(), 1u) << "discarding leaves the verdicts";

    auto& after = restart();
    EXPECT_TRUE(notes_of(after).empty());
    EXPECT_FALSE(after.drafts.contains(task.id));
    EXPECT_EQ(after.verdicts.at(task.id).size(), 1u);
}

TEST_F(FeedbackBatches, KeptFilesThatCantBeReadAreToldOnceAndTheRestComesBack) {
    struct Case {
        const char* name;
        bool broken_settings;  // an earlier start-up problem is waiting
    } cases[] = {{"alone", false}, {"after an earlier problem", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "drafts");
        fs::remove(dir.path() / "board.json");
        if (c.broken_settings) std::ofstream(dir.path() / "board.json") << "{";
        auto good = TaskId::make();
        auto pictured = TaskId::make();
        ASSERT_TRUE(kb::keep(dir.path(), {good, {{jobs::FileNote{"a.txt", "fine"}, false}}}).has_value());
        // A damaged picture costs the note its thumbnail, even one not shown.
        ASSERT_TRUE(
            kb::keep(dir.path(),
                     {pictured,
                      {{jobs::PreviewNote{"\x89PNG\r\n\x1a\n broken", "http://a", "x"}, true},
                       {jobs::DesignNote{1, "Cart", "empty", 1, "not a png", "http://d", "y"}, false}}})
                .has_value());
        std::ofstream(dir.path() / "drafts" / "broken.json") << R"({"task":)";

        board.reset();
        driver = std::make_unique<tolvane_board::ui::TestDriver>();
        auto& b = ready();
        ASSERT_TRUE(b.drafts.contains(good));
        ASSERT_EQ(b.drafts.at(pictured).size(), 2u);
        EXPECT_FALSE(b.drafts.at(pictured)[0].thumbnail.has_value());
        auto notices = told();
        ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
        if (c.broken_settings) {
            EXPECT_THAT(notices[0], StartsWith("Can't read the default filters: "));
        } else {
            EXPECT_THAT(notices[0], StartsWith("Can't read a kept draft: "));
            EXPECT_THAT(notices[0], HasSubstr((dir.path() / "drafts" / "broken.json").string() + ": "));
            // The broken file and both pictures, each once.
            std::size_t pictures = 0;
            for (auto at = notices[0].find("can't read the PNG: "); at != std::string::npos;
                 at = notices[0].find("can't read the PNG: ", at + 1))
                ++pictures;
            EXPECT_EQ(pictures, 2u) << notices[0];
        }
    }
}

TEST_F(FeedbackBatches, AKeptFileThatCantBeWrittenIsToldAndTheNoteStays) {
    planning();
    auto& b = shown();
    std::ofstream(dir.path() / "drafts") << "a file where the folder goes";
    answer(1, m::ChoiceOther{"use a queue"});
    auto notices = told();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], StartsWith("Can't keep the draft: "));
    EXPECT_THAT(notices[0], HasSubstr((dir.path() / "drafts").string()));
    EXPECT_EQ(notes_of(b).size(), 1u);
}

TEST_F(FeedbackBatches, APlanIsApprovedOnlyWhileTheBatchLeavesItAsItIs) {
    planning();
    auto& b = shown();
    auto approve = [&] {
        act([&](Board& b, Ctx& cx) {
            b.perform(shop.id, task.id, Action::of(Action::Kind::ApprovePlan), window(), cx);
        });
        tick_until([&] { return !b.busy; });
    };
    auto approved = [&] {
        return engine->store().load_task(shop.id, task.id)->plan->approved_at.has_value();
    };

    answer(1, m::ChoiceOther{"use a queue"});
    approve();
    EXPECT_THAT(told(), ElementsAre("Send your feedback on the plan first, or discard it"));
    EXPECT_FALSE(approved());
    EXPECT_EQ(notes_of(b).size(), 1u) << "the batch is left as it was";
    EXPECT_TRUE(fs::exists(kept_file()));

    // Answers that take the agent's picks only confirm the plan: they go, and the plan is approved.
    answer(1, m::ChoiceOption{1});
    answer(2, m::ChoiceOption{2});
    approve();
    EXPECT_TRUE(approved()) << ::testing::PrintToString(told());
    EXPECT_FALSE(b.drafts.contains(task.id));
    EXPECT_FALSE(fs::exists(kept_file()));
}

TEST_F(FeedbackBatches, SendingGivesTheNotesThenTheApprovalsAndEndsTheBatch) {
    planning();
    task.plan->demonstrations = {"the cart keeps its items"};
    save(task);
    auto& b = shown();
    answer(1, m::ChoiceOther{"use a queue"});
    answer(2, m::ChoiceOther{"keep it small"});
    act([&](Board& b, Ctx&) {
        b.verdicts[task.id] = {{walk::Thing::file("src/cart.rs"), walk::Verdict::LooksRight},
                               {walk::Thing::summary(), walk::Verdict::LooksRight},
                               {walk::Thing::entry(0), walk::Verdict::Skipped},
                               {walk::Thing::result(1), walk::Verdict::LooksRight}};
        b.keep_batch(task.id);
    });
    act([](Board& b, Ctx& cx) { b.send_batch("", cx); });

    auto stored = engine->store().load_task(shop.id, task.id);
    ASSERT_EQ(stored->feedback.size(), 1u) << ::testing::PrintToString(told());
    const auto& items = stored->feedback[0].items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_THAT(items[0].title, HasSubstr("use a queue"));
    EXPECT_THAT(items[1].title, HasSubstr("keep it small"));
    // The result before the file; the summary's and the skipped entry's verdicts make no note.
    EXPECT_TRUE(items[2].approved);
    EXPECT_EQ(items[2].anchor,
              m::Anchor(m::TextAnchor{{m::Place::Kind::Demonstration, 1}, "the cart keeps its items"}));
    EXPECT_TRUE(items[3].approved);
    EXPECT_EQ(items[3].anchor, m::Anchor(m::FileAnchor{"src/cart.rs"}));
    EXPECT_FALSE(b.drafts.contains(task.id));
    EXPECT_FALSE(b.verdicts.contains(task.id));
    EXPECT_FALSE(fs::exists(kept_file()));
}

TEST_F(FeedbackBatches, ARefusedBatchComesBackAheadOfNotesAddedMeanwhile) {
    planning();
    auto& b = shown();
    b.verdicts[task.id][walk::Thing::entry(0)] = walk::Verdict::Skipped;
    // Only a skipped verdict: nothing to send.
    act([](Board& b, Ctx& cx) { b.send_batch("", cx); });
    EXPECT_THAT(told(), ElementsAre("the feedback can't be blank"));
    EXPECT_EQ(b.verdicts.at(task.id).size(), 1u);

    answer(9, m::ChoiceOther{"a decision the plan doesn't have"});
    act([](Board& b, Ctx& cx) {
        b.send_batch("", cx);
        // Added while the batch is out.
        b.queue_decision(1, m::ChoiceOther{"use a queue"}, cx);
    });
    EXPECT_EQ(told().size(), 2u);
    auto numbers = [](const std::vector<jobs::NewNote>& notes) {
        std::vector<std::uint64_t> out;
        for (const auto& n : notes) out.push_back(n.get_if<jobs::DecisionNote>()->number);
        return out;
    };
    EXPECT_THAT(numbers(notes_of(b)), ElementsAre(9, 1));
    auto [records, problems] = kb::kept(dir.path());
    ASSERT_EQ(records.size(), 1u);
    std::vector<jobs::NewNote> kept;
    for (const auto& k : records[0].notes) kept.push_back(k.note);
    EXPECT_THAT(numbers(kept), ElementsAre(9, 1));
    EXPECT_EQ(records[0].verdicts.size(), 1u);
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->feedback.size(), 0u);
}

// The batch's id and notes are on disk before the engine is called, and the task keeps the id.
TEST_F(FeedbackBatches, ASendKeepsTheBatchsIdBeforeTheEngineHasIt) {
    planning();
    auto& b = shown();
    answer(2, m::ChoiceOther{"keep it small"});
    {
        // The engine waits for the store while this handle holds it, so the send is caught half-way.
        auto held = store->writer();
        ASSERT_TRUE(held.has_value());
        with_board([](Board& b, Ctx& cx) { b.send_batch("", cx); });
        auto [records, problems] = kb::kept(dir.path());
        ASSERT_EQ(records.size(), 1u);
        ASSERT_TRUE(records[0].sending.has_value()) << "the id is kept before the engine is called";
        EXPECT_EQ(records[0].sending->project, shop.id);
        EXPECT_EQ(records[0].sending->notes.size(), 1u);
        EXPECT_TRUE(records[0].notes.empty());
        EXPECT_TRUE(b.sending.contains(task.id));
    }
    ASSERT_TRUE(tick_until([&] { return !b.sending.contains(task.id); }, 200));
    auto stored = engine->store().load_task(shop.id, task.id);
    ASSERT_EQ(stored->feedback.size(), 1u);
    EXPECT_TRUE(stored->feedback[0].batch.has_value());
    EXPECT_FALSE(fs::exists(kept_file()));
}

// A board killed while a send was out: the next one drops the notes the task already has and gives back
// those it doesn't, ahead of the draft's own.
TEST_F(FeedbackBatches, TheNextBoardSettlesASendThatWasOut) {
    planning();
    auto given = m::BatchId::make();
    ASSERT_TRUE(engine->give_feedback_batch(shop.id, task.id, "", {jobs::FileNote{"a.rs", "given"}},
                                            now_utc(), given));
    struct Case {
        const char* name;
        m::BatchId batch;
        std::vector<std::string> restored;
    } cases[] = {
        {"the task has the batch", given, {"later"}},
        {"the task hasn't", m::BatchId::make(), {"sent", "later"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kb::Kept kept{task.id};
        kept.notes.push_back({jobs::FileNote{"b.rs", "later"}});
        kept.verdicts.push_back({walk::Thing::file("src/cart.rs"), walk::Verdict::LooksRight});
        kept.sending = kb::Sending{c.batch, shop.id, {{jobs::FileNote{"a.rs", "sent"}}}};
        ASSERT_TRUE(kb::keep(dir.path(), kept));
        auto& b = restart();
        std::vector<std::string> texts;
        for (const auto& note : notes_of(b)) texts.push_back(note.get_if<jobs::FileNote>()->text);
        EXPECT_EQ(texts, c.restored);
        EXPECT_EQ(b.verdicts.contains(task.id), c.restored.size() == 2) << "a given batch took its verdicts";
        auto [records, problems] = kb::kept(dir.path());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_FALSE(records[0].sending.has_value()) << "settled once, not at every start";
        EXPECT_EQ(records[0].notes.size(), c.restored.size());
    }
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->feedback.size(), 1u);
}

TEST(BatchChangesPlan, OnlyAnswersThatTakeThePlansPicksLeaveItUnchanged) {
    using tolvane_board::snapshot::PlanView;
    using tolvane_board::snapshot::TaskDetail;
    auto options = [] {
        return std::vector{m::DecisionOption::make("one", "a"), m::DecisionOption::make("two", "b")};
    };
    TaskDetail planned;
    planned.plan = PlanView{"the approach"};
    planned.plan->decisions = {m::Decision{"Where?", options(), 1}, m::Decision{"How big?", options(), 2},
                               m::Decision{"Open?", options(), std::nullopt}};
    TaskDetail unplanned;
    auto pick = [](std::uint64_t d, std::uint64_t option) {
        return DraftNote{jobs::DecisionNote{d, m::ChoiceOption{option}}};
    };
    struct Case {
        const char* name;
        const TaskDetail& detail;
        std::vector<DraftNote> notes;
        bool changes;
    } cases[] = {
        {"no plan, no notes", unplanned, {}, false},
        {"no plan, one note", unplanned, {pick(1, 1)}, true},
        {"a plan, no notes", planned, {}, false},
        {"the plan's picks", planned, {pick(1, 1), pick(2, 2)}, false},
        {"another option", planned, {pick(1, 1), pick(2, 1)}, true},
        {"other words",
         planned,
         {pick(1, 1), DraftNote{jobs::DecisionNote{2, m::ChoiceOther{"tiny"}}}},
         true},
        {"another kind of note", planned, {pick(1, 1), DraftNote{jobs::CheckNote{"unit", "flaky"}}}, true},
        {"decision 0", planned, {pick(0, 1)}, true},
        {"a decision past the plan's", planned, {pick(4, 1)}, true},
        {"a decision without a pick", planned, {pick(3, 1)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tolvane_board::board::feedback::changes_plan(c.detail, c.notes), c.changes);
    }
}

}  // namespace
}  // namespace board_test
