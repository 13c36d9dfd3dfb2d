#include "preview/browser/egress.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <system_error>

#include "lasting.hpp"
#include "proxy/carry.hpp"
#include "proxy/proxy.hpp"

namespace tolvane::preview::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t SOCKS_VERSION = 5;
constexpr std::uint8_t NO_AUTHENTICATION = 0;
constexpr std::uint8_t NO_METHOD = 0xff;
constexpr std::uint8_t CONNECT = 1;
constexpr std::uint8_t IPV4 = 1, DOMAIN = 3, IPV6 = 4;
// Replies: succeeded, not allowed by the rules, host unreachable, command and address type unknown.
constexpr std::uint8_t SUCCEEDED = 0, NOT_ALLOWED = 2, UNREACHABLE = 4, NO_COMMAND = 7, NO_ADDRESS_TYPE = 8;
// The longest answer head the egress proxy is read for.
constexpr std::size_t ANSWER_LIMIT = 8192;

// Whether the target is this machine's loopback: its own servers, reached only by their ports.
bool loopback(std::string_view host) {
    if (host == "localhost") return true;
    boost::system::error_code not_address;
    auto address = asio::ip::make_address(std::string(host), not_address);
    return !not_address && address.is_loopback();
}

// One SOCKS connection from its greeting to the carrying of its bytes, every step on its strand.
class Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    Exchange(proxy::Connection& client, proxy::Held held, std::optional<Way> way)
        : strand_(proxy::strand_for(client)),
          client_(proxy::adopt(client, strand_)),
          timer_(strand_),
          held_(std::move(held)),
          way_(std::move(way)) {}

    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] {
            self->timer_.expires_after(WAY_LIMIT);
            self->timer_.async_wait([self](const boost::system::error_code& error) {
                if (error || self->carrying_) return;
                boost::system::error_code ignored;
                self->client_.close(ignored);
                if (self->upstream_) self->upstream_->close(ignored);
            });
            self->read(2, [self] { self->greeted(); });
        });
    }

  private:
    template <class Then>
    void read(std::size_t count, Then then) {
        buffer_.resize(count);
        asio::async_read(client_, asio::buffer(buffer_),
                         [self = shared_from_this(), then = std::move(then)](
                             const boost::system::error_code& error, std::size_t) mutable {
                             if (error) return self->finish();
                             then();
                         });
    }

    template <class Then>
    void write(std::string bytes, Then then) {
        out_ = std::move(bytes);
        asio::async_write(client_, asio::buffer(out_),
                          [self = shared_from_this(), then = std::move(then)](
                              const boost::system::error_code& error, std::size_t) mutable {
                              if (error) return self->finish();
                              then();
                          });
    }

    // Ends an exchange that carries nothing: its connections close and its slot is given back now, not
    // when the time limit would have run out.
    void finish() {
        timer_.cancel();
        boost::system::error_code ignored;
        client_.close(ignored);
        if (upstream_) upstream_->close(ignored);
    }

    void greeted() {
        if (static_cast<std::uint8_t>(buffer_[0]) != SOCKS_VERSION) return finish();
        read(static_cast<std::uint8_t>(buffer_[1]), [self = shared_from_this()] {
            bool plain = std::any_of(self->buffer_.begin(), self->buffer_.end(), [](char m) {
                return static_cast<std::uint8_t>(m) == NO_AUTHENTICATION;
            });
            std::string answer{static_cast<char>(SOCKS_VERSION),
                               static_cast<char>(plain ? NO_AUTHENTICATION : NO_METHOD)};
            if (!plain) return self->write(std::move(answer), [self] { self->finish(); });
            self->write(std::move(answer), [self] { self->read(4, [self] { self->requested(); }); });
        });
    }

    void requested() {
        auto command = static_cast<std::uint8_t>(buffer_[1]);
        auto type = static_cast<std::uint8_t>(buffer_[3]);
        if (static_cast<std::uint8_t>(buffer_[0]) != SOCKS_VERSION) return finish();
        if (command != CONNECT) return reply(NO_COMMAND);
        auto self = shared_from_this();
        if (type == IPV4) return read(4 + 2, [self] { self->addressed(4); });
        if (type == IPV6) return read(16 + 2, [self] { self->addressed(16); });
        if (type == DOMAIN)
            return read(1, [self] {
                auto length = static_cast<std::uint8_t>(self->buffer_[0]);
                self->read(length + 2u, [self, length] { self->named(length); });
            });
        reply(NO_ADDRESS_TYPE);
    }

    void addressed(std::size_t length) {
        if (length == 4) {
            asio::ip::address_v4::bytes_type bytes;
            std::copy_n(buffer_.begin(), 4, bytes.begin());
            host_ = asio::ip::address_v4(bytes).to_string();
        } else {
            asio::ip::address_v6::bytes_type bytes;
            std::copy_n(buffer_.begin(), 16, bytes.begin());
            host_ = asio::ip::address_v6(bytes).to_string();
        }
        port_ = port_at(length);
        decide();
    }

    void named(std::size_t length) {
        host_.assign(buffer_.data(), length);
        port_ = port_at(length);
        decide();
    }

    std::uint16_t port_at(std::size_t at) const {
        return static_cast<std::uint16_t>((static_cast<std::uint8_t>(buffer_[at]) << 8) |
                                          static_cast<std::uint8_t>(buffer_[at + 1]));
    }

    void decide() {
        if (!way_) return refuse();
        if (loopback(host_)) {
            if (std::find(way_->ports.begin(), way_->ports.end(), port_) == way_->ports.end())
                return refuse();
            return connect(proxy::loopback_endpoint(port_), false);
        }
        // Everything else goes through the project's egress proxy, by its rules: port 443 of the hosts
        // the project allows, never this machine's neighbours.
        if (port_ != proxy::HTTPS_PORT) return refuse();
        auto address = proxy::proxies().address_for(way_->owner, way_->hosts);
        if (!address) return reply(UNREACHABLE);
        auto endpoint = proxy::unix_endpoint(address->socket);
        if (!endpoint) return reply(UNREACHABLE);
        connect(*endpoint, true);
    }

    void refuse() {
        proxy::log_refusal(way_ ? way_->owner : std::nullopt, host_, port_);
        reply(NOT_ALLOWED);
    }

    void connect(const asio::generic::stream_protocol::endpoint& endpoint, bool through_proxy) {
        upstream_.emplace(strand_);
        upstream_->async_connect(
            endpoint, [self = shared_from_this(), through_proxy](const boost::system::error_code& error) {
                if (error) return self->reply(UNREACHABLE);
                if (!through_proxy) return self->established();
                self->tunnel();
            });
    }

    void tunnel() {
        std::string target = host_.find(':') == std::string::npos ? fmt::format("{}:{}", host_, port_)
                                                                  : fmt::format("[{}]:{}", host_, port_);
        upstream_out_ = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", target);
        asio::async_write(
            *upstream_, asio::buffer(upstream_out_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                if (error) return self->reply(UNREACHABLE);
                asio::async_read_until(
                    *self->upstream_, self->answer_, "\r\n\r\n",
                    [self](const boost::system::error_code& failed, std::size_t length) {
                        if (failed) return self->reply(UNREACHABLE);
                        std::string head(
                            asio::buffers_begin(self->answer_.data()),
                            asio::buffers_begin(self->answer_.data()) + static_cast<std::ptrdiff_t>(length));
                        self->answer_.consume(length);
                        if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200"))
                            return self->reply(head.find(" 403 ") != std::string::npos ? NOT_ALLOWED
                                                                                       : UNREACHABLE);
                        self->established();
                    });
            });
    }

    void established() {
        std::string rest(asio::buffers_begin(answer_.data()), asio::buffers_end(answer_.data()));
        answer_.consume(answer_.size());
        std::string answer = reply_bytes(SUCCEEDED) + rest;
        write(std::move(answer), [self = shared_from_this()] {
            self->carrying_ = true;
            self->timer_.cancel();
            proxy::carry(std::move(self->client_), std::move(*self->upstream_),
                         [held = std::move(self->held_)] {});
        });
    }

    static std::string reply_bytes(std::uint8_t code) {
        return std::string{
            static_cast<char>(SOCKS_VERSION), static_cast<char>(code), 0, IPV4, 0, 0, 0, 0, 0, 0};
    }

    void reply(std::uint8_t code) {
        write(reply_bytes(code), [self = shared_from_this()] { self->finish(); });
    }

    proxy::Strand strand_;
    proxy::Connection client_;
    asio::steady_timer timer_;
    proxy::Held held_;
    std::optional<Way> way_;
    std::string buffer_;
    std::string out_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::optional<proxy::Connection> upstream_;
    std::string upstream_out_;
    asio::streambuf answer_{ANSWER_LIMIT};
    bool carrying_ = false;
};

// The threads the ways are asked on.
asio::thread_pool& ways() {
    static Lasting<asio::thread_pool> pool(2);
    return pool.get();
}

}  // namespace

void WayHolder::set(WayFor way) {
    std::lock_guard guard(lock_);
    way_ = std::move(way);
}

std::optional<Way> WayHolder::now() const {
    WayFor way;
    {
        std::lock_guard guard(lock_);
        way = way_;
    }
    if (!way) return std::nullopt;
    return way();
}

void WayOut::answer(proxy::Connection connection, proxy::Held held) const {
    // Asking the way reads the project and the servers: never on the event loop, which must not block.
    asio::post(ways(), [way = way_, connection = std::move(connection), held = std::move(held)]() mutable {
        std::make_shared<Exchange>(connection, std::move(held), way->now())->start();
    });
}

std::expected<std::unique_ptr<Exits>, BrowserError> Exits::open(
    const fs::path& folder, std::shared_ptr<proxy::ConnectionSlots> ceiling, std::size_t count, Over over) {
    auto cannot = [](std::string why) {
        return std::unexpected(
            BrowserError{fmt::format("can't make the preview browser's network: {}", why)});
    };
    if (::mkdir(folder.c_str(), 0700) != 0) return cannot(std::generic_category().message(errno));
    std::unique_ptr<Exits> exits(new Exits());
    exits->folder_ = folder;
    exits->over_ = over;
    auto slots = std::make_shared<proxy::SandboxSlots>(proxy::CONNECTION_LIMIT, std::move(ceiling));
    struct Listened {
        std::unique_ptr<proxy::AcceptLoop> loop;
        std::uint16_t port = 0;
    };
    auto listen = [&](const fs::path& socket,
                      std::shared_ptr<const WayHolder> way) -> std::expected<Listened, BrowserError> {
        Listened listened;
        auto listener = over == Over::Loopback ? proxy::listen_loopback(0) : proxy::listen_unix(socket);
        if (!listener) return cannot(listener.error().text());
        if (over == Over::Loopback) {
            auto port = proxy::bound_port(*listener);
            if (!port) return cannot(port.error().text());
            listened.port = *port;
        }
        listened.loop = std::make_unique<proxy::AcceptLoop>(std::move(*listener),
                                                            std::make_shared<WayOut>(std::move(way)), slots);
        return listened;
    };
    if (over == Over::Sockets) exits->own_socket_ = folder / "own.sock";
    auto own = listen(exits->own_socket_, std::make_shared<WayHolder>());
    if (!own) return std::unexpected(own.error());
    exits->own_loop_ = std::move(own->loop);
    exits->own_port_ = own->port;
    for (std::size_t i = 0; i < count; ++i) {
        Slot slot{.socket = over == Over::Sockets ? folder / fmt::format("slot-{}.sock", i) : fs::path(),
                  .port = 0,
                  .way = std::make_shared<WayHolder>(),
                  .loop = nullptr,
                  .taken = false};
        auto loop = listen(slot.socket, slot.way);
        if (!loop) return std::unexpected(loop.error());
        slot.loop = std::move(loop->loop);
        slot.port = loop->port;
        exits->slots_.push_back(std::move(slot));
    }
    return exits;
}

Exits::~Exits() {
    own_loop_.reset();
    slots_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<std::pair<std::uint16_t, fs::path>> Exits::slots() const {
    std::vector<std::pair<std::uint16_t, fs::path>> out;
    for (std::size_t i = 0; i < slots_.size(); ++i)
        out.emplace_back(static_cast<std::uint16_t>(FIRST_SLOT_PORT + i), slots_[i].socket);
    return out;
}

std::vector<std::uint16_t> Exits::ports() const {
    std::vector<std::uint16_t> out = {own_port_};
    for (const auto& slot : slots_) out.push_back(slot.port);
    return out;
}

std::optional<std::size_t> Exits::take(WayFor way) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].taken) continue;
        slots_[i].taken = true;
        slots_[i].way->set(std::move(way));
        return i;
    }
    return std::nullopt;
}

std::size_t Exits::free() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.taken; }));
}

std::string Exits::proxy_server(std::size_t slot) const {
    auto port =
        over_ == Over::Loopback ? slots_.at(slot).port : static_cast<std::uint16_t>(FIRST_SLOT_PORT + slot);
    return fmt::format("socks5://127.0.0.1:{}", port);
}

}  // namespace tolvane::preview::browser
