/*
 * Holds the JSON reader and writer to their rules through records, maps and enums. `Sample` and
 * its `read_json` declare one field of each kind, and a table of texts is run through
 * `read_text<Sample>`, each expecting either field values or a kind of failure. The remaining
 * tests cover the nesting limit, documents built in memory and the written form. Many error texts
 * are compared word for word, so new wording in the reader shows up here.
 */
#include "models/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::models {
namespace {

// A record with each kind of field: required, optional with a default, optional none, a list.
struct Sample {
    std::string name;
    std::uint32_t count = 0;
    bool flag = false;
    std::optional<std::string> note;
    std::vector<std::string> tags;
};

std::expected<void, ReadError> read_json(const JsonValue& value, Sample& out) {
    Fields fields("struct Sample");
    // The order of these calls decides which missing key is reported: `{}` lacks both `name` and
    // `count`, and the error names `name`.
    fields.required("name", out.name);
    fields.required("count", out.count);
    // The default is the opposite of the member's initializer, so the case with `flag` absent
    // shows that the reader sets it instead of leaving the member as it was.
    fields.optional("flag", out.flag, true);
    // An absent key and a null both end as nullopt here, while a null for `flag` is a type error.
    fields.optional("note", out.note);
    fields.optional("tags", out.tags);
    return fields.read(value);
}

// One text and its expected outcome. A set `kind` means the read must fail, and the members for
// success are then not looked at. Designated initializers must follow the order of these members.
struct Case {
    const char* what;
    const char* text;
    // On success:
    const char* name = "";
    std::uint32_t count = 0;
    // True, as in `read_json`, so a case that leaves `flag` out expects the reader's default.
    bool flag = true;
    std::optional<std::string> note = std::nullopt;
    std::vector<std::string> tags = {};
    // On failure:
    std::optional<ReadError::Kind> kind = std::nullopt;
    const char* error = "";  // the whole text, or "" to test only the kind
};

using K = ReadError::Kind;

// `4294967296` is 2^32, one more than a 32-bit count can hold, and fails as `Value`, as `-1` does;
// `1.0` fails as `Type`, although it equals a whole number. A wrong type or a repeated known key
// ends the read where it stands in the text. Missing keys are reported only if no such failure
// came first: `{"flag":"yes"}` lacks two required keys, yet the error is about `flag`.
const Case cases[] = {
    {.what = "all fields",
     .text = R"({"name":"a","count":3,"flag":false,"note":"n","tags":["x","y"]})",
     .name = "a",
     .count = 3,
     .flag = false,
     .note = "n",
     .tags = {"x", "y"}},
    {.what = "members in any order", .text = R"({"tags":[],"count":1,"name":"b"})", .name = "b", .count = 1},
    {.what = "missing optional keys take their defaults",
     .text = R"({"name":"a","count":1})",
     .name = "a",
     .count = 1,
     .flag = true},
    {.what = "null for an optional field is none",
     .text = R"({"name":"a","count":1,"note":null})",
     .name = "a",
     .count = 1},
    {.what = "unknown keys are skipped, whatever their value, repeated too",
     .text = R"({"x":{"deep":[1,2,{"a":null}]},"name":"a","x":5,"count":2,"Name":"ignored"})",
     .name = "a",
     .count = 2},
    {.what = "white space around the value", .text = " \n{\"name\":\"a\",\"count\":0}\n\t ", .name = "a"},

    {.what = "a key given twice",
     .text = R"({"name":"a","count":1,"name":"a"})",
     .kind = K::Duplicate,
     .error = "duplicate field `name`"},
    {.what = "an optional key given twice",
     .text = R"({"name":"a","count":1,"note":null,"note":"x"})",
     .kind = K::Duplicate,
     .error = "duplicate field `note`"},
    {.what = "the first failure in document order wins: wrong type before a duplicate",
     .text = R"({"count":"3","name":"a","name":"b"})",
     .kind = K::Type,
     .error = "invalid type: string \"3\", expected u32"},
    {.what = "the first failure in document order wins: duplicate before wrong type",
     .text = R"({"name":"a","name":"b","count":"3"})",
     .kind = K::Duplicate,
     .error = "duplicate field `name`"},
    {.what = "a wrong type fails although a required key is missing too",
     .text = R"({"flag":"yes"})",
     .kind = K::Type,
     .error = "invalid type: string \"yes\", expected a boolean"},
    {.what = "all required keys missing names the first in field order",
     .text = "{}",
     .kind = K::Missing,
     .error = "missing field `name`"},
    {.what = "the first missing in field order, not document order",
     .text = R"({"note":"x"})",
     .kind = K::Missing,
     .error = "missing field `name`"},
    {.what = "a later required key missing",
     .text = R"({"name":"a"})",
     .kind = K::Missing,
     .error = "missing field `count`"},
    {.what = "keys are matched exactly, case included",
     .text = R"({"Name":"a","count":1})",
     .kind = K::Missing,
     .error = "missing field `name`"},
    {.what = "null for a required text",
     .text = R"({"name":null,"count":1})",
     .kind = K::Type,
     .error = "invalid type: null, expected a string"},
    {.what = "null for a field with a default",
     .text = R"({"name":"a","count":1,"flag":null})",
     .kind = K::Type},
    {.what = "a list holding a wrong type",
     .text = R"({"name":"a","count":1,"tags":["x",2]})",
     .kind = K::Type,
     .error = "invalid type: integer `2`, expected a string"},
    {.what = "a number out of range", .text = R"({"name":"a","count":4294967296})", .kind = K::Value},
    {.what = "a negative number for an unsigned field",
     .text = R"({"name":"a","count":-1})",
     .kind = K::Value},
    {.what = "a fraction for a whole number", .text = R"({"name":"a","count":1.0})", .kind = K::Type},
    {.what = "not an object",
     .text = R"(["a",1])",
     .kind = K::Type,
     .error = "invalid type: sequence, expected struct Sample"},
    {.what = "malformed JSON", .text = R"({"name":"a",})", .kind = K::Syntax},
    {.what = "a second value after the first", .text = R"({"name":"a","count":1} {})", .kind = K::Syntax},
    {.what = "empty text", .text = "", .kind = K::Syntax},
    {.what = "comments are not JSON", .text = "{\"name\":\"a\",\"count\":1} // x", .kind = K::Syntax},
    {.what = "invalid UTF-8 in a string", .text = "{\"name\":\"\xff\",\"count\":1}", .kind = K::Syntax},
};

TEST(RecordReader, AppliesTheRulesForEveryRecord) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<Sample>(c.text);
        if (c.kind) {
            // There is no error to look at when the read succeeds, so this ends the test instead
            // of going on.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().kind, *c.kind) << got.error().text();
            if (*c.error) {
                EXPECT_EQ(got.error().text(), c.error);
            }
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(got->name, c.name);
        EXPECT_EQ(got->count, c.count);
        EXPECT_EQ(got->flag, c.flag);
        EXPECT_EQ(got->note, c.note);
        EXPECT_EQ(got->tags, c.tags);
    }
}

TEST(RecordReader, RefusesDeepNestingWithoutExhaustingTheStack) {
    // The arrays sit inside an object, so the first text is two levels past the limit. The second
    // is far too deep for a parser that calls itself once per bracket.
    for (std::size_t depth : {MAX_JSON_DEPTH + 1, std::size_t{1'000'000}}) {
        SCOPED_TRACE(depth);
        // `x` is a key `Sample` doesn't know, so the limit is shown to hold for skipped values
        // too.
        std::string text =
            R"({"name":"a","count":1,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
        auto got = read_text<Sample>(text);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, ReadError::Kind::TooDeep);
    }
    std::string fits = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    EXPECT_TRUE(parse_json(fits).has_value());
}

TEST(BoundedParse, RefusesDeepNestingBeforeBuildingTheValue) {
    auto nested = [](std::size_t depth, std::string_view inside = "") {
        return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
    };
    struct Case {
        std::string text;
        bool within;
        bool kept;
    };
    // In the case with a string the real depth is one under the limit. Counting the 500 brackets
    // would pass the limit, and so would taking the escaped quote for the end of the string: the
    // three braces after it would then bring the depth to two over.
    const Case cases[] = {
        {nested(MAX_JSON_DEPTH), true, true},
        {nested(MAX_JSON_DEPTH + 1), false, false},
        {R"({"a":)" + nested(1'000'000) + "}", false, false},
        // Brackets and escaped quotes inside strings open nothing.
        {nested(MAX_JSON_DEPTH - 1, "\"" + std::string(500, '[') + "\\\"{{{\""), true, true},
        {"[1,", true, false},  // within the limit but not JSON
    };
    for (const auto& c : cases) {
        // One text is over two million characters long, so the trace shows just its start.
        SCOPED_TRACE(c.text.substr(0, 160));
        EXPECT_EQ(nested_within_limit(c.text), c.within);
        auto ordered = parse_bounded(c.text);
        auto plain = parse_bounded<nlohmann::json>(c.text);
        EXPECT_EQ(!ordered.is_discarded(), c.kept);
        EXPECT_EQ(!plain.is_discarded(), c.kept);
    }
}

TEST(RecordReader, ReadsInMemoryDocumentsByTheSameRules) {
    // The braces build an object from pairs. `count` comes first here but second in `read_json`:
    // fields are found by key, not by place.
    Json doc = {{"count", 7}, {"name", "m"}};
    auto got = read_as<Sample>(JsonValue::from(doc));
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->name, "m");
    EXPECT_EQ(got->count, 7u);
    auto missing = read_as<Sample>(JsonValue::from(Json{{"count", 7}}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "missing field `name`");
}

TEST(RecordReader, ClosedRecordsRefuseUnknownKeys) {
    std::uint64_t a = 0;
    Fields fields("struct Pair");
    // Without `deny_unknown` the key `b` would be skipped, as in the table above. It has to be set
    // before `read`.
    fields.required("a", a).deny_unknown();
    auto value = parse_json(R"({"a":1,"b":2})");
    ASSERT_TRUE(value.has_value());
    auto got = fields.read(*value);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "unknown field `b`, expected `a`");
}

TEST(Maps, RepeatedKeyKeepsTheLaterValueAndWriteInKeyOrder) {
    // A repeated key is a `Duplicate` failure in a record, but in a map 3 simply replaces 1.
    // `std::map` iterates in key order, which puts `a` first when written.
    auto got = read_text<std::map<std::string, int>>(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, (std::map<std::string, int>{{"a", 2}, {"b", 3}}));
    EXPECT_EQ(write_compact(to_json(*got)), R"({"a":2,"b":3})");
}

TEST(Enums, ReadOnlyTheirTextsAndAliases) {
    enum class Colour { Red, Green };
    static constexpr EnumText<Colour> names[] = {{"Red", Colour::Red}, {"Green", Colour::Green}};
    struct EnumCase {
        const char* text;
        std::optional<Colour> want;
        const char* error;
    };
    const EnumCase enum_cases[] = {
        {R"("Red")", Colour::Red, ""},
        {R"("Verde")", Colour::Green, ""},
        {R"("red")", std::nullopt, "unknown variant `red`, expected `Red` or `Green`"},
        {R"(1)", std::nullopt, "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : enum_cases) {
        SCOPED_TRACE(c.text);
        Colour out{};
        auto value = parse_json(c.text);
        ASSERT_TRUE(value.has_value());
        // The alias counts only for reading: `Verde` gives `Green`, yet the error for `red`
        // doesn't list it and `enum_text` gives `Green`.
        auto ok = read_enum(*value, out, names, {{"Verde", Colour::Green}});
        if (c.want) {
            ASSERT_TRUE(ok.has_value()) << ok.error().text();
            EXPECT_EQ(out, *c.want);
        } else {
            ASSERT_FALSE(ok.has_value());
            EXPECT_EQ(ok.error().text(), c.error);
        }
    }
    EXPECT_EQ(enum_text(Colour::Green, names), "Green");
}

TEST(Writing, PrettyTextHasTwoSpaceIndentAndNoFinalLineEnd) {
    // The keys are added out of alphabetical order, so the expected texts show that members are
    // written in the order of insertion.
    Json doc = Json::object();
    doc["z"] = 1;
    doc["a"] = Json::array();
    doc["m"] = Json{{"k", "v\n"}};
    doc["e"] = Json::object();
    EXPECT_EQ(write_pretty(doc),
              "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {\n    \"k\": \"v\\n\"\n  },\n  \"e\": {}\n}");
    EXPECT_EQ(write_compact(doc), R"({"z":1,"a":[],"m":{"k":"v\n"},"e":{}})");
    // Text that is not UTF-8 (a program's output, say) is written, not refused.
    EXPECT_EQ(write_compact(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace tolvane::models

TEST(JsonSyntax, AnErrorQuotesOnlyTheStartOfTheTokenItStoppedIn) {
    // The title is opened and never closed, so the parser reaches the end holding a token of 16 <<
    // 20, or 16777216, letters. Quoting it whole would make the error as large as the input.
    std::string text = "{\"title\": \"" + std::string(16u << 20, 'a');
    auto read = tolvane::models::parse_json(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_LT(read.error().text().size(), 400u) << read.error().text().substr(0, 400);
    EXPECT_NE(read.error().text().find("last read: '\"aaaa"), std::string::npos) << read.error().text();
}
