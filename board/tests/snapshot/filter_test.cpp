/*
 * Checks which cards a Filter lets through. Each test makes cards with card_with and asks shows
 * about them, varying one criterion at a time: hidden stages, wanted priorities, blocked state or
 * search text. A criterion left empty lets every card pass.
 */
#include "snapshot/filter.hpp"

#include <gtest/gtest.h>

#include "snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board::snapshot;
using tolvane::models::Priority;

Card card_with(std::string title, TaskStage stage = TaskStage::Backlog, Priority priority = Priority::Medium,
               bool blocked = false) {
    Card c;
    c.id = TaskId::make();
    c.title = std::move(title);
    c.stage = stage;
    c.priority = priority;
    c.blocked = blocked;
    return c;
}

TEST(Filter, Search) {
    auto login = card_with("Fix the login page");
    auto hex = login.id.short_form();
    // Search ignores case and outer whitespace. It also matches the start of the id's short form,
    // but not with "task-" put before it.
    struct Case {
        std::string search;
        bool shown;
    } cases[] = {
        {"", true},
        {"  ", true},
        {"  LOGIN  ", true},
        {"logout", false},
        {hex.substr(0, 4), true},
        {"task-" + hex.substr(0, 4), false},
        {"\t Fix THE\u00a0", true},  // no-break space trimmed too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        Filter f;
        f.search = c.search;
        EXPECT_EQ(f.shows(login), c.shown);
    }
}

TEST(Filter, UnicodeLowerCase) {
    Filter f;
    // Lowering ASCII letters alone would leave É unchanged and miss this title.
    f.search = "ÉCOLE";
    EXPECT_TRUE(f.shows(card_with("Page de l'école")));
}

TEST(Filter, StagesPrioritiesAndBlocked) {
    auto done = card_with("Done", TaskStage::Done);
    auto open = card_with("Open", TaskStage::Planning, Priority::High);
    auto raised = card_with("Raised", TaskStage::Backlog, Priority::Low);
    // Raised to High by a dependent, while its own priority stays Low.
    raised.raised_by = std::make_pair(Priority::High, std::string("Dependent"));
    auto blocked = card_with("Blocked", TaskStage::Backlog, Priority::Medium, true);

    Filter empty;
    for (const auto* c : {&done, &open, &raised, &blocked}) EXPECT_TRUE(empty.shows(*c));

    // The first set lists stages to hide, whereas the second lists priorities to show.
    Filter hide{{TaskStage::Done, TaskStage::Cancelled}, {}, {}, {}};
    EXPECT_FALSE(hide.shows(done));
    EXPECT_TRUE(hide.shows(open));

    Filter high{{}, {Priority::High}, {}, {}};
    EXPECT_TRUE(high.shows(open));
    EXPECT_FALSE(high.shows(raised));  // its own priority counts

    // The third field has three states: unset ignores blocking, false hides blocked cards and true
    // asks for them.
    Filter unblocked{{}, {}, false, {}};
    EXPECT_FALSE(unblocked.shows(blocked));
    EXPECT_TRUE(unblocked.shows(open));
    Filter only_blocked{{}, {}, true, {}};
    EXPECT_TRUE(only_blocked.shows(blocked));
}

TEST(Filter, WithoutSearch) {
    Filter f{{TaskStage::Done}, {}, {}, "login"};
    auto plain = f.without_search();
    // Clears just the search; the hidden stage survives.
    EXPECT_EQ(plain, (Filter{{TaskStage::Done}, {}, {}, ""}));
}

}  // namespace
