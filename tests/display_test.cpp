#include "display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using models::CheckDefinition;
using models::CheckKind;
using models::CheckResult;
using models::Duration;
using models::Timestamp;

const Timestamp AT = Timestamp(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 10h + 30min + 59s;

TEST(Display, FormatTime) {
    EXPECT_EQ(display::format_time(AT), "2024-05-01 10:30 UTC");
    EXPECT_EQ(display::format_time(Timestamp(std::chrono::sys_days(std::chrono::year{1999} / 12 / 31)) + 23h +
                                   59min),
              "1999-12-31 23:59 UTC");
}

TEST(Display, Elapsed) {
    struct Case {
        std::chrono::nanoseconds span;
        const char* text;
    };
    const Case cases[] = {
        {59s, "under a minute"}, {59'999ms, "under a minute"}, {60s, "1m"}, {3599s, "59m"}, {3600s, "1h 0m"},
        {90061s, "25h 1m"},      {-3600s, "under a minute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display::elapsed(AT, AT + c.span), c.text);
    }
}

TEST(Display, FileSize) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 bytes"},   {1, "1 bytes"},         {1023, "1023 bytes"}, {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},  {5u * 1048576 / 2, "2.5 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(display::file_size(c.bytes), c.text);
    }
}

TEST(Display, LastLines) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        const char* name;
        std::string text;
        std::size_t n;
        Lines lines;
    };
    const Case cases[] = {
        {"the last two", "a\nb\nc\n", 2, {"b", "c"}},
        {"blank lines at the end drop first", "a\nb\n\n  \n\n", 1, {"b"}},
        {"fewer than asked", "a\r\nb", 5, {"a", "b"}},
        {"a blank line inside stays", "a\n\nb", 3, {"a", "", "b"}},
        {"carriage returns go with the line feed", "x\r\ny\r\n", 2, {"x", "y"}},
        {"an empty text", "", 3, {}},
        {"white space only", " \n\t\n", 3, {}},
        {"none asked", "a\nb", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display::last_lines(c.text, c.n), c.lines);
    }
}

TEST(Display, CommandLine) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {"npm", {"run", "dev server"}, "npm run 'dev server'"},
        {"npm", {"run", ""}, "npm run ''"},
        {"echo", {"it's"}, "echo 'it'\"'\"'s'"},
        {"echo", {"$HOME", "*.rs", "a;b", "(x)", "a|b>c&"}, "echo $HOME *.rs a;b (x) a|b>c&"},
        {"echo",
         {"say \"hi\"", "back\\slash", "tab\there", "nbsp\u00a0x"},
         "echo 'say \"hi\"' 'back\\slash' 'tab\there' 'nbsp\u00a0x'"},
        {"/usr/local/bin/my tool", {}, "'/usr/local/bin/my tool'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display::command_line(c.program, c.args), c.text);
    }
}

CheckDefinition check(CheckKind kind, bool servers = false, bool optional = false) {
    auto c = CheckDefinition::make("c", std::move(kind));
    c.servers = servers;
    c.optional = optional;
    return c;
}

TEST(Display, DescribeCheck) {
    struct Case {
        CheckDefinition check;
        const char* text;
    };
    const Case cases[] = {
        {check(CheckKind::Command{"npm", {"test"}, std::nullopt}), "npm test"},
        {check(CheckKind::Command{"npm", {"run", "e2e"}, Duration::from_secs(600)}, true, true),
         "npm run e2e (timeout 600s) (with the servers, optional)"},
        {check(CheckKind::Command{"make", {}, std::nullopt}, true), "make (with the servers)"},
        {check(CheckKind::File{"src/*.rs", true}), "files matching src/*.rs exist"},
        {check(CheckKind::File{"*.orig", false}, false, true), "no files match *.orig (optional)"},
        {check(CheckKind::Review{models::ReviewType::Security, "", {}, models::Blocks::Any}),
         "security review by Claude"},
        {check(CheckKind::Review{models::ReviewType::Comprehensive, "", {}, models::Blocks::Any}),
         "comprehensive review by Claude"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display::describe_check(c.check), c.text);
    }
}

TEST(Display, CheckStatus) {
    models::Finding finding{.summary = "s"};
    struct Case {
        std::optional<CheckResult> result;
        const char* mark;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, "·", "not run"},
        {CheckResult::Pending{}, "·", "not run"},
        {CheckResult::Running{.started_at = AT}, "…", "running"},
        {CheckResult::Passed{.duration = Duration{1, 240'000'000}}, "✓", "passed in 1.2s"},
        {CheckResult::Passed{.duration = Duration{2, 460'000'000}, .findings = {finding}}, "✓",
         "passed in 2.5s with 1 finding"},
        {CheckResult::Passed{.duration = Duration{0, 0}, .findings = {finding, finding}}, "✓",
         "passed in 0.0s with 2 findings"},
        {CheckResult::Failed{.duration = Duration{3, 0}, .findings = {finding}, .attempt = 2}, "✗",
         "failed in 3.0s (attempt 2)"},
        {CheckResult::Skipped{"no servers"}, "-", "skipped: no servers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto status = display::check_status(c.result);
        EXPECT_EQ(status.mark, c.mark);
        EXPECT_EQ(status.text, c.text);
    }
}

TEST(Display, DescribeServer) {
    using models::Readiness;
    using models::ServerDefinition;
    struct Case {
        ServerDefinition server;
        const char* text;
    };
    const Case cases[] = {
        {{.name = "web", .command = "npm", .args = {"run", "dev"}, .ready = Readiness::Http{"/health"}},
         "npm run dev; ready when /health answers"},
        {{.name = "web",
          .command = "node",
          .args = {"server.js"},
          .ready = Readiness::Output{"Listening on\n"}},
         "node server.js; ready when it prints \"Listening on\\n\""},
        {{.name = "api",
          .command = "cargo",
          .args = {"run"},
          .ready = Readiness::Http{"/"},
          .ports = {"ADMIN", "metrics"}},
         "cargo run; ready when / answers; also PORT_ADMIN, PORT_metrics"},
        {{.name = "db",
          .command = "docker",
          .args = {"compose", "up", "db"},
          .ready = Readiness::Command{"pg_isready", {"-h", "local host"}},
          .service = true},
         "a service, run outside the sandbox: docker compose up db; ready when `pg_isready -h 'local host'` "
         "succeeds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display::describe_server(c.server), c.text);
    }
}

TEST(Display, DescribeSuggestion) {
    using models::SuggestedChange;
    auto known = models::Task::make(models::TaskId::make(), models::ProjectId::make(), "Set up the index", "",
                                    models::Priority::Low, {}, AT);
    auto unknown = models::TaskId::make();
    const std::string k = known.id.short_form() + " Set up the index";
    const std::string u = unknown.short_form();
    std::vector<models::Task> tasks = {known};
    struct Case {
        SuggestedChange change;
        std::string text;
    };
    const Case cases[] = {
        {{SuggestedChange::NewTask{.title = "Add search", .priority = models::Priority::High}},
         "New task \"Add search\" (High)"},
        {{SuggestedChange::NewTask{.title = "Add search",
                                   .priority = models::Priority::Critical,
                                   .dependencies = {known.id, unknown},
                                   .blocks_this = true}},
         "New task \"Add search\" (Critical), depending on " + k + ", " + u + ", to be done before this one"},
        {{SuggestedChange::Update{}}, "Update: "},
        {{SuggestedChange::Update{.title = "Better",
                                  .description = "d",
                                  .priority = models::Priority::Low,
                                  .dependencies = std::vector<models::TaskId>{}}},
         "Update: title \"Better\"; a new description; priority Low; depending on nothing"},
        {{SuggestedChange::Update{.dependencies = std::vector<models::TaskId>{unknown}}},
         "Update: depending on " + u},
        {{SuggestedChange::WaitsOn{known.id}}, "Wait for " + k},
        {{SuggestedChange::StopsWaitingOn{unknown}}, "Stop waiting for " + u},
        {{SuggestedChange::Dependent{known.id}}, "Make " + k + " depend on this one"},
        {{SuggestedChange::Covered{unknown}}, "Close this task: " + u + " already does what it asks"},
        {{SuggestedChange::NeedsDesigns{}}, "Draw the screens it changes as designs in its plan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display::describe_suggestion(c.change, tasks), c.text);
    }
}

TEST(Display, Places) {
    using models::Place;
    EXPECT_EQ(display::line_place("src/app.rs", 12, false), "src/app.rs:12");
    EXPECT_EQ(display::line_place("src/app.rs", 12, true), "src/app.rs:12 (removed)");
    EXPECT_EQ(display::plan_place(2, "the quote"), "Step 2, “the quote”");
    EXPECT_EQ(display::plan_place(std::nullopt, "the quote"), "“the quote”");

    struct Case {
        Place place;
        const char* quote;
        const char* text;
    };
    const Case cases[] = {
        {{Place::Kind::Summary}, "", "Summary"},
        {{Place::Kind::Summary}, "why", "Summary, “why”"},
        {{Place::Kind::Demonstration, 2}, "", "Shows 2"},
        {{Place::Kind::BuildSummary}, "done", "Build summary, “done”"},
        {{Place::Kind::Caption, 0}, "", "Screenshot 1's caption"},
        {{Place::Kind::TextCaption, 1}, "", "Shown text 2's caption"},
        {{Place::Kind::Suggestion, 3}, "", "Suggestion 3"},
        {{Place::Kind::DesignNote, 4}, "x", "Design 4's note, “x”"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display::text_place(c.place, c.quote), c.text);
    }
}

models::FindingNoted noted(std::optional<std::string> path, std::optional<std::uint32_t> line) {
    return {{"security", AT, 2}, models::Finding{.summary = "s", .path = std::move(path), .line = line}};
}

TEST(Display, AnchorPlace) {
    using models::Anchor;
    struct Case {
        Anchor anchor;
        const char* text;
    };
    const Case cases[] = {
        {models::CodeAnchor{"src/app.rs", 7, true, "x"}, "src/app.rs:7 (removed)"},
        {models::PreviewAnchor{{"shot-1.png", "http://localhost:3000/cart"}}, "http://localhost:3000/cart"},
        {models::PlanAnchor{4, 1, "the quote"}, "Step 1, “the quote”"},
        {models::CheckAnchor{"lint"}, "Check “lint”"},
        {models::FileAnchor{"docs/guide.md"}, "docs/guide.md"},
        {models::Boxed<models::DesignNoted>(
             {.design = 2, .title = "Cart", .state = "proposed", .screenshot = {}}),
         "Design 2, Cart: proposed"},
        {models::TextAnchor{{models::Place::Kind::Caption, 0}, "blurry"}, "Screenshot 1's caption, “blurry”"},
        {models::Boxed<models::FindingNoted>(noted("src/a.rs", 9)),
         "security review, finding 2 at src/a.rs:9"},
        {models::Boxed<models::FindingNoted>(noted("src/a.rs", std::nullopt)),
         "security review, finding 2 at src/a.rs"},
        {models::Boxed<models::FindingNoted>(noted(std::nullopt, 9)), "security review, finding 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display::anchor_place(c.anchor), c.text);
    }
}

TEST(Display, FeedbackState) {
    models::Feedback given{.stage = models::TaskStage::Planning, .given_at = AT};
    EXPECT_EQ(display::feedback_state(given, models::TaskStage::Planning), "not applied yet");
    EXPECT_EQ(display::feedback_state(given, models::TaskStage::Building), "not applied (given in Planning)");
    given.applied_at = AT + 1h;
    EXPECT_EQ(display::feedback_state(given, models::TaskStage::Building), "applied 2024-05-01 11:30 UTC");
}

TEST(Display, ItemSaid) {
    using models::TextChange;
    using models::WorkItem;
    auto item = [](std::string title, std::optional<models::Anchor> anchor, std::optional<TextChange> change,
                   bool approved = false) {
        WorkItem w = WorkItem::about(std::move(title), std::move(anchor));
        w.change = std::move(change);
        w.approved = approved;
        return w;
    };
    const models::Anchor plan = models::PlanAnchor{0, 1, "a long list"};
    const models::Anchor text = models::TextAnchor{{models::Place::Kind::Summary}, "soon"};
    const models::Anchor code = models::CodeAnchor{"src/a.rs", 3, false, ""};
    const models::Anchor finding = models::Boxed<models::FindingNoted>(noted("src/a.rs", 3));
    const TextChange strike{TextChange::Kind::Strike};
    const TextChange rewrite{TextChange::Kind::Rewrite, "a short list"};
    struct Case {
        const char* name;
        WorkItem item;
        const char* text;
    };
    const Case cases[] = {
        {"approved", item("whatever", plan, strike, true),
         "Behaves as it should; leave it alone unless a note says otherwise."},
        {"struck", item(" Too wordy ", plan, strike), "Take out \"a long list\". Too wordy"},
        {"struck without a title", item("  ", text, strike), "Take out \"soon\"."},
        {"rewritten", item("", plan, rewrite), "Change \"a long list\" to \"a short list\"."},
        {"rewritten off a code line", item("tidy", code, rewrite), "Change \"\" to \"a short list\". tidy"},
        {"a finding", item("Please", finding, std::nullopt), "Fix this. Please"},
        {"a finding without a title", item("", finding, std::nullopt), "Fix this."},
        {"no change", item("  tidy this  ", code, std::nullopt), "tidy this"},
        {"no change and no title", item("", code, std::nullopt), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display::item_said(c.item), c.text);
    }
}

}  // namespace
