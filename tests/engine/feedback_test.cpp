#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/fixture.hpp"
#include "engine/notes.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::jobs::NewNote;
using tolvane::engine::jobs::read_note;
using tolvane::engine::jobs::says_something;
using tolvane::models::AgentFailure;
using tolvane::models::ChoiceOption;
using tolvane::models::ChoiceOther;
using tolvane::models::Decision;
using tolvane::models::DecisionOption;
using tolvane::models::Feedback;
using tolvane::models::ItemStatus;
using tolvane::models::Place;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::models::TextChange;
using tolvane::models::WorkItem;
using tolvane::testing::at;
using namespace std::chrono_literals;

namespace jobs = tolvane::engine::jobs;

// ---- Notes.

tolvane::models::FindingNoted a_finding() {
    return tolvane::models::FindingNoted{
        .ref = {.check = "review", .run = at(), .number = 1},
        .finding = tolvane::models::Finding{},
    };
}

TEST(Notes, WhatSaysSomething) {
    struct Case {
        const char* what;
        NewNote note;
        bool says;
    };
    const TextChange strike{TextChange::Kind::Strike};
    const Case cases[] = {
        {"code with only white space", jobs::CodeNote{.path = "a.rs", .line = 3, .text = " \t\n "}, false},
        {"code with one visible character", jobs::CodeNote{.path = "a.rs", .line = 3, .text = " x "}, true},
        {"a plan note with nothing", jobs::PlanNote{.entry = 1, .quote = "words", .text = " "}, false},
        {"a plan note that strikes",
         jobs::PlanNote{.entry = 1, .quote = "words", .text = " ", .change = strike}, true},
        {"a text note that rewrites",
         jobs::TextNote{.place = {Place::Kind::Summary},
                        .quote = "q",
                        .text = "",
                        .change = TextChange{TextChange::Kind::Rewrite, "new"}},
         true},
        {"a blank finding", jobs::FindingNote{.noted = a_finding(), .text = ""}, true},
        {"a blank design region", jobs::DesignNote{.design = 1, .png = "png", .text = "\n"}, false},
        {"a blank preview region", jobs::PreviewNote{.png = "png", .url = "u", .text = ""}, false},
        {"a blank check", jobs::CheckNote{.name = "unit", .text = ""}, false},
        {"an approval", jobs::ApprovedNote{.anchor = tolvane::models::FileAnchor{"a.rs"}}, true},
        {"a decision", jobs::DecisionNote{.number = 1, .choice = ChoiceOption{1}}, true},
        {"a redraw", jobs::RedrawNote{.design = 1, .title = "Cart"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(says_something(c.note), c.says);
    }
}

std::string written(const NewNote& note) {
    return tolvane::models::write_compact(jobs::to_json(note));
}

std::expected<NewNote, tolvane::models::ReadError> read(std::string_view text) {
    auto parsed = tolvane::models::parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    return read_note(*parsed);
}

TEST(Notes, EveryKindReadsBackAsWritten) {
    const NewNote notes[] = {
        jobs::CodeNote{.path = "src/a.rs", .line = 7, .removed = true, .code = "let x = 1;", .text = "why?"},
        jobs::PreviewNote{
            .png = std::string("\x89PNG\0\x01", 6), .url = "http://127.0.0.1:3000/", .text = "off"},
        jobs::PresentedNote{.screenshot = {.file = "a.png", .url = "http://127.0.0.1/"}, .text = "blurry"},
        jobs::PlanNote{.entry = 2,
                       .step = 1,
                       .quote = "the table",
                       .text = "",
                       .change = TextChange{TextChange::Kind::Strike}},
        jobs::CheckNote{.name = "unit", .text = "flaky"},
        jobs::FileNote{.path = "README.md", .text = "typo"},
        jobs::TextNote{.place = {Place::Kind::Caption, 2}, .quote = "cart", .text = "which?"},
        jobs::DesignNote{
            .design = 1, .title = "Cart", .state = "empty", .round = 2, .png = "", .url = "u", .text = "t"},
        jobs::FindingNote{.noted = a_finding(), .text = "agreed"},
        jobs::ApprovedNote{.anchor = tolvane::models::CheckAnchor{"unit"}},
        jobs::DecisionNote{.number = 1, .choice = ChoiceOther{"neither"}},
        jobs::RedrawNote{.design = 3, .title = "Checkout"},
    };
    for (const auto& note : notes) {
        std::string text = written(note);
        SCOPED_TRACE(text);
        auto back = read(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, note);
    }
}

TEST(Notes, TheWrittenFormIsCompactWithEveryField) {
    EXPECT_EQ(written(jobs::PlanNote{.entry = 2, .quote = "q", .text = "t"}),
              R"({"Plan":{"entry":2,"step":null,"quote":"q","text":"t","change":null}})");
    EXPECT_EQ(written(jobs::PreviewNote{.png = "", .url = "u", .text = "t"}),
              R"({"Preview":{"png":"","url":"u","text":"t"}})");
    EXPECT_EQ(written(jobs::PreviewNote{.png = "ab", .url = "u", .text = "t"}),
              R"({"Preview":{"png":"YWI=","url":"u","text":"t"}})");
}

TEST(Notes, ReadingIsStrictAboutFieldsAndVariants) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<NewNote> note;  // none: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"step and change left out", R"({"Plan":{"quote":"q","text":"t","entry":2}})",
         NewNote(jobs::PlanNote{.entry = 2, .quote = "q", .text = "t"}), ""},
        {"an extra member", R"({"Check":{"name":"unit","text":"t","colour":"red"}})",
         NewNote(jobs::CheckNote{.name = "unit", .text = "t"}), ""},
        {"no text", R"({"Check":{"name":"unit"}})", std::nullopt, "missing field `text`"},
        {"text twice", R"({"Check":{"name":"unit","text":"a","text":"b"}})", std::nullopt,
         "duplicate field `text`"},
        {"a variant nobody knows", R"({"Voice":{"text":"t"}})", std::nullopt,
         "unknown variant `Voice`, expected one of `Code`, `Preview`, `Presented`, `Plan`, `Check`, `File`, "
         "`Text`, "
         "`Design`, `Finding`, `Approved`, `Decision`, `Redraw`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto note = read(c.text);
        if (c.note) {
            ASSERT_TRUE(note) << note.error().text();
            EXPECT_EQ(*note, *c.note);
        } else {
            ASSERT_FALSE(note);
            EXPECT_EQ(note.error().text(), c.error);
        }
    }
}

TEST(Notes, PicturesMustBeCanonicalBase64) {
    struct Case {
        const char* png;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},          {"YQ==", std::string("a")}, {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")}, {"YQ=", std::nullopt},      {"YR==", std::nullopt},
        {"YWJ=", std::nullopt},       {"Y===", std::nullopt},     {"YQ==YQ==", std::nullopt},
        {"Y Q=", std::nullopt},       {"YW-j", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.png);
        auto note = read(std::string(R"({"Preview":{"png":")") + c.png + R"(","url":"u","text":"t"}})");
        if (c.bytes) {
            ASSERT_TRUE(note) << note.error().text();
            EXPECT_EQ(note->get_if<jobs::PreviewNote>()->png, *c.bytes);
        } else {
            EXPECT_FALSE(note);
        }
    }
}

// ---- Batches.

class FeedbackBatches : public tolvane::testing::EngineTest {
  protected:
    FeedbackBatches() : project(add_repo()) {}

    Task planning() {
        Task task = new_task(project.id);
        auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        return stored(*moved, [](Task& t) {
            t.plan = Plan::with_entries("Carts", {PlanEntry::detailed_step("One", "")});
            auto decision = Decision::make(
                "Which store?", {DecisionOption::make("SQLite", ""), DecisionOption::make("Postgres", "")},
                std::nullopt);
            t.plan->decisions.push_back(*decision);
        });
    }

    std::vector<std::string> screenshots(const Task& task) const {
        std::vector<std::string> names;
        fs::path folder = files->screenshots_dir(task.project_id, task.id);
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    tolvane::models::Project project;
};

TEST_F(FeedbackBatches, BlankBatchesAndNotesAreRefusedBeforeAnythingIsWritten) {
    Task task = planning();
    const std::string before = task_file(task);
    struct Case {
        const char* what;
        std::string text;
        std::vector<NewNote> notes;
        const char* error;
    };
    const Case cases[] = {
        {"nothing", "", {}, "the feedback can't be blank"},
        {"spaces and line breaks", "  \n \r\n", {}, "the feedback can't be blank"},
        {"a blank note after a picture",
         "Looks off",
         {jobs::PreviewNote{.png = "png", .url = "u", .text = "here"},
          jobs::CheckNote{.name = "unit", .text = " "}},
         "the note can't be blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto given = engine->give_feedback_batch(project.id, task.id, c.text, c.notes, at(5s));
        ASSERT_FALSE(given);
        EXPECT_EQ(given.error().text(), c.error);
        EXPECT_EQ(task_file(task), before);
        EXPECT_TRUE(screenshots(task).empty());
    }
}

TEST_F(FeedbackBatches, AnApprovalAloneIsAppliedAtOnce) {
    Task task = planning();
    auto given = engine->give_feedback_batch(
        project.id, task.id, " ", {jobs::ApprovedNote{.anchor = tolvane::models::FileAnchor{"a.rs"}}},
        at(5s));
    ASSERT_TRUE(given) << given.error().text();
    ASSERT_EQ(given->feedback.size(), 1u);
    const Feedback& batch = given->feedback[0];
    EXPECT_EQ(batch.stage, TaskStage::Planning);
    EXPECT_EQ(batch.given_at, at(5s));
    EXPECT_EQ(batch.applied_at, at(5s));
    ASSERT_EQ(batch.items.size(), 1u);
    EXPECT_EQ(batch.items[0].title, "");
    EXPECT_TRUE(batch.items[0].approved);
    EXPECT_EQ(batch.items[0].status, ItemStatus::Done);
    EXPECT_EQ(load(task), *given);
}

// A send repeated after a crash carries the id of the batch it repeats: the task holds it once, and the
// id is kept with the batch.
TEST_F(FeedbackBatches, ABatchGivenAgainWithItsIdIsGivenOnce) {
    Task task = planning();
    const auto batch = tolvane::models::BatchId::make();
    const std::vector<NewNote> notes = {jobs::FileNote{.path = "a.rs", .text = "tidy"}};
    auto first = engine->give_feedback_batch(project.id, task.id, "Round the prices", notes, at(5s), batch);
    ASSERT_TRUE(first) << first.error().text();
    const std::string stored = task_file(task);
    auto again = engine->give_feedback_batch(project.id, task.id, "Round the prices", notes, at(9s), batch);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(task_file(task), stored) << "nothing written the second time";
    ASSERT_EQ(load(task).feedback.size(), 1u);
    EXPECT_EQ(load(task).feedback[0].batch, batch);
    // Another id is another batch.
    auto other =
        engine->give_feedback_batch(project.id, task.id, "", notes, at(9s), tolvane::models::BatchId::make());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->feedback.size(), 2u);
}

TEST_F(FeedbackBatches, ItemsNumberOnFromTheTasksEarlierItems) {
    for (bool with_text : {true, false}) {
        SCOPED_TRACE(with_text ? "with a text" : "without one");
        Task task = stored(planning(), [](Task& t) {
            t.feedback.push_back(
                Feedback{.stage = TaskStage::Planning,
                         .given_at = at(),
                         .items = {WorkItem::about("a", std::nullopt), WorkItem::about("b", std::nullopt)}});
            t.feedback.push_back(Feedback{.stage = TaskStage::Planning,
                                          .given_at = at(),
                                          .items = {WorkItem::about("c", std::nullopt)}});
        });
        auto given =
            engine->give_feedback_batch(project.id, task.id, with_text ? "  Round the prices  " : "",
                                        {jobs::CheckNote{.name = "unit", .text = " flaky "}}, at(5s));
        ASSERT_TRUE(given) << given.error().text();
        auto items = given->feedback_items();
        ASSERT_EQ(items.size(), with_text ? 5u : 4u);
        if (with_text) EXPECT_EQ(items[3].item->title, "Round the prices");
        EXPECT_EQ(items.back().item->title, "flaky");
        EXPECT_EQ(items.back().item->anchor, tolvane::models::Anchor(tolvane::models::CheckAnchor{"unit"}));
        EXPECT_FALSE(given->feedback.back().applied_at);
    }
}

TEST_F(FeedbackBatches, PicturesBecomeTheTasksScreenshotsThatTheAnchorsName) {
    Task task = planning();
    auto given = engine->give_feedback_batch(
        project.id, task.id, "",
        {jobs::PreviewNote{.png = "preview bytes", .url = "http://127.0.0.1:1/a", .text = "too wide"},
         jobs::DesignNote{.design = 2,
                          .title = "Cart",
                          .state = "full",
                          .round = 1,
                          .png = "design bytes",
                          .url = "d",
                          .text = "bigger"}},
        at(5s));
    ASSERT_TRUE(given) << given.error().text();
    const auto& items = given->feedback.back().items;
    ASSERT_EQ(items.size(), 2u);
    const auto* preview = std::get_if<tolvane::models::PreviewAnchor>(&*items[0].anchor);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->screenshot.url, "http://127.0.0.1:1/a");
    auto path = files->screenshot_path(task.project_id, task.id, preview->screenshot.file);
    ASSERT_TRUE(path);
    EXPECT_EQ(tolvane::testing::file_text(*path), "preview bytes");
    const auto* design = std::get_if<tolvane::models::Boxed<tolvane::models::DesignNoted>>(&*items[1].anchor);
    ASSERT_TRUE(design);
    EXPECT_EQ((*design)->design, 2u);
    EXPECT_EQ((*design)->state, "full");
    auto drawn = files->screenshot_path(task.project_id, task.id, (*design)->screenshot.file);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(tolvane::testing::file_text(*drawn), "design bytes");
}

TEST_F(FeedbackBatches, DecisionsAndRedrawsMakeTheirOwnTitles) {
    struct Case {
        const char* what;
        NewNote note;
        std::string title;
    };
    const Case cases[] = {
        {"an option", jobs::DecisionNote{.number = 1, .choice = ChoiceOption{2}},
         "On D1, \"Which store?\": Postgres. Revise the plan to follow it."},
        {"own words", jobs::DecisionNote{.number = 1, .choice = ChoiceOther{"  files will do  "}},
         "On D1, \"Which store?\": files will do"},
        {"a redraw", jobs::RedrawNote{.design = 2, .title = "Cart"},
         "Draw design 2, \"Cart\", again: a new round of it, taking in the notes on it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Task task = planning();
        auto given = engine->give_feedback_batch(project.id, task.id, "", {c.note}, at(5s));
        ASSERT_TRUE(given) << given.error().text();
        const WorkItem& item = given->feedback.back().items.back();
        EXPECT_EQ(item.title, c.title);
        EXPECT_FALSE(item.anchor);
    }
}

TEST_F(FeedbackBatches, ADecisionOutsidePlanningFailsTheBatchButKeepsItsPictures) {
    Task task = stored(planning(), [](Task& t) { t.stage = TaskStage::Building; });
    const std::string before = task_file(task);
    auto given = engine->give_feedback_batch(project.id, task.id, "",
                                             {jobs::PreviewNote{.png = "png", .url = "u", .text = "here"},
                                              jobs::DecisionNote{.number = 1, .choice = ChoiceOption{1}}},
                                             at(5s));
    ASSERT_FALSE(given);
    EXPECT_EQ(given.error().text(), "plans can only be changed in Planning; the task is in Building");
    EXPECT_EQ(task_file(task), before);
    EXPECT_EQ(screenshots(task).size(), 1u);
}

TEST_F(FeedbackBatches, StagesWhereFeedbackDoesNotSteer) {
    for (TaskStage stage : {TaskStage::Merging, TaskStage::Done, TaskStage::Cancelled}) {
        Task task = stored(planning(), [&](Task& t) { t.stage = stage; });
        auto given = engine->give_feedback_batch(project.id, task.id, "More", {}, at(5s));
        ASSERT_FALSE(given);
        EXPECT_EQ(given.error().text(),
                  std::string("feedback steers triage, planning and building; the task is in ") +
                      std::string(tolvane::models::name(stage)));
    }
}

TEST_F(FeedbackBatches, FeedbackInPlanningNotesThePlanSeenAndRetriesTheStagesFailure) {
    struct Case {
        const char* what;
        bool plan;
        TaskStage failed_in;
    };
    const Case cases[] = {
        {"a plan and a failure in Planning", true, TaskStage::Planning},
        {"no plan and a failure from Backlog", false, TaskStage::Backlog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Task task = stored(planning(), [&](Task& t) {
            if (!c.plan) t.plan.reset();
            t.plan_seen = Plan::with_entries("Old", {PlanEntry::detailed_step("Old", "")});
            t.agent_failure = AgentFailure{.stage = c.failed_in, .error = "boom", .at = at()};
        });
        auto given = engine->give_feedback_batch(project.id, task.id, "Try again", {}, at(5s));
        ASSERT_TRUE(given) << given.error().text();
        EXPECT_EQ(given->plan_seen, task.plan);
        if (c.failed_in == TaskStage::Planning) {
            EXPECT_FALSE(given->agent_failure);
            ASSERT_TRUE(given->retried_failure);
            EXPECT_EQ(given->retried_failure->error, "boom");
        } else {
            EXPECT_TRUE(given->agent_failure);
            EXPECT_FALSE(given->retried_failure);
        }
        EXPECT_EQ(given->updated_at, at(5s));
    }
}

}  // namespace
