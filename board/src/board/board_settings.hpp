#pragma once
// The board's own settings, kept apart from the store in `board.json` in the data directory: the width of
// the left rail and the default filter. A missing file is the first-run state; a broken one is never
// overwritten.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "models/priority.hpp"
#include "models/stage.hpp"
#include "snapshot/filter.hpp"

namespace tolvane_board::board_settings {

inline constexpr std::string_view FILE_NAME = "board.json";

// The default filter: a filter without its search text.
struct SavedFilter {
    std::vector<tolvane::models::TaskStage> hidden_stages = {};
    std::vector<tolvane::models::Priority> priorities = {};
    std::optional<bool> blocked = {};
    bool operator==(const SavedFilter&) const = default;

    snapshot::Filter filter() const;
    static SavedFilter of(const snapshot::Filter& filter);
};

struct Settings {
    SavedFilter default_filter = {};
    std::optional<float> rail_width = {};
    bool operator==(const Settings&) const = default;
};

// An I/O failure, or a file that is not a valid settings text (kind "other" with the reader's message).
struct Error {
    std::error_code code;
    std::string message;
    std::string text() const { return message; }
};

// The settings text as written: pretty JSON with two-space indentation, keys in a fixed order.
std::string to_text(const Settings& settings);
// Reads a settings text; every key may be missing, unknown keys are ignored, a repeated key, a wrong
// type or an unknown name refuses the whole text.
[[nodiscard]] std::expected<Settings, Error> from_text(std::string_view text);

[[nodiscard]] std::expected<Settings, Error> load(const std::filesystem::path& data_dir);
// Writes through ".board.json.tmp", flushed to the disk before it is renamed over the file.
[[nodiscard]] std::expected<void, Error> save(const std::filesystem::path& data_dir,
                                              const Settings& settings);
// Read, change one setting, write; an unreadable file is left as it is and its error returned.
[[nodiscard]] std::expected<void, Error> save_rail_width(const std::filesystem::path& data_dir, float width);
[[nodiscard]] std::expected<void, Error> save_default_filter(const std::filesystem::path& data_dir,
                                                             const snapshot::Filter& filter);

}  // namespace tolvane_board::board_settings
