// The value types stored records are made of: timestamps, durations, ids, quoted texts, fingerprints.
#include <gtest/gtest.h>

#include <set>

#include "models/duration.hpp"
#include "models/fingerprint.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/quoted.hpp"
#include "models/time.hpp"

namespace tolvane::models {
namespace {

TEST(Timestamps, ReadAnyOffsetAndFractionAndWriteTheFewestExactDigits) {
    struct Case {
        const char* text;
        const char* written;  // "" when the text is refused
    };
    // Text is moved to UTC and written with Z, so 05:00 at -05:30 becomes 10:30. Fractions are
    // written with no digits, or with 3, 6 or 9, whichever is the least that loses nothing: .120
    // keeps three and .1234567 grows to .123456700, while a tenth digit is dropped. A leap second
    // rolls over to the next midnight. A signed 64-bit count of nanoseconds from 1970 ends in
    // 2262, and the year 3000 lies beyond that.
    const Case cases[] = {
        {"2024-05-01T10:30:00Z", "2024-05-01T10:30:00Z"},
        {"2024-05-01T12:30:00.5+02:00", "2024-05-01T10:30:00.500Z"},
        {"2024-05-01T05:00:00-05:30", "2024-05-01T10:30:00Z"},
        {"2024-05-01t10:30:00z", "2024-05-01T10:30:00Z"},
        {"2024-05-01 10:30:00Z", "2024-05-01T10:30:00Z"},
        {"2024-05-01T10:30:00.000Z", "2024-05-01T10:30:00Z"},
        {"2024-05-01T10:30:00.120Z", "2024-05-01T10:30:00.120Z"},
        {"2024-05-01T10:30:00.000001Z", "2024-05-01T10:30:00.000001Z"},
        {"2024-05-01T10:30:00.1234567Z", "2024-05-01T10:30:00.123456700Z"},
        {"2024-05-01T10:30:00.123456789Z", "2024-05-01T10:30:00.123456789Z"},
        {"2024-05-01T10:30:00.1234567891Z", "2024-05-01T10:30:00.123456789Z"},
        {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
        {"2023-02-29T00:00:00Z", ""},
        {"2024-13-01T00:00:00Z", ""},
        {"2024-05-01T24:00:00Z", ""},
        {"2024-05-01T10:30:00", ""},
        {"2024-05-01", ""},
        {"2024-05-01T10:30:00.Z", ""},
        {"2024-05-01T10:30:00+0200", ""},
        {"2024-05-01T10:30:00Z ", ""},
        {"3000-01-01T00:00:00Z", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_timestamp(c.text);
        // An empty expected text marks a row that must be refused, so there is nothing to format.
        if (!*c.written) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(format_timestamp(*got), c.written);
    }
}

TEST(Timestamps, KeepNanosecondsThroughJson) {
    auto got = read_text<Timestamp>(R"("2024-05-01T10:30:00.000000007Z")");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    // The count is in nanoseconds, so the remainder of 1000 is what a coarser clock would have
    // lost.
    EXPECT_EQ(got->time_since_epoch().count() % 1000, 7);
    EXPECT_EQ(write_compact(to_json(*got)), R"("2024-05-01T10:30:00.000000007Z")");
    // Only text is accepted, even though a number of seconds would name a moment just as well.
    EXPECT_FALSE(read_text<Timestamp>("1714559400").has_value());
}

TEST(Durations, ReadBothMembersOnlyAndCarryNanoseconds) {
    struct Case {
        const char* text;
        std::optional<Duration> want;
    };
    // Both members are required, in either order, and unlike in a task record an unknown one is
    // refused. Too many nanoseconds carry over: 1 s and 1500000000 ns become 2 s and 500000000 ns.
    // At the largest 64-bit number of seconds 999999999 ns still fits, but one more would carry
    // past the end and is refused. 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {R"({"secs":30,"nanos":0})", Duration{30, 0}},
        {R"({"nanos":5,"secs":1})", Duration{1, 5}},
        {R"({"secs":1,"nanos":1500000000})", Duration{2, 500'000'000}},
        {R"({"secs":18446744073709551615,"nanos":999999999})",
         Duration{18446744073709551615ULL, 999'999'999}},
        {R"({"secs":18446744073709551615,"nanos":1000000000})", std::nullopt},
        {R"({"secs":1})", std::nullopt},
        {R"({"nanos":1})", std::nullopt},
        {R"({"secs":1,"nanos":0,"extra":0})", std::nullopt},
        {R"({"secs":-1,"nanos":0})", std::nullopt},
        {R"({"secs":1,"nanos":4294967296})", std::nullopt},
        {R"({"secs":1.5,"nanos":0})", std::nullopt},
        {R"(30)", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text<Duration>(c.text);
        if (!c.want) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(*got, *c.want);
    }
    EXPECT_EQ(read_text<Duration>(R"({"secs":1})").error().text(), "missing field `nanos`");
    const std::string half = R"({"secs":2,"nanos":500000000})";
    // 2500 ms splits into 2 whole seconds and 500 ms, which is 500000000 ns.
    EXPECT_EQ(write_compact(to_json(Duration::from_millis(2500))), half);
    EXPECT_EQ(Duration::from_millis(2500).to_chrono(), std::chrono::milliseconds(2500));
    // Conversions clamp where the target can't hold the value: too many seconds give the largest
    // chrono value, and a negative chrono time gives zero.
    EXPECT_EQ((Duration{~0ULL, 0}.to_chrono()), std::chrono::nanoseconds::max());
    EXPECT_EQ(Duration::from_chrono(std::chrono::seconds(-3)), Duration{});
}

// The lower-case form with hyphens, which each accepted spelling below must turn into when stored.
constexpr const char* sample_uuid = "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35";

TEST(Ids, ReadTheUsualUuidTextsAndRefuseThePrefixedOne) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // Letter case doesn't matter, and hyphens may be left out altogether but not misplaced. Braces
    // are accepted only around the form with hyphens. The kind prefix is for display, so "task-"
    // is refused here even for a task id.
    const Case cases[] = {
        {"3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35", true},
        {"3F2A9C10-5B7E-4D21-8C44-0E9B1A6D7F35", true},
        {"3f2a9c105b7e4d218c440e9b1a6d7f35", true},
        {"{3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35}", true},
        {"urn:uuid:3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35", true},
        {"URN:UUID:3f2a9c10-5b7e-4d21-8c44-0E9B1A6D7F35", true},
        {"task-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35", false},
        {"check-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35", false},
        {"3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f3", false},
        {"3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f3g", false},
        {"3f2a9c105-b7e-4d21-8c44-0e9b1a6d7f35", false},
        {"(3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35)", false},
        {"{3f2a9c105b7e4d218c440e9b1a6d7f35}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // dump() adds the quotes, which makes the sample a JSON string as the reader expects.
        auto got = read_text<TaskId>(Json(c.text).dump());
        if (!c.accepted) {
            ASSERT_FALSE(got.has_value());
            // Only the beginning is compared, because the rest of the message depends on what is
            // wrong with the text.
            EXPECT_TRUE(got.error().text().starts_with("UUID parsing failed: ")) << got.error().text();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(got->stored(), sample_uuid);
        EXPECT_EQ(write_compact(to_json(*got)), std::string("\"") + sample_uuid + "\"");
    }
    // A value of the wrong JSON type is reported as such and never reaches the UUID parser.
    auto not_text = read_text<CheckId>("7");
    ASSERT_FALSE(not_text.has_value());
    EXPECT_EQ(not_text.error().text(), "invalid type: integer `7`, expected a formatted UUID string");
}

TEST(Ids, ShowTheirKindAndShortForm) {
    auto uuid = *Uuid::parse(sample_uuid);
    EXPECT_EQ(TaskId(uuid).to_string(), "task-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
    EXPECT_EQ(fmt::format("{}", ProjectId(uuid)), "project-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
    // "check-" has 6 characters and the UUID 36, which makes 42.
    EXPECT_EQ(CheckId(uuid).to_string().size(), 42u);
    EXPECT_EQ(TaskId(uuid).short_form(), "3f2a9c10");
    EXPECT_EQ(ProjectId(uuid).short_form(), "3f2a9c10");
    // Ids that differ only after the eighth digit share a short form, yet are different ids.
    auto other = TaskId(*Uuid::parse("3f2a9c10-0000-4000-8000-000000000000"));
    EXPECT_EQ(other.short_form(), TaskId(uuid).short_form());
    EXPECT_NE(other, TaskId(uuid));
}

TEST(Ids, AreRandomVersionFourAndOrderByTheirText) {
    std::set<std::string> texts;
    std::set<CheckId> ids;
    for (int i = 0; i < 64; ++i) {
        auto id = CheckId::make();
        auto text = id.stored();
        // Groups of 8, 4, 4, 4 and 12 digits put the version at index 14 and the variant at index
        // 19. Version 4 needs the digit 4 there, and the standard variant one of 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        texts.insert(text);
        ids.insert(id);
    }
    EXPECT_EQ(texts.size(), 64u);
    auto text = texts.begin();
    // Both sets iterate in ascending order, so walking them side by side shows that ids sort as
    // their texts do.
    for (const auto& id : ids) EXPECT_EQ(id.stored(), *text++);

    // A map keyed by id is written in ascending order and read back by the same rules.
    std::map<CheckId, int> by_id;
    int n = 0;
    // Filled from the largest id down, so the values run against the order of the keys and a
    // mix-up between the two would show.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) by_id[*it] = n++;
    Json written = to_json(by_id);
    auto key = texts.begin();
    for (const auto& [k, v] : written.items()) EXPECT_EQ(k, *key++);
    auto back = read_as<std::map<CheckId, int>>(JsonValue::from(written));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, by_id);
    // Ids used as map keys follow the same rule as id values: the prefixed form is refused.
    auto prefixed = read_text<std::map<CheckId, int>>(R"({"check-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35":1})");
    EXPECT_FALSE(prefixed.has_value());
}

TEST(Quote, EscapesWhatCannotBeShownPlainly) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"lint", R"("lint")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"tab\there", R"("tab\there")"},
        {"cr\rlf\n", R"("cr\rlf\n")"},
        {std::string("nul\0x", 5), R"("nul\0x")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"it's", R"("it's")"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
        {"zero\xE2\x80\x8B"
         "width",
         R"("zero\u{200b}width")"},
        {"bad\xFF"
         "byte",
         R"("bad\xffbyte")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(quote(c.text), c.want);
    }
}

TEST(Fingerprints, SeparatePiecesAndPadToSixteenDigits) {
    struct Case {
        std::vector<std::string> pieces;
        const char* want;
    };
    // The last two rows feed the same letters cut at different places and must differ, so the
    // borders between pieces count. One empty piece also differs from none at all. The result for
    // "a" begins with a zero, which shows the padding to full width.
    const Case cases[] = {
        {{}, "cbf29ce484222325"},          {{""}, "af63bd4c8601b7df"},        {{"a"}, "089be207b544f1e4"},
        {{"ab", "c"}, "ad22872f536e4705"}, {{"a", "bc"}, "401801fc84f3ca79"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        Fingerprint f;
        for (const auto& p : c.pieces) f.feed(p);
        EXPECT_EQ(f.finish(), c.want);
        EXPECT_EQ(f.finish(), c.want);  // finishing changes nothing
    }
}

}  // namespace
}  // namespace tolvane::models
