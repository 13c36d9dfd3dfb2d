/*
 * Checks the stored JSON of setup commands, setup states and worktree records by reading a text
 * and comparing what is written back. The three tables go through one template helper, where an
 * empty expected text stands for a refusal. A few direct checks of the command accessor and of
 * command equality close the setup test.
 */
#include "models/setup.hpp"

#include <gtest/gtest.h>

#include "models/worktree.hpp"

namespace tolvane::models {
namespace {

// T can't be deduced from the text arguments, so callers name it. The fatal assertion inside
// returns from this helper only, which lets the caller's loop carry on with its next case.
template <class T>
void expect_round_trip(const char* what, const char* text, const char* written) {
    SCOPED_TRACE(what);
    auto got = read_text<T>(text);
    if (!*written) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(write_compact(to_json(*got)), written);
}

TEST(Setup, CommandsAndStatesReadAndWriteTheirStoredForms) {
    struct Case {
        const char* what;
        const char* text;
        const char* written;  // "" when refused
    };
    // Keys are written as command, then args, whatever order they came in. `args` has no default:
    // a command without arguments must say [].
    const Case commands[] = {
        {"command and args", R"({"args":["ci"],"command":"npm","x":0})",
         R"({"command":"npm","args":["ci"]})"},
        {"args missing", R"({"command":"npm"})", ""},
        {"command twice", R"({"command":"a","command":"b","args":[]})", ""},
    };
    for (const auto& c : commands) expect_round_trip<SetupCommand>(c.what, c.text, c.written);

    // A state is an object with exactly one key, the variant's name. Times keep their instant but
    // not their spelling: a fraction of .25 is written as .250, while whole seconds get no
    // fraction. An empty output is kept as it is, but a missing one is refused.
    const Case states[] = {
        {"running",
         R"({"Running":{"command":{"command":"npm","args":[]},"started_at":"2024-05-01T10:00:00Z"}})",
         R"({"Running":{"command":{"command":"npm","args":[]},"started_at":"2024-05-01T10:00:00Z"}})"},
        {"done",
         R"({"Done":{"output":"ok","at":"2024-05-01T10:00:00.25Z","command":{"command":"npm","args":["ci"]}}})",
         R"({"Done":{"command":{"command":"npm","args":["ci"]},"at":"2024-05-01T10:00:00.250Z","output":"ok"}})"},
        {"failed",
         R"({"Failed":{"command":{"command":"x","args":[]},"at":"2024-05-01T10:00:00Z","output":""}})",
         R"({"Failed":{"command":{"command":"x","args":[]},"at":"2024-05-01T10:00:00Z","output":""}})"},
        {"bare name", R"("Done")", ""},
        {"two variants",
         R"({"Done":{"command":{"command":"x","args":[]},"at":"2024-05-01T10:00:00Z","output":""},"Failed":{}})",
         ""},
        {"unknown variant", R"({"Passed":{}})", ""},
        {"missing output", R"({"Done":{"command":{"command":"x","args":[]},"at":"2024-05-01T10:00:00Z"}})",
         ""},
    };
    for (const auto& c : states) expect_round_trip<SetupState>(c.what, c.text, c.written);

    // The empty braces leave the time at its default, since only the command is looked at here.
    SetupState done = SetupState::Done{{"npm", {"ci"}}, {}, "ok"};
    // The command is reached through the state itself, without the caller having to know which
    // variant it holds.
    EXPECT_EQ(done.command(), (SetupCommand{"npm", {"ci"}}));
    EXPECT_NE((SetupCommand{"npm", {"ci"}}), (SetupCommand{"npm", {"install"}}));
}

TEST(Worktree, RecordsReadAndWriteTheirStoredForm) {
    struct Case {
        const char* what;
        const char* text;
        const char* written;
    };
    // A null `changed` counts as absent and is left out when written, whereas [0,0] is kept, so
    // zero counts stay distinct from no counts. The value must be exactly two numbers, neither of
    // them negative; [1,2,3] and [-1,2] fail the whole record.
    const Case cases[] = {
        {"without changed", R"({"path":"/w/p/t","branch":"tolvane/3f2a9c10","base_commit":"abc"})",
         R"({"path":"/w/p/t","branch":"tolvane/3f2a9c10","base_commit":"abc"})"},
        {"changed null", R"({"path":"/w","branch":"b","base_commit":"c","changed":null})",
         R"({"path":"/w","branch":"b","base_commit":"c"})"},
        {"changed zero is present", R"({"path":"/w","branch":"b","base_commit":"c","changed":[0,0]})",
         R"({"path":"/w","branch":"b","base_commit":"c","changed":[0,0]})"},
        {"changed counts", R"({"changed":[12,3],"path":"/w","branch":"b","base_commit":"c"})",
         R"({"path":"/w","branch":"b","base_commit":"c","changed":[12,3]})"},
        {"changed with three counts", R"({"path":"/w","branch":"b","base_commit":"c","changed":[1,2,3]})",
         ""},
        {"changed negative", R"({"path":"/w","branch":"b","base_commit":"c","changed":[-1,2]})", ""},
        {"no base commit", R"({"path":"/w","branch":"b"})", ""},
        {"path twice", R"({"path":"/w","path":"/v","branch":"b","base_commit":"c"})", ""},
    };
    for (const auto& c : cases) expect_round_trip<WorktreeInfo>(c.what, c.text, c.written);
}

}  // namespace
}  // namespace tolvane::models
