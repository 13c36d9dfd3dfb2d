#include "diff/diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::nullopt;
using tolvane::diff::DiffLine;
using tolvane::diff::FileDiff;
using tolvane::diff::FileStatus;
using tolvane::diff::Hunk;
using tolvane::diff::LineKind;
using tolvane::diff::parse;

TEST(DiffParse, NumbersTheLinesOfAModifiedFile) {
    auto files = parse(
        "diff --git a/x b/y\n"
        "index 1111111..2222222 100644\n"
        "--- a/x\n"
        "+++ b/y\n"
        "@@ -3,2 +3,3 @@ fn context\n"
        " a\n"
        "-b\n"
        "+c\n"
        "+d\n");
    FileDiff expected;
    expected.path = "y";
    expected.status = FileStatus::Modified;
    expected.added = 2;
    expected.removed = 1;
    expected.hunks = {
        Hunk{"@@ -3,2 +3,3 @@ fn context",
             {DiffLine{3, 3, "a", LineKind::Context}, DiffLine{4, nullopt, "b", LineKind::Removed},
              DiffLine{nullopt, 4, "c", LineKind::Added}, DiffLine{nullopt, 5, "d", LineKind::Added}}}};
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], expected);
}

TEST(DiffParse, ReadsWhatTheHeaderLinesSay) {
    struct Case {
        const char* name;
        const char* text;
        const char* path;
        FileStatus status;
        std::optional<std::string> old_path;
        bool binary;
        std::vector<std::optional<std::uint64_t>> new_lines;
    } cases[] = {
        {"new file",
         "diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,2 @@\n+one\n+two\n",
         "n",
         FileStatus::Added,
         nullopt,
         false,
         {1, 2}},
        {"deleted file",
         "diff --git a/old b/old\ndeleted file mode 100644\n--- a/old\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n",
         "old",
         FileStatus::Deleted,
         nullopt,
         false,
         {nullopt}},
        {"renamed file",
         "diff --git a/p b/q\nsimilarity index 100%\nrename from p\nrename to q\n",
         "q",
         FileStatus::Renamed,
         "p",
         false,
         {}},
        {"quoted name",
         "diff --git \"a/x y\" \"b/x y\"\n--- \"a/x y\"\n+++ \"b/x y\"\n@@ -1 +1 @@\n-a\n+b\n",
         "x y",
         FileStatus::Modified,
         nullopt,
         false,
         {nullopt, 1}},
        {"quoted name without +++",
         "diff --git \"a/x y\" \"b/x y\"\nnew file mode 100644\n",
         "a/x y\" \"b/x y",
         FileStatus::Added,
         nullopt,
         false,
         {}},
        {"name holding \" b/\"",
         "diff --git a/d b/e b/d b/e\n--- a/d b/e\n+++ b/d b/e\n",
         "d b/e",
         FileStatus::Modified,
         nullopt,
         false,
         {}},
        {"binary change",
         "diff --git a/img b/img\nindex 1..2 100644\nBinary files a/img and b/img differ\n",
         "img",
         FileStatus::Modified,
         nullopt,
         true,
         {}},
        {"binary patch",
         "diff --git a/img b/img\nGIT binary patch\nliteral 3\nKcmZQzKm-\n",
         "img",
         FileStatus::Modified,
         nullopt,
         true,
         {}},
        {"carriage returns",
         "diff --git a/w b/w\r\n--- a/w\r\n+++ b/w\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n",
         "w",
         FileStatus::Modified,
         nullopt,
         false,
         {nullopt, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = parse(c.text);
        ASSERT_EQ(files.size(), 1u);
        const FileDiff& file = files[0];
        EXPECT_EQ(file.path, c.path);
        EXPECT_EQ(file.status, c.status);
        EXPECT_EQ(file.old_path, c.old_path);
        EXPECT_EQ(file.binary, c.binary);
        std::vector<std::optional<std::uint64_t>> new_lines;
        for (const Hunk& hunk : file.hunks)
            for (const DiffLine& line : hunk.lines) new_lines.push_back(line.new_line);
        EXPECT_EQ(new_lines, c.new_lines);
        if (c.binary) {
            EXPECT_TRUE(file.hunks.empty());
        }
    }
}

TEST(DiffParse, KeepsFilesHunksAndCountsApart) {
    auto files = parse(
        "diff --git a/one b/one\n"
        "--- a/one\n+++ b/one\n"
        "@@ -1,2 +1,2 @@\n-a\n+b\n c\n"
        "@@ -10 +10,2 @@\n x\n+y\n"
        "\\ No newline at end of file\n"
        "diff --git a/two b/two\n"
        "--- a/two\n+++ b/two\n"
        "@@ -5,3 +5 @@\n-p\n-q\n"
        "\n"
        "\xC3\xA9 not a marker\n");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].hunks.size(), 2u);
    EXPECT_EQ(files[0].added, 2u);
    EXPECT_EQ(files[0].removed, 1u);
    // The no-newline note numbers nothing.
    ASSERT_EQ(files[0].hunks[1].lines.size(), 2u);
    EXPECT_EQ(files[0].hunks[1].lines[1], (DiffLine{nullopt, 11, "y", LineKind::Added}));
    // An empty line is an empty context line; one starting with a multi-byte character is skipped.
    ASSERT_EQ(files[1].hunks[0].lines.size(), 3u);
    EXPECT_EQ(files[1].hunks[0].lines[2], (DiffLine{7, 5, "", LineKind::Context}));
    EXPECT_EQ(files[1].removed, 2u);
    EXPECT_EQ(tolvane::diff::totals(files), std::make_pair(std::uint64_t{2}, std::uint64_t{3}));
    EXPECT_EQ(tolvane::diff::totals({}), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

TEST(DiffParse, SkipsWhatItDoesNotUnderstand) {
    struct Case {
        const char* name;
        const char* text;
        size_t files;
    } cases[] = {
        {"empty", "", 0},
        {"no diff --git line", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", 0},
        {"too short to start a file", "diff --git\n", 0},
        {"lines before any hunk", "diff --git a/x b/x\n-a\n+b\n x\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = parse(c.text);
        EXPECT_EQ(files.size(), c.files);
        for (const FileDiff& file : files) {
            EXPECT_TRUE(file.hunks.empty());
            EXPECT_EQ(file.added + file.removed, 0u);
        }
    }
}

TEST(DiffParse, ANewFileStartsEvenInsideAHunk) {
    auto files = parse("diff --git a/a b/a\n@@ -1 +1 @@\n-x\ndiff --git a/b b/b\n@@ -1 +1 @@\n+y\n");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].removed, 1u);
    EXPECT_EQ(files[1].added, 1u);
}

TEST(HunkStarts, ReadsBothStartLines) {
    struct Case {
        const char* header;
        std::uint64_t old_start, new_start;
    } cases[] = {
        {"@@ -3,2 +3,3 @@", 3, 3},
        {"@@ -0,0 +1 @@", 0, 1},
        {"@@  -7   +9,1  @@ ctx", 7, 9},
        {"@@ 3,2 +4 @@", 0, 4},
        {"@@ -x +5 @@", 0, 5},
        {"@@ -+2 +5 @@", 2, 5},
        {"@@ -99999999999999999999 +1 @@", 0, 1},
        {"@@ -, +, @@", 0, 0},
        {"@@", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(tolvane::diff::hunk_starts(c.header), std::make_pair(c.old_start, c.new_start));
    }
}

TEST(Unquote, RemovesOnePairOfQuotes) {
    struct Case {
        const char* text;
        const char* unquoted;
    } cases[] = {
        {"  \"a b\"  ", "a b"}, {"\"", "\""},   {"\"\"", ""},
        {"\"a\\tb\"", "a\\tb"}, {"a\"", "a\""}, {" plain ", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tolvane::diff::unquote(c.text), c.unquoted);
    }
}

TEST(FileStatusLetter, NamesEachStatus) {
    EXPECT_EQ(tolvane::diff::letter(FileStatus::Added), "A");
    EXPECT_EQ(tolvane::diff::letter(FileStatus::Deleted), "D");
    EXPECT_EQ(tolvane::diff::letter(FileStatus::Modified), "M");
    EXPECT_EQ(tolvane::diff::letter(FileStatus::Renamed), "R");
}

}  // namespace
