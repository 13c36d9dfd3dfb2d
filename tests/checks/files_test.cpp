/*
 * Checks the rule that files matching a glob pattern must, or must not, exist in a worktree.
 * matching_paths walks the tree and gives sorted relative paths; check_files turns them into a
 * verdict and a message, after refusing patterns that leave the worktree or don't parse. A fixture
 * with a fixed set of files serves the pattern tests. The rest build their own trees for long
 * lists, links, unreadable folders and names that aren't UTF-8.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "checks/run.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::checks::check_files;
using tolvane::checks::CommandOutcome;
using tolvane::checks::matching_paths;

// Makes missing parent folders too, so a tree can be described by its files alone.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// A worktree with a little of everything a pattern can trip over.
class FileRule : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* file : {"src/a.rs", "src/b.rs", "src/.hidden.rs", "src/B.rs", "src/sub/c.rs",
                                 "src/sub/deep/d.rs", "src/notes.txt", "README.md", ".git/HEAD",
                                 ".git/objects/x.rs", ".github/workflows/ci.yml", "docs/.git/HEAD"})
            touch(root() / file);
    }
    const fs::path& root() const { return dir_.path(); }

  private:
    // GoogleTest builds a new fixture object for each test, so no test sees files another one
    // left.
    tolvane::testing::TempDir dir_;
};

TEST_F(FileRule, PatternsMustStayInsideTheWorktree) {
    // "src/.." would lead back to the worktree itself, but a ".." component is refused wherever it
    // leads. The empty pattern is refused as well.
    for (const char* pattern : {"", "/etc/passwd", "../x", "a/../../b", "src/.."}) {
        SCOPED_TRACE(pattern);
        auto outcome = check_files(pattern, true, root());
        EXPECT_FALSE(outcome.passed);
        EXPECT_EQ(outcome.output,
                  fmt::format("pattern \"{}\" must be relative and stay inside the worktree", pattern));
        EXPECT_FALSE(tolvane::checks::is_confined_pattern(pattern));
    }
    EXPECT_TRUE(tolvane::checks::is_confined_pattern("./src/*.rs"));
    // Dots count just as a whole ".." component: "a..b" is an ordinary name and "[.]" a character
    // class.
    EXPECT_TRUE(tolvane::checks::is_confined_pattern("a..b/[.]"));
    // The message repeats the pattern as given, while the paths listed under it lose the "./".
    EXPECT_EQ(check_files("./src/*.rs", true, root()).output,
              "4 files match \"./src/*.rs\":\n  src/.hidden.rs\n  src/B.rs\n  src/a.rs\n  src/b.rs");
}

TEST_F(FileRule, APatternTheMatcherRejectsFails) {
    struct Case {
        const char* pattern;
        const char* output;
    };
    const Case cases[] = {
        {"src/***", "invalid pattern \"src/***\": wildcards are either regular `*` or recursive `**` (at 4)"},
        {"src/a**",
         "invalid pattern \"src/a**\": recursive wildcards must form a single path component (at 5)"},
        {"src/[ab", "invalid pattern \"src/[ab\": invalid range pattern (at 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // With required false, finding nothing would be a pass, so a pattern that can't be parsed
        // must fail before matches are counted.
        EXPECT_EQ(check_files(c.pattern, false, root()), (CommandOutcome{false, c.output}));
    }
}

TEST_F(FileRule, MatchesByTheGlobRules) {
    struct Case {
        const char* pattern;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        // One level only; dot names too; byte order puts capitals first.
        {"src/*.rs", {"src/.hidden.rs", "src/B.rs", "src/a.rs", "src/b.rs"}},
        {"src/**/*.rs",
         {"src/.hidden.rs", "src/B.rs", "src/a.rs", "src/b.rs", "src/sub/c.rs", "src/sub/deep/d.rs"}},
        {"src/?.rs", {"src/B.rs", "src/a.rs", "src/b.rs"}},
        {"src/[ab].rs", {"src/a.rs", "src/b.rs"}},
        {"src/[!ab].rs", {"src/B.rs"}},
        {"SRC/*.rs", {}},
        {"*/sub", {"src/sub"}},
        {"src/sub/**", {"src/sub/c.rs", "src/sub/deep", "src/sub/deep/d.rs"}},
        // Everything under the top-level .git is left out, .github and a nested .git are not.
        {"**/HEAD", {"docs/.git/HEAD"}},
        {".git/*", {}},
        {"**/*.yml", {".github/workflows/ci.yml"}},
        {"src//a.rs", {"src/a.rs"}},
        {"README.md", {"README.md"}},
        {"missing.md", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Compares order as well as content, so the paths must come back sorted by bytes:
        // ".hidden.rs", then "B.rs", then "a.rs".
        EXPECT_EQ(matching_paths(c.pattern, root()), c.paths);
    }
}

TEST_F(FileRule, TheVerdictFollowsRequiredAndTheCount) {
    struct Case {
        const char* pattern;
        bool required;
        bool passed;
        const char* output;
    };
    const Case cases[] = {
        {"src/*.txt", true, true, "1 files match \"src/*.txt\":\n  src/notes.txt"},
        {"**/*.orig", true, false, "no files match \"**/*.orig\""},
        {".git/**", true, false, "no files match \".git/**\""},
        {"src/sub/**/*.rs", false, false,
         "2 files match \"src/sub/**/*.rs\" but none should:\n  src/sub/c.rs\n  src/sub/deep/d.rs"},
        {"**/*.orig", false, true, "no files match \"**/*.orig\", as required"},
        {"say \"hi\"\t*", false, true, "no files match \"say \\\"hi\\\"\\t*\", as required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(check_files(c.pattern, c.required, root()), (CommandOutcome{c.passed, c.output}));
    }
}

TEST(FileRuleList, NamesTheFirstTwentyAndCountsTheRest) {
    // 20 is the most that are named, so it gets no closing line; 25 names f00 to f19 and ends with
    // "and 5 more".
    for (int total : {20, 25}) {
        SCOPED_TRACE(total);
        tolvane::testing::TempDir dir;
        // The zero padding makes byte order agree with the count; unpadded, f10 would sort before
        // f2 and the expected list would be wrong.
        for (int i = 0; i < total; ++i) touch(dir / fmt::format("gen/f{:02}.txt", i));
        std::string expected = fmt::format("{} files match \"gen/*.txt\" but none should:", total);
        for (int i = 0; i < 20; ++i) expected += fmt::format("\n  gen/f{:02}.txt", i);
        if (total > 20) expected += fmt::format("\n  … and {} more", total - 20);
        EXPECT_EQ(check_files("gen/*.txt", false, dir.path()), (CommandOutcome{false, expected}));
    }
}

TEST(FileRuleLinks, ALinkCycleDoesNotTrapTheSearch) {
    tolvane::testing::TempDir dir;
    touch(dir / "a/x.rs");
    // The link points back at the folder that holds it, so a walk that followed it would find
    // a/loop/a/x.rs, then a/loop/a/loop/a/x.rs, and so on.
    fs::create_directory_symlink(dir.path(), dir / "a/loop");
    // Its target doesn't exist, yet it is matched: the name in the folder counts, not what it
    // leads to.
    fs::create_symlink(dir / "nowhere", dir / "dangling.rs");
    EXPECT_EQ(matching_paths("**/*.rs", dir.path()), (std::vector<std::string>{"a/x.rs", "dangling.rs"}));
    // Named on its own, a link to a folder is matched but not gone through.
    EXPECT_EQ(matching_paths("a/loop", dir.path()), (std::vector<std::string>{"a/loop"}));
    // The system would resolve this path to a/x.rs through the link, so the empty result shows
    // that links aren't followed for components spelled out in the pattern either.
    EXPECT_EQ(matching_paths("a/loop/a/*.rs", dir.path()), (std::vector<std::string>{}));
}

TEST(FileRuleLinks, AFolderLinkedOutOfTheWorktreeIsNeverListed) {
    tolvane::testing::TempDir dir;
    tolvane::testing::TempDir outside;
    touch(outside / "a/id_key");
    touch(outside / "notes.md");
    touch(dir / "src/main.rs");
    fs::create_directory_symlink(outside.path(), dir / "docs");
    fs::create_directory_symlink(outside.path(), dir / "src/ln");
    // These reach the two links by name, by "*" and by "**", at the top and one level down.
    // "src/ln/notes.md" has no wildcard and would exist if simply looked up, but must not match.
    for (const char* pattern : {"docs/*", "docs/**", "docs/**/*.md", "docs/a/*", "*/a/*", "src/*/a/id_key",
                                "**/id_key", "src/ln/notes.md"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(matching_paths(pattern, dir.path()), (std::vector<std::string>{}));
        // The forbidding rule passes, so neither the verdict nor the message gives away that the
        // outside file exists.
        EXPECT_EQ(check_files(pattern, false, dir.path()),
                  (CommandOutcome{true, fmt::format("no files match \"{}\", as required", pattern)}));
    }
    // The link itself is in the worktree.
    EXPECT_EQ(matching_paths("doc*", dir.path()), (std::vector<std::string>{"docs"}));
}

TEST(FileRuleUnreadable, AFolderThatCannotBeListedIsPassedOver) {
    tolvane::testing::TempDir dir;
    touch(dir / "open/a.rs");
    touch(dir / "closed/b.rs");
    fs::permissions(dir / "closed", fs::perms::none);
    // Root lists every folder: it looks as an ordinary user for the length of the walk.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        // Lets other users list and enter each folder from the temporary one up to "/", whose
        // parent is itself and ends the loop. Without that the walk could fail on the way in;
        // closed keeps no permissions.
        for (fs::path folder = dir.path(); folder != folder.parent_path(); folder = folder.parent_path())
            fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(dir / "open", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        // The group goes first, because changing it takes the privilege that seteuid gives up.
        // Just the effective ids change, so root can be taken back below.
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    // Kept for later, so that the ids and permissions are restored before the result is compared.
    auto paths = matching_paths("**/*.rs", dir.path());
    if (as_root) {
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
    }
    // Without its permissions back, an ordinary user couldn't empty this folder to remove it.
    fs::permissions(dir / "closed", fs::perms::owner_all);
    EXPECT_EQ(paths, (std::vector<std::string>{"open/a.rs"}));
}

TEST(FileRuleNames, NamesThatAreNotUtf8AreWrittenAsText) {
    tolvane::testing::TempDir dir;
    // The name holds the lone byte FF, which "*" must still match; the path comes back with U+FFFD
    // (EF BF BD) in its place, so it no longer names the file on disk.
    touch(dir / "bad\xff.rs");
    EXPECT_EQ(matching_paths("*.rs", dir.path()), (std::vector<std::string>{"bad\xEF\xBF\xBD.rs"}));
}

}  // namespace
