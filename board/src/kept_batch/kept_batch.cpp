/*
 * Stores one JSON record per task in a folder under the data directory and reads them all back.
 * keep() writes a record through the to_json overloads, or removes its file when nothing is left
 * in it; kept() walks the folder and rebuilds the records through the matching read_json
 * overloads. The two sides must agree on field names. A failed write is returned to the caller,
 * while a record that cannot be read becomes a line in problems and the others still load.
 */
#include "kept_batch/kept_batch.hpp"

#include <fmt/format.h>

#include "read_whole.hpp"
#include "write_whole.hpp"

namespace tolvane_board::kept_batch {

namespace fs = std::filesystem;
namespace m = tolvane::models;
using m::Json;
using m::JsonValue;
using m::ReadError;
using tolvane::models::TaskId;

namespace {

// Keeps the code for callers to test and puts the path in the message for people to read.
KeepError io(std::error_code code, const fs::path& path) {
    return {code, fmt::format("{}: {}", path.string(), code.message())};
}

}  // namespace

fs::path file_of(const fs::path& data_dir, const TaskId& task) {
    return data_dir / FOLDER / fmt::format("{}.json", task.to_string());
}

// The extension of such a name is ".tmp", so kept(), which takes only ".json", passes over one
// that was left behind.
fs::path temporary_of(const fs::path& data_dir, const TaskId& task) {
    return data_dir / FOLDER / fmt::format(".{}.json.tmp", task.to_string());
}

Json to_json(const KeptNote& note) {
    Json out = Json::object();
    out["note"] = tolvane::engine::jobs::to_json(note.note);
    out["thumbnail"] = note.thumbnail;
    return out;
}

Json to_json(const Sending& sending) {
    Json out = Json::object();
    out["batch"] = m::to_json(sending.batch);
    out["project"] = m::to_json(sending.project);
    Json notes = Json::array();
    for (const auto& note : sending.notes) notes.push_back(to_json(note));
    out["notes"] = std::move(notes);
    return out;
}

Json to_json(const Kept& kept) {
    Json out = Json::object();
    out["task"] = m::to_json(kept.task);
    Json notes = Json::array();
    for (const auto& note : kept.notes) notes.push_back(to_json(note));
    out["notes"] = std::move(notes);
    Json verdicts = Json::array();
    for (const auto& said : kept.verdicts) verdicts.push_back(walk::to_json(said));
    out["verdicts"] = std::move(verdicts);
    // Left out when there is none; the reader then falls back to nullopt.
    if (kept.sending) out["sending"] = to_json(*kept.sending);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, KeptNote& out) {
    m::Fields fields("struct KeptNote");
    // read_note returns its result instead of filling a target, so this adapter moves the value
    // into out or passes the error on.
    fields.required_with("note", [&out](const JsonValue& v) -> std::expected<void, ReadError> {
        auto read = tolvane::engine::jobs::read_note(v);
        if (!read) return std::unexpected(std::move(read.error()));
        out.note = std::move(*read);
        return {};
    });
    // A record without this field still loads, as false.
    fields.optional("thumbnail", out.thumbnail, false);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, Sending& out) {
    m::Fields fields("struct Sending");
    fields.required("batch", out.batch);
    fields.required("project", out.project);
    fields.optional("notes", out.notes);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, Kept& out) {
    m::Fields fields("struct Kept");
    // Required because the file's name is not read back: the record itself has to say which task
    // it belongs to.
    fields.required("task", out.task);
    fields.optional("notes", out.notes);
    fields.optional("verdicts", out.verdicts);
    fields.optional("sending", out.sending, std::nullopt);
    return fields.read(value);
}

std::expected<void, KeepError> keep(const fs::path& data_dir, const Kept& kept) {
    auto file = file_of(data_dir, kept.task);
    std::error_code ec;
    // An empty record is stored as no file at all, so clearing a task that was never kept
    // succeeds.
    if (kept.notes.empty() && kept.verdicts.empty() && !kept.sending) {
        fs::remove(file, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io(ec, file));
        return {};
    }
    std::string text;
    // A throw while the text is built is turned into an error before the disk is touched, so the
    // earlier file stays as it was.
    try {
        text = m::write_compact(to_json(kept));
    } catch (const std::exception& e) {
        return std::unexpected(KeepError{std::make_error_code(std::errc::invalid_argument), e.what()});
    }
    // Written beside the file, then renamed over it, so a reader sees the old record or the new one whole;
    // a part written before a failure (a full disk) is taken away with it. A draft needs no sync.
    auto written = tolvane::write_whole(file, text, {.durable = false, .make_folders = true});
    if (!written) return std::unexpected(io(written.error().code, written.error().path));
    return {};
}

// Records come in directory order, which is unspecified, so callers must not rely on it.
Read kept(const fs::path& data_dir) {
    Read out;
    auto folder = data_dir / FOLDER;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // A missing folder only means that nothing has been kept yet, since keep() makes it on its
        // first write; other errors are reported.
        if (ec != std::errc::no_such_file_or_directory)
            out.problems.push_back(fmt::format("{}: {}", FOLDER, ec.message()));
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (path.extension() != ".json") continue;
        auto bytes = tolvane::read_whole(path);
        if (!bytes) {
            out.problems.push_back(fmt::format("{}: {}", path.string(), bytes.error().message()));
            continue;
        }
        auto record = m::read_text<Kept>(*bytes);
        if (!record) {
            out.problems.push_back(fmt::format("{}: {}", path.string(), record.error().text()));
            continue;
        }
        out.records.push_back(std::move(*record));
    }
    return out;
}

}  // namespace tolvane_board::kept_batch
