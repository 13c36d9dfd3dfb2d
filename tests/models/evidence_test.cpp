/*
 * Checks how shown evidence, and reports of what couldn't be shown, are stored and read back.
 * Optional parts leave no key when absent, and wrongly typed or missing required parts are
 * refused. Reports are kept at one per demonstration, the latest replacing the one before.
 */
#include "models/evidence.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// Dereferences the parse result directly, so the text has to be a valid timestamp.
Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

TEST(Evidence, PresentedScreenshotWritesOnlyWhatItHas) {
    PresentedScreenshot bare{{"f.png", "http://localhost/"}, "The list", std::nullopt, {}, {},
                             at("2024-05-01T10:30:00Z")};
    // The absent demonstration and the empty files and steps leave no key, not a null or an empty
    // array.
    EXPECT_EQ(
        write_compact(to_json(bare)),
        R"({"screenshot":{"file":"f.png","url":"http://localhost/"},"caption":"The list","at":"2024-05-01T10:30:00Z"})");
    auto back = read_text<PresentedScreenshot>(write_pretty(to_json(bare)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bare);

    auto full = bare;
    full.demonstration = 1;
    full.files = {"web/list.html"};
    full.steps = {"Open the list"};
    EXPECT_EQ(*read_text<PresentedScreenshot>(write_pretty(to_json(full))), full);

    auto no_at = read_text<PresentedScreenshot>(R"({"screenshot":{"file":"f","url":"u"},"caption":"c"})");
    ASSERT_FALSE(no_at.has_value());
    EXPECT_EQ(no_at.error().text(), "missing field `at`");
    // A number given as text is refused, not converted.
    EXPECT_FALSE(
        read_text<PresentedScreenshot>(
            R"({"screenshot":{"file":"f","url":"u"},"caption":"c","demonstration":"1","at":"2024-05-01T10:30:00Z"})")
            .has_value());
    EXPECT_FALSE(
        read_text<PresentedText>(R"({"text":"t","caption":2,"at":"2024-05-01T10:30:00Z"})").has_value());
    EXPECT_FALSE(read_text<PresentedText>(R"({"text":"t","caption":"c","at":"yesterday"})").has_value());
}

TEST(Evidence, UnshownKeepsOneReportPerDemonstration) {
    std::vector<Unshown> unshown;
    record_unshown(unshown, 2, "first", at("2024-05-01T10:00:00Z"));
    record_unshown(unshown, 1, "other", at("2024-05-01T10:01:00Z"));
    unshown.back().enough = false;
    unshown.front().enough = true;
    // The new report for 2 goes to the end and the old one is removed, so the report for 1 moves
    // up to index 0. The earlier answer of true goes with the old report, leaving enough unset.
    record_unshown(unshown, 2, "second", at("2024-05-01T10:02:00Z"));
    ASSERT_EQ(unshown.size(), 2u);
    EXPECT_EQ(unshown[0].demonstration, 1u);
    EXPECT_EQ(unshown[1].why, "second");
    EXPECT_FALSE(unshown[1].enough.has_value());

    EXPECT_EQ(write_compact(to_json(unshown[1])),
              R"({"demonstration":2,"why":"second","at":"2024-05-01T10:02:00Z"})");
    auto answered = read_text<Unshown>(write_pretty(to_json(unshown[0])));
    ASSERT_TRUE(answered.has_value());
    // A stored false must survive as an answer, since an absent value means that no answer was
    // given.
    EXPECT_EQ(answered->enough, false);
}

}  // namespace
}  // namespace tolvane::models
