/*
 * Tests a task's transcripts from both ends: what writing leaves in the files and what reading
 * makes of them. The writing tests record JSON values through a run state, then look at the file's
 * bytes or parse them back; many reading tests spell the lines by hand, which also reaches
 * malformed and unfinished ones. The tests of runs lay files with chosen names and modified times
 * in a temporary folder, since grouping, order and last activity come from names, contents and
 * times together. The tests of bounds weigh the bytes kept against the bytes told as cut. One
 * fixed project id and task id run through the helpers, so every path built here leads to the same
 * task's folder.
 */
#include "agent/transcript.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "agent/run_state.hpp"
#include "models/agent_kind.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::transcript {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// For literals known to be valid: the parsed result is dereferenced without a check, so a
// malformed text must not be passed.
models::Timestamp at(std::string_view text) {
    return *models::parse_timestamp(text);
}

// Binary mode keeps the bytes as they are on disk, so sizes and line ends can be compared exactly.
// A file that can't be opened reads as an empty string, because the iterator is at its end from
// the start.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void append(const fs::path& path, std::string_view text) {
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the next line reads it or sets its time. A missing file is created, a missing folder
    // is not.
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

void set_modified(const fs::path& path, models::Timestamp time) {
    // The file clock has its own epoch, so the time goes through the system clock first. An empty
    // timestamp, as some tests pass, stands for the start of 1970.
    auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(time);
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

// These ids appear again, spelled out, in the expected paths below; changing one here means
// changing it there.
const auto project = *models::ProjectId::parse("0f8e2d4c-1111-4222-8333-444455556666");
const auto task = *models::TaskId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");

// ---- Names.

TEST(TranscriptNames, FolderFileNameAndKind) {
    EXPECT_EQ(transcript_dir("/data", project, task),
              fs::path("/data/projects/0f8e2d4c-1111-4222-8333-444455556666/transcripts/"
                       "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35"));
    // The fraction of a second is dropped, not rounded: 52.987 gives 52. Two transcripts of one
    // kind started in the same second therefore share a file name.
    EXPECT_EQ(file_name(at("2026-12-17T20:10:52.987Z"), "build"), "20261217T201052Z-build.jsonl");
    // Two job kinds give the same text, so a kind read back from a file name can't tell a resolve
    // job from a merge job.
    const std::pair<models::JobKind, const char*> kinds[] = {{models::JobKind::Triage, "triage"},
                                                             {models::JobKind::Plan, "plan"},
                                                             {models::JobKind::Build, "build"},
                                                             {models::JobKind::Resolve, "merge"},
                                                             {models::JobKind::Merge, "merge"}};
    for (auto [kind, text] : kinds) EXPECT_EQ(session_kind(kind), text);
    EXPECT_EQ(parse_start("20261217T201052Z"), at("2026-12-17T20:10:52Z"));
    // One fault each: no closing Z, month 13, a letter among the digits, a small t, and no
    // timestamp at all. Each must give no value rather than a nearby time.
    for (auto bad : {"20261217T201052", "20261317T201052Z", "2026121xT201052Z", "20261217t201052Z", "today"})
        EXPECT_EQ(parse_start(bad), std::nullopt) << bad;
}

// ---- Writing.

// A run state writing to a new transcript of the task.
runner::RunState writing(const fs::path& data, std::string_view kind, models::Timestamp started,
                         models::Secrets secrets = {}) {
    // The transcript is taken as it comes, even when it couldn't be opened, so a caller that needs
    // a file has to check it first.
    runner::RunState state;
    state.transcript = open_transcript(data, project, task, kind, started);
    state.secrets = std::move(secrets);
    return state;
}

fs::path path_of(const fs::path& data, std::string_view kind, models::Timestamp started) {
    return transcript_dir(data, project, task) / file_name(started, kind);
}

// The expected text pins down the format byte by byte: compact JSON, one object a line, the time
// first. The newline inside the prompt is written as an escape, so it can't break the line in two,
// while the é stays as it is. 500 microseconds are told as 0.001 seconds, so half a millisecond
// rounds up.
TEST(TranscriptWriting, AResolveJobsTranscriptIsAMergeTranscriptOfCompactLines) {
    testing::TempDir dir;
    const auto started = at("2026-12-17T20:10:52Z");
    auto state = writing(dir.path(), session_kind(models::JobKind::Resolve), started);
    ASSERT_TRUE(state.transcript);
    state.record(line(started, "prompt", "Fix it\nnow, café \"ok\""));
    state.record(line(at("2026-12-17T20:10:52.123456Z"), "timing",
                      models::Json{{"phase", "prepared"}, {"secs", runner::timing_secs(500us)}}));
    EXPECT_EQ(
        read_file(dir / "projects/0f8e2d4c-1111-4222-8333-444455556666/transcripts/"
                        "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35/20261217T201052Z-merge.jsonl"),
        "{\"at\":\"2026-12-17T20:10:52Z\",\"prompt\":\"Fix it\\nnow, café \\\"ok\\\"\"}\n"
        "{\"at\":\"2026-12-17T20:10:52.123456Z\",\"timing\":{\"phase\":\"prepared\",\"secs\":0.001}}\n");
}

TEST(TranscriptWriting, SecretsNeverReachTheFile) {
    testing::TempDir dir;
    const auto started = at("2026-12-17T20:10:52Z");
    // The first secret holds a quote, which JSON writes with a backslash before it, so a search of
    // the finished line for the plain value would miss it. The second one sits two objects deep,
    // inside a longer string.
    auto state = writing(dir.path(), "build", started,
                         models::Secrets{{{"API_KEY", "s3cr3t\"value"}, {"TOKEN", "tok-12345678"}}});
    state.record(line(started, "prompt", "use s3cr3t\"value please"));
    state.record(line(started, "update",
                      models::Json{{"sessionUpdate", "tool_call"},
                                   {"rawInput", {{"command", "curl -H 'x: tok-12345678'"}, {"n", 1}}}}));
    auto text = read_file(path_of(dir.path(), "build", started));
    // Looks for the part before the quote, which reads the same escaped or not, so a leak in
    // either spelling is found.
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok-12345678"), std::string::npos) << text;
    EXPECT_NE(text.find("use [secret API_KEY] please"), std::string::npos) << text;
    EXPECT_NE(text.find("curl -H 'x: [secret TOKEN]'"), std::string::npos) << text;
}

// Both states open the same path, as the start and the kind are equal, yet each has its own
// transcript. Whole lines must stay whole; the order in which the two writers' lines land is left
// open.
TEST(TranscriptWriting, TwoSessionsOfOneSecondNeverMixInsideALine) {
    testing::TempDir dir;
    const auto started = at("2026-12-17T20:10:52Z");
    auto a = writing(dir.path(), "build", started);
    auto b = writing(dir.path(), "build", started);
    ASSERT_TRUE(a.transcript && b.transcript);
    // Long lines give an interleaving a real chance to show: one written in several pieces would
    // likely have the other thread's bytes inside it.
    const std::string big_a(70'000, 'a'), big_b(70'000, 'b');
    auto write = [&](runner::RunState& state, const std::string& text) {
        for (int i = 0; i < 40; ++i) state.record(line(started, "prompt", text));
    };
    std::thread first(write, std::ref(a), std::cref(big_a));
    std::thread second(write, std::ref(b), std::cref(big_b));
    first.join();
    second.join();
    auto entries = parse(read_file(path_of(dir.path(), "build", started)));
    // 40 lines from each of two threads. A line broken by the other's bytes would fail to parse,
    // lowering the count, or would hold both letters and match neither text.
    ASSERT_EQ(entries.size(), 80u);
    for (const auto& entry : entries) {
        const auto& text = std::get<Prompt>(entry.value).text;
        EXPECT_TRUE(text == big_a || text == big_b);
    }
}

TEST(TranscriptWriting, AFolderThatCantBeMadeGivesNoTranscriptAndTheStateStillRuns) {
    testing::TempDir dir;
    // A plain file named as the first folder of the path keeps the folders below it from being
    // created, whatever rights the test runs with.
    append(dir / "projects", "a file where the folder should be");
    auto state = writing(dir.path(), "build", at("2026-12-17T20:10:52Z"));
    EXPECT_FALSE(state.transcript);
    // With no transcript to write to, both calls must simply return: a run goes on without its
    // record.
    state.timing("prepared");
    state.record(line(at("2026-12-17T20:10:52Z"), "prompt", "hello"));
}

// ---- Reading.

Entry prompt(std::string t) {
    return Entry{Prompt{std::move(t)}};
}
Entry message(std::string t) {
    return Entry{Message{std::move(t)}};
}
Entry thought(std::string t) {
    return Entry{Thought{std::move(t)}};
}
// The result is empty by default, as for a call whose answer hasn't come or wasn't text.
Entry tool(std::string id, std::string title, ToolStatus s, std::string result = {}) {
    return Entry{ToolCall{std::move(id), std::move(title), s, std::move(result)}};
}
Entry ended(std::string t) {
    return Entry{Ended{std::move(t)}};
}
const Entry restarted{Restarted{}};

// The body starts with the value of sessionUpdate, quotes included, and may go on with more
// fields: "tool_call","toolCallId":"t1" gives an update object with both. The closing braces and
// the newline are added here; without the newline the line would count as unfinished.
std::string update(std::string body) {
    return R"({"at":"2026-12-17T20:10:52Z","update":{"sessionUpdate":)" + body + "}}\n";
}
// The text goes in as it stands, so it must already be valid inside a JSON string. The body ends
// by closing the string and the content object; update closes the two objects around them.
std::string chunk(std::string_view kind, std::string_view text) {
    return update("\"" + std::string(kind) + R"(","content":{"type":"text","text":")" + std::string(text) +
                  "\"}");
}

TEST(TranscriptReading, ParsesEveryLineKind) {
    // The text is what a file would hold, with its line ends; the entries are compared in order
    // and in full.
    struct Case {
        const char* name;
        std::string text;
        std::vector<Entry> expected;
    };
    // The rules on tool calls build on each other: a call starts as running and titled "Tool"
    // unless told otherwise, and an update searches from the latest call back, so with two calls
    // of id t1 the second turns to failed and the first stays running. An answer can overrule the
    // status: a completed call whose text begins "Not done:" reads as failed. Fields of the wrong
    // type fall back rather than lose the line, so a permission whose tool is 3 has an empty tool
    // name, and one that doesn't say it was allowed was not.
    const Case cases[] = {
        {"chunks join",
         chunk("agent_message_chunk", "a") + chunk("agent_message_chunk", "b") +
             chunk("agent_message_chunk", "c"),
         {message("abc")}},
        {"a tool call splits messages",
         chunk("agent_message_chunk", "a") + update(R"("tool_call","toolCallId":"t1","title":"Read a.txt")") +
             chunk("agent_message_chunk", "b"),
         {message("a"), tool("t1", "Read a.txt", ToolStatus::Running), message("b")}},
        {"thoughts and messages stay apart",
         chunk("agent_thought_chunk", "hm") + chunk("agent_thought_chunk", "m") +
             chunk("agent_message_chunk", "ok"),
         {thought("hmm"), message("ok")}},
        {"a chunk without text still makes an entry",
         update(R"("agent_message_chunk","content":{"type":"image"})"),
         {message("")}},
        {"untitled tool call, then completed",
         update(R"("tool_call","toolCallId":"t1")") +
             update(R"("tool_call_update","toolCallId":"t1","status":"completed","title":"Ran ls")"),
         {tool("t1", "Ran ls", ToolStatus::Done)}},
        {"unknown status, no status and unknown id change nothing",
         update(R"("tool_call","toolCallId":"t1","status":"pending")") +
             update(R"("tool_call_update","toolCallId":"t1","status":"weird")") +
             update(R"("tool_call_update","toolCallId":"t1")") +
             update(R"("tool_call_update","toolCallId":"t9","status":"failed")"),
         {tool("t1", "Tool", ToolStatus::Running)}},
        {"an update changes the later of two calls with one id",
         update(R"("tool_call","toolCallId":"t1","status":"in_progress")") +
             update(R"("tool_call","toolCallId":"t1")") +
             update(R"("tool_call_update","toolCallId":"t1","status":"failed")"),
         {tool("t1", "Tool", ToolStatus::Running), tool("t1", "Tool", ToolStatus::Failed)}},
        {"a tool's answer, as content blocks or as raw output, a JSON string read as its text",
         update(R"("tool_call","toolCallId":"t1","title":"complete_item")") +
             update(
                 R"("tool_call_update","toolCallId":"t1","status":"completed","content":[{"type":"content","content":{"type":"text","text":"\"Step 1 is done.\""}}])") +
             update(R"("tool_call","toolCallId":"t2","title":"Bash")") +
             update(
                 R"("tool_call_update","toolCallId":"t2","status":"failed","rawOutput":[{"type":"text","text":"exit 1"},{"type":"text","text":"no such file"}])"),
         {tool("t1", "complete_item", ToolStatus::Done, "Step 1 is done."),
          tool("t2", "Bash", ToolStatus::Failed, "exit 1\nno such file")}},
        // The board's tools answer a refusal as text, which the agent's side reports as completed.
        {"a refusal is a failed call",
         update(R"("tool_call","toolCallId":"t1","title":"run_check")") +
             update(
                 R"("tool_call_update","toolCallId":"t1","status":"completed","rawOutput":"\"This run can't go on: can't commit. End your turn now.\"")") +
             update(R"("tool_call","toolCallId":"t2","title":"complete_item")") +
             update(
                 R"("tool_call_update","toolCallId":"t2","status":"completed","rawOutput":"Not done: F1 isn't open")"),
         {tool("t1", "run_check", ToolStatus::Failed,
               "This run can't go on: can't commit. End your turn now."),
          tool("t2", "complete_item", ToolStatus::Failed, "Not done: F1 isn't open")}},
        {"permissions",
         R"({"at":"x","permission":{"tool":"Bash","input":{"command":"ls"},"allowed":true,"reason":null}})"
         "\n"
         R"({"at":"x","permission":{"tool":3,"input":null,"reason":"no"}})"
         "\n",
         {Entry{Permission{"Bash", true, std::nullopt}}, Entry{Permission{"", false, "no"}}}},
        {"previews",
         R"({"at":"x","preview":{"action":"Opened /","screenshot":null}})"
         "\n"
         R"({"at":"x","preview":{"action":"Took a screenshot","screenshot":"a.png"}})"
         "\n",
         {Entry{Preview{"Opened /", std::nullopt}}, Entry{Preview{"Took a screenshot", "a.png"}}}},
        {"outcome before review",
         R"j({"at":"x","outcome":"Succeeded","review":"Ok(...)"})j"
         "\n"
         R"j({"at":"x","review":"Err(\"the review took too long\")"})j"
         "\n",
         {ended("Succeeded"), ended("Err(\"the review took too long\")")}},
        {"lines it doesn't show",
         R"({"at":"x","session":"s1"})"
         "\n"
         R"({"at":"x","timing":{"phase":"prepared","secs":0.1}})"
         "\n"
         R"({"at":"x","error":"the design critique stopped unexpectedly"})"
         "\n"
         R"({"at":"x","prompt":3})"
         "\n"
         R"({"at":"x","update":{"sessionUpdate":"usage_update","used":5}})"
         "\n"
         R"(["prompt","not an object"])"
         "\n",
         {}},
        {"a partial last line and a CRLF line",
         "{\"at\":\"x\",\"prompt\":\"one\"}\r\n\n{\"at\":\"x\",\"prompt\":\"two\"}\n{\"at\":\"x\",\"prompt\":"
         "\"thr",
         {prompt("one"), prompt("two")}},
    };
    for (const auto& c : cases) {
        // Names the case in a failure's output, since one test runs them all.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

// Each test gets its own fixture and so its own empty folder. The task's folder is made by the
// first added file, which lets a test also see what happens without one.
class TranscriptRuns : public ::testing::Test {
  protected:
    fs::path folder() const { return transcript_dir(dir.path(), project, task); }
    fs::path add(const std::string& name, const std::string& text, models::Timestamp modified) {
        fs::create_directories(folder());
        auto path = folder() / name;
        append(path, text);
        // The time is set after the text is written, because writing would move it to the present.
        set_modified(path, modified);
        return path;
    }
    static std::string session(std::string_view id) {
        return R"({"at":"2026-12-17T20:10:52Z","session":")" + std::string(id) + "\"}\n";
    }
    testing::TempDir dir;
};

TEST_F(TranscriptRuns, NoFolderNoRuns) {
    // A task that never ran has no folder, which is an ordinary state and not an error.
    EXPECT_TRUE(runs(dir.path(), project, task).empty());
}

// The start and the kind decide, not the extension: the .txt file counts. The name is split at its
// first dash, so "design-critique" keeps its own. The result also shows the order, latest activity
// first.
TEST_F(TranscriptRuns, TakesOnlyFilesNamedByAStartAndAKind) {
    auto old = at("2026-01-01T00:00:00Z");
    add("build.prompt.md", "x", old);
    add("notes-today.jsonl", "x", old);
    auto txt = add("20261217T201052Z-build.txt", "", old);
    auto critique = add("20261217T201053Z-design-critique.jsonl", "", old);
    auto found = runs(dir.path(), project, task);
    ASSERT_EQ(found.size(), 2u);
    // Both were last touched before they started, so the start time is their last activity.
    EXPECT_EQ(found[0],
              (transcript::Run{
                  critique, at("2026-12-17T20:10:53Z"), "design-critique", at("2026-12-17T20:10:53Z"), {}}));
    EXPECT_EQ(found[1],
              (transcript::Run{txt, at("2026-12-17T20:10:52Z"), "build", at("2026-12-17T20:10:52Z"), {}}));
}

// Three files carry the same session, but the review is of another kind and stays a run of its
// own. The joined run takes its path and last activity from the newest file and its start from the
// oldest, which is listed as earlier.
TEST_F(TranscriptRuns, JoinsOneConversationOfOneKindAndReadsItWhole) {
    auto first = add("20261217T100000Z-build.jsonl",
                     session("s1") + R"({"at":"x","prompt":"first"})"
                                     "\n",
                     at("2026-12-17T10:30:00Z"));
    auto review = add("20261217T103000Z-review.jsonl", session("s1"), at("2026-12-17T10:40:00Z"));
    auto second = add("20261217T110000Z-build.jsonl",
                      session("s1") + R"({"at":"x","prompt":"second"})"
                                      "\n",
                      at("2026-12-17T11:20:00Z"));
    auto found = runs(dir.path(), project, task);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(
        found[0],
        (transcript::Run{second, at("2026-12-17T10:00:00Z"), "build", at("2026-12-17T11:20:00Z"), {first}}));
    EXPECT_EQ(found[1].path, review);
    // The session lines make no entries; the restart marks the seam between the two files.
    EXPECT_EQ(found[0].read(), (std::vector<Entry>{prompt("first"), restarted, prompt("second")}));
}

TEST_F(TranscriptRuns, ASessionLineAfterTheFortiethLineJoinsNothing) {
    std::string late;
    for (int i = 0; i < 40; ++i)
        late += R"({"at":"x","prompt":"p"})"
                "\n";
    late += session("s1");
    add("20261217T100000Z-build.jsonl", session("s1"), at("2026-12-17T10:00:00Z"));
    add("20261217T110000Z-build.jsonl", late, at("2026-12-17T11:00:00Z"));
    add("20261217T120000Z-build.jsonl", "not json\n" + session("s1"), at("2026-12-17T12:00:00Z"));
    // Latest first: the 12:00 file, joined with the 10:00 one, then the 11:00 file alone.
    auto found = runs(dir.path(), project, task);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].earlier.size(), 1u);  // the third joined the first, past a line that isn't JSON
    EXPECT_TRUE(found[1].earlier.empty());
}

TEST_F(TranscriptRuns, OnlyASessionKeyJoinsHoweverItIsWritten) {
    add("20261217T100000Z-build.jsonl", session("s1"), at("2026-12-17T10:00:00Z"));
    // The key with a letter escaped is the same key; the word in a text, or quoted in one, is none.
    add("20261217T110000Z-build.jsonl",
        R"({"at":"x","sess\u0069on":"s1"})"
        "\n",
        at("2026-12-17T11:00:00Z"));
    add("20261217T120000Z-build.jsonl",
        R"({"at":"x","prompt":"the session \"session\": s1"})"
        "\n",
        at("2026-12-17T12:00:00Z"));
    auto found = runs(dir.path(), project, task);
    // The third file is first with nothing before it; the second has taken in the first.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].earlier.empty());
    EXPECT_EQ(found[1].earlier.size(), 1u);
}

// Without a second criterion, files touched at the same moment could change places between two
// listings. Here "plan" sorts after "build", so it comes first.
TEST_F(TranscriptRuns, SameLastActivityPutsTheLaterPathFirst) {
    auto when = at("2026-12-17T12:00:00Z");
    auto a = add("20261217T100000Z-build.jsonl", "", when);
    auto b = add("20261217T100000Z-plan.jsonl", "", when);
    auto found = runs(dir.path(), project, task);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, b);
    EXPECT_EQ(found[1].path, a);
}

TEST_F(TranscriptRuns, AFileGoneOrNotUtf8AddsNothingButTheRestart) {
    // This path is never created, only its neighbour is. The run is built by hand because a
    // listing would find no file that is gone.
    transcript::Run run{
        folder() / "20261217T110000Z-build.jsonl", at("2026-12-17T10:00:00Z"), "build", {}, {}};
    // The byte ff can't occur in UTF-8, so this line is refused although its JSON is otherwise
    // well formed. The seam between the two files is marked even though neither gives an entry.
    run.earlier.push_back(add("20261217T100000Z-build.jsonl", "{\"at\":\"x\",\"prompt\":\"\xff\"}\n", {}));
    EXPECT_EQ(run.read(), (std::vector<Entry>{restarted}));
}

TEST_F(TranscriptRuns, AFollowerReadsOnFromWhereItStopped) {
    auto first = add("20261217T100000Z-build.jsonl", session("s1") + chunk("agent_message_chunk", "Hel"), {});
    transcript::Run run{first, at("2026-12-17T10:00:00Z"), "build", {}, {}};
    Follower follower;
    EXPECT_EQ(follower.read(run), (std::vector<Entry>{message("Hel")}));

    // A line still being written waits; the chunk that completes it joins the message.
    auto rest = chunk("agent_message_chunk", "lo");
    // The first 20 bytes end inside the line's timestamp. With no newline yet, they must be
    // neither parsed nor passed over, or the second half would be lost.
    append(first, rest.substr(0, 20));
    EXPECT_EQ(follower.read(run), (std::vector<Entry>{message("Hel")}));
    append(first, rest.substr(20) + update(R"("tool_call","toolCallId":"t1")"));
    EXPECT_EQ(follower.read(run),
              (std::vector<Entry>{message("Hello"), tool("t1", "Tool", ToolStatus::Running)}));
    // Reading with nothing new gives the same entries again, not an empty difference, and they
    // must equal those of a reader that starts afresh.
    EXPECT_EQ(follower.read(run), run.read());

    // The conversation goes on in a second file; an update there still reaches the tool call before it.
    auto second =
        add("20261217T110000Z-build.jsonl",
            session("s1") + update(R"("tool_call_update","toolCallId":"t1","status":"completed")"), {});
    // The same conversation as a listing would give it once the second file exists: the file
    // followed so far moves to the earlier ones, and the new one takes its place as the path.
    run.earlier = {first};
    run.path = second;
    EXPECT_EQ(follower.read(run), run.read());
    // The restart is last because the update in the second file changed the call in the first and
    // made no entry of its own.
    EXPECT_EQ(follower.entries().back(), restarted);

    // A file that shrank is read afresh.
    std::ofstream(second, std::ios::binary | std::ios::trunc) << R"({"at":"x","prompt":"new"})"
                                                                 "\n";
    // The completed status came from text that is now gone, so the tool call has to be running
    // again. Dropping the second file's entries alone wouldn't undo that.
    EXPECT_EQ(follower.read(run), run.read());
    EXPECT_EQ(follower.entries().back(), prompt("new"));

    // Another run altogether is read from its start.
    transcript::Run other{first, run.started, "build", {}, {}};
    // The other run is only the first file, so nothing kept from the second may remain, neither
    // its entries nor its restart.
    EXPECT_EQ(follower.read(other), other.read());
}

// ---- Bounds.

models::Json chunk_value(std::string_view kind, std::string text) {
    return line(
        at("2026-12-17T20:10:52Z"), "update",
        models::Json{{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", std::move(text)}}}});
}

// An outage of the model service with Claude Code's side traffic failing between its retries: each
// target keeps one entry whose count only grows while nothing else happens, its latest reason told, and
// what the run is retrying is the model service, never the side traffic.
TEST(TranscriptReading, FailedConnectionsInARowCountPerTargetAndTheServiceIsWhatIsRetried) {
    // The service field is written only when true; a line without it is side traffic.
    auto failed = [](std::string target, std::string reason, bool service) {
        models::Json said{{"target", std::move(target)}, {"reason", std::move(reason)}};
        if (service) said["service"] = true;
        return line(at("2026-12-17T20:10:52Z"), "connection", std::move(said)).dump() + "\n";
    };
    auto side = failed("api.anthropic.com:443", "Host not found (authoritative)", false);
    std::string text = failed("localhost:7411", "Connection refused", true);
    std::vector<std::uint64_t> counts;
    std::vector<Entry> entries;
    // Each round adds two side failures and then one of the service, so the targets alternate. An
    // entry that only counted neighbouring lines would start again at every change of target.
    for (int round = 0; round < 4; ++round) {
        text += side + side + failed("localhost:7411", "Connection refused", true);
        entries = parse(text);
        auto retried = retrying(entries);
        ASSERT_TRUE(retried);
        EXPECT_EQ(retried->target, "localhost:7411");
        counts.push_back(retried->times);
    }
    // One failure came before the loop, so the first round already tells 2.
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{2, 3, 4, 5}));
    // Entries stand in the order their targets first failed. The side traffic has 8, two in each
    // of four rounds, and still isn't what is being retried.
    EXPECT_EQ(entries, (std::vector<Entry>{
                           {Unreached{"localhost:7411", "Connection refused", 5, true}},
                           {Unreached{"api.anthropic.com:443", "Host not found (authoritative)", 8}}}));

    // A later reason of the same target is the one told.
    text += failed("localhost:7411", "Connection reset by peer", true);
    EXPECT_EQ(retrying(parse(text))->reason, "Connection reset by peer");
    // Only the side traffic failing is no retrying of the run's.
    EXPECT_EQ(retrying(parse(side + side)), std::nullopt);
    // Once the run goes on, what failed before is no longer being retried; a new outage counts afresh.
    text += line(at("2026-12-17T20:11:00Z"), "update",
                 models::Json{{"sessionUpdate", "agent_message_chunk"},
                              {"content", {{"type", "text"}, {"text", "Back."}}}})
                .dump() +
            "\n";
    // The message ends the row of failures, though their entries remain in the transcript.
    EXPECT_EQ(retrying(parse(text)), std::nullopt);
    text += failed("localhost:7411", "Connection refused", true);
    // The service had failed six times before the message; the count must be 1, not 7.
    EXPECT_EQ(retrying(parse(text))->times, 1u);
}

TEST(TranscriptBounds, AMessageKeepsItsFirstMebibyteAndTellsHowMuchWasCut) {
    testing::TempDir dir;
    const auto started = at("2026-12-17T20:10:52Z");
    auto state = writing(dir.path(), "triage", started);
    // 40 chunks of 64 KiB: 2.5 MiB of one message, then a tool call and a short second message.
    const std::string piece(64 << 10, 'm');
    for (int i = 0; i < 40; ++i) state.record(chunk_value("agent_message_chunk", piece));
    state.record(line(started, "update", models::Json{{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}}));
    state.record(chunk_value("agent_message_chunk", "done"));
    state.record(line(started, "outcome", "Succeeded"));

    const auto text = read_file(path_of(dir.path(), "triage", started));
    // The bound holds in the file itself, not just on reading. The allowance of 64 KiB leaves room
    // for the JSON around the kept chunks and for the lines after them.
    EXPECT_LT(text.size(), MAX_ENTRY_BYTES + (64 << 10));
    // 2621440 bytes sent less 1048576 kept: 16 chunks fill the bound exactly, and the other 24
    // make a cut of 1572864.
    const std::uint64_t cut = 40 * piece.size() - MAX_ENTRY_BYTES;
    // The cut stands directly after its message and before the tool call. The second message is
    // short and whole, as the tool call gave it a bound of its own.
    EXPECT_EQ(parse(text), (std::vector<Entry>{message(std::string(MAX_ENTRY_BYTES, 'm')), Entry{Cut{cut}},
                                               tool("t1", "Tool", ToolStatus::Running), message("done"),
                                               ended("Succeeded")}));
}

TEST(TranscriptBounds, ARunPastItsBoundKeepsOnlyItsEndWithTheCutBeforeIt) {
    testing::TempDir dir;
    const auto started = at("2026-12-17T20:10:52Z");
    auto state = writing(dir.path(), "build", started);
    // A line too long even as an entry keeps its strings' starts; later lines past the run's bound go.
    state.record(line(started, "prompt", std::string(3 << 20, 'p')));
    // 40 outputs of 512 KiB are 20 MiB, more than a run may hold, while each one is short enough
    // to be kept whole.
    const std::string output(512 << 10, 'o');
    std::uint64_t sent = 0;
    for (int i = 0; i < 40; ++i) {
        auto value = line(started, "update",
                          models::Json{{"sessionUpdate", "tool_call"},
                                       {"toolCallId", fmt::format("t{}", i)},
                                       {"rawOutput", output}});
        // The full size of every call as JSON, the most the last cut could tell if none were kept.
        sent += value.dump().size();
        state.record(value);
    }
    state.record(line(started, "outcome", "Succeeded"));

    const auto path = path_of(dir.path(), "build", started);
    const auto size = fs::file_size(path);
    EXPECT_LE(size, MAX_RUN_BYTES + 200);
    // The budget's own count must match the disk to the byte, so line ends and the lines that tell
    // of cuts have to be counted too.
    EXPECT_EQ(state.kept.written(), size);
    auto entries = parse(read_file(path));
    // The four that aren't calls: the prompt, its cut, the last cut and the outcome. Checking this
    // first keeps the subtraction below from wrapping around.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0], prompt(std::string(MAX_FIELD_BYTES, 'p') + "…"));
    // The ellipsis added to the shortened prompt is no part of the count: the cut is the original
    // length less the bytes kept of it.
    EXPECT_EQ(entries[1], Entry{Cut{(3u << 20) - MAX_FIELD_BYTES}});
    // Every tool call kept is whole; the ones past the bound are counted in the cut before the end.
    const auto kept_calls = entries.size() - 4;
    EXPECT_GT(kept_calls, 20u);
    EXPECT_LT(kept_calls, 40u);
    EXPECT_EQ(entries.back(), ended("Succeeded"));
    const auto* last_cut = std::get_if<Cut>(&entries[entries.size() - 2].value);
    ASSERT_NE(last_cut, nullptr);
    // With 30 entries, say, 26 would be calls, and the cut would have to tell at least the 14
    // missing outputs. The JSON around them may add to it, hence a range and not one number.
    EXPECT_GE(last_cut->bytes, (40 - kept_calls) * output.size());
    EXPECT_LE(last_cut->bytes, sent);
}

// A message is one entry as reading joins it: lines that make no entry of their own between its chunks
// (usage, a tool call's progress, timings, plans) leave it one message, kept to its bound as a whole;
// a line that makes an entry (a permission, a failed connection, a tool call, a thought, a cut) ends it,
// and the chunks after it are a message of their own with a bound of its own.
TEST(TranscriptBounds, AMessageIsBoundedAsReadingJoinsItWhateverLinesComeBetweenItsChunks) {
    const auto now = at("2026-12-17T20:10:52Z");
    const std::string progress_output(2 << 20, 'o');
    // Each case is one line placed between two stretches of chunks; the line alone decides whether
    // they read as one message or two.
    const struct {
        const char* name;
        models::Json between;
        bool joined;             // the chunks on both sides are one message
        std::uint64_t cut_also;  // left out of the line between
    } cases[] = {
        {"usage", line(now, "update", {{"sessionUpdate", "usage_update"}, {"used", 12}, {"size", 200000}}),
         true, 0},
        {"a tool call's progress",
         line(now, "update",
              {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t0"}, {"status", "completed"}}),
         true, 0},
        {"a timing", line(now, "timing", {{"phase", "first update"}, {"secs", 1.5}}), true, 0},
        {"a plan", line(now, "update", {{"sessionUpdate", "plan"}, {"entries", models::Json::array()}}), true,
         0},
        {"a permission",
         line(now, "permission",
              {{"tool", "mcp__tolvane__estimate_size"},
               {"input", nullptr},
               {"allowed", true},
               {"reason", nullptr}}),
         false, 0},
        {"a failed connection",
         line(now, "connection", {{"target", "raw.githubusercontent.com:443"}, {"reason", "Host not found"}}),
         false, 0},
        {"a tool call", line(now, "update", {{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}}), false,
         0},
        {"a thought", chunk_value("agent_thought_chunk", "hmm"), false, 0},
        // Too long to keep whole: its cut, told before the next chunk, ends the message.
        {"a tool call's progress cut short",
         line(now, "update",
              {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t0"}, {"rawOutput", progress_output}}),
         false, progress_output.size() - MAX_FIELD_BYTES},
    };
    // Three quarters of the bound before the line and as much after it.
    const std::size_t piece = 64 << 10, pieces = 3 * MAX_ENTRY_BYTES / 4 / piece, part = pieces * piece;
    // A message's text told by its runs of one letter, as "786432 m, 262144 n".
    auto runs = [](const std::string& text) {
        std::string told;
        for (std::size_t from = 0; from < text.size();) {
            // In the last run of letters nothing else follows and the search returns npos, so the
            // smaller of it and the length is taken as the end.
            const std::size_t to = std::min(text.find_first_not_of(text[from], from), text.size());
            told += fmt::format("{}{} {}", told.empty() ? "" : ", ", to - from, text[from]);
            from = to;
        }
        return told;
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        // The budget is driven directly, with no file or run state, so the lines it lets through
        // can be counted one by one.
        Budget budget;
        std::vector<std::string> lines;
        // One value may give no line, when it is dropped, or more than one, when a cut has to be
        // told as well.
        auto admit = [&](const models::Json& value) {
            for (auto& kept : budget.admit(value)) lines.push_back(std::move(kept));
        };
        for (std::size_t i = 0; i < pieces; ++i)
            admit(chunk_value("agent_message_chunk", std::string(piece, 'm')));
        admit(one.between);
        for (std::size_t i = 0; i < pieces; ++i)
            admit(chunk_value("agent_message_chunk", std::string(piece, 'n')));
        // Something has to follow the last chunk, so that a cut at the message's end has a line to
        // stand before.
        admit(line(now, "outcome", "Succeeded"));

        // What the file holds of the message's text, and what it says it left out.
        std::uint64_t kept = 0, cut = 0;
        std::string text;
        for (const auto& kept_line : lines) {
            auto value = models::Json::parse(kept_line);
            if (value.contains("cut")) cut += value["cut"]["bytes"].get<std::uint64_t>();
            // The check that the key exists comes first because indexing a JSON object by a
            // missing key would insert it.
            if (value.contains("update") && value["update"]["sessionUpdate"] == "agent_message_chunk")
                kept += value["update"]["content"]["text"].get_ref<const std::string&>().size();
            // Admitted lines come without a line end, and reading leaves out a last line that has
            // none.
            text += kept_line + "\n";
        }
        std::vector<std::string> messages;
        std::uint64_t read_cut = 0;
        for (const auto& entry : parse(text)) {
            if (const auto* said = std::get_if<Message>(&entry.value)) messages.push_back(runs(said->text));
            if (const auto* left = std::get_if<Cut>(&entry.value)) read_cut += left->bytes;
        }
        // One message has to share one bound: 786432 bytes of m leave room for 262144 of n, and
        // 524288 are cut. Starting the count again at the line between would keep all of it and go
        // past the bound on reading.
        if (one.joined) {
            EXPECT_EQ(kept, MAX_ENTRY_BYTES);
            EXPECT_EQ(cut, 2 * part - MAX_ENTRY_BYTES);
            EXPECT_EQ(messages,
                      (std::vector<std::string>{fmt::format("{} m, {} n", part, MAX_ENTRY_BYTES - part)}));
        } else {
            // Two messages of 786432 bytes each stay under the bound, so nothing of their text
            // goes. The only cut can be that of the line between.
            EXPECT_EQ(kept, 2 * part);
            EXPECT_EQ(cut, one.cut_also);
            EXPECT_EQ(messages,
                      (std::vector<std::string>{fmt::format("{} m", part), fmt::format("{} n", part)}));
        }
        // Reading finds in the file what the writer says it left out, and no cut of its own.
        EXPECT_EQ(read_cut, cut);
    }
}

// These lines never passed through a budget, so the bound has to come from reading. Five chunks of
// 307200 bytes make 1536000, of which 487424 are told as cut, before the thought that follows.
TEST(TranscriptBounds, ReadingKeepsAMessageToTheBoundOfAnEntry) {
    std::string text;
    const std::string piece(300 << 10, 'x');
    for (int i = 0; i < 5; ++i) text += chunk("agent_message_chunk", piece);
    text += chunk("agent_thought_chunk", "then");
    EXPECT_EQ(parse(text),
              (std::vector<Entry>{message(std::string(MAX_ENTRY_BYTES, 'x')),
                                  Entry{Cut{5 * piece.size() - MAX_ENTRY_BYTES}}, thought("then")}));
}

// A transcript written before runs were bounded, far past the bound, is read by its start and its end, and
// followed on from there as it grows.
TEST_F(TranscriptRuns, AFollowerReadsOnlyTheStartAndTheEndOfAnOversizedFile) {
    const std::string body(100 << 10, 'b');
    std::string text;
    int lines = 0;
    // At least 8 MiB too many, so a real middle has to be left out, far more than a line or two.
    while (text.size() < MAX_RUN_BYTES + (8u << 20)) {
        // Each prompt begins with its line's number, which tells later which lines were read. The
        // first is 102401 bytes of text in a line of 102424.
        text += R"({"at":"x","prompt":")" + std::to_string(lines++) + body + "\"}\n";
    }
    auto file = add("20261217T100000Z-build.jsonl", text, {});
    transcript::Run run{file, at("2026-12-17T10:00:00Z"), "build", {}, {}};
    Follower follower;
    auto entries = follower.read(run);
    // The two halves' prompts and one cut between them.
    std::size_t cuts = 0, prompts = 0;
    std::uint64_t cut_bytes = 0, prompt_bytes = 0;
    for (const auto& entry : entries) {
        if (const auto* cut = std::get_if<Cut>(&entry.value)) {
            ++cuts;
            cut_bytes += cut->bytes;
        } else if (const auto* said = std::get_if<Prompt>(&entry.value)) {
            ++prompts;
            prompt_bytes += said->text.size();
        }
    }
    // One cut covers the whole gap, including the lines split where the two halves end.
    EXPECT_EQ(cuts, 1u);
    EXPECT_LE(prompt_bytes, MAX_RUN_BYTES);
    // Each of the two edges may lose up to one line, so at most two lines' worth is missing; the
    // 64 covers the number and the JSON around the text.
    EXPECT_GT(prompt_bytes, MAX_RUN_BYTES - 2 * (body.size() + 64));
    // Each line is its prompt and 23 bytes around it: what was read and what was cut make the file.
    EXPECT_EQ(prompt_bytes + prompts * 23 + cut_bytes, text.size());
    EXPECT_EQ(std::get<Prompt>(entries.front().value).text.substr(0, 1), "0");
    EXPECT_EQ(std::get<Prompt>(entries.back().value).text.substr(0, std::to_string(lines - 1).size()),
              std::to_string(lines - 1));
    // A reader starting afresh must choose the same two halves and tell the same cut as the
    // follower.
    EXPECT_EQ(run.read(), entries);

    append(file, R"({"at":"x","outcome":"Succeeded"})"
                 "\n");
    EXPECT_EQ(follower.read(run).back(), ended("Succeeded"));
    // Only the new line is added: the gap isn't read or told again, though the file has grown and
    // its last part begins elsewhere now.
    EXPECT_EQ(follower.entries().size(), entries.size() + 1);
}

}  // namespace
}  // namespace tolvane::agent::transcript
