/*
 * Checks how batches of feedback and plan reviews are stored, including an older form of batch
 * that has a text and notes in place of items. Reading turns the older form into work items, and
 * writing gives only the new form, so a batch is converted once it has been read and saved. Items
 * have no number of their own in the stored form; a task numbers them across its batches in order.
 */
#include "models/feedback.hpp"

#include <gtest/gtest.h>

#include "models/plan_review.hpp"
#include "models/task.hpp"

namespace tolvane::models {
namespace {

TEST(Feedback, UnappliedBatchWritesNullInBothForms) {
    Feedback batch{TaskStage::Planning,
                   *parse_timestamp("2024-05-01T10:00:00Z"),
                   std::nullopt,
                   {WorkItem::about("Tighten it", std::nullopt)}};
    // An unapplied batch writes its applied_at as null, whereas the item's absent anchor leaves no
    // key at all.
    EXPECT_EQ(
        write_compact(to_json(batch)),
        R"({"stage":"Planning","given_at":"2024-05-01T10:00:00Z","applied_at":null,"items":[{"title":"Tighten it","status":"Pending"}]})");
    EXPECT_NE(write_pretty(to_json(batch)).find("\"applied_at\": null"), std::string::npos);
    EXPECT_EQ(*read_text<Feedback>(write_pretty(to_json(batch))), batch);
    EXPECT_TRUE(batch.is_unapplied());
}

TEST(Feedback, OlderFormBuildsItemsFromTextAndNotes) {
    struct Case {
        const char* what;
        const char* json;
        std::vector<std::string> titles;
        ItemStatus status;
    };
    // The text becomes the first item and is trimmed, while a note's text keeps its spaces, as "
    // the header " shows. Older notes have no status, so it comes from the batch: Done if
    // applied_at is set, Pending if not. Items that are null count as missing, so text and notes
    // are still used, but real items win over a text beside them.
    const Case cases[] = {
        {"items win over text",
         R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","items":[{"title":"kept","status":"Done"}],"text":"lost"})",
         {"kept"},
         ItemStatus::Done},
        {"text and a preview note",
         R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","text":"\n  make it blue \n","notes":[{"Preview":{"screenshot":{"file":"f.png","url":"u"},"text":" the header "}}]})",
         {"make it blue", " the header "},
         ItemStatus::Pending},
        {"applied older batch",
         R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","applied_at":"2024-05-01T11:00:00Z","items":null,"text":"a","notes":[{"Code":{"path":"a.rs","line":3,"removed":false,"code":"x","text":"why?"}}]})",
         {"a", "why?"},
         ItemStatus::Done},
        {"blank text, no notes",
         R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","text":"  \n"})",
         {},
         ItemStatus::Pending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto batch = read_text<Feedback>(c.json);
        ASSERT_TRUE(batch.has_value()) << batch.error().text();
        // Has to stop the test on a mismatch, because the loop below indexes the items by the
        // number of expected titles.
        ASSERT_EQ(batch->items.size(), c.titles.size());
        for (std::size_t i = 0; i < c.titles.size(); ++i) {
            EXPECT_EQ(batch->items[i].title, c.titles[i]);
            EXPECT_EQ(batch->items[i].status, c.status);
        }
    }
    // Reads the text-and-preview case again. The item from the text has no anchor, while the one
    // from the note keeps the note's screenshot as its anchor.
    auto noted = *read_text<Feedback>(cases[1].json);
    EXPECT_FALSE(noted.items[0].anchor.has_value());
    ASSERT_TRUE(noted.items[1].anchor.has_value());
    EXPECT_TRUE(std::holds_alternative<PreviewAnchor>(*noted.items[1].anchor));
}

TEST(Feedback, OlderBatchesAreWrittenBackInTheNewForm) {
    struct Case {
        const char* what;
        const char* stored;
        const char* written;
    };
    // A note is split in two: its text becomes the item's title and the rest becomes the anchor
    // under the same kind, Preview or Code. The old text and notes keys are gone afterwards, and a
    // batch in which nothing was said still writes an empty items array.
    const Case cases[] = {
        {"unapplied, text and a preview note",
         R"({"stage":"Planning","given_at":"2024-05-01T10:00:00Z","text":" make it blue ","notes":[{"Preview":{"screenshot":{"file":"f.png","url":"u"},"text":"the header"}}]})",
         R"({"stage":"Planning","given_at":"2024-05-01T10:00:00Z","applied_at":null,"items":[{"title":"make it blue","status":"Pending"},{"title":"the header","status":"Pending","anchor":{"Preview":{"screenshot":{"file":"f.png","url":"u"}}}}]})"},
        {"applied, a code note only",
         R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","applied_at":"2024-05-01T11:00:00Z","text":"","notes":[{"Code":{"text":"why?","path":"a.rs","line":3,"removed":true,"code":"x"}}]})",
         R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","applied_at":"2024-05-01T11:00:00Z","items":[{"title":"why?","status":"Done","anchor":{"Code":{"path":"a.rs","line":3,"removed":true,"code":"x"}}}]})"},
        {"nothing said", R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","text":" "})",
         R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","applied_at":null,"items":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto batch = read_text<Feedback>(c.stored);
        ASSERT_TRUE(batch.has_value()) << batch.error().text();
        EXPECT_EQ(write_compact(to_json(*batch)), c.written);
        // What was written reads back as the same batch.
        EXPECT_EQ(*read_text<Feedback>(write_pretty(to_json(*batch))), *batch);
    }
}

TEST(Feedback, ItemsBuiltFromOlderBatchesAreNumberedOverEveryBatch) {
    Task task;
    // Batches are pushed in the order listed, and that order decides the numbers. The first gives
    // two items, F1 and F2, so the second batch goes on at F3 and doesn't start again at 1.
    for (
        const char* stored : {
            R"({"stage":"Planning","given_at":"2024-05-01T10:00:00Z","text":"one","notes":[{"Preview":{"screenshot":{"file":"f.png","url":"u"},"text":"two"}}]})",
            R"({"stage":"Building","given_at":"2024-05-01T11:00:00Z","text":"three"})",
        }) {
        auto batch = read_text<Feedback>(stored);
        ASSERT_TRUE(batch.has_value()) << batch.error().text();
        task.feedback.push_back(std::move(*batch));
    }
    std::vector<std::string> titles;
    for (const auto& numbered : task.feedback_items())
        titles.push_back(ItemId::feedback_item(numbered.number).text() + " " + numbered.item->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"F1 one", "F2 two", "F3 three"}));
    // The lookup has to count as feedback_items does: 3 leads past the two items of the first
    // batch to the first item of the second.
    ASSERT_NE(task.item_mut(ItemId::feedback_item(3)), nullptr);
    EXPECT_EQ(task.item_mut(ItemId::feedback_item(3))->title, "three");
}

TEST(Feedback, RefusesBrokenRecordsAndNotes) {
    // In order: no stage, no given_at, a stage given twice, a note that is a bare name without its
    // content, a note of an unknown kind, and a Code note without its text. One bad note refuses
    // the whole batch; it isn't skipped.
    const char* refused[] = {
        R"({"given_at":"2024-05-01T10:00:00Z"})",
        R"({"stage":"Building"})",
        R"({"stage":"Building","stage":"Building","given_at":"2024-05-01T10:00:00Z"})",
        R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","notes":["Code"]})",
        R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","notes":[{"File":{"path":"a","text":"t"}}]})",
        R"({"stage":"Building","given_at":"2024-05-01T10:00:00Z","notes":[{"Code":{"path":"a","line":1,"removed":false,"code":"x"}}]})",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(read_text<Feedback>(json).has_value());
    }
}

TEST(PlanReview, LeavesOutEmptyFindingsAndFalseSentBack) {
    // The empty findings and the false sent_back at the end are the two values expected to leave
    // no key.
    PlanReview review{"Design critique", 2, *parse_timestamp("2024-05-01T10:00:00Z"), "Fine", {}, false};
    EXPECT_EQ(write_compact(to_json(review)),
              R"({"reviewer":"Design critique","round":2,"at":"2024-05-01T10:00:00Z","summary":"Fine"})");
    EXPECT_EQ(*read_text<PlanReview>(write_pretty(to_json(review))), review);
    // Now that both hold something, they have to be written, or the value read back would differ.
    review.sent_back = true;
    review.findings.push_back(Finding{.summary = "Too dense", .severity = Severity::High, .blocking = true});
    EXPECT_EQ(*read_text<PlanReview>(write_pretty(to_json(review))), review);
    // The round has no default here, unlike a design's, so leaving it out is an error.
    auto no_round = read_text<PlanReview>(R"({"reviewer":"r","at":"2024-05-01T10:00:00Z","summary":"s"})");
    ASSERT_FALSE(no_round.has_value());
    EXPECT_EQ(no_round.error().text(), "missing field `round`");
}

}  // namespace
}  // namespace tolvane::models
