#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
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

// A stand-in for Chromium's DevTools pipes: two named pipes in a folder of its own, "calls" (which the
// board writes) and "answers" (which it reads). Each message received is recorded and given to
// `respond`, whose texts are sent back in order; the text CLOSE makes it close its end of the answers.
// `connect` opens the board's ends and the connection over them; a stand-in program run by the launch
// carries its descriptors 3 and 4 to the pipes with `carry_lines`.
class FakeDevTools {
  public:
    using Respond = std::function<std::vector<std::string>(const Json& message)>;
    static constexpr std::string_view CLOSE = "<close>";

    explicit FakeDevTools(Respond respond) : respond_(std::move(respond)) {
        ::mkfifo(calls().c_str(), 0600);
        ::mkfifo(answers().c_str(), 0600);
        serving_ = std::thread([this] { serve(); });
    }
    ~FakeDevTools() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        // Opens still waiting for their other end get one, and then see the stop. Both ends at once:
        // a write-only open fails while the serving thread hasn't come to its own open yet, which
        // would then wait for ever.
        int calls_end = ::open(calls().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        int answers_end = ::open(answers().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        serving_.join();
        if (calls_end >= 0) ::close(calls_end);
        if (answers_end >= 0) ::close(answers_end);
    }
    FakeDevTools(const FakeDevTools&) = delete;
    FakeDevTools& operator=(const FakeDevTools&) = delete;

    std::filesystem::path calls() const { return folder_.path() / "calls"; }
    std::filesystem::path answers() const { return folder_.path() / "answers"; }

    std::shared_ptr<preview::browser::Connection> connect() const {
        process::Fd to(::open(calls().c_str(), O_WRONLY | O_CLOEXEC));
        process::Fd from(::open(answers().c_str(), O_RDONLY | O_CLOEXEC));
        auto connection = preview::browser::Connection::open(std::move(to), std::move(from));
        if (!connection) throw std::runtime_error(connection.error().text());
        return *connection;
    }

    // Shell lines that lead descriptor 3 into "calls" and "answers" out to descriptor 4, in the
    // background, and close both for what the script runs after them.
    std::string carry_lines() const {
        return "cat <&3 > '" + calls().string() + "' &\ncat '" + answers().string() +
               "' >&4 &\nexec 3<&- 4>&-\n";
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
    // Waits until the board closed its end of the calls.
    bool saw_close(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return closed_by_client_; });
    }

  private:
    bool stopping() {
        std::lock_guard guard(lock_);
        return stopping_;
    }

    void serve() {
        process::Fd in(::open(calls().c_str(), O_RDONLY | O_CLOEXEC));
        process::Fd out(::open(answers().c_str(), O_WRONLY | O_CLOEXEC));
        if (!in || !out || stopping()) return;
        // A read mustn't wait: the end the destructor opens to stop us is a writer that sends nothing.
        ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
        std::string pending;
        char buffer[8192];
        for (;;) {
            pollfd ready{.fd = in.get(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 50) <= 0) {
                if (stopping()) return;
                continue;
            }
            ssize_t got = ::read(in.get(), buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (stopping()) return;
                continue;
            }
            if (got <= 0) {
                std::lock_guard guard(lock_);
                closed_by_client_ = true;
                changed_.notify_all();
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\0')) != std::string::npos;) {
                std::string text = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard guard(lock_);
                    received_.push_back(text);
                    changed_.notify_all();
                }
                for (std::string out_text : respond_(Json::parse(text, nullptr, false))) {
                    if (out_text == CLOSE) {
                        out.reset();
                        continue;
                    }
                    if (!out) continue;
                    out_text += '\0';
                    if (::write(out.get(), out_text.data(), out_text.size()) < 0) out.reset();
                }
            }
        }
    }

    Respond respond_;
    TempDir folder_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> received_;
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
