#include <gtest/gtest.h>

#include "engine/jobs_fixture.hpp"

namespace {

using tolvane::models::JobKind;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Shown : public tolvane::testing::JobsTest {
  protected:
    Shown() : task(building()) {}

    Task building() {
        Task t = task_for(JobKind::Build);
        t.plan->demonstrations = {"the cart keeps its items", "checkout works"};
        put(t);
        return t;
    }
    tolvane::models::Job job() const {
        return {.project_id = project.id, .task_id = task.id, .kind = JobKind::Build};
    }

    Task task;
};

TEST_F(Shown, ATextKeepsItsIndentationAndLosesTrailingLines) {
    auto shown = engine->present_text(job(), "  cart: 2 items\n  total: 9\n\n", "  The cart  ", 1, at(10s));
    ASSERT_TRUE(shown) << shown.error().text();
    EXPECT_EQ(shown->text, "  cart: 2 items\n  total: 9");
    EXPECT_EQ(shown->caption, "The cart");
    EXPECT_EQ(shown->demonstration, 1u);
    EXPECT_EQ(shown->at, at(10s));
    EXPECT_EQ(load(task).presented_text, std::vector<tolvane::models::PresentedText>{*shown});
    EXPECT_EQ(load(task).updated_at, at(10s));
}

TEST_F(Shown, RefusalsNameWhatIsWrong) {
    const std::string before = task_file(task);
    struct Case {
        std::string text;
        std::string caption;
        std::optional<std::uint64_t> demonstration;
        std::string refusal;
    };
    for (const Case& c : std::vector<Case>{
             {" \n\t", "caption", std::nullopt, "the text can't be blank"},
             {"text", "  ", std::nullopt, "the caption can't be blank"},
             {"text", "caption", 0, "the plan promised no demonstration 0; it has 2"},
             {"text", "caption", 3, "the plan promised no demonstration 3; it has 2"},
         }) {
        auto shown = engine->present_text(job(), c.text, c.caption, c.demonstration, at(10s));
        ASSERT_FALSE(shown) << c.refusal;
        EXPECT_EQ(shown.error().text(), c.refusal);
    }
    auto no_reason = engine->cannot_show(job(), 1, " ", at(10s));
    ASSERT_FALSE(no_reason);
    EXPECT_EQ(no_reason.error().text(), "the reason can't be blank");
    auto no_such = engine->cannot_show(job(), 3, "no way", at(10s));
    ASSERT_FALSE(no_such);
    EXPECT_EQ(no_such.error().text(), "the plan promised no demonstration 3; it has 2");
    auto no_summary = engine->summarize_build(job(), "\n", {"x"}, at(10s));
    ASSERT_FALSE(no_summary);
    EXPECT_EQ(no_summary.error().text(), "the summary can't be blank");
    EXPECT_EQ(task_file(task), before);

    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, at(20s)));
    auto moved = engine->present_text(job(), "text", "caption", std::nullopt, at(30s));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), fmt::format("task {} has moved on to Planning", task.id.short_form()));
}

TEST_F(Shown, ADemonstrationKeepsOnlyItsLatestReason) {
    ASSERT_TRUE(engine->cannot_show(job(), 1, "no browser yet", at(10s)));
    ASSERT_TRUE(engine->cannot_show(job(), 2, "no payment sandbox", at(11s)));
    auto again = engine->cannot_show(job(), 1, "  the cart page needs a login  ", at(12s));
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_EQ(again->unshown.size(), 2u);
    EXPECT_EQ(again->unshown[0].demonstration, 2u);
    EXPECT_EQ(
        again->unshown[1],
        (tolvane::models::Unshown{.demonstration = 1, .why = "the cart page needs a login", .at = at(12s)}));
}

TEST_F(Shown, ASummaryReplacesTheLastWithItsCaveatsTrimmed) {
    ASSERT_TRUE(engine->summarize_build(job(), "First try", {"old caveat"}, at(10s)));
    auto summed = engine->summarize_build(job(), "  Cart done \n", {"   ", "no undo yet ", ""}, at(11s));
    ASSERT_TRUE(summed) << summed.error().text();
    EXPECT_EQ(summed->build_summary, "Cart done");
    EXPECT_EQ(summed->build_caveats, (std::vector<std::string>{"no undo yet"}));
    EXPECT_EQ(load(task), *summed);
}

}  // namespace
