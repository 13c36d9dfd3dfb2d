#include "agent/protocol/mcp.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <limits>
#include <map>
#include <set>

#include "telemetry.hpp"

namespace tolvane::agent::protocol {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

namespace {

constexpr std::string_view TARGET = "tolvane::agent::protocol";
// 8388608 bytes. A larger declared length is refused from the head, and a chunked body, which
// declares none, is charged this much against the bodies in flight.
constexpr std::size_t BODY_LIMIT = 8 * 1024 * 1024;
// How long a connection may take to send one whole request.
constexpr auto READ_LIMIT = std::chrono::minutes(5);
// The request bodies all connections together may be reading and have waiting for their answers,
// counted by their declared lengths (a body of no declared length counts as the largest one).
constexpr std::size_t BODIES_IN_FLIGHT_LIMIT = 4 * BODY_LIMIT;
// Failures of accept that pass once descriptors or memory are free again: the loop waits and goes on.
constexpr auto LONGEST_ACCEPT_PAUSE = std::chrono::milliseconds(1000);
constexpr const char* SESSION_HEADER = "Mcp-Session-Id";

// The result points into the given text, so it is valid just as long as the request that holds the
// header or target.
std::string_view sv(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

// 128 random bits as 32 lower-case hexadecimal digits.
std::string random_token() {
    // Each byte gives two digits, so 16 bytes make 32. A failed generator throws rather than leave
    // a path or session id that could be predicted.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a token");
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

bool lower_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127
    // would be where char is signed.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "127.0.0.1", or it with a port: the only names a local agent's requests carry (through the tool
// bridge the port is the bridge's).
bool loopback_host(std::string_view host) {
    constexpr std::string_view address = "127.0.0.1";
    if (!host.starts_with(address)) return false;
    std::string_view rest = host.substr(address.size());
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
    for (char c : rest.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

bool json_content(std::string_view type) {
    // Parameters after the semicolon don't count: "application/json ; charset=utf-8" is cut to
    // "application/json ", loses its trailing space and then matches. With no semicolon, find
    // gives npos and substr keeps the whole text.
    std::string_view media = type.substr(0, type.find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    return lower_equal(media, "application/json");
}

// The id repeats the request's own, or is null where the request could not be read far enough to
// know it.
Json error_envelope(const Json& id, const RpcError& error) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", error.to_json()}};
}

Json result_envelope(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json image_block(const ToolImage& image) {
    return Json{{"type", "image"}, {"data", image.data}, {"mimeType", image.mime_type}};
}

Json tool_result_json(const ToolResult& result) {
    Json content = Json::array();
    // Blocks, when there are some, keep text and images in the tool's own order, and result.text
    // and result.images are then ignored. Otherwise the text comes first, even when empty, so
    // content has at least one item.
    if (!result.blocks.empty()) {
        for (const auto& block : result.blocks) {
            if (const auto* text = std::get_if<std::string>(&block))
                content.push_back(Json{{"type", "text"}, {"text", *text}});
            else
                content.push_back(image_block(std::get<ToolImage>(block)));
        }
    } else {
        content.push_back(Json{{"type", "text"}, {"text", result.text}});
        for (const auto& image : result.images) content.push_back(image_block(image));
    }
    return Json{{"content", std::move(content)}, {"isError", result.is_error}};
}

// Returns a pointer into the object, valid while that object lives and is unchanged; null stands
// for a missing key and for a value that is no object, so callers need one test for both.
const JsonValue* member(const JsonValue& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const JsonValue* found = nullptr;
    for (const auto& m : object.members())
        if (m.key == key) found = &m.value;  // the last of a repeated key, as a plain reader would
    return found;
}

// A version found in MCP_VERSIONS is given back as asked. An unknown, missing or non-string one
// gets the first entry, so that list must not be empty and its first entry is the default offer.
std::string negotiated_version(const JsonValue& params) {
    const JsonValue* asked = member(params, "protocolVersion");
    if (asked && asked->is_string())
        for (std::string_view known : MCP_VERSIONS)
            if (asked->as_string() == known) return std::string(known);
    return std::string(MCP_VERSIONS[0]);
}

}  // namespace

// ---- servers ----

ToolServer& ToolServer::add(Tool tool) {
    // Names are not compared here: of two tools with the same name, find returns the one added
    // first. A pointer from an earlier find should not be kept across an add.
    tools_.push_back(std::move(tool));
    return *this;
}

// The fallback receives calls whose tool name find doesn't know, together with that name; without
// one, exchange answers such calls with an error.
ToolServer& ToolServer::otherwise(ToolFallback fallback) {
    fallback_ = std::move(fallback);
    return *this;
}

const Tool* ToolServer::find(std::string_view name) const {
    for (const auto& tool : tools_)
        if (tool.name == name) return &tool;
    return nullptr;
}

RpcError ToolServer::unreadable_arguments(const ReadError& error) {
    // The agent is shown the message alone, so it carries what to mend; the data keeps it as well.
    return RpcError::internal(fmt::format("Internal error: {}", error.text()), Json(error.text()));
}

// Headers become a list of name and value objects rather than one object keyed by name; with no
// headers the list is still there, empty.
Json McpServerEntry::to_json() const {
    Json list = Json::array();
    for (const auto& [name, value] : headers) list.push_back(Json{{"name", name}, {"value", value}});
    return Json{{"type", "http"}, {"name", name}, {"url", url}, {"headers", std::move(list)}};
}

// ---- the listener ----

struct McpListener::State : std::enable_shared_from_this<McpListener::State> {
    // The acceptor is bound to the executor here but stays closed until start opens it.
    explicit State(Executor executor) : executor(executor), acceptor(executor) {}

    struct Served {
        // Shared ownership lets a running call keep its server after the path has been withdrawn.
        std::shared_ptr<ToolServer> server;
        // A label for withdraw and regroup; requests are never matched against it.
        std::string group;
    };
    // A call waiting for its handler: answered once, by the handler or by a cancellation.
    struct Waiting {
        // Empty means already answered. Whoever answers moves the function out and clears it
        // first, so the loser of the race between handler and cancellation finds nothing to call.
        std::function<void(Json)> answer;
    };

    Executor executor;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    // Never goes back to false. The coroutines test it after waiting, because stop may have run
    // while they were suspended.
    bool stopped = false;
    // The transparent comparison lets a path be looked up as a string_view without building a
    // string.
    std::map<std::string, Served, std::less<>> paths;  // "/{token}" -> server
    struct Session {
        std::string path;
        std::uint64_t opened = 0;  // the order in which sessions were opened
    };
    std::map<std::string, Session, std::less<>> sessions;  // session id -> its path
    // One counter for all paths; it only grows, so a smaller number means an older session.
    std::uint64_t sessions_opened = 0;
    // Keeps a session on the path, ending the oldest there when the path has as many as it may keep.
    void open_session(std::string id, std::string_view path);
    // The id is kept as dumped JSON, so the number 7 (key 7) and the string "7" (key with its
    // quotes) are different calls. Having the session in the key keeps one client from cancelling
    // another's call.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Waiting>> waiting;  // (session, id)
    // Its size is what is compared with MCP_CONNECTION_LIMIT. A connection enters before its
    // coroutine is started and leaves when it ends, is evicted or the listener stops.
    std::set<std::shared_ptr<boost::beast::tcp_stream>> open;
    // The connections waiting for a request's head, with the order in which they began to wait.
    std::map<std::shared_ptr<boost::beast::tcp_stream>, std::uint64_t> idle;
    // The last number handed out to idle; the smallest number in that map belongs to the longest
    // wait.
    std::uint64_t idle_since = 0;
    std::function<void(const std::string&)> seen;
    // Raised before a body is read and lowered by GiveBack in serve_connection, however that
    // request ends.
    std::size_t bodies_in_flight = 0;  // bytes, as declared

    // Before the body is read: the answer to a request that the head alone refuses (a host other than
    // 127.0.0.1, a web page's, an unknown path or session, a body too large to take), so that nobody
    // who doesn't know a served path can make the listener hold a body.
    std::optional<http::response<http::string_body>> refuse_by_head(
        const http::request_parser<http::string_body>& parser) const;

    // Both are started on the executor and first run later, when the listener that made them may be
    // gone: each holds its state from the moment it is made, not from when it first runs.
    awaitable<void> accept_loop(std::shared_ptr<State> self);
    awaitable<void> serve_connection(std::shared_ptr<State> self,
                                     std::shared_ptr<boost::beast::tcp_stream> stream);
    awaitable<http::response<http::string_body>> answer(const http::request<http::string_body>& request);
    awaitable<std::optional<Json>> exchange(const Served& served, const std::string& session,
                                            const JsonValue& message, std::string& new_session);
};

namespace {

http::response<http::string_body> plain(http::status status, unsigned version, std::string text) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text);
    // Has to follow the body's assignment, since it derives Content-Length from the body as it
    // stands.
    response.prepare_payload();
    return response;
}

http::response<http::string_body> json_response(http::status status, unsigned version, const Json& body) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::content_type, "application/json");
    // The replace handler puts a replacement character where a tool's text isn't valid UTF-8; the
    // default handler would throw, and the client would get no answer.
    response.body() = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    response.prepare_payload();
    return response;
}

}  // namespace

std::expected<std::shared_ptr<McpListener>, std::error_code> McpListener::start(Executor executor) {
    auto state = std::make_shared<State>(executor);
    boost::system::error_code error;
    // Port 0 lets the system choose a free one, so several listeners can run side by side. The
    // real number is known only after bind and is read back below.
    tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    // The first failing step leaves its error in place and the later steps are skipped, so the
    // test after listen covers the whole chain.
    state->acceptor.open(endpoint.protocol(), error);
    if (!error) state->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) state->acceptor.bind(endpoint, error);
    if (!error) state->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(std::error_code(error.value(), std::system_category()));
    state->port = state->acceptor.local_endpoint().port();
    // The loop gets its own shared_ptr to the state, so destroying the listener doesn't pull the
    // state from under it; stop ends it by closing the acceptor.
    boost::asio::co_spawn(executor, state->accept_loop(state), boost::asio::detached);
    return std::shared_ptr<McpListener>(new McpListener(std::move(state)));
}

McpListener::~McpListener() {
    stop();
}

std::uint16_t McpListener::port() const {
    return state_->port;
}

McpServerEntry McpListener::serve(std::shared_ptr<ToolServer> server, std::string group) {
    // The token in the path is what a client has to know to reach this server, so the same server
    // served twice gets two separate paths.
    std::string path = "/" + random_token();
    // Built before the server pointer is moved into the map, because its name is still needed
    // here.
    McpServerEntry entry{server->name(), fmt::format("http://127.0.0.1:{}{}", state_->port, path), {}};
    state_->paths[path] = State::Served{std::move(server), std::move(group)};
    return entry;
}

void McpListener::withdraw(std::string_view group) {
    for (auto it = state_->paths.begin(); it != state_->paths.end();) {
        if (it->second.group == group) {
            // Sessions go first, while the path's key still exists to compare with. A call already
            // running keeps its own copy of Served and finishes, but later requests on the path
            // get "not found".
            for (auto s = state_->sessions.begin(); s != state_->sessions.end();)
                s = s->second.path == it->first ? state_->sessions.erase(s) : std::next(s);
            it = state_->paths.erase(it);
        } else {
            ++it;
        }
    }
}

void McpListener::regroup(std::string_view from, std::string to) {
    // Changes the label alone: paths, tokens and sessions stay valid, so clients notice nothing.
    for (auto& [path, served] : state_->paths)
        if (served.group == from) served.group = to;
}

// Replaces an earlier observer. It is called for each message that parses as an object, before the
// session check, and gets an empty string when the message has no textual method.
void McpListener::on_message(std::function<void(const std::string& method)> seen) {
    state_->seen = std::move(seen);
}

void McpListener::stop() {
    if (state_->stopped) return;
    // Set before anything is closed, so that coroutines woken by the closing see why their
    // operation failed. A second call, such as the destructor's after an explicit stop, returns
    // above.
    state_->stopped = true;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    // Closing a socket makes its pending read or write finish with an error later, through the
    // executor, so the set doesn't change under this loop. Handlers already running are not
    // interrupted; their answers are dropped.
    for (const auto& stream : state_->open) stream->socket().close(ignored);
    state_->open.clear();
    state_->idle.clear();
    state_->paths.clear();
    state_->sessions.clear();
}

namespace {

// Failures of accept that pass once descriptors, memory or buffers are free again.
bool exhausted(const boost::system::error_code& error) {
    int code = error.value();
    // The codes are errno values, so they mean something only in the system category; the same
    // number in another category could be a different error.
    return error.category() == boost::system::system_category() &&
           (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

}  // namespace

awaitable<void> McpListener::State::accept_loop(std::shared_ptr<State> self) {
    auto pause = std::chrono::milliseconds(10);
    boost::asio::steady_timer timer(executor);
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket(executor);
        co_await acceptor.async_accept(socket, boost::asio::redirect_error(use_awaitable, error));
        // Tested before the error, since closing the acceptor ends the pending accept with one
        // that would otherwise be sorted as a failure of the network.
        if (stopped) co_return;
        // These concern one attempt or one client, not the acceptor, so the loop tries again at
        // once.
        if (error == boost::asio::error::interrupted || error == boost::asio::error::try_again ||
            error == boost::asio::error::connection_aborted) {
            continue;
        }
        if (error && exhausted(error)) {
            // Out of descriptors: the waiting connections stay queued until some are given back.
            timer.expires_after(pause);
            // Doubles up to the limit: 10, 20, 40 and so on to 640 ms, then 1000 instead of 1280.
            // Without a wait the accept would fail again immediately and keep the processor busy.
            pause = std::min(pause * 2, LONGEST_ACCEPT_PAUSE);
            co_await timer.async_wait(boost::asio::redirect_error(use_awaitable, error));
            if (stopped) co_return;
            continue;
        }
        // Other failures end accepting for good, while connections already open go on.
        if (error) co_return;
        pause = std::chrono::milliseconds(10);
        // At the limit the connection that has waited longest for a request makes room, so that idle
        // clients can neither take every descriptor of the board nor keep an agent out; with none
        // waiting, the new one is closed at once.
        if (open.size() >= MCP_CONNECTION_LIMIT) {
            // A smaller number means an earlier start of waiting: of idle entries 4 and 9, the
            // connection with 4 is closed. Connections in the middle of a request are not in idle
            // and so are never chosen.
            auto longest = std::min_element(idle.begin(), idle.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
            boost::system::error_code ignored;
            if (longest == idle.end()) {
                socket.close(ignored);
                continue;
            }
            // Copied before the erase, which destroys the map's key and with it this reference to
            // the stream. The evicted coroutine then sees its read fail and cleans up after
            // itself.
            auto waiting = longest->first;
            idle.erase(longest);
            open.erase(waiting);
            waiting->socket().close(ignored);
        }
        auto stream = std::make_shared<boost::beast::tcp_stream>(std::move(socket));
        open.insert(stream);
        boost::asio::co_spawn(executor, serve_connection(self, stream), boost::asio::detached);
    }
}

std::optional<http::response<http::string_body>> McpListener::State::refuse_by_head(
    const http::request_parser<http::string_body>& parser) const {
    // Returning nullopt lets the request go on. The same host, origin, path and session checks are
    // made again in answer, because a path may be withdrawn or a session ended while the body is
    // still arriving.
    const auto& request = parser.get();
    unsigned version = request.version();
    if (!loopback_host(sv(request[http::field::host])))
        return plain(http::status::forbidden, version, "this server answers only on 127.0.0.1");
    if (request.find(http::field::origin) != request.end())
        return plain(http::status::forbidden, version, "requests from web pages are refused");
    std::string_view target = sv(request.target());
    std::string_view path = target.substr(0, target.find('?'));
    if (!paths.contains(path)) return plain(http::status::not_found, version, "not found");
    std::string_view session = sv(request[SESSION_HEADER]);
    if (!session.empty()) {
        auto known = sessions.find(session);
        // A session counts only on the path it was opened on. The id in the error is null because
        // the body, where the request's id stands, hasn't been read.
        if (known == sessions.end() || known->second.path != path) {
            if (request.method() == http::verb::delete_)
                return plain(http::status::not_found, version, "no such session");
            return json_response(http::status::not_found, version,
                                 error_envelope(nullptr, {-32001, "Session not found", std::nullopt}));
        }
    }
    // Catches declared lengths only; a chunked body passes here and is held to the limit by the
    // parser while it is read.
    if (auto length = parser.content_length(); length && *length > BODY_LIMIT)
        return plain(http::status::payload_too_large, version, "the body is larger than a message can be");
    return std::nullopt;
}

awaitable<void> McpListener::State::serve_connection(std::shared_ptr<State> self,
                                                     std::shared_ptr<boost::beast::tcp_stream> stream) {
    (void)self;  // held until the connection ends
    // Lives across requests on purpose: a read may take in the first bytes of the next request,
    // and they must be there for the next round.
    boost::beast::flat_buffer buffer;
    for (;;) {
        // A parser serves a single message, so each round needs a new one.
        http::request_parser<http::string_body> parser;
        // The head is read whatever length it announces, so that a body too large is answered.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // Set once per round, so the wait for a head and the reading of the body share the same
        // five minutes; a kept connection that stays silent that long is closed.
        stream->expires_after(READ_LIMIT);
        boost::system::error_code error;
        // Marks the connection as one that may be evicted. It is taken out as soon as the head is
        // in, before anything else can be awaited.
        idle[stream] = ++idle_since;
        co_await http::async_read_header(*stream, buffer, parser,
                                         boost::asio::redirect_error(use_awaitable, error));
        idle.erase(stream);
        if (error || stopped) break;
        parser.body_limit(BODY_LIMIT);

        auto early = refuse_by_head(parser);
        // The body's room among those in flight, held until the request is answered.
        std::size_t room = parser.content_length().value_or(parser.chunked() ? BODY_LIMIT : 0);
        // With 32 MiB in total, four chunked requests fill the limit and a fifth gets 503, while
        // one without a body still passes. Testing early first matters: a huge declared length was
        // refused above, so it never enters the sum.
        if (!early && bodies_in_flight + room > BODIES_IN_FLIGHT_LIMIT) {
            early = plain(http::status::service_unavailable, parser.get().version(),
                          "too many requests at once; try again in a moment");
            early->set(http::field::retry_after, "1");
        }
        if (early) {
            // The body, if any, is never kept, so the connection can't carry another request. What
            // the client sends meanwhile is read and dropped for a moment: closing a socket with
            // unread bytes would reset it and could lose the answer.
            early->keep_alive(false);
            co_await http::async_write(*stream, *early, boost::asio::redirect_error(use_awaitable, error));
            boost::system::error_code ignored;
            stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
            // A single deadline for the whole draining, not for each read, so a client that keeps
            // sending can't prolong it. The loop ends on that timeout, on the client's close, or
            // at once if the write failed.
            stream->expires_after(std::chrono::seconds(1));
            std::array<char, 4096> dropped;
            while (!error) {
                co_await stream->async_read_some(boost::asio::buffer(dropped),
                                                 boost::asio::redirect_error(use_awaitable, error));
            }
            break;
        }
        bodies_in_flight += room;
        // A destructor gives the room back on each way out: the next round, a break or an
        // exception. It refers to a field of State, which self keeps alive longer than this local.
        struct GiveBack {
            std::size_t& in_flight;
            std::size_t room;
            ~GiveBack() { in_flight -= room; }
        } give_back{bodies_in_flight, room};

        co_await http::async_read(*stream, buffer, parser, boost::asio::redirect_error(use_awaitable, error));
        if (error) break;
        // A tool may run longer than the read deadline, and writing the answer against a deadline
        // already past would time out.
        stream->expires_never();
        // Refers into the parser, which stays in this round's scope until the answer has been
        // written.
        const auto& request = parser.get();
        auto response = co_await answer(request);
        response.keep_alive(request.keep_alive());
        if (stopped) break;
        co_await http::async_write(*stream, response, boost::asio::redirect_error(use_awaitable, error));
        if (error || !response.keep_alive()) break;
    }
    // Reached after a break from the loop, also when stop or an eviction has already closed the
    // socket and removed the stream; the ignored errors and the erases of absent entries make that
    // harmless.
    boost::system::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream->socket().close(ignored);
    open.erase(stream);
    idle.erase(stream);
}

awaitable<http::response<http::string_body>> McpListener::State::answer(
    const http::request<http::string_body>& request) {
    unsigned version = request.version();
    // Only a local agent: the loopback address by name, no page of a browser.
    if (!loopback_host(sv(request[http::field::host])))
        co_return plain(http::status::forbidden, version, "this server answers only on 127.0.0.1");
    if (request.find(http::field::origin) != request.end())
        co_return plain(http::status::forbidden, version, "requests from web pages are refused");
    std::string_view target = sv(request.target());
    std::string_view path = target.substr(0, target.find('?'));
    // This iterator must not be used after a co_await, as withdraw or stop may erase the entry
    // meanwhile; Served is copied below for that reason. The view path stays valid, since it
    // points into the request.
    auto served = paths.find(path);
    if (served == paths.end()) co_return plain(http::status::not_found, version, "not found");
    std::string session(sv(request[SESSION_HEADER]));

    if (request.method() == http::verb::delete_) {
        auto known = sessions.find(session);
        if (session.empty()) co_return plain(http::status::bad_request, version, "no Mcp-Session-Id");
        if (known == sessions.end() || known->second.path != path)
            co_return plain(http::status::not_found, version, "no such session");
        // Ends the session for later requests; calls still waiting under it are left to finish.
        sessions.erase(known);
        co_return plain(http::status::ok, version, "");
    }
    if (request.method() != http::verb::post) {
        auto response = plain(http::status::method_not_allowed, version, "POST a JSON-RPC message");
        response.set(http::field::allow, "POST, DELETE");
        co_return response;
    }
    if (!json_content(sv(request[http::field::content_type])))
        co_return plain(http::status::unsupported_media_type, version, "the body must be application/json");

    auto message = models::parse_json(request.body());
    if (!message)
        co_return json_response(
            http::status::bad_request, version,
            error_envelope(nullptr, {PARSE_ERROR, "Parse error", Json(message.error().text())}));
    // An array, and so a batch of messages, is refused too.
    if (!message->is_object())
        co_return json_response(
            http::status::bad_request, version,
            error_envelope(nullptr, {INVALID_REQUEST, "one JSON-RPC message, please", std::nullopt}));
    Json envelope = message->to_json();
    // A null id counts as no id, so such a message is treated as a notification and gets no
    // result.
    bool is_request = envelope.contains("method") && envelope.contains("id") && !envelope["id"].is_null();
    std::string method = envelope.contains("method") && envelope["method"].is_string()
                             ? envelope["method"].get<std::string>()
                             : std::string();
    telemetry::debug(TARGET, "tool server message", {{"method", method}});
    if (seen) seen(method);

    // With a session id, the session must exist on this path. Without one, only an initialize that
    // carries an id gets through: other requests are refused in the second branch, and
    // notifications, even one named initialize, in the third.
    if (!session.empty()) {
        auto known = sessions.find(session);
        if (known == sessions.end() || known->second.path != path)
            co_return json_response(http::status::not_found, version,
                                    error_envelope(is_request ? envelope["id"] : Json(nullptr),
                                                   {-32001, "Session not found", std::nullopt}));
    } else if (method != "initialize" && is_request) {
        // Before initialize: a method no server knows is refused as unknown (a client's probe falls
        // back from that); a known one wants the session.
        static const std::set<std::string, std::less<>> known_methods{"ping", "tools/list", "tools/call"};
        // The error travels with status 200 because the HTTP exchange itself worked; a known
        // method without a session gets 400 instead.
        if (!known_methods.contains(method))
            co_return json_response(http::status::ok, version,
                                    error_envelope(envelope["id"], RpcError::method_not_found(method)));
        co_return json_response(
            http::status::bad_request, version,
            error_envelope(envelope["id"], {INVALID_REQUEST, "Bad Request: Mcp-Session-Id header is required",
                                            std::nullopt}));
    } else if (!is_request) {
        co_return json_response(
            http::status::bad_request, version,
            error_envelope(
                nullptr, {INVALID_REQUEST, "Bad Request: Mcp-Session-Id header is required", std::nullopt}));
    }

    // Filled by exchange for an initialize and left empty otherwise.
    std::string new_session;
    Served target_server = served->second;  // the path may be withdrawn while the call runs
    auto reply = co_await exchange(target_server, session, *message, new_session);
    // Nothing to say, as for a notification: 202 with an empty body.
    if (!reply) {
        http::response<http::string_body> accepted{http::status::accepted, version};
        accepted.prepare_payload();
        co_return accepted;
    }
    auto response = json_response(http::status::ok, version, *reply);
    // The path is looked up again because it may have gone during the exchange, and a session on a
    // withdrawn path would never be removed by withdraw.
    if (!new_session.empty() && paths.contains(path)) {
        open_session(new_session, path);
        response.set(SESSION_HEADER, new_session);
    }
    co_return response;
}

void McpListener::State::open_session(std::string id, std::string_view path) {
    std::size_t on_path = 0;
    auto oldest = sessions.end();
    for (auto s = sessions.begin(); s != sessions.end(); ++s) {
        // The limit is per path, so sessions elsewhere neither count nor get ended.
        if (s->second.path != path) continue;
        ++on_path;
        if (oldest == sessions.end() || s->second.opened < oldest->second.opened) oldest = s;
    }
    // Relies on a limit of at least 1: then reaching it means a session was counted and oldest is
    // a real entry. If sessions 3, 7 and 9 fill the path, 3 goes, and its client hears "Session
    // not found" on its next request.
    if (on_path >= MCP_SESSIONS_PER_PATH) sessions.erase(oldest);
    sessions[std::move(id)] = Session{std::string(path), ++sessions_opened};
}

awaitable<std::optional<Json>> McpListener::State::exchange(const Served& served, const std::string& session,
                                                            const JsonValue& message,
                                                            std::string& new_session) {
    // Captured by the callbacks below, so a handler that ends after the connection and the
    // listener are gone still finds the state.
    auto self = shared_from_this();
    Json envelope = message.to_json();
    bool has_id = envelope.contains("id") && !envelope["id"].is_null();
    if (!envelope.contains("method")) co_return std::nullopt;  // an answer to us: we ask nothing
    std::string method =
        envelope["method"].is_string() ? envelope["method"].get<std::string>() : std::string();
    const JsonValue* params_value = member(message, "params");
    // Missing params become an empty object; lookups in it then simply find nothing.
    JsonValue params = params_value ? *params_value : JsonValue(JsonValue::Object{});

    if (!has_id) {
        if (method == "notifications/cancelled") {
            const JsonValue* id = member(params, "requestId");
            if (id) {
                // The key is built the same way as when the call was registered, from session and
                // dumped id, or the two would never meet.
                auto found = waiting.find({session, id->to_json().dump()});
                if (found != waiting.end() && found->second->answer) {
                    // Moved out and cleared before it is called, so neither a second cancellation
                    // nor the handler's own end can answer again. The handler isn't stopped: it
                    // runs on, and its result is dropped when it ends.
                    auto answer = std::move(found->second->answer);
                    found->second->answer = nullptr;
                    answer(error_envelope(id->to_json(), RpcError::internal("operation cancelled")));
                }
            }
        }
        co_return std::nullopt;  // every notification is accepted
    }
    Json id = envelope["id"];
    const ToolServer& server = *served.server;

    if (method == "initialize") {
        // Only names the session; answer opens it once this reply is ready and sends the id in the
        // header.
        new_session = random_token();
        Json result{{"protocolVersion", negotiated_version(params)},
                    {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
                    {"serverInfo", Json{{"name", server.name()}, {"version", server.version()}}}};
        if (!server.instructions().empty()) result["instructions"] = server.instructions();
        co_return result_envelope(id, std::move(result));
    }
    if (method == "ping") co_return result_envelope(id, Json::object());
    if (method == "tools/list") {
        Json tools = Json::array();
        for (const auto& tool : server.listing())
            tools.push_back(Json{
                {"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.input_schema}});
        co_return result_envelope(id, Json{{"tools", std::move(tools)}});
    }
    if (method != "tools/call") co_return error_envelope(id, RpcError::method_not_found(method));

    const JsonValue* name = member(params, "name");
    if (!name || !name->is_string())
        co_return error_envelope(id, {INVALID_PARAMS, "a tool call needs the tool's name", std::nullopt});
    const Tool* tool = server.find(name->as_string());
    if (!tool && !server.fallback())
        co_return error_envelope(
            id, {INVALID_PARAMS, fmt::format("tool `{}` not found", name->as_string()), std::nullopt});
    const JsonValue* arguments = member(params, "arguments");
    // Missing and null arguments are treated alike, and the server chooses whether its handlers
    // then see null or an empty object.
    JsonValue args = arguments && !arguments->is_null() ? *arguments
                     : server.null_without_arguments()  ? JsonValue()
                                                        : JsonValue(JsonValue::Object{});

    // The handler runs on its own; the exchange waits for its answer or for the call's cancellation.
    auto slot = std::make_shared<Waiting>();
    auto key = std::make_pair(session, id.dump());
    ToolHandler handler;
    if (tool) {
        // A copy, so the running call doesn't depend on the tool's entry in the server.
        handler = tool->handler;
    } else {
        handler = [fallback = server.fallback(), called = name->as_string()](JsonValue given) {
            return fallback(called, std::move(given));
        };
    }
    // To be run once, since it moves args onward; that is also why it is mutable.
    std::function<void(std::function<void(Json)>)> start = [this, self, slot, key, handler, id,
                                                            args = std::move(args)](
                                                               std::function<void(Json)> done) mutable {
        // The answer and the entry in waiting are in place before the handler is started, so even
        // one that finishes at once, or a cancellation that comes early, finds them.
        slot->answer = std::move(done);
        waiting[key] = slot;
        boost::asio::co_spawn(
            executor,
            [handler, args = std::move(args)]() mutable -> awaitable<std::expected<ToolResult, RpcError>> {
                co_return co_await handler(std::move(args));
            },
            [this, self, slot, key, id](std::exception_ptr failure,
                                        std::expected<ToolResult, RpcError> result) {
                auto found = waiting.find(key);
                // The pointer comparison matters when a client uses an id again while the first
                // call is running: the newer call has replaced the entry, and the older one must
                // not remove it.
                if (found != waiting.end() && found->second == slot) waiting.erase(found);
                if (!slot->answer) return;  // cancelled meanwhile
                auto answer = std::move(slot->answer);
                slot->answer = nullptr;
                // Tested before the result: after an exception co_spawn passes a default-made
                // expected, which holds an empty ToolResult and would look like success.
                if (failure) {
                    // Stays as the message when something not derived from std::exception was
                    // thrown.
                    std::string what = "the tool failed";
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& e) {
                        what = e.what();
                    } catch (...) {
                    }
                    telemetry::warn(TARGET, "a tool threw", {{"error", what}});
                    answer(error_envelope(id, RpcError::internal("Internal error", Json(what))));
                } else if (!result) {
                    // For calls refused as RPC errors. A tool that ran and reports its own failure
                    // comes through the other branch, as a result with isError set.
                    answer(error_envelope(id, result.error()));
                } else {
                    answer(result_envelope(id, tool_result_json(*result)));
                }
            });
    };
    // Suspends this exchange, and with it the connection, until the done function given to start
    // is called with the finished envelope.
    co_return co_await wait_for<Json>(std::move(start));
}

}  // namespace tolvane::agent::protocol
