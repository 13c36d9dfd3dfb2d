/*
 * Accepts connections on the event loop, counts each against a limit, and passes it with its slot
 * to an answerer. `Listening::start` makes the folder and both listeners, then runs one AcceptLoop
 * on each, the two sharing one SandboxSlots. Pending handlers hold a shared pointer to the loop's
 * State, so it outlives an AcceptLoop destroyed meanwhile; `stopped`, read under the State's
 * mutex, tells a late handler to do nothing. A taken slot travels in a Held, whose destructor
 * returns it to its own set and then to the set above.
 */
#include "proxy/listening.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "base/removed_at_exit.hpp"
#include "proxy/carry.hpp"

namespace tolvane::proxy {

// Counts the slot here first and only then asks `above_`, with this mutex released, so two sets'
// mutexes are never held together. While the wider set is asked, the slot already counts: another
// caller may be refused by a slot that is then returned.
bool ConnectionSlots::take() {
    {
        std::lock_guard lock(mutex_);
        if (used_ >= limit_) return false;
        ++used_;
    }
    if (above_ && !above_->take()) {
        std::lock_guard lock(mutex_);
        --used_;
        return false;
    }
    return true;
}

// Call this once for each `take` that gave true. `used_` is unsigned, so one call too many at 0
// would wrap to the largest value and every later `take` would be refused.
void ConnectionSlots::give_back() {
    {
        std::lock_guard lock(mutex_);
        --used_;
    }
    if (above_) above_->give_back();
}

// Callers get a copy of the shared pointer, so a set that keeps it as `above_` keeps the ceiling
// alive as long as itself.
std::shared_ptr<ConnectionSlots> process_connection_slots() {
    static const auto slots = std::make_shared<ConnectionSlots>(PROCESS_CONNECTION_LIMIT);
    return slots;
}

namespace {

// The mount namespace of the process at the other end of a Unix-domain connection ("mnt:[4026531841]"),
// or empty when it can't be told.
std::string peer_namespace(Connection& connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The call can succeed and still report pid 0, as for a TCP socket, so the pid is checked as
    // well.
    if (::getsockopt(connection.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return {};
    std::error_code error;
    // Fails when the peer has exited or its /proc entry may not be read; the empty result then
    // stands for an untold peer.
    auto link = std::filesystem::read_symlink("/proc/" + std::to_string(peer.pid) + "/ns/mnt", error);
    return error ? std::string() : link.string();
}

}  // namespace

// The map holds weak pointers only, so a set lives through the pointer returned here and the Held
// made from it. An empty namespace is a key like any other, which is how untold peers come to
// share a set.
std::shared_ptr<ConnectionSlots> SandboxSlots::of(Connection& connection) {
    std::string sandbox = peer_namespace(connection);
    std::lock_guard lock(mutex_);
    // Sandboxes come and go: the entries of those whose connections have all ended go with them.
    std::erase_if(by_sandbox_, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = by_sandbox_.find(sandbox); found != by_sandbox_.end()) {
        // The last Held may go without `mutex_`, so an entry that survived the sweep can still
        // have expired by now. It is then overwritten below with a set that starts at 0.
        if (auto slots = found->second.lock()) return slots;
    }
    auto slots = std::make_shared<ConnectionSlots>(per_sandbox_, above_);
    by_sandbox_[sandbox] = slots;
    return slots;
}

std::size_t ConnectionSlots::used() {
    std::lock_guard lock(mutex_);
    return used_;
}

// The slot held so far is given back first; a defaulted move would drop the pointer and leave that
// slot counted for good. Without the self-check, a slot still held would be given back.
Held& Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        if (slots_) slots_->give_back();
        slots_ = std::move(other.slots_);
    }
    return *this;
}

Held::~Held() {
    if (slots_) slots_->give_back();
}

// lstat doesn't follow a symbolic link, so a link to a socket counts as no socket. On nullopt
// errno tells why, which `Proxy::start_on` reads for its error.
std::optional<SocketFile> socket_file(const std::filesystem::path& path) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) return std::nullopt;
    if (!S_ISSOCK(found.st_mode)) {
        errno = ENOTSOCK;
        return std::nullopt;
    }
    return SocketFile{found.st_dev, found.st_ino};
}

void raise_descriptor_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
}

namespace {

// Failures that pass once descriptors, memory or threads are free again.
bool exhausted(const boost::system::error_code& error) {
    int code = error.value();
    // The category is compared too, since the same number means something else in another one.
    return error.category() == boost::system::system_category() &&
           (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

}  // namespace

struct AcceptLoop::State : std::enable_shared_from_this<State> {
    State(Listener given, std::shared_ptr<const Answer> answerer_, std::shared_ptr<ConnectionSlots> slots_,
          std::shared_ptr<SandboxSlots> by_sandbox_)
        : context(net_context()),
          listener(context),
          pause_timer(listener.get_executor()),
          answerer(std::move(answerer_)),
          slots(std::move(slots_)),
          by_sandbox(std::move(by_sandbox_)) {
        // The listener moves onto the event loop, whatever context made it.
        boost::system::error_code error;
        // The protocol is read while `given` still owns the descriptor; after the release there is
        // no endpoint to ask.
        auto protocol = given.local_endpoint(error).protocol();
        int fd = error ? -1 : given.release(error);
        if (fd >= 0) listener.assign(protocol, fd, error);
        // Between release and a successful assign neither object owns the descriptor, so a failed
        // assign has to close it here. `listener` then stays closed and `accept_next` does
        // nothing.
        if (error && fd >= 0) ::close(fd);
    }

    // Calls on the listener and the timer happen under the mutex: the loop's handlers and the
    // destructor may run on different threads.
    void accept_next() {
        if (stopped || !listener.is_open()) return;
        // Each connection comes on a strand of its own on the listener's context, where its answerer
        // sets it up.
        listener.async_accept(
            boost::asio::make_strand(context),
            [self = shared_from_this()](
                const boost::system::error_code& error,
                boost::asio::basic_stream_socket<boost::asio::generic::stream_protocol, Strand> connection) {
                self->accepted(error, Connection(std::move(connection)));
            });
    }

    // Sorts the outcome into retry at once, pause, end, or serve. One accept is pending at a time,
    // and each branch that goes on starts the next.
    void accepted(const boost::system::error_code& error, Connection connection) {
        using namespace std::chrono_literals;
        constexpr auto longest_pause = 1000ms;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            if (error == boost::asio::error::interrupted || error == boost::asio::error::try_again ||
                error == boost::asio::error::connection_aborted) {
                accept_next();
                return;
            }
            if (error && exhausted(error)) {
                // The waiting connection stays in the backlog, so accepting again at once would
                // fail in a busy loop. Failures in a row wait 10, 20, 40 and so on to 640 ms, then
                // 1000 ms each; a successful accept sets the pause back to 10 ms.
                pause_timer.expires_after(pause);
                pause = std::min(pause * 2, longest_pause);
                pause_timer.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
                    // An error here means that the destructor cancelled the timer. A handler
                    // already queued by then gets no error, and is caught by `stopped` in
                    // `accept_next`.
                    if (waited) return;
                    std::lock_guard again(self->mutex);
                    self->accept_next();
                });
                return;
            }
            if (error) {
                stopped = true;
                boost::system::error_code ignored;
                listener.close(ignored);
                return;
            }
            pause = 10ms;
            accept_next();
        }
        // From here on the mutex is free: reading /proc and starting the answer hold up neither
        // the next accept nor the destructor.
        auto counted = by_sandbox ? by_sandbox->of(connection) : slots;
        if (counted && !counted->take()) return;  // closed as it goes out of scope
        // Built only after `take` succeeded, since its destructor gives a slot back. With no limit
        // set, `counted` is null and this holds nothing.
        Held held(std::move(counted));
        try {
            answerer->answer(std::move(connection), std::move(held));
        } catch (const std::exception&) {
            // The connection closes; nobody is waiting to hear why.
        }
    }

    std::mutex mutex;
    bool stopped = false;
    std::chrono::milliseconds pause{10};
    // Members are initialised in this order: the listener is built on `context`, and the timer
    // takes the listener's executor.
    boost::asio::io_context& context;  // the listener's
    Listener listener;
    boost::asio::steady_timer pause_timer;
    std::shared_ptr<const Answer> answerer;
    // At most one of `slots` and `by_sandbox` is set; with neither, connections aren't counted.
    std::shared_ptr<ConnectionSlots> slots;
    std::shared_ptr<SandboxSlots> by_sandbox;
};

AcceptLoop::AcceptLoop(Listener listener, std::shared_ptr<const Answer> answerer,
                       std::shared_ptr<ConnectionSlots> slots)
    : state_(std::make_shared<State>(std::move(listener), std::move(answerer), std::move(slots), nullptr)) {
    // Once the first accept is started, its handler may run on a loop thread before this
    // constructor returns. The call can't move into State's constructor, where `shared_from_this`
    // doesn't work yet.
    std::lock_guard lock(state_->mutex);
    state_->accept_next();
}

AcceptLoop::AcceptLoop(Listener listener, std::shared_ptr<const Answer> answerer,
                       std::shared_ptr<SandboxSlots> slots)
    : state_(std::make_shared<State>(std::move(listener), std::move(answerer), nullptr, std::move(slots))) {
    std::lock_guard lock(state_->mutex);
    state_->accept_next();
}

// Doesn't wait for handlers: closing cancels the pending accept, whose handler runs later, finds
// `stopped` and returns.
AcceptLoop::~AcceptLoop() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    boost::system::error_code ignored;
    state_->listener.close(ignored);
    state_->pause_timer.cancel();
}

std::expected<std::filesystem::path, IoError> make_private_folder(std::string_view name,
                                                                  const std::filesystem::path& parent) {
    std::string pattern = (parent / ("tolvane-" + std::string(name) + "-XXXXXX")).string();
    // mkdtemp writes the chosen characters over the X's in place and creates the folder with mode
    // 0700, so `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(
            IoError{"make a private folder in " + parent.string(), {errno, std::system_category()}});
    remove_at_exit(pattern);
    return std::filesystem::path(pattern);
}

// lstat keeps a symbolic link from passing for the folder. Mode 0700 leaves no group or other bits
// and passes; 0750 leaves 0050 and fails.
bool private_folder_stands(const std::filesystem::path& folder) {
    struct stat found {};
    return ::lstat(folder.c_str(), &found) == 0 && S_ISDIR(found.st_mode) && found.st_uid == ::geteuid() &&
           (found.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::expected<Listening, IoError> Listening::start(std::string_view name,
                                                   std::shared_ptr<const Answer> answerer,
                                                   const std::filesystem::path& parent) {
    // A listener kept for the whole run (the process-wide proxies are never destroyed, since detached
    // threads may still use them as the process exits) leaves no folder behind when the process ends.
    auto folder = make_private_folder(name, parent);
    if (!folder) return std::unexpected(folder.error());

    raise_descriptor_limit();
    Listening made;
    made.dir_ = std::move(*folder);
    made.socket_ = made.dir_ / (std::string(name) + ".sock");
    // From here on a failure leaves through `made`, whose destructor removes the folder.
    auto unix_listener = listen_unix(made.socket_);
    if (!unix_listener) return std::unexpected(unix_listener.error());
    // Port 0 lets the system choose a free port, which `bound_port` reads back.
    auto tcp_listener = listen_loopback(0);
    if (!tcp_listener) return std::unexpected(tcp_listener.error());
    auto port = bound_port(*tcp_listener);
    if (!port) return std::unexpected(port.error());
    made.port_ = *port;

    // Both listeners stand before either loop starts, so no connection is answered by a pair that
    // then fails to start.
    auto slots = std::make_shared<SandboxSlots>(CONNECTION_LIMIT);
    made.tcp_ = std::make_unique<AcceptLoop>(std::move(*tcp_listener), answerer, slots);
    made.unix_ = std::make_unique<AcceptLoop>(std::move(*unix_listener), std::move(answerer), slots);
    return made;
}

// `dir_` must be left empty, not just moved from, or the old object's `stop` could remove the
// folder that now belongs to this one.
Listening::Listening(Listening&& other) noexcept
    : socket_(std::exchange(other.socket_, {})),
      dir_(std::exchange(other.dir_, {})),
      port_(std::exchange(other.port_, 0)),
      tcp_(std::move(other.tcp_)),
      unix_(std::move(other.unix_)) {}

Listening& Listening::operator=(Listening&& other) noexcept {
    if (this != &other) {
        stop();
        socket_ = std::exchange(other.socket_, {});
        dir_ = std::exchange(other.dir_, {});
        port_ = std::exchange(other.port_, 0);
        tcp_ = std::move(other.tcp_);
        unix_ = std::move(other.unix_);
    }
    return *this;
}

Listening::~Listening() {
    stop();
}

// Clearing `dir_` makes a second call harmless, and an object moved from or never given a folder
// skips the removal.
void Listening::stop() {
    tcp_.reset();
    unix_.reset();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        keep_at_exit(dir_);
        dir_.clear();
    }
}

}  // namespace tolvane::proxy
