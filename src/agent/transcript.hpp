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
struct ToolCall {
    std::string id;
    std::string title;
    ToolStatus status = ToolStatus::Running;
    bool operator==(const ToolCall&) const = default;
};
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

// One item of a run as the conversation view shows it.
struct Entry {
    std::variant<Prompt, Message, Thought, ToolCall, Permission, Preview, Ended, Restarted> value;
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

    // Every entry of its files in order, with Restarted between files. Never fails.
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

// Folds one session update into the entries.
void apply_update(std::vector<Entry>& entries, const nlohmann::json& update);

// "pending" and "in_progress" are Running, "completed" Done, "failed" Failed; anything else none.
std::optional<ToolStatus> status(const nlohmann::json& value);

// Reads a run as it grows: each `read` goes on from where the last one stopped in each file, so
// reading a long transcript again costs only its new lines. A file that shrank, or a run whose files
// are no longer the ones read so far, is read afresh.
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
