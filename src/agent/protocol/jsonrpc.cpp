/*
 * Carries JSON-RPC between two peers and matches answers to calls. A child's output is cut into
 * lines, parsed and passed to the connection, where read_message sorts each envelope and a take
 * overload hands it to a handler or a waiting call; outgoing messages run back through to_json and
 * the transport's queue. transport_pair uses posts on the executor in place of pipes. Pending
 * operations on a child own its State, so that outlives the transport object, while connection
 * callbacks hold theirs weakly. Each side sets its end flag before calling out, so a nested or
 * repeated end does nothing.
 */
#include "agent/protocol/jsonrpc.hpp"

#include <fmt/format.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <deque>
#include <istream>
#include <mutex>

#include "models/json.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::protocol {

namespace {
constexpr std::string_view TARGET = "tolvane::agent::protocol";
// How long a child that was asked to end may take before it is killed.
constexpr auto END_GRACE = std::chrono::seconds(3);
// How long a peer whose input was closed is given to end by itself before it is signalled.
constexpr auto QUIET_GRACE = std::chrono::seconds(2);
// After the child's exit, how long its output may still bring lines before the end is declared.
constexpr auto EXIT_DRAIN = std::chrono::milliseconds(500);
// The longest line a child may send: a message holds at most what went into or came out of one request
// to the model service (32 MB at most, a conversation's pictures included), escaped once more as JSON.
// A longer one ends the transport before more of it is read.
constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;
// The longest line of a child's standard error that is logged whole; the rest of a longer one is logged
// in pieces of this length.
constexpr std::size_t MAX_ERROR_LINE_BYTES = std::size_t{64} << 10;
}  // namespace

// ---- errors and messages ----

std::string RpcError::text() const {
    // Data that is present but null counts as none. String data is shown without JSON quotes, so
    // closed("end of file") reads "connection closed (end of file)"; anything else is shown as its
    // JSON text.
    if (!data || data->is_null()) return message;
    return fmt::format("{} ({})", message, data->is_string() ? data->get<std::string>() : data->dump());
}

Json RpcError::to_json() const {
    Json out{{"code", code}, {"message", message}};
    if (data) out["data"] = *data;
    return out;
}

RpcError RpcError::from_json(const Json& error) {
    // The contains checks must come before the lookups: operator[] on a const Json requires the
    // key to exist. A value that fails here is kept whole as the data of the internal error, so
    // the log still shows what the peer sent.
    if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer() ||
        !error.contains("message") || !error["message"].is_string())
        return internal("malformed error answer", error);
    RpcError out{error["code"].get<int>(), error["message"].get<std::string>(), std::nullopt};
    if (error.contains("data")) out.data = error["data"];
    return out;
}

RpcError RpcError::method_not_found(std::string_view method) {
    return {METHOD_NOT_FOUND, fmt::format("method not found: {}", method), std::nullopt};
}

RpcError RpcError::internal(std::string message, std::optional<Json> data) {
    return {INTERNAL_ERROR, std::move(message), std::move(data)};
}

RpcError RpcError::closed(std::string_view why) {
    return {INTERNAL_ERROR, "connection closed", Json(why)};
}

Json id_json(const Id& id) {
    return std::visit([](const auto& v) { return Json(v); }, id);
}

std::string id_text(const Id& id) {
    if (const auto* n = std::get_if<std::int64_t>(&id)) return std::to_string(*n);
    // A string id is dumped as JSON and so keeps its quotes: the number 7 gives 7 and the string
    // "7" gives "7" in quotes, which keeps the two apart in a log.
    return Json(std::get<std::string>(id)).dump();
}

namespace {

std::optional<Id> read_id(const Json& value) {
    if (value.is_number_integer()) {
        // An integer above INT64_MAX is refused because the conversion below would wrap it:
        // 9223372036854775808 would become a negative id, and the answer would go out under an id
        // the peer never used. A fraction such as 1.5 isn't an integer and falls through to
        // nullopt.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return Id{value.get<std::int64_t>()};
    }
    if (value.is_string()) return Id{value.get<std::string>()};
    return std::nullopt;
}

}  // namespace

std::expected<Message, Malformed> read_message(const Json& envelope) {
    if (!envelope.is_object())
        return std::unexpected(
            Malformed{std::nullopt, {INVALID_REQUEST, "not a JSON-RPC message", std::nullopt}});
    std::optional<Id> id;
    // A null id counts as no id, so an envelope with a method and "id": null is read as a
    // notification and gets no answer.
    bool has_id = envelope.contains("id") && !envelope["id"].is_null();
    if (has_id) {
        id = read_id(envelope["id"]);
        if (!id)
            return std::unexpected(Malformed{
                std::nullopt, {INVALID_REQUEST, "an id must be a number or a string", std::nullopt}});
    }
    Json params = envelope.contains("params") ? envelope["params"] : Json(nullptr);
    // The method is looked at first: an envelope that has one is a request or a notification even
    // if it also holds a result or an error.
    if (envelope.contains("method")) {
        // The id goes along when there is one, which lets arrived send this error back to the
        // peer.
        if (!envelope["method"].is_string())
            return std::unexpected(
                Malformed{id, {INVALID_REQUEST, "the method must be a string", std::nullopt}});
        std::string method = envelope["method"].get<std::string>();
        if (id) return Message{Request{*id, std::move(method), std::move(params)}};
        return Message{Notification{std::move(method), std::move(params)}};
    }
    // When an answer holds both members, the error wins over the result. An answer without an id
    // matches neither test and ends as malformed, as there is no call it could belong to.
    if (id && envelope.contains("error"))
        return Message{Response{*id, std::unexpected(RpcError::from_json(envelope["error"]))}};
    if (id && envelope.contains("result")) return Message{Response{*id, envelope["result"]}};
    return std::unexpected(
        Malformed{std::nullopt, {INVALID_REQUEST, "neither a request nor an answer", std::nullopt}});
}

Json to_json(const Message& message) {
    // Json is an ordered type, so members are written in the order they are added here and
    // "jsonrpc" stays in front.
    Json out{{"jsonrpc", "2.0"}};
    std::visit(
        [&out](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Request>) {
                out["id"] = id_json(m.id);
                out["method"] = m.method;
                // Null params are left out instead of being written as null. read_message turns
                // missing params into null, so such a message survives the trip both ways
                // unchanged.
                if (!m.params.is_null()) out["params"] = m.params;
            } else if constexpr (std::is_same_v<M, Notification>) {
                out["method"] = m.method;
                if (!m.params.is_null()) out["params"] = m.params;
            } else {
                out["id"] = id_json(m.id);
                // An answer carries either a result or an error, never both, following the state
                // of the expected value.
                if (m.outcome)
                    out["result"] = *m.outcome;
                else
                    out["error"] = m.outcome.error().to_json();
            }
        },
        message);
    return out;
}

// ---- the child's pipes ----

struct ChildTransport::State : std::enable_shared_from_this<ChildTransport::State> {
    // The output buffer has one byte more than the longest line so that the line end fits too: a
    // line of exactly MAX_LINE_BYTES still passes, and one byte more fills the buffer with no line
    // end in it.
    State(Executor executor, process::Child child, std::string log_name)
        : executor(executor),
          child(std::move(child)),
          input(executor),
          output(executor),
          errors(executor),
          exit_watch(executor),
          grace(executor),
          drain(executor),
          log_name(std::move(log_name)),
          out_buffer(MAX_LINE_BYTES + 1),
          err_buffer(MAX_ERROR_LINE_BYTES) {}

    Executor executor;
    process::Child child;
    boost::asio::posix::stream_descriptor input, output, errors, exit_watch;
    boost::asio::steady_timer grace, drain;
    std::string log_name;
    boost::asio::streambuf out_buffer, err_buffer;
    // The front string is the buffer of the write under way, so it must stay put until that write
    // completes. Adding to the back of a deque leaves references to its elements valid, which lets
    // send queue more meanwhile.
    std::deque<std::string> queue;
    bool writing = false;
    bool started = false;
    // Set once, by finish, and never cleared. From then on nothing is delivered or queued, though
    // the handlers that stop the child still run.
    bool ended = false;
    bool exited = false;
    bool output_done = false;
    bool errors_done = false;
    bool draining = false;
    // The last line of standard error that wasn't empty; exit_reason adds it to the exit status,
    // since it often tells why a program gave up.
    std::string last_error_line;
    std::function<void(Json)> deliver;
    std::function<void(std::string)> on_end;

    // One read may bring several lines and the start of another; took_output sorts that out and
    // asks for the next read. The handler owns the State, so the buffer and descriptor stay alive
    // while a read is pending.
    void read_output() {
        boost::asio::async_read_until(output, out_buffer, '\n',
                                      [self = shared_from_this()](boost::system::error_code error,
                                                                  std::size_t) { self->took_output(error); });
    }

    void took_output(boost::system::error_code error) {
        if (ended) return;
        // The buffer filled up without a line end: the line is longer than any message may be.
        if (error == boost::asio::error::not_found) {
            telemetry::warn(TARGET, "a line past the bound", {{"program", log_name}});
            finish(fmt::format("the program sent a line longer than {} MiB", MAX_LINE_BYTES >> 20));
            return;
        }
        std::istream in(&out_buffer);
        std::string line;
        // Deliver every whole line in the buffer; a partial last line waits for more.
        while (out_buffer.size() > 0) {
            auto data = out_buffer.data();
            std::string_view bytes(static_cast<const char*>(data.data()), data.size());
            // With {"a":1}, a line end and {"b" in the buffer, the first pass delivers {"a":1};
            // the second finds no line end and leaves the 4 bytes for the next read to complete.
            // After an error nothing more will come, so a last line without a line end is taken as
            // it is.
            if (bytes.find('\n') == std::string_view::npos && !error) break;
            if (!std::getline(in, line)) break;
            line_arrived(line);
            // The message's handler may have closed the transport; the lines still in the buffer
            // are then dropped.
            if (ended) return;
        }
        if (error) {
            output_done = true;
            settle();
            return;
        }
        read_output();
    }

    void line_arrived(std::string_view line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) return;
        Json message = models::parse_bounded(line);
        if (message.is_discarded()) {
            telemetry::warn(TARGET, "a line that isn't JSON",
                            {{"program", log_name}, {"line", std::string(line.substr(0, 400))}});
            return;
        }
        // Runs the receiver's handler right here, so it can call send or close on this transport
        // before the reading loop goes on.
        if (deliver) deliver(std::move(message));
    }

    // Reads standard error in a loop of its own that doesn't look at ended: what a child says
    // while it is being stopped is still logged, until an error or the closing of the descriptor
    // stops the loop.
    void read_errors() {
        boost::asio::async_read_until(
            errors, err_buffer, '\n',
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                std::istream in(&self->err_buffer);
                std::string line;
                // A line that filled the buffer is logged in pieces of the buffer's length.
                bool full = error == boost::asio::error::not_found;
                // A full buffer isn't the end of the stream, so the error is cleared; otherwise
                // the last line of this handler would stop the reading.
                if (full) error = {};
                while (self->err_buffer.size() > 0) {
                    auto data = self->err_buffer.data();
                    std::string_view bytes(static_cast<const char*>(data.data()), data.size());
                    // No line end and no error means an unfinished line. Normally it waits for
                    // more, but a full buffer must be emptied or the next read could take in
                    // nothing: 65536 bytes without a line end are logged as one piece and
                    // consumed, and the rest of the line follows as later pieces.
                    if (bytes.find('\n') == std::string_view::npos && !error) {
                        if (!full) break;
                        line.assign(bytes);
                        self->err_buffer.consume(bytes.size());
                        full = false;
                    } else if (!std::getline(in, line)) {
                        break;
                    }
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (line.empty()) continue;
                    self->last_error_line = line;
                    telemetry::info(TARGET, "stderr",
                                    {{"program", self->log_name}, {"line", process::lossy_text(line)}});
                }
                if (!error) self->read_errors();
            });
    }

    void watch_exit() {
        if (child.exit_descriptor() < 0) return;
        // The stream descriptor closes what it is assigned, so it gets a duplicate and the child
        // keeps its own. Without an exit descriptor, or if dup fails, the child's exit goes
        // unnoticed and the end of its output has to start the ending.
        int fd = ::dup(child.exit_descriptor());
        if (fd < 0) return;
        exit_watch.assign(fd);
        exit_watch.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              [self = shared_from_this()](boost::system::error_code error) {
                                  if (error || self->ended) return;
                                  self->exited = true;
                                  self->settle();
                              });
    }

    // The end comes once the output has ended and the child has exited with its last words read; when
    // only one of them happened, a moment later (a grandchild may hold the pipes, or a child may close
    // its output and linger).
    void settle() {
        if (ended) return;
        if (output_done && exited && errors_done) {
            finish(exit_reason());
            return;
        }
        // One timer serves both causes. Whichever comes first starts the 500 ms, and a later call
        // that gets this far leaves it running. The handler looks at exited only when it fires, so
        // an exit seen in the meantime still gives its own reason instead of "end of file".
        if (draining) return;
        draining = true;
        drain.expires_after(EXIT_DRAIN);
        drain.async_wait([self = shared_from_this()](boost::system::error_code e) {
            if (e) return;
            self->finish(self->exited ? self->exit_reason() : std::string("end of file"));
        });
    }

    std::string exit_reason() {
        auto status = child.try_wait();
        std::string why = "the program ended";
        // Two checks, as try_wait can fail or can report that there is no status yet; in both
        // cases the general wording stands.
        if (status && *status) why = "the program " + process::describe_exit(**status);
        if (!last_error_line.empty()) why += ": " + process::lossy_text(last_error_line);
        return why;
    }

    void write_next() {
        // Only one write may run at a time: async_write can take several steps, and a second one
        // started meanwhile could put its bytes into the middle of the first line.
        if (writing || queue.empty() || ended) return;
        writing = true;
        boost::asio::async_write(input, boost::asio::buffer(queue.front()),
                                 [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                                     self->writing = false;
                                     if (error || self->ended) {
                                         self->queue.clear();
                                         return;  // the reading side notices the end
                                     }
                                     self->queue.pop_front();
                                     self->write_next();
                                 });
    }

    // The single way to the end, whatever the cause. The flag comes first, so a close from inside
    // the callback returns at once. Closing the input tells the child that nothing more will come
    // and also aborts a write under way, whose handler then clears the queue.
    void finish(std::string why) {
        if (ended) return;
        ended = true;
        if (!writing) queue.clear();  // a write under way still uses its buffer
        boost::system::error_code ignored;
        input.close(ignored);
        drain.cancel();
        stop_child();
        // Moved to a local so that the callback runs at most once and no longer depends on the
        // member while it runs.
        auto end = std::move(on_end);
        deliver = nullptr;
        if (end) end(std::move(why));
    }

    void stop_child() {
        // Once reaped, the child's process id may belong to another process, so nothing may be
        // signalled.
        if (child.reaped()) return;
        // Its input is closed: a peer that ends on its own saves what it holds (an agent's conversation,
        // which a later run resumes). Only one that is still there after a while is told to end, and then
        // made to. The terminate signal reaches a sandbox's wrapper, which takes everything inside down at
        // once, so it must not come first.
        grace.expires_after(QUIET_GRACE);
        grace.async_wait([self = shared_from_this()](boost::system::error_code error) {
            if (error) return;
            self->child.signal_group(SIGTERM);
            self->grace.expires_after(END_GRACE);
            self->grace.async_wait([self](boost::system::error_code error) {
                if (error) return;
                self->child.signal_group(SIGKILL);
            });
        });
        boost::system::error_code ignored;
        // Without an exit watch the two timers above are all that is left to stop the child.
        if (!exit_watch.is_open()) return;
        exit_watch.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              [self = shared_from_this()](boost::system::error_code error) {
                                  if (error) return;
                                  // The child has exited, so the pending SIGTERM or SIGKILL step
                                  // is called off before the child is reaped below.
                                  self->grace.cancel();
                                  // What the child leaves in its group goes with it: a sandbox's
                                  // own init outlives its parent and takes no SIGTERM from outside.
                                  // Not yet reaped, the child's id still names only its group.
                                  self->child.signal_group(SIGKILL);
                                  (void)self->child.wait();  // reaped; killed, its status tells nothing
                                  boost::system::error_code ignored;
                                  self->exit_watch.close(ignored);
                                  self->output.close(ignored);
                                  self->errors.close(ignored);
                              });
    }
};

namespace {

// A child that never started, or has already ended, closes its end of the input pipe: writing to it
// must fail the write with EPIPE rather than kill the whole program with SIGPIPE. A disposition the
// program set itself is left alone; children start with the default one again.
void keep_broken_pipes_from_killing() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
        // sa_handler holds the disposition only when SA_SIGINFO is not set; with it, the handler
        // is in sa_sigaction, so the flag is tested first.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

}  // namespace

std::expected<std::unique_ptr<ChildTransport>, std::error_code> ChildTransport::start(
    Executor executor, const process::Command& command, std::string log_name) {
    keep_broken_pipes_from_killing();
    auto child = process::Child::start(
        command, process::Streams{process::Stdio::Pipe, process::Stdio::Pipe, process::Stdio::Pipe});
    if (!child) return std::unexpected(child.error());
    // The pipe ends are released before the child is moved into the State, where the stream
    // descriptors take them over and close them; each must have one owner only. No reading begins
    // until the start member is called.
    int in = child->input().release();
    int out = child->output().release();
    int err = child->error().release();
    auto state = std::make_shared<State>(executor, std::move(*child), std::move(log_name));
    state->input.assign(in);
    state->output.assign(out);
    state->errors.assign(err);
    return std::unique_ptr<ChildTransport>(new ChildTransport(std::move(state)));
}

ChildTransport::~ChildTransport() {
    if (state_ && !state_->ended) {
        // The owner is going away, so it isn't told of an end it caused itself. The child is still
        // stopped as after close.
        state_->on_end = nullptr;
        state_->finish("closed");
    }
}

void ChildTransport::start(std::function<void(Json)> deliver, std::function<void(std::string)> ended) {
    // A second start is ignored along with its callbacks; another read on the same buffer would
    // mix up the lines.
    if (state_->started) return;
    state_->started = true;
    state_->deliver = std::move(deliver);
    state_->on_end = std::move(ended);
    state_->read_output();
    state_->read_errors();
    state_->watch_exit();
}

void ChildTransport::send(Json message) {
    if (state_->ended) return;
    // Dumped without indentation a message is one line, and a line end inside a string is written
    // as an escape, so the "\n" added here is the only real one. The replace handler puts U+FFFD
    // for invalid UTF-8, where the default would throw.
    state_->queue.push_back(message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    state_->write_next();
}

void ChildTransport::close() {
    // The ended callback runs inside this call, unlike that of a pair, which is posted.
    state_->finish("closed");
}

pid_t ChildTransport::pid() const {
    return state_->child.pid();
}

// ---- transports back to back ----

namespace {

struct PairEnd;

struct PairShared {
    // Weak, because each end owns this struct: strong pointers would form a cycle and neither end
    // would ever be freed.
    std::weak_ptr<PairEnd> ends[2];
};

struct PairEnd : std::enable_shared_from_this<PairEnd> {
    Executor executor;
    std::shared_ptr<PairShared> shared;
    int side = 0;
    bool ended = false;
    std::function<void(Json)> deliver;
    std::function<void(std::string)> on_end;
    std::deque<Json> early;  // arrived before start

    void arrive(Json message) {
        if (ended) return;
        // The other side may send before this one is started. Such messages wait in early until
        // start hands them on.
        if (!deliver) {
            early.push_back(std::move(message));
            return;
        }
        deliver(std::move(message));
    }

    void end(const std::string& why) {
        if (ended) return;
        ended = true;
        deliver = nullptr;
        auto callback = std::move(on_end);
        if (callback) callback(why);
    }
};

class PairTransport final : public Transport {
  public:
    explicit PairTransport(std::shared_ptr<PairEnd> end) : end_(std::move(end)) {}
    ~PairTransport() override { close(); }

    void start(std::function<void(Json)> deliver, std::function<void(std::string)> ended) override {
        end_->deliver = std::move(deliver);
        end_->on_end = std::move(ended);
        auto early = std::move(end_->early);
        // Posted, not delivered here, so the receiver's handler doesn't run inside start.
        for (auto& message : early)
            boost::asio::post(end_->executor, [end = end_, message = std::move(message)]() mutable {
                end->arrive(std::move(message));
            });
    }

    void send(Json message) override {
        if (end_->ended) return;
        // The lock fails once the other end is gone, and the message is dropped. When it succeeds,
        // the posted function keeps that end alive until delivery. Posting also stops two peers
        // that answer each other at once from nesting ever deeper calls.
        auto other = end_->shared->ends[1 - end_->side].lock();
        if (!other) return;
        boost::asio::post(end_->executor, [other, message = std::move(message)]() mutable {
            other->arrive(std::move(message));
        });
    }

    void close() override {
        if (end_->ended) return;
        auto other = end_->shared->ends[1 - end_->side].lock();
        // Both ends are told through the executor, behind the messages already posted by send. A
        // second close before these run, as from the destructor, posts them again, and the flag in
        // end makes the repeat do nothing.
        boost::asio::post(end_->executor, [end = end_] { end->end("closed"); });
        if (other) boost::asio::post(end_->executor, [other] { other->end("end of file"); });
    }

  private:
    std::shared_ptr<PairEnd> end_;
};

}  // namespace

std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> transport_pair(Executor executor) {
    auto shared = std::make_shared<PairShared>();
    auto a = std::make_shared<PairEnd>();
    auto b = std::make_shared<PairEnd>();
    a->executor = b->executor = executor;
    a->shared = b->shared = shared;
    a->side = 0;
    b->side = 1;
    shared->ends[0] = a;
    shared->ends[1] = b;
    return {std::make_unique<PairTransport>(a), std::make_unique<PairTransport>(b)};
}

// ---- answering ----

Responder::Slot::~Slot() {
    // Runs when the last copy of the Responder goes. The copies share one Slot, so an answer given
    // through one of them counts for all.
    if (send) send(std::unexpected(RpcError::internal("request dropped")));
}

void Responder::operator()(Reply reply) const {
    if (!send_ || !send_->send) return;
    // Taken out and cleared before the call, so a second answer, even one made from inside send,
    // finds nothing to call. The explicit nullptr is needed because a moved-from std::function may
    // still hold something.
    auto send = std::move(send_->send);
    send_->send = nullptr;
    send(std::move(reply));
}

// ---- the connection ----

struct Connection::State : std::enable_shared_from_this<Connection::State> {
    Executor executor;
    std::unique_ptr<Transport> transport;
    std::string name;
    std::map<std::string, RequestHandler, std::less<>> requests;
    std::map<std::string, NotificationHandler, std::less<>> notifications;
    std::function<void(std::string)> closed_handler;
    // Calls waiting for an answer, by the id they were sent with. An entry leaves when its answer
    // arrives or when the connection ends.
    std::map<std::int64_t, std::function<void(Reply)>> pending;
    std::int64_t next_id = 0;
    bool started = false;
    bool closed = false;
    std::string close_reason;

    void send(Message message) {
        if (closed) return;
        transport->send(to_json(message));
    }

    void arrived(Json envelope) {
        if (closed) return;
        auto message = read_message(envelope);
        if (!message) {
            telemetry::debug(TARGET, "malformed message",
                             {{"connection", name}, {"error", message.error().error.message}});
            if (message.error().id)
                send(Response{*message.error().id, std::unexpected(message.error().error)});
            return;
        }
        std::visit([this](auto& m) { take(std::move(m)); }, *message);
    }

    void take(Request request) {
        auto found = requests.find(request.method);
        if (found == requests.end()) {
            send(Response{request.id, std::unexpected(RpcError::method_not_found(request.method))});
            return;
        }
        // A handler may keep the Responder for long. Held weakly, the State can go away meanwhile,
        // and a late answer is then dropped.
        std::weak_ptr<State> weak = weak_from_this();
        Id id = request.id;
        Responder responder([weak, id](Reply reply) {
            if (auto self = weak.lock()) self->send(Response{id, std::move(reply)});
        });
        auto handler = found->second;  // a handler may register others meanwhile
        handler(std::move(request), std::move(responder));
    }

    void take(Notification notification) {
        auto found = notifications.find(notification.method);
        if (found == notifications.end()) return;
        // Copied, as the handler may replace its own registration, which would destroy the
        // function while it runs.
        auto handler = found->second;
        handler(std::move(notification));
    }

    void take(Response response) {
        const auto* number = std::get_if<std::int64_t>(&response.id);
        // Calls go out with number ids, so an answer with a string id can't belong to one.
        if (!number) return;
        auto found = pending.find(*number);
        if (found == pending.end()) return;
        auto done = std::move(found->second);
        // Erased before done runs, as done may make a new call or close the connection and so
        // change the map. If id 3 is answered twice, the second answer finds no entry and is
        // dropped.
        pending.erase(found);
        done(std::move(response.outcome));
    }

    void ended(std::string why) {
        if (closed) return;
        // Set before the callbacks: one that calls again then gets a posted failure with
        // close_reason, and doesn't add to a map that nobody will empty. The waiting calls are
        // moved out first for the same reason, and they fail before the closed handler hears of
        // the end.
        closed = true;
        close_reason = why;
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [id, done] : waiting) done(std::unexpected(RpcError::closed(why)));
        if (auto handler = std::move(closed_handler)) handler(why);
    }
};

std::shared_ptr<Connection> Connection::make(Executor executor, std::unique_ptr<Transport> transport,
                                             std::string name) {
    auto state = std::make_shared<State>();
    state->executor = executor;
    state->transport = std::move(transport);
    state->name = std::move(name);
    return std::shared_ptr<Connection>(new Connection(std::move(state)));
}

Connection::~Connection() {
    // Waiting calls and the closed handler run from inside this destructor, so they must not count
    // on the Connection object any more.
    if (state_ && !state_->closed) close();
}

void Connection::on_request(std::string method, RequestHandler handler) {
    // Registering a method again replaces its handler.
    state_->requests[std::move(method)] = std::move(handler);
}

void Connection::on_notification(std::string method, NotificationHandler handler) {
    state_->notifications[std::move(method)] = std::move(handler);
}

void Connection::on_closed(std::function<void(std::string)> handler) {
    state_->closed_handler = std::move(handler);
}

void Connection::start() {
    if (state_->started) return;
    state_->started = true;
    // The State owns the transport and the transport keeps these callbacks; a strong pointer here
    // would close the circle and keep both alive for good.
    std::weak_ptr<State> weak = state_;
    state_->transport->start(
        [weak](Json message) {
            if (auto self = weak.lock()) self->arrived(std::move(message));
        },
        [weak](std::string why) {
            if (auto self = weak.lock()) self->ended(std::move(why));
        });
}

void Connection::call(std::string method, Json params, std::function<void(Reply)> done) {
    if (state_->closed) {
        // Posted so that done doesn't run before call has returned to its caller.
        boost::asio::post(state_->executor, [done = std::move(done), why = state_->close_reason] {
            done(std::unexpected(RpcError::closed(why)));
        });
        return;
    }
    std::int64_t id = state_->next_id++;
    // Entered before sending, so the answer finds its entry however soon it comes.
    state_->pending.emplace(id, std::move(done));
    state_->send(Request{id, std::move(method), std::move(params)});
}

boost::asio::awaitable<Reply> Connection::call(std::string method, Json params) {
    // Keeps the connection alive while the coroutine waits. This needs a Connection held by a
    // shared_ptr, which make provides.
    auto self = shared_from_this();
    std::function<void(std::function<void(Reply)>)> start = [self, method = std::move(method),
                                                             params = std::move(params)](auto done) mutable {
        self->call(std::move(method), std::move(params), std::move(done));
    };
    co_return co_await wait_for<Reply>(std::move(start));
}

void Connection::notify(std::string method, Json params) {
    state_->send(Notification{std::move(method), std::move(params)});
}

void Connection::close() {
    if (state_->closed) return;
    state_->transport->close();
    // A child's transport has already reported the end if it was started, and this does nothing. A
    // pair reports it later and a transport never started not at all, so this call is what fails
    // the waiting calls at once.
    state_->ended("closed");
}

bool Connection::is_closed() const {
    return state_->closed;
}
const std::string& Connection::name() const {
    return state_->name;
}
Executor Connection::executor() const {
    return state_->executor;
}
std::size_t Connection::pending() const {
    return state_->pending.size();
}

}  // namespace tolvane::agent::protocol
