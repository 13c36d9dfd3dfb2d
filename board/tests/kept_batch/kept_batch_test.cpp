// The kept form of a task's feedback batch: the things and verdicts as the file lists them, the file
// written and removed, and every kept file read back with the problems of those that can't be.

#include "kept_batch/kept_batch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "feedback_draft/feedback_draft.hpp"
#include "kept_batch/png.hpp"
#include "models/time.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace m = tolvane::models;
namespace kb = tolvane_board::kept_batch;
namespace walk = tolvane_board::walk;
namespace jobs = tolvane::engine::jobs;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using walk::Thing;
using walk::Verdict;

// Parsed from a fixed text, so findings built by separate calls hold the same run and can be
// compared; dereferenced unchecked, which holds as long as the text parses.
m::Timestamp run_time() {
    return *m::parse_timestamp("2026-03-01T10:00:00Z");
}

// A value is written and compared with its text, then read back twice, once as written and once
// with blanks added. A new kind of thing needs its row here, as the table is the only list the
// test goes by.
TEST(WalkThings, WriteTheirFormsAndReadThemBack) {
    struct Case {
        walk::Said said;
        std::string text;
    } cases[] = {
        {{Thing::result(3), Verdict::LooksRight}, R"([{"Result":3},"LooksRight"])"},
        {{Thing::finding({"unit", run_time(), 2}), Verdict::Skipped},
         R"([{"Finding":{"check":"unit","run":"2026-03-01T10:00:00Z","number":2}},"Skipped"])"},
        {{Thing::file("src/cart.rs"), Verdict::LooksRight}, R"([{"File":"src/cart.rs"},"LooksRight"])"},
        {{Thing::decision(1), Verdict::Skipped}, R"([{"Decision":1},"Skipped"])"},
        {{Thing::choice(2), Verdict::LooksRight}, R"([{"Choice":2},"LooksRight"])"},
        {{Thing::design(4), Verdict::Skipped}, R"([{"Design":4},"Skipped"])"},
        {{Thing::summary(), Verdict::LooksRight}, R"(["Summary","LooksRight"])"},
        {{Thing::entry(0), Verdict::Skipped}, R"([{"Entry":0},"Skipped"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto written = m::write_compact(walk::to_json(c.said));
        // The run's time is written as the system writes timestamps; compare the parts that don't vary.
        if (std::holds_alternative<walk::FindingThing>(c.said.first.value)) {
            // Checks the text only up to where the run's time opens. The time, the number and the
            // verdict after it are covered by the comparison of the value read back.
            EXPECT_THAT(written, StartsWith(R"([{"Finding":{"check":"unit","run":")"));
        } else {
            EXPECT_EQ(written, c.text);
        }
        auto back = m::read_text<walk::Said>(written);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, c.said);
        // Takes off the outer brackets and puts them back with blanks on both sides, so
        // `["Summary","LooksRight"]` becomes ` [ "Summary","LooksRight" ] ` and a line end. Blanks
        // around the tuple and after it must not matter to the reader.
        auto spaced = m::read_text<walk::Said>(" [ " + written.substr(1, written.size() - 2) + " ] \n");
        ASSERT_TRUE(spaced.has_value()) << spaced.error().text();
        EXPECT_EQ(*spaced, c.said);
    }
}

// The wrong forms cover the tuple's length and shape, unknown kinds and verdicts, payloads of the
// wrong type or below zero, two kinds in one object, a kind that needs a payload given as a bare
// word, and `Summary` given a payload it doesn't take.
TEST(WalkThings, RefuseFormsTheyDontHave) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {R"([{"Entry":0}])", "a tuple of size 2"},
        {R"([{"Entry":0},"Skipped","LooksRight"])", "a tuple of size 2"},
        {R"({"Entry":0})", "a tuple of size 2"},
        {R"([{"Step":1},"Skipped"])", "Step"},
        {R"([{"Result":"one"},"Skipped"])", "one"},
        {R"([{"Result":-1},"Skipped"])", "-1"},
        {R"([{"File":3},"Skipped"])", "3"},
        {R"([{"Result":1,"Design":2},"Skipped"])", "single key"},
        {R"(["Result","Skipped"])", "Result"},
        {R"([{"Summary":1},"Skipped"])", "Summary"},
        {R"([{"Result":1},"Fine"])", "Fine"},
        {R"([{"Result":1},1])", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = m::read_text<walk::Said>(c.text);
        ASSERT_FALSE(read.has_value());
        // The error has to quote the offending part or name the expected shape, so a person can
        // find the fault in the file; the rest of its wording is free.
        EXPECT_THAT(read.error().text(), HasSubstr(c.says));
    }
}

TEST(WalkThings, AreEqualAndHashedByKindAndPayload) {
    EXPECT_EQ(Thing::finding({"unit", run_time(), 2}), Thing::finding({"unit", run_time(), 2}));
    EXPECT_NE(Thing::finding({"unit", run_time(), 2}), Thing::finding({"lint", run_time(), 2}));
    // One second between the runs is enough to tell two findings apart: the same check and number
    // in another run is another thing.
    EXPECT_NE(Thing::finding({"unit", run_time(), 2}),
              Thing::finding({"unit", run_time() + std::chrono::seconds(1), 2}));
    // Both carry the number 2, so only the kind can tell them apart.
    EXPECT_NE(Thing::decision(2), Thing::choice(2));
    EXPECT_EQ(Thing::summary(), Thing::summary());
    // Needs the hash of a thing to agree with its equality. Three writes leave two entries, since
    // the second write to choice 2 finds the first and replaces its verdict.
    std::unordered_map<Thing, Verdict> verdicts;
    verdicts[Thing::decision(2)] = Verdict::Skipped;
    verdicts[Thing::choice(2)] = Verdict::LooksRight;
    verdicts[Thing::choice(2)] = Verdict::Skipped;
    EXPECT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts.at(Thing::choice(2)), Verdict::Skipped);
}

// The map has no order of its own, so the order expected below has to come from `said_as`.
TEST(WalkThings, ThoseSaidAlikeComeInKindNumberAndTextOrder) {
    std::unordered_map<Thing, Verdict> verdicts = {
        {Thing::entry(0), Verdict::LooksRight},
        {Thing::design(1), Verdict::LooksRight},
        {Thing::file("src/cart.rs"), Verdict::LooksRight},
        {Thing::finding({"unit", run_time(), 1}), Verdict::LooksRight},
        {Thing::file("src/cart"), Verdict::LooksRight},
        {Thing::file("src/Cart.rs"), Verdict::LooksRight},
        {Thing::choice(3), Verdict::LooksRight},
        {Thing::result(2), Verdict::LooksRight},
        {Thing::summary(), Verdict::LooksRight},
        {Thing::result(1), Verdict::Skipped},
        {Thing::finding({"lint", run_time(), 2}), Verdict::LooksRight},
    };
    // Kinds come first: results, findings, files, choices, designs, the summary, entries. Findings
    // of one run go by number before check name, so `unit` 1 precedes `lint` 2. Files go by their
    // bytes: `C` sorts before `c`, and `src/cart` before the longer `src/cart.rs`. Result 1 is
    // absent because its verdict is the other one.
    EXPECT_THAT(walk::said_as(verdicts, Verdict::LooksRight),
                ::testing::ElementsAre(Thing::result(2), Thing::finding({"unit", run_time(), 1}),
                                       Thing::finding({"lint", run_time(), 2}), Thing::file("src/Cart.rs"),
                                       Thing::file("src/cart"), Thing::file("src/cart.rs"), Thing::choice(3),
                                       Thing::design(1), Thing::summary(), Thing::entry(0)));
    EXPECT_THAT(walk::said_as(verdicts, Verdict::Skipped), ::testing::ElementsAre(Thing::result(1)));
}

// Results count from 1, so result 1 takes the text of the plan's first demonstration. With no such
// demonstration, or no plan at all, the note is still made and its text is empty. Things that
// can't be approved give no note.
TEST(WalkThings, OnlyResultsAndFilesBecomeApprovals) {
    tolvane_board::snapshot::TaskDetail detail;
    detail.plan = tolvane_board::snapshot::PlanView{"the approach"};
    detail.plan->demonstrations = {"the cart keeps its items"};
    tolvane_board::snapshot::TaskDetail unplanned;
    using jobs::ApprovedNote;
    struct Case {
        const char* name;
        // Held by reference, so the two details must be declared before the table and outlive it.
        const tolvane_board::snapshot::TaskDetail& detail;
        Thing thing;
        std::optional<jobs::NewNote> note;
    } cases[] = {
        {"a result", detail, Thing::result(1),
         ApprovedNote{m::TextAnchor{{m::Place::Kind::Demonstration, 1}, "the cart keeps its items"}}},
        {"a result past the plan's", detail, Thing::result(2),
         ApprovedNote{m::TextAnchor{{m::Place::Kind::Demonstration, 2}, ""}}},
        {"a result without a plan", unplanned, Thing::result(1),
         ApprovedNote{m::TextAnchor{{m::Place::Kind::Demonstration, 1}, ""}}},
        {"a file", detail, Thing::file("src/cart.rs"), ApprovedNote{m::FileAnchor{"src/cart.rs"}}},
        {"a finding", detail, Thing::finding({"unit", run_time(), 1}), std::nullopt},
        {"the summary", detail, Thing::summary(), std::nullopt},
        {"a decision", detail, Thing::decision(1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk::approval(c.detail, c.thing), c.note);
    }
}

// GoogleTest builds the fixture anew for every test, so no test sees another's folder or task.
class KeptFiles : public ::testing::Test {
  protected:
    tolvane::testing::TempDir dir;
    m::TaskId task = m::TaskId::make();

    // Spelled out here rather than asked of the code under test, so that a change of the folder's
    // name fails the tests.
    fs::path drafts() const { return dir.path() / "drafts"; }
    // Puts text in place without going through `keep`, for contents that `keep` wouldn't write.
    // The folder is made first because a stream doesn't make one, and the unnamed stream closes at
    // the end of its statement, so the text is on disk on return.
    void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that can't be opened reads as an empty string, so a test that needs the file to exist
    // has to check that as well.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// A write that fails part-way (here a file size limit, as a full disk would) leaves the kept file as it
// was and no partial temporary file beside it.
TEST_F(KeptFiles, AWriteThatFailsPartWayLeavesNoTemporaryFile) {
    // Kept before the limit is set, so there is an earlier file for the failed write to leave
    // alone.
    kb::Kept small{task, {{jobs::CheckNote{"unit", "flaky"}, false}}};
    ASSERT_TRUE(kb::keep(dir.path(), small).has_value());
    const std::string before = read(kb::file_of(dir.path(), task));
    // 256 KiB of text against a limit of 64 KiB: the write begins and then runs out of room
    // part-way.
    kb::Kept large{task, {{jobs::CheckNote{"unit", std::string(256u << 10, 'x')}, false}}};
    // Run in a child because the limit holds for a whole process, and a lowered hard limit can't
    // be raised again without privilege. The result comes back as the exit code: 2 when the limit
    // wasn't set, 3 when the write went through, 4 when the error was another one.
    int status = tolvane::testing::in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64u << 10, 64u << 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        auto kept = kb::keep(dir.path(), large);
        if (kept) return 3;
        // With `SIGXFSZ` ignored, a write past the limit fails with `EFBIG` instead of ending the
        // process, and this is that error's text.
        return kept.error().message.find("File too large") != std::string::npos ? 0 : 4;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    EXPECT_FALSE(fs::exists(kb::temporary_of(dir.path(), task)));
    EXPECT_EQ(read(kb::file_of(dir.path(), task)), before);
}

TEST_F(KeptFiles, AKeptBatchReadsBackAsItWasWritten) {
    kb::Kept kept{
        task,
        {{jobs::CheckNote{"unit", "flaky"}, false},
         {jobs::PreviewNote{png_of(3, 2, 0x336699ff), "http://localhost:3000/cart", "tight"}, true}},
        {{Thing::file("src/cart.rs"), Verdict::LooksRight}, {Thing::summary(), Verdict::Skipped}}};
    ASSERT_TRUE(kb::keep(dir.path(), kept).has_value());

    auto file = drafts() / fmt::format("task-{}.json", task.stored());
    EXPECT_EQ(kb::file_of(dir.path(), task), file);
    auto text = read(file);
    EXPECT_THAT(text,
                StartsWith(fmt::format(R"({{"task":"{}","notes":[{{"note":{{"Check":)", task.stored())));
    // The comma after the brace shows that the flag belongs to the first note, with the second
    // following it.
    EXPECT_THAT(text, HasSubstr(R"(,"thumbnail":false},)"));
    EXPECT_THAT(text, HasSubstr(R"("verdicts":[)"));
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact, without a final line ending";
    EXPECT_FALSE(fs::exists(kb::temporary_of(dir.path(), task)));

    auto [records, problems] = kb::kept(dir.path());
    // `front()` is evaluated only when the check fails, which is when there is a problem to show.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].task, task);
    EXPECT_EQ(records[0].notes, kept.notes);
    // Turns the verdicts into a set of their written forms, so the comparison doesn't depend on
    // the order they come back in. The notes above are compared in order.
    auto pairs = [](const kb::Kept& k) {
        std::set<std::string> out;
        for (const auto& said : k.verdicts) out.insert(m::write_compact(walk::to_json(said)));
        return out;
    };
    EXPECT_EQ(pairs(records[0]), pairs(kept));
}

// A batch is empty when it has neither notes nor verdicts. The first call has no folder and no
// file to remove and still succeeds.
TEST_F(KeptFiles, AnEmptyBatchRemovesTheFileAndNeverMakesTheFolder) {
    ASSERT_TRUE(kb::keep(dir.path(), {task}).has_value());
    EXPECT_FALSE(fs::exists(drafts())) << "nothing to keep makes nothing";

    // One verdict without any note is enough for a file to be kept.
    ASSERT_TRUE(kb::keep(dir.path(), {task, {}, {{Thing::entry(1), Verdict::Skipped}}}).has_value());
    ASSERT_TRUE(fs::exists(kb::file_of(dir.path(), task)));
    ASSERT_TRUE(kb::keep(dir.path(), {task}).has_value());
    EXPECT_FALSE(fs::exists(kb::file_of(dir.path(), task)));
}

// A folder where the temporary file would go doesn't stop the batch being kept; one in the batch's own
// place is an error naming it, and stays as it was.
TEST_F(KeptFiles, AFileThatCantBeWrittenIsAnErrorAndWhatStoodThereStays) {
    kb::Kept first{task, {{jobs::FileNote{"a.txt", "one"}, false}}};
    ASSERT_TRUE(kb::keep(dir.path(), first).has_value());
    // The folder inside makes this one non-empty, so removing it as one would a single file can't
    // clear the way.
    fs::create_directories(kb::temporary_of(dir.path(), task) / "inside");
    kb::Kept second{task, {{jobs::FileNote{"a.txt", "two"}, false}}};
    ASSERT_TRUE(kb::keep(dir.path(), second).has_value());
    EXPECT_THAT(read(kb::file_of(dir.path(), task)), HasSubstr(R"("two")"));

    auto other = m::TaskId::make();
    // The inner folder is also what shows, at the end, that the failed call deleted nothing.
    fs::create_directories(kb::file_of(dir.path(), other) / "inside");
    auto failed = kb::keep(dir.path(), {other, {{jobs::FileNote{"a.txt", "three"}, false}}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().text(), HasSubstr(kb::file_of(dir.path(), other).string()));
    EXPECT_TRUE(fs::is_directory(kb::file_of(dir.path(), other) / "inside"));
    EXPECT_FALSE(fs::exists(kb::temporary_of(dir.path(), other)));
}

TEST_F(KeptFiles, ReadingTellsEachBrokenFileAndKeepsTheOthers) {
    auto good = m::TaskId::make();
    ASSERT_TRUE(kb::keep(dir.path(), {good, {{jobs::FileNote{"a.txt", "fine"}, false}}}).has_value());
    auto only_task = m::TaskId::make();
    // Named without the `task-` prefix, with an unknown field, no notes or verdicts and blanks at
    // the end, and still a good batch: the task comes from the contents, not from the file's name.
    write(drafts() / fmt::format("{}.json", only_task.to_string()),
          fmt::format(R"({{"task":"{}","extra":1}}  )", only_task.stored()));
    write(drafts() / "no-task.json", R"({"notes":[]})");
    write(drafts() / "twice.json", fmt::format(R"({{"task":"{0}","task":"{0}"}})", task.stored()));
    write(drafts() / "trailing.json", fmt::format(R"({{"task":"{}"}} x)", task.stored()));
    // This file and the temporary one below don't end in `.json`, so they are passed over and give
    // neither a record nor a problem.
    write(drafts() / "notes.txt", "not a batch");
    write(drafts() / fmt::format(".{}.json.tmp", task.to_string()), "{");

    auto [records, problems] = kb::kept(dir.path());
    // Collected in a set because a folder's entries come in no fixed order; the problems are
    // sorted below for the same reason.
    std::set<m::TaskId> tasks;
    for (const auto& r : records) tasks.insert(r.task);
    EXPECT_EQ(tasks, (std::set{good, only_task}));
    ASSERT_EQ(problems.size(), 3u) << ::testing::PrintToString(problems);
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems[0], fmt::format("{}: missing field `task`", (drafts() / "no-task.json").string()));
    EXPECT_THAT(problems[1], StartsWith((drafts() / "trailing.json").string() + ": "));
    EXPECT_EQ(problems[2], fmt::format("{}: duplicate field `task`", (drafts() / "twice.json").string()));
}

// A name that ends in ".json" and is no file is one more problem, never a wait or an end of the program.
TEST_F(KeptFiles, WhatIsNoFileAmongTheKeptIsAProblemAndTheOthersAreRead) {
    ASSERT_TRUE(kb::keep(dir.path(), {task, {{jobs::FileNote{"a.txt", "fine"}, false}}}).has_value());
    fs::create_directories(drafts() / "folder.json");
    // The link points to itself, so following it can never reach a file.
    fs::create_symlink("loop.json", drafts() / "loop.json");
    // Nothing writes to this pipe, so a plain blocking open for reading would wait forever and the
    // test would hang.
    ASSERT_EQ(::mkfifo((drafts() / "pipe.json").c_str(), 0600), 0);

    auto [records, problems] = kb::kept(dir.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].task, task);
    std::sort(problems.begin(), problems.end());
    ASSERT_EQ(problems.size(), 3u) << ::testing::PrintToString(problems);
    EXPECT_EQ(problems[0], (drafts() / "folder.json").string() + ": Is a directory");
    EXPECT_THAT(problems[1], StartsWith((drafts() / "loop.json").string() + ": "));
    EXPECT_THAT(problems[2], StartsWith((drafts() / "pipe.json").string() + ": "));
}

// First the data folder itself is missing, then it exists without a drafts folder. Neither counts
// as a problem, since nothing has been kept yet.
TEST_F(KeptFiles, NoDataFolderOrNoDraftsFolderIsNothingToRead) {
    auto [records, problems] = kb::kept(dir.path() / "missing");
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(problems.empty());
    auto again = kb::kept(dir.path());
    EXPECT_TRUE(again.records.empty());
    EXPECT_TRUE(again.problems.empty());
}

TEST(NotePictures, DecodeToBlueGreenRedAlphaOrSayWhyNot) {
    auto drawn = tolvane_board::feedback_draft::as_drawn(png_of(2, 1, 0xff000080));
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    EXPECT_EQ(drawn->width, 2u);
    EXPECT_EQ(drawn->height, 1u);
    // The first pixel is the opaque black one that `png_of` sets. The second is `0xff000080`,
    // stored as blue 0, green 0, red 255, alpha 128: the order is turned round and the red is not
    // scaled by the alpha.
    EXPECT_EQ(drawn->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 255, 0x80}));
    auto thumbnail = tolvane_board::feedback_draft::thumbnail_of(*drawn);
    ASSERT_TRUE(thumbnail.has_value());
    // A picture this small keeps its width instead of being enlarged.
    EXPECT_EQ(thumbnail->width(), 2);

    auto png = png_of(4, 4, 0x00ff00ff);
    // The same picture claiming 12,000 × 12,000 pixels in its header.
    auto huge = png;
    // A PNG has 8 bytes of signature, then 4 of length and 4 of type, so the header's width is at
    // 16 and its height at 20, high byte first: `0x2ee0` is 12,000. The length is given because
    // the bytes begin with zeros, which would end a C string at once.
    for (std::size_t at : {16u, 20u}) huge.replace(at, 4, std::string("\x00\x00\x2e\xe0", 4));
    // With its header's checksum made again, so that only the size is wrong with it.
    std::uint32_t crc = 0xFFFFFFFFu;
    // The checksum covers the chunk's type and its 13 bytes of data, 12 to 28, but not its length.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= static_cast<unsigned char>(huge[i]);
        // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // Stored high byte first right after the data, in bytes 29 to 32.
    for (int k = 0; k < 4; ++k) huge[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"not a picture", "not a picture", "can't read the PNG: "},
        {"cut short", png.substr(0, 40), "can't read the PNG: "},
        {"nothing", "", "can't read the PNG: "},
        {"too large to decode", huge, "can't read the PNG: the image is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto failed = tolvane_board::feedback_draft::as_drawn(c.bytes);
        ASSERT_FALSE(failed.has_value());
        // For the oversized picture the expected text includes the reason, so a refusal over a bad
        // checksum wouldn't pass for one over its size.
        EXPECT_THAT(failed.error(), StartsWith(c.says));
    }
}

}  // namespace
}  // namespace board_test
