#include "write_whole.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "read_whole.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::temporary_path;
using tolvane::WholeWrite;
using tolvane::write_whole;
using tolvane::testing::TempDir;

std::string read_all(const fs::path& path) {
    return tolvane::read_whole(path).value_or("(unreadable)");
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Synced or not, through the usual temporary or one the caller names, a write replaces the whole file
// (a shorter text leaves nothing of the longer one) and leaves nothing beside it.
TEST(WriteWhole, ReplacesTheWholeFileAndLeavesNoTemporary) {
    struct Case {
        const char* what;
        WholeWrite how;
    } cases[] = {
        {"synced", {}},
        {"not synced", {.durable = false}},
        {"a temporary of its own", {.durable = false, .temporary = ".record.json.4242.new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path target = dir / "record.json";
        ASSERT_TRUE(write_whole(target, "the first, longer text", c.how).has_value());
        ASSERT_TRUE(write_whole(target, "second", c.how).has_value());
        EXPECT_EQ(read_all(target), "second");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record.json"});
    }
}

TEST(WriteWhole, MakesTheFoldersOnlyWhenAsked) {
    TempDir dir;
    fs::path target = dir / "a" / "b" / "record.json";
    auto refused = write_whole(target, "bytes");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir / "a"));

    ASSERT_TRUE(write_whole(target, "bytes", {.make_folders = true}).has_value());
    EXPECT_EQ(read_all(target), "bytes");
    EXPECT_EQ(temporary_path(target), dir / "a" / "b" / ".record.json.tmp");
    EXPECT_EQ(mode_of(dir / "a"), 0777 & ~current_umask());
}

// The new file has the mode asked for from its first byte, whatever the file it replaces or a temporary
// left by a failed write had: a token written 0600 is never readable by others, not even for a moment.
TEST(WriteWhole, TheNewFileHasTheModeAskedFor) {
    for (mode_t mode : {0600u, 0640u, 0666u}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        fs::path target = dir / "token";
        write_file(target, "old");
        fs::permissions(target, fs::perms(0644));
        fs::path leftover = temporary_path(target);
        write_file(leftover, "stale content from a failed write, longer than the new one");
        fs::permissions(leftover, fs::perms(0666));
        ASSERT_TRUE(write_whole(target, "{}", {.mode = mode}).has_value());
        EXPECT_EQ(read_all(target), "{}");
        EXPECT_EQ(mode_of(target), mode & ~current_umask());
        EXPECT_FALSE(fs::exists(leftover));
    }
}

TEST(WriteWhole, ALinkPlantedAtTheTemporaryPathIsNotFollowed) {
    TempDir dir;
    fs::path outside = dir / "outside.txt";
    write_file(outside, "keep me");
    fs::path target = dir / "store" / "task.json";
    fs::create_directory(dir / "store");
    fs::create_symlink(outside, temporary_path(target));
    ASSERT_TRUE(write_whole(target, "new").has_value());
    EXPECT_EQ(read_all(outside), "keep me");
    EXPECT_EQ(read_all(target), "new");
    EXPECT_FALSE(fs::is_symlink(target));
}

// A failure says where it happened, and leaves the old file as it was and no temporary beside it.
TEST(WriteWhole, FailuresNameWhereTheyHappenedAndKeepTheOldFile) {
    TempDir dir;
    write_file(dir / "file", "x");
    fs::create_directories(dir / "folder" / "t.json" / "inside");
    struct Case {
        const char* what;
        fs::path target;
        fs::path named;
        std::errc code;
    } cases[] = {
        {"folder under a file", dir / "file" / "sub" / "t.json", dir / "file" / "sub",
         std::errc::not_a_directory},
        {"a folder in the file's place", dir / "folder" / "t.json", dir / "folder" / "t.json",
         std::errc::is_a_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto written = write_whole(c.target, "bytes", {.make_folders = true});
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().path, c.named);
        EXPECT_EQ(written.error().code, c.code) << written.error().code.message();
        EXPECT_TRUE(written.error().text().starts_with("cannot access " + c.named.string() + ": "))
            << written.error().text();
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "t.json" / "inside"));
    EXPECT_EQ(names_in(dir / "folder"), std::vector<std::string>{"t.json"});
    EXPECT_EQ(read_all(dir / "file"), "x");
}

// A write cut short (here by the process's file size limit, as a full disk would) fails naming the
// temporary, which goes with it; the old file stays whole.
TEST(WriteWhole, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    fs::path target = dir / "record.json";
    write_file(target, "before");
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable);
        int status = tolvane::testing::in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{64u << 10, 64u << 10};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
            auto written = write_whole(target, std::string(256u << 10, 'x'), {.durable = durable});
            if (written) return 3;
            if (written.error().path != temporary_path(target)) return 4;
            return written.error().code == std::errc::file_too_large ? 0 : 5;
        });
        ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
        EXPECT_EQ(read_all(target), "before");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record.json"});
    }
}

TEST(WriteWhole, AFolderAtTheTemporaryPathDoesNotBlockWritesForEver) {
    TempDir dir;
    fs::path target = dir / "busy" / "t.json";
    fs::create_directories(dir / "busy" / ".t.json.tmp" / "inside");
    // What an earlier write under a spare name left when it was cut short.
    write_file(dir / "busy" / ".t.json.00000000deadbeef.tmp", "stale");
    for (const char* bytes : {"first", "second"}) {
        ASSERT_TRUE(write_whole(target, bytes).has_value());
        EXPECT_EQ(read_all(target), bytes);
    }
    EXPECT_EQ(names_in(dir / "busy"), (std::vector<std::string>{".t.json.tmp", "t.json"}));
}

// Written by its folder's descriptor, the file goes into the folder that was opened, even once a link to
// somewhere else has taken the folder's place, and the temporary beside it is made new as ever.
TEST(WriteWhole, ByDescriptorTheFileGoesIntoTheFolderOpenedNotThroughALinkInItsPlace) {
    TempDir dir;
    fs::create_directories(dir / "work" / "design");
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "secret", "keep me");
    int folder = ::open((dir / "work" / "design").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    fs::rename(dir / "work" / "design", dir / "work" / "moved");
    fs::create_symlink(dir / "elsewhere", dir / "work" / "design");
    fs::create_symlink(dir / "elsewhere" / "secret", dir / "work" / "moved" / ".now.png.tmp");
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable);
        auto written = tolvane::write_whole_at(folder, "now.png", "png", {.durable = durable});
        ASSERT_TRUE(written.has_value()) << written.error().text();
        EXPECT_EQ(read_all(dir / "work" / "moved" / "now.png"), "png");
        EXPECT_EQ(names_in(dir / "work" / "moved"), std::vector<std::string>{"now.png"});
        EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{"secret"});
        EXPECT_EQ(read_all(dir / "elsewhere" / "secret"), "keep me");
    }
    ::close(folder);
}

}  // namespace
