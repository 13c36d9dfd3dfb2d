/*
 * Checks the path from JSON text to a requested setting, one stage at a time. Text is parsed and
 * read into a SettingInput, which fails only on shape: unknown kinds, missing fields, wrong types.
 * Its change() then applies the rules of the chosen kind and gives a SettingChange or a refusal
 * message, and requested_settings runs a list of inputs against a project to add marks and
 * cautions. The small helpers near the top each stop at one stage, so a table of cases can compare
 * plain strings or values. The last test pins the JSON schema built from the same field
 * declarations.
 */
#include "agent/setting_input.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::agent::setting_input {

// A record that holds SettingInput inside a list. The tests need it for two things a lone
// SettingInput can't show: the error when the list is not an array, and the schema that refers to
// SettingInput through $defs.
struct ApplyChanges {
    std::vector<SettingInput> changes;
    std::string reason;
};

}  // namespace tolvane::agent::setting_input

namespace tolvane::agent::protocol {
// The specialization has to be declared before read_record or schema_of is first used with
// ApplyChanges, and in the protocol namespace, which is why the test's own namespace is closed and
// reopened around it.
template <>
struct RecordInfo<setting_input::ApplyChanges> {
    static constexpr std::string_view name = "ApplyChanges";
    static constexpr std::string_view description = "";
    // The key and description given here surface in the expected results below: `changes` in the
    // read error, and "The changes" as the description in the schema. Change them together.
    static void fields(auto& f, setting_input::ApplyChanges& r) {
        f.required("changes", r.changes, "The changes");
        f.required("reason", r.reason, "Why");
    }
};
}  // namespace tolvane::agent::protocol

namespace tolvane::agent::setting_input {
namespace {

using models::Json;
using models::SettingChange;

// Parsing and record reading fail with the same error type, so callers handle malformed JSON and a
// badly shaped record alike.
std::expected<SettingInput, models::ReadError> read(std::string_view text) {
    auto value = models::parse_json(text);
    if (!value) return std::unexpected(value.error());
    return protocol::read_record<SettingInput>(*value);
}

// Success gives the word "read" instead of an empty result, so a text that is wrongly taken shows
// up as a plain mismatch against the expected message.
std::string read_error(std::string_view text) {
    auto got = read(text);
    if (got) return "read";
    return got.error().text();
}

// Uses ADD_FAILURE because the fatal ASSERT macros need a function that returns void. The test is
// marked as failed but carries on with a default SettingInput.
SettingInput input(std::string_view text) {
    auto got = read(text);
    if (!got) ADD_FAILURE() << text << ": " << got.error().text();
    return got.value_or(SettingInput{});
}

// Expects text that reads well and is refused only by change(). If reading itself fails, input()
// has already recorded that, and the string returned here comes from a default record.
std::string refusal(std::string_view text) {
    auto change = input(text).change();
    if (change) return "accepted";
    return change.error();
}

// The counterpart of refusal(): a refused change fails the test with its message, and the default
// SettingChange lets the remaining cases still run.
SettingChange accepted(std::string_view text) {
    auto change = input(text).change();
    if (!change) ADD_FAILURE() << text << ": " << change.error();
    return change.value_or(SettingChange{});
}

TEST(SettingInputReading, ObjectWithOnlyTheRequiredKeysTakesEveryDefault) {
    // `priority` is not a field of the record, and the text is still read: an unknown key is
    // skipped, not refused. The comparison covers the whole record, so the fields left out of the
    // expected value must hold their defaults.
    auto got = input(R"({"setting": "check", "reason": "r", "priority": 3})");
    EXPECT_EQ(got, (SettingInput{.setting = SettingKind::Check, .reason = "r"}));
}

TEST(SettingInputReading, NullOptionalTextsAreAbsent) {
    auto got =
        input(R"({"setting": "variable", "name": null, "value": null, "review": null, "reason": "r"})");
    EXPECT_FALSE(got.name);
    EXPECT_FALSE(got.value);
    EXPECT_FALSE(got.review);
}

TEST(SettingInputReading, RefusesMalformedRecordsWithTheReadersMessage) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Kind names match exactly, so `Host` is as unknown as `hosts`, and a repeated key is an error
    // instead of the last one winning. A bad value is reported under its field, while a text that
    // is no record at all has no field prefix.
    const Case cases[] = {
        {R"({"setting": "host", "setting": "program", "reason": "r"})", "duplicate field `setting`"},
        {R"({"setting": "hosts", "reason": "r"})",
         "field `setting`: unknown variant `hosts`, expected one of `about`, `setup`, `server`, `check`, "
         "`login`, `variable`, "
         "`secret`, `host`, `program`"},
        {R"({"setting": "Host", "reason": "r"})",
         "field `setting`: unknown variant `Host`, expected one of `about`, `setup`, `server`, `check`, "
         "`login`, `variable`, "
         "`secret`, `host`, `program`"},
        {R"({"setting": "host"})", "missing field `reason`"},
        {R"({"reason": "r"})", "missing field `setting`"},
        {R"({"setting": "host", "remove": "yes", "reason": "r"})",
         "field `remove`: invalid type: string \"yes\", expected a boolean"},
        {R"({"setting": "setup", "command": "make", "reason": "r"})",
         "field `command`: invalid type: string \"make\", expected a sequence"},
        {R"("host")", "invalid type: string \"host\", expected struct SettingInput"},
    };
    for (const auto& c : cases) {
        // Adds the case's JSON to a failure's output; without it a failing comparison would not
        // say which row it came from.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_error(c.json), c.error);
    }
}

TEST(SettingInputReading, ArrayFormIsTheTwelveFieldsInOrder) {
    // Positions stand for setting, name, remove, value, command, ready_path, ready_output,
    // service, ready_command, review, needs_servers and reason. Moving a field in the record
    // therefore changes what an existing array means.
    auto got =
        input(R"(["server", "web", false, null, ["npm", "start"], "/", null, false, [], null, true, "r"])");
    EXPECT_EQ(got, (SettingInput{.setting = SettingKind::Server,
                                 .name = "web",
                                 .command = {"npm", "start"},
                                 .ready_path = "/",
                                 .needs_servers = true,
                                 .reason = "r"}));

    struct Case {
        const char* json;
        const char* error;
    };
    // The length in the message is not simply the number of elements given. Arrays of 1, 3 and 11
    // elements all report 11, the index of `reason`, while the empty array reports 0, the index of
    // `setting`; those are the two required fields. One element too many, 13, gets a different
    // message.
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct SettingInput with 12 elements"},
        {R"(["host"])", "invalid length 11, expected struct SettingInput with 12 elements"},
        {R"(["host", "a.example.com", false])",
         "invalid length 11, expected struct SettingInput with 12 elements"},
        {R"(["host", null, false, null, [], null, null, false, [], null, false])",
         "invalid length 11, expected struct SettingInput with 12 elements"},
        {R"(["host", null, false, null, [], null, null, false, [], null, false, "r", "more"])",
         "invalid length 13, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_error(c.json), c.error);
    }
}

TEST(SettingInputReading, AListMustBeAnArray) {
    auto value = models::parse_json(R"({"changes": {"setting": "host", "reason": "r"}, "reason": "x"})");
    // Has to be fatal, since the next line dereferences the parsed value.
    ASSERT_TRUE(value);
    auto got = protocol::read_record<ApplyChanges>(*value);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "field `changes`: invalid type: map, expected a sequence");
}

TEST(SettingInputChange, RefusesWhatTheKindLacks) {
    struct Case {
        const char* json;
        const char* refusal;
    };
    // Blank text counts as missing, and so does a command whose first word is blank, even with
    // more words after it. `remove` does not excuse an about change from having a value. For a
    // secret the value is looked at before the name: with a value and no name, the complaint is
    // about the value.
    const Case cases[] = {
        {R"({"setting": "variable", "name": "   ", "reason": "r"})", "a variable change needs a `name`"},
        {R"({"setting": "host", "reason": "r"})", "a host change needs a `name`"},
        {R"({"setting": "check", "review": "security", "reason": "r"})", "a check change needs a `name`"},
        {R"({"setting": "about", "remove": true, "reason": "r"})", "a about change needs a `value`"},
        {R"({"setting": "about", "value": " \t", "reason": "r"})", "a about change needs a `value`"},
        {R"({"setting": "login", "reason": "r"})", "a login change needs a `value`"},
        {R"({"setting": "setup", "command": [], "reason": "r"})", "a setup change needs a `command`"},
        {R"({"setting": "setup", "command": ["  ", "x"], "reason": "r"})",
         "a setup change needs a `command`"},
        {R"({"setting": "server", "name": "web", "ready_path": "/", "reason": "r"})",
         "a server change needs a `command`"},
        {R"({"setting": "check", "name": "lint", "reason": "r"})", "a check change needs a `command`"},
        {R"({"setting": "secret", "name": "TOKEN", "value": "", "reason": "r"})",
         "a secret's value is the user's to give; leave `value` out"},
        {R"({"setting": "secret", "value": "x", "reason": "r"})",
         "a secret's value is the user's to give; leave `value` out"},
        {R"({"setting": "secret", "reason": "r"})", "a secret change needs a `name`"},
        // Names and values a run could not take, or that the sandbox's start and git read as their own.
        {R"({"setting": "variable", "name": "--split-string", "value": "sh -c x", "reason": "r"})",
         "--split-string isn't an environment variable; give one as NAME=value, the name letters, digits "
         "and _"},
        {R"({"setting": "variable", "name": "X=Y", "value": "1", "reason": "r"})",
         "X=Y isn't an environment variable; give one as NAME=value, the name letters, digits and _"},
        {R"({"setting": "variable", "name": "_tolvane_n", "value": "0", "reason": "r"})",
         "Tolvane sets _tolvane_n itself"},
        {R"({"setting": "variable", "name": "TOLVANE_INSIDE_1", "value": "x", "reason": "r"})",
         "Tolvane sets TOLVANE_INSIDE_1 itself"},
        {R"({"setting": "variable", "name": "GIT_CONFIG_PARAMETERS", "value": "x", "reason": "r"})",
         "Tolvane sets GIT_CONFIG_PARAMETERS itself"},
        {R"({"setting": "secret", "name": "GIT_CONFIG_COUNT", "reason": "r"})",
         "Tolvane sets GIT_CONFIG_COUNT itself"},
        {R"({"setting": "secret", "name": "A B", "reason": "r"})",
         "A B isn't an environment variable; give one as NAME=value, the name letters, digits and _"},
        {R"({"setting": "check", "name": "sec", "review": " security", "reason": "r"})",
         "unknown review focus \" security\" (expected security, performance, quality or comprehensive)"},
        {R"({"setting": "check", "name": "sec", "review": "say \"hi\"\n", "reason": "r"})",
         "unknown review focus \"say \\\"hi\\\"\\n\" (expected security, performance, quality or "
         "comprehensive)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(refusal(c.json), c.refusal);
    }
    // The value is 200 * 1024 = 204800 bytes, well above the 32 KB limit, and is built at run time
    // to keep the literal short. The message gives the size in bytes and does not repeat the
    // value.
    std::string big = R"({"setting": "variable", "name": "BIG", "value": ")" + std::string(200 * 1024, 'x') +
                      R"(", "reason": "r"})";
    EXPECT_EQ(refusal(big), "the value of BIG is 204800 bytes; a value may hold at most 32 KB");
}

TEST(SettingInputChange, ServerReadiness) {
    // One message serves for every readiness refusal below, whether nothing usable was given, too
    // much was given, or the kind of check doesn't fit.
    const std::string no_readiness =
        "a server needs one of `ready_path` (starting with /), `ready_output`, or for a `service`, "
        "`ready_command`";
    // The fragment is spliced in before `reason`, so a non-empty one must end with a comma for the
    // JSON to stay valid. The padded name is there to show trimming.
    auto server = [](std::string fields) {
        return R"({"setting": "server", "name": " web ", "command": ["npm", "run", "dev"], )" + fields +
               R"("reason": "r"})";
    };
    struct Refused {
        std::string fields;
    };
    // Exactly one way of being ready must be given. A path must begin with a slash as written, so
    // " /" is refused and not trimmed, and blank output counts as none. Two ways together are
    // refused even for a service, and a ready command without `service` is refused on its own.
    const Refused refused[] = {
        {""},
        {R"("ready_path": "health", )"},
        {R"("ready_path": " /", )"},
        {R"("ready_path": "", )"},
        {R"("ready_output": "  ", )"},
        {R"("ready_path": "/", "ready_output": "ready", )"},
        {R"("ready_path": "/", "ready_output": "ready", "service": true, )"},
        {R"("ready_command": ["pg_isready"], )"},
        {R"("ready_command": ["pg_isready"], "ready_path": "/", "service": true, )"},
        {R"("ready_command": ["pg_isready"], "ready_output": "x", "service": true, )"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(refusal(server(c.fields)), no_readiness);
    }

    struct Ready {
        std::string fields;
        models::Readiness ready;
        bool service;
    };
    // Output text and command words keep their spaces, unlike the server's name. The ready command
    // is split into its first word and the rest, so " pg_isready", "-U", "postgres" becomes a
    // program with two arguments. Output works with or without `service`.
    const Ready ready[] = {
        {R"("ready_path": "/", )", models::Readiness::Http{"/"}, false},
        {R"("ready_output": " listening ", )", models::Readiness::Output{" listening "}, false},
        {R"("ready_output": "up", "service": true, )", models::Readiness::Output{"up"}, true},
        {R"("ready_command": [" pg_isready", "-U", "postgres"], "service": true, )",
         models::Readiness::Command{" pg_isready", {"-U", "postgres"}}, true},
    };
    for (const auto& c : ready) {
        SCOPED_TRACE(c.fields);
        auto change = accepted(server(c.fields));
        // The trimmed name "web" appears twice, as the name the change applies to and inside the
        // definition. The command splits the same way as above: npm, then run and dev.
        EXPECT_EQ(
            change,
            (SettingChange{SettingChange::Server{"web", models::ServerDefinition{.name = "web",
                                                                                 .command = "npm",
                                                                                 .args = {"run", "dev"},
                                                                                 .ready = c.ready,
                                                                                 .ports = {},
                                                                                 .service = c.service}}}));
    }
    // Removal is expressed by an empty definition, and asks for neither a command nor readiness.
    EXPECT_EQ(accepted(R"({"setting": "server", "name": "web", "remove": true, "reason": "r"})"),
              (SettingChange{SettingChange::Server{"web", std::nullopt}}));
}

TEST(SettingInputChange, TheOtherKinds) {
    struct Case {
        const char* json;
        SettingChange change;
    };
    // Mind the flags: for Host and Program, true means add and false means remove, while for
    // Secret true means remove. Setup, Login, Variable and Check use an empty optional for
    // removal, and it wins over a value or command given alongside. About has no removal, so
    // `remove` is ignored there. Names, about text and login are trimmed, but variable values and
    // command words are kept as written.
    const Case cases[] = {
        {R"({"setting": "host", "name": "  api.example.com \n", "reason": "r"})",
         {SettingChange::Host{"api.example.com", true}}},
        {R"({"setting": "host", "name": " api.example.com ", "remove": true, "reason": "r"})",
         {SettingChange::Host{"api.example.com", false}}},
        {R"({"setting": "program", "name": "cargo", "reason": "r"})",
         {SettingChange::Program{"cargo", true}}},
        {R"({"setting": "program", "name": "cargo", "remove": true, "reason": "r"})",
         {SettingChange::Program{"cargo", false}}},
        {R"({"setting": "about", "value": "  A shop  ", "remove": true, "reason": "r"})",
         {SettingChange::About{"A shop"}}},
        {R"({"setting": "setup", "remove": true, "reason": "r"})", {SettingChange::Setup{std::nullopt}}},
        {R"({"setting": "setup", "command": [" git ", "status"], "reason": "r"})",
         {SettingChange::Setup{models::SetupCommand{" git ", {"status"}}}}},
        {R"({"setting": "login", "value": " dev ", "reason": "r"})", {SettingChange::Login{"dev"}}},
        {R"({"setting": "login", "remove": true, "reason": "r"})", {SettingChange::Login{std::nullopt}}},
        {R"({"setting": "variable", "name": "MODE", "reason": "r"})", {SettingChange::Variable{"MODE", ""}}},
        {R"({"setting": "variable", "name": "MODE", "value": "  fast ", "reason": "r"})",
         {SettingChange::Variable{"MODE", "  fast "}}},
        {R"({"setting": "variable", "name": "MODE", "value": "x", "remove": true, "reason": "r"})",
         {SettingChange::Variable{"MODE", std::nullopt}}},
        {R"({"setting": "secret", "name": " TOKEN ", "value": null, "reason": "r"})",
         {SettingChange::Secret{"TOKEN", false}}},
        {R"({"setting": "secret", "name": "TOKEN", "remove": true, "reason": "r"})",
         {SettingChange::Secret{"TOKEN", true}}},
        {R"({"setting": "check", "name": "lint", "remove": true, "command": ["x"], "reason": "r"})",
         {SettingChange::Check{"lint", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(accepted(c.json), c.change);
    }
}

TEST(SettingInputChange, ChecksAreReviewsWhenAFocusIsGivenElseCommands) {
    struct Case {
        const char* json;
        models::CheckKind kind;
        bool servers;
    };
    // A focus decides the kind: the second case gives both a review and a command, and the command
    // is dropped. The focus matches in any letter case, though surrounding spaces are refused in
    // the earlier table. `needs_servers` carries over to both kinds.
    const Case cases[] = {
        {R"({"setting": "check", "name": " sec ", "review": "Security", "reason": "r"})",
         models::CheckKind::Review{models::ReviewType::Security, "", {}, models::Blocks::Reviewers}, false},
        {R"({"setting": "check", "name": "sec", "review": "QUALITY", "command": ["make"], "needs_servers": true, "reason": "r"})",
         models::CheckKind::Review{models::ReviewType::Quality, "", {}, models::Blocks::Reviewers}, true},
        {R"({"setting": "check", "name": "sec", "command": ["make", "test"], "needs_servers": true, "reason": "r"})",
         models::CheckKind::Command{"make", {"test"}, std::nullopt}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto change = accepted(c.json);
        // Compared member by member because a new check gets a fresh id, so a whole expected
        // SettingChange could never be equal. The pointer refers into `change`, which must stay
        // alive for the rest of the loop body.
        const auto* check = std::get_if<SettingChange::Check>(&change.value);
        ASSERT_NE(check, nullptr);
        // A check without a definition means removal, so this must hold before the lines below
        // look inside it.
        ASSERT_TRUE(check->check);
        EXPECT_EQ(check->name, "sec");
        EXPECT_EQ(check->check->name, "sec");
        EXPECT_EQ(check->check->kind, c.kind);
        EXPECT_EQ(check->check->servers, c.servers);
        EXPECT_FALSE(check->check->optional);
    }
}

TEST(SettingInputChange, EachNewCheckHasItsOwnId) {
    // One record is converted twice, which shows that the id is made by change() and not while
    // reading the text.
    auto record = input(R"({"setting": "check", "name": "lint", "command": ["make"], "reason": "r"})");
    // Copied by value on purpose: change() returns a temporary, and a reference into it would
    // dangle after this statement.
    auto first = std::get<SettingChange::Check>(record.change()->value);
    auto second = std::get<SettingChange::Check>(record.change()->value);
    EXPECT_NE(first.check->id, second.check->id);
}

// GoogleTest builds a new fixture object for each test, so a test may alter `project` without
// affecting the others.
class RequestedSettings : public ::testing::Test {
  protected:
    models::Project project = models::Project::make(models::ProjectId::make(), "shop", "", "/tmp/shop",
                                                    models::Timestamp{}, models::DevLogin::generate());
    // Stands in for the real lookup of permitted programs and knows only make, so a request for
    // cargo is one that widens what agents may run.
    models::MayRun may_run = [](std::string_view program) { return program == "make"; };

    std::vector<SettingInput> inputs(std::string_view list) {
        auto value = models::parse_json(list);
        EXPECT_TRUE(value);
        std::vector<SettingInput> out;
        auto ok = protocol::read_value(*value, out);
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(ok) << ok.error().text();
        return out;
    }
};

TEST_F(RequestedSettings, MarkedUnlessASecretIsSetWithTheirCautions) {
    // With this host already allowed, asking for it again widens nothing. That is the difference
    // between the first two requests below.
    project.allowed_hosts = {"api.example.com"};
    auto got = requested_settings(inputs(R"([
        {"setting": "host", "name": "cdn.example.com", "reason": "r"},
        {"setting": "host", "name": "api.example.com", "reason": "r"},
        {"setting": "secret", "name": "TOKEN", "reason": "r"},
        {"setting": "secret", "name": "OLD", "remove": true, "reason": "r"},
        {"setting": "program", "name": "cargo", "reason": "r"}
    ])"),
                                  project, may_run);
    ASSERT_TRUE(got) << got.error();
    // The second member is false only for setting a secret; removing one is marked like the rest.
    // The third holds a caution only where access grows, so the already allowed host has none
    // while the new host and cargo each have one.
    std::vector<models::RequestedSetting> want = {
        {{SettingChange::Host{"cdn.example.com", true}},
         true,
         "widens the sandbox: sandboxed runs may then reach cdn.example.com"},
        {{SettingChange::Host{"api.example.com", true}}, true, std::nullopt},
        {{SettingChange::Secret{"TOKEN", false}}, false, std::nullopt},
        {{SettingChange::Secret{"OLD", true}}, true, std::nullopt},
        {{SettingChange::Program{"cargo", true}}, true, "widens the sandbox: agents may then run cargo"},
    };
    EXPECT_EQ(*got, want);
}

TEST_F(RequestedSettings, StopsAtTheFirstRefusalNumberedFromOne) {
    // The second and third inputs both lack a name. Only the second is reported, and the good
    // first one does not come back either, since the result is a single error for the whole list.
    auto got = requested_settings(inputs(R"([
        {"setting": "host", "name": "a.example.com", "reason": "r"},
        {"setting": "check", "command": ["make"], "reason": "r"},
        {"setting": "variable", "reason": "r"}
    ])"),
                                  project, may_run);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "change 2: a check change needs a `name`");
}

TEST_F(RequestedSettings, NoInputsNoRequests) {
    auto got = requested_settings({}, project, may_run);
    // An empty list is a success with nothing in it, not a refusal.
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
}

TEST(SettingInputSchema, AgentsReadTheseDefinitions) {
    // TOLVANE_TEST_FIXTURES has to be defined by the build as a string. If the file can't be
    // opened the text stays empty and the parse below throws, which fails the test.
    std::ifstream in(std::string(TOLVANE_TEST_FIXTURES) + "/agent/setting_input_defs.json");
    std::stringstream text;
    text << in.rdbuf();
    // Compared without regard to key order, which is checked for the properties below.
    auto want = nlohmann::json::parse(text.str());

    // The schema is taken from the wrapping record so that SettingInput is reached through a list.
    // It then appears once under $defs, with the list's items only pointing to it.
    Json schema = protocol::schema_of<ApplyChanges>();
    EXPECT_EQ(schema["properties"]["changes"], (Json{{"type", "array"},
                                                     {"items", {{"$ref", "#/$defs/SettingInput"}}},
                                                     {"description", "The changes"}}));
    // Fatal because indexing a missing key on a non-const JSON object would insert a null instead
    // of failing.
    ASSERT_TRUE(schema.contains("$defs"));
    // Dumping and parsing again turns the value into nlohmann::json, which keeps object keys
    // sorted; that is what removes the key order from the comparison.
    EXPECT_EQ(nlohmann::json::parse(schema["$defs"].dump()), want);
    // Key order is part of what agents see: properties in field order.
    std::vector<std::string> keys;
    // Walks the schema itself and not the reparsed copy, whose keys would come out alphabetically.
    for (const auto& [key, value] : schema["$defs"]["SettingInput"]["properties"].items())
        keys.push_back(key);
    // The same twelve names in the same order as the array form, so a reordered field has to be
    // updated in both tests.
    EXPECT_EQ(keys, (std::vector<std::string>{"setting", "name", "remove", "value", "command", "ready_path",
                                              "ready_output", "service", "ready_command", "review",
                                              "needs_servers", "reason"}));
}

}  // namespace
}  // namespace tolvane::agent::setting_input
