#include "snapshot/setting_views.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "snapshot_fixture.hpp"

namespace {

using namespace tolvane_board::snapshot;
namespace models = tolvane::models;
using models::Json;
using models::SettingChange;
using ::testing::ElementsAre;

TEST(SettingLine, VerbsAndEarlierValues) {
    auto check = models::CheckDefinition::make(
        "lint", models::CheckKind(models::CheckKind::Command{"npm", {"run", "lint"}}));
    struct Case {
        const char* name;
        SettingChange change;
        Json base;
        const char* verb;
        std::optional<std::string> earlier;
    } cases[] = {
        {"variable over null", {SettingChange::Variable{"A", "1"}}, nullptr, "new", std::nullopt},
        {"variable over x", {SettingChange::Variable{"A", "1"}}, "x", "changed", "x"},
        {"variable removed", {SettingChange::Variable{"A", std::nullopt}}, nullptr, "removed", std::nullopt},
        {"variable removed over x", {SettingChange::Variable{"A", std::nullopt}}, "x", "removed", "x"},
        {"host disallowed", {SettingChange::Host{"a.example", false}}, "a.example", "removed", std::nullopt},
        {"about over false", {SettingChange::About{"text"}}, false, "new", std::nullopt},
        {"about over zero", {SettingChange::About{"text"}}, 0, "changed", std::nullopt},
        {"check over junk",
         {SettingChange::Check{"lint", check}},
         Json{{"nope", 1}},
         "changed",
         std::nullopt},
        {"check over a check",
         {SettingChange::Check{"lint", check}},
         models::to_json(check),
         "changed",
         "npm run lint"},
        {"setup over a command",
         {SettingChange::Setup{models::SetupCommand{"make", {}}}},
         Json{{"command", "npm"}, {"args", {"ci"}}},
         "changed",
         "npm ci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = setting_line(c.change, c.base);
        EXPECT_EQ(line.verb, c.verb);
        EXPECT_EQ(line.earlier, c.earlier);
    }
}

TEST(SettingLine, SecretsNeverShowAValue) {
    auto line = setting_line({SettingChange::Secret{"TOKEN", false}}, "s3cr3t-value");
    EXPECT_EQ(line.label, "Secret TOKEN");
    EXPECT_EQ(line.value, "");
    EXPECT_FALSE(line.earlier.has_value());

    std::vector<std::string> none;
    std::vector<std::string> held{"TOKEN"};
    EXPECT_FALSE(held_flag({SettingChange::Secret{"TOKEN", true}}, held).has_value());
    EXPECT_EQ(held_flag({SettingChange::Secret{"TOKEN", false}}, held), true);
    EXPECT_EQ(held_flag({SettingChange::Secret{"OTHER", false}}, held), false);
    EXPECT_EQ(held_flag({SettingChange::Secret{"TOKEN", false}}, none), false);
}

models::ProposedSetting proposed(SettingChange change, bool marked) {
    models::ProposedSetting p{std::move(change), "why"};
    p.marked = marked;
    return p;
}

TEST(SettingViews, GroupsAndAnswers) {
    std::vector<models::ProposedSetting> list{
        proposed({SettingChange::Host{"a.example", true}}, false),
        proposed({SettingChange::Secret{"TOKEN", false}}, false),
        proposed({SettingChange::Program{"cargo", true}}, true),
        proposed({SettingChange::Secret{"KEY", false}}, true),
        proposed({SettingChange::Variable{"A", "1"}}, false),
    };
    list[4].state = models::SettingSkipped{"not now"};
    auto views = setting_views(list, {}, snapshot_test::t0);
    EXPECT_THAT(group_numbers(views, 0), ElementsAre(1u, 3u));
    // An unheld secret goes only when marked.
    EXPECT_THAT(group_numbers(views, 2), ElementsAre(4u, 5u));
    EXPECT_EQ(std::get<SettingViewState::Skipped>(views[4].state.value).reason, "not now");
    std::vector<std::uint64_t> answered{1, 4};
    auto left = without_answered(views, answered);
    std::vector<std::uint64_t> numbers;
    for (const auto& v : left) numbers.push_back(v.number);
    EXPECT_THAT(numbers, ElementsAre(2u, 3u, 5u));
}

}  // namespace
