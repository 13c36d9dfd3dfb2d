/*
 * Turns the rate-limit entry of a session update's metadata into a RateLimit and keeps the stored
 * credit choice that can waive it. Parsing is lenient and touches no state. Taking a report in is
 * a separate step that reads the choice from disk, judges the report by it, and only then stores
 * the result for the run and, when there is one, the shared slot.
 */
#include "agent/usage.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "telemetry.hpp"
#include "write_whole.hpp"

namespace tolvane::agent::usage {

namespace {

// Whole seconds since the Unix epoch as a time, or none outside what a time can hold.
std::optional<models::Timestamp> from_unix_seconds(std::int64_t seconds) {
    using std::chrono::nanoseconds;
    constexpr std::int64_t per_second = 1'000'000'000;
    constexpr std::int64_t most = std::numeric_limits<nanoseconds::rep>::max() / per_second;
    constexpr std::int64_t least = std::numeric_limits<nanoseconds::rep>::min() / per_second;
    // Checked before multiplying, because signed overflow is undefined. With 64-bit nanoseconds
    // `most` is 9223372036, so 9223372037 seconds gives none.
    if (seconds > most || seconds < least) return std::nullopt;
    return models::Timestamp(nanoseconds(seconds * per_second));
}

// A template because `json` and `ordered_json` are distinct types; both public overloads share
// this body.
template <class J>
std::optional<RateLimit> read_report(const J& meta) {
    if (!meta.is_object()) return std::nullopt;
    auto found = meta.find("_claude/rateLimit");
    if (found == meta.end() || !found->is_object()) return std::nullopt;
    const J& report = *found;
    auto status = report.find("status");
    if (status == report.end() || !status->is_string()) return std::nullopt;

    RateLimit limit;
    limit.limited = status->template get_ref<const std::string&>() == "rejected";
    if (auto resets = report.find("resetsAt"); resets != report.end()) {
        // Unsigned is tested first, since `is_number_integer` is true for unsigned numbers too. A
        // value above the int64 maximum would turn negative in the cast, so it is dropped. A
        // fraction or a text is passed over as well, and the rest of the report still counts.
        if (resets->is_number_unsigned()) {
            auto value = resets->template get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                limit.resets_at = from_unix_seconds(static_cast<std::int64_t>(value));
        } else if (resets->is_number_integer()) {
            limit.resets_at = from_unix_seconds(resets->template get<std::int64_t>());
        }
    }
    if (auto overage = report.find("isUsingOverage"); overage != report.end() && overage->is_boolean())
        limit.using_overage = overage->template get<bool>();
    if (auto allowed = report.find("overageStatus"); allowed != report.end() && allowed->is_string())
        limit.overage_allowed = allowed->template get_ref<const std::string&>() == "allowed";
    return limit;
}

std::filesystem::path usage_file(const std::filesystem::path& data_dir) {
    return data_dir / "usage.json";
}

}  // namespace

std::optional<RateLimit> rate_limit(const nlohmann::json& meta) {
    return read_report(meta);
}
std::optional<RateLimit> rate_limit(const nlohmann::ordered_json& meta) {
    return read_report(meta);
}

RateLimit judged(RateLimit report, bool uses_credits) {
    if (uses_credits && report.overage_allowed) report.limited = false;
    return report;
}

void take_report(runner::RunState& state, RateLimit report) {
    bool credits = state.data_dir && uses_credits(*state.data_dir);
    report = judged(report, credits);
    // Compares with the previous report, so it must run before `last_limit` is overwritten below.
    // Limited, limited, not limited, limited warns at the first and the fourth. What is stored is
    // the judged report, so one waived by credits counts as not limited here.
    if (report.limited && !(state.last_limit && state.last_limit->limited)) {
        auto resets = report.resets_at ? models::format_timestamp(*report.resets_at) : std::string("None");
        telemetry::warn("tolvane::agent::runner", "the plan's usage window ran out", {{"resets_at", resets}});
    }
    state.last_limit = report;
    if (state.shared_limit) *state.shared_limit->lock() = report;
}

bool uses_credits(const std::filesystem::path& data_dir) {
    std::ifstream in(usage_file(data_dir), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions off, broken JSON comes back as a discarded value and ends as false instead
    // of throwing.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    auto choice = parsed.find("use_credits");
    return choice != parsed.end() && choice->is_boolean() && choice->get<bool>();
}

std::expected<void, WriteError> set_uses_credits(const std::filesystem::path& data_dir, bool use_credits) {
    nlohmann::ordered_json object = {{"use_credits", use_credits}};
    return write_whole(usage_file(data_dir), object.dump(), {.make_folders = true});
}

}  // namespace tolvane::agent::usage
