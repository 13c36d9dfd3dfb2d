#pragma once

// Transcripts of agent sessions: one JSON-lines file per session in the task's transcripts folder,
// written as the session goes and read by the board.
//
//     <data dir>/projects/<project uuid>/transcripts/<task uuid>/20261217T201052Z-build.jsonl
//     <data dir>/projects/<project uuid>/transcripts/<task uuid>/build.prompt.md   (the last prompt)
//
// Each line is one compact JSON object whose first key is "at":
//
//     {"at":"2026-12-17T20:10:52Z","prompt":"Build the plan ..."}
//     {"at":"2026-12-17T20:10:53.5Z","timing":{"phase":"adapter started","secs":1.012}}
//     {"at":"2026-12-17T20:10:54Z","update":{"sessionUpdate":"agent_message_chunk",...}}
//     {"at":"2026-12-17T20:31:02Z","outcome":"Succeeded"}
//
// Reading turns a task's files into runs (the files of one continued conversation joined) and a run
// into the entries the conversation view shows. `Follower` reads a growing run on from where it last
// stopped instead of from the start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/agent_kind.hpp"
#include "models/environment.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/time.hpp"
#include "process/process.hpp"

namespace tolvane::agent::transcript {

// ---- Where transcripts are and what they are called.

// <data dir>/projects/<project uuid>/transcripts/<task uuid>; creates nothing.
std::filesystem::path transcript_dir(const std::filesystem::path& data_dir, const models::ProjectId& project,
                                     const models::TaskId& task);

// The kind in a job's transcript name: its agent's role, so Resolve and Merge both give "merge".
std::string_view session_kind(models::JobKind kind);

// A session's start in a file name, "%Y%m%dT%H%M%SZ" in UTC (whole seconds), and back.
std::string start_text(models::Timestamp started);
std::optional<models::Timestamp> parse_start(std::string_view text);

// "{start}-{kind}.jsonl".
std::string file_name(models::Timestamp started, std::string_view kind);

// ---- Writing.

// Makes the transcript folder and opens the session's file for appending (0666 before the umask);
// logs "transcript opened". Each line goes to the file in one write (`RunState::record`), so two
// sessions sharing a file (same kind, same second) never interleave inside a line. An empty descriptor
// (and nothing logged) when the folder or the file can't be made.
process::Fd open_transcript(const std::filesystem::path& data_dir, const models::ProjectId& project,
                            const models::TaskId& task, std::string_view kind, models::Timestamp started);

// A line: {"at": at, key: value}.
models::Json line(models::Timestamp at, std::string_view key, models::Json value);

// The most one entry keeps: the text of one message or thought (its chunks together), or one line of
// any other kind. The most one run's file keeps, its end lines (the outcome, a review) apart.
inline constexpr std::uint64_t MAX_ENTRY_BYTES = std::uint64_t{1} << 20;
inline constexpr std::uint64_t MAX_RUN_BYTES = std::uint64_t{16} << 20;
// Strings longer than this in a line that is too long as a whole are shortened to it.
inline constexpr std::size_t MAX_FIELD_BYTES = 4096;

// What one run's transcript keeps of the lines its session records, so that a model or a tool that
// sends without end costs the file, and every later reading of it, bounded space. A message or thought
// keeps its first MAX_ENTRY_BYTES of text, its chunks counted together as reading joins them into one
// entry: lines that make no entry of their own (timings, usage, a tool call's progress) between them
// don't end it, a line that makes one (a permission, a tool call, a failed connection) does. A longer
// line of another kind keeps its strings' first MAX_FIELD_BYTES (or is left out when that is still too
// long); once the file holds MAX_RUN_BYTES only end lines are kept. What was left out is told by a cut
// line, {"at": ..., "cut": {"bytes": N}}, where it was (after the cut message, before the next line
// kept, before the run's end).
class Budget {
  public:
    // The lines to write for `value` (each without its line feed), in order; none when it is left out.
    std::vector<std::string> admit(const models::Json& value);
    // The cut line for what was left out since the last line kept, if anything.
    std::optional<std::string> close(std::string_view at);

    std::uint64_t written() const { return written_; }

  private:
    std::string keep(std::string line);

    std::uint64_t written_ = 0;      // bytes of the file so far, line feeds included
    std::string chunk_kind_;         // the message or thought being written, if any
    std::uint64_t chunk_bytes_ = 0;  // its text so far
    std::uint64_t dropped_ = 0;      // bytes left out since the last cut line
};

// Every string in `value` with the secrets' values replaced by "[secret NAME]".
void redact(models::Json& value, const models::Secrets& secrets);

// ---- Reading.

enum class ToolStatus { Running, Done, Failed };

struct Prompt {
    std::string text;
    bool operator==(const Prompt&) const = default;
};
struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
};
struct Thought {
    std::string text;
    bool operator==(const Thought&) const = default;
};
// The most of a tool call's result that is kept for reading.
inline constexpr std::size_t MAX_RESULT_BYTES = 2000;

struct ToolCall {
    std::string id;
    std::string title;
    ToolStatus status = ToolStatus::Running;
    // What the tool answered, its first MAX_RESULT_BYTES; empty until it answered.
    std::string result = {};
    bool operator==(const ToolCall&) const = default;
};

// Whether a tool's answer is one of its refusals ("Not saved: …", "This run can't go on: …"): the
// board's tools answer a failure as text, which the agent's side reports as a call that went well.
bool refused_reply(std::string_view text);
// What a tool call's update says the tool answered, its first MAX_RESULT_BYTES; none when it says
// nothing of it.
std::optional<std::string> tool_result(const nlohmann::json& update);
struct Permission {
    std::string tool;
    bool allowed = false;
    std::optional<std::string> reason = {};
    bool operator==(const Permission&) const = default;
};
struct Preview {
    std::string action;
    std::optional<std::string> screenshot = {};
    bool operator==(const Preview&) const = default;
};
struct Ended {
    std::string text;
    bool operator==(const Ended&) const = default;
};
struct Restarted {
    bool operator==(const Restarted&) const = default;
};
// A connection the agent's sandbox asked for and didn't get (its model client retries such ones for
// minutes, saying nothing); the same target again among the ones in a row counts in `times`, with its
// latest reason. `service`: the target is the model service the run uses, the one its retrying waits
// for (Claude Code's side traffic to other hosts is never why).
struct Unreached {
    std::string target;
    std::string reason;
    std::uint64_t times = 1;
    bool service = false;
    bool operator==(const Unreached&) const = default;
};
// Where a transcript left something out: the number of bytes not kept.
struct Cut {
    std::uint64_t bytes = 0;
    bool operator==(const Cut&) const = default;
};

// One item of a run as the conversation view shows it.
struct Entry {
    std::variant<Prompt, Message, Thought, ToolCall, Permission, Preview, Ended, Restarted, Cut, Unreached>
        value;
    bool operator==(const Entry&) const = default;
};

// One conversation of one kind: one file, or several when later sessions continued it.
struct Run {
    std::filesystem::path path;                    // the newest file
    models::Timestamp started{};                   // from the first file's name
    std::string kind;                              // "build", "design-critique", ...
    models::Timestamp last{};                      // latest start or modification over its files
    std::vector<std::filesystem::path> earlier{};  // the earlier files, oldest first

    // The run's files, oldest first: `earlier`, then `path`.
    std::vector<std::filesystem::path> files() const;

    // Every entry of its files in order, with Restarted between files. Never fails. Each file is read
    // as `Follower` reads it: at most MAX_RUN_BYTES of it, its start and its end.
    std::vector<Entry> read() const;

    bool operator==(const Run&) const = default;
};

// The task's runs, most recent activity first. Anything unreadable is left out.
std::vector<Run> runs(const std::filesystem::path& data_dir, const models::ProjectId& project,
                      const models::TaskId& task);

// The entries of one file's text; lines that aren't JSON (a last line still being written) are skipped.
std::vector<Entry> parse(std::string_view text);

// Folds one line's value into the entries, as `parse` does for each line.
void apply_line(std::vector<Entry>& entries, const nlohmann::json& value);

// How far back among the unreached connections at the end a repeat of one of them is looked for.
inline constexpr std::size_t UNREACHED_LOOKED_BACK = 16;

// What a run whose entries end with unreached connections is retrying: the model service's, when it is
// among them; none when the run went on since or only other hosts failed.
std::optional<Unreached> retrying(const std::vector<Entry>& entries);

// Folds one session update into the entries.
void apply_update(std::vector<Entry>& entries, const nlohmann::json& update);

// "pending" and "in_progress" are Running, "completed" Done, "failed" Failed; anything else none.
std::optional<ToolStatus> status(const nlohmann::json& value);

// Reads a run as it grows: each `read` goes on from where the last one stopped in each file, so
// reading a long transcript again costs only its new lines. A file that shrank, or a run whose files
// are no longer the ones read so far, is read afresh. Of a file larger than MAX_RUN_BYTES (written
// before transcripts were bounded) only its first and last halves of that are read, with a Cut for the
// middle; a message or thought is kept to MAX_ENTRY_BYTES of text, a Cut after it telling the rest.
class Follower {
  public:
    // The run's entries as they stand now.
    const std::vector<Entry>& read(const Run& run);
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    void restart();
    void read_on(const std::filesystem::path& file, bool first);

    std::vector<std::filesystem::path> files_;  // read so far, oldest first
    std::uint64_t offset_ = 0;                  // bytes consumed in the last of `files_`
    std::vector<Entry> entries_;
};

}  // namespace tolvane::agent::transcript
