/*
 * Turns events, span ends, plain spdlog messages and uncaught exceptions into single text lines
 * and appends them to a file per UTC day. `init` builds a filter and a `DailyFiles` writer,
 * publishes both through one atomic pointer, and only then reroutes the spdlog facade and the
 * terminate handler, since both log through that pointer. An event loads the pointer, asks the
 * filter, is formatted on the calling thread with that thread's name and open spans, and reaches
 * the writer, whose mutex puts threads in turn. Span stacks and thread names are thread-local, so
 * they need no lock.
 */
#include "telemetry.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <system_error>

#include "models/text.hpp"

namespace tolvane::telemetry {

namespace {

#if defined(__APPLE__)
constexpr std::string_view OS = "macos";
#elif defined(__linux__)
constexpr std::string_view OS = "linux";
#else
constexpr std::string_view OS = "unknown";
#endif

#if defined(__aarch64__)
constexpr std::string_view ARCH = "aarch64";
#elif defined(__x86_64__)
constexpr std::string_view ARCH = "x86_64";
#else
constexpr std::string_view ARCH = "unknown";
#endif

// In the order of `Level`, because `level_named` casts an index found here straight to a `Level`.
constexpr std::string_view LEVEL_NAMES[] = {"trace", "debug", "info", "warn", "error"};

// Each name is padded to five characters so that the columns after it line up. The table is
// indexed by the enum's value, so it must follow the order of `Level`.
std::string_view level_column(Level level) {
    constexpr std::string_view columns[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
    return columns[static_cast<int>(level)];
}

// Gives a view into the same bytes, so the text passed in must outlive the result. A text of
// nothing but white space gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Double quotes with backslash escapes, as error texts and field values quote a name.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

// A message stays on its line: line breaks and other control bytes are written as escapes.
void append_one_line(std::string& out, std::string_view text) {
    for (char c : text) {
        // Unlike `quote_text`, this leaves tabs, quotes and backslashes as they are; only bytes
        // that could break or disturb the line are rewritten.
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
            out += c;
    }
}

// An empty value is quoted so that it shows as name="" and not as a name with nothing after it.
// The test for 0x20 and below takes in the space, which would otherwise look like the gap between
// two fields.
bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    return std::any_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\' || c == '=';
    });
}

// Fields a of 1 and b of "x y" give a=1 b="x y", with no space at either end. Names are written
// unescaped, so they should be plain identifiers.
void append_fields(std::string& out, Fields fields) {
    bool first = true;
    for (const Field& field : fields) {
        if (!first) out += ' ';
        first = false;
        out += field.name;
        out += '=';
        out += needs_quotes(field.value) ? quote_text(field.value) : field.value;
    }
}

bool is_target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
}

// A level name, or "off" (none); `parsed` tells whether it was a level word at all.
std::optional<Level> level_named(std::string_view word, bool& parsed) {
    std::string lower(word);
    // Level words match in any letter case, so "WARN" and "warn" are the same. The cast to
    // unsigned char is required, as `tolower` is undefined for negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parsed = true;
    if (lower == "off") return std::nullopt;
    for (size_t i = 0; i < std::size(LEVEL_NAMES); ++i)
        if (lower == LEVEL_NAMES[i]) return static_cast<Level>(i);
    parsed = false;
    return std::nullopt;
}

// Everything `init` installs. Made once and never destroyed, so that threads and static destructors
// that log late still find it.
struct Destination {
    Filter filter;
    std::shared_ptr<DailyFiles> files;
};

// Null until `init` succeeds, then set once and not replaced. The acquire loads pair with the
// exchange in `init`, so a thread that sees the pointer also sees a finished `Destination`.
std::atomic<Destination*> installed{nullptr};

struct OpenSpan {
    std::string text;  // name{fields}
};

// The spans open on this thread, outermost first. `Span` pushes and pops here, and `span_path`
// reads it for each line.
thread_local std::vector<OpenSpan> open_spans;
// Empty means that the thread was not named, and `thread_name` then falls back to a fixed word.
thread_local std::string own_thread_name;

// Joins the stack from the outside in, giving for example outer{a=1}:inner{}. The braces are there
// even for a span without fields.
std::string span_path() {
    std::string path;
    for (const OpenSpan& span : open_spans) {
        if (!path.empty()) path += ':';
        path += span.text;
    }
    return path;
}

// Does not ask the filter; callers do that first. The whole line is built before `log` takes the
// writer's mutex, so threads wait for each other only while writing.
void write_line(Destination& destination, Level level, std::string_view target, std::string_view message,
                Fields fields) {
    auto now = std::chrono::system_clock::now();
    std::string line = format_line(now, level, thread_name(), span_path(), target, message, fields);
    // The same `now` goes into the text and the message, so the date in a line agrees with the day
    // of the file it lands in. The message only refers to `line`, which must live until `log`
    // returns. The level given here is a filler: `DailyFiles` reads only the time and the payload.
    spdlog::details::log_msg msg(now, {}, target, spdlog::level::info, line);
    try {
        destination.files->log(msg);
    } catch (...) {
        // A full disk must not take the program down with it; the line is lost.
    }
}

// Critical has no counterpart here and becomes Error through the default case.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::Trace;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::warn:
            return Level::Warn;
        default:
            return Level::Error;
    }
}

// Takes what components log through the plain spdlog facade into the same files, under the same filter,
// with the logger's name as the target.
class FacadeSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  protected:
    // Goes through `event`, so it gets the same filter, thread name and spans as a direct call.
    // The sink needs no mutex of its own because `DailyFiles` has one.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Without this check, `from_spdlog` would turn the level "off" into Error.
        if (msg.level == spdlog::level::off) return;
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        if (target.empty()) target = "log";
        event(from_spdlog(msg.level), target, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    // Nothing is held back here; `DailyFiles` flushes after each line.
    void flush_() override {}
};

std::terminate_handler earlier_terminate = nullptr;

// Lists at most 64 frames, one to a line, the innermost first. If the symbol lookup fails and
// gives null, the bare addresses are printed instead.
std::string current_backtrace() {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    // The array and its strings are one malloc block, so a single `free` of the array releases
    // everything.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += '\n';
        text += fmt::format("{:>4}: {}", i, symbols ? symbols.get()[i] : fmt::format("{}", frames[i]));
    }
    return text;
}

// Falls back to the raw name when it can't be demangled. The result comes from malloc, hence
// `free` as the deleter.
std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return status == 0 && readable ? readable.get() : name;
}

std::string describe_termination() {
    // Null when `std::terminate` was called with no exception in flight, as when a joinable
    // `std::thread` is destroyed.
    std::exception_ptr current = std::current_exception();
    if (!current) return "terminate called without an active exception";
    std::type_info* type = abi::__cxa_current_exception_type();
    std::string type_name = type ? demangled(type->name()) : "unknown type";
    try {
        // Rethrowing into a local try block is how the message is reached, since an
        // `exception_ptr` can't be inspected directly. Types not derived from `std::exception` are
        // reported by type name alone.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return fmt::format("uncaught exception of type {}: {}", type_name, e.what());
    } catch (...) {
        return fmt::format("uncaught exception of type {}", type_name);
    }
}

// Logs the termination of the program by an uncaught exception, then lets the earlier handler print
// its usual message and abort.
[[noreturn]] void on_terminate() {
    static std::atomic<bool> reporting{false};
    // Only the first entry reports. A second thread that terminates, or a failure inside the
    // report that leads back here, goes straight on to the earlier handler and can't loop.
    if (!reporting.exchange(true)) {
        try {
            event(Level::Error, "tolvane::panic", "panicked: " + describe_termination(),
                  {{"thread", thread_name()}, {"backtrace", current_backtrace()}});
        } catch (...) {
        }
    }
    if (earlier_terminate != nullptr) earlier_terminate();
    // Reached when there is no earlier handler or when it returns; this function must not return
    // itself.
    std::abort();
}

}  // namespace

// ---- Filter ----

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
    Filter filter;
    size_t start = 0;
    // The bound is `<=` and each step goes one past the comma, so the last piece is handled and
    // then the loop ends. In "warn,tolvane=info" (17 bytes) the pieces start at 0 and 5, and the
    // next start, 18, stops it. Empty pieces, as from a trailing comma, are skipped; a text with
    // nothing else gives a filter that lets nothing through.
    while (start <= text.size()) {
        size_t comma = std::min(text.find(',', start), text.size());
        std::string_view directive = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) continue;

        size_t equals = directive.find('=');
        std::string_view target = directive.substr(0, equals);
        bool level_word = false;
        // A word without "=" is tried as a level first and taken as a target only if it isn't one.
        // A target that is spelled like a level therefore needs the long form, as in "info=trace".
        if (equals == std::string_view::npos) {
            std::optional<Level> level = level_named(directive, level_word);
            if (level_word) {
                filter.directives_.push_back({"", level});
                continue;
            }
        }
        // Refuses "=debug" for its empty target and "tolvane = debug" for the space before the
        // sign, since white space is trimmed only around the whole directive.
        if (target.empty() || !std::all_of(target.begin(), target.end(), is_target_char))
            return std::unexpected(fmt::format("invalid filter directive {}", quote_text(directive)));
        // A target alone gets the lowest level, so everything from it passes.
        std::optional<Level> level = Level::Trace;
        if (equals != std::string_view::npos) {
            std::string_view word = directive.substr(equals + 1);
            level = level_named(word, level_word);
            if (!level_word)
                return std::unexpected(
                    fmt::format("invalid level {} in {}: expected one of \"off\", \"error\", \"warn\", "
                                "\"info\", \"debug\" "
                                "or \"trace\"",
                                quote_text(word), quote_text(directive)));
        }
        filter.directives_.push_back({std::string(target), level});
    }
    return filter;
}

// With "warn,tolvane=info", the target "tolvane::engine" is covered by the bare level (length 0)
// and by "tolvane" (length 7). The longer one wins, so Info passes and Debug does not.
// "tolvane_board" continues with "_" and not "::", so only the bare level covers it and it needs
// Warn.
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& directive : directives_) {
        bool covers = directive.target.empty() || target == directive.target ||
                      (target.starts_with(directive.target) &&
                       target.substr(directive.target.size()).starts_with("::"));
        // The longest target decides; between equals, the later directive.
        if (covers && (best == nullptr || directive.target.size() >= best->target.size())) best = &directive;
    }
    // False in three cases: no directive covers the target, the deciding one says "off", or the
    // event is less severe than its level. This relies on `Level` running from least to most
    // severe.
    return best != nullptr && best->most && level >= *best->most;
}

ChosenFilter choose_filter(const char* variable_value) {
    // Dereferenced below without a check, so `DEFAULT_FILTER` must remain a text that `parse`
    // accepts.
    auto fallback = Filter::parse(DEFAULT_FILTER);
    if (variable_value == nullptr) return {*fallback, std::nullopt};
    std::string_view raw(variable_value);
    std::string_view text = trim(raw);
    if (!models::is_utf8(raw) || text.empty()) return {*fallback, std::nullopt};
    auto parsed = Filter::parse(text);
    if (parsed) return {*parsed, std::nullopt};
    return {*fallback,
            fmt::format("{}={} can't be read ({})", FILTER_VARIABLE, quote_text(text), parsed.error())};
}

// ---- Lines ----

std::string rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto seconds = micros / 1'000'000;
    auto fraction = micros % 1'000'000;
    // Division truncates towards zero, so a time before 1970 leaves a negative fraction and one
    // second is borrowed. At -1 µs, seconds 0 and fraction -1 become -1 and 999999, which prints
    // as 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    // `tm` counts years from 1900 and months from 0. `file_name` takes the first ten characters as
    // the date, so the date must stay in front at this width.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string duration_text(std::chrono::nanoseconds span) {
    double ns = static_cast<double>(span.count());
    auto three_digits = [](double value, std::string_view unit) {
        // Keeps about three significant digits: 4213 ns is 4.213 µs and prints as "4.21µs", while
        // 13 ms prints as "13.0ms".
        int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
        return fmt::format("{:.{}f}{}", value, decimals, unit);
    };
    if (ns < 1e3) return fmt::format("{}ns", span.count());
    if (ns < 1e6) return three_digits(ns / 1e3, "µs");
    if (ns < 1e9) return three_digits(ns / 1e6, "ms");
    return three_digits(ns / 1e9, "s");
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view thread,
                        std::string_view spans, std::string_view target, std::string_view message,
                        Fields fields) {
    // Gives time, level, thread, spans, target, message and fields in that order; the spans and
    // their colon are left out when none are open.
    std::string line = rfc3339(time);
    line += ' ';
    line += level_column(level);
    line += ' ';
    append_one_line(line, thread);
    line += ' ';
    if (!spans.empty()) {
        append_one_line(line, spans);
        line += ": ";
    }
    line += target;
    line += ": ";
    append_one_line(line, message);
    if (fields.size() > 0) {
        line += ' ';
        // Field values need no second pass for line breaks, because a value with control bytes is
        // quoted and escaped by `append_fields`.
        append_fields(line, fields);
    }
    return line;
}

std::string first_line(std::string_view text) {
    size_t feed = text.find('\n');
    if (feed == std::string_view::npos) return std::string(text);
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

// ---- Threads ----

void set_thread_name(std::string name) {
    // The system keeps at most 15 bytes; the log keeps the whole name.
    std::string short_name = name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), short_name.c_str());
    own_thread_name = std::move(name);
}

std::string thread_name() {
    if (!own_thread_name.empty()) return own_thread_name;
    // On Linux the first thread's id equals the process id, which is how it is told apart from
    // other unnamed threads.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
    return "unnamed";
}

// ---- Events and spans ----

bool enabled(Level level, std::string_view target) {
    Destination* destination = installed.load(std::memory_order_acquire);
    return destination != nullptr && destination->filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
    Destination* destination = installed.load(std::memory_order_acquire);
    if (destination == nullptr || !destination->filter.enabled(level, target)) return;
    write_line(*destination, level, target, message, fields);
}

Span::Span(std::string_view target, std::string_view name, Fields fields, Level level) : level_(level) {
    // A span that the filter stops stays inactive: it is not pushed, events inside it don't name
    // it, and it logs no "close".
    if (!enabled(level, target)) return;
    active_ = true;
    target_ = target;
    opened_ = std::chrono::steady_clock::now();
    // The text is fixed here, so later lines show the fields as they were when the span opened.
    std::string text(name);
    text += '{';
    append_fields(text, fields);
    text += '}';
    open_spans.push_back({std::move(text)});
}

Span::~Span() {
    if (!active_) return;
    auto busy = std::chrono::steady_clock::now() - opened_;
    Destination* destination = installed.load(std::memory_order_acquire);
    // The closing line still names the span itself, then it leaves the thread's stack.
    if (destination != nullptr)
        write_line(*destination, level_, target_, "close",
                   {{"time.busy", duration_text(busy)}, {"time.idle", duration_text({})}});
    // Removes the top entry without checking whose it is, so spans on a thread must end in the
    // reverse order of opening, as local variables do.
    if (!open_spans.empty()) open_spans.pop_back();
}

// ---- Daily files ----

DailyFiles::DailyFiles(std::filesystem::path folder, std::string name, std::size_t kept,
                       std::chrono::system_clock::time_point now)
    : folder_(std::move(folder)), name_(std::move(name)), kept_(std::max<std::size_t>(kept, 1)) {
    start(now);
}

std::string DailyFiles::file_name(std::chrono::system_clock::time_point time) const {
    return fmt::format("{}.{}.log", name_, rfc3339(time).substr(0, 10));
}

// Takes the mutex that `log` holds while writing, because a change of day replaces the file name
// under it.
std::filesystem::path DailyFiles::current_file() {
    std::lock_guard lock(mutex_);
    return file_.filename();
}

void DailyFiles::start(std::chrono::system_clock::time_point time) {
    std::string name = file_name(time);
    // False means append, so a restart on the same day continues that day's file.
    file_.open((folder_ / name).string(), false);
    // Set only after the file has opened. If opening throws, `day_` keeps its old value and the
    // next line tries again. `prune` must come after this, as it spares the file named by `day_`.
    day_ = std::move(name);
    prune();
}

// Deletes this program's dated files beyond the newest `kept_`; the current file always stays.
void DailyFiles::prune() {
    const std::string prefix = name_ + ".";
    auto is_dated = [&](const std::string& file) {
        // The 14 is ten characters of date plus ".log". The prefix ends in a dot, so a program
        // whose name merely begins with this one keeps its files.
        if (file.size() != prefix.size() + 14 || !file.starts_with(prefix) || !file.ends_with(".log"))
            return false;
        std::string_view date = std::string_view(file).substr(prefix.size(), 10);
        for (size_t i = 0; i < date.size(); ++i) {
            bool dash = i == 4 || i == 7;
            if (dash ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i]))) return false;
        }
        return true;
    };
    std::vector<std::string> others;
    // The overloads taking an error code don't throw on file system errors, so a folder that can't
    // be listed or a file that can't be removed doesn't stop logging.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        std::string file = it->path().filename().string();
        if (file != day_ && is_dated(file)) others.push_back(std::move(file));
    }
    // The names differ only in a yyyy-mm-dd date, so descending text order puts the newest first.
    std::sort(others.begin(), others.end(), std::greater<>());
    // The current file takes one of the `kept_` places. With 7 kept and 9 others, indexes 6 to 8
    // are removed, leaving 6 and the current one. The constructor raises `kept_` to at least 1, so
    // the subtraction can't wrap.
    for (size_t i = kept_ - 1; i < others.size(); ++i) std::filesystem::remove(folder_ / others[i], error);
}

void DailyFiles::sink_it_(const spdlog::details::log_msg& msg) {
    // Runs with the base class's mutex held. The names are compared for inequality, so a line from
    // an earlier day that arrives late also switches files.
    if (file_name(msg.time) != day_) start(msg.time);
    spdlog::memory_buf_t line;
    line.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    line.push_back('\n');
    file_.write(line);
    // Hands each line to the system at once, so a crash of the program right after doesn't lose
    // it.
    file_.flush();
}

void DailyFiles::flush_() {
    file_.flush();
}

// ---- Set-up ----

std::optional<std::string> init(std::string_view name, const std::filesystem::path& data_dir) {
    ChosenFilter chosen = choose_filter(std::getenv(std::string(FILTER_VARIABLE).c_str()));

    std::filesystem::path folder = data_dir / "logs";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Covers a path that exists but isn't a folder, where `is_directory` may give false without
    // setting an error.
    if (!error && !std::filesystem::is_directory(folder, error))
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) return fmt::format("can't make {}: {}", folder.string(), error.message());

    std::shared_ptr<DailyFiles> files;
    try {
        // Opened before anything is installed, so a failure here leaves events, the facade and the
        // terminate handler untouched.
        files = std::make_shared<DailyFiles>(folder, std::string(name), KEPT_LOG_FILES,
                                             std::chrono::system_clock::now());
    } catch (const std::exception& e) {
        return fmt::format("can't log in {}: {}", folder.string(), e.what());
    }

    if (installed.load() != nullptr)
        return "can't start the log: a destination of events is already installed";
    spdlog::logger* facade = spdlog::default_logger_raw();
    // spdlog's own initial default logger has an empty name; any other name means that the facade
    // was already set up elsewhere.
    if (facade == nullptr || !facade->name().empty())
        return "can't start the log: the plain logging facade is already routed";
    auto destination = std::make_unique<Destination>(Destination{chosen.filter, std::move(files)});
    Destination* expected = nullptr;
    // Settles the matter if another call got in after the check above; the loser's `Destination`
    // is freed by its unique_ptr.
    if (!installed.compare_exchange_strong(expected, destination.get()))
        return "can't start the log: a destination of events is already installed";
    // Gives up ownership on purpose, as the object has to last until the process ends.
    destination.release();
    auto logger = std::make_shared<spdlog::logger>("log", std::make_shared<FacadeSink>());
    // Lets everything through at the logger, so that the filter alone decides. The logger's name
    // becomes the target "log", which under the default filter is covered only by the bare "warn".
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));

    earlier_terminate = std::set_terminate(on_terminate);

    // Passes the filter like any other event, so it is absent when the chosen filter doesn't let
    // Info through for this target.
    info("tolvane::telemetry", "started",
         {{"program", name},
          {"pid", static_cast<long>(::getpid())},
          {"version", PROGRAM_VERSION},
          {"os", OS},
          {"arch", ARCH},
          {"data_dir", data_dir.string()}});
    // An unreadable filter text is reported in the log itself and not returned, because logging
    // does work, with the default filter.
    if (chosen.warning)
        warn("tolvane::telemetry",
             fmt::format("{}; logging as {}", *chosen.warning, quote_text(DEFAULT_FILTER)));
    return std::nullopt;
}

}  // namespace tolvane::telemetry
