/*
 * Checks logging in two ways. Filters, line layout and daily files are called directly, with times
 * the tests choose, so no result hangs on the clock. Set-up through init runs in child processes,
 * because a second init in one process is refused and one test ends in an abort. The child leaves
 * its log under `logs` in a temporary folder, and most tests also send its stderr to a file there;
 * the parent reads them once it has the exit status.
 */
#include "telemetry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::telemetry::Level;
using tolvane::testing::exited_with;
using tolvane::testing::in_child;
using tolvane::testing::TempDir;

// A file that can't be opened reads as empty text, just as an empty one does.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line feed at the end of the text adds no empty line: "a\nb\n" gives two. The size is
// therefore the number of events in a log, as long as each event keeps to one line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sorted because a directory iterator promises no order, and the tests compare the whole list. A
// missing folder throws.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a child logged under `data`: its log files in date order (a run across midnight has two).
std::string log_of(const fs::path& data) {
    std::string text;
    // The names differ in a year-month-day date, so their sorted order is also the order of time.
    for (const std::string& name : files_in(data / "logs")) text += read_text(data / "logs" / name);
    return text;
}

// The hour defaults to noon, for tests where just the day matters. Minutes and smaller parts are
// added by the caller, as in utc(2026, 12, 17, 10) + 3min.
std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour = 12) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour};
}

// Runs init in a child with TOLVANE_LOG set as given (unset for nullptr) and stderr in `stderr_file`;
// the child exits 0 when init gave no warning and 1 when it did, after writing the warning to stderr.
template <class After>
int init_in_child(const fs::path& data, const char* filter, const fs::path& stderr_file, After after) {
    return in_child([&] {
        // stderr is replaced before init runs, so that whatever init or the end of the process
        // writes there lands in the file. O_TRUNC starts it empty.
        int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        if (filter == nullptr)
            ::unsetenv("TOLVANE_LOG");
        else
            ::setenv("TOLVANE_LOG", filter, 1);
        auto warning = tolvane::telemetry::init("board", data);
        if (warning) {
            std::fprintf(stderr, "warning: %s\n", warning->c_str());
            return 1;
        }
        // Reached only when init gave no warning. An exit status of 0 therefore also says that
        // `after` ran to its end.
        after();
        return 0;
    });
}

// With "tolvane=info,tolvane::engine=off" both directives cover tolvane::engine::jobs; the longer
// one wins, and off hides even an error. tolvane::store is covered by the first alone and keeps
// info. A bare name such as "tolvane" lets through everything down to trace, while a bare level in
// any of the cases, "INFO" included, is a level and not a target. Empty parts between commas are
// skipped.
TEST(LogFilter, JudgesEventsByTheLongestMatchingTarget) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool enabled;
    } cases[] = {
        {"warn,tolvane=info,tolvane_board=info", Level::Info, "tolvane::engine", true},
        {"warn,tolvane=info,tolvane_board=info", Level::Debug, "tolvane::engine", false},
        {"warn,tolvane=info,tolvane_board=info", Level::Info, "tolvane_board::board", true},
        {"warn,tolvane=info,tolvane_board=info", Level::Info, "hyper", false},
        {"warn,tolvane=info,tolvane_board=info", Level::Warn, "hyper", true},
        // A target covers its children, not other names that start with it.
        {"warn,tolvane=debug", Level::Debug, "tolvane_board", false},
        {"warn,tolvane=debug", Level::Debug, "tolvane", true},
        {"tolvane=info,tolvane::engine=off", Level::Error, "tolvane::engine::jobs", false},
        {"tolvane=info,tolvane::engine=off", Level::Info, "tolvane::store", true},
        // Without a bare level, what no directive covers is off.
        {"tolvane=trace", Level::Error, "other", false},
        {"tolvane", Level::Trace, "tolvane::x", true},
        {"INFO", Level::Info, "anything", true},
        {"off", Level::Error, "anything", false},
        {"info,warn", Level::Info, "x", false},
        {" debug , ,", Level::Debug, "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.target);
        auto filter = tolvane::telemetry::Filter::parse(c.filter);
        // An assertion rather than an expectation, since the next line reads the filter's value. A
        // failure here ends the test and leaves out the remaining cases.
        ASSERT_TRUE(filter.has_value()) << filter.error();
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
    }
}

// A valid "warn" before the bad part doesn't rescue the text. The two messages differ by what is
// wrong: "tolvane=" has a usable target, so its empty level is reported, while "=info" has no
// target, so the directive as a whole is.
TEST(LogFilter, RefusesTheWholeTextForOneBadDirective) {
    struct Case {
        const char* filter;
        const char* error;
    } cases[] = {
        {"warn,tolvane=loud",
         "invalid level \"loud\" in \"tolvane=loud\": expected one of \"off\", \"error\", \"warn\", "
         "\"info\", "
         "\"debug\" or \"trace\""},
        {"warn,tol vane=info", "invalid filter directive \"tol vane=info\""},
        {"=info", "invalid filter directive \"=info\""},
        {"tolvane[span]=info", "invalid filter directive \"tolvane[span]=info\""},
        {"tolvane=",
         "invalid level \"\" in \"tolvane=\": expected one of \"off\", \"error\", \"warn\", \"info\", "
         "\"debug\" or \"trace\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        auto filter = tolvane::telemetry::Filter::parse(c.filter);
        ASSERT_FALSE(filter.has_value());
        EXPECT_EQ(filter.error(), c.error);
    }
}

// choose_filter gives a usable filter for each of these values. Unset, blank and undecodable ones
// fall back to the default without a word; a bad directive falls back too, but with a warning that
// quotes the value with its outer blanks cut off.
TEST(LogFilter, ChosenFromTheVariable) {
    struct Case {
        const char* value;
        const char* warning;  // nullptr: none
        Level level;
        const char* target;
        bool enabled;
    } cases[] = {
        {nullptr, nullptr, Level::Info, "tolvane::engine", true},
        {"", nullptr, Level::Debug, "tolvane::engine", false},
        {"  \t ", nullptr, Level::Info, "tolvane_board::ui", true},
        {"  tolvane=debug  ", nullptr, Level::Debug, "tolvane::engine", true},
        {"\xff\xfe", nullptr, Level::Info, "tolvane::engine", true},
        {" warn,tolvane=loud ",
         "TOLVANE_LOG=\"warn,tolvane=loud\" can't be read (invalid level \"loud\" in \"tolvane=loud\": "
         "expected one "
         "of \"off\", \"error\", \"warn\", \"info\", \"debug\" or \"trace\")",
         Level::Info, "tolvane::engine", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        auto chosen = tolvane::telemetry::choose_filter(c.value);
        if (c.warning) {
            ASSERT_TRUE(chosen.warning.has_value());
            EXPECT_EQ(*chosen.warning, c.warning);
        } else {
            // The message is built only when the expectation fails, and then there is a warning to
            // read.
            EXPECT_FALSE(chosen.warning.has_value()) << *chosen.warning;
        }
        EXPECT_EQ(chosen.filter.enabled(c.level, c.target), c.enabled);
    }
}

// One carriage return goes with the line feed after it: "a\r\r\nb" keeps its first one, and
// "ends\r" keeps its own because no line feed follows.
TEST(FirstLine, StopsAtTheFirstLineFeed) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"one\r\ntwo", "one"}, {"one\ntwo\n", "one"}, {"only", "only"},
        {"\nrest", ""},        {"ends\r", "ends\r"},  {"", ""},
        {"a\r\r\nb", "a\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tolvane::telemetry::first_line(c.text), c.line);
    }
}

// The line feed in the message comes out as a backslash and an n, which keeps one event on one
// line. Values are quoted when they hold a space or are empty, so that fields can still be told
// apart. The level is padded on the left to five characters, hence two spaces before WARN.
TEST(LogLine, HoldsTimeLevelThreadSpansTargetMessageAndFields) {
    auto time = utc(2026, 12, 17, 10) + 3min + 4s + 123456us;
    std::string line = tolvane::telemetry::format_line(
        time, Level::Warn, "job 3f2a9c10", "claim{task=3f2a9c10}", "tolvane::engine", "two\nlines",
        {{"took", "1.20ms"}, {"path", "/a b/c"}, {"count", 3}, {"empty", ""}, {"ok", true}});
    EXPECT_EQ(
        line,
        "2026-12-17T10:03:04.123456Z  WARN job 3f2a9c10 claim{task=3f2a9c10}: tolvane::engine: two\\nlines "
        "took=1.20ms path=\"/a b/c\" count=3 empty=\"\" ok=true");
}

// The unit is the largest that leaves at least one whole, and the decimals fill up to three
// figures: 13'040'000ns is 13.04ms and shows as 13.0ms. Nanoseconds are whole numbers, so they get
// no decimals.
TEST(LogLine, DurationsKeepThreeFigures) {
    struct Case {
        std::chrono::nanoseconds span;
        const char* text;
    } cases[] = {{812ns, "812ns"},
                 {4210ns, "4.21µs"},
                 {13'040'000ns, "13.0ms"},
                 {2'500'000'000ns, "2.50s"},
                 {0ns, "0ns"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tolvane::telemetry::duration_text(c.span), c.text);
    }
}

// Hands the message straight to the sink with a time of the caller's choosing, past any logger, so
// a test can move from day to day at will.
void log_at(tolvane::telemetry::DailyFiles& files, std::chrono::system_clock::time_point time,
            std::string_view line) {
    spdlog::details::log_msg msg(time, {}, "board", spdlog::level::info, line);
    files.log(msg);
}

TEST(DailyLogFiles, OneFilePerUtcDay) {
    TempDir dir;
    tolvane::telemetry::DailyFiles files(dir.path(), "board", 7, utc(2026, 12, 17, 23));
    // The message's own time picks the file: one second before midnight UTC still belongs to the
    // 17th, and midnight itself opens the 18th.
    log_at(files, utc(2026, 12, 17, 23) + 59min + 59s, "late");
    log_at(files, utc(2026, 12, 18, 0), "midnight");
    log_at(files, utc(2026, 12, 18, 1), "after");
    EXPECT_EQ(files_in(dir.path()),
              (std::vector<std::string>{"board.2026-12-17.log", "board.2026-12-18.log"}));
    // Read while `files` still holds its file open, so a line has to be written out by the time
    // log returns, not when the sink is destroyed.
    EXPECT_EQ(read_text(dir / "board.2026-12-17.log"), "late\n");
    EXPECT_EQ(read_text(dir / "board.2026-12-18.log"), "midnight\nafter\n");
    EXPECT_EQ(files.current_file(), dir / "board.2026-12-18.log");
}

TEST(DailyLogFiles, StartingTheEighthDayDeletesTheOldest) {
    TempDir dir;
    // Files of an earlier run and of another program are there already.
    for (int day = 10; day <= 15; ++day)
        std::ofstream(dir / ("board.2026-12-" + std::to_string(day) + ".log"));
    // Neither name has the form of this program's dated files: one belongs to another program, the
    // other has no date. Both must survive and not count towards the seven, though the worker's
    // file is older than the rest.
    std::ofstream(dir / "worker.2026-12-01.log");
    std::ofstream(dir / "board.notes.log");

    tolvane::telemetry::DailyFiles files(dir.path(), "board", 7, utc(2026, 12, 16));
    log_at(files, utc(2026, 12, 16), "seventh day");
    // The 10th to the 15th and the new 16th make seven files, which is the limit, so nothing is
    // deleted yet. The 17th makes eight and costs the 10th.
    EXPECT_TRUE(fs::exists(dir / "board.2026-12-10.log"));
    log_at(files, utc(2026, 12, 17), "eighth day");

    EXPECT_EQ(
        files_in(dir.path()),
        (std::vector<std::string>{"board.2026-12-11.log", "board.2026-12-12.log", "board.2026-12-13.log",
                                  "board.2026-12-14.log", "board.2026-12-15.log", "board.2026-12-16.log",
                                  "board.2026-12-17.log", "board.notes.log", "worker.2026-12-01.log"}));
}

TEST(DailyLogFiles, AFolderThatCannotHoldFilesFailsAtSetUp) {
    TempDir dir;
    std::ofstream(dir / "logs");
    // The constructor itself has to throw, with no line logged yet, so that an unusable folder is
    // known at set-up and not at the first event.
    EXPECT_THROW(tolvane::telemetry::DailyFiles(dir / "logs", "board", 7, utc(2026, 12, 17)),
                 spdlog::spdlog_ex);
}

TEST(LogInit, StartsWithTheStartedEventAndNothingOnTheTerminal) {
    TempDir dir;
    // With TOLVANE_LOG unset the default filter applies: info for tolvane, warn for other targets.
    // Two of these four events pass, and with the started event before them the log has three
    // lines.
    int status = init_in_child(dir.path(), nullptr, dir / "stderr", [] {
        tolvane::telemetry::info("tolvane::engine", "saved", {{"task", "3f2a9c10"}});
        tolvane::telemetry::debug("tolvane::engine", "not shown");
        tolvane::telemetry::info("hyper::client", "not shown either");
        tolvane::telemetry::warn("hyper::client", "shown");
    });
    ASSERT_TRUE(exited_with(status, 0)) << read_text(dir / "stderr");
    EXPECT_EQ(read_text(dir / "stderr"), "");

    auto lines = lines_of(log_of(dir.path()));
    ASSERT_EQ(lines.size(), 3u) << log_of(dir.path());
    // The process id differs from run to run, so the check stops before it and takes up again at
    // the version.
    EXPECT_NE(lines[0].find(" INFO main tolvane::telemetry: started program=board pid="), std::string::npos)
        << lines[0];
#if defined(__aarch64__)
    const std::string platform = "os=linux arch=aarch64";
#else
    const std::string platform = "os=linux arch=x86_64";
#endif
    // Quoted when the temporary folder's path holds a space.
    std::string shown = dir.path().string();
    if (shown.find(' ') != std::string::npos) shown = "\"" + shown + "\"";
    // The version is written out here and has to change together with the one init logs.
    EXPECT_NE(lines[0].find(" version=0.1.15 " + platform + " data_dir=" + shown), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" INFO main tolvane::engine: saved task=3f2a9c10"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(" WARN main hyper::client: shown"), std::string::npos) << lines[2];
}

TEST(LogInit, AnUnreadableFilterIsReportedInsideTheLog) {
    TempDir dir;
    // Exit status 0 means that init returned no warning: the filter's fault is told in the log
    // instead, right after the started event. The child's info event then shows that the default
    // is in force.
    int status = init_in_child(dir.path(), " warn,tolvane=loud ", dir / "stderr",
                               [] { tolvane::telemetry::info("tolvane::engine", "default filter in use"); });
    ASSERT_TRUE(exited_with(status, 0)) << read_text(dir / "stderr");
    EXPECT_EQ(read_text(dir / "stderr"), "");

    auto lines = lines_of(log_of(dir.path()));
    ASSERT_EQ(lines.size(), 3u) << log_of(dir.path());
    EXPECT_NE(lines[0].find("tolvane::telemetry: started "), std::string::npos);
    std::string warning =
        " WARN main tolvane::telemetry: TOLVANE_LOG=\"warn,tolvane=loud\" can't be read (invalid level";
    EXPECT_NE(lines[1].find(warning), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("); logging as \"warn,tolvane=info,tolvane_board=info\"")) << lines[1];
    EXPECT_NE(lines[2].find("default filter in use"), std::string::npos);
}

TEST(LogInit, LogsAsAPlainFileTurnsLoggingOff) {
    TempDir dir;
    std::ofstream(dir / "logs") << "not a folder";
    int status = init_in_child(dir.path(), nullptr, dir / "stderr", [] {});
    EXPECT_TRUE(exited_with(status, 1));
    // Only the start is compared, as the reason after it is left open. The file standing in the
    // folder's place must keep its content.
    std::string prefix = "warning: can't make " + (dir / "logs").string() + ": ";
    EXPECT_TRUE(read_text(dir / "stderr").starts_with(prefix)) << read_text(dir / "stderr");
    EXPECT_EQ(read_text(dir / "logs"), "not a folder");
}

TEST(LogInit, ASecondSetUpIsRefused) {
    TempDir dir;
    int status = in_child([&] {
        ::unsetenv("TOLVANE_LOG");
        // The statuses 2 and 3 tell which of the two set-ups went wrong.
        if (tolvane::telemetry::init("board", dir.path())) return 2;
        auto second = tolvane::telemetry::init("board", dir.path());
        if (!second || !second->starts_with("can't start the log: ")) return 3;
        return 0;
    });
    EXPECT_TRUE(exited_with(status, 0)) << status;
    // The one line is the first set-up's started event; the refused one adds nothing.
    EXPECT_EQ(lines_of(log_of(dir.path())).size(), 1u) << log_of(dir.path());
}

TEST(LogInit, ThePlainFacadeLogsIntoTheSameFileUnderTheFilter) {
    TempDir dir;
    // Events from spdlog's own functions carry the target "log". No directive names it, so the
    // bare warn decides: the warning passes and the info event doesn't. The started event gets
    // through by tolvane=info.
    int status = init_in_child(dir.path(), "warn,tolvane=info", dir / "stderr", [] {
        spdlog::warn("disk {} is slow", "sda");
        spdlog::info("filtered out");
    });
    ASSERT_TRUE(exited_with(status, 0)) << read_text(dir / "stderr");
    EXPECT_EQ(read_text(dir / "stderr"), "");
    auto lines = lines_of(log_of(dir.path()));
    ASSERT_EQ(lines.size(), 2u) << log_of(dir.path());
    EXPECT_NE(lines[1].find(" WARN main log: disk sda is slow"), std::string::npos) << lines[1];
}

TEST(LogInit, SpansNameTheirEventsAndLogTheirClosing) {
    TempDir dir;
    int status = init_in_child(dir.path(), nullptr, dir / "stderr", [] {
        tolvane::telemetry::Span job("tolvane::worker", "job", {{"task", "3f2a9c10"}});
        {
            // The inner block ends this span before "after" is logged, so its closing line comes
            // third and "after" names the job alone.
            tolvane::telemetry::Span step("tolvane::worker", "step", {{"n", 2}});
            tolvane::telemetry::info("tolvane::worker", "working");
        }
        // The default filter gives hyper no more than warn, and this span is left out: it neither
        // shows in the path of "after", logged while it is open, nor logs its closing.
        tolvane::telemetry::Span hidden("hyper", "hidden");
        tolvane::telemetry::info("tolvane::worker", "after");
    });
    ASSERT_TRUE(exited_with(status, 0)) << read_text(dir / "stderr");
    auto lines = lines_of(log_of(dir.path()));
    // In order: started, "working", the step's closing, "after", the job's closing. A closing line
    // still names the span that ends.
    ASSERT_EQ(lines.size(), 5u) << log_of(dir.path());
    EXPECT_NE(lines[1].find(" job{task=3f2a9c10}:step{n=2}: tolvane::worker: working"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(" job{task=3f2a9c10}:step{n=2}: tolvane::worker: close time.busy="),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find(" time.idle="), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" job{task=3f2a9c10}: tolvane::worker: after"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find(" job{task=3f2a9c10}: tolvane::worker: close time.busy="), std::string::npos)
        << lines[4];
}

TEST(LogInit, AnUncaughtExceptionIsLoggedWithTheThreadAndABacktraceBeforeTheUsualReport) {
    struct Case {
        const char* thread;  // nullptr: a thread without a name
        const char* shown;
    } cases[] = {{"job 3f2a9c10", "thread=\"job 3f2a9c10\""}, {nullptr, "thread=unnamed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir;
        int status = init_in_child(dir.path(), nullptr, dir / "stderr", [&] {
            std::thread worker([&] {
                // Called inside the new thread, before the throw, as the name is meant for the
                // thread that fails and not for main.
                if (c.thread) tolvane::telemetry::set_thread_name(c.thread);
                throw std::runtime_error("boom");
            });
            // Keeps the child alive until the worker throws. The exception leaves the thread's
            // function, which ends the whole process, so the join doesn't return and the child
            // doesn't reach its exit status 0.
            worker.join();
        });
        // The process must still die by abort, with the runtime's usual report on stderr: logging
        // the exception doesn't replace either.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGABRT);
        EXPECT_NE(read_text(dir / "stderr")
                      .find("terminate called after throwing an instance of 'std::runtime_error'"),
                  std::string::npos)
            << read_text(dir / "stderr");

        auto lines = lines_of(log_of(dir.path()));
        // The started event and the panic. The backtrace has to stay inside its quoted field, or
        // its frames would count as lines of their own.
        ASSERT_EQ(lines.size(), 2u) << log_of(dir.path());
        EXPECT_NE(
            lines[1].find(" tolvane::panic: panicked: uncaught exception of type std::runtime_error: boom "),
            std::string::npos)
            << lines[1];
        EXPECT_NE(lines[1].find(c.shown), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find(" backtrace=\"   0: "), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("ERROR"), std::string::npos);
    }
}

}  // namespace
