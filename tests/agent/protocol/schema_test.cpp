/*
 * Checks both uses of a record's description: the JSON Schema that schema_of writes and the value
 * or refusal that read_record gives for a JSON value. The sample types come first, each described
 * by a specialisation of EnumInfo or RecordInfo whose `fields` says which members are required,
 * optional or defaulted. The order of those calls matters twice, as the order of keys in the
 * schema and as the position of each value when a record is given as an array. The schema tests
 * compare JSON, and the reader tests go through tables of inputs and compare refusals word for
 * word.
 */
#include "agent/protocol/schema.hpp"

#include <gtest/gtest.h>

namespace tolvane::agent::protocol {

enum class Size { Small, Large };

struct Step {
    std::string title;
    std::optional<std::string> details;
};

// Brings together the kinds of field the tests need: required, defaulted and optional ones, a
// nested record, a list of records and an enum. The initialisers agree with the defaults given in
// its RecordInfo.
struct Plan {
    std::string summary;
    std::vector<Step> steps;
    Size size = Size::Small;
    std::uint32_t round = 1;
    std::optional<Step> first;
    std::vector<std::string> tags;
};

struct Closed {
    bool yes = false;
};

// Has lists of records as defaults, one empty and one filled, to see how such a default is written
// into a schema.
struct Drafts {
    std::vector<Step> none;
    std::vector<Step> one;
};

template <>
struct EnumInfo<Size> {
    static constexpr std::string_view name = "Size";
    static constexpr std::string_view description = "How big.";
    // "large" has an empty description, and its schema entry then has no description key at all.
    static constexpr EnumValue<Size> values[] = {{"small", Size::Small, "Done in a day."},
                                                 {"large", Size::Large, ""}};
};

template <>
struct RecordInfo<Step> {
    static constexpr std::string_view name = "Step";
    static constexpr std::string_view description = "One step.";
    // With this order the array ["b","why"] is read as title "b" and details "why".
    static void fields(auto& f, Step& r) {
        f.required("title", r.title, "A brief title.");
        f.optional("details", r.details, "The details.");
    }
};

template <>
struct RecordInfo<Plan> {
    static constexpr std::string_view name = "Plan";
    static constexpr std::string_view description = "";
    // The six calls are also the six positions of the array form. An empty description, as for
    // `size` and `first`, is left out of the schema.
    static void fields(auto& f, Plan& r) {
        f.required("summary", r.summary, "One sentence.");
        f.required("steps", r.steps, "In order.");
        f.defaulted("size", r.size, Size::Small, "");
        f.defaulted("round", r.round, 1u, "Which round.");
        // Optional without a default: an object may leave it out or give null, but the array form
        // has to hold something at its place.
        f.optional("first", r.first, "");
        f.defaulted("tags", r.tags, std::vector<std::string>{}, "Labels.");
    }
};

template <>
struct RecordInfo<Closed> {
    static constexpr std::string_view name = "Closed";
    static constexpr std::string_view description = "";
    // Makes the schema say that no other properties are allowed and the reader refuse them.
    // Without it an unknown key is passed over, as one of the Plan cases shows.
    static constexpr bool deny_unknown = true;
    static void fields(auto& f, Closed& r) { f.required("yes", r.yes); }
};

template <>
struct RecordInfo<Drafts> {
    static constexpr std::string_view name = "Drafts";
    static constexpr std::string_view description = "";
    static void fields(auto& f, Drafts& r) {
        f.defaulted("none", r.none, std::vector<Step>{});
        f.defaulted("one", r.one, std::vector<Step>{Step{"First", std::nullopt}});
    }
};

namespace {

TEST(Schema, ADefaultOfRecordsIsWrittenFieldByField) {
    Json schema = schema_of<Drafts>();
    EXPECT_EQ(schema["properties"]["none"]["default"], Json::array());
    // The missing details are written as null, not left out of the default.
    EXPECT_EQ(schema["properties"]["one"]["default"],
              Json::parse(R"([{"title": "First", "details": null}])"));
}

TEST(Schema, ARecordsSchemaHasItsFieldsInOrderAndItsNamedTypesOnce) {
    // Step is used by both `steps` and `first` but is defined once, and the definitions stand in
    // the order in which the fields first need them. An optional text becomes a pair of types,
    // while an optional record needs anyOf around its reference. The unsigned `round` gets a
    // minimum of 0, and only fields without a default or an optional value are required.
    Json expected = Json::parse(R"({
      "$schema": "https://json-schema.org/draft/2020-12/schema",
      "title": "Plan",
      "type": "object",
      "properties": {
        "summary": {"type": "string", "description": "One sentence."},
        "steps": {"type": "array", "items": {"$ref": "#/$defs/Step"}, "description": "In order."},
        "size": {"$ref": "#/$defs/Size", "default": "small"},
        "round": {"type": "integer", "minimum": 0, "description": "Which round.", "default": 1},
        "first": {"anyOf": [{"$ref": "#/$defs/Step"}, {"type": "null"}]},
        "tags": {"type": "array", "items": {"type": "string"}, "description": "Labels.", "default": []}
      },
      "required": ["summary", "steps"],
      "$defs": {
        "Step": {
          "description": "One step.",
          "type": "object",
          "properties": {
            "title": {"type": "string", "description": "A brief title."},
            "details": {"type": ["string", "null"], "description": "The details."}
          },
          "required": ["title"]
        },
        "Size": {
          "description": "How big.",
          "oneOf": [
            {"type": "string", "const": "small", "description": "Done in a day."},
            {"type": "string", "const": "large"}
          ]
        }
      }
    })");
    Json schema = schema_of<Plan>();
    EXPECT_EQ(schema, expected) << schema.dump(2);
    // Key order is part of what agents read.
    EXPECT_EQ(schema.dump(), expected.dump());
}

TEST(Schema, AClosedRecordSaysSo) {
    Json schema = schema_of<Closed>();
    EXPECT_EQ(schema["additionalProperties"], false);
    // Its one field is a plain bool, so there is no named type to define and the key is missing
    // altogether.
    EXPECT_FALSE(schema.contains("$defs"));
}

TEST(RecordReader, ReadsObjectsAndArraysWithDefaults) {
    struct Case {
        std::string text;
        std::string summary;
        std::size_t steps;
        Size size;
        std::uint32_t round;
        bool first;
    };
    // The first three rows are objects and the last two arrays. The second mixes both forms in one
    // list of steps and has a key that Plan doesn't know. The last stops before `tags`, which is
    // allowed because that field has a default.
    const Case cases[] = {
        {R"({"summary":"s","steps":[]})", "s", 0, Size::Small, 1, false},
        {R"({"summary":"s","steps":[{"title":"a"},["b","why"]],"size":"large","round":3,"first":{"title":"x"},"unknown":1})",
         "s", 2, Size::Large, 3, true},
        {R"({"summary":"s","steps":[],"first":null})", "s", 0, Size::Small, 1, false},
        {R"(["s",[],"large",2,null,["t"]])", "s", 0, Size::Large, 2, false},
        {R"(["s",[{"title":"a"}],"small",1,null])", "s", 1, Size::Small, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The parsed value is taken without a check, so every text in the table must be valid JSON
        // even when it isn't a valid Plan.
        auto plan = read_record<Plan>(*models::parse_json(c.text));
        ASSERT_TRUE(plan.has_value()) << plan.error().text();
        EXPECT_EQ(plan->summary, c.summary);
        EXPECT_EQ(plan->steps.size(), c.steps);
        EXPECT_EQ(plan->size, c.size);
        EXPECT_EQ(plan->round, c.round);
        EXPECT_EQ(plan->first.has_value(), c.first);
    }
}

TEST(RecordReader, RefusesWithTheReadersMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The length in a refusal of a short array is the position that couldn't be filled. ["s"]
    // stops at `steps`, position 1. ["s",[]] gets past `size` and `round` by their defaults and
    // stops at `first`, position 4. For an array that is too long it is the full number of
    // elements. A fault in the record itself has no field before it, while one further in starts
    // with its path.
    const Case cases[] = {
        {R"({"steps":[]})", "missing field `summary`"},
        {R"({"summary":"s"})", "missing field `steps`"},
        {R"({"summary":"s","summary":"t","steps":[]})", "duplicate field `summary`"},
        {R"({"summary":5,"steps":[]})", "field `summary`: invalid type: integer `5`, expected a string"},
        {R"({"summary":"s","steps":{}})", "field `steps`: invalid type: map, expected a sequence"},
        {R"({"summary":"s","steps":[{"details":"d"}]})", "field `steps[0]`: missing field `title`"},
        {R"({"summary":"s","steps":[],"size":"huge"})",
         "field `size`: unknown variant `huge`, expected `small` or `large`"},
        {R"({"summary":"s","steps":[],"size":1})",
         "field `size`: invalid type: integer `1`, expected a string"},
        {R"("plan")", "invalid type: string \"plan\", expected struct Plan"},
        {R"(["s"])", "invalid length 1, expected struct Plan with 6 elements"},
        // Defaulted fields may be left off the end; an optional one without a default may not.
        {R"(["s",[]])", "invalid length 4, expected struct Plan with 6 elements"},
        {R"(["s",[],"small",1,null,[],7])", "invalid length 7, expected fewer elements in array"},
        {R"({"summary":"s","steps":[["a","b","c"]]})",
         "field `steps[0]`: invalid length 3, expected fewer elements in array"},
        // Deeper fields are named by their whole path, elements by their place.
        {R"({"summary":"s","steps":[{"title":"a"},{"title":7}]})",
         "field `steps[1].title`: invalid type: integer `7`, expected a string"},
        {R"({"summary":"s","steps":[],"first":["a",5]})",
         "field `first.details`: invalid type: integer `5`, expected a string"},
        {R"(["s",[],"small",1,null,["t",3]])",
         "field `tags[1]`: invalid type: integer `3`, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto plan = read_record<Plan>(*models::parse_json(c.text));
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().text(), c.message);
    }
    // Read apart from the table because it is another type. The refusal names the key and the
    // fields that would have been known.
    auto closed = read_record<Closed>(*models::parse_json(R"({"yes":true,"no":1})"));
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().text(), "unknown field `no`, expected `yes`");
}

// Every text of a record is bounded where it is read, wherever it sits, and the refusal names the bound.
TEST(RecordReader, RefusesATextLongerThanTheBoundNamingIt) {
    const std::string most(MAX_TEXT_BYTES, 'a');
    const std::string over = most + "a";
    auto doc = [](Json value) { return models::JsonValue::from(value); };
    // Two texts of exactly the greatest size, one at the top and one in a step, are both taken, so
    // the bound holds for each text and not for their sum.
    auto fits =
        read_record<Plan>(doc(Json{{"summary", most}, {"steps", Json::array({Json{{"title", most}}})}}));
    ASSERT_TRUE(fits.has_value()) << fits.error().text();
    EXPECT_EQ(fits->summary.size(), MAX_TEXT_BYTES);

    struct Case {
        Json value;
        std::string message;
    };
    // Written out in numbers: 1024 times 1024 is 1048576, and the refused text is one byte longer.
    // A change of MAX_TEXT_BYTES has to be made here too.
    const std::string bound =
        "invalid value: a text of 1048577 bytes, expected at most 1048576 bytes (1 MiB)";
    // The same text is put in a field of the record, in an optional field of a nested one and in
    // an element of a list, and the path before the message has to tell them apart.
    const Case cases[] = {
        {Json{{"summary", over}, {"steps", Json::array()}}, "field `summary`: " + bound},
        {Json{{"summary", "s"}, {"steps", Json::array({Json{{"title", "a"}, {"details", over}}})}},
         "field `steps[0].details`: " + bound},
        {Json{{"summary", "s"}, {"steps", Json::array()}, {"tags", Json::array({"x", over})}},
         "field `tags[1]`: " + bound},
    };
    for (const Case& c : cases) {
        auto plan = read_record<Plan>(doc(c.value));
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().text(), c.message);
    }
}

}  // namespace
}  // namespace tolvane::agent::protocol
