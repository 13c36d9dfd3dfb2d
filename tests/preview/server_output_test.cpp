#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "preview/servers/readiness.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::preview::servers::append_output;
using tolvane::preview::servers::follow_output;
using tolvane::preview::servers::KeptText;
using tolvane::preview::servers::output_tail;
using tolvane::preview::servers::OutputChannel;
using tolvane::preview::servers::OutputSender;
using tolvane::preview::servers::ServerSpan;
using tolvane::preview::servers::ServerState;
using tolvane::preview::servers::Shared;
using tolvane::preview::servers::SharedText;
using tolvane::preview::servers::take_line;
using namespace tolvane::testing::servers;

constexpr std::size_t MiB = 1'048'576;
constexpr std::size_t window = 786'432;

TEST(CapturedOutput, StaysWithinTheCapByCuttingAtALineInTheLastWindow) {
    struct Case {
        const char* what;
        std::string before;
        std::size_t line;  // the length of the line appended, of "y"s
        bool whole;        // kept whole; otherwise cut after the first line end of the window
    };
    // Lines of 1,000 bytes each (999 "x" and a line end).
    auto lines = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += std::string(999, 'x') + "\n";
        return text;
    };
    std::string almost = lines(1048);  // 1,048,000 bytes

    const Case cases[] = {
        {"a text of exactly 1 MiB after the line stays whole", almost, MiB - almost.size() - 1, true},
        {"one byte more is cut", almost, MiB - almost.size(), false},
        {"a line that alone is past the window leaves nothing", "", MiB, false},
        {"a small text stays", "first\n", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output = c.before;
        std::string line(c.line, 'y');
        append_output(output, line);
        std::string appended = c.before + line + "\n";
        if (c.whole) {
            EXPECT_EQ(output, appended);
            continue;
        }
        std::size_t cut = appended.find('\n', appended.size() - window);
        EXPECT_EQ(output, appended.substr(cut + 1));
        EXPECT_LE(output.size(), window - 1);
    }
    // A single line of the window's length less one byte, past the cap: nothing is left.
    std::string output = almost;
    append_output(output, std::string(window - 1, 'y'));
    EXPECT_EQ(output, "");
}

TEST(CapturedOutput, AWaitQuotesTheTrimmedTailFromACharacterBoundary) {
    EXPECT_EQ(output_tail("boom\n  \n\t"), "boom");
    EXPECT_EQ(output_tail(" \n"), "");
    // "é" is two bytes; a tail of 65,536 bytes would begin inside the first one kept.
    std::string text = "start\n";
    for (int i = 0; i < 40'000; ++i) text += "\xc3\xa9";
    text += "!\n";
    std::string tail = output_tail(text);
    const std::string marker = "[\u2026 earlier output truncated \u2026]\n";
    ASSERT_TRUE(tail.starts_with(marker));
    std::string rest = tail.substr(marker.size());
    EXPECT_EQ(rest.size(), 65'535u);
    EXPECT_TRUE(tolvane::process::is_utf8(rest));
    EXPECT_TRUE(std::string_view(text).substr(0, text.size() - 1).ends_with(rest));
}

// Feeds `chunks` through a pipe into one follower and gives its server's record once it has finished.
std::shared_ptr<Shared> follow(const std::vector<std::string>& chunks,
                               std::optional<std::string> ready_text) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    auto shared = std::make_shared<Shared>(ServerSpan{"web", false, "/"}, std::chrono::steady_clock::now());
    auto done = std::make_shared<OutputChannel>(1);
    std::thread follower(follow_output, tolvane::process::Fd(ends[0]), std::move(ready_text), shared,
                         OutputSender(done));
    for (const auto& chunk : chunks)
        EXPECT_EQ(::write(ends[1], chunk.data(), chunk.size()), (ssize_t)chunk.size());
    ::close(ends[1]);
    follower.join();
    EXPECT_TRUE(done->wait_finished(std::chrono::seconds(0)));
    return shared;
}

TEST(CapturedOutput, FollowsLinesAcrossReadsDroppingLineEnds) {
    auto shared = follow({"one\r\ntw", "o\n", std::string(20'000, 'a') + "\nlast"}, std::nullopt);
    EXPECT_EQ(shared->output, "one\ntwo\n" + std::string(20'000, 'a') + "\nlast\n");
    // Each line counts its bytes and one for its line end; the carriage return is gone.
    EXPECT_EQ(shared->output_bytes, 4u + 4u + 20'001u + 5u);
    EXPECT_TRUE(shared->state.is_starting());
}

TEST(CapturedOutput, ReadyTextMustStandWithinOneLine) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        bool ready;
    };
    const Case cases[] = {
        {"in the middle of a line", {"server is ready now\n"}, true},
        {"split over two lines", {"server is rea\ndy now\n"}, false},
        {"split over two reads of one line", {"server is rea", "dy now\n"}, true},
        {"case matters", {"Ready\n"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shared = follow(c.chunks, "ready");
        EXPECT_EQ(shared->state.is_ready(), c.ready);
    }
}

TEST(CapturedOutput, BytesThatArentUtf8AreKeptAsReplacementsAndTheFollowerGoesOn) {
    auto shared = follow({"caf\xe9\nafter\n"}, "after");
    EXPECT_EQ(shared->output, "caf\xef\xbf\xbd\nafter\n");
    EXPECT_TRUE(shared->state.is_ready());
    EXPECT_EQ(shared->output_bytes, 5u + 6u);
}

TEST(CapturedOutput, ALineThatNeverEndsIsCountedButNotKeptPastTheCap) {
    struct Case {
        const char* what;
        std::size_t length;                   // of the long line, of "z"s
        std::optional<std::size_t> ready_at;  // where "ready" stands in it, split over two writes
    };
    const Case cases[] = {
        {"just past the cap", MiB + 1, std::nullopt},
        {"64 MiB", 64 * MiB, std::nullopt},
        {"with the ready text far past the cap", 8 * MiB, 5 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line(c.length, 'z');
        if (c.ready_at) line.replace(*c.ready_at, 5, "ready");
        std::vector<std::string> chunks = {"first\n"};
        // Writes that end inside the ready text, so that no one read holds all of it.
        std::size_t step = c.ready_at ? *c.ready_at + 2 : MiB;
        for (std::size_t from = 0; from < line.size(); from += step)
            chunks.push_back(line.substr(from, step));
        chunks.push_back("\r\nlater\n");
        auto shared = follow(chunks, "ready");
        // The long line emptied what came before it, as appending it whole would have.
        EXPECT_EQ(shared->output, "later\n");
        EXPECT_EQ(shared->shown_output(), "later\n");
        EXPECT_EQ(shared->output_bytes, 6u + c.length + 1 + 6u);
        EXPECT_EQ(shared->state.is_ready(), c.ready_at.has_value());
    }
}

// The shown output is the kept output with every secret replaced as replacing them in all of it at once
// does, whether the lines are replaced as they come or (for a value of several lines) all at once.
TEST(ShownOutput, ReplacesSecretsAsInTheWholeOutput) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> secrets;
        std::vector<std::string> lines;
        std::string shown;  // empty: only compared with the whole output replaced
    };
    const std::string long_line(400'000, 'p');
    const Case cases[] = {
        {"no secrets", {}, {"one", "tok-123456"}, "one\ntok-123456\n"},
        {"a value anywhere in a line, twice",
         {{"TOKEN", "tok-123456"}},
         {"a tok-123456 b tok-123456", "none"},
         "a [secret TOKEN] b [secret TOKEN]\nnone\n"},
        {"its percent-encoded form",
         {{"PASS", "p w&d"}},
         {"?pass=p%20w%26d", "p w&d"},
         "?pass=[secret PASS]\n[secret PASS]\n"},
        {"the longer of two overlapping values first",
         {{"LONG", "abc-123456"}, {"SHORT", "123456"}},
         {"abc-123456 123456"},
         "[secret LONG] [secret SHORT]\n"},
        {"an empty value replaces nothing", {{"EMPTY", ""}}, {"text"}, "text\n"},
        {"a value of two lines, across the lines",
         {{"KEY", "first-line-long\nsecond-line-long"}},
         {"before", "first-line-long", "second-line-long", "after second-line-long"},
         "before\n[secret KEY]\nafter [secret KEY]\n"},
        {"a short line of such a value stays where it stands alone",
         {{"KEY", "ab\nlonger-part"}},
         {"ab", "x ab", "ab", "longer-part"},
         "ab\nx ab\n[secret KEY]\n"},
        {"past the cap, the same lines let go",
         {{"TOKEN", "tok-123456"}},
         {long_line + "tok-123456", long_line, "tok-123456 " + long_line, "last tok-123456"},
         ""},
        {"past the cap with a value of two lines",
         {{"KEY", "first-line-long\nsecond-line-long"}},
         {long_line, "first-line-long", "second-line-long", long_line, long_line, "first-line-long"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shared shared(ServerSpan{"web", false, "/"}, std::chrono::steady_clock::now(),
                      tolvane::models::Secrets{c.secrets});
        for (const auto& line : c.lines) take_line(line, std::nullopt, shared);
        std::lock_guard guard(shared.lock);
        EXPECT_EQ(shared.shown_output(), shared.secrets.redact(shared.output));
        if (!c.shown.empty()) {
            EXPECT_EQ(shared.shown_output(), c.shown);
        }
        EXPECT_LE(shared.output.size(), MiB);
    }
}

// Statuses hand over the kept bytes themselves: two in a row share them, and one taken earlier still
// reads what it read while the output grows, moves to a larger buffer and lets its oldest lines go.
TEST(ShownOutput, IsHandedOverWithoutACopyAndStaysAsItWasHandedOver) {
    Shared shared(ServerSpan{"web", false, "/"}, std::chrono::steady_clock::now(),
                  tolvane::models::Secrets{{{"TOKEN", "tok-123456"}}});
    auto shown = [&] {
        std::lock_guard guard(shared.lock);
        return shared.shown_output();
    };
    take_line("first tok-123456", std::nullopt, shared);
    auto a = shown();
    auto b = shown();
    EXPECT_EQ(a.data(), b.data()) << "the same bytes, not a copy";
    EXPECT_EQ(a, "first [secret TOKEN]\n");

    std::vector<std::pair<SharedText, std::string>> taken;
    for (int i = 0; i < 40'000; ++i) {
        take_line(
            "line " + std::to_string(i) + " tok-123456 " + std::string(static_cast<std::size_t>(i % 97), 'q'),
            std::nullopt, shared);
        if (i % 1'000 == 0) {
            auto now = shown();
            taken.emplace_back(now, std::string(now.view()));
        }
    }
    EXPECT_EQ(a, "first [secret TOKEN]\n");
    for (const auto& [text, read] : taken) EXPECT_EQ(text.view(), read);
    auto last = shown();
    EXPECT_TRUE(last.starts_with("line ")) << "the first line was let go";
    std::lock_guard guard(shared.lock);
    EXPECT_EQ(last, shared.secrets.redact(shared.output));
}

// Kept text against a plain string doing the same: what it hands out stays as it was, in a buffer of
// its own or one it shares, and what it keeps reads as the string.
TEST(KeptText, HandsOutTextsThatStayAsTheyWereWhileItGrowsAndLetsLinesGo) {
    KeptText kept;
    std::string model;
    std::vector<std::pair<SharedText, std::string>> held;
    auto drop = [&](std::size_t lines) {
        kept.drop_lines(lines);
        for (; lines > 0 && !model.empty(); --lines) {
            auto end = model.find('\n');
            model.erase(0, end == std::string::npos ? model.size() : end + 1);
        }
    };
    for (int step = 0; step < 3'000; ++step) {
        std::string line =
            std::string(static_cast<std::size_t>(step * 7 % 300), static_cast<char>('a' + step % 26)) + "\n";
        kept.append(line);
        model += line;
        if (step % 5 == 0) drop(static_cast<std::size_t>(step % 3));
        if (step % 11 == 0) held.emplace_back(kept.text(), model);
        if (step % 400 == 399) held.clear();  // let them go, so the buffer may be reused in place
        if (step == 1'500) {
            kept.clear();
            model.clear();
        }
        ASSERT_EQ(kept.text(), model) << step;
        ASSERT_EQ(kept.size(), model.size());
    }
    for (const auto& [text, read] : held) EXPECT_EQ(text.view(), read);
    drop(1'000'000);
    EXPECT_TRUE(kept.text().empty());
}

TEST(SharedText, ComparesByItsBytes) {
    KeptText kept;
    kept.append("a\nb\n");
    auto one = kept.text();
    struct Case {
        SharedText a, b;
        bool same;
    };
    const Case cases[] = {
        {one, one, true},
        {one, SharedText(std::string("a\nb\n")), true},
        {one, SharedText(std::string("a\nc\n")), false},
        {one, SharedText(one.owner(), one.view().substr(0, 2)), false},
        {SharedText(), SharedText(std::string()), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.same) << c.a << " against " << c.b;
}

}  // namespace
