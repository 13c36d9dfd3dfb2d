/*
 * Tests the rules a server definition must meet and the JSON form it is stored in. The first test
 * hands definitions to validate_server together with one existing server and compares the refusal
 * text. The second reads JSON texts and writes the accepted ones back, which shows the defaults
 * filled in and the keys left out.
 */
#include "models/server.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

TEST(ServerDefinition, ValidatesInOrderAndReportsTheFirstFault) {
    // The one name already taken. Names compare exactly, so "Web" and " web" are free although
    // they look alike.
    const std::vector<ServerDefinition> others = {{.name = "web", .ready = Readiness::Http{"/"}}};
    struct Case {
        const char* what;
        ServerDefinition server;
        const char* error;  // "" when accepted
    };
    // Where several things are wrong, one error is reported: a blank name comes before a bad port
    // and a bad path, and a taken name before a bad port. Among ports the first bad one in the
    // list is named, "2db" and not "_db". A port name given twice is accepted. The two bytes C3 A9
    // are one accented letter in UTF-8, which does not count as a letter here.
    const Case cases[] = {
        {"blank name", {.name = " \t", .ready = Readiness::Http{"/"}}, "a server needs a name"},
        {"taken name",
         {.name = "web", .ready = Readiness::Http{"/"}},
         "a server named \"web\" already exists"},
        {"leading space is another name", {.name = " web", .ready = Readiness::Http{"/"}}, ""},
        {"case differs", {.name = "Web", .ready = Readiness::Http{"/"}}, ""},
        {"good ports",
         {.name = "api", .ready = Readiness::Http{"/health"}, .ports = {"DB", "db_2", "x", "x"}},
         ""},
        {"port starting with a digit",
         {.name = "api", .ready = Readiness::Http{"/"}, .ports = {"ok", "2db", "_db"}},
         "port name \"2db\" must be letters, digits and underscores, starting with a letter"},
        {"port starting with _",
         {.name = "api", .ready = Readiness::Http{"/"}, .ports = {"_db"}},
         "port name \"_db\" must be letters, digits and underscores, starting with a letter"},
        {"port with a hyphen",
         {.name = "api", .ready = Readiness::Http{"/"}, .ports = {"db-port"}},
         "port name \"db-port\" must be letters, digits and underscores, starting with a letter"},
        {"empty port",
         {.name = "api", .ready = Readiness::Http{"/"}, .ports = {""}},
         "port name \"\" must be letters, digits and underscores, starting with a letter"},
        {"non-ASCII port",
         {.name = "api", .ready = Readiness::Http{"/"}, .ports = {"d\xC3\xA9"}},
         "port name \"d\xC3\xA9\" must be letters, digits and underscores, starting with a letter"},
        {"empty path",
         {.name = "api", .ready = Readiness::Http{""}},
         "the ready path \"\" must start with /"},
        {"path without /",
         {.name = "api", .ready = Readiness::Http{"health"}},
         "the ready path \"health\" must start with /"},
        {"output probe, empty text", {.name = "api", .ready = Readiness::Output{""}}, ""},
        {"command probe on a server",
         {.name = "db", .ready = Readiness::Command{"pg_isready", {}}},
         "only a service can be ready when a command succeeds"},
        {"command probe on a service",
         {.name = "db", .ready = Readiness::Command{"pg_isready", {}}, .service = true},
         ""},
        {"blank name beats the rest",
         {.name = "", .ready = Readiness::Http{""}, .ports = {"2"}},
         "a server needs a name"},
        {"taken name beats a bad port",
         {.name = "web", .ready = Readiness::Http{"/"}, .ports = {"2"}},
         "a server named \"web\" already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = validate_server(c.server, others);
        // An accepted server yields no error, which is turned into empty text so that one
        // comparison serves both outcomes.
        EXPECT_EQ(refused ? refused->text() : "", c.error);
    }
    EXPECT_EQ(missing_server("Web").text(), "no server named \"Web\"");
    // Looking up an unknown name gives a null pointer, and letter case counts here as well.
    EXPECT_EQ(find_server(others, "Web"), nullptr);
}

TEST(ServerDefinition, ReadsAndWritesItsStoredForm) {
    struct Case {
        const char* what;
        const char* text;
        const char* written;  // "" when refused
    };
    // args and ready are required, while ports may be absent and is then written as an empty list.
    // A command probe may leave out its args and gets them back as an empty list. service is
    // written only when true, and unknown keys such as x are dropped. ready must be an object
    // holding exactly one known kind: none, two, or a bare string is refused.
    const Case cases[] = {
        {"plain server", R"({"name":"web","command":"npm","args":[],"ready":{"http":{"path":"/"}}})",
         R"({"name":"web","command":"npm","args":[],"ready":{"http":{"path":"/"}},"ports":[]})"},
        {"service with a command probe without args, unknown keys",
         R"({"name":"db","command":"pg","args":["-D"],"ready":{"command":{"command":"pg_isready"}},"ports":["ADMIN"],"service":true,"x":1})",
         R"({"name":"db","command":"pg","args":["-D"],"ready":{"command":{"command":"pg_isready","args":[]}},"ports":["ADMIN"],"service":true})"},
        {"service false is left out",
         R"({"name":"w","command":"c","args":[],"ready":{"output":{"text":"ready"}},"service":false})",
         R"({"name":"w","command":"c","args":[],"ready":{"output":{"text":"ready"}},"ports":[]})"},
        {"no args", R"({"name":"w","command":"c","ready":{"http":{"path":"/"}}})", ""},
        {"no ready", R"({"name":"w","command":"c","args":[]})", ""},
        {"probe as a bare string", R"({"name":"w","command":"c","args":[],"ready":"http"})", ""},
        {"probe with two kinds",
         R"({"name":"w","command":"c","args":[],"ready":{"http":{"path":"/"},"output":{"text":"x"}}})", ""},
        {"probe with no kind", R"({"name":"w","command":"c","args":[],"ready":{}})", ""},
        {"unknown kind", R"({"name":"w","command":"c","args":[],"ready":{"tcp":{"port":1}}})", ""},
        {"http without path", R"({"name":"w","command":"c","args":[],"ready":{"http":{}}})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<ServerDefinition>(c.text);
        // An empty expected text stands for refusal. The loop moves on here because there is no
        // value to write back.
        if (!*c.written) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        // Compares the whole text, so the order of the keys is fixed by these cases as well as
        // their values.
        EXPECT_EQ(write_compact(to_json(*got)), c.written);
    }
}

}  // namespace
}  // namespace tolvane::models
