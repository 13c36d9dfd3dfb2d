/*
 * Covers task stages and their transitions, attachments, and the records of a merge: its problems,
 * rebases and conflicts. Tables pin the names and JSON each type reads, and the reads tried
 * include older forms that are accepted but written back in the current one. The attachment cases
 * also fix the rules for file names, from which the image type and a free name are worked out. The
 * merge cases check the sentence shown for a problem as well as its stored form.
 */
#include <gtest/gtest.h>

#include "models/attachment.hpp"
#include "models/merge.hpp"
#include "models/stage.hpp"

namespace tolvane::models {
namespace {

// Dereferences the parse result unchecked, so the text has to be a valid timestamp.
Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

TEST(TaskStage, ReadsItsNamesAndTheOlderImplementing) {
    struct Case {
        const char* json;
        std::optional<TaskStage> stage;
    };
    // A stage may also be an object with the name as key, but only with null as its value:
    // {"Done":null} reads and {"Done":1} does not. Names match case exactly.
    const Case cases[] = {
        {R"("Building")", TaskStage::Building}, {R"("Implementing")", TaskStage::Building},
        {R"({"Done":null})", TaskStage::Done},  {R"("building")", std::nullopt},
        {R"("Archived")", std::nullopt},        {R"({"Done":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_text<TaskStage>(c.json);
        // Requires both sides to agree on presence, which is what makes dereferencing the read
        // below valid once the case has a stage.
        ASSERT_EQ(read.has_value(), c.stage.has_value());
        if (c.stage) {
            EXPECT_EQ(*read, *c.stage);
        }
    }
    // The older name is read but not written, so a stored stage changes to the current name the
    // next time it is saved.
    EXPECT_EQ(write_compact(to_json(*read_text<TaskStage>(R"("Implementing")"))), R"("Building")");
    EXPECT_EQ(fmt::format("{}", TaskStage::Cancelled), "Cancelled");
}

TEST(StageTransition, NeedsAllThreeKeys) {
    StageTransition move{TaskStage::Backlog, TaskStage::Planning, at("2024-05-01T10:00:00Z")};
    EXPECT_EQ(write_compact(to_json(move)),
              R"({"from":"Backlog","to":"Planning","at":"2024-05-01T10:00:00Z"})");
    // Key order and the unknown `x` make no difference to the value read.
    EXPECT_EQ(*read_text<StageTransition>(
                  R"({"at":"2024-05-01T10:00:00Z","x":1,"to":"Planning","from":"Backlog"})"),
              move);
    auto missing = read_text<StageTransition>(R"({"from":"Backlog","to":"Planning"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "missing field `at`");
}

TEST(Attachment, ImageTypesComeFromTheLastExtension) {
    struct Case {
        const char* name;
        std::optional<std::string_view> type;
    };
    // Only the text after the last dot counts, compared without regard to case: archive.tar.gz is
    // looked up as gz and has no image type. A name that is nothing but an extension, such as
    // .png, still gets one.
    const Case cases[] = {
        {"Photo.PNG", "image/png"},       {"photo.Jpeg", "image/jpeg"}, {"a.jpg", "image/jpeg"},
        {"x.gif", "image/gif"},           {"x.webp", "image/webp"},     {".png", "image/png"},
        {"archive.tar.gz", std::nullopt}, {"photo.", std::nullopt},     {"photo", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the name alone, so the type can't depend on the size, stage or time.
        EXPECT_EQ(Attachment{.name = c.name}.image_type(), c.type);
    }
}

TEST(Attachment, FileNamesArePlainAndNotHidden) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Both kinds of slash are refused, as is a leading dot. Spaces may surround a name but not
    // make up all of it.
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {".", false},
        {"..", false},
        {".env", false},
        {"a/b", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"my notes.txt", true},
        {" spaced ", true},
        {"report.pdf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_file_name(c.name), c.ok);
    }
}

TEST(Attachment, FreeNameFillsTheFirstGap) {
    struct Case {
        const char* wanted;
        std::vector<std::string> used;
        const char* answer;
    };
    // Numbering starts at 2 and takes the first number not in use, so with shot.png and shot
    // (3).png taken the answer is shot (2).png. The number goes before the last dot, giving a.b
    // (2).c, except that a leading dot starts no extension and .env becomes .env (2). Names are
    // compared with case, so Shot.png is free beside shot.png.
    const Case cases[] = {
        {"shot.png", {}, "shot.png"},
        {"shot.png", {"shot.png"}, "shot (2).png"},
        {"shot.png", {"shot.png", "shot (2).png"}, "shot (3).png"},
        {"shot.png", {"shot.png", "shot (3).png"}, "shot (2).png"},
        {"notes", {"notes"}, "notes (2)"},
        {"a.b.c", {"a.b.c"}, "a.b (2).c"},
        {"report.", {"report."}, "report (2)."},
        {".env", {".env"}, ".env (2)"},
        {"Shot.png", {"shot.png"}, "Shot.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(free_name(c.wanted, c.used), c.answer);
    }
}

TEST(Attachment, StoredFormWritesTheAnswerOnlyWhenThere) {
    Attachment a{"shot.png", 10, TaskStage::Building, std::nullopt, at("2024-05-01T10:00:00Z")};
    EXPECT_EQ(write_compact(to_json(a)),
              R"({"name":"shot.png","size":10,"stage":"Building","added_at":"2024-05-01T10:00:00Z"})");
    // Zero is a real answer, so the writer must test whether a value is present and not whether it
    // is non-zero.
    a.answer = 0;
    EXPECT_EQ(to_json(a)["answer"], 0);
    EXPECT_EQ(*read_text<Attachment>(write_pretty(to_json(a))), a);
    // The size is missing here and has no default, so the attachment is refused.
    EXPECT_FALSE(
        read_text<Attachment>(R"({"name":"a","stage":"Building","added_at":"2024-05-01T10:00:00Z"})"));
}

TEST(MergeProblem, DescribesEachCase) {
    // Sentences that name the task use only the first eight characters of this id, 3f2a9c10.
    auto task = *TaskId::parse("3f2a9c10-0000-4000-8000-000000000000");
    struct Case {
        MergeProblem problem;
        const char* sentence;
    };
    // File and check names are joined with a comma and a space, and an empty list leaves the
    // sentence ending after "in ". The path with the byte \xff is not valid UTF-8, so the sentence
    // shows U+FFFD in its place.
    const Case cases[] = {
        {{MergeProblem::Conflicts{{}}}, "trunk had moved on, and the branch conflicts with it in "},
        {{MergeProblem::Conflicts{{"a.rs", "b.rs"}}},
         "trunk had moved on, and the branch conflicts with it in a.rs, b.rs"},
        {{MergeProblem::Uncommitted{}}, "task 3f2a9c10's worktree has uncommitted changes"},
        {{MergeProblem::MainKeptMoving{1}},
         "the main branch moved on each of the 1 times the task was rebased and checked; merge it again once "
         "it's "
         "quieter"},
        {{MergeProblem::ChecksFailed{{"lint", "unit tests"}}},
         "trunk had moved on, and lint, unit tests failed on the branch rebased onto it"},
        {{MergeProblem::CheckoutDirty{"/home/a/\xff"}},
         "trunk is checked out in /home/a/\uFFFD, which has uncommitted changes; commit or stash them, then "
         "merge "
         "again"},
        {{MergeProblem::Other{"it broke."}}, "it broke."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(c.problem.describe("trunk", task), c.sentence);
        // A stored file is UTF-8, so only a path that is valid UTF-8 comes back byte for byte.
        auto back = read_text<MergeProblem>(write_pretty(to_json(c.problem)));
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(back->describe("trunk", task), c.sentence);
    }
}

TEST(MergeProblem, TaggedFormIsStrictAndTheOlderSentenceReads) {
    EXPECT_EQ(write_compact(to_json(MergeProblem{MergeProblem::Uncommitted{}})), R"({"kind":"uncommitted"})");
    EXPECT_EQ(write_compact(to_json(MergeProblem{MergeProblem::MainKeptMoving{3}})),
              R"({"kind":"main_kept_moving","times":3})");
    // Covers a tag in the wrong case, a near miss, a missing field, a repeated key, no tag, and a
    // value that is neither object nor string.
    const char* refused[] = {R"({"kind":"Conflicts","files":[]})",
                             R"({"kind":"conflict","files":[]})",
                             R"({"kind":"conflicts"})",
                             R"({"kind":"other","text":"a","text":"b"})",
                             R"({"files":[]})",
                             R"(3)"};
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        auto value = *parse_json(json);
        EXPECT_FALSE(stored_problem(value).has_value());
    }
    // The answer has two levels: the outer one says whether the value could be read, the inner one
    // whether there is a problem. Null is readable and means none, so only the inner level is
    // empty.
    auto none = stored_problem(*parse_json("null"));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // A bare string is the older form. It becomes the `other` kind with the string as its text,
    // and is written in the tagged form from then on.
    auto older = stored_problem(*parse_json(R"("the merge stopped")"));
    ASSERT_TRUE(older.has_value() && older->has_value());
    EXPECT_EQ(write_compact(to_json(**older)), R"({"kind":"other","text":"the merge stopped"})");
    // Strictness ends at the tag and the required fields; the extra `note` does not cause a
    // refusal.
    auto extra = stored_problem(*parse_json(R"({"text":"x","kind":"other","note":1})"));
    ASSERT_TRUE(extra.has_value() && extra->has_value());
}

TEST(MergeRebase, ReadsItsTwoKinds) {
    // `up_to_date` has no use for a commit and ignores the key, whereas `onto` fails without it.
    EXPECT_EQ(*read_text<MergeRebase>(R"({"kind":"up_to_date","commit":"abc"})"),
              MergeRebase{MergeRebase::UpToDate{}});
    EXPECT_EQ(*read_text<MergeRebase>(R"({"kind":"onto","commit":"abc"})"),
              MergeRebase{MergeRebase::Onto{"abc"}});
    EXPECT_FALSE(read_text<MergeRebase>(R"({"kind":"onto"})").has_value());
    EXPECT_FALSE(read_text<MergeRebase>(R"({"kind":"Onto","commit":"a"})").has_value());
    Conflict conflict{"abc", {"a.rs"}, at("2024-05-01T10:00:00Z")};
    EXPECT_EQ(*read_text<Conflict>(write_pretty(to_json(conflict))), conflict);
    EXPECT_FALSE(read_text<Conflict>(R"({"onto":"abc","files":[]})").has_value());
}

}  // namespace
}  // namespace tolvane::models
