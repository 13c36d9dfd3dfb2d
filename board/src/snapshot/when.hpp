#pragma once
// The short local-time text every view and the snapshot give a moment: "14:03" today, "yesterday 23:50",
// "Mon 14:03" within the week, "3 Mar 14:03" earlier this year, "3 Mar 2025" in another year.

#include <string>

#include "models/time.hpp"

namespace tolvane_board::snapshot {

// Days are counted between local calendar dates, so ten to midnight seen at five past is "yesterday".
std::string when(tolvane::models::Timestamp time, tolvane::models::Timestamp now);
// The same against the clock.
std::string when(tolvane::models::Timestamp time);

}  // namespace tolvane_board::snapshot
