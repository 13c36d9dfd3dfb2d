// The preview tool server: its pure parts, its argument records, and its tools through the real MCP
// client on an engine over a temporary store, with a real Chromium where one runs.

#include "agent/tools/preview.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "agent/tools/tool_client.hpp"
#include "engine/designs.hpp"
#include "engine/frames.hpp"
#include "engine/notes.hpp"
#include "preview/browser/helpers.hpp"
#include "preview/servers_support.hpp"
#include "support/quiet_servers.hpp"

namespace tolvane::agent::preview_tools {
namespace {

namespace fs = std::filesystem;
using models::JobKind;
using models::TaskStage;
using testing::at;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Throws on malformed JSON, so a slip in a test's literal isn't mistaken for the argument reader
// refusing it.
JsonValue value(std::string_view json) {
    auto parsed = models::parse_json(json);
    if (!parsed) throw std::runtime_error("bad test JSON");
    return *parsed;
}

std::vector<std::string> names(const std::vector<ToolEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
}

// Returns a reference into `entries`, so the list has to be kept in a variable for as long as the
// entry is used. A missing tool throws with its name rather than failing on some field later.
const ToolEntry& named(const std::vector<ToolEntry>& entries, std::string_view name) {
    for (const auto& entry : entries)
        if (entry.name == name) return entry;
    throw std::runtime_error("no tool " + std::string(name));
}

TEST(CheckLocal, TakesOnlyHttpAddressesOnTheLoopbackHost) {
    struct Case {
        std::string url;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"http://localhost:3000/orders?page=2", ""},
        {"https://127.0.0.1/", ""},
        {"https://127.0.0.1", ""},
        {"http://[::1]/", ""},
        {"http://[::1]:8080#top", ""},
        {"http://localhost:/", ""},
        {"http://LOCALHOST:3000/",
         "http://LOCALHOST:3000/ isn't on this machine; previews only open the task's own servers"},
        {"http://127.0.0.1.example.com/",
         "http://127.0.0.1.example.com/ isn't on this machine; previews only open "
         "the task's own servers"},
        {"http://127.0.0.1:80@example.com/",
         "http://127.0.0.1:80@example.com/ isn't on this machine; previews "
         "only open the task's own servers"},
        {"http://example.com/",
         "http://example.com/ isn't on this machine; previews only open the task's own servers"},
        {"ftp://127.0.0.1/", "ftp://127.0.0.1/ isn't an http address on one of the task's servers"},
        {"localhost:3000", "localhost:3000 isn't an http address on one of the task's servers"},
        {"HTTP://localhost/", "HTTP://localhost/ isn't an http address on one of the task's servers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto checked = check_local(c.url);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().text();
        } else {
            // Asserted, because reading error() from a result that holds a value is undefined. A
            // failure here ends the whole test, so the cases after it aren't tried.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), c.error);
        }
    }
}

TEST(CheckOwnPort, TakesOnlyThePortsOfTheTasksServers) {
    // The message repeats the ports in this order, unsorted.
    const std::vector<std::uint16_t> ports = {3000, 5173, 80};
    const std::string elsewhere =
        " isn't on one of the task's servers; previews open only their ports (3000, 5173, 80)";
    struct Case {
        std::string url;
        std::string error;  // empty: accepted
    };
    // The large ports are chosen for 16-bit numbers: 68536 is 65536 + 3000, so one cut down to 16
    // bits would come out as 3000 and be accepted, and 65536 would come out as 0.
    const Case cases[] = {
        {"http://localhost:3000/orders", ""},
        {"http://127.0.0.1:5173", ""},
        {"http://[::1]:3000/#top", ""},
        {"http://localhost/", ""},
        {"http://localhost:/x", ""},
        {"http://localhost:3001/", "http://localhost:3001/" + elsewhere},
        // The browser's own DevTools port, or any listener of the board's.
        {"http://127.0.0.1:9222/json", "http://127.0.0.1:9222/json" + elsewhere},
        {"https://localhost/", "https://localhost/" + elsewhere},
        {"http://localhost:65536/", "http://localhost:65536/" + elsewhere},
        {"http://localhost:68536/", "http://localhost:68536/" + elsewhere},
        {"http://[::1]/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto checked = check_own_port(c.url, ports);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().text();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), c.error);
        }
    }
    // With no ports to list, the message says that no server is running and names the tool that
    // starts them, so the agent knows its next step.
    auto none = check_own_port("http://localhost:3000/", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "http://localhost:3000/ isn't on one of the task's servers, and none is running; start_servers "
              "starts them and gives their addresses");
}

// The bits are those of the DevTools protocol: Alt 1, Control 2, Meta 4 and Shift 8, so Control
// and Shift make 10, and Meta and Alt make 5.
TEST(SplitModifiers, DropsLeadingPrefixesInAnyOrderButNeverTheWholeKey) {
    struct Case {
        std::string key;
        std::string name;
        std::uint32_t bits;
    };
    // A prefix is taken off only while something remains after it. "Control++" leaves the key "+",
    // "Control+" stays whole, and "Shift+Control+" loses Shift and then stops at "Control+". Names
    // are matched by case, and a modifier after another key, as in "a+Shift+b", is left alone.
    const Case cases[] = {
        {"Enter", "Enter", 0},         {"Control+Shift+k", "k", 10},
        {"Shift+Control+k", "k", 10},  {"Meta+Alt+ArrowUp", "ArrowUp", 5},
        {"Control+Control+a", "a", 2}, {"Control+", "Control+", 0},
        {"Control++", "+", 2},         {"Shift+Control+", "Control+", 8},
        {"control+k", "control+k", 0}, {"a+Shift+b", "a+Shift+b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Control given twice still makes 2, so the bits are joined and not added up.
        EXPECT_EQ(split_modifiers(c.key), std::make_pair(c.name, c.bits));
    }
}

// The list is compared with its order. The browsing tools are the shared middle, and a role adds
// its own tool before or after them.
TEST(PreviewToolLists, FollowTheRoleAndWhetherThePlanHasServers) {
    using policy::Role;
    const std::vector<std::string> browsing = {"start_servers", "open",  "read",     "click",     "type",
                                               "fill_login",    "press", "wait_for", "screenshot"};
    // Takes its lists by value, so `browsing` is unchanged and can be used again for the next
    // case.
    auto with = [](std::vector<std::string> front, std::vector<std::string> middle,
                   std::vector<std::string> back) {
        front.insert(front.end(), middle.begin(), middle.end());
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    struct Case {
        const char* name;
        std::optional<Role> role;
        bool has_servers;
        std::vector<std::string> tools;
    };
    // An empty role stands for a review. For a plan, the browsing tools depend on whether the
    // project has servers; triage and build get them here even with has_servers false.
    const Case cases[] = {
        {"a plan without servers", Role::Plan, false, {"draw_design"}},
        {"a plan with servers", Role::Plan, true, with({"draw_design"}, browsing, {"keep_now"})},
        {"triage", Role::Triage, false, browsing},
        {"a review", std::nullopt, true, browsing},
        {"build and resolve", Role::Build, false, with({}, browsing, {"present"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(tools(c.role, c.has_servers)), c.tools);
    }
    // The same tool is described by role, because a plan looks at a checkout of the main branch,
    // while a build works on the servers of its own worktree.
    auto plan = tools(Role::Plan, true);
    auto build = tools(Role::Build, false);
    EXPECT_THAT(named(plan, "start_servers").description, HasSubstr("its own checkout of the main branch"));
    EXPECT_THAT(named(build, "start_servers").description, HasSubstr("from its worktree"));
    EXPECT_THAT(named(plan, "open").description, HasSubstr("to see a screen as it is now"));
    EXPECT_THAT(named(build, "open").description, HasSubstr("which the user sees too"));
}

// Schemas are compared as dumped text, so a change in the order of the keys fails just as a change
// in their content does.
TEST(PreviewToolSchemas, AreDraft2020WithFormatsInTheirKeyOrder) {
    auto plan = tools(policy::Role::Plan, true);
    auto build = tools(policy::Role::Build, false);
    // The expected text is parsed and dumped again only to drop the line breaks and indentation of
    // the literal. Its key order survives that.
    EXPECT_EQ(named(build, "fill_login").input_schema.dump(),
              Json::parse(R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"FillLogin",
                "description":"Arguments of `fill_login`","type":"object",
                "properties":{"ref":{"description":"The field's ref, from the page outline `read` gives",
                                     "type":"integer","format":"int64"},
                              "part":{"description":"What to fill in: \"username\" or \"password\"",
                                      "$ref":"#/$defs/LoginPart"}},
                "required":["ref","part"],
                "$defs":{"LoginPart":{"description":"Which part of the development login `fill_login` fills in",
                  "oneOf":[{"description":"The username, an email address","type":"string","const":"username"},
                           {"description":"The password","type":"string","const":"password"}]}}})")
                  .dump());
    // A tool without arguments has neither `properties` nor `required`, rather than empty ones.
    EXPECT_EQ(named(build, "read").input_schema.dump(),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"Nothing",)"
              R"("description":"Arguments of the tools that take none","type":"object"})");
    EXPECT_EQ(
        named(build, "type").input_schema["properties"]["submit"].dump(),
        R"({"description":"Press Enter afterwards, as to submit a form","type":"boolean","default":false})");
    // `submit` has a default and so isn't among the required fields.
    EXPECT_EQ(named(build, "type").input_schema["required"].dump(), R"(["ref","text"])");
    // The first literal is delimited with x because its text contains a closing parenthesis
    // followed by a quote, after "default 10", which would end a plain raw string. The type allows
    // null, unlike that of `submit`, and the reader treats the two accordingly.
    EXPECT_EQ(named(build, "wait_for").input_schema["properties"]["seconds"].dump(),
              R"x({"description":"Seconds to wait, at most 60 (default 10)","type":["integer","null"],)x"
              R"("format":"uint64","minimum":0,"default":null})");
    const Json& present = named(build, "present").input_schema["properties"];
    // This format is "uint", while the seconds of `wait_for` are "uint64"; the formats follow the
    // types of the fields.
    EXPECT_EQ(present["demonstration"]["format"], "uint");
    // Filled key by key in the order the schema has them, as the two are compared as text. The
    // line break inside the description is part of it.
    Json files = Json::object();
    files["description"] =
        "The files that draw or handle what it shows, relative to the repository, most relevant\nfirst: the "
        "view, "
        "the controller, the model behind it";
    files["type"] = "array";
    files["items"] = Json{{"type", "string"}};
    files["default"] = Json::array();
    EXPECT_EQ(present["files"].dump(), files.dump());
    const Json& draw = named(plan, "draw_design").input_schema;
    EXPECT_EQ(draw["properties"]["states"].dump(),
              R"({"description":"The states to draw, each a page in the folder","type":"array",)"
              R"("items":{"$ref":"#/$defs/ProposedState"}})");
    EXPECT_EQ(draw["$defs"]["ProposedState"]["required"].dump(), R"(["name","page"])");
    // The title stands at the top of a schema; a definition under $defs goes without one.
    EXPECT_FALSE(draw["$defs"]["ProposedState"].contains("title"));
    std::vector<std::string> keys;
    for (const auto& [key, v] : draw.items()) keys.push_back(key);
    EXPECT_THAT(keys,
                ElementsAre("$schema", "title", "description", "type", "properties", "required", "$defs"));

    // Goes through both lists so that a new tool is covered too. Only the tools whose arguments
    // use another record or a set of variants carry $defs. None forbids further keys, which agrees
    // with the reader ignoring them.
    for (const auto& list : {plan, build})
        for (const auto& tool : list) {
            SCOPED_TRACE(tool.name);
            EXPECT_EQ(tool.input_schema.contains("$defs"),
                      tool.name == "draw_design" || tool.name == "fill_login");
            EXPECT_FALSE(tool.input_schema.contains("additionalProperties"));
        }
}

TEST(PreviewArguments, AreReadStrictlyByTypeAndRefusedWithTheReadersMessage) {
    // Every case reads another record type, so the reading is wrapped in a function and the
    // results are compared as text.
    struct Case {
        const char* name;
        std::function<std::string()> read;  // the failure text, or "ok: " and what was read
        std::string expected;
    };
    // Gives "read" when parsing succeeds, which no expected text matches, so arguments accepted by
    // mistake fail their case.
    auto fail = [](auto parsed) { return parsed ? std::string("read") : parsed.error().text(); };
    // Null and absence aren't the same for every field. `seconds` takes null as not given, while
    // `submit` and `files` have defaults that apply only when the key is missing and refuse null.
    // The case with 12.0 compares the first 49 characters, up to "floatin", which leaves out how
    // the number is printed. 9223372036854775808 is one more than the largest signed 64-bit
    // number.
    const Case cases[] = {
        {"open with nothing", [&] { return fail(parse<Open>(JsonValue())); },
         "bad arguments: missing field `url`"},
        {"open with {}", [&] { return fail(parse<Open>(value("{}"))); },
         "bad arguments: missing field `url`"},
        {"URL is another key", [&] { return fail(parse<Open>(value(R"({"URL":"http://localhost/"})"))); },
         "bad arguments: missing field `url`"},
        {"an extra key is ignored",
         [&] {
             // `wait` isn't a field of this record. It comes first in the object and still doesn't
             // get in the way of `url`.
             auto read = parse<Open>(value(R"({"wait":true,"url":"http://localhost/"})"));
             return read ? "ok: " + read->url : read.error().text();
         },
         "ok: http://localhost/"},
        {"type names the first missing field", [&] { return fail(parse<Type>(value(R"({"text":"hi"})"))); },
         "bad arguments: missing field `ref`"},
        {"a wrong value before a missing one", [&] { return fail(parse<WaitFor>(value(R"({"text":5})"))); },
         "bad arguments: field `text`: invalid type: integer `5`, expected a string"},
        {"submit null", [&] { return fail(parse<Type>(value(R"({"ref":4,"text":"hi","submit":null})"))); },
         "bad arguments: field `submit`: invalid type: null, expected a boolean"},
        {"submit absent",
         [&] {
             auto read = parse<Type>(value(R"({"ref":4,"text":"hi"})"));
             return read ? fmt::format("ok: {} {}", read->ref, read->submit) : read.error().text();
         },
         "ok: 4 false"},
        {"seconds null",
         [&] {
             auto read = parse<WaitFor>(value(R"({"text":"Saved","seconds":null})"));
             return read ? fmt::format("ok: {}", read->seconds.has_value()) : read.error().text();
         },
         "ok: false"},
        {"seconds 100",
         [&] {
             // The reader applies no limit: 100 arrives as 100, although the schema tells the
             // agent at most 60.
             auto read = parse<WaitFor>(value(R"({"text":"Saved","seconds":100})"));
             return read ? fmt::format("ok: {}", read->seconds.value_or(0)) : read.error().text();
         },
         "ok: 100"},
        {"seconds -1", [&] { return fail(parse<WaitFor>(value(R"({"text":"Saved","seconds":-1})"))); },
         "bad arguments: field `seconds`: invalid value: integer `-1`, expected u64"},
        {"ref as text", [&] { return fail(parse<Click>(value(R"({"ref":"12"})"))); },
         "bad arguments: field `ref`: invalid type: string \"12\", expected i64"},
        {"ref with a fraction", [&] { return fail(parse<Click>(value(R"({"ref":12.0})"))).substr(0, 49); },
         "bad arguments: field `ref`: invalid type: floatin"},
        {"ref above the signed range",
         [&] { return fail(parse<Click>(value(R"({"ref":9223372036854775808})"))); },
         "bad arguments: field `ref`: invalid value: integer `9223372036854775808`, expected i64"},
        {"ref 12",
         [&] {
             auto read = parse<Click>(value(R"({"ref":12})"));
             return read ? fmt::format("ok: {}", read->ref) : read.error().text();
         },
         "ok: 12"},
        {"part in capitals", [&] { return fail(parse<FillLogin>(value(R"({"ref":1,"part":"Password"})"))); },
         "bad arguments: field `part`: unknown variant `Password`, expected `username` or `password`"},
        {"part as a number", [&] { return fail(parse<FillLogin>(value(R"({"ref":1,"part":5})"))); },
         "bad arguments: field `part`: invalid type: integer `5`, expected string or map"},
        {"files null", [&] { return fail(parse<Present>(value(R"({"caption":"x","files":null})"))); },
         "bad arguments: field `files`: invalid type: null, expected a sequence"},
        {"caption alone",
         [&] {
             // The lists come out empty and the demonstration unset, so a caption is enough for a
             // screenshot.
             auto read = parse<Present>(value(R"({"caption":"x"})"));
             return read ? fmt::format("ok: {} {} {}", read->files.size(), read->steps.size(),
                                       read->demonstration.has_value())
                         : read.error().text();
         },
         "ok: 0 0 false"},
        {"no states", [&] { return fail(parse<DrawDesign>(value(R"({"folder":"a"})"))); },
         "bad arguments: missing field `states`"},
        {"empty states",
         [&] {
             // An empty list passes the reader, since the field is there. It is the tool itself
             // that asks for states, as the test of design folders shows.
             auto read = parse<DrawDesign>(value(R"({"folder":"a","states":[]})"));
             return read ? fmt::format("ok: {} {}", read->states.size(), read->narrow) : read.error().text();
         },
         "ok: 0 false"},
        {"a state that is text",
         [&] { return fail(parse<DrawDesign>(value(R"({"folder":"a","states":["x"]})"))); },
         "bad arguments: field `states[0]`: invalid type: string \"x\", expected struct ProposedState"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(), c.expected);
    }
}

// ---- Through the real MCP client.

class PreviewServer : public testing::ToolServerTest {
  protected:
    // Leaves the task as new_task() made it and the project without servers. Tests that need more
    // call building() or with_a_server() before they make their tools.
    PreviewServer() {
        project = add_repo();
        task = new_task(project.id, "Export orders");
        transcript = temp / "transcript.jsonl";
        runner::RunState state;
        // The run state takes the descriptor over and is moved because of it. The file is opened
        // for appending, and recorded() reads it again by its path. O_CLOEXEC keeps it out of
        // processes started later, such as the browser.
        state.transcript =
            process::Fd(::open(transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        run = runner::make_shared_run_state(std::move(state));
        servers = std::make_shared<testing::QuietServers>();
        previews = preview::pages::Previews::make();
        // Keeps the browser profiles in the test's own temporary folder, so no test finds what
        // another left.
        previews->keeping_profiles_in(temp / "profiles");
    }

    // Moves the task into Building through an approved plan promising one demonstration.
    void building() {
        // The times go up, 1s for Planning, 2s for the approval and 3s for Building, so the
        // approval falls between the two moves.
        auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        stored(task, [&](models::Task& t) {
            // The demonstration matters as much as the step: the test of `present` refers to it by
            // its number, 1.
            t.plan = models::Plan::with_entries("Export", {models::PlanEntry::detailed_step("One", "")});
            t.plan->demonstrations = {"the export dialog"};
            t.plan->approved_at = at(2s);
        });
        auto built = engine->move_task(project.id, task.id, TaskStage::Building, at(3s));
        if (!built) throw std::runtime_error(built.error().text());
        // Only the result of the last move is kept, so the fixture's copy comes out in Building
        // with the plan.
        task = *built;
    }

    // Gives the project one server definition, so that plans get the browsing tools.
    void with_a_server() {
        auto changed = engine->update_project(project.id, at(),
                                              [](models::Project& p) -> engine::Result<models::Project> {
                                                  models::ServerDefinition web;
                                                  web.name = "web";
                                                  web.command = "true";
                                                  p.servers.push_back(web);
                                                  return p;
                                              });
        if (!changed) throw std::runtime_error(changed.error().text());
        // The project has to be replaced too, or the local copy would go on saying that it has no
        // servers.
        project = *changed;
    }

    // Takes the ids from the fixture when it is called.
    models::Job job(JobKind kind) const {
        return models::Job{.project_id = project.id, .task_id = task.id, .kind = kind};
    }
    // The scope is a job or a review. Tools made twice in one test share the servers, the pages
    // and the transcript, which is how a review finds the page a build opened.
    PreviewTools tools_for(PreviewScope scope) {
        return PreviewTools::make(shared_engine(), std::move(scope), servers, previews, run);
    }

    // The preview entries of the transcript, in order.
    std::vector<Json> recorded() const {
        // Reads the file from its start on each call, so it has to be called after the drive whose
        // entries are wanted, and it also returns those of earlier drives.
        std::vector<Json> out;
        std::ifstream in(transcript);
        for (std::string line; std::getline(in, line);) {
            Json entry = Json::parse(line);
            // Lines without a `preview` key belong to other parts of a run and are passed over.
            if (entry.contains("preview")) out.push_back(entry["preview"]);
        }
        return out;
    }

    // One failed call's text.
    static std::string failure(const Json& step) {
        // A protocol error is turned into text that no test expects, so the comparison fails and
        // shows the whole answer.
        if (!step.contains("result")) return "protocol error: " + step.dump();
        const Json& content = step["result"]["content"];
        // Expected rather than asserted, as a function that returns a value can't use the ASSERT
        // macros.
        EXPECT_EQ(step["result"]["isError"], true);
        EXPECT_EQ(content.size(), 1u);
        return content[0]["text"];
    }
    // One successful call's only text.
    static std::string said(const Json& step) {
        if (!step.contains("result")) return "protocol error: " + step.dump();
        const Json& content = step["result"]["content"];
        EXPECT_EQ(step["result"]["isError"], false) << content.dump();
        EXPECT_EQ(content.size(), 1u);
        // An image has no text, so the placeholder makes a comparison fail with a readable message
        // instead of throwing.
        return content[0].value("text", std::string("(no text)"));
    }

    models::Project project;
    models::Task task;
    fs::path transcript;
    runner::SharedRunState run;
    std::shared_ptr<testing::QuietServers> servers;
    std::shared_ptr<preview::pages::Previews> previews;
};

// `open` is a real tool, but not for this job, and it gets the same answer as a name that doesn't
// exist. That answer is a failed result and not a protocol error, so the agent can read it and go
// on.
TEST_F(PreviewServer, APlanWithoutServersOffersOnlyDrawingAndSaysSoForAnyOtherTool) {
    Json out = drive(preview_server(tools_for(job(JobKind::Plan))),
                     Json::array({Json{{"list", true}}, call("open", Json{{"url", "http://localhost/"}}),
                                  call("present", Json{{"caption", "x"}}), call("no_such", Json::object())}));
    EXPECT_EQ(out["server"]["name"], "preview");
    EXPECT_EQ(out["instructions"],
              "Tools for drawing the plan's designs in a browser, as the user sees them.");
    ASSERT_EQ(out["steps"][0]["tools"].size(), 1u);
    EXPECT_EQ(out["steps"][0]["tools"][0]["name"], "draw_design");
    EXPECT_EQ(failure(out["steps"][1]), "there's no tool called open");
    EXPECT_EQ(failure(out["steps"][2]), "there's no tool called present");
    EXPECT_EQ(failure(out["steps"][3]), "there's no tool called no_such");
}

// Through the real client: a loopback address on a port none of the task's servers has is refused
// before any page opens, an exited server's port included.
TEST_F(PreviewServer, OpensOnlyThePortsOfTheTasksRunningServers) {
    // A server can have further ports with names of their own. They count as the task's just as
    // its main port does, so both 3000 and 3001 may be opened.
    preview::servers::ServerStatus web;
    web.name = "web";
    web.port = 3000;
    web.ports = {{"api", 3001}};
    web.state = preview::servers::ServerState::ready();
    // Copied from the running one and then changed. Its named ports are cleared so that 3001 comes
    // from `web` alone.
    preview::servers::ServerStatus gone = web;
    gone.name = "old";
    gone.port = 4000;
    gone.ports = {};
    gone.state = preview::servers::ServerState::exited("exited with status 1");
    servers->give_running({web, gone});
    Json out = drive(preview_server(tools_for(job(JobKind::Build))),
                     Json::array({call("open", Json{{"url", "http://127.0.0.1:9222/json/version"}}),
                                  call("open", Json{{"url", "http://localhost:4000/"}})}));
    const std::string tail =
        " isn't on one of the task's servers; previews open only their ports (3000, 3001)";
    // Both messages list 3000 and 3001 and leave out 4000, so an exited server is neither accepted
    // nor offered.
    EXPECT_EQ(failure(out["steps"][0]), "http://127.0.0.1:9222/json/version" + tail);
    EXPECT_EQ(failure(out["steps"][1]), "http://localhost:4000/" + tail);
    // The transcript is for what happened on the page, and a refused address never got that far.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(PreviewServer, ReviewsAndBuildsGetTheirInstructionsAndPageToolsFailPlainlyWithoutAPage) {
    // The extra argument of `read` is ignored, so the call gets as far as looking for a page.
    // `click` without a ref is told about the missing field instead, which shows that arguments
    // are read before the page is looked for.
    Json review =
        drive(preview_server(tools_for(ReviewScope{project.id, task.id})),
              Json::array({Json{{"list", true}}, call("read", Json{{"ignored", 1}}),
                           call("click", Json::object()), call("present", Json{{"caption", "x"}})}));
    EXPECT_EQ(
        review["instructions"],
        "Tools for trying the task's changes out in a browser while reviewing them: the task's servers, "
        "run from its worktree, and a page the user sees too.");
    EXPECT_EQ(review["steps"][0]["tools"].size(), 9u);
    EXPECT_EQ(failure(review["steps"][1]),
              "no page is open; call `start_servers`, then `open` one of their addresses");
    EXPECT_EQ(failure(review["steps"][2]), "bad arguments: missing field `ref`");
    EXPECT_EQ(failure(review["steps"][3]), "there's no tool called present");

    // A job that resolves gets the tools and instructions of a build, with `present` as the last
    // of them.
    Json build = drive(preview_server(tools_for(job(JobKind::Resolve))),
                       Json::array({Json{{"list", true}}, call("open", Json{{"url", "ftp://localhost/"}}),
                                    call("screenshot", Json::object())}));
    EXPECT_EQ(
        build["instructions"],
        "Tools for trying the task's work out in a browser: the task's servers, run from its worktree, and "
        "a page the user sees too.");
    EXPECT_EQ(build["steps"][0]["tools"].back()["name"], "present");
    // There's no page here either, yet the reply is about the address: `open` needs no page, and
    // it checks what it is given first.
    EXPECT_EQ(failure(build["steps"][1]),
              "ftp://localhost/ isn't an http address on one of the task's servers");
    EXPECT_EQ(failure(build["steps"][2]),
              "no page is open; call `start_servers`, then `open` one of their addresses");
    // Covers both sessions, as they write to one transcript: failed calls leave no entry.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(PreviewServer, AToolThatStopsUnexpectedlyIsAnErrorResultNotAProtocolError) {
    // Uses the frame directly, with a list and a handler of the test's own, so that a throw can be
    // had without breaking a real tool.
    auto server = tool_server(
        Mode::Work, [] { return tools(policy::Role::Triage, false); },
        [](std::string_view name, const JsonValue&) -> Outcome {
            // The throw is caught by the frame and becomes a failed result with a fixed text.
            // "broken" isn't in it, and the next call is answered as usual.
            if (name == "read") throw std::runtime_error("broken");
            return Blocks{std::string("fine"), Png{"\x89PNG"}};
        });
    Json out = drive(server, Json::array({call("read", Json::object()), call("screenshot", Json::object())}));
    EXPECT_EQ(failure(out["steps"][0]), "the tool stopped unexpectedly");
    const Json& content = out["steps"][1]["result"]["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0], (Json{{"type", "text"}, {"text", "fine"}}));
    // The four bytes make one full group of three and one byte over, which is why the base64 ends
    // with two equals signs. The blocks keep the order the handler gave them.
    EXPECT_EQ(content[1], (Json{{"type", "image"}, {"data", "iVBORw=="}, {"mimeType", "image/png"}}));
}

TEST_F(PreviewServer, EachListingAsksForTheToolsAnew) {
    // Held by a shared pointer, as the function that counts goes into the server while the test
    // still reads the number.
    auto listings = std::make_shared<int>(0);
    // The list changes between the two calls, as it would when a project gets its first server. A
    // server that kept its first list would show the triage tools twice.
    auto server = tool_server(
        Mode::Work,
        [listings] {
            ++*listings;
            return tools(*listings == 1 ? policy::Role::Triage : policy::Role::Build, false);
        },
        [](std::string_view, const JsonValue&) -> Outcome { return Blocks{std::string("fine")}; });
    Json out = drive(server, Json::array({Json{{"list", true}}, Json{{"list", true}}}));
    // Exactly one call for each listing, so the list is neither remembered nor asked for at other
    // times.
    EXPECT_EQ(*listings, 2);
    const Json& first = out["steps"][0]["tools"];
    const Json& second = out["steps"][1]["tools"];
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.back()["name"], "present");
    EXPECT_EQ(second.back()["name"], "present");
    EXPECT_EQ(second.size(), tools(policy::Role::Build, false).size());
}

// This server has no tools at all. Listing them still works and gives an empty array, but a call
// is an unknown method rather than a failed result, unlike on the servers above.
TEST_F(PreviewServer, NoPreviewListsNothingAndAnswersACallAsAnUnknownMethod) {
    Json out = drive(no_preview_server(), Json::array({Json{{"list", true}}, call("open", Json::object())}));
    EXPECT_EQ(out["server"]["name"], "preview");
    EXPECT_EQ(out["instructions"], nullptr);
    EXPECT_EQ(out["steps"][0]["tools"], Json::array());
    EXPECT_EQ(out["steps"][1]["error"]["code"], protocol::METHOD_NOT_FOUND);
}

TEST_F(PreviewServer, StartingServersThatReportNoneReadyAnswersNothingAndRecordsIt) {
    Json out = drive(preview_server(tools_for(job(JobKind::Build))),
                     Json::array({call("start_servers", Json::object())}));
    EXPECT_EQ(said(out["steps"][0]), "");
    EXPECT_THAT(servers->calls(), ::testing::Contains(StartsWith("some")));
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0], (Json{{"action", "Started the servers: "}, {"screenshot", nullptr}}));
}

// A service that would run the agent's file outside the sandbox waits for the user: the agent is told
// so, as no failure of its own, the sandboxed server starts all the same, and the task records the ask.
TEST_F(PreviewServer, ServicesWaitingForTheUserAreNoFailureAndTheOtherServersStart) {
    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    // The worktree has to be on the stored task before the servers start, as they are run from it.
    task = stored(task, [&](models::Task& t) { t.worktree = *info; });
    // Written by db.sh if it ever runs. The path lies outside the worktree and is given in full,
    // so it would be found wherever the script was started.
    const fs::path marker = temp / "service-ran";
    // The last argument makes `db` a service, ready once its output has "up". `web` has no such
    // mark and runs inside the sandbox.
    for (const auto& server :
         {testing::servers::sh_server("db", "sh ./db.sh", models::Readiness::Output{"up"}, true),
          testing::servers::sh_server("web", "echo up; exec sleep 60")}) {
        auto added = engine->add_server(project.id, server, at());
        ASSERT_TRUE(added) << added.error().text();
    }
    // The script is in the worktree and not on the main branch, which makes it a file that
    // differs. It is the reason the service has to wait.
    std::ofstream(info->path / "db.sh")
        << "echo ran >> '" << marker.string() << "'; echo up; exec sleep 60\n";

    auto host = engine->servers();
    auto tools = PreviewTools::make(shared_engine(), job(JobKind::Build), host, previews, run);
    Json out = drive(preview_server(std::move(tools)), Json::array({call("start_servers", Json::object())}));
    auto answer = said(out["steps"][0]);
    EXPECT_THAT(answer, StartsWith("web is ready at http://"));
    // One answer carries both outcomes, the address of `web` first and the wait after it. said()
    // has already checked that the call isn't marked as failed.
    EXPECT_THAT(
        answer,
        ::testing::EndsWith(
            "\nthe services wait for the user: starting them runs the files that differ from the main "
            "branch as they are, outside the sandbox: db.sh. Nothing of yours failed: the user is "
            "asked in Tolvane to allow those files, and the services start once they do. Go on with "
            "what doesn't need them; a check that needs them is skipped until then."));
    // The reply alone wouldn't prove it; the missing marker shows that the script wasn't run.
    EXPECT_FALSE(fs::exists(marker));
    // The request is kept with the task, file by file, so that the user can be asked about exactly
    // those.
    auto waiting = load(task).services_waiting;
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->files.at(0).path, "db.sh");
    // `web` is a real process that sleeps for a minute, so it has to be stopped before the test
    // ends.
    host->stop_all();
}

// No page is written to the workspace, so all five calls are refused before a browser is needed.
// "export/../x" would end up inside the workspace and is refused just the same: a step up isn't
// allowed in a folder at all.
TEST_F(PreviewServer, DesignFoldersAndStatesAreCheckedBeforeAnythingIsRead) {
    auto work = engine->design_workspace(project.id, task.id);
    ASSERT_TRUE(work) << work.error().text();
    Json steps = Json::array({
        call("draw_design", Json{{"folder", "/"}, {"states", {{{"name", "A"}, {"page", "a.html"}}}}}),
        call("draw_design",
             Json{{"folder", "export/../x"}, {"states", {{{"name", "A"}, {"page", "a.html"}}}}}),
        call("draw_design", Json{{"folder", " export "}, {"states", Json::array()}}),
        call("draw_design",
             Json{{"folder", "export"}, {"states", {{{"name", "A"}, {"page", "missing.html"}}}}}),
        call("draw_design",
             Json{{"folder", "export"}, {"states", {{{"name", "A"}, {"page", "../../kept/x.html"}}}}}),
    });
    Json out = drive(preview_server(tools_for(job(JobKind::Plan))), steps);
    EXPECT_EQ(failure(out["steps"][0]),
              R"("/" isn't a folder of the designs workspace; give one such as "export-dialog")");
    // The folder is quoted back as the agent gave it, so it can be recognised.
    EXPECT_EQ(failure(out["steps"][1]),
              R"("export/../x" isn't a folder of the designs workspace; give one such as "export-dialog")");
    // " export " gets past the folder check once its blanks are trimmed, so this reply is about
    // the empty list of states.
    EXPECT_EQ(failure(out["steps"][2]), "give the states to draw, each a page in the folder");
    EXPECT_EQ(failure(out["steps"][3]),
              "missing.html isn't a page in the design's folder; write it there first");
    // A page that climbs out of the folder gets the same words as one that doesn't exist, so the
    // reply doesn't tell what lies outside.
    EXPECT_EQ(failure(out["steps"][4]),
              "../../kept/x.html isn't a page in the design's folder; write it there first");
}

// ---- With a real Chromium.

class PreviewInBrowser : public PreviewServer {
  protected:
    // Skipping in SetUp keeps the body from running. TearDown runs all the same, so it has to cope
    // with there being no browser.
    void SetUp() override {
        if (!preview::browser::find_chromium()) GTEST_SKIP() << "no Chromium here";
        auto started = previews->browser();
        if (!started) GTEST_SKIP() << "Chromium can't start here: " << started.error().text();
        // The page server stands in for the task's one server.
        preview::servers::ServerStatus web;
        web.name = "web";
        // `open` takes only the ports of running servers, so the page server's own port has to be
        // among them.
        web.port = site.port();
        web.url = site.url("/");
        web.state = preview::servers::ServerState::ready();
        servers->give_running({web});
    }
    void TearDown() override {
        // The process id has to be read before the pages are let go, as it can't be asked for
        // afterwards. 0 means that there's no browser to wait for.
        pid_t group = 0;
        if (auto running = previews->browser()) group = (*running)->pid();
        // The servers a test made are gone once its body ends, so this gives up the fixture's own
        // hold on the pages, and the browser should stop with them.
        previews.reset();
        if (group != 0) {
            // The browser leads a process group of its own, so its id finds its helpers too. They
            // end a moment later than the call above, hence the wait and not a single look.
            EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
        }
    }

    // Submitting writes "Saved " and the name into the page without leaving it, and pressing k
    // writes whether Control and Shift were held. Both can then be waited for as text on the page.
    static std::string form() {
        return "<!doctype html><title>Orders</title><h1>Orders</h1>"
               "<form onsubmit=\"event.preventDefault(); document.getElementById('out').textContent = "
               "'Saved ' + document.getElementById('name').value\">"
               "<label>Name <input id=name value='old'></label><button>Save</button></form>"
               "<p id=out></p><p id=keys></p>"
               "<script>document.addEventListener('keydown', e => { if (e.key === 'k') "
               "document.getElementById('keys').textContent = 'k ' + e.ctrlKey + ' ' + e.shiftKey; "
               "})</script>";
    }

    // The ref the outline gives the first line holding `what`.
    static std::int64_t ref_of(const std::string& outline, std::string_view what) {
        auto line = outline.find(what);
        if (line == std::string::npos)
            throw std::runtime_error("no " + std::string(what) + " in\n" + outline);
        // Searches from the place of `what`, so it takes the next ref after it. The number starts
        // 5 characters on, past "[ref=", and reading it stops at the bracket: "[ref=12]" gives 12.
        auto at = outline.find("[ref=", line);
        return std::stoll(outline.substr(at + 5));
    }

    // Serves this one path. Anything else a test asks of it, such as a font, isn't there.
    testing::PageServer site{{{"/orders", form()}}};
};

TEST_F(PreviewInBrowser, ABuildOpensTypesSubmitsPressesWaitsAndTakesScreenshotsOfTheSharedPage) {
    auto server = preview_server(tools_for(job(JobKind::Build)));
    std::string url = site.url("/orders");
    // A drive of its own, because the ref needed for typing is known only from the outline in this
    // reply. The page stays open for the next drive.
    Json opened = drive(server, Json::array({call("open", Json{{"url", url}})}));
    std::string outline = said(opened["steps"][0]);
    ASSERT_THAT(outline, StartsWith("Opened " + url + ".\n\n"));
    std::int64_t field = ref_of(outline, "textbox \"Name\"");

    // The name holds quotes to show how they come out in the transcript. The 500 seconds are far
    // above the limit told to the agent; the call is still accepted and answers once the text is
    // there.
    Json out =
        drive(server, Json::array({
                          call("type", Json{{"ref", field}, {"text", "New \"name\""}, {"submit", true}}),
                          call("wait_for", Json{{"text", "Saved New"}, {"seconds", 500}}),
                          call("press", Json{{"key", "Control+Shift+k"}}),
                          call("wait_for", Json{{"text", "k true true"}}),
                          call("screenshot", Json::object()),
                          call("click", Json{{"ref", 987654321}}),
                      }));
    EXPECT_EQ(said(out["steps"][0]), "Typed it.");
    EXPECT_EQ(said(out["steps"][1]), "\"Saved New\" is on the page.");
    // The reply names the key without its modifiers, while the transcript keeps the whole
    // "Control+Shift+k".
    EXPECT_EQ(said(out["steps"][2]), "Pressed k.");
    const Json& shot = out["steps"][4]["result"]["content"];
    ASSERT_EQ(shot.size(), 1u);
    EXPECT_EQ(shot[0]["type"], "image");
    EXPECT_EQ(shot[0]["mimeType"], "image/png");
    auto png = engine::jobs::png_base64::deserialize(shot[0]["data"].get<std::string>());
    ASSERT_TRUE(png);
    // The size of the page's window, 1280 by 800, read from the picture itself and not from what
    // the tool says.
    EXPECT_EQ(testing::png_size(*png), std::make_pair(1280u, 800u));
    // A ref the page doesn't have fails with the page's own words.
    EXPECT_EQ(out["steps"][5]["result"]["isError"], true);

    // A review of the same task finds the page the build opened.
    Json review = drive(preview_server(tools_for(ReviewScope{project.id, task.id})),
                        Json::array({call("read", Json::object())}));
    EXPECT_THAT(said(review["steps"][0]), StartsWith(url + "\n\n- RootWebArea \"Orders\""));

    auto entries = recorded();
    // Eight calls were made across the three drives. The failed click isn't recorded, nor is the
    // `read` of the review, which leaves six.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0]["action"], "Opened " + url);
    EXPECT_EQ(entries[1]["action"], "Typed \"New \\\"name\\\"\" into textbox \"Name\" and pressed Enter");
    EXPECT_EQ(entries[2]["action"], "Waited for \"Saved New\"");
    EXPECT_EQ(entries[3]["action"], "Pressed Control+Shift+k");
    // A key press has no picture, so the field is there and null. A screenshot has the name of its
    // file in the same place.
    EXPECT_EQ(entries[3]["screenshot"], nullptr);
    EXPECT_EQ(entries[4]["action"], "Waited for \"k true true\"");
    EXPECT_EQ(entries[5]["action"], "Took a screenshot of " + url);
    EXPECT_TRUE(entries[5]["screenshot"].is_string());
}

TEST_F(PreviewInBrowser, PresentingKeepsTheScreenshotWithTheTaskOrSaysWhyNot) {
    // The task has to be in Building with a plan that promises a demonstration, or the number 1
    // given below would refer to nothing.
    building();
    auto server = preview_server(tools_for(job(JobKind::Build)));
    std::string url = site.url("/orders");
    Json out =
        drive(server, Json::array({
                          call("open", Json{{"url", url}}),
                          call("present", Json{{"caption", "   "}}),
                          call("present", Json{{"caption", "The export dialog"}, {"demonstration", 1}}),
                      }));
    EXPECT_THAT(failure(out["steps"][1]), StartsWith("not presented: "));
    const Json& content = out["steps"][2]["result"]["content"];
    // The agent gets the picture back with the sentence, so it can see for itself what the user
    // sees.
    ASSERT_EQ(content.size(), 2u) << out["steps"][2].dump();
    EXPECT_EQ(content[0]["text"], "Presented; the user sees it with the task, and this is it.");
    EXPECT_EQ(content[1]["type"], "image");
    auto stored_task = load(task);
    ASSERT_EQ(stored_task.presented.size(), 1u);
    EXPECT_EQ(stored_task.presented[0].caption, "The export dialog");
    EXPECT_EQ(stored_task.presented[0].screenshot.url, url);
    auto entries = recorded();
    // Opening the page and the presentation that worked; the one with the blank caption left no
    // entry.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["action"], "Presented a screenshot: The export dialog");
    // The transcript and the task name the same file, so one picture serves both.
    EXPECT_EQ(entries[1]["screenshot"], stored_task.presented[0].screenshot.file);
}

TEST_F(PreviewInBrowser, APlanDrawsEachStateAtBothWidthsAndKeepsTheScreenAsItIsNow) {
    // Without a server in the project the plan would get `draw_design` alone, and neither `open`
    // nor `keep_now` could be tried.
    with_a_server();
    auto work = engine->design_workspace(project.id, task.id);
    ASSERT_TRUE(work) << work.error().text();
    auto write = [&](const fs::path& file, std::string_view text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    // An address on another server than the one the design is loaded from, and so refused when the
    // page asks for it.
    std::string font = site.url("/font.woff2");
    write(*work / "export" / "empty.html", "<!doctype html><style>@font-face{font-family:F;src:url('" + font +
                                               "')} body{font-family:F}</style><p>Empty</p>");
    // Asks for a picture that isn't in the folder. That is the second kind of problem, told in
    // other words than the refused font.
    write(*work / "export" / "rows.html", "<!doctype html><p>Rows</p><img src='missing.png'>");

    auto server = preview_server(tools_for(job(JobKind::Plan)));
    Json out = drive(server, Json::array({
                                 Json{{"list", true}},
                                 call("draw_design", Json{{"folder", " export/ "},
                                                          {"states",
                                                           {{{"name", " Empty "}, {"page", "empty.html"}},
                                                            {{"name", "With rows"}, {"page", "rows.html"}}}},
                                                          {"narrow", true}}),
                             }));
    // One tool for drawing, nine for browsing and one for keeping the screen.
    EXPECT_EQ(out["steps"][0]["tools"].size(), 11u);
    const Json& drawn = out["steps"][1]["result"]["content"];
    // Two states at two widths make four drawings, each a line of text and an image. With the
    // closing list of problems that makes nine blocks.
    ASSERT_EQ(drawn.size(), 9u) << out["steps"][1].dump().substr(0, 2000);
    EXPECT_EQ(drawn[0]["text"], "Empty, 1280 pixels wide:");
    EXPECT_EQ(drawn[2]["text"], "Empty, 390 pixels wide:");
    EXPECT_EQ(drawn[4]["text"], "With rows, 1280 pixels wide:");
    EXPECT_EQ(drawn[6]["text"], "With rows, 390 pixels wide:");
    for (int i : {1, 3, 5, 7}) EXPECT_EQ(drawn[i]["type"], "image");
    // The image at index 3 follows the line for Empty at 390 pixels. Only its width is checked
    // here.
    auto narrow = engine::jobs::png_base64::deserialize(drawn[3]["data"].get<std::string>());
    ASSERT_TRUE(narrow);
    EXPECT_EQ(testing::png_size(*narrow).first, 390u);
    std::string closing = drawn[8]["text"];
    EXPECT_THAT(closing, StartsWith("What went wrong drawing it:\n- "));
    std::string refused =
        font + " was refused: a design loads only its own files; copy what it needs into its folder";
    std::string missing =
        std::string(designs::DESIGNS_ORIGIN) + "/work/export/missing.png isn't one of the design's files";
    // Each problem once, though both widths met it.
    EXPECT_EQ(closing.find(refused), closing.rfind(refused)) << closing;
    // The first and the last find being equal would also hold for a text that isn't there, as both
    // would be npos. This line rules that out, and together they mean exactly once.
    EXPECT_NE(closing.find(refused), std::string::npos) << closing;
    EXPECT_EQ(closing.find(missing), closing.rfind(missing)) << closing;
    EXPECT_NE(closing.find(missing), std::string::npos) << closing;

    // Keeping the screen as it is now needs the main checkout's page.
    Json before = drive(server, Json::array({call("keep_now", Json{{"folder", "export"}})}));
    // Drawing a design doesn't count as an open page, so there's still nothing to keep.
    EXPECT_EQ(failure(before["steps"][0]),
              "no page is open; call `start_servers`, then `open` one of their addresses");
    std::string url = site.url("/orders");
    // The screen is kept twice for one folder, once with a slash and once without. Both go to the
    // same now.png, while the transcript gets an entry for each.
    Json kept = drive(
        server, Json::array({call("open", Json{{"url", url}}), call("keep_now", Json{{"folder", "export/"}}),
                             call("keep_now", Json{{"folder", "export"}})}));
    // A plan's page belongs to the project's main checkout, not to the task, so a build of the
    // same task wouldn't find it.
    EXPECT_EQ(previews->page(preview::Workspace::main(project.id)) != nullptr, true);
    EXPECT_EQ(previews->page(preview::Workspace::task(task.id)), nullptr);
    const Json& now = kept["steps"][2]["result"]["content"];
    ASSERT_EQ(now.size(), 2u) << kept["steps"][2].dump().substr(0, 500);
    EXPECT_EQ(now[0]["text"], "Kept as the screen now, with the design in export.");
    // The design's own copy of the screen, in the workspace beside its pages. It is opened as
    // binary, since a PNG isn't text.
    std::ifstream now_png(*work / "export" / "now.png", std::ios::binary);
    EXPECT_EQ(testing::png_size(std::string(std::istreambuf_iterator<char>(now_png), {})),
              std::make_pair(1280u, 800u));

    auto entries = recorded();
    std::vector<std::string> actions;
    std::size_t with_screenshot = 0;
    for (const auto& entry : entries) {
        actions.push_back(entry["action"]);
        if (entry["screenshot"].is_string()) ++with_screenshot;
    }
    // In the order it happened: both widths of a state before the next state, and the failed
    // `keep_now` left out.
    EXPECT_THAT(actions,
                ElementsAre("Drew export, Empty at 1280 wide", "Drew export, Empty at 390 wide",
                            "Drew export, With rows at 1280 wide", "Drew export, With rows at 390 wide",
                            "Opened " + url, "Kept " + url + " as export is now",
                            "Kept " + url + " as export is now"));
    // Four drawings and two kept screens. Opening the page is the seventh entry and has no
    // picture.
    EXPECT_EQ(with_screenshot, 6u);
    // Each drawing and each kept screen is kept with the task's screenshots under its own name.
    std::set<std::string> kept_names;
    for (const auto& entry : entries) {
        if (!entry["screenshot"].is_string()) continue;
        std::string name = entry["screenshot"];
        kept_names.insert(name);
        // The name in the transcript is enough, with the project and the task, to find the file.
        auto path = files->screenshot_path(project.id, task.id, name);
        ASSERT_TRUE(path) << name;
        EXPECT_TRUE(fs::is_regular_file(*path)) << name;
    }
    // A set drops repeated names, so six here means that no picture was stored over another, not
    // even the two of the same screen.
    EXPECT_EQ(kept_names.size(), 6u);
}

TEST_F(PreviewInBrowser, KeepingTheScreenNeverFollowsALinkOutOfTheWorkspace) {
    with_a_server();
    auto work = engine->design_workspace(project.id, task.id);
    ASSERT_TRUE(work) << work.error().text();
    // A real, empty folder outside the workspace. Anything written through a link would turn up in
    // it, and it would no longer be empty.
    fs::create_directories(temp / "elsewhere");
    fs::create_directories(*work / "export");
    fs::create_symlink(temp / "elsewhere", *work / "escape");
    fs::create_symlink(temp / "elsewhere", *work / "export" / "escape");
    auto server = preview_server(tools_for(job(JobKind::Plan)));
    // The link in the folder's place, above it, or below another folder: nothing is made or written
    // where it leads.
    const std::vector<std::string> folders = {"escape", "escape/inner", "export/escape",
                                              "export/escape/inner"};
    // The page is opened first, so that the refusals below are about the folder and not about a
    // missing page. It also moves the answers by one: folders[i] is answered at steps[i + 1].
    Json steps = Json::array({call("open", Json{{"url", site.url("/orders")}})});
    for (const auto& folder : folders) steps.push_back(call("keep_now", Json{{"folder", folder}}));
    Json out = drive(server, steps);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(folders[i]);
        // The folder is named as the agent gave it, and the place the link leads to isn't told.
        EXPECT_EQ(failure(out["steps"][i + 1]),
                  "can't keep the screenshot: \"" + folders[i] + "\" leads outside the designs workspace");
    }
    // Covers "inner" as well: a refusal that came after the folders were made would leave one
    // here.
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

}  // namespace
}  // namespace tolvane::agent::preview_tools
