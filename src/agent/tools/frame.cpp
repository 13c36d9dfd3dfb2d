/*
 * Holds the state a server's handlers share, works out which open items the agent may hear about,
 * and moves slow handlers off the session's thread. The run and its servers hold the same flag and
 * shown time through shared pointers, so a change made by one is seen by the other. Work for the
 * pool goes out by one post and its result comes back by another, to the executor the caller was
 * on.
 */
#include "agent/tools/frame.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <set>

#include "models/json.hpp"

namespace tolvane::agent::tools {

// The two null checks let later code dereference `done` and `shown_until` without asking; a flag
// made here is known to this state and its copies alone.
RunState RunState::make(SharedFlag done, Progress progress, ShownUntil shown_until) {
    if (!done) done = std::make_shared<std::atomic<bool>>(false);
    if (!shown_until) shown_until = std::make_shared<runner::Guarded<std::optional<models::Timestamp>>>();
    return RunState{
        .proposed = std::make_shared<std::atomic<bool>>(false),
        .done = std::move(done),
        .progress = std::make_shared<const Progress>(std::move(progress)),
        .shown_until = std::move(shown_until),
    };
}

ShownItems RunState::shown_items(const models::Task& task) const {
    std::optional<models::Timestamp> until;
    {
        // The lock is held for the copy alone, so the walk over the task runs without it.
        auto held = shown_until->lock();
        until = *held;
    }
    std::set<std::uint64_t> unshown;
    for (const auto& entry : task.feedback_items()) {
        if (!models::is_open(entry.item->status)) continue;
        // With no time set, all open feedback counts as unshown. With a time of 10:00, a batch
        // given at 10:00 counts as shown and one given at 10:01 doesn't.
        if (!until || entry.batch->given_at > *until) unshown.insert(entry.number);
    }
    ShownItems out;
    out.unshown_feedback = !unshown.empty();
    for (const auto& [id, item] : task.open_items()) {
        // Plan steps pass whatever their number, so step 3 stays when F3 is held back.
        if (id.form == models::ItemId::Form::FeedbackItem && unshown.contains(id.number)) continue;
        out.items.emplace_back(id, *item);
    }
    return out;
}

void RunState::report_progress() const {
    if (progress && *progress) (*progress)();
}

std::shared_ptr<protocol::ToolServer> session_server(std::string_view instructions) {
    return std::make_shared<protocol::ToolServer>(std::string(SERVER_NAME), std::string(instructions));
}

protocol::ToolResult text_reply(std::string_view text) {
    // Text that isn't UTF-8 is shown with replacement characters rather than failing the answer.
    return protocol::ToolResult{
        .text =
            protocol::Json(std::string(text)).dump(-1, ' ', false, protocol::Json::error_handler_t::replace),
        .images = {}};
}

namespace {

boost::asio::thread_pool& blocking_pool() {
    static boost::asio::thread_pool pool(4);
    return pool;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> on_blocking_pool(std::function<std::string()> work) {
    auto executor = co_await boost::asio::this_coro::executor;
    // Named before the co_await: GCC 12 mishandles a lambda temporary inside one.
    std::function<void(std::function<void(std::optional<std::string>)>)> start =
        [executor, work = std::move(work)](std::function<void(std::optional<std::string>)> done) mutable {
            boost::asio::post(
                blocking_pool(), [executor, work = std::move(work), done = std::move(done)]() mutable {
                    std::optional<std::string> text;
                    try {
                        // An exception leaving a pool thread would end the program, so it becomes
                        // an empty result.
                        text = work();
                    } catch (...) {
                        text.reset();
                    }
                    boost::asio::post(executor, [done = std::move(done), text = std::move(text)]() mutable {
                        done(std::move(text));
                    });
                });
        };
    co_return co_await protocol::wait_for<std::optional<std::string>>(std::move(start));
}

}  // namespace tolvane::agent::tools
