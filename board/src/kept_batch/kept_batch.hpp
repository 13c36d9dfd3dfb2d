#pragma once
// A task's unsent feedback batch kept on disk, so a restart of the board loses none of it: one compact
// JSON file per task in the folder `drafts` of the data directory, named after the task's id, rewritten
// whole after every change and read back when the board starts. Only the board reads these files.
//
//     keep(data_dir, {task, notes, verdicts})   // drafts/task-….json, or no file when both lists are empty
//     auto [records, problems] = kept(data_dir);

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/notes.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::kept_batch {

inline constexpr std::string_view FOLDER = "drafts";

struct KeptNote {
    tolvane::engine::jobs::NewNote note = tolvane::engine::jobs::CodeNote{};
    bool thumbnail = false;  // the draft note showed a picture, made again from the note's PNG
    bool operator==(const KeptNote&) const = default;
};

// The notes of a batch handed to the engine and not yet known to be given, under the id the batch
// carries: a board that stops meanwhile finds out at its next start whether the task holds the batch
// (then the notes are gone with it) or not (then they are draft notes again).
struct Sending {
    tolvane::models::BatchId batch;
    tolvane::models::ProjectId project;
    std::vector<KeptNote> notes = {};
    bool operator==(const Sending&) const = default;
};

struct Kept {
    tolvane::models::TaskId task;
    std::vector<KeptNote> notes = {};
    std::vector<walk::Said> verdicts = {};  // in no particular order
    std::optional<Sending> sending = {};
    bool operator==(const Kept&) const = default;
};

// A file that couldn't be written or removed: the system's error, with the path in the text.
struct KeepError {
    std::error_code code;
    std::string message;
    std::string text() const { return message; }
};

// The task's file, and the temporary file a new one is written to before it takes the file's place.
std::filesystem::path file_of(const std::filesystem::path& data_dir, const tolvane::models::TaskId& task);
std::filesystem::path temporary_of(const std::filesystem::path& data_dir,
                                   const tolvane::models::TaskId& task);

tolvane::models::Json to_json(const KeptNote& note);
tolvane::models::Json to_json(const Sending& sending);
tolvane::models::Json to_json(const Kept& kept);
[[nodiscard]] std::expected<void, tolvane::models::ReadError> read_json(
    const tolvane::models::JsonValue& value, KeptNote& out);
[[nodiscard]] std::expected<void, tolvane::models::ReadError> read_json(
    const tolvane::models::JsonValue& value, Sending& out);
[[nodiscard]] std::expected<void, tolvane::models::ReadError> read_json(
    const tolvane::models::JsonValue& value, Kept& out);

// Writes the record over the task's file, or removes the file when the record holds no notes, verdicts
// or batch on its way (a file already gone is fine). A failed write leaves no temporary file behind.
[[nodiscard]] std::expected<void, KeepError> keep(const std::filesystem::path& data_dir, const Kept& kept);

// Every kept record, in the order the folder lists them, and one "{path}: {why}" text for each file that
// couldn't be read. No folder is no records and no problems.
struct Read {
    std::vector<Kept> records;
    std::vector<std::string> problems;
};
Read kept(const std::filesystem::path& data_dir);

}  // namespace tolvane_board::kept_batch
