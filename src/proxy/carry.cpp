#include "proxy/carry.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cores.hpp"
#include "lasting.hpp"

namespace tolvane::proxy {

namespace asio = boost::asio;

namespace {

// One context per thread: a connection's handlers run on the thread that polled its sockets, so no
// wakeup is handed from one thread to another, and the strands of one context never contend. A
// connection is set up on the context that accepted it; the listeners and the busy carried pairs are
// given a context in turn.
struct Loop {
    struct Lane {
        asio::io_context context{1};
        asio::executor_work_guard<asio::io_context::executor_type> busy{context.get_executor()};
    };
    std::vector<std::unique_ptr<Lane>> lanes;
    std::atomic<std::size_t> next{0};

    Loop() {
        std::size_t threads = std::clamp<std::size_t>(usable_cores(), 2, 8);
        for (std::size_t i = 0; i < threads; ++i) lanes.push_back(std::make_unique<Lane>());
        for (auto& lane : lanes) std::thread([&context = lane->context] { run(context); }).detach();
    }

    // The loop's context that runs `executor`'s handlers, if one does.
    asio::io_context* running(const asio::any_io_executor& executor) {
        auto& context = asio::query(executor, asio::execution::context);
        for (auto& lane : lanes)
            if (&lane->context == &context) return &lane->context;
        return nullptr;
    }

    asio::io_context& pick() {
        return lanes[next.fetch_add(1, std::memory_order_relaxed) % lanes.size()]->context;
    }

    static void run(asio::io_context& context) {
        // Signals are the main thread's business. A splice into a socket whose peer is gone raises
        // SIGPIPE on the thread that made it; blocked here, it stays pending and harmless.
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        ::pthread_setname_np(::pthread_self(), "tolvane-net");
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception&) {
                // A handler's failure ends its connection only; the loop goes on.
            }
        }
    }
};

Loop& loop() {
    static Lasting<Loop> made;
    return made.get();
}

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// What splice says of an end it can't move bytes to or from; copying still can.
bool cannot_splice(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe as it is kept: its two ends and how many bytes it holds at most.
struct Pipe {
    int read = -1;
    int write = -1;
    std::size_t capacity = 0;
    bool large = false;  // one of the enlarged pipes
};

// Empty pipes kept for the next burst. A direction holds a pipe only while it has bytes to move, so
// idle tunnels hold none: the system counts every pipe's capacity against the user's allowance, and a
// user over it gets small pipes everywhere.
struct SparePipes {
    std::mutex mutex;
    std::vector<Pipe> pipes;
};

SparePipes& spare_pipes() {
    static Lasting<SparePipes> spare;
    return spare.get();
}

constexpr std::size_t SPARE_PIPES = 64;

// A pipe of the default size takes 64 KiB a call, so a busy direction would wake and splice twice for
// every 64 KiB; a larger one moves a socket buffer's worth a call. How many are enlarged now:
std::atomic<std::size_t> large_pipes{0};

void close_pipe(Pipe& pipe) {
    if (pipe.read < 0) return;
    if (pipe.large) --large_pipes;
    close_fd(pipe.read);
    close_fd(pipe.write);
    pipe = {};
}

// What a pair carries on the context its connections were set up on before it counts as busy. A pair
// whose connections were accepted on the loop starts where they were accepted, so a short exchange (a
// request and its answer) wakes no other thread; once it has carried this much, it moves to the loop's
// next context, once, so that busy pairs spread over every thread.
constexpr std::size_t BUSY_AFTER = CARRY_CHUNK;

class Carried : public std::enable_shared_from_this<Carried> {
  public:
    Carried(Connection a, Connection b, std::move_only_function<void()> ended, Carry how)
        : placed_(!loop().running(a.get_executor())),
          strand_(strand_for(a)),
          a_(adopt(a, strand_)),
          b_(adopt(b, strand_)),
          ab_(a_, b_, how),
          ba_(b_, a_, how),
          ended_(std::move(ended)) {}

    ~Carried() {
        put_pipe(ab_);
        put_pipe(ba_);
    }

    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] {
            const unsigned moves = self->moves_;
            self->advance(self->ab_);
            // Should the first way have moved the pair on to another context, both ways go on there, at
            // once: advanced here too, the second would be moved by two threads.
            if (self->moves_ == moves) self->advance(self->ba_);
        });
    }

  private:
    struct Direction {
        Direction(Connection& from_, Connection& to_, Carry how)
            : from(from_), to(to_), copying(how == Carry::Copy) {}

        Connection& from;
        Connection& to;
        Pipe pipe;
        bool copying = false;
        std::unique_ptr<char[]> buffer;
        std::size_t start = 0;  // of the held bytes, in `buffer`
        std::size_t held = 0;   // read from `from`, not yet written to `to`
        bool at_end = false;    // `from` ended its stream
        bool done = false;
    };

    static bool take_pipe(Direction& d) {
        if (d.pipe.read >= 0) return true;
        {
            auto& spare = spare_pipes();
            std::lock_guard lock(spare.mutex);
            if (!spare.pipes.empty()) {
                d.pipe = spare.pipes.back();
                spare.pipes.pop_back();
                return true;
            }
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        d.pipe = {ends[0], ends[1], 0, false};
        if (large_pipes.fetch_add(1) < LARGE_PIPES &&
            ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(LARGE_PIPE)) >= static_cast<int>(LARGE_PIPE)) {
            d.pipe.capacity = LARGE_PIPE;
            d.pipe.large = true;
        } else {
            --large_pipes;
        }
        if (d.pipe.capacity == 0) {
            int size = ::fcntl(ends[1], F_GETPIPE_SZ);
            d.pipe.capacity = size > 0 ? static_cast<std::size_t>(size) : CARRY_CHUNK;
        }
        return true;
    }

    // An empty pipe goes back to the spares; one that still holds bytes is closed with them.
    static void put_pipe(Direction& d) {
        if (d.pipe.read < 0) return;
        if (d.held == 0 || d.copying) {
            auto& spare = spare_pipes();
            std::lock_guard lock(spare.mutex);
            if (spare.pipes.size() < SPARE_PIPES) {
                spare.pipes.push_back(std::exchange(d.pipe, {}));
                return;
            }
        }
        close_pipe(d.pipe);
    }

    // Falls back to copying: bytes already in the pipe move to the buffer, in order.
    bool to_copying(Direction& d) {
        d.buffer = std::make_unique<char[]>(CARRY_CHUNK);
        d.start = 0;
        std::size_t moved = 0;
        while (moved < d.held) {
            ssize_t n = ::read(d.pipe.read, d.buffer.get() + moved, d.held - moved);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            moved += static_cast<std::size_t>(n);
        }
        d.copying = true;
        put_pipe(d);
        return true;
    }

    void wait(Direction& d, Connection& socket, asio::socket_base::wait_type type) {
        socket.async_wait(type,
                          [self = shared_from_this(), &d, moves = moves_](const boost::system::error_code&) {
                              // Whatever woke the wait, the next call says what the socket holds. A wait from
                              // before the pair moved is over: the pair went on without it.
                              if (moves == self->moves_ && !self->finished_) self->advance(d);
                          });
    }

    // Moves the pair to the loop's next context, unless that is the one it is on already. The waits
    // outstanding here end unheard; both directions go on from where they were, there.
    bool move_on() {
        placed_ = true;
        auto next = new_strand();
        if (&next.context() == &strand_.context()) return false;
        ++moves_;
        strand_ = std::move(next);
        a_ = adopt(a_, strand_);
        b_ = adopt(b_, strand_);
        asio::post(strand_, [self = shared_from_this()] {
            for (Direction* d : {&self->ab_, &self->ba_}) {
                if (d->done && d->at_end && !self->other(*d).done) self->watch_hang_up(*d);
                self->advance(*d);
            }
        });
        return true;
    }

    Direction& other(Direction& d) { return &d == &ab_ ? ba_ : ab_; }

    void advance(Direction& d) {
        if (d.done || finished_) return;
        int from = d.from.native_handle();
        int to = d.to.native_handle();
        for (;;) {
            if (d.held > 0) {
                ssize_t n = d.copying ? ::send(to, d.buffer.get() + d.start, d.held, MSG_NOSIGNAL)
                                      : ::splice(d.pipe.read, nullptr, to, nullptr, d.held,
                                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n > 0) {
                    d.held -= static_cast<std::size_t>(n);
                    d.start += static_cast<std::size_t>(n);
                    carried_ += static_cast<std::size_t>(n);
                    continue;
                }
                int error = n < 0 ? errno : EPIPE;
                if (error == EINTR) continue;
                if (would_block(error)) return wait(d, d.to, asio::socket_base::wait_write);
                if (!d.copying && cannot_splice(error) && to_copying(d)) continue;
                return end(d);
            }
            if (d.at_end) return end(d);
            if (!placed_ && carried_ >= BUSY_AFTER && move_on()) return;
            // Without a pipe (no descriptors left for one) the bytes are copied.
            if (!d.copying && !take_pipe(d)) d.copying = true;
            if (d.copying && !d.buffer) d.buffer = std::make_unique<char[]>(CARRY_CHUNK);
            ssize_t n = d.copying ? ::recv(from, d.buffer.get(), CARRY_CHUNK, 0)
                                  : ::splice(from, nullptr, d.pipe.write, nullptr, d.pipe.capacity,
                                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                d.held = static_cast<std::size_t>(n);
                d.start = 0;
                continue;
            }
            if (n == 0) {
                d.at_end = true;
                continue;
            }
            int error = errno;
            if (error == EINTR) continue;
            if (would_block(error)) {
                put_pipe(d);  // idle until the source has more
                return wait(d, d.from, asio::socket_base::wait_read);
            }
            if (!d.copying && cannot_splice(error)) {
                d.copying = true;
                put_pipe(d);
                continue;
            }
            return abort();
        }
    }

    // One direction is over: its sink hears the end of stream.
    void end(Direction& d) {
        d.done = true;
        put_pipe(d);
        boost::system::error_code ignored;
        d.to.shutdown(asio::socket_base::shutdown_send, ignored);
        if (other(d).done) return finish();
        if (d.at_end) watch_hang_up(d);
    }

    // The source said all it had to say and the other direction still writes to it. Should it vanish
    // now, no write may come to tell: its error or hang-up does.
    void watch_hang_up(Direction& d) {
        d.from.async_wait(asio::socket_base::wait_error, [self = shared_from_this(), moves = moves_](
                                                             const boost::system::error_code& error) {
            if (!error && moves == self->moves_ && !self->finished_) self->abort();
        });
    }

    void abort() {
        ab_.done = true;
        ba_.done = true;
        finish();
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        boost::system::error_code ignored;
        a_.close(ignored);
        b_.close(ignored);
        if (ended_) std::exchange(ended_, {})();
    }

    bool placed_;  // on the context it stays on
    Strand strand_;
    Connection a_;
    Connection b_;
    Direction ab_;
    Direction ba_;
    std::move_only_function<void()> ended_;
    bool finished_ = false;
    std::size_t carried_ = 0;  // both ways, while not placed
    // How often the pair moved: a handler from before a move belongs to the context it left. Set only
    // before the handlers it tells apart are queued.
    unsigned moves_ = 0;
};

}  // namespace

Strand strand_for(Connection& connection) {
    auto* context = loop().running(connection.get_executor());
    if (!context) return new_strand();
    if (const auto* own = connection.get_executor().target<Strand>()) return *own;
    return asio::make_strand(*context);
}

asio::io_context& net_context() {
    return loop().pick();
}

std::size_t net_threads() {
    return loop().lanes.size();
}

Strand new_strand() {
    return asio::make_strand(net_context());
}

Connection adopt(Connection& connection, const Strand& strand) {
    boost::system::error_code error;
    if (const auto* own = connection.get_executor().target<Strand>(); own && *own == strand) {
        // Already there: it stays registered with its context's reactor as it is.
        if (connection.is_open() && !connection.native_non_blocking())
            connection.native_non_blocking(true, error);
        return std::move(connection);
    }
    Connection adopted(strand);
    if (!connection.is_open()) return adopted;
    auto protocol = connection.local_endpoint(error).protocol();
    if (error) return adopted;
    int fd = connection.release(error);
    if (error) return adopted;
    adopted.assign(protocol, fd, error);
    if (error) {
        ::close(fd);
        return adopted;
    }
    // splice(2) follows the sockets' own blocking mode; the loop must never block in it.
    adopted.native_non_blocking(true, error);
    return adopted;
}

void carry(Connection a, Connection b, std::move_only_function<void()> ended, Carry how) {
    std::make_shared<Carried>(std::move(a), std::move(b), std::move(ended), how)->start();
}

void forward(Connection accepted, const asio::generic::stream_protocol::endpoint& to,
             std::move_only_function<void()> ended,
             std::move_only_function<void(const boost::system::error_code&)> failed) {
    struct Forwarding {
        Connection accepted;
        Connection out;
        std::move_only_function<void()> ended;
        std::move_only_function<void(const boost::system::error_code&)> failed;
    };
    auto strand = strand_for(accepted);
    auto state = std::make_shared<Forwarding>(Forwarding{.accepted = adopt(accepted, strand),
                                                         .out = Connection(strand),
                                                         .ended = std::move(ended),
                                                         .failed = std::move(failed)});
    state->out.async_connect(to, [state](const boost::system::error_code& error) {
        if (!error) return carry(std::move(state->accepted), std::move(state->out), std::move(state->ended));
        if (state->failed) std::exchange(state->failed, {})(error);
        boost::system::error_code ignored;
        state->accepted.close(ignored);
        state->out.close(ignored);
        if (state->ended) std::exchange(state->ended, {})();
    });
}

asio::generic::stream_protocol::endpoint loopback_endpoint(std::uint16_t port) {
    return asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port);
}

std::optional<asio::generic::stream_protocol::endpoint> unix_endpoint(const std::filesystem::path& path) {
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    return asio::local::stream_protocol::endpoint(path.native());
}

}  // namespace tolvane::proxy
