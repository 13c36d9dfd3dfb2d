// Every board test colours within budgets that a loaded machine doesn't run out of: a test that looks at
// colours must not find them cut short because other work held the processor. The budgets' own cut is
// shown by the highlight tests, which set them for themselves.

#include <gtest/gtest.h>

#include "highlight/highlight.hpp"
#include "support/eventually.hpp"

namespace {

class UnhurriedColouring : public ::testing::Environment {
  public:
    void SetUp() override {
        tolvane_board::highlight::set_budgets(
            {.line = tolvane::testing::PEER_WAIT, .block = tolvane::testing::PEER_WAIT});
    }
};

[[maybe_unused]] const auto* const unhurried = ::testing::AddGlobalTestEnvironment(new UnhurriedColouring);

}  // namespace
