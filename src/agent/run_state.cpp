#include "agent/run_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/transcript.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::runner {

namespace {

constexpr std::string_view TARGET = "tolvane::agent::runner";

bool says_rate_limit(const models::Json* level) {
    while (level != nullptr && level->is_object()) {
        if (auto kind = level->find("errorKind");
            kind != level->end() && kind->is_string() && kind->get_ref<const std::string&>() == "rate_limit")
            return true;
        auto nested = level->find("data");
        level = nested == level->end() ? nullptr : &*nested;
    }
    return false;
}

// Writes the whole text, going on after short writes; gives up on the first error, which it gives.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

std::string_view name(Cut cut) {
    switch (cut) {
        case Cut::Stopped:
            return "Stopped";
        case Cut::ToolCalls:
            return "ToolCalls";
        case Cut::Duration:
            return "Duration";
        case Cut::UsageLimit:
            return "UsageLimit";
    }
    return "Stopped";
}

CutSlot make_cut_slot() {
    return std::make_shared<Guarded<std::optional<Cut>>>();
}

LimitSlot make_limit_slot() {
    return std::make_shared<Guarded<std::optional<RateLimit>>>();
}

SessionError SessionError::from(std::int64_t code, std::string_view message,
                                const std::optional<models::Json>& data) {
    SessionError error;
    error.message = message.empty() ? std::to_string(code) : std::string(message);
    if (data) {
        error.message += ": ";
        error.message += data->dump(2, ' ', false, models::Json::error_handler_t::replace);
        error.rate_limited = says_rate_limit(&*data);
        if (data->is_string()) error.detail = data->get<std::string>();
    }
    return error;
}

double timing_secs(std::chrono::nanoseconds elapsed) {
    auto ns = elapsed.count();
    // Whole milliseconds, halves away from zero, in integers so 0.0005 s is not lost to rounding.
    auto ms = ns >= 0 ? (ns + 500'000) / 1'000'000 : -((-ns + 500'000) / 1'000'000);
    return static_cast<double>(ms) / 1000.0;
}

std::string now_text() {
    return models::format_timestamp(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

void RunState::record(const models::Json& value) {
    if (!transcript) return;
    std::vector<std::string> lines;
    if (secrets.empty()) {
        lines = kept.admit(value);
    } else {
        models::Json cleared = value;
        transcript::redact(cleared, secrets);
        lines = kept.admit(cleared);
    }
    if (write_error != 0) return;
    for (std::string& line : lines) {
        line += '\n';
        // The transcript is appended to: its end is where this line starts.
        struct stat before {};
        const bool sized = ::fstat(transcript.get(), &before) == 0 && S_ISREG(before.st_mode);
        write_error = write_all(transcript.get(), line);
        if (write_error == 0) continue;
        // The part of the line that got in is taken back, which frees room on a full disk for the
        // line that says the transcript was cut there.
        if (sized) (void)::ftruncate(transcript.get(), before.st_size);
        std::string cut = models::write_compact(
            models::Json{{"at", now_text()},
                         {"cut", write_error == ENOSPC ? std::string(DATA_DIR_FULL)
                                                       : std::string(std::strerror(write_error))}});
        cut += '\n';
        (void)write_all(transcript.get(), cut);
        telemetry::warn(TARGET, "a transcript line couldn't be written",
                        {{"error", std::strerror(write_error)}});
        return;
    }
}

void RunState::timing(std::string_view phase) {
    double secs = timing_secs(now() - started);
    telemetry::info(TARGET, "run timing", {{"phase", phase}, {"secs", secs}});
    models::Json line = models::Json::object();
    line["at"] = now_text();
    line["timing"] = models::Json{{"phase", phase}, {"secs", secs}};
    record(line);
}

void RunState::restart_turn() {
    turn_started = now();
    turn_tool_calls = 0;
}

SharedRunState make_shared_run_state(RunState state) {
    return std::make_shared<Guarded<RunState>>(std::move(state));
}

}  // namespace tolvane::agent::runner
