#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "preview/browser/browser.hpp"
#include "preview/browser/page.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

// Loopback servers for the browser's tests: pages for a real Chromium to load, and a stand-in DevTools
// endpoint that answers calls as a test scripts it. Every wait has a deadline.
namespace tolvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using preview::browser::Json;

// Polls `done` until it holds or `limit` passes; whether it held.
template <class Predicate>
bool holds_within(Predicate done, std::chrono::milliseconds limit = PEER_WAIT) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Serves pages on 127.0.0.1 at a free port: fixed HTML by path (other paths get 404), or whatever a
// route answers.
class PageServer {
  public:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;
    using Route = std::function<Response(const Request&)>;

    explicit PageServer(std::map<std::string, std::string> pages)
        : PageServer(Route([pages = std::move(pages)](const Request& request) {
              std::string path(request.target());
              auto page = pages.find(path.substr(0, path.find('?')));
              if (page == pages.end())
                  return html(request, "<!doctype html><title>missing</title>", http::status::not_found);
              return html(request, page->second);
          })) {}
    explicit PageServer(Route route)
        : route_(std::move(route)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        accepting_ = std::thread([this] { accept(); });
    }

    static Response html(const Request& request, std::string body, http::status status = http::status::ok) {
        Response response{status, request.version()};
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.body() = std::move(body);
        return response;
    }
    static Response redirect(const Request& request, std::string to) {
        Response response{http::status::found, request.version()};
        response.set(http::field::location, to);
        response.set(http::field::cache_control, "no-store");
        return response;
    }
    ~PageServer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        accepting_.join();
        {
            std::lock_guard guard(lock_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& thread : served_) thread.join();
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::uint16_t port() const { return port_; }

  private:
    void accept() {
        for (;;) {
            tcp::socket socket(io_);
            beast::error_code error;
            acceptor_.accept(socket, error);
            if (error) return;
            std::lock_guard guard(lock_);
            open_.insert(socket.native_handle());
            served_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
        }
    }

    void serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            beast::error_code error;
            http::read(socket, buffer, request, error);
            if (error) break;
            Response response = route_(request);
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            http::write(socket, response, error);
            if (error || !request.keep_alive()) break;
        }
        std::lock_guard guard(lock_);
        open_.erase(socket.native_handle());
        beast::error_code ignored;
        socket.close(ignored);
    }

    Route route_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::mutex lock_;
    std::set<int> open_;
    std::vector<std::thread> served_;
    std::thread accepting_;
};

// A stand-in for Chromium's DevTools endpoint. Each message received is recorded and given to
// `respond`, whose texts are sent back in order; the text CLOSE makes it close the WebSocket, DROP makes
// it cut the TCP connection.
class FakeDevTools {
  public:
    using Respond = std::function<std::vector<std::string>(const Json& message)>;
    static constexpr std::string_view CLOSE = "<close>";
    static constexpr std::string_view DROP = "<drop>";

    explicit FakeDevTools(Respond respond)
        : respond_(std::move(respond)),
          acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          socket_(io_) {
        port_ = acceptor_.local_endpoint().port();
        serving_ = std::thread([this] { serve(); });
    }
    ~FakeDevTools() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            if (socket_.is_open()) ::shutdown(socket_.native_handle(), SHUT_RDWR);
        }
        serving_.join();
    }

    std::string address() const {
        return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/fake";
    }

    std::vector<std::string> received() const {
        std::lock_guard guard(lock_);
        return received_;
    }
    // Waits until at least `count` messages came in.
    bool received_at_least(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return received_.size() >= count; });
    }
    // Waits until the client sent a close frame.
    bool saw_close(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return closed_by_client_; });
    }
    bool connected() const {
        std::lock_guard guard(lock_);
        return connected_;
    }

  private:
    void serve() {
        {
            beast::error_code error;
            tcp::socket accepted(io_);
            acceptor_.accept(accepted, error);
            if (error) return;
            std::lock_guard guard(lock_);
            if (stopping_) return;
            socket_ = std::move(accepted);
        }
        websocket::stream<tcp::socket&> ws(socket_);
        beast::error_code error;
        ws.accept(error);
        if (error) return;
        {
            std::lock_guard guard(lock_);
            connected_ = true;
        }
        ws.text(true);
        for (;;) {
            beast::flat_buffer buffer;
            ws.read(buffer, error);
            if (error) {
                std::lock_guard guard(lock_);
                if (error == websocket::error::closed) closed_by_client_ = true;
                changed_.notify_all();
                return;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            {
                std::lock_guard guard(lock_);
                received_.push_back(text);
                changed_.notify_all();
            }
            for (const std::string& out : respond_(Json::parse(text, nullptr, false))) {
                if (out == CLOSE) {
                    ws.close(websocket::close_code::normal, error);
                    return;
                }
                if (out == DROP) {
                    std::lock_guard guard(lock_);
                    ::shutdown(socket_.native_handle(), SHUT_RDWR);
                    return;
                }
                ws.write(asio::buffer(out), error);
                if (error) return;
            }
        }
    }

    Respond respond_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    tcp::socket socket_;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> received_;
    bool connected_ = false;
    bool closed_by_client_ = false;
    bool stopping_ = false;
    std::thread serving_;
};

// A reply to `message` with `result`.
inline std::string reply(const Json& message, const Json& result = Json::object()) {
    return Json{{"id", message["id"]}, {"result", result}}.dump();
}

// A shell script at `path` that may be run.
inline std::filesystem::path write_program(const std::filesystem::path& path, const std::string& body) {
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Processes in the group that are still running (zombies left for the system to reap don't count).
inline int live_in_group(pid_t group) {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = ::readdir(proc)) {
        std::string name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // Read plainly: a process that ends meanwhile makes the read fail, which a stream would throw.
        std::string stat(4096, '\0');
        int fd = ::open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got = ::read(fd, stat.data(), stat.size());
        ::close(fd);
        if (got <= 0) continue;
        stat.resize(static_cast<std::size_t>(got));
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        rest >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') ++count;
    }
    ::closedir(proc);
    return count;
}

// Width and height of a PNG image, from its header; zeros when it is none.
inline std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {word(16), word(20)};
}

// A real Chromium for the test, with its profile in the test's own folder; the test is skipped, with the
// reason, where Chromium can't be found or can't start.
class WithChromium : public ::testing::Test {
  protected:
    void SetUp() override {
        auto program = preview::browser::find_chromium();
        if (!program) GTEST_SKIP() << program.error().text();
        auto launched = preview::browser::Browser::launch(*program, scale(), temp_.path());
        if (!launched) GTEST_SKIP() << "Chromium can't start here: " << launched.error().text();
        browser_ = std::move(*launched);
    }
    void TearDown() override {
        if (!browser_) return;
        pid_t group = browser_->pid();
        browser_.reset();
        EXPECT_TRUE(holds_within([&] { return live_in_group(group) == 0; }))
            << "Chromium's processes outlived it";
    }
    virtual float scale() const { return 1.0f; }

    TempDir temp_;
    std::shared_ptr<preview::browser::Browser> browser_;
};

}  // namespace tolvane::testing
