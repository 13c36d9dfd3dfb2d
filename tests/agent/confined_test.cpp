/*
 * Checks the path rules that keep an agent's file access within one folder. A fixture lays out a
 * worktree with links that lead inside, outside, to nothing and to themselves. Tests of confined()
 * then compare the resolved path or the exact refusal, and tests of under_git() ask whether a path
 * lies in a git folder. The two are separate questions: confined() accepts .git/config, and
 * under_git() is what tells that it belongs to git.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/policy.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::policy {
namespace {

namespace fs = std::filesystem;

// A worktree "w" with a folder src, a git folder, and links that lead out of it; "outside" beside it.
class Confined : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "w" / "src");
        fs::create_directories(dir / "w" / ".git");
        fs::create_directories(dir / "outside");
        std::ofstream(dir / "outside" / "f") << "x";
        // Made after its target, though a link doesn't need one: the next two lines make a link to
        // a missing file and a link to itself.
        fs::create_directory_symlink(dir / "outside", dir / "w" / "out");
        fs::create_symlink(dir / "outside" / "missing", dir / "w" / "dangling");
        fs::create_symlink(dir / "w" / "loop", dir / "w" / "loop");
        // A relative target is read from the folder that holds the link, so this leads to w/src.
        fs::create_directory_symlink("src", dir / "w" / "inner");
        // The temporary folder may itself be reached through a link, as /tmp is on macOS. Results
        // are compared with this resolved form, while the calls are given the unresolved one.
        // canonical() needs the folder to exist, so it comes after the folders are made.
        root = fs::canonical(dir / "w");
    }

    testing::TempDir dir;
    fs::path root;
};

TEST_F(Confined, ResolvesPathsInsideTheRoot) {
    struct Case {
        std::string path;
        fs::path resolved;  // relative to the resolved root
    };
    // Parts that don't exist yet are accepted, so that new files can be created. Links that stay
    // inside are followed, so inner/x gives src/x. Both "" and "." mean the root itself.
    const Case cases[] = {
        {"src/new/file.txt", "src/new/file.txt"},
        {"src", "src"},
        {"src/", "src"},
        {"./src/../src/x", "src/x"},
        {".", ""},
        {"", ""},
        {"inner/x", "src/x"},
        {"new/deeper/still", "new/deeper/still"},
        {".git/config", ".git/config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto resolved = confined(dir / "w", c.path, "the worktree");
        ASSERT_TRUE(resolved.has_value()) << resolved.error().text();
        // Joining an empty path to the root would add a trailing slash and make the two unequal,
        // so the root is compared directly in that case.
        EXPECT_EQ(resolved->lexically_normal(),
                  c.resolved.empty() ? root : (root / c.resolved).lexically_normal());
    }
    auto absolute = confined(dir / "w", (root / "src" / "a").string(), "the worktree");
    ASSERT_TRUE(absolute.has_value());
    EXPECT_EQ(*absolute, root / "src" / "a");
}

TEST_F(Confined, RefusesPathsThatLeaveTheRoot) {
    struct Case {
        std::string path;
        std::string refusal;
    };
    // "src/../../x" climbs from src to the root and then above it. "missing/.." would be the root
    // if read as text alone, but ".." can't be followed from a folder that doesn't exist, so it is
    // refused as unresolvable.
    const Case cases[] = {
        {"../x", "../x is outside the worktree"},
        {"..", ".. is outside the worktree"},
        {"src/../../x", "src/../../x is outside the worktree"},
        {"/etc/hosts", "/etc/hosts is outside the worktree"},
        {"out/f", "out/f is outside the worktree"},
        {"out", "out is outside the worktree"},
        {"out/new/file", "out/new/file is outside the worktree"},
        {"missing/..", "missing/.. can't be resolved"},
        {"missing/a/../..", "missing/a/../.. can't be resolved"},
        // A link whose target doesn't exist yet would create its target, wherever that is.
        {"dangling", "dangling can't be resolved"},
        {"dangling/x", "dangling/x can't be resolved"},
        {"loop/x", "loop/x can't be resolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto resolved = confined(dir / "w", c.path, "the worktree");
        ASSERT_FALSE(resolved.has_value()) << *resolved;
        EXPECT_EQ(resolved.error().text(), c.refusal);
    }
    // "w2" begins with the same letters as "w", so a comparison of path strings by prefix would
    // accept it; whole path components have to be compared. The last argument is the root's name
    // in the message.
    auto sibling = confined(dir / "w", (dir / "w2" / "x").string(), "the repository");
    ASSERT_FALSE(sibling.has_value());
    EXPECT_EQ(sibling.error().text(), (dir / "w2" / "x").string() + " is outside the repository");
}

TEST_F(Confined, ResolvesTheRootThroughLinks) {
    fs::create_directory_symlink(dir / "w", dir / "via");
    auto resolved = confined(dir / "via", "src/a", "the worktree");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, root / "src" / "a");
    // The root is given through a link and the path in its resolved form, so they match only after
    // the root has been resolved.
    auto itself = confined(dir / "via", root.string(), "the worktree");
    ASSERT_TRUE(itself.has_value());
    EXPECT_EQ(*itself, root);
}

TEST_F(Confined, NamesARootThatCannotBeRead) {
    auto resolved = confined(dir / "gone", "x", "the worktree");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().text(), "the worktree can't be read: No such file or directory");
}

TEST_F(Confined, TellsPathsInsideGit) {
    struct Case {
        fs::path path;
        bool inside;
    };
    // A .git component counts at any depth, in any letter case, and with invisible characters such
    // as U+200C or U+FEFF in it, because some file systems, HFS+ among them, ignore these
    // differences and open the same folder. Names that merely contain "git" don't count, nor does
    // a .git outside the root or above it.
    const Case cases[] = {
        {root / ".git" / "config", true},
        {root / ".git", true},
        {root / "sub" / ".git" / "x", true},
        {root / ".GIT" / "hooks" / "pre-commit", true},
        {root / ".g\u200cit" / "hooks", true},
        {root / ".Git\ufeff", true},
        {root / ".gitignore", false},
        {root / "git" / "x", false},
        {root / "src", false},
        {dir / "outside" / ".git" / "x", false},
        {root.parent_path() / ".git", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(under_git(dir / "w", c.path), c.inside);
    }
}

}  // namespace
}  // namespace tolvane::agent::policy
