/*
 * Checks a project's first values, its JSON form, and what it works out for its jobs: model and
 * effort, noted refusals, environments and whether the main setup is out of date. sample() fixes
 * the id, the time and the login, so whole JSON texts can be compared. The reading tests change
 * single keys of that text through with() and expect an error, a given value or the unchanged text
 * back. The later tests mostly change a Project in memory, and in the refusal test each call
 * builds on the list left by the one before.
 */
#include "models/project.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tolvane::models {
namespace {

// Dereferences without a check, so it is only for literals known to parse.
Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

// Each call builds a new project with the same values. Two samples therefore write the same text,
// and a test can change its own without touching another's.
Project sample() {
    return Project::make(*ProjectId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35"), "shop", "The web shop",
                         "/home/me/shop", at("2024-05-01T10:00:00Z"),
                         DevLogin::from_uuid(*Uuid::parse("0a1b2c3d-0000-4000-8000-000000000000")));
}

// Gives the keys in the order of the document, so a caller can check their order as well as their
// presence.
std::vector<std::string> keys(const std::string& text) {
    auto doc = parse_json(text);
    std::vector<std::string> out;
    for (const auto& m : doc->members()) out.push_back(m.key);
    return out;
}

// Binary mode keeps line ends as they are, which a comparison byte for byte needs. A file that
// can't be opened gives an empty string, so the caller has to check for that.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Project, NewProjectsHaveTheirInitialValuesAndKeys) {
    Project p = sample();
    EXPECT_EQ(p.main_branch, "main");
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_TRUE(p.login.has_value());
    EXPECT_EQ(p.parallelism, Parallelism::at_most(2));
    EXPECT_TRUE(p.critique_designs);
    EXPECT_EQ(p.merge, MergeStyle::Squash);
    // A generated login is checked by its user name alone, as that is the part with a known
    // constant.
    EXPECT_EQ(Project::make(ProjectId::make(), "a", "", "/a", {}, DevLogin::generate()).login->username,
              GENERATED_USERNAME);

    auto text = write_pretty(to_json(p));
    // The keys are compared as an ordered list, so moving a field in the writer fails here.
    // critique_designs is true but has no key, because it is written only when false.
    EXPECT_EQ(keys(text),
              (std::vector<std::string>{"id", "name", "description", "root_path", "main_branch", "created_at",
                                        "updated_at", "default_checks", "servers", "setup", "login",
                                        "main_setup", "allowed_commands", "model", "check_timeout", "merge",
                                        "parallelism", "allowed_hosts", "env"}));
    // The limit is written as an object with one key, unlike the merge style, which is a bare
    // word.
    EXPECT_NE(text.find("\"parallelism\": {\n    \"at-most\": 2\n  }"), std::string::npos) << text;
    EXPECT_NE(text.find("\"merge\": \"squash\""), std::string::npos);
    EXPECT_NE(text.find("\"default_checks\": []"), std::string::npos);

    auto renamed = sample().with_main_branch("trunk");
    EXPECT_EQ(renamed.main_branch, "trunk");
    EXPECT_EQ(renamed.name, "shop");
}

TEST(Project, StoredFileReadsAndWritesBackByteForByte) {
    const std::string path = std::string(TOLVANE_TEST_FIXTURES) + "/models/project.json";
    const std::string text = read_file(path);
    // Without this a missing fixture would show up as a JSON error; here the failure names the
    // path.
    ASSERT_FALSE(text.empty()) << path;
    auto p = read_text<Project>(text);
    ASSERT_TRUE(p.has_value()) << p.error().text();
    // The fixture has to match write_pretty in key order, indentation and file end, so a change to
    // the stored form means changing the fixture as well.
    EXPECT_EQ(write_pretty(to_json(*p)), text);
    // Every optional part is there, so the round trip covers every writer.
    EXPECT_EQ(p->default_checks.size(), 3u);
    EXPECT_TRUE(p->main_setup && p->main_setup_inputs && p->setup && p->effort && p->check_timeout);
    // The two flags of `starting` are separate: one can be set while the other stays off.
    EXPECT_TRUE(p->starting.hidden && !p->starting.runs);
    EXPECT_FALSE(p->critique_designs);
    EXPECT_EQ(p->main_checks.size(), 2u);
    EXPECT_EQ(p->refusals.size(), 2u);
    EXPECT_TRUE(p->secrets.empty());
}

// An empty value removes the key. Any other value is parsed as JSON, so a string has to bring its
// own quotes: "null" stores a null and "\"a\"" stores the text a. Both the base and the value are
// dereferenced unchecked and must be valid JSON.
std::string with(const std::string& base, const std::string& key, const std::string& value) {
    Json doc = parse_json(base)->to_json();
    if (value.empty())
        doc.erase(key);
    else
        doc[key] = parse_json(value)->to_json();
    return write_compact(doc);
}

TEST(Project, ReadsByTheRecordRules) {
    const std::string base = write_compact(to_json(sample()));
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // "" when read
    };
    // With both name and description gone, the error names only name. A bare "at-most" is an
    // unknown variant because that form needs its number. For the doubled name, substr(1) drops
    // the opening brace of the base, so the new name is put in front of the one already there.
    const Case cases[] = {
        {"no default_checks", with(base, "default_checks", ""), "missing field `default_checks`"},
        {"no name nor description", with(with(base, "name", ""), "description", ""), "missing field `name`"},
        {"prefixed id", with(base, "id", R"("project-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35")"),
         "UUID parsing failed: "},
        {"parallelism zero", with(base, "parallelism", R"({"at-most":0})"), "invalid value"},
        {"parallelism at-most bare", with(base, "parallelism", R"("at-most")"), "unknown variant `at-most`"},
        {"parallelism number", with(base, "parallelism", "3"), "invalid type"},
        {"lower-case kind key", with(base, "job_models", R"({"plan":"m"})"), "unknown variant `plan`"},
        {"refusal without count",
         with(base, "refusals",
              R"([{"kind":"host","name":"a","example":"a:443","at":"2024-05-01T10:00:00Z"}])"),
         "missing field `count`"},
        {"refusal of another kind",
         with(base, "refusals",
              R"([{"kind":"file","name":"a","example":"","count":1,"at":"2024-05-01T10:00:00Z"}])"),
         "unknown variant `file`"},
        {"name twice", R"({"name":"a",)" + base.substr(1), "duplicate field `name`"},
        {"an extra key and a secrets key", with(with(base, "extra", "[1]"), "secrets", R"({"K":"v"})"), ""},
        {"no merge, parallelism or servers",
         with(with(with(base, "merge", ""), "parallelism", ""), "servers", ""), ""},
        {"effort null", with(base, "effort", "null"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<Project>(c.text);
        // An error text that isn't empty marks a row that must be refused. Only the beginning is
        // compared, so a row can leave out the details that follow.
        if (*c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        // What was dropped or defaulted is written as a new project is.
        EXPECT_EQ(write_compact(to_json(*got)), base);
        // A secrets key in the text is passed over like any unknown key; it does not fill the
        // project's secrets.
        EXPECT_TRUE(got->secrets.empty());
    }
}

// A default can be written in two ways. A missing login comes back as a null under its key,
// whereas empty maps, empty lists and a true critique_designs leave no key behind.
TEST(Project, OptionalKeysReadAsTheirDefaultsAndWriteOnlyWhenSet) {
    const std::string base = write_compact(to_json(sample()));
    struct Case {
        const char* what;
        std::string text;
        const char* written_key;  // the key as written back, or "" for none
        const char* written_value;
    };
    // Job models are written in the order of the kinds and not of the text: Review before Triage
    // comes back as Triage before Review.
    const Case cases[] = {
        {"no login reads as none", with(base, "login", ""), "login", "null"},
        {"critique_designs false", with(base, "critique_designs", "false"), "critique_designs", "false"},
        {"critique_designs true", with(base, "critique_designs", "true"), "", ""},
        {"starting hidden only", with(base, "starting", R"({"hidden":true})"), "starting",
         R"({"hidden":true})"},
        {"starting empty", with(base, "starting", "{}"), "", ""},
        {"empty job_models", with(base, "job_models", "{}"), "", ""},
        {"job models in kind order", with(base, "job_models", R"({"Review":"r","Triage":"t"})"), "job_models",
         R"({"Triage":"t","Review":"r"})"},
        {"empty refusals", with(base, "refusals", "[]"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<Project>(c.text);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        Json written = to_json(*got);
        if (*c.written_key) {
            ASSERT_TRUE(written.contains(c.written_key));
            EXPECT_EQ(write_compact(written[c.written_key]), c.written_value);
        } else {
            // Comparing the whole text shows that the key is gone and also that nothing else
            // changed.
            EXPECT_EQ(write_compact(written), base);
        }
    }
}

// A kind's own entry comes first, then the project's general value, and with neither the answer is
// std::nullopt. Model and effort fall back separately, so Review may have its own model and no
// effort.
TEST(Project, ModelAndEffortForAJobKind) {
    Project p = sample();
    p.model = "default-model";
    // JobKind::Resolve looks up the entry stored under AgentKind::Merge, so "resolve-model"
    // belongs to it. JobKind::Merge has no agent and throws instead of using that entry.
    p.job_models = {{AgentKind::Review, "review-model"}, {AgentKind::Merge, "resolve-model"}};
    p.job_efforts = {{AgentKind::Merge, Effort::Max}};
    struct Case {
        JobKind kind;
        const char* model;
        std::optional<Effort> effort;
    };
    const Case cases[] = {
        {JobKind::Triage, "default-model", std::nullopt},
        {JobKind::Build, "default-model", std::nullopt},
        {JobKind::Resolve, "resolve-model", Effort::Max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(job_kind_text(c.kind));
        EXPECT_EQ(p.model_for(c.kind), std::optional<std::string_view>(c.model));
        EXPECT_EQ(p.effort_for(c.kind), c.effort);
    }
    EXPECT_EQ(p.model_for(AgentKind::Review), std::optional<std::string_view>("review-model"));
    // With the general model gone and no entry for Plan, the model is absent while the effort
    // falls back to Low.
    p.model.reset();
    p.effort = Effort::Low;
    EXPECT_EQ(p.model_for(JobKind::Plan), std::nullopt);
    EXPECT_EQ(p.effort_for(JobKind::Plan), Effort::Low);
    EXPECT_THROW((void)p.model_for(JobKind::Merge), std::logic_error);
    EXPECT_THROW((void)p.effort_for(JobKind::Merge), std::logic_error);
    // EXPECT_THROW checks only the type, so the call is made again to compare the message.
    // ADD_FAILURE is reached only if nothing was thrown.
    try {
        (void)p.model_for(JobKind::Merge);
        ADD_FAILURE() << "a merge was given a model";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "a merge is done without an agent");
    }
}

// A note with a known kind and name raises the count, replaces the example and the time, and moves
// the entry to the front. Any other note goes in at the front with a count of 1. The list is then
// cut to twelve from the back, so the entry left alone the longest goes first.
TEST(Project, NotesRefusalsNewestFirstAndKeepsTwelve) {
    Project p = sample();
    const Timestamp t1 = at("2024-05-01T10:00:00Z"), t2 = at("2024-05-01T11:00:00Z");
    p.note_refusal(RefusalKind::Host, "api.example.com", "api.example.com:443", t1);
    ASSERT_EQ(p.refusals.size(), 1u);
    EXPECT_EQ(p.refusals[0].count, 1u);

    p.note_refusal(RefusalKind::Program, "api.example.com", "", t1);  // kind and name together identify
    p.note_refusal(RefusalKind::Host, "API.example.com", "x", t1);    // case counts
    p.note_refusal(RefusalKind::Host, "api.example.com", "", t2);     // an empty example replaces
    ASSERT_EQ(p.refusals.size(), 3u);
    // The host was noted first, then pushed back to third place by the next two notes; its second
    // note brings it to the front with a count of 2.
    EXPECT_EQ(p.refusals[0], (Refusal{RefusalKind::Host, "api.example.com", "", 2, t2}));
    EXPECT_EQ(p.refusals[1].name, "API.example.com");
    EXPECT_EQ(p.refusals[2].kind, RefusalKind::Program);

    // Three entries and nine new names make exactly twelve, so nothing has been dropped yet and
    // the program is still last.
    for (int i = 0; i < 9; ++i) p.note_refusal(RefusalKind::Program, "p" + std::to_string(i), "", t2);
    ASSERT_EQ(p.refusals.size(), 12u);
    p.note_refusal(RefusalKind::Host, "API.example.com", "y", t2);  // already there: nothing dropped
    EXPECT_EQ(p.refusals.size(), 12u);
    EXPECT_EQ(p.refusals[0].count, 2u);
    EXPECT_EQ(p.refusals.back().kind, RefusalKind::Program);  // the oldest is still there
    p.note_refusal(RefusalKind::Host, "new.example.com", "", t2);
    ASSERT_EQ(p.refusals.size(), 12u);
    EXPECT_EQ(p.refusals[0].name, "new.example.com");
    EXPECT_EQ(p.refusals.back(),
              (Refusal{RefusalKind::Host, "api.example.com", "", 2, t2}));  // the program went

    // A stored list longer than twelve reads whole and is cut at the next note.
    std::vector<Refusal> stored(13, Refusal{RefusalKind::Host, "h", "", 1, t1});
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i].name = "h" + std::to_string(i);
    p.refusals = stored;
    auto back = read_text<Project>(write_pretty(to_json(p)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->refusals.size(), 13u);
    // h0 is already in the list, so nothing is added, yet the cut still takes place: thirteen
    // become twelve and h12 goes.
    back->note_refusal(RefusalKind::Host, "h0", "", t2);
    EXPECT_EQ(back->refusals.size(), 12u);

    // Removal goes by kind and name, and the rest keep their order, so h1 moves up to the front.
    drop_refusals(back->refusals, RefusalKind::Host, "h0");
    EXPECT_EQ(back->refusals.size(), 11u);
    EXPECT_EQ(back->refusals[0].name, "h1");
}

// Variables come first in name order, then the secrets, then the login's two entries. Only
// main_env_with gives out secrets; env_with leaves them out.
TEST(Project, EnvironmentsListVariablesSecretsAndLoginInOrder) {
    Project p = sample();
    p.env = {{"B", "2"}, {"A", "1"}};
    p.secrets.values = {{"S", "s"}};
    using L = EnvList;
    const auto& login = *p.login;
    EXPECT_EQ(p.env_with(p.login), (L{{"A", "1"},
                                      {"B", "2"},
                                      {"TOLVANE_LOGIN_USERNAME", login.username},
                                      {"TOLVANE_LOGIN_PASSWORD", login.password}}));
    EXPECT_EQ(p.main_env_with(p.login), (L{{"A", "1"},
                                           {"B", "2"},
                                           {"S", "s"},
                                           {"TOLVANE_LOGIN_USERNAME", login.username},
                                           {"TOLVANE_LOGIN_PASSWORD", login.password}}));
    // Extra pairs are added at the end as given, without replacing a variable of the same name. A
    // is therefore in the list twice, and code that takes the list has to expect that.
    L extra = {{"PORT", "3000"}, {"A", "again"}};
    EXPECT_EQ(p.env_with(extra), (L{{"A", "1"}, {"B", "2"}, {"PORT", "3000"}, {"A", "again"}}));
    p.login.reset();
    EXPECT_EQ(p.env_with(p.login), (L{{"A", "1"}, {"B", "2"}}));
}

// A file kept from before names and sizes were checked, or written by hand, still loads; what no run
// can take is kept apart, given to none, and written back as it was.
TEST(Project, AStoredVariableNoRunCanTakeIsKeptApartAndWrittenBack) {
    // One byte more than 32 KiB, which is too long for a value. BIG is refused for its size, the
    // other four for their names, as their values are short.
    const std::string big(32 * 1024 + 1, 'x');
    Json doc = to_json(sample());
    // The names stand in byte order, with the underscore after the capitals. Reading splits them
    // between env and refused_env, so writing has to merge both back into this order for the text
    // to come out the same.
    doc["env"] = Json{{"--split-string", "sh -c x"},
                      {"API_URL", "http://x"},
                      {"BIG", big},
                      {"GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='./m'"},
                      {"X=Y", "1"},
                      {"_tolvane_n", "0"}};
    const std::string text = write_pretty(doc);
    auto p = read_text<Project>(text);
    ASSERT_TRUE(p.has_value()) << p.error().text();
    EXPECT_EQ(p->env, (std::map<std::string, std::string>{{"API_URL", "http://x"}}));
    EXPECT_EQ(p->refused_env.size(), 5u);
    EXPECT_EQ(p->refused_env.at("BIG"), big);
    EXPECT_EQ(p->env_with(std::span<const EnvPair>{}), (EnvList{{"API_URL", "http://x"}}));
    EXPECT_EQ(write_pretty(to_json(*p)), text);

    // A secret kept with such a name or value reaches no run either.
    p->secrets.values = {{"GIT_CONFIG_COUNT", "9"}, {"HUGE", big}, {"TOKEN", "t"}};
    // These secrets were set in memory after loading, so main_env_with has to leave out the unfit
    // ones itself and can't rely on the reader having sorted them.
    EXPECT_EQ(p->main_env_with(std::span<const EnvPair>{}),
              (EnvList{{"API_URL", "http://x"}, {"TOKEN", "t"}}));
}

// The flag says whether secret names are taken in as well. The result is kept with a finished
// setup and compared later, so a change in how it is worked out makes recorded setups look out of
// date.
TEST(Project, SetupInputsFollowVariablesLoginAndSecretNames) {
    Project bare = sample();
    bare.login.reset();
    // With no variables, login or secrets there is nothing to take in, so both forms give the same
    // fixed value.
    EXPECT_EQ(bare.setup_inputs(false), "cbf29ce484222325");
    EXPECT_EQ(bare.setup_inputs(true), "cbf29ce484222325");

    Project a = bare, b = bare;
    // Name and value joined give "ABC" in both projects, so the results differ only if the border
    // between the two is taken in as well.
    a.env = {{"A", "BC"}};
    b.env = {{"AB", "C"}};
    EXPECT_NE(a.setup_inputs(false), b.setup_inputs(false));

    Project empty_value = bare;
    empty_value.env = {{"A", ""}};
    // A variable set to an empty value is not the same as no variable.
    EXPECT_NE(empty_value.setup_inputs(false), bare.setup_inputs(false));

    // A secret counts by its name, and only when the flag is true. Giving TOKEN another value
    // changes nothing, so a new secret value alone doesn't call for another setup.
    Project secret = a;
    secret.secrets.values = {{"TOKEN", "one"}};
    EXPECT_EQ(secret.setup_inputs(false), a.setup_inputs(false));
    EXPECT_NE(secret.setup_inputs(true), a.setup_inputs(true));
    Project other_value = secret;
    other_value.secrets.values["TOKEN"] = "two";
    EXPECT_EQ(other_value.setup_inputs(true), secret.setup_inputs(true));

    Project with_login = sample(), other_password = sample();
    other_password.login->password = "changed";
    // Unlike a secret's value, the login's password counts, and it does so with either flag.
    EXPECT_NE(with_login.setup_inputs(false), other_password.setup_inputs(false));
    EXPECT_NE(with_login.setup_inputs(true), other_password.setup_inputs(true));
}

// The setup is out of date only if there is a command, a setup was recorded, and either the
// command or the recorded inputs differ. The recorded state may be running, failed or done.
TEST(Project, MainSetupOutOfDate) {
    const SetupCommand npm{"npm", {"ci"}};
    struct Case {
        const char* what;
        std::optional<SetupCommand> setup;
        std::optional<SetupState> main_setup;
        // When false, no inputs are recorded, so there is nothing to compare and a later change to
        // the variables goes unnoticed.
        bool record_inputs;
        bool change_env_after;
        bool out_of_date;
    };
    const Case cases[] = {
        {"no setup command", std::nullopt, SetupState::Done{npm, {}, ""}, true, true, false},
        {"never set up", npm, std::nullopt, false, false, false},
        {"same command, no inputs recorded", npm, SetupState::Done{npm, {}, ""}, false, true, false},
        {"arguments changed", SetupCommand{"npm", {"install"}}, SetupState::Failed{npm, {}, ""}, true, false,
         true},
        {"same command and inputs", npm, SetupState::Running{npm, {}}, true, false, false},
        {"inputs changed", npm, SetupState::Done{npm, {}, ""}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p = sample();
        p.setup = c.setup;
        p.main_setup = c.main_setup;
        // The inputs have to be recorded before the variable is added. The other way round, NEW
        // would be part of the recorded value and the "inputs changed" row would find no
        // difference.
        if (c.record_inputs) p.main_setup_inputs = p.setup_inputs(true);
        if (c.change_env_after) p.env["NEW"] = "1";
        EXPECT_EQ(p.main_setup_out_of_date(), c.out_of_date);
    }
}

}  // namespace
}  // namespace tolvane::models
