#include <gtest/gtest.h>

#include <fstream>

#include "engine/jobs_fixture.hpp"

namespace tolvane::testing {
namespace {

using models::DecisionOption;
using models::JobKind;
using models::TaskStage;

class QuestionsTest : public JobsTest {
  protected:
    static std::vector<DecisionOption> two_options() {
        return {DecisionOption::make(" Keep it ", " Nothing changes "), DecisionOption::make("Drop it", "")};
    }
};

TEST_F(QuestionsTest, AskingStoresTheQuestionTrimmed) {
    models::Task task = task_for(JobKind::Build);
    auto asked = engine->ask_question(job_of(task), "  Which way?  ", two_options(), 2, at(1min));
    ASSERT_TRUE(asked) << asked.error().text();
    ASSERT_EQ(asked->questions.size(), 1u);
    const auto& q = asked->questions[0];
    EXPECT_EQ(q.stage, TaskStage::Building);
    EXPECT_EQ(q.question, "Which way?");
    EXPECT_EQ(q.options[0].label, "Keep it");
    EXPECT_EQ(q.options[0].consequence, "Nothing changes");
    EXPECT_EQ(q.pick, 2u);
    EXPECT_EQ(q.asked_at, at(1min));
    EXPECT_FALSE(q.answer);
    EXPECT_EQ(load(task), *asked);
    EXPECT_FALSE(models::Job::for_task(*asked, {}));
}

TEST_F(QuestionsTest, AskingRefusesBadQuestionsAndSavesNothing) {
    models::Task task = task_for(JobKind::Build);
    struct Case {
        const char* question;
        std::vector<DecisionOption> options;
        std::optional<std::uint64_t> pick;
        const char* text;
    };
    const Case cases[] = {
        {" \t ", {}, std::nullopt, "the question can't be blank"},
        {"Which?",
         {DecisionOption::make("Only", "")},
         std::nullopt,
         "give two or more options, or none for a question the user answers in their own words"},
        {"Which?",
         {DecisionOption::make("A", ""), DecisionOption::make(" ", "")},
         std::nullopt,
         "option 2 needs a label"},
        {"Which?", two_options(), 0, "there is no option 0; the decision has 2"},
        {"Which?", two_options(), 3, "there is no option 3; the decision has 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto asked = engine->ask_question(job_of(task), c.question, c.options, c.pick, at(1min));
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error().text(), c.text);
    }
    EXPECT_EQ(load(task), task);
}

TEST_F(QuestionsTest, AskingNeedsTheJobsStageAndNoOpenQuestion) {
    models::Task task = task_for(JobKind::Build);
    models::Job build = job_of(task);
    ASSERT_TRUE(engine->ask_question(build, "First?", {}, std::nullopt, at(1s)));
    auto second = engine->ask_question(build, "Second?", {}, std::nullopt, at(2s));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(),
              fmt::format("task {} already has a question waiting for an answer", task.id.short_form()));
    ASSERT_TRUE(engine->answer_question(project.id, task.id, "Yes", at(3s)));
    ASSERT_TRUE(engine->ask_question(build, "Second?", {}, std::nullopt, at(4s)));

    task = load(task);
    task.stage = TaskStage::Planning;
    put(task);
    auto moved = engine->ask_question(build, "Third?", {}, std::nullopt, at(5s));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), fmt::format("task {} has moved on to Planning", task.id.short_form()));

    models::Task resolving = task_for(JobKind::Resolve);
    EXPECT_TRUE(engine->ask_question(job_of(resolving), "Which side?", {}, std::nullopt, at(5s)));
}

TEST_F(QuestionsTest, AnsweringInWordsOrByOption) {
    models::Task task = task_for(JobKind::Plan);
    ASSERT_TRUE(engine->ask_question(job_of(task), "Colour?", {}, std::nullopt, at(1s)));
    auto blank = engine->answer_question(project.id, task.id, "  ", at(2s));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "the answer can't be blank");
    auto chosen = engine->choose_answer(project.id, task.id, 1, at(2s));
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text(), "there is no option 1; the decision has 0");

    auto answered = engine->answer_question(project.id, task.id, " Blue ", at(2s));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->questions[0].answer, "Blue");
    EXPECT_EQ(answered->questions[0].answered_at, at(2s));
    EXPECT_FALSE(answered->questions[0].chosen);
    EXPECT_TRUE(models::Job::for_task(*answered, {}));

    auto again = engine->answer_question(project.id, task.id, "Red", at(3s));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(),
              fmt::format("task {} has no question waiting for an answer", task.id.short_form()));

    ASSERT_TRUE(engine->ask_question(job_of(task), "Which?", two_options(), std::nullopt, at(4s)));
    auto by_option = engine->choose_answer(project.id, task.id, 2, at(5s));
    ASSERT_TRUE(by_option);
    EXPECT_EQ(by_option->questions[1].answer, "Drop it");
    EXPECT_EQ(by_option->questions[1].chosen, 2u);
}

TEST_F(QuestionsTest, AQuestionOfAnEarlierStageIsNotAnswered) {
    models::Task task = task_for(JobKind::Plan);
    task.questions.push_back(models::AgentQuestion{.stage = TaskStage::Backlog, .question = "Old?"});
    put(task);
    auto answered = engine->answer_question(project.id, task.id, "Yes", at(1s));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, engine::EngineError::Kind::NoOpenQuestion);
}

class SettingQuestionTest : public QuestionsTest {
  protected:
    SettingQuestionTest() {
        task = task_for(JobKind::Build);
        task.plan->setting_changes.push_back(planned("A"));
        task.plan->setting_changes.push_back(planned("B"));
        models::AgentQuestion q{
            .stage = TaskStage::Building,
            .question = "May I?",
            .options = {DecisionOption::make("Apply marked", ""), DecisionOption::make("Leave them out", "")},
            .asked_at = at()};
        q.settings = {{.change = variable("X"), .marked = true}, {.change = variable("Y"), .marked = false}};
        q.drops = {{.number = 2, .reason = "not needed"}, {.number = 9, .reason = "none"}};
        task.questions.push_back(q);
        put(task);
    }
    static models::SettingChange variable(std::string name) {
        return models::SettingChange{models::SettingChange::Variable{std::move(name), "1"}};
    }
    static models::ProposedSetting planned(std::string name) {
        models::ProposedSetting setting;
        setting.change = variable(std::move(name));
        return setting;
    }
    models::Task task;
};

TEST_F(SettingQuestionTest, TheFirstOptionAppliesTheMarkedChangesAndDrops) {
    auto chosen = engine->choose_answer(project.id, task.id, 1, at(1min));
    ASSERT_TRUE(chosen) << chosen.error().text();
    const auto& q = chosen->questions[0];
    EXPECT_EQ(q.chosen, 1u);
    EXPECT_EQ(q.answer, fmt::format("Applied to this task: {}", variable("X").describe()));
    ASSERT_EQ(chosen->overlay.size(), 1u);
    EXPECT_EQ(chosen->overlay[0].change, variable("X"));
    EXPECT_EQ(chosen->overlay[0].at, at(1min));
    EXPECT_EQ(chosen->plan->setting_changes[0].state, models::SettingState{models::SettingProposed{}});
    EXPECT_EQ(chosen->plan->setting_changes[1].state,
              models::SettingState{models::SettingSkipped{"not needed"}});
    EXPECT_EQ(load(task), *chosen);
}

TEST_F(SettingQuestionTest, AnotherOptionAppliesAndDropsNothing) {
    auto chosen = engine->choose_answer(project.id, task.id, 2, at(1min));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->questions[0].answer, "Leave them out");
    EXPECT_TRUE(chosen->overlay.empty());
    EXPECT_EQ(chosen->plan->setting_changes, task.plan->setting_changes);
}

TEST_F(SettingQuestionTest, AProjectThatCannotBeLoadedLeavesTheQuestionOpen) {
    std::ofstream(files->project_dir(project.id) / "project.json") << "{";
    auto chosen = engine->choose_answer(project.id, task.id, 1, at(1min));
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().kind, engine::EngineError::Kind::Store);
    EXPECT_EQ(load(task), task);
}

}  // namespace
}  // namespace tolvane::testing
