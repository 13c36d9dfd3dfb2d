#include "proxy/proxy.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>

#include "lasting.hpp"
#include "models/text.hpp"
#include "proxy/carry.hpp"
#include "proxy/handover.hpp"
#include "proxy/unreachable.hpp"
#include "telemetry.hpp"

namespace tolvane::proxy {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace {

struct Queued {
    std::string owner;
    std::string host;
    std::string target;
};

// Refusals not yet taken, in arrival order.
struct RefusedQueue {
    std::mutex mutex;
    std::deque<Queued> entries;
};

RefusedQueue& refused_queue() {
    static Lasting<RefusedQueue> queue;
    return queue.get();
}

// (project part of the owner label, lower-cased host) pairs already logged at info level.
struct LoggedRefusals {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> seen;
    std::deque<std::pair<std::string, std::string>> order;  // `seen` oldest first
};

LoggedRefusals& logged_refusals() {
    static Lasting<LoggedRefusals> logged;
    return logged.get();
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view project_part(std::string_view owner) {
    return owner.substr(0, owner.find('/'));
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string_view trim_brackets(std::string_view host) {
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    return host;
}

void queue_refused(const std::optional<std::string>& owner, std::string_view host, std::string_view target) {
    if (!owner) return;
    auto& queue = refused_queue();
    std::lock_guard lock(queue.mutex);
    queue.entries.push_back({*owner, ascii_lower(host), std::string(target)});
    while (queue.entries.size() > REFUSED_LIMIT) queue.entries.pop_front();
}

std::string forbidden_body(std::string_view target) {
    return fmt::format(
        "Tolvane's sandbox doesn't let runs reach {}; a project can allow a host in its settings", target);
}

std::string reply_text(std::string_view status, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, body.size(), body);
}

// The program's end of a tunnel is always on this machine. Left to the system, its receive buffer starts
// small and grows with what each round trip reads, so a program sending in bulk waits on every turn of
// the proxy's; a few megabytes from the start let it send ahead while the proxy moves the bytes on, with
// fewer wakeups on both sides. Only where the system allows that much: a fixed buffer any smaller would
// hold the program back more than the growing one.
constexpr int PROGRAM_RECEIVE_BUFFER = 2 << 20;

bool wide_buffer_allowed() {
    static const bool allowed = [] {
        std::ifstream limit("/proc/sys/net/core/rmem_max");
        long most = 0;
        return static_cast<bool>(limit >> most) && most >= PROGRAM_RECEIVE_BUFFER;
    }();
    return allowed;
}

void widen_receive_buffer(Connection& connection) {
    if (!wide_buffer_allowed()) return;
    int size = PROGRAM_RECEIVE_BUFFER;
    ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Names are looked up on threads of their own: the system's resolver blocks, at times for seconds, and
// must not hold up the event loop or other tunnels' look-ups.
asio::thread_pool& resolvers() {
    static Lasting<asio::thread_pool> pool(4);
    return pool.get();
}

// One proxy connection from its request head to its tunnel, every step on the connection's strand.
class Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    Exchange(const Tunnel& tunnel, Connection& client, Held held)
        : strand_(strand_for(client)),
          client_(adopt(client, strand_)),
          timer_(strand_),
          held_(std::move(held)),
          hosts_(tunnel.hosts),
          owner_(tunnel.owner),
          port_(tunnel.port),
          limit_(tunnel.connect_limit) {
        boost::system::error_code error;
        auto local = client_.local_endpoint(error);
        over_unix_ = !error && local.protocol().family() == AF_UNIX;
    }

    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] {
            // A client that sends nothing must not hold a descriptor and a slot for ever.
            self->timer_.expires_after(self->limit_);
            self->timer_.async_wait([self](const boost::system::error_code& error) {
                if (!error && self->reading_) self->drop();
            });
            self->take_lines();
        });
    }

  private:
    // Reads the request head line by line. The connection is dropped when the stream fails or ends
    // first, when the head is not UTF-8, or when it grows beyond the limit; the partial line is bounded
    // too, so a client that never sends a line feed can't make the proxy hold more than the limit.
    void take_lines() {
        for (;;) {
            auto end = pending_.find('\n');
            if (end == std::string::npos) break;
            std::string_view line(pending_.data(), end + 1);
            if (!models::is_utf8(line)) return drop();
            head_.append(line);
            pending_.erase(0, end + 1);
            if (head_.size() > HEAD_LIMIT) return drop();
            if (head_.ends_with("\r\n\r\n") || head_.ends_with("\n\n")) {
                reading_ = false;
                timer_.cancel();
                return decide();
            }
        }
        if (head_.size() + pending_.size() > HEAD_LIMIT) return drop();
        if (over_unix_) return take_first();
        client_.async_read_some(
            asio::buffer(buffer_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t got) {
                if (!self->reading_) return;
                if (error == asio::error::interrupted) return self->take_lines();
                if (error || got == 0) return self->drop();
                self->pending_.append(self->buffer_.data(), got);
                self->take_lines();
            });
    }

    // A connection to the Unix-domain socket is a relay's: its first message either starts a request
    // carried over it, or hands over the sandboxed program's own connection, which the exchange then
    // goes on with in its place.
    void take_first() {
        client_.async_wait(asio::socket_base::wait_read,
                           [self = shared_from_this()](const boost::system::error_code& error) {
                               if (!self->reading_) return;
                               if (error == asio::error::interrupted) return self->take_first();
                               if (error) return self->drop();
                               self->read_first();
                           });
    }

    void read_first() {
        auto first = proxy::read_first(client_, buffer_);
        switch (first.kind) {
            case FirstRead::Kind::Again:
                return take_first();
            case FirstRead::Kind::Refused:
            case FirstRead::Kind::Ended:
                return drop();
            case FirstRead::Kind::Bytes:
                over_unix_ = false;
                pending_.append(buffer_.data(), first.got);
                return take_lines();
            case FirstRead::Kind::Handed: {
                over_unix_ = false;
                boost::system::error_code ignored;
                client_.close(ignored);
                client_ = adopt(*first.handed, strand_);
                if (!client_.is_open()) return drop();
                return take_lines();
            }
        }
    }

    void decide() {
        std::string_view request_line(head_);
        request_line = request_line.substr(0, request_line.find('\n'));
        if (request_line.ends_with('\r')) request_line.remove_suffix(1);
        auto words = words_of(request_line);
        if (words.size() < 2) return reply("400 Bad Request", "that isn't a request");
        if (!equal_ignoring_case(words[0], "CONNECT"))
            return reply("405 Method Not Allowed", "Tolvane's sandbox only lets HTTPS out, through CONNECT");

        target_ = words[1];
        auto colon = target_.rfind(':');
        if (colon == std::string::npos) {
            log_refusal(owner_, target_, std::nullopt);
            return reply("403 Forbidden", forbidden_body(target_));
        }
        host_ = trim_brackets(std::string_view(target_).substr(0, colon));
        auto asked_port = read_port(std::string_view(target_).substr(colon + 1));
        if (!asked_port || *asked_port != port_) {
            log_refusal(owner_, host_, asked_port);
            return reply("403 Forbidden", forbidden_body(target_));
        }
        if (!host_allowed(host_, hosts_)) return refuse_host();

        // An address needs no lookup: it is connected to at once, with no trip through the resolvers'
        // threads and back.
        boost::system::error_code not_literal;
        auto literal = asio::ip::make_address(host_, not_literal);
        if (!not_literal)
            return resolved({}, tcp::resolver::results_type::create(tcp::endpoint(literal, port_), host_,
                                                                    std::to_string(port_)));

        asio::post(resolvers(), [self = shared_from_this()] {
            tcp::resolver resolver(blocking_context());
            boost::system::error_code error;
            auto found = resolver.resolve(self->host_, std::to_string(self->port_),
                                          tcp::resolver::numeric_service, error);
            asio::post(self->strand_,
                       [self, error, found = std::move(found)] { self->resolved(error, found); });
        });
    }

    void refuse_host() {
        log_refusal(owner_, host_, port_);
        queue_refused(owner_, host_, target_);
        note_unreachable(owner_, target_, "not a host the project allows");
        reply("403 Forbidden", forbidden_body(target_));
    }

    void resolved(const boost::system::error_code& error, const tcp::resolver::results_type& found) {
        if (error || found.empty()) {
            note_unreachable(owner_, target_, error ? error.message() : "the name has no address");
            return drop();
        }
        // This machine's own services are reached through the port bridges only. A name pointed at
        // them (whoever controls its DNS can) is refused; an address literal on the list was allowed on
        // purpose.
        boost::system::error_code not_literal;
        (void)asio::ip::make_address(host_, not_literal);
        if (not_literal && std::any_of(found.begin(), found.end(), [](const auto& entry) {
                return local_address(entry.endpoint().address());
            }))
            return refuse_host();

        upstream_.emplace(strand_);
        connecting_ = true;
        timer_.expires_after(limit_);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
            if (waited || !self->connecting_) return;
            self->timed_out_ = true;
            boost::system::error_code ignored;
            self->upstream_->close(ignored);
        });
        upstream_->async_connect(found.begin()->endpoint(),
                                 [self = shared_from_this()](const boost::system::error_code& failed) {
                                     self->connected(failed);
                                 });
    }

    void connected(const boost::system::error_code& failed) {
        connecting_ = false;
        timer_.cancel();
        if (timed_out_ || failed) {
            std::error_code why = timed_out_ ? std::error_code(ETIMEDOUT, std::system_category())
                                             : std::error_code(failed.value(), std::system_category());
            note_unreachable(owner_, target_, why.message());
            return reply("502 Bad Gateway", fmt::format("can't reach {}: {}", target_, why.message()));
        }
        asio::async_write(client_, asio::buffer(ESTABLISHED),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error) return self->drop();
                              self->send_early();
                          });
    }

    // The bytes the client sent after its head reach the upstream before anything else.
    void send_early() {
        head_.clear();
        head_.shrink_to_fit();
        if (pending_.empty()) return open_tunnel();
        asio::async_write(*upstream_, asio::buffer(pending_),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error) return self->drop();
                              self->open_tunnel();
                          });
    }

    void open_tunnel() {
        pending_.clear();
        pending_.shrink_to_fit();
        widen_receive_buffer(client_);
        carry(std::move(client_), Connection(std::move(*upstream_)), [held = std::move(held_)] {});
    }

    // Writes one plain-text reply, ends sending and closes.
    void reply(std::string_view status, std::string_view body) {
        reply_ = reply_text(status, body);
        asio::async_write(client_, asio::buffer(reply_),
                          [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
                              boost::system::error_code ignored;
                              self->client_.shutdown(asio::socket_base::shutdown_send, ignored);
                              self->drop();
                          });
    }

    void drop() {
        reading_ = false;
        boost::system::error_code ignored;
        timer_.cancel();
        client_.close(ignored);
        if (upstream_) upstream_->close(ignored);
    }

    Strand strand_;
    Connection client_;
    asio::steady_timer timer_;
    Held held_;
    std::vector<std::string> hosts_;
    std::optional<std::string> owner_;
    std::uint16_t port_;
    std::chrono::milliseconds limit_;

    bool reading_ = true;
    bool over_unix_ = false;  // the first read is still to come, over a Unix-domain socket
    std::string head_;        // the request head, up to and including its blank line
    std::string pending_;     // read after the head's last complete line; after the head, the early bytes
    std::array<char, HEAD_LIMIT> buffer_;
    std::string target_;
    std::string host_;
    std::string reply_;
    std::optional<tcp::socket> upstream_;
    bool connecting_ = false;
    bool timed_out_ = false;
};

}  // namespace

void Tunnel::answer(Connection client, Held held) const {
    std::make_shared<Exchange>(*this, client, std::move(held))->start();
}

std::expected<Proxy, IoError> Proxy::start_on(std::vector<std::string> hosts, std::uint16_t port,
                                              std::optional<std::string> owner,
                                              const std::filesystem::path& parent,
                                              std::chrono::milliseconds connect_limit) {
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    auto tunnel = std::make_shared<Tunnel>();
    tunnel->hosts = std::move(hosts);
    tunnel->owner = std::move(owner);
    tunnel->port = port;
    tunnel->connect_limit = connect_limit;
    auto listening = Listening::start("proxy", std::move(tunnel), parent);
    if (!listening) return std::unexpected(listening.error());
    auto made = socket_file(listening->socket());
    if (!made)
        return std::unexpected(
            IoError{"look at " + listening->socket().string(), {errno, std::system_category()}});
    return Proxy(std::move(*listening), *made);
}

bool Proxy::socket_in_place() const {
    return socket_file(socket()) == socket_file_;
}

Proxies::Proxies(std::optional<std::filesystem::path> parent) : parent_(std::move(parent)) {}

std::expected<ProxyAddress, IoError> Proxies::address_for(const std::optional<std::string>& owner,
                                                          std::vector<std::string> hosts) {
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    Key key{owner, std::move(hosts)};
    std::lock_guard lock(mutex_);
    auto found = proxies_.find(key);
    if (found != proxies_.end() && found->second.socket_in_place())
        return ProxyAddress{found->second.port(), found->second.socket()};

    std::error_code no_folder;
    auto parent = parent_ ? *parent_ : std::filesystem::temp_directory_path(no_folder);
    if (no_folder) return std::unexpected(IoError{"find the system's temporary folder", no_folder});
    auto started = Proxy::start_on(key.second, HTTPS_PORT, owner, parent);
    if (!started) return std::unexpected(started.error());
    if (found != proxies_.end()) {
        // Programs already pointed at the old proxy's port keep it.
        replaced_.push_back(std::move(found->second));
        found->second = std::move(*started);
    } else {
        found = proxies_.emplace(std::move(key), std::move(*started)).first;
    }
    return ProxyAddress{found->second.port(), found->second.socket()};
}

Proxies& proxies() {
    static Lasting<Proxies> registry;
    return registry.get();
}

std::expected<std::uint16_t, IoError> proxy_port_for(const std::optional<std::string>& owner,
                                                     const std::vector<std::string>& hosts) {
    auto address = proxies().address_for(owner, hosts);
    if (!address) return std::unexpected(address.error());
    return address->port;
}

bool refuse(Connection& connection, std::string_view status, std::string_view body) {
    bool written = write_all(connection, reply_text(status, body));
    boost::system::error_code ignored;
    connection.shutdown(asio::socket_base::shutdown_send, ignored);
    connection.close(ignored);
    return written;
}

namespace {

// Whether `address` is one of this machine's own, on any of its interfaces (read afresh: they come and
// go with networks and containers).
bool own_address(const asio::ip::address& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    for (ifaddrs* entry = list; entry != nullptr && !own; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        if (entry->ifa_addr->sa_family == AF_INET && address.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            own = address.to_v4().to_uint() == ntohl(in->sin_addr.s_addr);
        } else if (entry->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            auto bytes = address.to_v6().to_bytes();
            own = std::memcmp(bytes.data(), in->sin6_addr.s6_addr, bytes.size()) == 0;
        }
    }
    ::freeifaddrs(list);
    return own;
}

}  // namespace

bool local_address(const asio::ip::address& address) {
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return local_address(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
        auto bytes = v6.to_bytes();
        bool unique_local = (bytes[0] & 0xfe) == 0xfc;  // fc00::/7
        return v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_site_local() ||
               unique_local || own_address(address);
    }
    auto bytes = address.to_v4().to_bytes();
    bool loopback_or_link = bytes[0] == 127 || bytes[0] == 0 || (bytes[0] == 169 && bytes[1] == 254);
    // The private networks, where a host's own services and its neighbours' answer (a container's or a
    // virtual machine's host among them), and the carrier-grade shared range.
    bool private_network = bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xf0) == 16) ||
                           (bytes[0] == 192 && bytes[1] == 168) ||
                           (bytes[0] == 100 && (bytes[1] & 0xc0) == 64);
    return loopback_or_link || private_network || own_address(address);
}

bool host_allowed(std::string_view host, const std::vector<std::string>& hosts) {
    // No host name holds a control byte, and the resolver stops reading at a NUL: "a.com\0.b.com"
    // must not pass as a name below b.com and then be looked up as a.com.
    if (std::any_of(host.begin(), host.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }))
        return false;
    while (host.ends_with('.')) host.remove_suffix(1);
    std::string wanted = ascii_lower(host);
    for (const auto& entry : hosts) {
        std::string allowed = ascii_lower(entry);
        if (allowed.starts_with("*.")) {
            std::string_view domain = std::string_view(allowed).substr(1);  // ".example.com"
            if (wanted.size() > domain.size() && wanted.ends_with(domain)) return true;
        } else if (allowed == wanted) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint16_t> local_port(std::string_view entry) {
    auto colon = entry.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!equal_ignoring_case(entry.substr(0, colon), "localhost")) return std::nullopt;
    auto port = read_port(entry.substr(colon + 1));
    if (!port || *port == 0) return std::nullopt;
    return port;
}

void log_refusal(const std::optional<std::string>& owner, std::string_view host,
                 std::optional<std::uint16_t> port) {
    std::string_view label = owner ? std::string_view(*owner) : std::string_view("none");
    auto slash = label.find('/');
    std::string_view project = label.substr(0, slash);
    std::optional<std::string_view> task;
    if (slash != std::string_view::npos) task = label.substr(slash + 1);
    std::string_view shown = project;
    if (project.starts_with("project-") && project.size() >= 16) shown = project.substr(8, 8);

    bool first;
    {
        auto& logged = logged_refusals();
        std::lock_guard lock(logged.mutex);
        std::pair<std::string, std::string> key(std::string(project), ascii_lower(host));
        first = logged.seen.insert(key).second;
        if (first) {
            logged.order.push_back(std::move(key));
            if (logged.order.size() > LOGGED_LIMIT) {
                logged.seen.erase(logged.order.front());
                logged.order.pop_front();
            }
        }
    }
    auto level = first ? telemetry::Level::Info : telemetry::Level::Trace;
    auto message = first ? "host refused" : "host refused again";
    std::string port_text = port ? std::to_string(*port) : "none";
    if (task)
        telemetry::event(level, LOG_TARGET, message,
                         {{"host", host}, {"port", port_text}, {"project", shown}, {"task", *task}});
    else
        telemetry::event(level, LOG_TARGET, message,
                         {{"host", host}, {"port", port_text}, {"project", shown}});
}

std::vector<RefusedHost> take_refused(std::string_view project) {
    auto& queue = refused_queue();
    std::vector<RefusedHost> taken;
    std::lock_guard lock(queue.mutex);
    auto kept = std::stable_partition(queue.entries.begin(), queue.entries.end(), [&](const Queued& entry) {
        return project_part(entry.owner) != project;
    });
    for (auto it = kept; it != queue.entries.end(); ++it)
        taken.push_back({std::move(it->host), std::move(it->target)});
    queue.entries.erase(kept, queue.entries.end());
    return taken;
}

std::string owner_on_task(const models::ProjectId& project, const models::TaskId& task) {
    return project.to_string() + "/" + task.short_form();
}

}  // namespace tolvane::proxy
