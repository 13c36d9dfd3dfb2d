/*
 * Moves a server's record from starting to ready to exited, and captures what the server prints on
 * the way. Bytes go from follow_output through LineReader to take_line, which adds each line to
 * the record under its lock. A ready text in that output or a successful probe ends in set_ready,
 * where the first one wins; the probes stop once the state has left starting. watch_exit writes
 * the exit state after giving the followers time to let go of the output channel, so that the last
 * lines are normally in by then.
 */
#include "preview/servers/readiness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

#include "telemetry.hpp"

namespace tolvane::preview::servers {

namespace {

using Clock = std::chrono::steady_clock;

std::string since(const Shared& shared) {
    return telemetry::duration_text(Clock::now() - shared.started);
}

// Expects a non-blocking socket: connect then returns at once with EINPROGRESS, and the wait
// happens in poll, where it can be bounded.
bool connect_within(int fd, std::uint16_t port, Duration limit) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;
    auto deadline = Clock::now() + limit;
    while (true) {
        // Rounded up, so 0.3 ms left still waits 1 ms instead of ending early; the time left is
        // worked out anew after each signal, so interruptions don't stretch the limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, POLLOUT, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // poll also wakes for a connection that failed. SO_ERROR tells the two apart: 0 when
        // connected, ECONNREFUSED when nobody listens on the port.
        int failure = 0;
        socklen_t size = sizeof failure;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return false;
        return failure == 0;
    }
}

// A read that gives up at the socket's receive time limit; retried only when a signal cut it short.
ssize_t receive(int fd, char* into, std::size_t size) {
    while (true) {
        ssize_t got = ::recv(fd, into, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// Takes no lock itself, since set_ready and watch_exit call it while holding the one in `shared`.
void log_event(telemetry::Level level, const Shared& shared, std::string_view message,
               std::string_view how = {}) {
    const auto& span = shared.span;
    if (how.empty()) {
        telemetry::event(level, LOG_TARGET, message,
                         {{"server", span.server},
                          {"service", span.service},
                          {"dir", span.dir.string()},
                          {"after", since(shared)}});
    } else {
        telemetry::event(level, LOG_TARGET, message,
                         {{"server", span.server},
                          {"service", span.service},
                          {"dir", span.dir.string()},
                          {"how", how},
                          {"after", since(shared)}});
    }
}

// The answer may be out of date as soon as the lock is released. It is good enough to end a
// probe's loop; set_ready checks again under the lock before it changes anything.
bool is_starting(const Shared& shared) {
    std::lock_guard guard(shared.lock);
    return shared.state.is_starting();
}

// Whether any secret has a value to replace.
bool replaces_any(const models::Secrets& secrets) {
    return std::any_of(secrets.values.begin(), secrets.values.end(),
                       [](const auto& secret) { return !secret.second.empty(); });
}

}  // namespace

// With no secrets, or none holding a line end, lines are replaced as they arrive. A single name or
// value with a "\n" switches the whole record to replacing over the full output in shown_output.
Shared::Shared(ServerSpan span_in, std::chrono::steady_clock::time_point started_in,
               models::Secrets secrets_in)
    : span(std::move(span_in)), started(started_in), secrets(std::move(secrets_in)) {
    // A value without line ends (nor its percent-encoded form, nor its lines) matches within one line,
    // and names never hold one: each line is then replaced as the whole output would be.
    line_by_line = std::none_of(secrets.values.begin(), secrets.values.end(), [](const auto& secret) {
        return secret.second.find('\n') != std::string::npos || secret.first.find('\n') != std::string::npos;
    });
}

// The caller holds the lock. The two texts are kept in step by lines, not bytes, because replacing
// a secret changes a line's length: if the cut takes 3 lines from `output`, the first 3 of `shown`
// go too. The new line is added to `shown` before the drop because the cut may take that line as
// well.
void Shared::keep_line(std::string_view line, std::string_view shown_line) {
    const std::size_t lost = append_output(output, line);
    if (!line_by_line) return;
    shown.append(shown_line);
    shown.append("\n");
    shown.drop_lines(lost);
}

// Both are emptied together, or the line counts that keep_line relies on would no longer match.
// The caller holds the lock.
void Shared::forget_output() {
    output.clear();
    shown.clear();
}

// The first way shares the kept buffer; the second builds a new replaced string at each call,
// which costs time in proportion to the output.
SharedText Shared::shown_output() const {
    if (line_by_line) return shown.text();
    return SharedText(secrets.redact(output));
}

void take_line(std::string_view raw, const std::optional<std::string>& ready_text, Shared& shared) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = process::is_utf8(raw) ? std::string(raw) : process::lossy_text(raw);
    // Searched before secrets are replaced, so a ready text that contains one is still found.
    // set_ready takes the lock, so this has to come before the guard below.
    if (ready_text && line.find(*ready_text) != std::string::npos) set_ready(shared);
    // Replaced outside the lock: the secrets never change.
    std::string replaced;
    const bool replacing = shared.line_by_line && replaces_any(shared.secrets);
    if (replacing) replaced = shared.secrets.redact(line);
    std::lock_guard guard(shared.lock);
    shared.keep_line(line, replacing ? std::string_view(replaced) : std::string_view(line));
    // Counts bytes as read, less a final "\r" and plus the line end: "ok\r" adds 3. The count does
    // not fall when the output is cut.
    shared.output_bytes += raw.size() + 1;
}

bool answers_http(std::uint16_t port, std::string_view path, Duration read_limit) {
    process::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return false;
    if (!connect_within(socket.get(), port, HTTP_CONNECT_LIMIT)) return false;
    // Back to blocking reads, each bounded by the receive time limit.
    const int fd = socket.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A limit of 1.5 s is 1,500,000 microseconds, split into 1 s and 500,000 microseconds.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(read_limit).count();
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(micros / 1'000'000);
    limit.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    if (limit.tv_sec == 0 && limit.tv_usec == 0) limit.tv_usec = 1;  // zero would mean no limit at all
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    std::string request =
        "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // send may take just part of the request, so the loop goes on from what was sent. MSG_NOSIGNAL
    // makes a connection closed by the server an error return instead of a SIGPIPE, which would by
    // default end this process.
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }

    std::array<char, 5> start{};
    std::size_t have = 0;
    // The first five bytes may come in pieces, such as "HT" and then "TP/". The time limit applies
    // to each read, so a slow reply can take longer than `read_limit` in total.
    while (have < start.size()) {
        ssize_t got = receive(fd, start.data() + have, start.size() - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    bool answered = have == start.size() && std::string_view(start.data(), start.size()) == "HTTP/";

    // The answer is already decided; an error or time limit while draining doesn't change it.
    // Closing with unread bytes could reset the connection while the server is still writing.
    std::array<char, 8192> rest;
    for (std::size_t drained = 0; drained < HTTP_DRAINED_BYTES;) {
        ssize_t got = receive(fd, rest.data(), std::min(rest.size(), HTTP_DRAINED_BYTES - drained));
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
    }
    return answered;
}

bool command_succeeds(const std::string& command, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const models::EnvList& env, Duration limit) {
    auto prepared = process::Command::make(command, args).in(dir);
    prepared.variables = env;
    auto started =
        process::Child::start(prepared, {process::Stdio::Null, process::Stdio::Null, process::Stdio::Null});
    if (!started) return false;
    process::Child& child = *started;
    auto deadline = Clock::now() + limit;
    while (true) {
        // Waits in slices, the last one shortened to the deadline: with a limit of 250 ms they end
        // at about 100, 200 and 250 ms. An error result means the wait itself failed; an empty
        // value inside it means the command is still running.
        auto ended = child.wait_until(std::min(deadline, Clock::now() + COMMAND_POLL));
        if (!ended) break;
        if (*ended) {
            (void)child.wait();  // reaps it; the status is already in `ended`
            return process::succeeded(**ended);
        }
        if (Clock::now() >= deadline) break;
    }
    // Reached at the time limit and also after a failed wait. The kill must come before the wait
    // below, which could otherwise last as long as the command does.
    child.signal_group(SIGKILL);
    (void)child.wait();  // reaped; a probe that had to be killed did not succeed
    return false;
}

// Check and change share one lock, so when a follower and a probe both find the server ready, one
// of them logs it, and a late probe can't turn an exited server back to ready.
void set_ready(Shared& shared) {
    std::lock_guard guard(shared.lock);
    if (!shared.state.is_starting()) return;
    shared.state = ServerState::ready();
    log_event(telemetry::Level::Info, shared, "server ready");
}

// Example: a text of 1,048,576 bytes before its line end is 1,048,577 with it, so the search
// starts at 262,145 and at most 786,431 bytes stay. When the new line alone fills that window, its
// own line end is the one found and the text becomes empty.
std::size_t append_output(std::string& output, std::string_view line) {
    output.append(line);
    const std::size_t before_end = output.size();
    output.push_back('\n');
    if (before_end < OUTPUT_CAP) return 0;
    std::size_t window = output.size() - OUTPUT_CUT_WINDOW;
    std::size_t cut = output.find('\n', window);  // found: the window ends with the line end just added
    // Counted before the erase, while the lines are still there; keep_line drops as many from the
    // shown text.
    auto lost = static_cast<std::size_t>(
        std::count(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(cut) + 1, '\n'));
    output.erase(0, cut + 1);
    return lost;
}

// Returns at once when the count is already zero, and false when the limit passes with a sender
// still open.
bool OutputChannel::wait_finished(Duration limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return open_ <= 0; });
}

void OutputChannel::close_one() {
    {
        // Lowered under the lock, so a waiter can't miss the change between checking the count and
        // going to sleep.
        std::lock_guard guard(lock_);
        --open_;
    }
    changed_.notify_all();
}

namespace {

// One follower's line in the making. A line that reaches the output cap can only empty the captured
// output once it ends (appending it cuts everything), so its bytes past that point are counted and
// searched for the ready text but not kept: a line that never ends costs no more than the cap.
class LineReader {
  public:
    LineReader(const std::optional<std::string>& ready_text, Shared& shared)
        : ready_text_(ready_text), shared_(shared) {}

    // One read may hold several lines and pieces of lines: "a\nb" finishes "a" and leaves "b" in
    // the making until a later read brings its line end.
    void take(std::string_view data) {
        while (!data.empty()) {
            std::size_t end = data.find('\n');
            add(data.substr(0, end));
            if (end == std::string_view::npos) return;
            finish();
            data.remove_prefix(end + 1);
        }
    }

    // A last line without its line end still counts.
    void close() {
        // An overlong line has an empty `line_`, so the flag has to be checked as well.
        if (!line_.empty() || overlong_) finish();
    }

  private:
    void add(std::string_view part) {
        if (part.empty()) return;
        if (!overlong_) {
            line_.append(part);
            if (line_.size() <= OUTPUT_CAP) return;
            // From here on the line only counts.
            overlong_ = true;
            // The count starts with everything gathered so far. This is also the first search of
            // those bytes, as a line of normal length is searched in take_line once it ends; both
            // must happen before the clear.
            counted_ = line_.size();
            look_for_ready(line_);
            keep_tail(line_);
            line_.clear();
            line_.shrink_to_fit();
            return;
        }
        counted_ += part.size();
        // The kept tail goes in front, so a ready text begun in an earlier read is found whole.
        std::string window = tail_ + std::string(part);
        look_for_ready(window);
        keep_tail(window);
    }

    void finish() {
        if (!overlong_) {
            take_line(line_, ready_text_, shared_);
            line_.clear();
            return;
        }
        // Counted as take_line would count it: without a final "\r", plus one for the line end.
        std::size_t length = counted_;
        if (last_ == '\r') --length;
        {
            std::lock_guard guard(shared_.lock);
            shared_.forget_output();
            shared_.output_bytes += length + 1;
        }
        overlong_ = false;
        counted_ = 0;
        tail_.clear();
    }

    void look_for_ready(std::string_view text) {
        if (ready_text_ && text.find(*ready_text_) != std::string_view::npos) set_ready(shared_);
    }

    // Enough of the end to find a ready text that straddles two reads, and the last byte for "\r".
    void keep_tail(std::string_view text) {
        last_ = text.empty() ? last_ : text.back();
        // One byte less than the ready text is enough: for "ready" 4 bytes stay, since all 5 in
        // the old bytes would already have been found.
        std::size_t keep = ready_text_ && !ready_text_->empty() ? ready_text_->size() - 1 : 0;
        tail_ = std::string(text.substr(text.size() > keep ? text.size() - keep : 0));
    }

    // References, so both must outlive the reader; in follow_output the call's own parameters keep
    // them alive.
    const std::optional<std::string>& ready_text_;
    Shared& shared_;
    std::string line_;
    bool overlong_ = false;
    std::size_t counted_ = 0;
    std::string tail_;
    char last_ = 0;
};

}  // namespace

void follow_output(process::Fd stream, std::optional<std::string> ready_text, std::shared_ptr<Shared> shared,
                   OutputSender sender) {
    std::array<char, FOLLOW_BUFFER> buffer;
    LineReader reader(ready_text, *shared);
    while (true) {
        ssize_t got = ::read(stream.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the stream and a negative value a read error; either way the lines
        // gathered so far are kept.
        if (got <= 0) break;
        reader.take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    // Must run before `sender` lets go, so a last line without its line end is in the output when
    // the exit watcher stops waiting.
    reader.close();
    stream.reset();
    (void)sender;  // let go on return
}

// The state is checked between tries; one already under way runs to its end, and set_ready ignores
// its success if the server has exited meanwhile.
void probe_http(std::shared_ptr<Shared> shared, std::uint16_t port, std::string path, Duration read_limit) {
    while (is_starting(*shared)) {
        if (answers_http(port, path, read_limit)) {
            set_ready(*shared);
            return;
        }
        std::this_thread::sleep_for(HTTP_PAUSE);
    }
}

void probe_command(std::shared_ptr<Shared> shared, std::string command, std::vector<std::string> args,
                   std::filesystem::path dir, models::EnvList env, Duration limit) {
    while (is_starting(*shared)) {
        if (command_succeeds(command, args, dir, env, limit)) {
            set_ready(*shared);
            return;
        }
        std::this_thread::sleep_for(COMMAND_PAUSE);
    }
}

void watch_exit(process::Child child, std::shared_ptr<Shared> shared, std::shared_ptr<OutputChannel> done,
                Duration settle) {
    // Nothing writes to the server's standard input, but it stays open so the server never reads its end.
    process::Fd input = std::move(child.input());
    auto ended = child.wait_until(Clock::time_point::max());
    // Three outcomes: an exit status, a wait that returned without one, and a failed wait, the one
    // case in which there is an error to read.
    std::string how = ended && *ended
                          ? process::describe_exit(**ended)
                          : "couldn't be waited for (" +
                                (ended ? std::string("no exit status") : ended.error().message()) + ")";
    // The result is not used: a process the server started may still hold its output open, and
    // that must not delay the exit state beyond `settle`.
    done->wait_finished(settle);
    {
        // The old state picks the message, so it is read before being overwritten, and one lock
        // covers both so that set_ready can't come between them.
        std::lock_guard guard(shared->lock);
        if (shared->state.is_starting())
            log_event(telemetry::Level::Warn, *shared, "server ended before it was ready", how);
        else
            log_event(telemetry::Level::Info, *shared, "server ended", how);
        shared->state = ServerState::exited(how);
    }
    (void)child.wait();  // reaps it; how it ended is in the state already
    input.reset();
}

std::string output_tail(std::string_view output) {
    std::size_t end = output.find_last_not_of(" \t\n\r\f\v");
    std::string_view text = end == std::string_view::npos ? std::string_view() : output.substr(0, end + 1);
    if (text.size() <= QUOTED_TAIL) return std::string(text);
    // The cut may fall inside a character. If it lands on the second byte of "é" (C3 A9), A9 is a
    // continuation byte and is skipped, leaving 65,535 bytes.
    std::size_t from = text.size() - QUOTED_TAIL;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80) ++from;
    // The notice comes on top of the quoted bytes, so the result can be a little longer than
    // QUOTED_TAIL.
    return "[\u2026 earlier output truncated \u2026]\n" + std::string(text.substr(from));
}

}  // namespace tolvane::preview::servers
