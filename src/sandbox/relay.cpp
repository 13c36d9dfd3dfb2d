#include "sandbox/relay.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <ostream>

#include "process/process.hpp"
#include "proxy/carry.hpp"
#include "proxy/handover.hpp"
#include "proxy/port_bridges.hpp"

namespace tolvane::sandbox {

namespace {

// Leads each connection to a new connection to one Unix-domain socket.
class ToSocket final : public proxy::Answer {
  public:
    explicit ToSocket(std::filesystem::path path) : path_(std::move(path)) {}

    void answer(proxy::Connection connection, proxy::Held held) const override {
        auto outside = proxy::unix_endpoint(path_);
        if (!outside) return;
        proxy::forward(std::move(connection), *outside, [held = std::move(held)] {});
    }

  private:
    std::filesystem::path path_;
};

// Hands each connection to the egress proxy at its socket, so that the proxy carries it to the upstream
// itself; carries it to the proxy's socket as `ToSocket` does where the system won't pass it.
class ToProxy final : public proxy::Answer {
  public:
    explicit ToProxy(std::filesystem::path path) : path_(std::move(path)) {}

    void answer(proxy::Connection connection, proxy::Held held) const override {
        auto outside = proxy::unix_endpoint(path_);
        if (!outside) return;
        struct Handing {
            proxy::Connection accepted;
            proxy::Connection out;
            proxy::Held held;
        };
        auto strand = proxy::strand_for(connection);
        auto state = std::make_shared<Handing>(
            Handing{proxy::adopt(connection, strand), proxy::Connection(strand), std::move(held)});
        state->out.async_connect(*outside, [state](const boost::system::error_code& error) {
            // A refused or missing socket closes the connection, as it would a carried one.
            if (error) return;
            if (proxy::hand_over(state->out, state->accepted)) return;
            proxy::carry(std::move(state->accepted), std::move(state->out),
                         [held = std::move(state->held)] {});
        });
    }

  private:
    std::filesystem::path path_;
};

// Leads each connection to the socket that a sandbox made in a folder of the board's: only a socket
// of this user, opened where it lies without following anything, by its descriptor.
class ToServedSocket final : public proxy::Answer {
  public:
    ToServedSocket(process::Fd folder, std::string name)
        : folder_(std::move(folder)), name_(std::move(name)) {}

    void answer(proxy::Connection connection, proxy::Held held) const override {
        auto socket = std::make_shared<process::Fd>(
            ::openat(folder_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!*socket) return;
        struct stat info {};
        if (::fstat(socket->get(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid() ||
            info.st_nlink != 1)
            return;
        auto outside = proxy::unix_endpoint("/proc/self/fd/" + std::to_string(socket->get()));
        if (!outside) return;
        // The descriptor stays open until the connection has been made and has ended.
        proxy::forward(std::move(connection), *outside, [held = std::move(held), socket] {});
    }

  private:
    process::Fd folder_;
    std::string name_;
};

int failed(std::ostream& errors, std::string_view text) {
    errors << RELAY_PREFIX << text << '\n';
    errors.flush();
    return RELAY_FAILED;
}

}  // namespace

std::expected<RelayCommand, std::string> read_relay_command(std::span<const std::string> after_word) {
    auto usage = std::unexpected(std::string(RELAY_USAGE));
    if (after_word.empty()) return usage;
    RelayCommand read;
    read.proxy_socket = after_word[0];
    std::size_t at = 1;
    while (after_word.size() - at >= 2) {
        if (after_word[at] == "--port") {
            auto port = proxy::read_port(after_word[at + 1]);
            if (!port) return usage;
            read.ports.push_back(*port);
        } else if (after_word[at] == "--serve") {
            auto port = proxy::read_port(after_word[at + 1]);
            if (!port) return usage;
            read.served.push_back(*port);
        } else if (after_word[at] == "--tools") {
            read.tools = after_word[at + 1];
        } else {
            break;
        }
        at += 2;
    }
    if (at >= after_word.size() || after_word[at] != "--" || at + 1 >= after_word.size()) return usage;
    read.command.assign(after_word.begin() + static_cast<std::ptrdiff_t>(at + 1), after_word.end());
    return read;
}

std::unique_ptr<proxy::AcceptLoop> forward_from(proxy::Listener listener, std::filesystem::path path) {
    return std::make_unique<proxy::AcceptLoop>(std::move(listener),
                                               std::make_shared<ToSocket>(std::move(path)));
}

std::unique_ptr<proxy::AcceptLoop> forward_to_proxy(proxy::Listener listener, std::filesystem::path path) {
    return std::make_unique<proxy::AcceptLoop>(std::move(listener),
                                               std::make_shared<ToProxy>(std::move(path)));
}

std::unique_ptr<proxy::AcceptLoop> forward_to_served(proxy::Listener listener,
                                                     const std::filesystem::path& folder, std::string name) {
    process::Fd opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return nullptr;
    return std::make_unique<proxy::AcceptLoop>(
        std::move(listener), std::make_shared<ToServedSocket>(std::move(opened), std::move(name)));
}

int run_relay(const RelayCommand& command, const RelayPlaces& places, std::ostream& errors) {
    // Forwarding lasts while the command runs; the relay ends right after it.
    std::vector<std::unique_ptr<proxy::AcceptLoop>> forwarders;
    // A port of the system's choosing is never one the command is to listen on later: such a port
    // given is held only while the system is asked again, and then let go for the command.
    auto listen = [&](std::uint16_t port) {
        std::vector<proxy::Listener> passed_over;
        auto listener = proxy::listen_loopback(port);
        while (port == 0 && listener && passed_over.size() <= command.served.size()) {
            auto bound = proxy::bound_port(*listener);
            if (!bound ||
                std::find(command.served.begin(), command.served.end(), *bound) == command.served.end())
                break;
            passed_over.push_back(std::move(*listener));
            listener = proxy::listen_loopback(0);
        }
        return listener;
    };
    auto forward = [&](std::uint16_t port, const std::filesystem::path& path,
                       bool to_proxy = false) -> std::expected<std::uint16_t, proxy::IoError> {
        auto listener = listen(port);
        if (!listener) return std::unexpected(listener.error());
        auto bound = proxy::bound_port(*listener);
        if (!bound) return std::unexpected(bound.error());
        forwarders.push_back(to_proxy ? forward_to_proxy(std::move(*listener), path)
                                      : forward_from(std::move(*listener), path));
        return *bound;
    };

    if (command.tools) {
        if (auto done = forward(places.tool_port, *command.tools); !done)
            return failed(errors, done.error().text());
    }
    for (auto port : command.ports) {
        if (auto done = forward(port, proxy::port_socket(places.port_sockets, port)); !done)
            return failed(errors, done.error().text());
    }
    auto proxy_port = forward(0, command.proxy_socket, true);
    if (!proxy_port) return failed(errors, proxy_port.error().text());

    // The served ports' sockets lead to this network's own loopback, where the command listens.
    std::optional<proxy::PortBridges> served;
    if (!command.served.empty()) {
        served.emplace(places.served_sockets);
        for (auto port : command.served)
            if (auto opened = served->open(port); !opened) return failed(errors, opened.error().text());
        // A server is stopped by the terminate signal sent to each process below the sandbox; the relay
        // stays until its command has ended, so that the server can finish on its own. A handler rather
        // than ignoring the signal: the command starts with the default again.
        ::signal(SIGTERM, [](int) {});
    }

    auto url = fmt::format("http://127.0.0.1:{}", *proxy_port);
    auto run = process::Command::make(
        command.command[0], std::vector<std::string>(command.command.begin() + 1, command.command.end()));
    for (auto name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"})
        run.set(name, url);
    for (auto name : {"NO_PROXY", "no_proxy"}) run.set(name, "localhost,127.0.0.1,::1");

    auto child = process::Child::start(
        run, {process::Stdio::Inherit, process::Stdio::Inherit, process::Stdio::Inherit});
    if (!child)
        return failed(errors, fmt::format("can't run {}: {}", command.command[0], child.error().message()));
    auto status = child->wait();
    if (!status)
        return failed(errors,
                      fmt::format("can't wait for {}: {}", command.command[0], status.error().message()));
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return failed(errors, fmt::format("{} ended without a status", command.command[0]));
}

std::optional<int> relay_if_asked(std::span<const std::string> arguments, const RelayPlaces& places,
                                  std::ostream& errors) {
    if (arguments.size() < 2 || arguments[1] != RELAY_WORD) return std::nullopt;
    auto command = read_relay_command(arguments.subspan(2));
    if (!command) return failed(errors, command.error());
    return run_relay(*command, places, errors);
}

namespace {
std::atomic<bool> answers_relay_word{false};
}

bool program_is_relay() {
    return answers_relay_word.load();
}

std::optional<int> relay_if_asked(int argc, char** argv) {
    answers_relay_word.store(true);
    std::vector<std::string> arguments(argv, argv + argc);
    return relay_if_asked(arguments, RelayPlaces{}, std::cerr);
}

}  // namespace tolvane::sandbox
