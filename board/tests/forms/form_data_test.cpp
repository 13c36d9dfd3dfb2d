/*
 * Checks how text typed into the board's forms turns into settings, projects, checks, servers and
 * plans, and which sentence comes back when it can't. The functions that can refuse return a
 * Checked value, holding either the result or the refusal's exact text, so the tests pin the
 * wording as well as the parsing. Splitting a command line with words comes first, since the
 * setup, check and server forms show the same splitting and quote errors. Larger forms follow, and
 * then edits to things that already exist, where the point is what survives the edit. Each test
 * builds its own input and shares no state with the others, so their order doesn't matter.
 */
#include "forms/form_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "display.hpp"

namespace {

using namespace tolvane_board::form_data;
namespace models = tolvane::models;
using Words = std::vector<std::string>;

// Quotes join to the text beside them, so 'it'\''s' is a quoted "it", an escaped quote and a
// quoted "s", giving the one word it's. A backslash stays as it is within single quotes, but
// elsewhere it is dropped and the next character kept, so "\n" in double quotes gives n and not a
// line break. Shell operators such as ; and | are ordinary characters here. An empty pair of
// quotes makes an empty word, while blank text makes no words.
TEST(Words, SplitLikeTheFormsPromise) {
    // The row with non-ASCII spaces is written as separate literals because a hex escape takes in
    // every hex digit after it: \xA0 followed directly by c would be read as one longer escape.
    struct Case {
        const char* text;
        Checked<Words> want;
    } cases[] = {
        {"npm   run", Words{"npm", "run"}},
        {"", Words{}},
        {"   ", Words{}},
        {"\"\"", Words{""}},
        {"a\"\"b", Words{"ab"}},
        {"a\\ b", Words{"a b"}},
        {"'it'\\''s'", Words{"it's"}},
        {"\"\\n\"", Words{"n"}},
        {"'a\\b'", Words{"a\\b"}},
        {"ab'c d'ef", Words{"abc def"}},
        {"say \"it's\" x", Words{"say", "it's", "x"}},
        {"a\tb\xC2\xA0"
         "c\xE3\x80\x80"
         "d",
         Words{"a", "b", "c", "d"}},
        {"a;b|c&$d", Words{"a;b|c&$d"}},
        {"x \\\"y", Words{"x", "\"y"}},
        {"caf\xC3\xA9 'na\xC3\xAFve'", Words{"caf\xC3\xA9", "na\xC3\xAFve"}},
        {"npm run\\", std::unexpected(std::string("the command ends with a backslash"))},
        {"\"a\\", std::unexpected(std::string("the command ends with a backslash"))},
        {"echo 'oops", std::unexpected(std::string("a quote in the command isn't closed"))},
        {"\"", std::unexpected(std::string("a quote in the command isn't closed"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(words(c.text), c.want);
    }
}

// A round trip: whatever command_line quotes for display, words must split back into the same
// list, or a command that is shown, edited and saved would change its arguments. The words chosen
// hold a space, quotes, a backslash, a tab and nothing at all, which all need quoting or escaping
// to survive.
TEST(Words, GiveBackWhatTheDisplayFormWrites) {
    std::vector<Words> commands = {
        {"npm", "run", "dev server"}, {"echo", "it's", ""}, {"printf", "a\\b", "\"q\""}, {"x", "tab\there"}};
    for (const auto& argv : commands) {
        // The program and its arguments are passed apart, so each list above needs at least one
        // word: indexing an empty one at 0 is undefined.
        std::string line = tolvane::display::command_line(argv[0], std::span(argv).subspan(1));
        SCOPED_TRACE(line);
        EXPECT_EQ(words(line), argv);
    }
}

// The form takes MiB but the change holds bytes, so the number is shifted left by 20: 200 becomes
// 209715200. Empty text asks for the default size rather than for no change.
TEST(Setting, TheLargestFileIsAWholeNumberOfMebibytes) {
    // Peels the result of setting: the refusal is passed on, then the first star opens the Checked
    // value and the second the optional update inside it. std::get throws if the update is of
    // another kind than OptionChanges.
    auto size = [](const char* text) -> Checked<std::optional<std::uint64_t>> {
        auto update = setting({Setting::Kind::MaxFileSize}, text);
        if (!update) return std::unexpected(update.error());
        return std::get<tolvane::engine::OptionChanges>(**update).max_file_size;
    };
    const std::string refused = "the largest file is a whole number of MiB";
    // This comes to 17592186044415. One more, shifted left by 20, would be exactly 2^64 and wrap
    // to 0.
    const std::string largest = std::to_string(std::numeric_limits<std::uint64_t>::max() >> 20);
    // Counted in bytes, a larger size would wrap round to a small one: it is refused as too large.
    const std::string too_large = "the largest file is too large: give at most " + largest + " MiB";
    // Digits too many for 64 bits get the "too large" sentence, just like a number that only
    // overflows in bytes. Zero, signs below zero, fractions and units get the general one.
    struct Case {
        std::string text;
        Checked<std::optional<std::uint64_t>> want;
    } cases[] = {
        {"200", std::uint64_t{200} << 20},
        {" +1 ", std::uint64_t{1} << 20},
        {"", models::DEFAULT_MAX_FILE_SIZE},
        {largest, (std::numeric_limits<std::uint64_t>::max() >> 20) << 20},
        {std::to_string((std::numeric_limits<std::uint64_t>::max() >> 20) + 1), std::unexpected(too_large)},
        {"99999999999999999999999", std::unexpected(too_large)},
        {"0", std::unexpected(refused)},
        {"-1", std::unexpected(refused)},
        {"1.5", std::unexpected(refused)},
        {"50 MiB", std::unexpected(refused)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(size(c.text.c_str()), c.want);
    }
}

TEST(Setting, CheckTimeoutIsAWholeNumberOfMinutes) {
    // The three layers mean different things: Checked tells whether the text was accepted, the
    // outer optional whether the timeout changes, and the inner one whether there is a duration at
    // all. Empty text gives a change with no duration in it, which must not be confused with
    // "unchanged".
    auto timeout = [](const char* text) -> Checked<std::optional<std::optional<models::Duration>>> {
        auto update = setting({Setting::Kind::CheckTimeout}, text);
        if (!update) return std::unexpected(update.error());
        const auto& changes = std::get<tolvane::engine::OptionChanges>(**update);
        return changes.check_timeout;
    };
    const std::string refused = "the check timeout is a number of minutes";
    // Fills both optional layers, so an expected value reads as "changed, to this many seconds".
    auto seconds = [](std::uint64_t s) {
        return std::optional<std::optional<models::Duration>>(models::Duration::from_secs(s));
    };
    // The largest limit is 307445734561825860 minutes, or 18446744073709551600 seconds. One minute
    // more would make 18446744073709551660 seconds, which wraps to 44.
    std::string largest = std::to_string(std::numeric_limits<std::uint64_t>::max() / 60);
    std::string too_large = std::to_string(std::numeric_limits<std::uint64_t>::max() / 60 + 1);
    // Counted in seconds, a longer limit would wrap round to a short one: it is refused as too long.
    const std::string too_long = "the check timeout is too long: give at most " + largest + " minutes";
    // 18446744073709551616 is 2^64, so it already fails to fit as a count of minutes, before any
    // multiplying, yet it gets the same "too long" sentence. One leading plus is accepted, but a
    // plus without digits or a second plus is not a number.
    struct Case {
        std::string text;
        Checked<std::optional<std::optional<models::Duration>>> want;
    } cases[] = {
        {"10", seconds(600)},
        {"+5", seconds(300)},
        {" 7 ", seconds(420)},
        {"", std::optional<std::optional<models::Duration>>(std::optional<models::Duration>())},
        {largest, seconds((std::numeric_limits<std::uint64_t>::max() / 60) * 60)},
        {too_large, std::unexpected(too_long)},
        {"18446744073709551616", std::unexpected(too_long)},
        {"+99999999999999999999999", std::unexpected(too_long)},
        {"0", std::unexpected(refused)},
        {"-1", std::unexpected(refused)},
        {"1.5", std::unexpected(refused)},
        {"+", std::unexpected(refused)},
        {"ten", std::unexpected(refused)},
        {"++5", std::unexpected(refused)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(timeout(c.text.c_str()), c.want);
    }
}

TEST(Setting, EachFieldAsksForItsOneChange) {
    // For fields that must produce a change: it expects both an accepted text and an update inside
    // it, then hands back the OptionChanges so that each line below can look at its one member.
    auto changes = [](Setting s, const char* text) {
        auto update = setting(s, text);
        // The streamed error() is evaluated only when the expectation fails, which matters because
        // reading the error of a result that holds a value is undefined.
        EXPECT_TRUE(update.has_value()) << update.error();
        EXPECT_TRUE(update->has_value());
        return std::get<tolvane::engine::OptionChanges>(**update);
    };
    EXPECT_EQ(changes({Setting::Kind::Model}, " opus ").model,
              std::optional<std::optional<std::string>>("opus"));
    // An empty model resets it to the default, which is a change, not "unchanged".
    EXPECT_EQ(changes({Setting::Kind::Model}, "").model,
              std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
    // JobModel is the kind that also needs an agent kind, and its change is a list of pairs of
    // agent kind and model. The size is asserted before job[0] is read, since a failed ASSERT
    // leaves the test and an empty list has no first element.
    auto job = changes({Setting::Kind::JobModel, models::AgentKind::Build}, "sonnet").job_models;
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].first, models::AgentKind::Build);
    EXPECT_EQ(job[0].second, std::optional<std::string>("sonnet"));
    EXPECT_EQ(changes({Setting::Kind::AllowCommand}, "npm").allow_programs, Words{"npm"});
    EXPECT_EQ(changes({Setting::Kind::AllowHost}, "api.example.com").allow_hosts, Words{"api.example.com"});
    // The text is split at the equals sign into name and value.
    auto variables = changes({Setting::Kind::Variable}, "RAILS_ENV=development").set_variables;
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_EQ(variables[0], (std::pair<std::string, std::string>{"RAILS_ENV", "development"}));
    EXPECT_EQ(changes({Setting::Kind::Secret}, "KEY=v").set_secrets.size(), 1u);
    // An empty description is a real change, to empty text, unlike the blank fields in the loop
    // below.
    EXPECT_EQ(changes({Setting::Kind::Description}, "").description, std::optional<std::string>(""));

    // Empty allow and variable fields ask for nothing and say nothing.
    for (auto kind : {Setting::Kind::AllowCommand, Setting::Kind::AllowHost, Setting::Kind::Variable,
                      Setting::Kind::Secret}) {
        // Accepted without an update: the outer result holds a value and the optional inside it is
        // empty.
        auto update = setting({kind}, "  ");
        ASSERT_TRUE(update.has_value());
        EXPECT_FALSE(update->has_value());
    }
    // A project can't do without a name or a main branch, so blank text is refused here instead of
    // being ignored or read as a reset.
    EXPECT_EQ(setting({Setting::Kind::Name}, " ").error(), "the project needs a name");
    EXPECT_EQ(setting({Setting::Kind::MainBranch}, "").error(), "give the main branch");
    // The engine's refusals come back as its sentences.
    EXPECT_FALSE(setting({Setting::Kind::AllowCommand}, "git").has_value());
    EXPECT_FALSE(setting({Setting::Kind::AllowHost}, "not a host").has_value());
    EXPECT_FALSE(setting({Setting::Kind::Variable}, "no equals sign").has_value());
    // A secret's value typed without its name is never repeated in the refusal, which is shown and logged.
    auto pasted = setting({Setting::Kind::Secret}, "sk_live_0123456789");
    // Must hold before error() is read below, as a result with a value has no error to read.
    ASSERT_FALSE(pasted.has_value());
    EXPECT_EQ(pasted.error(), "give the secret as NAME=value, the name letters, digits and _");

    // Blank setup text still yields an update, one whose command is empty, so it can be told apart
    // from "no change". It arrives as a SetupUpdate, not as OptionChanges.
    auto none = setting({Setting::Kind::Setup}, " ");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(std::get<SetupUpdate>(**none).command, std::nullopt);
    // The text is split as words does it, into the program bundle and the argument install, and a
    // quoting error comes through with its sentence unchanged.
    auto bundle = setting({Setting::Kind::Setup}, "bundle install");
    EXPECT_EQ(std::get<SetupUpdate>(**bundle).command, (SetupCommand{"bundle", {"install"}}));
    EXPECT_EQ(setting({Setting::Kind::Setup}, "a 'b").error(), "a quote in the command isn't closed");
    EXPECT_EQ((Setting{Setting::Kind::JobModel, models::AgentKind::Review}.name()), "JobModel(Review)");
}

// Only a lone ~ or a leading ~/ stands for the home folder, so ~bob/x and ~dev/shop stay as typed.
// Slashes after the tilde collapse: " ~///dev/shop " is trimmed and becomes /home/ada/dev/shop. An
// unknown home matters only when a tilde has to be replaced, which is why /srv/app passes without
// one.
TEST(NewProject, FoldersAndTheHomeFolder) {
    const std::optional<std::string> home = "/home/ada";
    struct Case {
        SourceKind source;
        const char* url;
        const char* folder;
        const char* name;
        std::optional<std::string> home;
        // For a scratch project the typed name goes into ScratchSource and the project's own name
        // stays empty. For a folder it becomes the project's name, or nothing when blank.
        Checked<NewProject> want;
    } cases[] = {
        {SourceKind::Folder, "", "~", "", home, NewProject{FolderSource{"/home/ada"}, std::nullopt}},
        {SourceKind::Folder, "", " ~///dev/shop ", " Shop ", home,
         NewProject{FolderSource{"/home/ada/dev/shop"}, "Shop"}},
        {SourceKind::Folder, "", "~bob/x", "", home, NewProject{FolderSource{"~bob/x"}, std::nullopt}},
        {SourceKind::Folder, "", "/srv/app", "", std::nullopt,
         NewProject{FolderSource{"/srv/app"}, std::nullopt}},
        {SourceKind::Folder, "", "~/", "", std::nullopt,
         std::unexpected(std::string("can't tell where ~ is; enter the whole path"))},
        {SourceKind::Folder, "", "~", "", std::nullopt,
         std::unexpected(std::string("can't tell where ~ is; enter the whole path"))},
        {SourceKind::Folder, "", "  ", "", home,
         std::unexpected(std::string("enter the path of the project's repository"))},
        {SourceKind::Scratch, "", "~/dev", "Shop", home,
         NewProject{ScratchSource{"Shop", "/home/ada/dev"}, std::nullopt}},
        {SourceKind::Scratch, "", "~/dev", " ", home,
         std::unexpected(std::string("enter the new project's name"))},
        {SourceKind::Scratch, "", "", "", home, std::unexpected(std::string("enter the new project's name"))},
        {SourceKind::Scratch, "", "", "Shop", home,
         std::unexpected(std::string("enter the folder to create the project in"))},
        {SourceKind::Clone, "", "~/dev", "", home,
         std::unexpected(std::string("enter the URL of the repository to clone"))},
        {SourceKind::Clone, "https://example.com/r.git", "", "", home,
         std::unexpected(std::string("enter the folder to clone the repository into"))},
        {SourceKind::Clone, " https://example.com/r.git ", "~/dev", "", home,
         NewProject{CloneSource{"https://example.com/r.git", "/home/ada/dev"}, std::nullopt}},
        // The texts a source doesn't use are not looked at, and each source reports its first empty field.
        {SourceKind::Folder, "x", "", "", home,
         std::unexpected(std::string("enter the path of the project's repository"))},
        {SourceKind::Clone, "", "", "", home,
         std::unexpected(std::string("enter the URL of the repository to clone"))},
        {SourceKind::Scratch, "", " ~/dev ", " shop ", home,
         NewProject{ScratchSource{"shop", "/home/ada/dev"}, std::nullopt}},
        {SourceKind::Folder, "", "~/dev/shop", "", std::nullopt,
         std::unexpected(std::string("can't tell where ~ is; enter the whole path"))},
        {SourceKind::Folder, "", "~dev/shop", "", std::nullopt,
         NewProject{FolderSource{"~dev/shop"}, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(source_kind_name(c.source)) + " " + c.folder);
        EXPECT_EQ(new_project(c.source, c.url, c.folder, c.name, c.home), c.want);
    }
}

TEST(Check, RulesInTheirOrder) {
    // Both the name and the command are wrong here. The name is looked at first, so its sentence
    // is the one reported.
    EXPECT_EQ(check(" ", CheckFormKind::command(), "'unclosed", false, false, false).error(),
              "the check needs a name");
    EXPECT_EQ(check("lint", CheckFormKind::command(), "   ", false, false, false).error(),
              "give the command to run");
    EXPECT_EQ(check("lint", CheckFormKind::command(), "npm 'x", false, false, false).error(),
              "a quote in the command isn't closed");
    // The name is trimmed and the command split into npm and its two arguments. A new command
    // check starts without a timeout.
    auto lint = check(" lint ", CheckFormKind::command(), " npm run lint ", false, true, true);
    ASSERT_TRUE(lint.has_value());
    EXPECT_EQ(lint->name, "lint");
    EXPECT_TRUE(lint->optional);
    EXPECT_TRUE(lint->servers);
    EXPECT_EQ(lint->kind, models::CheckKind(models::CommandCheck{"npm", {"run", "lint"}, std::nullopt}));

    const std::string outside = "the pattern must be relative and stay inside the worktree";
    // An absolute path, a climb out of the worktree and an empty pattern share one sentence.
    // src/../../x looks relative but goes one folder down and two up, so it ends outside.
    for (const char* bad : {"/etc/passwd", "src/../../x", "..", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(check("files", CheckFormKind::file(), bad, false, false, false).error(), outside);
    }
    // An accepted pattern is stored as typed: the leading ./ isn't removed.
    for (const char* good : {"src/**/*.rs", "./docs/*.md", "README.md"}) {
        SCOPED_TRACE(good);
        auto rule = check("files", CheckFormKind::file(), good, true, false, true);
        ASSERT_TRUE(rule.has_value());
        EXPECT_EQ(rule->kind, models::CheckKind(models::FileCheck{good, false}));
        EXPECT_FALSE(rule->servers) << "only a command check needs the servers";
    }

    // A review check doesn't read the command text, so the unclosed quote in it causes no refusal.
    // It starts with no focus text and no paths, and with Blocks::Reviewers until with_review sets
    // them.
    auto review = check("security", CheckFormKind::of_review(models::ReviewType::Security), "'ignored", false,
                        false, true);
    ASSERT_TRUE(review.has_value());
    EXPECT_EQ(review->kind, models::CheckKind(models::ReviewCheck{
                                models::ReviewType::Security, "", {}, models::Blocks::Reviewers}));
    // The focus text is trimmed and the paths are split at commas. The list here has four parts,
    // two of them blank, and only the two real paths are kept.
    auto detailed =
        with_review(*review, "  N+1 queries ", " db/schema.rb, ,vendor/** ,", models::Blocks::High);
    EXPECT_EQ(detailed.kind, models::CheckKind(models::ReviewCheck{models::ReviewType::Security,
                                                                   "N+1 queries",
                                                                   {"db/schema.rb", "vendor/**"},
                                                                   models::Blocks::High}));
    EXPECT_EQ(with_review(*lint, "x", "y", models::Blocks::Any), *lint) << "other kinds stay as they are";
}

TEST(Check, EditingKeepsTheTimeoutAndAnOptionalFileRule) {
    auto existing = *check("test", CheckFormKind::command(), "cargo test", false, false, false);
    // Set by hand because check takes no timeout. edited_check therefore has to carry it over from
    // the existing check, or an edit to the command would silently lose the 900 seconds.
    existing.kind.get_if<models::CommandCheck>()->timeout = models::Duration::from_secs(900);
    auto edited = edited_check(existing, "test", CheckFormKind::command(), "cargo test --all", false, false);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->kind.get_if<models::CommandCheck>()->timeout, models::Duration::from_secs(900));
    // The edited check gets an id of its own, so it can't be matched to the old one by id.
    EXPECT_NE(edited->id, existing.id);

    auto rule = *check("no logs", CheckFormKind::file(), "*.log", true, false, false);
    // Neither flag passed here says that the rule is optional: its required value, false, comes
    // from the existing rule.
    auto edited_rule = edited_check(rule, "no logs", CheckFormKind::file(), "logs/*.log", false, false);
    ASSERT_TRUE(edited_rule.has_value());
    EXPECT_FALSE(edited_rule->kind.get_if<models::FileCheck>()->required);
}

TEST(Server, ReadinessAndPorts) {
    // A blank path falls back to "/", and port names may be parted by commas, spaces or both, so
    // this text gives three names without empty ones between them.
    auto web = server(" web ", "npm run dev", ReadyKind::Path, "  ", "PORT_API, PORT_WS  PORT_X", false);
    ASSERT_TRUE(web.has_value());
    EXPECT_EQ(web->name, "web");
    EXPECT_EQ(web->command, "npm");
    EXPECT_EQ(web->args, (Words{"run", "dev"}));
    EXPECT_EQ(web->ready, models::Readiness(models::HttpReady{"/"}));
    EXPECT_EQ(web->ports, (Words{"PORT_API", "PORT_WS", "PORT_X"}));

    EXPECT_EQ(server("", "npm", ReadyKind::Path, "", "", false).error(), "the server needs a name");
    EXPECT_EQ(server("web", " ", ReadyKind::Path, "", "", false).error(),
              "give the command that runs the server");
    // Unlike a path, the output text has no default to fall back on, so blank text is refused.
    EXPECT_EQ(server("web", "npm", ReadyKind::Output, " ", "", false).error(),
              "give the text its output says when it's ready");
    // Refused before the probe's text is read.
    EXPECT_EQ(server("db", "postgres", ReadyKind::Command, "'broken", "", false).error(),
              "only a service can be ready when a command succeeds");
    // The last argument marks a service. With it true the readiness kind is allowed, and the blank
    // probe command is the next thing to be refused.
    EXPECT_EQ(server("db", "postgres", ReadyKind::Command, " ", "", true).error(),
              "give the command that succeeds once it's ready");
    // The probe is split like any other command, into pg_isready and the argument -q.
    auto db = server("db", "postgres", ReadyKind::Command, "pg_isready -q", "", true);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(db->ready, models::Readiness(models::CommandReady{"pg_isready", {"-q"}}));
    EXPECT_TRUE(db->service);
}

// change_fields gives what the edit form starts with, or nothing when the change can't be edited,
// and edited_change builds a new change from the text that comes back. What the form doesn't show
// has to be taken from the old change.
TEST(SettingChanges, FieldsAndEdits) {
    SettingChange about{SettingChange::About{"For shops"}};
    EXPECT_EQ(change_fields(about), (ChangeFields{"For shops", std::nullopt, true}));
    EXPECT_EQ(edited_change(about, "  Shops  ", std::nullopt),
              (SettingChange{SettingChange::About{"Shops"}}));

    SettingChange setup_change{SettingChange::Setup{SetupCommand{"bundle", {"install"}}}};
    EXPECT_EQ(change_fields(setup_change)->text, "bundle install");
    EXPECT_EQ(edited_change(setup_change, "  ", std::nullopt).error(), "give the command");

    models::ServerDefinition def{
        "web", "npm", {"run", "dev"}, models::Readiness(models::OutputReady{"ready"}), {"PORT_API"}, false};
    SettingChange server_change{SettingChange::Server{"web", def}};
    EXPECT_EQ(change_fields(server_change),
              (ChangeFields{"npm run dev", ReadyText{ReadyKind::Output, "ready"}, false}));
    // Without a readiness text the old one isn't kept: waiting for the output "ready" becomes an
    // HTTP probe of "/". The ports, which aren't passed either, are carried over.
    auto edited = edited_change(server_change, "npm start", std::nullopt);
    ASSERT_TRUE(edited.has_value());
    const auto& edited_server = std::get<SettingChange::Server>(edited->value);
    EXPECT_EQ(edited_server.server->ready, models::Readiness(models::HttpReady{"/"}));
    EXPECT_EQ(edited_server.server->ports, Words{"PORT_API"});

    SettingChange variable{SettingChange::Variable{"GREETING", "hi"}};
    EXPECT_EQ(change_fields(variable), (ChangeFields{"hi", std::nullopt, false}));
    EXPECT_EQ(change_fields(SettingChange{SettingChange::Variable{"GREETING", std::nullopt}}), std::nullopt)
        << "a removal has nothing to edit";
    // A variable's value keeps its outer spaces, as they may be part of it, while the About text
    // above is trimmed.
    EXPECT_EQ(edited_change(variable, "  hello  ", std::nullopt),
              (SettingChange{SettingChange::Variable{"GREETING", "  hello  "}}));
    // 40 * 1024 is 40960 bytes, over the limit of 32 * 1024 = 32768. The sentence gives the
    // variable's name and the size but not the value.
    EXPECT_EQ(edited_change(variable, std::string(40 * 1024, 'x'), std::nullopt).error(),
              "the value of GREETING is 40960 bytes; a value may hold at most 32 KB");

    SettingChange login{SettingChange::Login{"ada"}};
    EXPECT_EQ(edited_change(login, " ", std::nullopt).error(), "give the username");
    // A host change offers no fields, so editing it is refused whatever the text is.
    SettingChange host{SettingChange::Host{"api.example.com", true}};
    EXPECT_EQ(change_fields(host), std::nullopt);
    EXPECT_EQ(edited_change(host, "x", std::nullopt).error(),
              "this setting change is marked as it is, not edited");
    // A server change without a definition is a removal and, like the variable's removal above,
    // has no fields.
    SettingChange removal{SettingChange::Server{"web", std::nullopt}};
    EXPECT_EQ(change_fields(removal), std::nullopt);
}

TEST(Plan, DropsBlankEntriesAndTrims) {
    // An entry is kept or dropped by its title alone: the second has details but a blank title, so
    // four entries become three and the heading moves up to index 1.
    auto made = plan("  The approach  ", {{" Parse ", " the input ", EntryKind::Step},
                                          {"   ", "details without a title", EntryKind::Step},
                                          {" Later ", "", EntryKind::Heading},
                                          {" Why ", "", EntryKind::Paragraph}});
    EXPECT_EQ(made.summary, "The approach");
    ASSERT_EQ(made.entries.size(), 3u);
    EXPECT_EQ(made.entries[0], models::PlanEntry::detailed_step("Parse", "the input"));
    EXPECT_EQ(made.entries[1], models::PlanEntry::heading("Later"));
    EXPECT_EQ(made.entries[2], models::PlanEntry::paragraph("Why"));
    // Turning the form into a plan doesn't approve it.
    EXPECT_FALSE(made.approved_at.has_value());
}

TEST(Trim, UnicodeWhiteSpace) {
    // The outer white space includes U+3000 and U+00A0, which take three and two bytes in UTF-8,
    // so trimming has to match whole sequences. The space between a and b stays.
    EXPECT_EQ(trim("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
    // The two bytes of é are no white space and must come back intact, since losing one would
    // leave invalid UTF-8.
    EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim(" \n "), "");
}

}  // namespace
