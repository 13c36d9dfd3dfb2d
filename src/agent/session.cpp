#include "agent/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

#include "agent/connect.hpp"
#include "agent/permissions.hpp"
#include "agent/transcript.hpp"
#include "models/clock.hpp"
#include "proxy/port_bridges.hpp"
#include "proxy/unreachable.hpp"
#include "sandbox/bubblewrap.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::runner {

namespace {

namespace asio = boost::asio;
using models::Json;
using protocol::AcpClient;
using protocol::PromptEnd;

SessionError session_error(const protocol::RpcError& error) {
    return SessionError::from(error.code, error.message, error.data);
}

// Where the answers to the session's prompts arrive. Putting one wakes the loop's wait.
struct StopReasons {
    explicit StopReasons(const protocol::Executor& executor) : wake(executor) {}
    std::deque<PromptEnd> ends;
    asio::steady_timer wake;

    void put(PromptEnd end) {
        ends.push_back(std::move(end));
        wake.cancel();
    }
};

// Closes the client, and with it the adapter and the tool servers, however the session ends.
struct ClientCloser {
    std::shared_ptr<AcpClient> client;
    ~ClientCloser() { client->close(); }
};

// Stops serving the session's tool servers once the session is over.
struct SessionCloser {
    std::shared_ptr<AcpClient> client;
    std::string id;
    ~SessionCloser() { client->end_session(id); }
};

// The first limit that holds, on the locked run state; none when the turn may go on.
std::optional<Cut> decide_cut(const RunState& run, bool stop, RunState::Instant now,
                              const RunLimits& limits) {
    if (stop) return Cut::Stopped;
    if (run.last_limit && run.last_limit->limited) return Cut::UsageLimit;
    if (run.over_tool_limit) return Cut::ToolCalls;
    if (now - run.turn_started > limits.max_duration) return Cut::Duration;
    return std::nullopt;
}

// The set-up's calls (initialize, session/new, the mode) are awaited as the turns are: at every tick
// that passes without the answer the stop flag and the time are looked at, or an adapter that hangs
// before the first prompt would hold the job for good. A stopped job still lets an adapter that
// answers open its session, to be kept for the next run; one that hasn't answered more than
// CANCEL_GRACE after the stop was seen is left, as a turn is after its cancellation. The whole set-up
// may take `max_duration`.
struct SetUp {
    MonotonicClock now;
    RunState::Instant started;
    std::optional<RunState::Instant> stop_seen = std::nullopt;
    // How the session ends when a wait was given up.
    SessionEnd given_up = {};
};

// The answer to `call`, or none when the wait was given up (`set_up.given_up` says how the session
// ends; the caller closes the client, which fails the call still under way).
template <class T>
asio::awaitable<std::optional<T>> set_up_call(std::function<asio::awaitable<T>()> call, std::string method,
                                              const SessionInputs& in, SetUp& set_up) {
    struct Waiting {
        explicit Waiting(const asio::any_io_executor& executor) : wake(executor) {}
        std::optional<T> answer;
        std::exception_ptr error;
        asio::steady_timer wake;
    };
    auto executor = co_await asio::this_coro::executor;
    auto waiting = std::make_shared<Waiting>(executor);
    auto answered = [waiting](std::exception_ptr error, T answer) {
        if (error)
            waiting->error = error;
        else
            waiting->answer = std::move(answer);
        waiting->wake.cancel();
    };
    asio::co_spawn(executor, std::move(call), std::move(answered));
    for (;;) {
        if (waiting->error) std::rethrow_exception(waiting->error);
        if (waiting->answer) co_return std::move(waiting->answer);
        waiting->wake.expires_after(in.tick);
        boost::system::error_code ignored;
        co_await waiting->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (waiting->error || waiting->answer) continue;

        if (in.each_tick) in.each_tick();
        RunState::Instant at = set_up.now();
        if (!set_up.stop_seen && in.stop != nullptr && in.stop->load()) set_up.stop_seen = at;
        if (set_up.stop_seen && at - *set_up.stop_seen > CANCEL_GRACE) {
            *in.cut->lock() = Cut::Stopped;
            set_up.given_up = std::string("cancelled");
            co_return std::nullopt;
        }
        if (at - set_up.started > in.limits.max_duration) {
            auto minutes =
                std::chrono::duration_cast<std::chrono::seconds>(in.limits.max_duration).count() / 60;
            set_up.given_up = std::unexpected(
                SessionError{fmt::format("no answer to {} came within {} minutes", method, minutes)});
            co_return std::nullopt;
        }
    }
}

asio::awaitable<SessionEnd> run_session(const std::shared_ptr<AcpClient>& client, SessionInputs& in,
                                        SetUp& set_up) {
    MonotonicClock now;
    {
        auto run = in.run->lock();
        run->timing("adapter started");
        now = run->now;
    }

    protocol::NewSession request;
    request.cwd = in.cwd;
    request.meta = session_options(in.model, in.effort, in.resume, in.settings);
    std::vector<std::shared_ptr<protocol::ToolServer>> servers;
    if (in.role_server) servers.push_back(in.role_server);
    if (in.preview_server) servers.push_back(in.preview_server);
    std::function<asio::awaitable<std::expected<std::string, protocol::RpcError>>()> create =
        [client, request = std::move(request), servers = std::move(servers)]() mutable {
            return client->new_session(std::move(request), std::move(servers));
        };
    auto created_or_not = co_await set_up_call(std::move(create), "session/new", in, set_up);
    if (!created_or_not) co_return std::move(set_up.given_up);
    auto created = std::move(*created_or_not);
    if (!created) co_return std::unexpected(session_error(created.error()));
    const std::string id = *created;
    SessionCloser session_closer{client, id};
    {
        Json line = Json::object();
        line["at"] = now_text();
        line["session"] = id;
        auto run = in.run->lock();
        run->record(line);
        run->session_id = id;
        run->timing("session ready");
    }

    std::function<asio::awaitable<protocol::Reply>()> set_mode = [client, id] {
        return client->set_mode(id, std::string(SESSION_MODE));
    };
    auto mode = co_await set_up_call(std::move(set_mode), "session/set_mode", in, set_up);
    if (!mode) co_return std::move(set_up.given_up);
    if (!*mode) co_return std::unexpected(session_error(mode->error()));

    auto reasons = std::make_shared<StopReasons>(co_await asio::this_coro::executor);
    auto send = [&client, &id, reasons](Prompt prompt) {
        client->prompt(id, std::move(prompt), [reasons](PromptEnd end) { reasons->put(std::move(end)); });
    };

    {
        // The limits count from the first prompt: nothing before it (creating, resuming, setting the
        // mode) counts towards them. Taken just before it goes, so no answer can come in between.
        auto run = in.run->lock();
        run->restart_turn();
        run->over_tool_limit = false;
    }
    send(std::move(in.first_prompt));

    std::optional<RunState::Instant> cancelled_at;
    for (;;) {
        if (reasons->ends.empty()) {
            reasons->wake.expires_after(in.tick);
            boost::system::error_code ignored;
            co_await reasons->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }

        if (!reasons->ends.empty()) {
            PromptEnd end = std::move(reasons->ends.front());
            reasons->ends.pop_front();
            // An error answer means no turn is under way any more, so nothing is left to wait for.
            if (!end) co_return std::unexpected(session_error(end.error()));
            std::string reason = std::move(*end);
            if (!cancelled_at) {
                bool over = in.run->lock()->over_tool_limit;
                if (over) {
                    *in.cut->lock() = Cut::ToolCalls;
                    co_return reason;
                }
            }
            if (cancelled_at || reason != "end_turn") co_return reason;
            std::optional<Prompt> next;
            if (in.turns) next = co_await in.turns();
            if (!next) co_return std::string("end_turn");
            send(std::move(*next));
            continue;
        }

        // The wait ran out with nothing else happening: look at the stop flag and the limits.
        if (in.each_tick) in.each_tick();
        RunState::Instant at = now();
        if (cancelled_at) {
            if (at - *cancelled_at > CANCEL_GRACE) co_return std::string("cancelled");
            continue;
        }
        bool stop = in.stop != nullptr && in.stop->load();
        std::optional<Cut> cut = decide_cut(*in.run->lock(), stop, at, in.limits);
        if (!cut) continue;
        *in.cut->lock() = *cut;
        client->cancel(id);
        cancelled_at = at;
    }
}

}  // namespace

namespace {

// Hosts are compared without regard to ASCII case, as the proxy admits them.
bool same_target(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

std::string model_service_target(const std::vector<std::pair<std::string, std::string>>& env) {
    constexpr std::string_view DEFAULT = "api.anthropic.com:443";
    std::string_view url;
    for (const auto& [name, value] : env)
        if (name == "ANTHROPIC_BASE_URL") url = value;
    std::string_view port = "443";
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        if (url.substr(0, scheme) == "http") port = "80";
        url.remove_prefix(scheme + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    std::string_view host = url;
    if (url.starts_with('[')) {
        auto close = url.find(']');
        if (close == std::string_view::npos) return std::string(DEFAULT);
        host = url.substr(0, close + 1);
        url.remove_prefix(close + 1);
        if (url.starts_with(':')) port = url.substr(1);
    } else if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
        host = url.substr(0, colon);
        port = url.substr(colon + 1);
    }
    if (host.empty() || port.empty()) return std::string(DEFAULT);
    std::string lowered;
    for (char c : host) lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    // Loopback ports are led out through the relay's bridges, whose failures name them so.
    if (lowered == "127.0.0.1" || lowered == "[::1]" || lowered == "localhost") lowered = "localhost";
    return fmt::format("{}:{}", lowered, port);
}

ConnectionWatch::ConnectionWatch(std::optional<std::string> owner,
                                 const std::optional<std::vector<std::string>>& network, std::string service,
                                 SharedRunState run)
    : owner_(std::move(owner)), service_(std::move(service)), run_(std::move(run)) {
    if (network)
        for (auto port : proxy::local_ports(*network))
            ports_.emplace_back(port, proxy::port_unreachable(port).count);
}

void ConnectionWatch::record(const std::string& target, const std::string& reason) {
    if (std::find(logged_.begin(), logged_.end(), target) == logged_.end() && logged_.size() < 32) {
        logged_.push_back(target);
        telemetry::warn("tolvane::agent::run", "nothing answers a connection the agent asked for",
                        {{"target", target}, {"reason", reason}});
    }
    models::Json said{{"target", target}, {"reason", reason}};
    if (same_target(target, service_)) said["service"] = true;
    run_->lock()->record(transcript::line(models::utc_now(), "connection", std::move(said)));
}

void ConnectionWatch::look() {
    if (owner_)
        for (auto& failed : proxy::take_unreachable(*owner_)) record(failed.target, failed.reason);
    for (auto& [port, seen] : ports_) {
        auto now = proxy::port_unreachable(port);
        if (now.count == seen) continue;
        seen = now.count;
        record(fmt::format("localhost:{}", port), now.reason);
    }
}

asio::awaitable<SessionEnd> session(SessionInputs inputs) {
    auto executor = co_await asio::this_coro::executor;
    SetUp set_up;
    set_up.now = inputs.run->lock()->now;
    set_up.started = set_up.now();
    std::shared_ptr<AcpClient> client;
    for (int attempt = 1;; ++attempt) {
        auto handlers = session_handlers(inputs.policy, inputs.run, inputs.limits.max_tool_calls);
        auto started = AcpClient::start(executor, inputs.connection, std::move(handlers));
        if (!started) co_return std::unexpected(session_error(started.error()));
        client = std::move(*started);
        std::function<asio::awaitable<protocol::Reply>()> initialize = [client] {
            return client->initialize();
        };
        auto answer = co_await set_up_call(std::move(initialize), "initialize", inputs, set_up);
        if (!answer) {
            client->close();
            co_return std::move(set_up.given_up);
        }
        protocol::Reply initialized = std::move(*answer);
        if (initialized) break;
        client->close();
        // A socket the sandbox was to hide went before bubblewrap started it: connected again, the
        // sockets are listed afresh.
        bool again =
            attempt < sandbox::bubblewrap::START_ATTEMPTS && inputs.reconnect &&
            sandbox::bubblewrap::lost_hidden_socket(inputs.connection.agent.args, initialized.error().text());
        if (!again) co_return std::unexpected(session_error(initialized.error()));
        inputs.connection = inputs.reconnect();
    }
    ClientCloser closer{client};
    SessionEnd end = co_await run_session(closer.client, inputs, set_up);
    co_return end;
}

}  // namespace tolvane::agent::runner
