/*
 * Starts real listeners in temporary folders and talks to them as a client would, over both the
 * loopback port and the Unix-domain socket. The answerer sends back reversed bytes once the client
 * has ended its sending, so an exchange has to write, half-close and then read. The other tests
 * cover what a listener owns: a folder and port of its own, both given up when it is destroyed,
 * and nothing left on disk when a start fails.
 */
#include "proxy/listening.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::proxy::Answer;
using tolvane::proxy::Connection;
using tolvane::proxy::Listening;
using tolvane::testing::dial;
using tolvane::testing::end_sending;
using tolvane::testing::read_to_end;
using tolvane::testing::send;
using tolvane::testing::TempDir;

// Answers with the bytes it was sent, reversed: shows that this answerer, not some other, served.
// Blocking is simplest here, on a thread of its own.
class Reverse final : public Answer {
  public:
    // Returns at once; the detached thread owns `connection` and `held`, so both last until the
    // reply is written and are released as the thread ends.
    void answer(Connection connection, tolvane::proxy::Held held) const override {
        std::thread([connection = std::move(connection), held = std::move(held)]() mutable {
            tolvane::testing::limited(connection);
            std::string got = read_to_end(connection);
            std::string reversed(got.rbegin(), got.rend());
            tolvane::proxy::write_all(connection, reversed);
        }).detach();
    }
};

// The sending side must be ended before reading: `Reverse` replies only after end of stream, so
// otherwise both ends would wait for each other.
std::string round_trip(Connection connection, std::string_view text) {
    send(connection, text);
    end_sending(connection);
    return read_to_end(connection);
}

TEST(Listening, ServesTheSocketAndThePortAlikeFromAPrivateFolder) {
    TempDir temp;
    auto listening = Listening::start("things", std::make_shared<Reverse>(), temp.path());
    ASSERT_TRUE(listening) << listening.error().text();

    EXPECT_EQ(listening->dir().parent_path(), temp.path());
    std::string folder = listening->dir().filename().string();
    EXPECT_TRUE(folder.starts_with("tolvane-things-")) << folder;
    // Six characters follow the prefix to tell folders apart: 15 + 6 = 21 for "things".
    EXPECT_EQ(folder.size(), std::string("tolvane-things-").size() + 6);
    EXPECT_EQ(listening->socket(), listening->dir() / "things.sock");
    EXPECT_NE(listening->port(), 0);

    EXPECT_EQ(round_trip(dial(listening->port()), "abc"), "cba");
    EXPECT_EQ(round_trip(dial(listening->socket()), "xyz"), "zyx");
}

TEST(Listening, TwoStartsGetTheirOwnFoldersAndPorts) {
    TempDir temp;
    auto a = Listening::start("proxy", std::make_shared<Reverse>(), temp.path());
    auto b = Listening::start("proxy", std::make_shared<Reverse>(), temp.path());
    ASSERT_TRUE(a && b);
    // Both share a name and a parent and are alive together, so neither folder nor port may be
    // reused.
    EXPECT_NE(a->dir(), b->dir());
    EXPECT_NE(a->port(), b->port());
}

TEST(Listening, DestroyingItRemovesTheFolderAndStopsAccepting) {
    TempDir temp;
    fs::path dir;
    std::uint16_t port = 0;
    {
        auto listening = Listening::start("tools", std::make_shared<Reverse>(), temp.path());
        ASSERT_TRUE(listening);
        // Copied out because `listening` is gone after the block, when they are checked.
        dir = listening->dir();
        port = listening->port();
        ASSERT_TRUE(fs::exists(listening->socket()));
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(tolvane::proxy::connect_loopback(port).has_value());
}

TEST(Listening, AFailedStartLeavesNothingBehind) {
    TempDir temp;
    auto missing = Listening::start("proxy", std::make_shared<Reverse>(), temp / "no-such-folder");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("no-such-folder"), std::string::npos) << missing.error().text();

    // A name too long for a socket path fails after the folder was made; the folder goes again.
    auto too_long = Listening::start(std::string(120, 'n'), std::make_shared<Reverse>(), temp.path());
    // The folder's name alone would take 8 + 120 + 1 + 6 = 135 characters, more than the 108 bytes
    // Linux gives a socket path but within the usual 255 for a file name.
    ASSERT_FALSE(too_long);
    // Covers both failures, since the missing folder would also have appeared here.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
