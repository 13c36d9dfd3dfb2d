// A box's handlers: held in place when small, in a block when not, copied and moved like `std::function`,
// and each thing a handler holds let go exactly once, whichever way it went.

#include "ui/handler.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_board::ui {
namespace {

using Call = Handler<std::string(const std::string&)>;

// What a handler holds: a shared count of its live copies, and what it says in room of a chosen size.
template <std::size_t ROOM>
struct Holding {
    std::shared_ptr<int> alive;
    std::array<char, ROOM> said{};
    Holding(std::shared_ptr<int> a, std::string_view s) : alive(std::move(a)) {
        s.copy(said.data(), said.size() - 1);
    }
    std::string operator()(const std::string& to) const { return std::string(said.data()) + " " + to; }
};

struct Case {
    const char* what;
    std::function<Call(std::shared_ptr<int>)> make;
};

TEST(Handler, CopiesAndMovesCallWhatTheyHoldAndLetEachCopyGoOnce) {
    const std::vector<Case> cases = {
        {"a lambda of a few words",
         [](std::shared_ptr<int> alive) {
             return Call([alive, said = std::string("a few words, said at length past its own room")](
                             const std::string& to) { return said + " " + to; });
         }},
        {"a callable just filling the room",
         [](std::shared_ptr<int> alive) {
             using Filling = Holding<Call::IN_PLACE - sizeof(std::shared_ptr<int>)>;
             static_assert(sizeof(Filling) == Call::IN_PLACE);
             return Call(Filling(alive, "filling"));
         }},
        {"a callable larger than the room",
         [](std::shared_ptr<int> alive) { return Call(Holding<200>(alive, "larger")); }},
        {"a std::function",
         [](std::shared_ptr<int> alive) {
             return Call(std::function<std::string(const std::string&)>(
                 [alive](const std::string& to) { return "function " + to; }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto alive = std::make_shared<int>(0);
        {
            Call first = c.make(alive);
            ASSERT_TRUE(first);
            const std::string said = first("you");
            EXPECT_NE(said.find(" you"), std::string::npos) << said;
            EXPECT_EQ(alive.use_count(), 2);

            Call copy = first;
            EXPECT_EQ(alive.use_count(), 3);
            Call moved = std::move(first);
            EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from handler is empty
            EXPECT_EQ(alive.use_count(), 3);
            EXPECT_EQ(copy("you"), said);
            EXPECT_EQ(moved("you"), said);

            // Assigned over, each lets go of what it held before.
            copy = moved;
            EXPECT_EQ(alive.use_count(), 3);
            moved = Call([](const std::string& to) { return "other " + to; });
            EXPECT_EQ(alive.use_count(), 2);
            EXPECT_EQ(moved("you"), "other you");
            std::vector<Call> grown;
            for (int i = 0; i < 20; ++i) grown.push_back(copy);  // moved as the vector grows
            EXPECT_EQ(alive.use_count(), 22);
            EXPECT_EQ(grown.front()("you"), said);
            copy = nullptr;
            EXPECT_FALSE(copy);
            EXPECT_EQ(alive.use_count(), 21);
        }
        EXPECT_EQ(alive.use_count(), 1);
    }
}

TEST(Handler, NothingToCallMakesAnEmptyHandler) {
    std::string (*none)(const std::string&) = nullptr;
    for (const Call& empty :
         {Call(), Call(nullptr), Call(std::function<std::string(const std::string&)>()), Call(none)}) {
        EXPECT_FALSE(empty);
        EXPECT_THROW(empty("you"), std::bad_function_call);
    }
}

}  // namespace
}  // namespace tolvane_board::ui
