/*
 * Checks suggested changes, the suggestions that carry them and the helpers around them. The
 * stored forms are read and written for each state a suggestion is put in here: open, dismissed
 * and accepted. split_update then breaks one update into single changes by comparing it with the
 * dependencies a task already has. Finally, recorded_numbers finds which suggestions in a list one
 * call added, and recorded_reply turns those numbers into the sentence that reports them.
 */
#include "models/suggestion.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// Pads n to the twelve digits of the last group, so id(1) ends in 000000000001, as the JSON cases
// spell it out.
TaskId id(int n) {
    return *TaskId::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
}
Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

TEST(SuggestedChange, StoredFormsOfTheKinds) {
    struct Case {
        SuggestedChange change;
        const char* json;
    };
    // A kind without data is a bare string; the others are objects with one key. NewTask leaves
    // `after` out when it is empty, while Update writes its unset fields as null.
    const Case cases[] = {
        {{SuggestedChange::NeedsDesigns{}}, R"("NeedsDesigns")"},
        {{SuggestedChange::NewTask{"Export", "CSV", Priority::High, {}, false}},
         R"({"NewTask":{"title":"Export","description":"CSV","priority":"High","dependencies":[],"blocks_this":false}})"},
        {{SuggestedChange::NewTask{"Export", "", Priority::Low, {id(1)}, true, {1, 2}}},
         R"({"NewTask":{"title":"Export","description":"","priority":"Low","dependencies":["00000000-0000-4000-8000-000000000001"],"blocks_this":true,"after":[1,2]}})"},
        {{SuggestedChange::Update{.priority = Priority::Critical}},
         R"({"Update":{"title":null,"description":null,"priority":"Critical","dependencies":null}})"},
        {{SuggestedChange::Covered{id(2)}}, R"({"Covered":{"task":"00000000-0000-4000-8000-000000000002"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(write_compact(to_json(c.change)), c.json);
        auto back = read_text<SuggestedChange>(c.json);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, c.change);
    }
    // The bare name is what gets written, but the object form with null is read as the same
    // change.
    EXPECT_EQ(*read_text<SuggestedChange>(R"({"NeedsDesigns":null})"),
              SuggestedChange{SuggestedChange::NeedsDesigns{}});
    // An update may leave out all of its fields, unlike NewTask, which the last refused case shows
    // failing for want of `blocks_this`.
    EXPECT_EQ(*read_text<SuggestedChange>(R"({"Update":{}})"), SuggestedChange{SuggestedChange::Update{}});
    // Also refused are a bare name for a kind that needs data, an id that does not parse, and an
    // object with two kinds.
    const char* refused[] = {
        R"("Update")",
        R"("Other")",
        R"({"Covered":{}})",
        R"({"WaitsOn":{"task":"x"}})",
        R"({"Covered":{"task":"00000000-0000-4000-8000-000000000002"},"Dependent":{}})",
        R"({"NewTask":{"title":"t","description":"d","priority":"High","dependencies":[]}})"};
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(read_text<SuggestedChange>(json).has_value());
    }
    EXPECT_NE(read_text<SuggestedChange>(R"("Other")").error().text().find("`NeedsDesigns`"),
              std::string::npos);
}

TEST(Suggestion, OpenAndSettledForms) {
    // A suggestion starts open, with neither a resolution nor a withdrawal time. Both are still
    // written, as null.
    Suggestion open{{SuggestedChange::NeedsDesigns{}}, "It adds screens", at("2024-05-01T10:00:00Z")};
    EXPECT_EQ(
        write_compact(to_json(open)),
        R"({"change":"NeedsDesigns","reason":"It adds screens","suggested_at":"2024-05-01T10:00:00Z","resolution":null,"withdrawn_at":null})");
    EXPECT_TRUE(open.is_open());

    auto dismissed = open;
    // A dismissal is a resolution with accepted set to false. It has no created task, which is
    // written as null, and nothing replaced, which is left out.
    dismissed.resolution = Resolution{false, at("2024-05-01T11:00:00Z")};
    EXPECT_EQ(write_compact(to_json(*dismissed.resolution)),
              R"({"accepted":false,"at":"2024-05-01T11:00:00Z","created":null})");
    EXPECT_TRUE(dismissed.is_dismissed());

    auto accepted = open;
    // The replaced value is a false that was set, so it must be kept apart from a field that was
    // not replaced; the check below expects it in the written text.
    accepted.resolution =
        Resolution{true, at("2024-05-01T11:00:00Z"), id(3), Replaced{.needs_designs = false}};
    EXPECT_EQ(*read_text<Suggestion>(write_pretty(to_json(accepted))), accepted);
    EXPECT_EQ(write_compact(to_json(*accepted.resolution->replaced)), R"({"needs_designs":false})");
    EXPECT_FALSE(read_text<Suggestion>(R"({"change":"NeedsDesigns","suggested_at":"2024-05-01T10:00:00Z"})")
                     .has_value());
}

TEST(Suggestion, ReadsOnlyWhatItDefinesAndNullOnlyForOptionalFields) {
    // Holds the required keys without the outer braces, so that each case can append its own.
    // Inside the format strings, doubled braces stand for literal ones.
    const auto open = R"("change":"NeedsDesigns","reason":"r","suggested_at":"2024-05-01T10:00:00Z")";
    struct Case {
        std::string json;
        bool reads;
    };
    // Null is accepted for `resolution` and `withdrawn_at` but refused for `change`, `reason` and
    // `accepted`. Repeated keys fail the read even deep inside an update, and unknown keys are
    // passed over in the suggestion, its resolution and its change alike.
    const Case cases[] = {
        {fmt::format("{{{},\"later\":[1,2]}}", open), true},
        {fmt::format("{{{},\"resolution\":null,\"withdrawn_at\":null}}", open), true},
        {fmt::format("{{{},\"reason\":\"again\"}}", open), false},
        {R"({"change":"NeedsDesigns","reason":null,"suggested_at":"2024-05-01T10:00:00Z"})", false},
        {R"({"change":null,"reason":"r","suggested_at":"2024-05-01T10:00:00Z"})", false},
        {fmt::format("{{{},\"resolution\":{{\"accepted\":true,\"at\":\"2024-05-01T11:00:00Z\",\"x\":0}}}}",
                     open),
         true},
        {fmt::format("{{{},\"resolution\":{{\"accepted\":null,\"at\":\"2024-05-01T11:00:00Z\"}}}}", open),
         false},
        {fmt::format("{{{},\"resolution\":{{\"at\":\"2024-05-01T11:00:00Z\"}}}}", open), false},
        {R"({"change":{"Update":{"title":"t","title":"u"}},"reason":"r","suggested_at":"2024-05-01T10:00:00Z"})",
         false},
        {R"({"change":{"Covered":{"task":"00000000-0000-4000-8000-000000000002","why":1}},"reason":"r",)"
         R"("suggested_at":"2024-05-01T10:00:00Z"})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_text<Suggestion>(c.json);
        ASSERT_EQ(read.has_value(), c.reads) << (read ? "" : read.error().text());
        // Keys it does not define are gone once written again.
        if (!read) continue;
        auto written = write_compact(to_json(*read));
        // The quotes are part of the search text, so a short key such as x can't match a letter
        // inside some other word.
        for (const char* key : {"\"later\"", "\"x\"", "\"why\""})
            EXPECT_EQ(written.find(key), std::string::npos) << key;
    }
    // Relies on the case with the `later` key staying first in the table.
    auto extra = read_text<Suggestion>(cases[0].json);
    EXPECT_EQ(
        write_compact(to_json(*extra)),
        R"({"change":"NeedsDesigns","reason":"r","suggested_at":"2024-05-01T10:00:00Z","resolution":null,)"
        R"("withdrawn_at":null})");
}

TEST(SplitUpdate, OneChangeEachInTheirOrder) {
    // The update wants tasks 1 and 3 while the task waits on 2 and 1. Task 1 is in both lists and
    // yields nothing, 3 is new and yields WaitsOn, and 2 is no longer wanted and yields
    // StopsWaitingOn. The title comes first, then additions, then removals.
    SuggestedChange::Update proposed{.title = "Clearer", .dependencies = std::vector<TaskId>{id(1), id(3)}};
    auto split = split_update(proposed, {id(2), id(1)});
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[0], SuggestedChange{SuggestedChange::Update{.title = "Clearer"}});
    EXPECT_EQ(split[1], SuggestedChange{SuggestedChange::WaitsOn{id(3)}});
    EXPECT_EQ(split[2], SuggestedChange{SuggestedChange::StopsWaitingOn{id(2)}});
    // The same dependencies in another order are no change, so the split is empty.
    EXPECT_TRUE(split_update({.dependencies = std::vector<TaskId>{id(1), id(2)}}, {id(2), id(1)}).empty());
    EXPECT_TRUE(split_update({}, {}).empty());
}

TEST(RecordedNumbers, NameOnlyTheLastCallsSuggestions) {
    // Five suggestions share one reason, and the next statement gives the last two a later time,
    // so the time alone separates them.
    std::vector<Suggestion> list(
        5, Suggestion{{SuggestedChange::NeedsDesigns{}}, "why", at("2024-05-01T10:00:00Z")});
    list[3].suggested_at = list[4].suggested_at = at("2024-05-01T10:05:00Z");
    auto numbers = recorded_numbers(list, at("2024-05-01T10:05:00Z"), "  why ");
    // Numbers count from 1, so indexes 3 and 4 become 4 and 5, listed with the newest first. The
    // padded reason still matches because surrounding space is ignored.
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{5, 4}));
    // The reply names the range from low to high although the numbers arrive in descending order.
    EXPECT_EQ(recorded_reply(numbers),
              "Your suggestion has been recorded as suggestions 4 to 5, one for each change it makes, for "
              "the user to "
              "accept or dismiss each.");
    EXPECT_EQ(recorded_reply({3}),
              "Your suggestion has been recorded as suggestion 3, for the user to accept or dismiss.");
    // A later call with the same reason at another time names only its own.
    list.push_back(list.back());
    // The copy is the sixth entry and keeps the old reason, so without its own time it would be
    // counted with suggestions 4 and 5.
    list.back().suggested_at = at("2024-05-01T10:09:00Z");
    EXPECT_EQ(recorded_numbers(list, at("2024-05-01T10:09:00Z"), "why"), (std::vector<std::uint64_t>{6}));
    EXPECT_TRUE(recorded_numbers(list, at("2024-05-01T10:09:00Z"), "other").empty());
    // There is no sentence for an empty list, so a caller must have at least one number. The cast
    // marks the result as deliberately unused.
    EXPECT_THROW((void)recorded_reply({}), std::logic_error);
}

}  // namespace
}  // namespace tolvane::models
