/*
 * Turns model values into the short English texts shown to people: times, command lines, checks,
 * servers, suggestions, places and feedback. The functions keep no state and change nothing they
 * are given; each builds its text from its arguments. Small ones feed larger ones: `command_line`
 * serves checks and servers, `task_name` serves suggestions, and the place functions meet in
 * `anchor_place`. Where a model has several alternatives, a chain of tests or a visit picks the
 * wording, so a new alternative has to be given its own there.
 */
#include "display.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <chrono>
#include <variant>

#include "models/priority.hpp"
#include "models/quoted.hpp"
#include "models/text.hpp"

namespace tolvane::display {

using models::CheckKind;
using models::CheckResult;

// ---- times, durations, sizes and output ----

std::string format_time(models::Timestamp time) {
    using namespace std::chrono;
    // Rounds down, so 12:34:59 shows as 12:34. `floor` also does this for times before 1970, where
    // a cast would round up toward zero.
    auto minute = floor<minutes>(time);
    auto day = floor<days>(minute);
    year_month_day date{day};
    // Both values come from the same floored minute, so the difference is the time since midnight,
    // from 00:00 to 23:59.
    hh_mm_ss clock{minute - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count());
}

std::string elapsed(models::Timestamp from, models::Timestamp to) {
    // Whole seconds, cut toward zero.
    auto s = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
    // A negative span, with `to` before `from`, ends up here too.
    if (s < 60) return "under a minute";
    if (s < 3600) return fmt::format("{}m", s / 60);
    // For 3725 seconds: 3725 / 3600 is 1, 3725 / 60 is 62, and 62 % 60 is 2, giving "1h 2m". Hours
    // do not roll over into days, so 90000 seconds is "25h 0m".
    return fmt::format("{}h {}m", s / 3600, (s / 60) % 60);
}

std::string file_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    // The unit is chosen from the exact byte count, before rounding: 1536 gives "1.5 KB", while
    // 1048575 gives "1024.0 KB". Megabytes are the largest unit.
    if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::vector<std::string_view> last_lines(std::string_view text, std::size_t n) {
    // Trimmed first, so blank lines at the end do not use up the `n` lines asked for. The views
    // returned point into the caller's text and are valid only as long as it is.
    std::string_view rest = models::trim_end(text);
    std::vector<std::string_view> lines;
    if (rest.empty() || n == 0) return lines;
    std::size_t at = 0;
    while (true) {
        std::size_t end = rest.find('\n', at);
        // The last line has no line break after it, since the end was trimmed; it is added here
        // and ends the loop.
        if (end == std::string_view::npos) {
            lines.push_back(rest.substr(at));
            break;
        }
        std::string_view line = rest.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    // Drops from the front: "a", "b", "c" with `n` 2 leaves "b" and "c". The test keeps the
    // subtraction from reaching before the beginning when there are fewer lines than asked for.
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    return lines;
}

// ---- command lines ----

namespace {

bool needs_quotes(std::string_view word) {
    // Without quotes an empty argument would disappear from the line.
    if (word.empty()) return true;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(word.data());
    std::size_t at = 0;
    while (at < word.size()) {
        utf8proc_int32_t code = 0;
        // Decodes whole code points, because white space outside ASCII takes several bytes. An
        // error or a length of zero must still move `at` on, or the loop would not end.
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(word.size() - at), &code);
        if (length <= 0) {
            ++at;  // a byte that is not UTF-8 is neither white space nor a quote
            continue;
        }
        // Only quotes, backslashes and white space call for quoting; other characters a shell
        // treats specially, such as `$` or `*`, leave the word bare.
        if (code == '"' || code == '\'' || code == '\\' || models::is_white_space(code)) return true;
        at += static_cast<std::size_t>(length);
    }
    return false;
}

void append_word(std::string& out, std::string_view word) {
    // An empty word is written as two quotes, so `out` is non-empty after the first word and the
    // separator is right even when the program's name is empty.
    if (!out.empty()) out += ' ';
    if (!needs_quotes(word)) {
        out += word;
        return;
    }
    out += '\'';
    for (char c : word) {
        // Nothing can be escaped inside single quotes. The quoted part is closed, the quote itself
        // is put in double quotes, and a new part is opened: it's becomes 'it'"'"'s'.
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += '\'';
}

}  // namespace

std::string command_line(std::string_view program, std::span<const std::string> args) {
    std::string out;
    append_word(out, program);
    for (const auto& arg : args) append_word(out, arg);
    return out;
}

// ---- checks ----

std::string describe_check(const models::CheckDefinition& check) {
    std::string base;
    if (const auto* command = check.kind.get_if<CheckKind::Command>()) {
        base = command_line(command->command, command->args);
        if (command->timeout) base += fmt::format(" (timeout {}s)", command->timeout->secs);
    } else if (const auto* file = check.kind.get_if<CheckKind::File>()) {
        base = file->required ? fmt::format("files matching {} exist", file->pattern)
                              : fmt::format("no files match {}", file->pattern);
    } else if (const auto* review = check.kind.get_if<CheckKind::Review>()) {
        base = fmt::format("{} review by Claude", models::review_type_word(review->review_type));
    }
    // The notes share one pair of brackets after whatever the kind wrote, its timeout included:
    // "make test (timeout 60s) (with the servers, optional)".
    std::vector<std::string_view> notes;
    if (check.servers) notes.push_back("with the servers");
    if (check.optional) notes.push_back("optional");
    if (notes.empty()) return base;
    return fmt::format("{} ({})", base, fmt::join(notes, ", "));
}

CheckStatus check_status(const CheckResult* result) {
    auto seconds = [](const models::Duration& d) {
        // Joins the two parts of a duration: 2 seconds and 500000000 nanoseconds give 2.5.
        return static_cast<float>(d.secs) + static_cast<float>(d.nanos) / 1e9f;
    };
    // A check without a result and one that is pending read the same. The null test must come
    // first, as the rest of the function reads through the pointer.
    if (!result || result->is<CheckResult::Pending>()) return {"·", "not run"};
    if (result->is<CheckResult::Running>()) return {"…", "running"};
    if (const auto* passed = result->get_if<CheckResult::Passed>()) {
        std::string text = fmt::format("passed in {:.1f}s", seconds(passed->duration));
        auto count = passed->findings.size();
        if (count == 1)
            text += " with 1 finding";
        else if (count > 1)
            text += fmt::format(" with {} findings", count);
        return {"✓", std::move(text)};
    }
    if (const auto* failed = result->get_if<CheckResult::Failed>())
        return {"✗",
                fmt::format("failed in {:.1f}s (attempt {})", seconds(failed->duration), failed->attempt)};
    // Relies on the returns above having taken every other kind. A kind added to `CheckResult`
    // needs its own branch before this line, or the null from `get_if` would be dereferenced.
    const auto& skipped = *result->get_if<CheckResult::Skipped>();
    return {"-", fmt::format("skipped: {}", skipped.reason)};
}

CheckStatus check_status(const std::optional<CheckResult>& result) {
    // The pointer refers into the caller's optional and is used only during the call.
    return check_status(result ? &*result : nullptr);
}

// ---- servers ----

std::string describe_server(const models::ServerDefinition& server) {
    std::string command = command_line(server.command, server.args);
    std::string ready;
    if (const auto* http = server.ready.get_if<models::Readiness::Http>())
        ready = fmt::format("ready when {} answers", http->path);
    else if (const auto* output = server.ready.get_if<models::Readiness::Output>())
        ready = fmt::format("ready when it prints {}", models::quote(output->text));
    else if (const auto* probe = server.ready.get_if<models::Readiness::Command>())
        ready = fmt::format("ready when `{}` succeeds", command_line(probe->command, probe->args));

    std::string text;
    if (server.ports.empty()) {
        text = fmt::format("{}; {}", command, ready);
    } else {
        std::string ports;
        for (const auto& port : server.ports) {
            if (!ports.empty()) ports += ", ";
            // Port names are shown as stored, behind the prefix: ports "API" and "DB" give "also
            // PORT_API, PORT_DB".
            ports += "PORT_" + port;
        }
        text = fmt::format("{}; {}; also {}", command, ready, ports);
    }
    if (server.service) return fmt::format("a service, run outside the sandbox: {}", text);
    return text;
}

// ---- suggestions ----

namespace {

std::string task_name(const models::TaskId& id, const FindTask& find) {
    // A task that cannot be found, perhaps since removed, is still named by its short id.
    if (const models::Task* task = find(id)) return fmt::format("{} {}", id.short_form(), task->title);
    return id.short_form();
}

std::string task_list(std::span<const models::TaskId> ids, const FindTask& find) {
    // Completes "depending on nothing", which an update shows when it sets the dependencies to an
    // empty list. A new task leaves the phrase out in that case.
    if (ids.empty()) return "nothing";
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += task_name(id, find);
    }
    return out;
}

}  // namespace

std::string describe_suggestion(const models::SuggestedChange& change, std::span<const models::Task> tasks) {
    // Wraps the span in a lookup so both overloads share one wording. Each id is searched for from
    // the start of the list, and the pointer found refers to the caller's task.
    return describe_suggestion(change, [tasks](const models::TaskId& id) -> const models::Task* {
        for (const auto& task : tasks)
            if (task.id == id) return &task;
        return nullptr;
    });
}

std::string describe_suggestion(const models::SuggestedChange& change, const FindTask& tasks) {
    using models::SuggestedChange;
    return std::visit(
        [&](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, SuggestedChange::NewTask>) {
                std::string text = fmt::format("New task \"{}\" ({})", c.title, models::display(c.priority));
                if (!c.dependencies.empty()) text += ", depending on " + task_list(c.dependencies, tasks);
                if (c.blocks_this) text += ", to be done before this one";
                return text;
            } else if constexpr (std::is_same_v<C, SuggestedChange::Update>) {
                // Only the fields the update sets are listed, in this fixed order, for example
                // "Update: title "Login"; a new description". A field left empty means it stays as
                // it is, not that it is cleared.
                std::vector<std::string> parts;
                if (c.title) parts.push_back(fmt::format("title \"{}\"", *c.title));
                if (c.description) parts.push_back("a new description");
                if (c.priority) parts.push_back(fmt::format("priority {}", models::display(*c.priority)));
                if (c.dependencies) parts.push_back("depending on " + task_list(*c.dependencies, tasks));
                return fmt::format("Update: {}", fmt::join(parts, "; "));
            } else if constexpr (std::is_same_v<C, SuggestedChange::WaitsOn>) {
                return "Wait for " + task_name(c.task, tasks);
            } else if constexpr (std::is_same_v<C, SuggestedChange::StopsWaitingOn>) {
                return "Stop waiting for " + task_name(c.task, tasks);
            } else if constexpr (std::is_same_v<C, SuggestedChange::Dependent>) {
                return fmt::format("Make {} depend on this one", task_name(c.task, tasks));
            } else if constexpr (std::is_same_v<C, SuggestedChange::Covered>) {
                return fmt::format("Close this task: {} already does what it asks", task_name(c.task, tasks));
            } else {
                // The final branch has no type test: an alternative added to the variant gets this
                // sentence until it has a branch of its own above.
                return "Draw the screens it changes as designs in its plan";
            }
        },
        change.value);
}

// ---- places ----

std::string line_place(std::string_view path, std::uint32_t line, bool removed) {
    // A removed line is marked because its number counts in the old file, where the same number
    // can be a different line of the new one.
    if (removed) return fmt::format("{}:{} (removed)", path, line);
    return fmt::format("{}:{}", path, line);
}

std::string plan_place(std::optional<std::uint64_t> step, std::string_view quote) {
    if (step) return fmt::format("Step {}, “{}”", *step, quote);
    return fmt::format("“{}”", quote);
}

std::string text_place(const models::Place& place, std::string_view quote) {
    using Kind = models::Place::Kind;
    std::string name;
    switch (place.kind) {
        case Kind::Summary:
            name = "Summary";
            break;
        case Kind::Demonstration:
            name = fmt::format("Shows {}", place.number);
            break;
        case Kind::BuildSummary:
            name = "Build summary";
            break;
        case Kind::Caption:
            // The numbers of both caption kinds count from 0 and are shown from 1, so number 0
            // reads "Screenshot 1's caption". The other kinds show their number as stored.
            name = fmt::format("Screenshot {}'s caption", place.number + 1);
            break;
        case Kind::TextCaption:
            name = fmt::format("Shown text {}'s caption", place.number + 1);
            break;
        case Kind::Suggestion:
            name = fmt::format("Suggestion {}", place.number);
            break;
        case Kind::DesignNote:
            name = fmt::format("Design {}'s note", place.number);
            break;
    }
    // An empty quote means the remark is on the whole place, so no empty quotation marks are
    // printed.
    if (quote.empty()) return name;
    return fmt::format("{}, “{}”", name, quote);
}

std::string finding_place(const models::FindingNoted& noted, const models::Finding& finding) {
    std::string text = fmt::format("{} review, finding {}", noted.ref.check, noted.ref.number);
    // A line number is shown only along with a path. The three forms end in "finding 2", "finding
    // 2 at src/a.cpp" and "finding 2 at src/a.cpp:14".
    if (!finding.path) return text;
    if (finding.line) return fmt::format("{} at {}:{}", text, *finding.path, *finding.line);
    return fmt::format("{} at {}", text, *finding.path);
}

std::string anchor_place(const models::Anchor& anchor) {
    return std::visit(
        [](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, models::CodeAnchor>) {
                return line_place(a.path, a.line, a.removed);
            } else if constexpr (std::is_same_v<A, models::PreviewAnchor>) {
                return a.screenshot.url;
            } else if constexpr (std::is_same_v<A, models::PlanAnchor>) {
                return plan_place(a.step, a.quote);
            } else if constexpr (std::is_same_v<A, models::CheckAnchor>) {
                return fmt::format("Check “{}”", a.name);
            } else if constexpr (std::is_same_v<A, models::FileAnchor>) {
                return a.path;
            } else if constexpr (std::is_same_v<A, models::Boxed<models::DesignNoted>>) {
                // Boxed alternatives are reached with an arrow, the others with a dot.
                return fmt::format("Design {}, {}: {}", a->design, a->title, a->state);
            } else if constexpr (std::is_same_v<A, models::TextAnchor>) {
                return text_place(a.place, a.quote);
            } else {
                // What remains is the boxed `FindingNoted`, which carries both the reference and
                // the finding itself, so no lookup in the task is needed.
                return finding_place(*a, a->finding);
            }
        },
        anchor);
}

// ---- feedback and items ----

std::string feedback_state(const models::Feedback& feedback, models::TaskStage current) {
    // An applied time settles it, whatever stage the feedback was given in. Only feedback without
    // one is told apart by stage: "not applied yet" for the current stage, otherwise the stage it
    // was given in.
    if (feedback.applied_at) return "applied " + format_time(*feedback.applied_at);
    if (feedback.stage == current) return "not applied yet";
    return fmt::format("not applied (given in {})", models::name(feedback.stage));
}

std::string item_said(const models::WorkItem& item) {
    // Approval comes before everything else: the title, the anchor and any change asked for are
    // left out.
    if (item.approved) return "Behaves as it should; leave it alone unless a note says otherwise.";
    // Stays empty unless the anchor is a plan or text anchor. It is a view into `item`, so it must
    // not outlive it.
    std::string_view quote;
    if (item.anchor) {
        if (const auto* plan = std::get_if<models::PlanAnchor>(&*item.anchor)) quote = plan->quote;
        if (const auto* text = std::get_if<models::TextAnchor>(&*item.anchor)) quote = text->quote;
    }
    std::string_view title = models::trim(item.title);
    std::string head;
    // A requested text change is tested before the finding, so it sets the opening sentence
    // whatever the anchor is. With quote "foo", replacement "bar" and title "Shorter.", the text
    // is: Change "foo" to "bar". Shorter.
    if (item.change) {
        if (item.change->kind == models::TextChange::Kind::Strike)
            head = fmt::format("Take out \"{}\".", quote);
        else
            head = fmt::format("Change \"{}\" to \"{}\".", quote, item.change->replacement);
    } else if (item.anchor && std::holds_alternative<models::Boxed<models::FindingNoted>>(*item.anchor)) {
        head = "Fix this.";
    } else {
        // With neither a change nor a finding, the trimmed title is all there is to say, and it
        // may be empty.
        return std::string(title);
    }
    if (title.empty()) return head;
    return fmt::format("{} {}", head, title);
}

}  // namespace tolvane::display
