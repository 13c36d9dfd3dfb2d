/*
 * Checks how item ids, statuses, anchors and work items turn into text or JSON and back. Round
 * trips write a value with to_json and write_pretty or write_compact, read it again with read_text
 * and compare by equality. Other tests feed in hand-written JSON and expect either a given value
 * or a refusal. The helpers `at` and `finding` build their values by parsing too.
 */
#include "models/item.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// Dereferences the parse result without looking, so it is only for literals that are valid
// timestamps.
Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

TEST(ItemId, ParsesStepsAndFeedbackItems) {
    struct Case {
        const char* text;
        std::optional<ItemId> id;
    };
    // Spaces around the id are dropped but not those inside it, the `F` may be of either case, and
    // one `+` may stand before the number. Numbers start at 1 and must fit 64 unsigned bits:
    // 18446744073709551615 is the largest, and one more is refused instead of wrapping.
    const Case cases[] = {
        {" F2 ", ItemId::feedback_item(2)},
        {"f2", ItemId::feedback_item(2)},
        {"+3", ItemId::step(3)},
        {"F+7", ItemId::feedback_item(7)},
        {"18446744073709551615", ItemId::step(18446744073709551615ull)},
        {"", std::nullopt},
        {"F", std::nullopt},
        {"0", std::nullopt},
        {"F0", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"F 2", std::nullopt},
        {"2a", std::nullopt},
        {"S2", std::nullopt},
        {"FF2", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"\xEF\xBC\x92", std::nullopt},  // a full-width digit is not a digit here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = ItemId::from_str(c.text);
        if (c.id) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*parsed, *c.id);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().given, c.text);
        }
    }
}

TEST(ItemId, TextsAndTheRefusalKeepWhatWasTyped) {
    EXPECT_EQ(ItemId::feedback_item(2).text(), "F2");
    EXPECT_EQ(ItemId::step(10).text(), "10");
    // The space before F0 stays in the message although parsing ignores it. Quotes and line breaks
    // are escaped, so the refusal stays on one line.
    EXPECT_EQ(ItemId::from_str(" F0").error().text(),
              "\" F0\" isn't an item: steps are numbered 1, 2\u2026, and feedback items F1, F2\u2026");
    EXPECT_EQ(ItemId::from_str("a\"b\n").error().text(),
              "\"a\\\"b\\n\" isn't an item: steps are numbered 1, 2\u2026, and feedback items F1, F2\u2026");
}

TEST(ItemStatus, ReadsOnlyItsExactNames) {
    struct Case {
        const char* json;
        std::optional<ItemStatus> status;
    };
    // A status may be a bare string or an object whose one member is null; another member value,
    // such as 1, is refused. Names are compared exactly, case and spaces included.
    const Case cases[] = {
        {R"("InProgress")", ItemStatus::InProgress},
        {R"({"Done":null})", ItemStatus::Done},
        {R"("pending")", std::nullopt},
        {R"("done")", std::nullopt},
        {R"("In Progress")", std::nullopt},
        {R"({"Done":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_text<ItemStatus>(c.json);
        EXPECT_EQ(read.has_value(), c.status.has_value());
        if (read && c.status) {
            EXPECT_EQ(*read, *c.status);
        }
    }
    EXPECT_TRUE(is_open(ItemStatus::InProgress));
    EXPECT_FALSE(is_open(ItemStatus::Skipped));
}

TEST(PlaceAndTextChange, TaggedFormsRoundTripAndRefuseTheRest) {
    // A kind with data is written as an object with a single member named after it, a kind without
    // data as a bare string. Zero and the empty string are still data: `Caption` 0 and `Rewrite`
    // "" keep their member.
    EXPECT_EQ(write_compact(to_json(Place{Place::Kind::Summary})), R"("Summary")");
    EXPECT_EQ(write_pretty(to_json(Place{Place::Kind::Caption, 0})), "{\n  \"Caption\": 0\n}");
    EXPECT_EQ(write_compact(to_json(TextChange{TextChange::Kind::Strike})), R"("Strike")");
    EXPECT_EQ(write_compact(to_json(TextChange{TextChange::Kind::Rewrite, ""})), R"({"Rewrite":""})");

    EXPECT_EQ(*read_text<Place>(R"({"Summary":null})"), Place{Place::Kind::Summary});
    EXPECT_EQ(*read_text<Place>(R"({"DesignNote":18446744073709551615})"),
              (Place{Place::Kind::DesignNote, 18446744073709551615ull}));
    EXPECT_EQ(*read_text<TextChange>(R"({"Rewrite":""})"), (TextChange{TextChange::Kind::Rewrite, ""}));
    const char* refused[] = {R"({"Summary":1})",  R"("Demonstration")", R"("Caption")",
                             R"({"Caption":-1})", R"({"Caption":1.5})", R"({"caption":1})",
                             R"("strike")",       R"({"Rewrite":3})",   R"("Rewrite")"};
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        // Each text goes to both types and neither may accept it, so an entry must be wrong for
        // both: {"Caption":0} could not be listed, as Place reads it.
        EXPECT_FALSE(read_text<Place>(json).has_value() || read_text<TextChange>(json).has_value());
    }
}

// Puts the summary between quotes as it stands, so it must hold no character that JSON needs
// escaped. A bare string is a complete Finding.
Finding finding(const char* summary) {
    auto read = read_text<Finding>(std::string("\"") + summary + "\"");
    return *read;
}

TEST(FindingRef, ReadsFromAnObjectOrAThreeElementArray) {
    FindingRef ref{"review", at("2024-05-01T10:30:00.123456789Z"), 2};
    auto object = read_text<FindingRef>(write_pretty(to_json(ref)));
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(*object, ref);
    // The array gives the fields by position: check, run, number. 12:30 at +02:00 is 10:30 in UTC,
    // so the time equals the one in `ref`, down to the nanosecond, although the text differs.
    auto array = read_text<FindingRef>(R"(["review","2024-05-01T12:30:00.123456789+02:00",2])");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, ref);
    // Two or four elements are refused, not filled up or cut, and so is an object that names
    // `check` twice.
    EXPECT_FALSE(read_text<FindingRef>(R"(["review","2024-05-01T10:30:00Z"])").has_value());
    EXPECT_FALSE(read_text<FindingRef>(R"(["review","2024-05-01T10:30:00Z",1,2])").has_value());
    EXPECT_FALSE(read_text<FindingRef>(R"({"check":"r","run":"2024-05-01T10:30:00Z","number":1,"check":"s"})")
                     .has_value());
}

TEST(FindingNoted, NeedsAllFourKeysAndWritesThePlainFindingAsAnObject) {
    // Keys may come in any order, and an unknown one such as `extra` is ignored and not written
    // back. The finding is read from a bare string but written as an object, so the text changes
    // while the value read back stays equal.
    auto noted = read_text<FindingNoted>(
        R"({"finding":"Page count off by one","number":1,"extra":[1],"check":"review","run":"2024-05-01T10:30:00Z"})");
    ASSERT_TRUE(noted.has_value()) << noted.error().text();
    auto written = to_json(*noted);
    EXPECT_EQ(written.size(), 4u);
    EXPECT_TRUE(written["finding"].is_object());
    EXPECT_EQ(*read_text<FindingNoted>(write_compact(written)), *noted);

    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"check":"r","run":"2024-05-01T10:30:00Z","number":1})", "missing field `finding`"},
        {R"({"finding":"x","run":"2024-05-01T10:30:00Z","number":1})", "missing field `check`"},
        {R"({"finding":"x","check":"r","number":1})", "missing field `run`"},
        {R"({"finding":"x","check":"r","run":"2024-05-01T10:30:00Z"})", "missing field `number`"},
        {R"({"finding":"x","finding":"y","check":"r","run":"2024-05-01T10:30:00Z","number":1})",
         "duplicate field `finding`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_text<FindingNoted>(c.json);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), c.error);
    }
    EXPECT_FALSE(read_text<FindingNoted>(R"(["r","2024-05-01T10:30:00Z",1])").has_value());
}

TEST(Anchor, EveryVariantRoundTripsInBothForms) {
    Screenshot shot{"0f8fad5b-d9cb-469f-a165-70867728950e.png", "http://localhost:3000/"};
    // PlanAnchor appears with and without a step, and several rows hold an empty string or a 0,
    // values that must not be mistaken for absent ones.
    std::vector<Anchor> anchors = {
        CodeAnchor{"src/a.rs", 42, true, "let x = 1;"},
        PreviewAnchor{shot},
        PlanAnchor{0, std::nullopt, "the words"},
        PlanAnchor{3, 2, ""},
        CheckAnchor{"lint"},
        FileAnchor{"README.md"},
        Boxed<DesignNoted>(DesignNoted{1, "Export dialog", "Empty", 2, shot}),
        TextAnchor{Place{Place::Kind::Caption, 0}, ""},
        Boxed<FindingNoted>(FindingNoted{{"review", at("2024-05-01T10:30:00.5Z"), 1}, finding("Off by one")}),
    };
    for (const auto& anchor : anchors) {
        auto pretty = write_pretty(to_json(anchor));
        auto compact = write_compact(to_json(anchor));
        SCOPED_TRACE(compact);
        auto from_pretty = read_text<Anchor>(pretty);
        auto from_compact = read_text<Anchor>(compact);
        ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error().text();
        ASSERT_TRUE(from_compact.has_value());
        EXPECT_EQ(*from_pretty, anchor);
        EXPECT_EQ(*from_compact, anchor);
        EXPECT_EQ(write_compact(parse_json(pretty)->to_json()), compact);
    }
    EXPECT_EQ(write_compact(to_json(Anchor{PlanAnchor{0, std::nullopt, "q"}})),
              R"({"Plan":{"entry":0,"step":null,"quote":"q"}})");
}

TEST(Anchor, RefusesEverythingButOneKnownMemberWithItsFields) {
    // 4294967296 is 2^32, one more than 32 unsigned bits hold, so `line` must not wrap to 0. The
    // first Code row lacks `code` and the Design row lacks its screenshot. Two known members are
    // refused rather than the first one taken.
    const char* refused[] = {
        R"("Check")",
        R"({"Check":{"name":"lint"},"File":{"path":"a"}})",
        R"({"check":{"name":"lint"}})",
        R"({"CHECK":{"name":"lint"}})",
        R"({"Other":{"name":"lint"}})",
        R"({"Check":null})",
        R"({"Code":{"path":"a","line":1,"removed":false}})",
        R"({"Code":{"path":"a","line":4294967296,"removed":false,"code":""}})",
        R"({"Code":{"path":"a","line":-1,"removed":false,"code":""}})",
        R"({"Code":{"path":"a","line":1.5,"removed":false,"code":""}})",
        R"({"Code":{"path":"a","line":1,"removed":0,"code":""}})",
        R"({"Design":{"design":1,"title":"t","state":"s","round":1}})",
        R"({"Check":{"name":"a","name":"b"}})",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(read_text<Anchor>(json).has_value());
    }
    // A missing `step` reads the same as null, unknown members are ignored and the order is free.
    // Writing goes back to the fixed order and spells out the null.
    auto missing_step = read_text<Anchor>(R"({"Plan":{"quote":"q","entry":1,"unknown":{"x":[]}}})");
    ASSERT_TRUE(missing_step.has_value());
    EXPECT_EQ(write_compact(to_json(*missing_step)), R"({"Plan":{"entry":1,"step":null,"quote":"q"}})");
}

TEST(WorkItem, WritesOnlyWhatIsSetAndReadsTheOlderForm) {
    auto about = WorkItem::about("Fix it", Anchor{CheckAnchor{"lint"}});
    EXPECT_EQ(write_compact(to_json(about)),
              R"({"title":"Fix it","status":"Pending","anchor":{"Check":{"name":"lint"}}})");

    struct Case {
        const char* json;
        const char* title;
        const char* description;
    };
    // With `title` missing or null, the description moves into the title and leaves the
    // description empty. An empty title counts as given, so there the description stays where it
    // is.
    const Case cases[] = {
        {R"({"description":"Add the export button","status":"Done"})", "Add the export button", ""},
        {R"({"title":null,"description":"Add the export button","status":"Done"})", "Add the export button",
         ""},
        {R"({"title":"","description":"Add the export button","status":"Done"})", "",
         "Add the export button"},
        {R"({"title":"t","status":"Done","notes":"skipped"})", "t", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto item = read_text<WorkItem>(c.json);
        ASSERT_TRUE(item.has_value()) << item.error().text();
        EXPECT_EQ(item->title, c.title);
        EXPECT_EQ(item->description, c.description);
    }
    auto older = *read_text<WorkItem>(cases[0].json);
    EXPECT_EQ(write_compact(to_json(older)), R"({"title":"Add the export button","status":"Done"})");

    WorkItem full = WorkItem::about("t", std::nullopt);
    full.description = "d";
    full.status = ItemStatus::Skipped;
    // An empty reason is still a set one and must be written, unlike an empty description, which
    // is left out.
    full.reason = "";
    full.reply = "r";
    full.commit = "abc";
    full.anchor = FileAnchor{"a"};
    full.change = TextChange{TextChange::Kind::Rewrite, "new"};
    full.approved = true;
    full.steps = {2, 3};
    auto back = read_text<WorkItem>(write_pretty(to_json(full)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, full);
    EXPECT_TRUE(to_json(full).contains("reason"));

    // Null doesn't stand for absent here: `title` may be null, as above, but `steps`, `approved`
    // and `description` may not. `status` has to be there exactly once.
    const char* refused[] = {R"({"title":"t"})", R"({"title":"t","status":"Done","steps":null})",
                             R"({"title":"t","status":"Done","approved":null})",
                             R"({"title":"t","status":"Done","description":null})",
                             R"({"title":"t","status":"Done","status":"Done"})"};
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(read_text<WorkItem>(json).has_value());
    }
}

}  // namespace
}  // namespace tolvane::models
