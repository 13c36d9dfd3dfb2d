/*
 * Builds actions by name from JSON through the global registry, then compares, clones and looks
 * them up. The types are registered at namespace scope, so the tests need no setup of their own.
 * Between them they cover an action without data, one that refuses every JSON value and one that
 * checks its value and reads it.
 */
#include "ui/action.hpp"

#include <gtest/gtest.h>

namespace tolvane_board::ui {
namespace {

struct Palette : UnitAction<Palette> {
    static constexpr std::string_view action_name = "action_test::OpenPalette";
};
TOLVANE_REGISTER_ACTION(Palette);

// Has no data, like Palette, so only the type can make the two unequal.
struct Other : UnitAction<Other> {
    static constexpr std::string_view action_name = "action_test::Other";
};
TOLVANE_REGISTER_ACTION(Other);

// An action with data, which code makes but configuration may not.
struct OpenTask : ActionOf<OpenTask> {
    static constexpr std::string_view action_name = "action_test::OpenTask";
    std::string task;
    explicit OpenTask(std::string task = {}) : task(std::move(task)) {}
    friend bool operator==(const OpenTask& a, const OpenTask& b) { return a.task == b.task; }
    static std::expected<OpenTask, std::string> from_json(const nlohmann::json&) {
        return std::unexpected(std::string("action_test::OpenTask cannot be built from JSON"));
    }
};
TOLVANE_REGISTER_ACTION(OpenTask);

// One that reads its value.
struct Jump : ActionOf<Jump> {
    static constexpr std::string_view action_name = "action_test::Jump";
    int line = 0;
    explicit Jump(int line = 0) : line(line) {}
    friend bool operator==(const Jump& a, const Jump& b) { return a.line == b.line; }
    static std::expected<Jump, std::string> from_json(const nlohmann::json& value) {
        // The order matters: a const JSON value may be indexed only by a key it holds, so the
        // object and the key are checked first. 4 passes; "four" and 4.0 don't, as neither is
        // stored as an integer.
        if (!value.is_object() || !value.contains("line") || !value["line"].is_number_integer()) {
            return std::unexpected(std::string("action_test::Jump needs a whole number \"line\""));
        }
        return Jump(value["line"].get<int>());
    }
};
TOLVANE_REGISTER_ACTION(Jump);

TEST(Actions, BuildByNameFromAnyValueOrFailClearly) {
    struct Case {
        std::string_view name;
        nlohmann::json value;
        // Empty when the build should succeed, otherwise the whole text of the error.
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"action_test::OpenPalette", nullptr, std::nullopt},
        {"action_test::OpenPalette", {{"ignored", true}}, std::nullopt},
        {"action_test::Jump", {{"line", 4}}, std::nullopt},
        {"action_test::Jump", {{"line", "four"}}, "action_test::Jump needs a whole number \"line\""},
        {"action_test::OpenTask", nullptr, "action_test::OpenTask cannot be built from JSON"},
        {"action_test::Missing", nullptr, "there is no action named \"action_test::Missing\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = ActionRegistry::global().build(c.name, c.value);
        if (c.error) {
            // Stops the test here if a value came back, since error() may be called only on a
            // failure.
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error().text(), *c.error);
        } else {
            // The streamed error text is evaluated only when the assertion fails, so error() isn't
            // called on a success.
            ASSERT_TRUE(built.has_value()) << built.error().text();
            EXPECT_EQ((*built)->name(), c.name);
        }
    }
}

TEST(Actions, EqualWhenOfOneTypeWithEqualData) {
    EXPECT_TRUE(Palette{}.equals(Palette{}));
    EXPECT_FALSE(Palette{}.equals(Other{}));
    EXPECT_TRUE((OpenTask("3f2a9c10").equals(OpenTask("3f2a9c10"))));
    EXPECT_FALSE((OpenTask("3f2a9c10").equals(OpenTask("0a1b2c3d"))));

    auto built = ActionRegistry::global().build("action_test::Jump", {{"line", 7}});
    ASSERT_TRUE(built.has_value());
    // Equal to a Jump made directly, which shows that the 7 came through from the JSON.
    EXPECT_TRUE((*built)->equals(Jump(7)));
    auto copy = (*built)->clone();
    EXPECT_TRUE(copy->equals(**built));
    // The copy is held through the base type, so this checks that cloning kept the concrete one.
    EXPECT_EQ(copy->type(), std::type_index(typeid(Jump)));
}

TEST(Actions, RegistryListsNames) {
    auto names = ActionRegistry::global().names();
    // An empty list would also count as sorted; the lookup of a registered name below doesn't pass
    // on an empty registry.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_TRUE(ActionRegistry::global().contains("action_test::OpenPalette"));
    EXPECT_FALSE(ActionRegistry::global().contains("action_test::Nothing"));
}

}  // namespace
}  // namespace tolvane_board::ui
