#include "process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tolvane::process::Child;
using tolvane::process::Command;
using tolvane::process::describe_exit;
using tolvane::process::is_utf8;
using tolvane::process::lossy_text;
using tolvane::process::run_to_end;
using tolvane::process::run_until;
using tolvane::process::RunOutput;
using tolvane::process::Stdio;
using tolvane::process::Streams;
using tolvane::testing::TempDir;

// Long enough that only a hung run reaches it.
constexpr auto GENEROUS = 60s;

Command shell(std::string script) {
    return Command::make("sh", {"-c", std::move(script)});
}

RunOutput must_run(const Command& command, tolvane::process::Duration timeout = GENEROUS) {
    auto result = run_until(command, timeout);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result.value_or(RunOutput{});
}

// Whether a process of that id still runs; a zombie waiting for its parent counts as gone.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::poll(nullptr, 0, 5);
    }
    return true;
}

TEST(RunUntil, GivesOutputsAndStatusOfAChildThatEnds) {
    struct Case {
        const char* script;
        const char* out;
        const char* err;
        const char* exit;
    } cases[] = {
        {"true", "", "", "exited with status 0"},
        {"exit 1", "", "", "exited with status 1"},
        {"printf out; printf err >&2; exit 3", "out", "err", "exited with status 3"},
        {"printf x; kill -9 $$", "x", "", "killed by signal 9"},
        {"kill -TERM $$", "", "", "killed by signal 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RunOutput output = must_run(shell(c.script));
        EXPECT_TRUE(output.finished);
        EXPECT_EQ(describe_exit(output.status), c.exit);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, c.err);
    }
}

// What a command holds (a sandbox's lock on its cache layers) lasts exactly as long as its child runs:
// kept while it runs, also once the command is gone, and let go when its end is seen, the child waited
// for, or dropped.
TEST(Child, KeepsWhatTheCommandHoldsUntilItHasEnded) {
    enum class End { Seen, Waited, Dropped };
    for (End end : {End::Seen, End::Waited, End::Dropped}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto held = std::make_shared<int>(1);
        std::weak_ptr<const void> watch = held;
        std::optional<Child> child;
        {
            auto command = Command::make("/bin/sh", {"-c", "read line"});
            command.held = std::move(held);
            auto started =
                Child::start(command, {tolvane::process::Stdio::Pipe, tolvane::process::Stdio::Null,
                                       tolvane::process::Stdio::Null});
            ASSERT_TRUE(started) << started.error().message();
            child.emplace(std::move(*started));
        }
        EXPECT_FALSE(watch.expired()) << "the child runs";
        if (end == End::Dropped) {
            child.reset();
        } else {
            child->input().reset();  // the child reads its end and ends
            if (end == End::Seen) {
                auto status = child->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
                ASSERT_TRUE(status && *status);
            } else {
                ASSERT_TRUE(child->wait());
            }
        }
        EXPECT_TRUE(watch.expired());
    }
}

TEST(RunUntil, KeepsOnlyTheTailItIsAskedFor) {
    auto ran = run_until(shell("head -c 30000000 /dev/zero | tr '\\0' a; printf end; printf err >&2"),
                         std::chrono::seconds(60), 1000);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->finished);
    EXPECT_EQ(ran->out, std::string(997, 'a') + "end");
    EXPECT_EQ(ran->err, "err");
    EXPECT_EQ(ran->dropped, 30000003u - 1000u);
}

TEST(RunUntil, ReadsBothOutputsWhileTheChildWrites) {
    // Far more than a pipe holds, on both streams, the second one first: reading one stream to its end
    // before the other would leave the child blocked for ever.
    RunOutput output =
        must_run(shell("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero"));
    EXPECT_TRUE(output.finished);
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.err.size(), 3000000u);
    EXPECT_EQ(output.err.find_first_not_of('e'), std::string::npos);
    EXPECT_EQ(output.out, std::string(2000000, '\0'));
}

TEST(RunUntil, StandardInputIsTheNullDevice) {
    RunOutput output = must_run(shell("cat; echo done"));
    EXPECT_TRUE(output.finished);
    EXPECT_EQ(output.out, "done\n");
}

TEST(RunUntil, KillsTheWholeGroupWhenTheLimitPasses) {
    RunOutput output = must_run(shell("sleep 30 & echo $!; wait"), 300ms);
    EXPECT_FALSE(output.finished);
    pid_t background = std::stoi(output.out);
    EXPECT_TRUE(gone_within(background, 10s));
}

TEST(RunUntil, StopsReadingWhatTheChildLeftBehindAtTheLimit) {
    // The child ends at once but its background job keeps standard output open.
    RunOutput output = must_run(shell("sleep 30 & echo $!"), 300ms);
    EXPECT_TRUE(output.finished);
    EXPECT_EQ(describe_exit(output.status), "exited with status 0");
    pid_t background = std::stoi(output.out);
    EXPECT_TRUE(gone_within(background, 10s));
}

// A child is started the same whether or not it must die with the program (which forks instead of
// spawning): the start's rules hold both ways.
class EitherStart : public ::testing::TestWithParam<bool> {
  protected:
    static Command made(Command command) {
        command.dies_with_program = GetParam();
        return command;
    }
};

INSTANTIATE_TEST_SUITE_P(Ways, EitherStart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DyingWithTheProgram" : "Spawned"; });

TEST_P(EitherStart, RunsInTheFolderWithTheVariablesGiven) {
    TempDir dir;
    ASSERT_EQ(::setenv("TOLVANE_PROCESS_TEST_INHERITED", "kept", 1), 0);
    ASSERT_EQ(::setenv("TOLVANE_PROCESS_TEST_DROPPED", "dropped", 1), 0);
    Command command = made(shell(
        "pwd; echo \"$ONE|$TWO|$TOLVANE_PROCESS_TEST_INHERITED|${TOLVANE_PROCESS_TEST_DROPPED-unset}\""));
    command.in(dir.path())
        .set("ONE", "1")
        .set("TWO", "first")
        .set("TWO", "second")
        .unset("TOLVANE_PROCESS_TEST_DROPPED");
    RunOutput output = must_run(command);
    EXPECT_EQ(output.out, std::filesystem::canonical(dir.path()).string() + "\n1|second|kept|unset\n");

    command.inherit_environment = false;
    output = must_run(command);
    EXPECT_EQ(output.out, std::filesystem::canonical(dir.path()).string() + "\n1|second||unset\n");
}

TEST_P(EitherStart, LooksProgramsUpOnTheChildsPath) {
    TempDir dir;
    auto tool = dir / "tolvane-probe-tool";
    std::ofstream(tool) << "#!/bin/sh\necho found \"$@\"\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    Command command = made(Command::make("tolvane-probe-tool", {"a b"}));
    command.set("PATH", "/nonexistent:" + dir.path().string());
    RunOutput output = must_run(command);
    EXPECT_EQ(output.out, "found a b\n");
}

TEST_P(EitherStart, ReportsWhatKeepsAChildFromStarting) {
    TempDir dir;
    auto plain_file = dir / "not-executable";
    std::ofstream(plain_file) << "#!/bin/sh\n";
    std::filesystem::permissions(plain_file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        const char* name;
        Command command;
        int error;
    } cases[] = {
        {"unknown name", Command::make("tolvane-no-such-program"), ENOENT},
        {"missing file", Command::make((dir / "missing").string()), ENOENT},
        {"empty program", Command::make(""), ENOENT},
        {"not executable", Command::make(plain_file.string()), EACCES},
        {"missing folder", Command::make("true").in(dir / "missing"), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_until(made(c.command), GENEROUS);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().value(), c.error) << result.error().message();
    }
}

TEST_P(EitherStart, KeepsTheCallersDescriptorsToItself) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 3);
    RunOutput output =
        must_run(made(shell("test -e /proc/$$/fd/" + std::to_string(fd) + " && echo open || echo closed")));
    ::close(fd);
    EXPECT_EQ(output.out, "closed\n");
}

TEST_P(EitherStart, ChildStartsWithDefaultSignalsInItsOwnGroup) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    RunOutput output = must_run(
        made(shell("sed -n 's/^SigIgn:\\t//p' /proc/$$/status; cut -d' ' -f5 /proc/$$/stat; echo $$")));
    ::sigaction(SIGPIPE, &previous, nullptr);
    std::istringstream lines(output.out);
    std::string ignored, group, pid;
    std::getline(lines, ignored);
    std::getline(lines, group);
    std::getline(lines, pid);
    // SIGPIPE is signal 13: bit 12 of the ignored set.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << 12), 0u) << output.out;
    EXPECT_EQ(group, pid);
}

TEST_P(EitherStart, ANewSessionIsAlsoAGroupOfItsOwn) {
    struct Case {
        bool new_session;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.new_session ? "new session" : "caller's session");
        Command command = made(shell("cut -d' ' -f5,6 /proc/$$/stat; echo $$"));
        command.new_session = c.new_session;
        RunOutput output = must_run(command);
        std::istringstream lines(output.out);
        std::string group, session, pid;
        lines >> group >> session >> pid;
        EXPECT_EQ(group, pid) << output.out;
        EXPECT_EQ(session, c.new_session ? pid : std::to_string(::getsid(0))) << output.out;
    }
}

// A child started to die with the program is not tied to the thread that started it: a worker thread
// that starts a server and ends must not take the server with it.
TEST(DiesWithProgram, AChildOutlivesTheThreadThatStartedIt) {
    Command command = shell("sleep 30");
    command.dies_with_program = true;
    std::optional<Child> child;
    std::thread([&] {
        auto started = Child::start(command, {});
        if (started) child.emplace(std::move(*started));
    }).join();
    ASSERT_TRUE(child);
    ::poll(nullptr, 0, 300);
    EXPECT_TRUE(running(child->pid())) << "the child ended with the thread that started it";
    (void)child->stop(2s);
}

// A process forked from one whose spawner has served (as a test or a worker forks a caller of its own)
// still starts such children: the spawner's thread was not copied into it.
TEST(DiesWithProgram, AForkedProcessStillStartsThem) {
    Command command = shell("exit 0");
    command.dies_with_program = true;
    ASSERT_TRUE(run_until(command, GENEROUS).has_value());
    pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    if (forked == 0) {
        ::alarm(20);  // a start that hangs ends the fork by its signal instead of the test by its limit
        auto ran = run_until(command, GENEROUS);
        std::_Exit(ran && ran->finished && ran->status == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(forked, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the fork's start hung" : "the fork's start failed");
}

// Killed with no chance to clean up, the program still takes such a child with it, sandbox or none.
TEST(DiesWithProgram, AChildEndsWhenTheProgramThatStartedItIsKilled) {
    // The dying program is this test run again from the start (so it has a spawner thread of its own);
    // it names the file after the test's process, which is its parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pid_file_of = [](pid_t test) {
        return std::filesystem::temp_directory_path() / ("tolvane-dying-child-" + std::to_string(test));
    };
    const auto pid_file = pid_file_of(::getpid());
    std::filesystem::remove(pid_file);
    EXPECT_EXIT(
        {
            const auto pid_file = pid_file_of(::getppid());
            Command command = shell("echo $$ > \"$1\".new && mv \"$1\".new \"$1\"; exec sleep 30");
            command.args.push_back("sh");
            command.args.push_back(pid_file.string());
            command.dies_with_program = true;
            auto started = Child::start(command, {});
            if (!started) std::_Exit(3);
            for (int i = 0; i < 2000 && !std::filesystem::exists(pid_file); ++i) ::poll(nullptr, 0, 5);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    std::ifstream in(pid_file);
    pid_t child = 0;
    ASSERT_TRUE(in >> child) << "the child never started";
    std::filesystem::remove(pid_file);
    EXPECT_TRUE(gone_within(child, 10s)) << "the child outlived the program that started it";
    if (running(child)) ::kill(child, SIGKILL);
}

// Output held whole stops at its ceiling: a child that writes without end is killed, not followed
// until memory runs out, and one that stays below the ceiling is read whole.
TEST(RunToEnd, AChildThatWritesPastTheCeilingIsStopped) {
    auto endless = run_to_end(shell("yes"), 1 << 20);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error(), std::make_error_code(std::errc::file_too_large));
    auto both = run_until(shell("head -c 600000 /dev/zero; head -c 600000 /dev/zero >&2"),
                          std::chrono::seconds(60), std::nullopt, 1 << 20);
    ASSERT_FALSE(both.has_value());
    auto below = run_to_end(shell("head -c 1000000 /dev/zero"), 1 << 20);
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(below->out.size(), 1000000u);
}

TEST(RunToEnd, WaitsForTheChild) {
    auto result = run_to_end(shell("echo one; echo two >&2"));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->finished);
    EXPECT_EQ(result->out, "one\n");
    EXPECT_EQ(result->err, "two\n");
}

TEST(Child, DroppingARunningChildKillsItsGroup) {
    pid_t pid = -1;
    {
        auto child =
            Child::start(Command::make("sleep", {"30"}), Streams{Stdio::Null, Stdio::Null, Stdio::Null});
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        EXPECT_TRUE(running(pid));
    }
    // Reaped by the handle, so the id names no process at all.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Child, PipesCarryInputAndOutput) {
    auto child = Child::start(Command::make("cat"), Streams{Stdio::Pipe, Stdio::Pipe, Stdio::Null});
    ASSERT_TRUE(child.has_value());
    ASSERT_EQ(::write(child->input().get(), "hello", 5), 5);
    child->input().reset();
    std::string got;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(child->output().get(), buffer, sizeof buffer)) > 0) got.append(buffer, n);
    EXPECT_EQ(got, "hello");
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

TEST(Child, StopTerminatesFirstAndKillsAfterTheGrace) {
    struct Case {
        const char* script;
        const char* exit;
    } cases[] = {
        {"exec sleep 30", "killed by signal 15"},
        // A child that ignores the request is killed once the grace has passed.
        {"trap '' TERM; echo ready; while :; do sleep 1; done", "killed by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = Child::start(shell(c.script), Streams{Stdio::Null, Stdio::Pipe, Stdio::Null});
        ASSERT_TRUE(child.has_value());
        if (std::string_view(c.script).find("ready") != std::string_view::npos) {
            char buffer[8];
            ASSERT_GT(::read(child->output().get(), buffer, sizeof buffer), 0);  // the trap is set
        }
        auto status = child->stop(200ms);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(describe_exit(*status), c.exit);
        EXPECT_TRUE(child->reaped());
    }
}

TEST(Child, WaitUntilGivesNothingBeforeTheEnd) {
    auto child = Child::start(Command::make("sleep", {"30"}), Streams{Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.has_value());
    auto status = child->wait_until(std::chrono::steady_clock::now() + 50ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->has_value());
    auto ended = child->try_wait();
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->has_value());
}

TEST(DescribeExit, NamesTheWayAChildEnded) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {
        {0, "exited with status 0"},   {3 << 8, "exited with status 3"}, {255 << 8, "exited with status 255"},
        {9, "killed by signal 9"},     {9 | 0x80, "killed by signal 9"},  // with a core dump
        {0x137f, "exited abnormally"},                                    // stopped by SIGSTOP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(describe_exit(c.status), c.text);
    }
}

TEST(LossyText, ReplacesEachInvalidSequenceOnce) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFFz", "a" + bad + "z"},
        {"\xC3", bad},             // cut short at the end
        {"\xE2\x82z", bad + "z"},  // a three-byte start missing its last byte
        {"\xF0\x9F\x98", bad},
        {"\xC0\xAF", bad + bad},                      // overlong forms are never valid
        {"\xED\xA0\x80", bad + bad + bad},            // a surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // beyond U+10FFFF
        {"\x80\x80", bad + bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(lossy_text(c.bytes), c.text);
        EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.text);
    }
}

}  // namespace
