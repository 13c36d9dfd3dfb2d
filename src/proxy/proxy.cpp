#include "proxy/proxy.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <set>

#include "models/text.hpp"
#include "proxy/lasting.hpp"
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

struct Head {
    std::string text;   // the request head, up to and including its blank line
    std::string early;  // bytes the client sent after it that were already read
};

// Reads the request head line by line. None when the stream fails or ends first, when the head is not
// UTF-8, or when it grows beyond the limit; the partial line is bounded too, so a client that never
// sends a line feed can't make the proxy hold more than the limit.
std::optional<Head> read_head(Connection& client, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string head;
    std::string pending;
    std::array<char, HEAD_LIMIT> buffer;
    for (;;) {
        auto end = pending.find('\n');
        if (end == std::string::npos) {
            if (head.size() + pending.size() > HEAD_LIMIT) return std::nullopt;
            // A client that sends nothing must not hold a thread and a descriptor for ever.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{.fd = client.native_handle(), .events = POLLIN, .revents = 0};
            int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return std::nullopt;
            boost::system::error_code error;
            std::size_t got = client.read_some(asio::buffer(buffer), error);
            if (error == asio::error::interrupted) continue;
            if (error || got == 0) return std::nullopt;
            pending.append(buffer.data(), got);
            continue;
        }
        std::string_view line(pending.data(), end + 1);
        if (!models::is_utf8(line)) return std::nullopt;
        head.append(line);
        pending.erase(0, end + 1);
        if (head.size() > HEAD_LIMIT) return std::nullopt;
        if (head.ends_with("\r\n\r\n") || head.ends_with("\n\n"))
            return Head{std::move(head), std::move(pending)};
    }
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

void refuse_target(Connection& client, std::string_view target) {
    refuse(
        client, "403 Forbidden",
        fmt::format("Tolvane's sandbox doesn't let runs reach {}; a project can allow a host in its settings",
                    target));
}

}  // namespace

void Tunnel::answer(Connection client) const {
    auto head = read_head(client, connect_limit);
    if (!head) return;

    std::string_view request_line(head->text);
    request_line = request_line.substr(0, request_line.find('\n'));
    if (request_line.ends_with('\r')) request_line.remove_suffix(1);
    auto words = words_of(request_line);
    if (words.size() < 2) {
        refuse(client, "400 Bad Request", "that isn't a request");
        return;
    }
    if (!equal_ignoring_case(words[0], "CONNECT")) {
        refuse(client, "405 Method Not Allowed", "Tolvane's sandbox only lets HTTPS out, through CONNECT");
        return;
    }

    std::string_view target = words[1];
    auto colon = target.rfind(':');
    if (colon == std::string_view::npos) {
        log_refusal(owner, target, std::nullopt);
        refuse_target(client, target);
        return;
    }
    std::string host(trim_brackets(target.substr(0, colon)));
    auto asked_port = read_port(target.substr(colon + 1));
    if (!asked_port || *asked_port != port) {
        log_refusal(owner, host, asked_port);
        refuse_target(client, target);
        return;
    }
    if (!host_allowed(host, hosts)) {
        log_refusal(owner, host, port);
        queue_refused(owner, host, target);
        refuse_target(client, target);
        return;
    }

    tcp::resolver resolver(blocking_context());
    boost::system::error_code error;
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error || found.empty()) return;
    // This machine's own services are reached through the port bridges only. A name pointed at them
    // (whoever controls its DNS can) is refused; an address literal on the list was allowed on purpose.
    boost::system::error_code not_literal;
    (void)asio::ip::make_address(host, not_literal);
    if (not_literal && std::any_of(found.begin(), found.end(), [](const auto& entry) {
            return local_address(entry.endpoint().address());
        })) {
        log_refusal(owner, host, port);
        queue_refused(owner, host, target);
        refuse_target(client, target);
        return;
    }
    auto upstream = connect_tcp(found.begin()->endpoint(), connect_limit);
    if (!upstream) {
        refuse(client, "502 Bad Gateway",
               fmt::format("can't reach {}: {}", target, upstream.error().message()));
        return;
    }

    if (!write_all(client, ESTABLISHED)) return;
    if (!write_all(*upstream, head->early)) return;
    head.reset();
    (void)pipe(client, *upstream);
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
    return Proxy(std::move(*listening));
}

Proxies::Proxies(std::filesystem::path parent) : parent_(std::move(parent)) {}

std::expected<ProxyAddress, IoError> Proxies::address_for(const std::optional<std::string>& owner,
                                                          std::vector<std::string> hosts) {
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    Key key{owner, std::move(hosts)};
    std::lock_guard lock(mutex_);
    auto found = proxies_.find(key);
    if (found == proxies_.end()) {
        auto started = Proxy::start_on(key.second, HTTPS_PORT, owner, parent_);
        if (!started) return std::unexpected(started.error());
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

std::expected<ProxyAddress, IoError> proxy_for(const std::optional<std::string>& owner,
                                               const std::vector<std::string>& hosts) {
    return proxies().address_for(owner, hosts);
}

bool refuse(Connection& connection, std::string_view status, std::string_view body) {
    auto reply = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, body.size(), body);
    bool written = write_all(connection, reply);
    boost::system::error_code ignored;
    connection.shutdown(asio::socket_base::shutdown_send, ignored);
    connection.close(ignored);
    return written;
}

bool local_address(const asio::ip::address& address) {
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return local_address(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
        return v6.is_loopback() || v6.is_unspecified() || v6.is_link_local();
    }
    auto bytes = address.to_v4().to_bytes();
    return bytes[0] == 127 || bytes[0] == 0 || (bytes[0] == 169 && bytes[1] == 254);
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
