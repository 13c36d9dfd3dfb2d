#pragma once

#include <fmt/format.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Structured logging: events with a level, a target per module ("tolvane::engine") and named fields,
// written only to daily files in the data directory's `logs` folder. Nothing reaches the terminal.
namespace tolvane::telemetry {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// One named value of an event or span. Numbers and booleans are written as they print; texts are
// quoted only when they would otherwise be ambiguous in a line (spaces, quotes, "=", control bytes).
struct Field {
    std::string_view name;
    std::string value;

    Field(std::string_view name, std::string_view value) : name(name), value(value) {}
    Field(std::string_view name, const char* value) : name(name), value(value) {}
    Field(std::string_view name, std::string value) : name(name), value(std::move(value)) {}
    template <class T>
    requires std::is_arithmetic_v<T> Field(std::string_view name, T value)
        : name(name), value(fmt::format("{}", value)) {}
};

using Fields = std::initializer_list<Field>;

// Sets up the process's logging once, before any other thread starts: the filter from TOLVANE_LOG (or
// the default), daily files named "<name>.<yyyy-mm-dd>.log" in `<data_dir>/logs`, the plain spdlog
// facade routed into the same files, a hook that logs uncaught exceptions before the usual report, and
// the "started" event. Never stops the program: a problem comes back as one warning text, and logging
// is then off.
[[nodiscard]] std::optional<std::string> init(std::string_view name, const std::filesystem::path& data_dir);

// Logs one event when the filter lets it through; a no-op before `init`.
void event(Level level, std::string_view target, std::string_view message, Fields fields = {});
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Error, target, message, fields);
}

// Whether an event of this level and target would be written; lets callers skip building costly fields.
bool enabled(Level level, std::string_view target);

// A span on the current thread: every event the thread logs while it lives names it with its fields,
// and its end is logged as "close" with the time it was busy and idle. Lives on one thread only.
class Span {
  public:
    explicit Span(std::string_view target, std::string_view name, Fields fields = {},
                  Level level = Level::Info);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

  private:
    bool active_ = false;
    Level level_;
    std::string target_;
    std::chrono::steady_clock::time_point opened_;
};

// The first line of `text`: everything before its first line feed, less a carriage return just before
// it. A text without a line feed comes back whole.
std::string first_line(std::string_view text);

// Names the calling thread in log lines and in the operating system (shortened there to its limit).
void set_thread_name(std::string name);
// The calling thread's name: the one set above, "main" for the process's first thread, else "unnamed".
std::string thread_name();

// ---- The parts `init` is made of, public so they can be checked on their own. ----

inline constexpr std::string_view FILTER_VARIABLE = "TOLVANE_LOG";
inline constexpr std::string_view DEFAULT_FILTER = "warn,tolvane=info,tolvane_board=info";
inline constexpr std::string_view PROGRAM_VERSION = "0.1.15";
inline constexpr std::size_t KEPT_LOG_FILES = 7;

// A filter in directive syntax: comma-separated directives, each a level ("warn"), a target and a level
// ("tolvane::engine=debug"), or a target alone (everything from it). An event is judged by the directive
// with the longest target that is it or one of its parents ("tolvane" covers "tolvane::engine" but not
// "tolvane_board"); a bare level covers the rest; without one, the rest is off.
class Filter {
  public:
    // Refuses the whole text when any directive fails to parse; the error is the parser's message.
    [[nodiscard]] static std::expected<Filter, std::string> parse(std::string_view text);
    bool enabled(Level level, std::string_view target) const;

  private:
    struct Directive {
        std::string target;         // empty: the bare level
        std::optional<Level> most;  // none: off
    };
    std::vector<Directive> directives_;
};

// The filter TOLVANE_LOG asks for, given its raw value (none when unset): the default when it is unset,
// not UTF-8 or blank; the default and a warning when it does not parse.
struct ChosenFilter {
    Filter filter;
    std::optional<std::string> warning;
};
ChosenFilter choose_filter(const char* variable_value);

// Where a line sits: the time, level, thread, enclosing spans ("outer{a=1}:inner"), target and message.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view thread,
                        std::string_view spans, std::string_view target, std::string_view message,
                        Fields fields);

// "2026-12-17T10:03:04.123456Z"
std::string rfc3339(std::chrono::system_clock::time_point time);

// A span of time as log lines show it: "812ns", "4.21µs", "13.0ms", "2.50s".
std::string duration_text(std::chrono::nanoseconds span);

// The log file writer: one file per UTC day, "<name>.<yyyy-mm-dd>.log" in `folder`, switched at the
// first line whose time falls on another day; when a file is started, files of that name beyond the
// newest `kept` are deleted. Each line is written and flushed when logged; writers on several threads
// are serialised.
class DailyFiles final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Opens the file for the day of `now`; throws spdlog::spdlog_ex when it cannot.
    DailyFiles(std::filesystem::path folder, std::string name, std::size_t kept,
               std::chrono::system_clock::time_point now);

    std::filesystem::path current_file();
    // "<name>.<date>.log" for the UTC day of `time`.
    std::string file_name(std::chrono::system_clock::time_point time) const;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void start(std::chrono::system_clock::time_point time);
    void prune();

    std::filesystem::path folder_;
    std::string name_;
    std::size_t kept_;
    std::string day_;
    spdlog::details::file_helper file_;
};

}  // namespace tolvane::telemetry
