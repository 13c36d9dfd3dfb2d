/*
 * Turns the board's settings into JSON text and back, and moves that text between memory and one
 * file in the data directory. Loading goes from the file's status to its bytes to from_text, which
 * walks the parsed tree by hand and stops at the first thing it refuses; saving goes from to_text
 * to a whole-file write. The two helpers that change one setting load first and give up if that
 * fails, so a file that can't be read or parsed is not replaced by defaults. Failures come back as
 * Error values.
 */
#include "board/board_settings.hpp"

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "models/json.hpp"
#include "write_whole.hpp"

namespace tolvane_board::board_settings {
namespace {

namespace fs = std::filesystem;
using tolvane::models::JsonValue;
using tolvane::models::Priority;
using tolvane::models::ReadError;
using tolvane::models::TaskStage;

Error other(std::string message) {
    return {std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

Error io(std::error_code code, const fs::path& path) {
    return {code, fmt::format("{}: {}", path.string(), code.message())};
}

// Looks at one object's own keys and not at nested ones, so from_text calls it for the top object
// and again for default_filter. Without it {"rail_width": 200, "rail_width": 300} would quietly
// end as 300, because the reading loop assigns in order.
std::expected<void, Error> no_repeats(const JsonValue& object) {
    std::set<std::string_view> seen;
    for (const auto& member : object.members()) {
        if (!seen.insert(member.key).second)
            return std::unexpected(other(ReadError::duplicate(member.key).text()));
    }
    return {};
}

// Reads a list of stage or priority names; T picks the read_json overload. One bad item refuses
// the whole list, and the key is put in front of the message so the reader can tell which list
// failed. Order and repeated names are kept as they stand, and an empty array gives an empty
// vector.
template <class T>
std::expected<std::vector<T>, Error> names(const JsonValue& value, std::string_view key) {
    if (!value.is_array()) {
        return std::unexpected(
            other(fmt::format("{}: {}", key, tolvane::models::invalid_type(value, "a sequence").text())));
    }
    std::vector<T> out;
    for (const auto& item : value.items()) {
        // Names only, matched exactly: the stored forms' other shapes are not settings.
        if (!item.is_string()) {
            return std::unexpected(
                other(fmt::format("{}: {}", key, tolvane::models::invalid_type(item, "a name").text())));
        }
        T parsed{};
        if (auto read = read_json(item, parsed); !read) {
            return std::unexpected(other(fmt::format("{}: {}", key, read.error().text())));
        }
        out.push_back(parsed);
    }
    return out;
}

}  // namespace

// The search text is left empty because it is not saved; a filter passed through of() and back
// loses its search and keeps the rest.
snapshot::Filter SavedFilter::filter() const {
    return {.hidden_stages = hidden_stages, .priorities = priorities, .blocked = blocked, .search = {}};
}

SavedFilter SavedFilter::of(const snapshot::Filter& filter) {
    return {
        .hidden_stages = filter.hidden_stages, .priorities = filter.priorities, .blocked = filter.blocked};
}

// Both lists are created as arrays before the loops, so an empty one is written as [] and not as
// null, which names() would refuse. An unset blocked is written as null, while an unset rail_width
// leaves its key out; from_text reads both back as unset.
std::string to_text(const Settings& settings) {
    nlohmann::ordered_json filter = nlohmann::ordered_json::object();
    filter["hidden_stages"] = nlohmann::ordered_json::array();
    for (auto stage : settings.default_filter.hidden_stages)
        filter["hidden_stages"].push_back(tolvane::models::name(stage));
    filter["priorities"] = nlohmann::ordered_json::array();
    for (auto priority : settings.default_filter.priorities)
        filter["priorities"].push_back(tolvane::models::display(priority));
    filter["blocked"] = settings.default_filter.blocked
                            ? nlohmann::ordered_json(*settings.default_filter.blocked)
                            : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json top = nlohmann::ordered_json::object();
    top["default_filter"] = std::move(filter);
    // The float widens to a double without loss: 0.1f is printed as 0.10000000149011612, and
    // narrowing that on reading gives the same float again.
    if (settings.rail_width) top["rail_width"] = *settings.rail_width;
    return top.dump(2);
}

// Starts from default Settings and overwrites a field when its key turns up, so a missing key
// keeps the default. An error returns at once and the half-filled Settings is dropped with it.
std::expected<Settings, Error> from_text(std::string_view text) {
    auto parsed = tolvane::models::parse_json(text);
    if (!parsed) return std::unexpected(other(parsed.error().text()));
    if (!parsed->is_object()) {
        return std::unexpected(other(tolvane::models::invalid_type(*parsed, "struct Settings").text()));
    }
    if (auto ok = no_repeats(*parsed); !ok) return std::unexpected(ok.error());
    Settings settings;
    for (const auto& member : parsed->members()) {
        if (member.key == "rail_width") {
            const auto& v = member.value;
            if (v.is_null()) continue;
            // A width may be written as 240 or 240.0, and the parser gives these different types,
            // so the number types are each narrowed to float here. No range is checked.
            switch (v.type()) {
                case JsonValue::Type::Int:
                    settings.rail_width = static_cast<float>(v.as_int());
                    break;
                case JsonValue::Type::Uint:
                    settings.rail_width = static_cast<float>(v.as_uint());
                    break;
                case JsonValue::Type::Float:
                    settings.rail_width = static_cast<float>(v.as_float());
                    break;
                default:
                    return std::unexpected(
                        other(fmt::format("rail_width: {}", tolvane::models::invalid_type(v, "f32").text())));
            }
        } else if (member.key == "default_filter") {
            const auto& f = member.value;
            if (!f.is_object()) {
                return std::unexpected(other(tolvane::models::invalid_type(f, "struct SavedFilter").text()));
            }
            if (auto ok = no_repeats(f); !ok) return std::unexpected(ok.error());
            for (const auto& field : f.members()) {
                if (field.key == "hidden_stages") {
                    auto stages = names<TaskStage>(field.value, field.key);
                    if (!stages) return std::unexpected(stages.error());
                    settings.default_filter.hidden_stages = std::move(*stages);
                } else if (field.key == "priorities") {
                    auto priorities = names<Priority>(field.value, field.key);
                    if (!priorities) return std::unexpected(priorities.error());
                    settings.default_filter.priorities = std::move(*priorities);
                } else if (field.key == "blocked") {
                    // Three states are kept apart: null means no condition on blocked tasks, while
                    // true and false are both real choices.
                    if (field.value.is_null()) {
                        settings.default_filter.blocked.reset();
                    } else if (field.value.type() == JsonValue::Type::Bool) {
                        settings.default_filter.blocked = field.value.as_bool();
                    } else {
                        return std::unexpected(other(fmt::format(
                            "blocked: {}", tolvane::models::invalid_type(field.value, "a boolean").text())));
                    }
                }
            }
        }
    }
    return settings;
}

std::expected<Settings, Error> load(const fs::path& data_dir) {
    fs::path file = data_dir / FILE_NAME;
    std::error_code ec;
    auto status = fs::status(file, ec);
    // A missing file can show up as an error code or as a not_found status, so both are tested
    // before ec is treated as a failure.
    if (ec == std::errc::no_such_file_or_directory || (!ec && status.type() == fs::file_type::not_found)) {
        return Settings{};
    }
    if (ec) return std::unexpected(io(ec, file));
    // On POSIX systems a directory can be opened for reading and fails only at the first read, so
    // it is ruled out before the stream is made.
    if (fs::is_directory(status))
        return std::unexpected(io(std::make_error_code(std::errc::is_a_directory), file));
    std::ifstream in(file, std::ios::binary);
    // An error code of 0 means success, so EACCES stands in when the failed open left errno at 0.
    if (!in)
        return std::unexpected(io(std::error_code(errno ? errno : EACCES, std::generic_category()), file));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(io(std::make_error_code(std::errc::io_error), file));
    return from_text(bytes.str());
}

std::expected<void, Error> save(const fs::path& data_dir, const Settings& settings) {
    std::string text;
    try {
        text = to_text(settings);
    } catch (const std::exception& e) {
        return std::unexpected(other(e.what()));
    }
    // On the disk before the rename, so a crash can't leave an empty board.json behind.
    auto written = tolvane::write_whole(data_dir / FILE_NAME, text, {.make_folders = true});
    if (!written) return std::unexpected(io(written.error().code, written.error().path));
    return {};
}

// Loading first keeps the saved filter when only the width changes. The new text is made from
// Settings alone, so keys that from_text passed over are not carried into it.
std::expected<void, Error> save_rail_width(const fs::path& data_dir, float width) {
    auto settings = load(data_dir);
    if (!settings) return std::unexpected(settings.error());
    settings->rail_width = width;
    return save(data_dir, *settings);
}

std::expected<void, Error> save_default_filter(const fs::path& data_dir, const snapshot::Filter& filter) {
    auto settings = load(data_dir);
    if (!settings) return std::unexpected(settings.error());
    settings->default_filter = SavedFilter::of(filter);
    return save(data_dir, *settings);
}

}  // namespace tolvane_board::board_settings
