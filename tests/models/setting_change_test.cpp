/*
 * Pins the JSON form of setting changes and of the records that wrap them: proposed settings,
 * their states, their sources and applied settings. Most cases read a text and write the result
 * again, so the reader is judged by what the writer makes of its value. Refusals are compared with
 * the exact error text where a case gives one, and otherwise only have to fail. The tests share no
 * state beyond one helper that reads a change from text.
 */
#include "models/setting_change.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// A failed read is recorded as a non-fatal failure and a default-constructed change is returned,
// so the calling loop can go on to its other cases without dereferencing a result that holds no
// value.
SettingChange change(const char* json) {
    auto read = read_text<SettingChange>(json);
    EXPECT_TRUE(read.has_value()) << json << ": " << (read ? "" : read.error().text());
    return read ? *read : SettingChange{};
}

TEST(SettingChange, WritesItsTagFirstAndItsFieldsInOrder) {
    struct Case {
        const char* json;     // as read
        const char* written;  // compact
    };
    // The two texts differ where the reader fills in or drops something. An absent `setup`,
    // `server` or `username` comes back as an explicit null, while an absent `remove` stays out of
    // the written text. The tag may come last in the input, and a key the kind does not define is
    // dropped, as `value` is for a host.
    const Case cases[] = {
        {R"({"setting":"about","text":"A shop"})", R"({"setting":"about","text":"A shop"})"},
        {R"({"setting":"setup"})", R"({"setting":"setup","setup":null})"},
        {R"({"setting":"setup","setup":{"command":"make","args":["deps"]}})",
         R"({"setting":"setup","setup":{"command":"make","args":["deps"]}})"},
        {R"({"setting":"server","name":"web"})", R"({"setting":"server","name":"web","server":null})"},
        {R"({"setting":"check","name":"lint","check":null})",
         R"({"setting":"check","name":"lint","check":null})"},
        {R"({"setting":"login"})", R"({"setting":"login","username":null})"},
        {R"({"setting":"variable","name":"K","value":null})",
         R"({"setting":"variable","name":"K","value":null})"},
        {R"({"setting":"secret","name":"K"})", R"({"setting":"secret","name":"K"})"},
        {R"({"name":"K","remove":true,"setting":"secret"})",
         R"({"setting":"secret","name":"K","remove":true})"},
        {R"({"host":"h","allowed":false,"setting":"host"})",
         R"({"setting":"host","host":"h","allowed":false})"},
        {R"({"setting":"host","host":"h","allowed":true,"value":"ignored"})",
         R"({"setting":"host","host":"h","allowed":true})"},
        {R"({"setting":"program","program":"cargo","allowed":true})",
         R"({"setting":"program","program":"cargo","allowed":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = change(c.json);
        // Comparing text rather than values is what fixes the key order, since equal changes would
        // pass whatever order they were written in.
        EXPECT_EQ(write_compact(to_json(read)), c.written);
        // Reads the pretty form back, so the value has to survive the second layout as well as the
        // compact one.
        EXPECT_EQ(change(write_pretty(to_json(read)).c_str()), read);
    }
}

TEST(SettingChange, RefusesWhatIsNotAChange) {
    struct Case {
        const char* json;
        const char* error;  // empty: only that it fails
    };
    // Tags are case-sensitive and have no default. An explicit null for `remove` is refused
    // although leaving the key out is fine, and a repeated key is refused even when both values
    // agree, as with the two `setting` keys.
    const Case cases[] = {
        {R"({"setting":"Host","host":"h","allowed":true})", ""},
        {R"({"host":"h","allowed":true})", "missing field `setting`"},
        {R"({"setting":"host","host":"h"})", "missing field `allowed`"},
        {R"({"setting":"program","allowed":true})", "missing field `program`"},
        {R"({"setting":"secret","name":"K","remove":null})", ""},
        {R"({"setting":"host","setting":"host","host":"h","allowed":true})", "duplicate field `setting`"},
        {R"({"setting":"host","host":"h","host":"i","allowed":true})", "duplicate field `host`"},
        {R"({"setting":"about","text":3})", ""},
        {R"("about")", ""},
        {R"({"setting":1})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_text<SettingChange>(c.json);
        // Has to stop the test on failure, because error() may only be read from a result that
        // failed.
        ASSERT_FALSE(read.has_value());
        // Looks at the first character, which is the terminating NUL for "", so those cases skip
        // the comparison.
        if (*c.error) {
            EXPECT_EQ(read.error().text(), c.error);
        }
    }
    auto unknown = read_text<SettingChange>(R"({"setting":"Host"})");
    // Searches for the list of names alone, so the words around it are free to change, but adding,
    // renaming or reordering a kind has to be matched here.
    EXPECT_NE(unknown.error().text().find(
                  "`about`, `setup`, `server`, `check`, `login`, `variable`, `secret`, `host`, `program`"),
              std::string::npos)
        << unknown.error().text();
}

TEST(SettingChange, CheckChangesDifferingOnlyInIdAreNotEqual) {
    auto first = CheckDefinition::make("lint", CheckKind(CheckKind::Command{"npm", {"run", "lint"}}));
    auto second = first;
    // The copy agrees with the original in everything but the id, so the inequality below can come
    // only from the id.
    second.id = CheckId::make();
    SettingChange a{SettingChange::Check{"lint", first}};
    SettingChange b{SettingChange::Check{"lint", second}};
    EXPECT_NE(a, b);
    // The id has to be written and read back too, or this comparison would fail for the reason
    // just shown.
    EXPECT_EQ(a, change(write_compact(to_json(a)).c_str()));
}

TEST(ProposedSetting, DefaultsAndOmissions) {
    // Leaves out `undecided`, `base` and `state` to see their defaults, and gives `caution` as
    // null, which reads the same as an absent one.
    auto proposed = read_text<ProposedSetting>(
        R"({"change":{"setting":"secret","name":"K"},"reason":"r","marked":true,"caution":null})");
    ASSERT_TRUE(proposed.has_value()) << proposed.error().text();
    EXPECT_FALSE(proposed->undecided);
    EXPECT_TRUE(proposed->base.is_null());
    EXPECT_EQ(proposed->state, SettingState{SettingProposed{}});
    EXPECT_FALSE(proposed->caution.has_value());
    // Defaults are not all written alike: a false `undecided` and an empty `caution` are left out,
    // while `base` is written as null and `state` in full.
    EXPECT_EQ(
        write_compact(to_json(*proposed)),
        R"({"change":{"setting":"secret","name":"K"},"reason":"r","marked":true,"base":null,"state":{"state":"proposed"}})");

    // Moves each defaulted field off its default, so that the round trip also covers the keys
    // missing from the text above.
    proposed->undecided = true;
    proposed->caution = "widens the sandbox: x";
    proposed->state = SettingApplied{*parse_timestamp("2024-05-01T10:00:00Z")};
    proposed->base = Json::array({"a"});
    EXPECT_EQ(*read_text<ProposedSetting>(write_pretty(to_json(*proposed))), *proposed);

    // Unlike `undecided`, `marked` has no default, so a proposal that does not say is refused
    // rather than taken as unmarked.
    auto unmarked = read_text<ProposedSetting>(R"({"change":{"setting":"secret","name":"K"},"reason":"r"})");
    ASSERT_FALSE(unmarked.has_value());
    EXPECT_EQ(unmarked.error().text(), "missing field `marked`");
}

TEST(SettingStateAndSource, TagsAreExactAndCarryTheirFields) {
    struct Case {
        const char* json;
        const char* error;
    };
    // A skipped state has to carry its reason and an applied one its time; neither is filled in
    // when absent.
    const Case states[] = {
        {R"({"state":"Proposed"})",
         "unknown variant `Proposed`, expected one of `proposed`, `applied`, `skipped`"},
        {R"({"state":"skipped"})", "missing field `reason`"},
        {R"({"state":"applied"})", "missing field `at`"},
    };
    for (const auto& c : states) {
        SCOPED_TRACE(c.json);
        auto read = read_text<SettingState>(c.json);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), c.error);
    }
    // The tag is found although another field precedes it, and the unknown `x` is ignored.
    EXPECT_EQ(*read_text<SettingState>(R"({"reason":"not needed","state":"skipped","x":1})"),
              SettingState{SettingSkipped{"not needed"}});
    EXPECT_EQ(*read_text<SettingSource>(R"({"from":"plan","number":2})"), SettingSource{FromPlan{2}});
    // A plan source without its number is refused, whereas the approved source below needs nothing
    // but its tag.
    EXPECT_FALSE(read_text<SettingSource>(R"({"from":"plan"})").has_value());
    EXPECT_FALSE(read_text<SettingSource>(R"({"from":"Approved"})").has_value());

    auto applied = read_text<AppliedSetting>(
        R"({"change":{"setting":"host","host":"h","allowed":true},"source":{"from":"approved"},"at":"2024-05-01T10:00:00Z"})");
    ASSERT_TRUE(applied.has_value());
    EXPECT_TRUE(applied->base.is_null());
    EXPECT_EQ(
        write_compact(to_json(*applied)),
        R"({"change":{"setting":"host","host":"h","allowed":true},"base":null,"source":{"from":"approved"},"at":"2024-05-01T10:00:00Z"})");
    // Only `base` may be left out of an applied setting; the time may not.
    auto no_at = read_text<AppliedSetting>(
        R"({"change":{"setting":"about","text":"t"},"source":{"from":"approved"}})");
    ASSERT_FALSE(no_at.has_value());
    EXPECT_EQ(no_at.error().text(), "missing field `at`");
}

}  // namespace
}  // namespace tolvane::models
