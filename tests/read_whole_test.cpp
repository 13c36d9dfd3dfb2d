#include "read_whole.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::read_whole;

TEST(ReadWhole, GivesEveryByteOfARegularFile) {
    tolvane::testing::TempDir dir;
    // Past one read's buffer, with a NUL and a line break that a text reading might treat apart.
    std::string bytes(200'000, 'a');
    bytes[10] = '\0';
    bytes[70'000] = '\n';
    std::ofstream(dir / "big", std::ios::binary) << bytes;
    std::ofstream(dir / "empty", std::ios::binary);
    EXPECT_EQ(read_whole(dir / "big"), bytes);
    EXPECT_EQ(read_whole(dir / "empty"), "");
}

TEST(ReadWhole, AnEntryUnderProcIsReadThoughItSaysItIsEmpty) {
    auto stat = read_whole("/proc/self/stat");
    ASSERT_TRUE(stat.has_value()) << stat.error().message();
    EXPECT_EQ(stat->substr(0, std::to_string(::getpid()).size() + 1), std::to_string(::getpid()) + " ");
}

// What stands where a file was expected gives an error, never an exception and never a wait.
TEST(ReadWhole, WhatIsNoRegularFileIsAnError) {
    tolvane::testing::TempDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir / "socket").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        fs::path path;
        std::errc expected;
    };
    for (const auto& [path, expected] : {
             Case{dir / "folder", std::errc::is_a_directory},
             Case{dir / "pipe", std::errc::invalid_argument},
             Case{"/dev/zero", std::errc::invalid_argument},
             Case{dir / "missing", std::errc::no_such_file_or_directory},
             Case{dir / "folder" / "missing", std::errc::no_such_file_or_directory},
         }) {
        auto got = read_whole(path);
        ASSERT_FALSE(got.has_value()) << path;
        EXPECT_EQ(got.error(), std::make_error_code(expected)) << path << ": " << got.error().message();
    }
    // A socket can't even be opened.
    EXPECT_FALSE(read_whole(dir / "socket").has_value());
    ::close(listener);
}

}  // namespace
