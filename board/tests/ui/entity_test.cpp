/*
 * Exercises the entity runtime through an `App` driven by a fake clock: updates, events, weak
 * handles, background work and timers. `notify` and `emit` inside an update only queue an effect,
 * and listeners have run by the time the outermost `update` returns, so tests check their results
 * straight after it. Results from the pool, timers and deferred work are awaited with
 * `app.settle()`, and timers need `clock.advance()` before that. Listeners write to locals
 * captured by reference, so the handles are declared after those locals and destroyed before them.
 */
#include "ui/entity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tolvane_board::ui {
namespace {

using namespace std::chrono_literals;

struct Counter {
    int value = 0;
};

struct Submitted {
    std::string text;
};

struct Field {
    std::string text;
    std::vector<std::string> seen;  // what a subscriber read of the field's state
};

class EntityTest : public ::testing::Test {
  protected:
    FakeClock clock;
    // Declared after `clock` because members are destroyed in reverse order, so the clock outlives
    // the app that reads it.
    App app{clock, 2};
};

TEST_F(EntityTest, UpdateReturnsAndNotifiesObserversAfterTheUpdateEnds) {
    Entity<Counter> counter = app.make<Counter>();
    std::vector<int> observed;
    Subscription sub = app.observe(counter.id(), [&] { observed.push_back(counter.read().value); });

    int returned = counter.update([](Counter& c, Context<Counter>& cx) {
        c.value = 1;
        cx.notify();
        c.value = 2;  // changed after notify: the observer must still see this
        // Delivery at each call would record 1 and then 2; here `observed` holds the single entry
        // 2.
        cx.notify();
        return c.value * 10;
    });
    EXPECT_EQ(returned, 20);
    EXPECT_EQ(observed, std::vector<int>{2}) << "notifications in one update are delivered once, afterwards";

    sub.unsubscribe();
    counter.update([](Counter& c, Context<Counter>& cx) {
        ++c.value;
        cx.notify();
    });
    EXPECT_EQ(observed.size(), 1u) << "a dropped subscription hears nothing";
}

TEST_F(EntityTest, SubscriberGetsTypedEventsAndSeesTheFinishedState) {
    Entity<Field> field = app.make<Field>();
    Entity<Field> form = app.make<Field>();
    // Subscribing through `form`'s context makes `form` the listener: `self` is its state, while
    // the event comes from `field`.
    Subscription sub = form.update([&](Field&, Context<Field>& cx) {
        return cx.subscribe<Submitted>(field, [&](Field& self, const Submitted& e, Context<Field>&) {
            self.seen.push_back(e.text + "|" + field.read().text);
        });
    });
    // Same emitter, different event type: delivery is matched by type, so a `Submitted` must not
    // reach this handler.
    Subscription other =
        app.subscribe<int>(field.id(), [&](const int&) { ADD_FAILURE() << "wrong event type"; });

    field.update([](Field& f, Context<Field>& cx) {
        f.text = "draft";
        // The event keeps the text it was emitted with, but the handler reads `field` after the
        // update, which gives "first|final" and not "first|draft".
        cx.emit(Submitted{"first"});
        f.text = "final";
    });
    EXPECT_EQ(form.read().seen, std::vector<std::string>{"first|final"});
}

TEST_F(EntityTest, EffectsQueuedByListenersAreDeliveredInOrder) {
    Entity<Counter> a = app.make<Counter>(), b = app.make<Counter>();
    std::vector<std::string> log;
    Subscription on_a = app.observe(a.id(), [&] {
        log.push_back("a");
        // This update runs while `a`'s effect is being delivered. Its notify joins the queue
        // instead of running nested, which would log "b" before "a done".
        b.update([](Counter&, Context<Counter>& cx) { cx.notify(); });
        log.push_back("a done");
    });
    Subscription on_b = app.observe(b.id(), [&] { log.push_back("b"); });
    a.update([](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a done", "b"}));
}

TEST_F(EntityTest, ObserverIsDroppedWithItsEntity) {
    Entity<Counter> source = app.make<Counter>();
    int calls = 0;
    {
        Entity<Counter> watcher = app.make<Counter>();
        watcher.update([&](Counter&, Context<Counter>& cx) {
            // `detach` lets the subscription outlive the temporary handle, leaving its lifetime
            // tied to `watcher`.
            cx.observe(source, [&](Counter& self, Context<Counter>&) { ++self.value, ++calls; }).detach();
        });
        source.update([](Counter&, Context<Counter>& cx) { cx.notify(); });
        EXPECT_EQ(watcher.read().value, 1);
    }
    source.update([](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(calls, 1);
    // Only `source` remains, so a detached subscription does not keep its listener alive.
    EXPECT_EQ(app.live_entities(), 1u);
}

TEST_F(EntityTest, WeakHandleDoesNotKeepTheEntity) {
    WeakEntity<Counter> weak;
    {
        Entity<Counter> strong = app.make<Counter>(Counter{5});
        weak = strong.downgrade();
        ASSERT_TRUE(weak.upgrade().has_value());
        // The upgraded handle is a temporary that dies with this statement, so it cannot hold the
        // entity past the scope.
        EXPECT_EQ(weak.upgrade()->read().value, 5);
    }
    EXPECT_FALSE(weak.alive());
    EXPECT_FALSE(weak.update([](Counter& c) { ++c.value; }));
}

// Uses no fixture, so the parent process starts no `App`; the "threadsafe" style runs the
// statement in a freshly started child process.
TEST(EntityDeathTest, NestedUpdateOfTheSameEntityIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FakeClock clock;
            App app(clock, 1);
            Entity<Counter> counter = app.make<Counter>();
            counter.update([&](Counter&) { counter.update([](Counter& c) { ++c.value; }); });
        },
        "updated from inside its own update");
}

TEST_F(EntityTest, UpdatingAnotherEntityInsideAnUpdateIsFine) {
    Entity<Counter> a = app.make<Counter>(), b = app.make<Counter>();
    a.update([&](Counter& x) { b.update([&](Counter& y) { y.value = ++x.value; }); });
    EXPECT_EQ(b.read().value, 1);
}

TEST_F(EntityTest, BackgroundWorkRunsOnThePoolAndFinishesOnTheUiThread) {
    const std::thread::id ui = std::this_thread::get_id();
    Entity<Counter> counter = app.make<Counter>();
    std::thread::id worked_on, finished_on;
    counter.update([&](Counter&, Context<Counter>& cx) {
        cx.spawn(
            [&] {
                worked_on = std::this_thread::get_id();
                return 42;
            },
            [&](Counter& c, int result, Context<Counter>&) {
                finished_on = std::this_thread::get_id();
                c.value = result;
            });
    });
    app.settle();
    EXPECT_EQ(counter.read().value, 42);
    EXPECT_NE(worked_on, ui);
    // A default id means no thread, so this catches work that never ran, which the check above
    // would let through.
    EXPECT_NE(worked_on, std::thread::id{});
    EXPECT_EQ(finished_on, ui);
}

TEST_F(EntityTest, WorkFinishingAfterItsEntityIsDroppedIsDropped) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ran{false};
    bool delivered = false;
    {
        Entity<Counter> counter = app.make<Counter>();
        counter.update([&](Counter&, Context<Counter>& cx) {
            cx.spawn(
                [&ran, released] {
                    released.wait();  // held until the entity is gone
                    ran = true;
                    return 1;
                },
                [&](Counter&, int, Context<Counter>&) { delivered = true; });
        });
    }
    // The work is still blocked here, so a count of zero shows that pending work does not own its
    // entity.
    EXPECT_EQ(app.live_entities(), 0u);
    release.set_value();
    app.settle();
    // Proves the work did finish, so `delivered` staying false means its result was discarded.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(delivered);
}

TEST_F(EntityTest, TimersFireInDeadlineOrderWhenTheClockGetsThere) {
    Entity<Counter> counter = app.make<Counter>();
    std::vector<std::string> fired;
    // Created before the 100ms timer, so firing in creation order would fail the test.
    Timer late = app.after(300ms, [&] { fired.push_back("300"); });
    Timer early = counter.update([&](Counter&, Context<Counter>& cx) {
        return cx.after(100ms, [&](Counter& c, Context<Counter>&) {
            c.value = 7;
            fired.push_back("100");
        });
    });
    Timer cancelled = app.after(200ms, [&] { fired.push_back("200"); });
    // Shares the 300ms deadline with `late`; ties fire in creation order.
    Timer same = app.after(300ms, [&] { fired.push_back("300 second"); });
    cancelled.cancel();

    app.settle();
    EXPECT_TRUE(fired.empty()) << "settling does not move the clock";
    clock.advance(150ms);
    app.settle();
    EXPECT_EQ(fired, std::vector<std::string>{"100"});
    EXPECT_EQ(counter.read().value, 7);
    // Brings the clock to 1150ms, past every deadline, so "200" is missing because of the cancel
    // alone.
    clock.advance(1s);
    app.settle();
    EXPECT_EQ(fired, (std::vector<std::string>{"100", "300", "300 second"}));
}

TEST_F(EntityTest, DroppedTimerNeverFiresAndDeferredWorkRunsNextTurn) {
    bool fired = false;
    {
        Timer t = app.after(10ms, [&] { fired = true; });
    }
    // -1 stands for never run; running inside `defer` would record 0, and running after the
    // increment below records 1.
    int order = 0, deferred_at = -1;
    app.defer([&] { deferred_at = order++; });
    order++;
    clock.advance(1s);
    app.settle();
    EXPECT_FALSE(fired);
    EXPECT_EQ(deferred_at, 1) << "deferred work runs after the current code, not inside it";
}

}  // namespace
}  // namespace tolvane_board::ui
