/*
 * Checks how a service's limit report and the user's stored credit choice combine into a run's
 * limited state. rate_limit turns report JSON into a RateLimit, while uses_credits and
 * set_uses_credits read and write usage.json in a data folder. take_report joins the two: it
 * weighs a report against the stored choice and puts the result in the run state and in the slot
 * shared through it. The tests use real files in temporary folders, so what one call writes is
 * what the next one reads.
 */
#include "agent/usage.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/run_state.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::usage {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RateLimitReport, ReadsTheServicesReport) {
    // Dereferenced unchecked, so the timestamps given here must parse.
    auto at = [](std::string_view t) { return *models::parse_timestamp(t); };
    struct Case {
        const char* meta;
        std::optional<RateLimit> expected;
    };
    // Without a string status there is no report at all, while a bad reset time costs just the
    // time. 1767225600 seconds is 2026-01-01T00:00:00Z and -1 is one second before 1970, but
    // 9223372036854775807 leaves the time empty and the report still limited. Matching is exact:
    // "Rejected" doesn't limit, "Allowed" doesn't allow overage and the string "true" isn't a
    // boolean.
    const Case cases[] = {
        {R"({})", std::nullopt},
        {R"({"_claude/rateLimit": "rejected"})", std::nullopt},
        {R"({"_claude/rateLimit": {"resetsAt": 1767225600}})", std::nullopt},
        {R"({"_claude/rateLimit": {"status": 3, "resetsAt": 1767225600}})", std::nullopt},
        {R"({"_claude/rateLimit": {"status": "rejected", "resetsAt": 1767225600}})",
         RateLimit{at("2026-01-01T00:00:00Z"), true, false, false}},
        {R"({"_claude/rateLimit": {"status": "allowed", "resetsAt": 1767225600.0}})",
         RateLimit{std::nullopt, false, false, false}},
        {R"({"_claude/rateLimit": {"status": "allowed_warning", "resetsAt": "1767225600"}})",
         RateLimit{std::nullopt, false, false, false}},
        {R"({"_claude/rateLimit": {"status": "rejected", "resetsAt": -1}})",
         RateLimit{at("1969-12-31T23:59:59Z"), true, false, false}},
        {R"({"_claude/rateLimit": {"status": "rejected", "resetsAt": 9223372036854775807}})",
         RateLimit{std::nullopt, true, false, false}},
        {R"({"_claude/rateLimit": {"status": "rejected", "resetsAt": 18446744073709551615}})",
         RateLimit{std::nullopt, true, false, false}},
        {R"({"_claude/rateLimit": {"status": "Rejected", "isUsingOverage": true, "overageStatus": "allowed"}})",
         RateLimit{std::nullopt, false, true, true}},
        {R"({"_claude/rateLimit": {"status": "rejected", "isUsingOverage": "true", "overageStatus": "Allowed"}})",
         RateLimit{std::nullopt, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        EXPECT_EQ(rate_limit(nlohmann::json::parse(c.meta)), c.expected);
        // The same text must read alike whether or not the JSON type keeps key order.
        EXPECT_EQ(rate_limit(nlohmann::ordered_json::parse(c.meta)), c.expected);
    }
}

TEST(UsageCredits, ReadsOnlyABooleanChoice) {
    testing::TempDir dir;
    // No usage.json exists yet, which counts as credits not chosen.
    EXPECT_FALSE(uses_credits(dir.path()));
    const std::pair<const char*, bool> cases[] = {
        {R"({"use_credits":true})", true},
        {R"({"use_credits":false})", false},
        {R"({"use_credits":"true"})", false},
        {R"({"other":true})", false},
        {"not json", false},
        {R"([true])", false},
        {R"({"use_credits":true,"x":1})", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        write_file(dir / "usage.json", text);
        EXPECT_EQ(uses_credits(dir.path()), expected);
    }
}

TEST(UsageCredits, WritesOnlyTheCompactChoiceAndReadsItBack) {
    testing::TempDir dir;
    // Starts with spaces and a second key, so the exact comparison below shows that the file is
    // replaced, not merged into.
    write_file(dir / "usage.json", R"({"use_credits": false, "other": 1})");
    ASSERT_TRUE(set_uses_credits(dir.path(), true));
    EXPECT_EQ(read_file(dir / "usage.json"), R"({"use_credits":true})");
    EXPECT_TRUE(uses_credits(dir.path()));
    ASSERT_TRUE(set_uses_credits(dir.path(), false));
    EXPECT_EQ(read_file(dir / "usage.json"), R"({"use_credits":false})");
    EXPECT_FALSE(uses_credits(dir.path()));
    // Nothing is left beside it from the write.
    EXPECT_FALSE(std::filesystem::exists(dir / ".usage.json.tmp"));
}

TEST(UsageCredits, AFailedWriteIsReported) {
    testing::TempDir dir;
    // A folder under the file's name can't be written or replaced as a file, even by root, whom
    // permission bits wouldn't stop.
    std::filesystem::create_directory(dir / "usage.json");
    EXPECT_FALSE(set_uses_credits(dir.path(), true));
}

TEST(LimitedReports, CreditsLiftTheLimitOnlyWhenTheServiceAllowsThem) {
    testing::TempDir dir;
    auto slot = runner::make_limit_slot();
    runner::RunState state;
    state.data_dir = dir.path();
    state.shared_limit = slot;
    // Limited, no reset time, overage not in use but allowed by the service: the one combination
    // here that the user's choice can tip either way.
    const RateLimit rejected_allowed{std::nullopt, true, false, true};

    write_file(dir / "usage.json", R"({"use_credits":true})");
    take_report(state, rejected_allowed);
    EXPECT_FALSE(state.last_limit->limited);
    EXPECT_FALSE((*slot->lock())->limited);

    write_file(dir / "usage.json", R"({"use_credits":false})");
    // The report is the same as before and just the file differs, so the choice must be read anew
    // when a report is taken.
    take_report(state, rejected_allowed);
    EXPECT_TRUE(state.last_limit->limited);
    EXPECT_TRUE((*slot->lock())->limited);

    // A later report that isn't limited clears the limited state in both places.
    take_report(state, RateLimit{});
    EXPECT_FALSE(state.last_limit->limited);
    EXPECT_FALSE((*slot->lock())->limited);
}

TEST(LimitedReports, WithoutADataDirectoryCreditsAreNotChosen) {
    // Neither data_dir nor shared_limit is set, and take_report must cope with both; the report
    // that credits lifted above stays limited.
    runner::RunState state;
    take_report(state, RateLimit{std::nullopt, true, false, true});
    EXPECT_TRUE(state.last_limit->limited);
}

}  // namespace
}  // namespace tolvane::agent::usage
