#pragma once

// The short texts in which the system names its objects to people and to agents: a check and its
// status, a server, a triage suggestion, the place a note or work item points at, what a work item asks
// for, times, durations and sizes. The board and the agents' prompts use the same functions, so a check
// or a place reads the same to both.
//
//     describe_check(lint)           // "npm run lint (timeout 600s) (with the servers, optional)"
//     check_status(result).text      // "passed in 2.5s with 1 finding"
//     command_line("npm", {"run", "dev server"})   // "npm run 'dev server'"
//
// All of it is pure: values in, new text out, nothing fails.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/feedback.hpp"
#include "models/finding.hpp"
#include "models/item.hpp"
#include "models/server.hpp"
#include "models/stage.hpp"
#include "models/suggestion.hpp"
#include "models/task.hpp"
#include "models/time.hpp"

namespace tolvane::display {

// ---- times, durations, sizes and output ----

// "2024-05-01 10:30 UTC"
std::string format_time(models::Timestamp time);
// "under a minute", "59m", "1h 0m", "25h 1m"; a `to` before `from` is under a minute.
std::string elapsed(models::Timestamp from, models::Timestamp to);
// "1023 bytes", "1.5 KB", "1.0 MB"
std::string file_size(std::uint64_t bytes);
// The last `n` lines of the text once white space at its end is gone, in order; a "\r" before a line
// feed belongs to neither line. The views point into `text`.
std::vector<std::string_view> last_lines(std::string_view text, std::size_t n);

// ---- command lines ----

// The program and its arguments joined by spaces, a word in single quotes when it is empty or holds
// white space, a quote or a backslash: npm run 'dev server'
std::string command_line(std::string_view program, std::span<const std::string> args);

// ---- checks ----

// "npm test (timeout 600s)", "files matching src/*.rs exist", "no files match *.orig",
// "security review by Claude", with "(with the servers, optional)" after it as the flags say.
std::string describe_check(const models::CheckDefinition& check);

struct CheckStatus {
    std::string_view mark;  // "·", "…", "✓", "✗" or "-"
    std::string text;       // "not run", "running", "passed in 1.2s", "failed in 3.0s (attempt 2)", ...

    friend bool operator==(const CheckStatus&, const CheckStatus&) = default;
};
CheckStatus check_status(const models::CheckResult* result);
CheckStatus check_status(const std::optional<models::CheckResult>& result);

// ---- servers ----

// "npm run dev; ready when / answers; also PORT_API", within "a service, run outside the sandbox: {}"
// for a service.
std::string describe_server(const models::ServerDefinition& server);

// ---- suggestions ----

// "New task \"Add search\" (High), depending on 3f2a9c10 Set up the index", "Wait for 0a1b2c3d", ...
// Tasks found in `tasks` are named with their titles.
std::string describe_suggestion(const models::SuggestedChange& change, std::span<const models::Task> tasks);
// The same, finding tasks through `find` (null when unknown): for callers describing many suggestions
// over one list, who build the lookup once instead of scanning the list for every name.
using FindTask = std::function<const models::Task*(const models::TaskId&)>;
std::string describe_suggestion(const models::SuggestedChange& change, const FindTask& find);

// ---- places ----

// "src/app.rs:12", "src/app.rs:12 (removed)"
std::string line_place(std::string_view path, std::uint32_t line, bool removed);
// "Step 2, “the quote”", or "“the quote”" without a step.
std::string plan_place(std::optional<std::uint64_t> step, std::string_view quote);
// "Screenshot 1's caption", "Summary, “the quote”"
std::string text_place(const models::Place& place, std::string_view quote);
// "security review, finding 2 at src/app.rs:12"
std::string finding_place(const models::FindingNoted& noted, const models::Finding& finding);
// What an anchor points at, in the words above.
std::string anchor_place(const models::Anchor& anchor);

// ---- feedback and items ----

// "applied 2024-05-01 10:30 UTC", "not applied yet", "not applied (given in Planning)"
std::string feedback_state(const models::Feedback& feedback, models::TaskStage current);
// What a work item tells an agent to do: "Take out \"the quote\". Too wordy", "Fix this.", the title...
std::string item_said(const models::WorkItem& item);

}  // namespace tolvane::display
