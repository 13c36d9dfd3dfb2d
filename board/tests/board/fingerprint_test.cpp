#include "board/fingerprint.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane_board::fingerprint::fingerprint;
using tolvane_board::fingerprint::siphash13;

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a file's modification time (seconds and nanoseconds since the epoch), not following links.
void set_time(const fs::path& path, long seconds, long nanos = 0) {
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// SipHash-1-3 with zero keys as another implementation computes it (Python's byte-string hash with
// PYTHONHASHSEED=0): a short tail, one whole block, and blocks with a tail.
TEST(SipHash13, KnownValues) {
    EXPECT_EQ(siphash13("a"), 0x407448d2b89b1813ULL);
    EXPECT_EQ(siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
    EXPECT_EQ(siphash13("abcdefghijklmnopq"), 0x61c47e6da27eacccULL);
}

class Fingerprint : public ::testing::Test {
  protected:
    tolvane::testing::TempDir dir;
    fs::path projects() { return dir.path() / "projects"; }
};

TEST_F(Fingerprint, NoProjectsFolderIsTheEmptyList) {
    auto empty = fingerprint(dir.path());
    EXPECT_EQ(fingerprint(dir.path()), empty);
    fs::create_directories(projects());
    EXPECT_EQ(fingerprint(dir.path()), empty);
}

TEST_F(Fingerprint, SizeAndTimeOfEveryCountedFileCount) {
    auto file = projects() / "p" / "tasks" / "t.json";
    write(file, "{}");
    set_time(file, 1'700'000'000);
    auto before = fingerprint(dir.path());
    write(file, "{}");
    set_time(file, 1'700'000'000);
    EXPECT_EQ(fingerprint(dir.path()), before) << "same size, same time";
    set_time(file, 1'700'000'000, 1);
    EXPECT_NE(fingerprint(dir.path()), before) << "one nanosecond later";
    write(file, "{ }");
    set_time(file, 1'700'000'000);
    EXPECT_NE(fingerprint(dir.path()), before) << "another size";
}

TEST_F(Fingerprint, EmptyFoldersDoNotCountFilesInThemDo) {
    write(projects() / "p" / "project.json", "{}");
    auto before = fingerprint(dir.path());
    fs::create_directories(projects() / "p" / "empty" / "deeper");
    EXPECT_EQ(fingerprint(dir.path()), before);
    write(projects() / "p" / "empty" / "deeper" / "x", "1");
    EXPECT_NE(fingerprint(dir.path()), before);
}

TEST_F(Fingerprint, SkippedFoldersAndDotFilesNeverCount) {
    write(projects() / "p" / "project.json", "{}");
    auto before = fingerprint(dir.path());
    for (const char* path : {"p/transcripts/run.jsonl", "p/tasks/t/screenshots/a.png",
                             "p/a/b/designs/d/now.png", "p/.project.json.tmp", "p/tasks/.hidden"}) {
        write(projects() / path, "grows");
        EXPECT_EQ(fingerprint(dir.path()), before) << path;
    }
    // A folder named with a leading dot is walked like any other.
    write(projects() / "p" / ".cache" / "file", "x");
    EXPECT_NE(fingerprint(dir.path()), before);
}

TEST_F(Fingerprint, LinkCountsAsOneEntryAndIsNotWalked) {
    write(dir.path() / "outside" / "a", "1");
    write(projects() / "p" / "project.json", "{}");
    auto before = fingerprint(dir.path());
    fs::create_directory_symlink(dir.path() / "outside", projects() / "p" / "link");
    auto with_link = fingerprint(dir.path());
    EXPECT_NE(with_link, before);
    write(dir.path() / "outside" / "b", "2");
    EXPECT_EQ(fingerprint(dir.path()), with_link) << "the link's target is not walked";
}

TEST_F(Fingerprint, TimeBeforeTheEpochCountsAsZero) {
    auto file = projects() / "p" / "old.json";
    write(file, "{}");
    set_time(file, -1000);
    auto before = fingerprint(dir.path());
    set_time(file, -5);
    EXPECT_EQ(fingerprint(dir.path()), before);
    set_time(file, 0, 0);
    EXPECT_EQ(fingerprint(dir.path()), before) << "the epoch itself is 0 as well";
    set_time(file, 0, 1);
    EXPECT_NE(fingerprint(dir.path()), before);
}

TEST_F(Fingerprint, SameFilesSameNumberWhateverTheOrderMade) {
    tolvane::testing::TempDir other;
    for (auto [root, names] : {std::pair{dir.path(), std::vector<std::string>{"a", "b", "c"}},
                               std::pair{other.path(), std::vector<std::string>{"c", "a", "b"}}}) {
        for (const auto& name : names) {
            write(root / "projects" / name, name);
            set_time(root / "projects" / name, 1'700'000'000);
        }
    }
    // The paths differ by root, so compare each against itself rebuilt in another order.
    auto first = fingerprint(dir.path());
    fs::remove_all(dir.path() / "projects");
    for (const auto& name : {"b", "c", "a"}) {
        write(dir.path() / "projects" / name, name);
        set_time(dir.path() / "projects" / name, 1'700'000'000);
    }
    EXPECT_EQ(fingerprint(dir.path()), first);
}

// A name's invalid bytes count as U+FFFD, each sequence once: names that differ only in their invalid
// bytes give one number, and a valid name another.
TEST_F(Fingerprint, InvalidBytesOfANameCountAsTheReplacementCharacter) {
    auto number_with = [&](const std::string& name) {
        fs::remove_all(projects());
        auto file = projects() / "p" / name;
        write(file, "{}");
        set_time(file, 1'700'000'000);
        return fingerprint(dir.path());
    };
    const auto replaced = number_with("t\xEF\xBF\xBD.json");
    EXPECT_EQ(number_with("t\xFF.json"), replaced);
    EXPECT_EQ(number_with("t\xE2\x82.json"), replaced) << "a cut-off sequence is one replacement";
    EXPECT_NE(number_with("t\xFF\xFF.json"), replaced) << "two invalid bytes are two";
    EXPECT_NE(number_with("t.json"), replaced);
}

}  // namespace
