// The preview browser's ways out are listeners like every sandbox's: their connections count under the
// process's ceiling, so a browser that floods them can't take every descriptor of the board.

#include <gtest/gtest.h>

#include <chrono>

#include "preview/browser/egress.hpp"
#include "support/eventually.hpp"
#include "support/flood.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::preview::browser {
namespace {

using namespace std::chrono_literals;

TEST(WaysOut, TheirConnectionsCountUnderTheProcesssCeiling) {
    testing::TempDir dir;
    auto ceiling = std::make_shared<proxy::ConnectionSlots>(5);
    auto exits = Exits::open(dir / "ways", ceiling);
    ASSERT_TRUE(exits) << exits.error().text();

    // Idle clients of the browser's own way and of a context's: past the ceiling each is closed at once.
    testing::Flood own((*exits)->own_socket(), 4, 0);
    ASSERT_TRUE(testing::eventually([&] { return ceiling->used() == 4; }, 10s)) << ceiling->used();
    testing::Flood slot((*exits)->slots().front().second, 4, 3);
    ASSERT_TRUE(testing::eventually([&] { return slot.counted(); }, 20s));
    EXPECT_EQ(slot.connected, 4);
    EXPECT_EQ(slot.closed, 3);
    EXPECT_EQ(ceiling->used(), 5u);

    // Given back as they end (the later flood first: it holds the earlier one's pipe too).
    slot.end();
    own.end();
    EXPECT_TRUE(testing::eventually([&] { return ceiling->used() == 0; }, 10s)) << ceiling->used();
}

}  // namespace
}  // namespace tolvane::preview::browser
