#pragma once
// Where a task's drawn designs live in its designs folder, how each proposal keeps a round of every
// design whose pages changed and draws it, and how their pages are addressed and served on the designs
// origin the preview browser serves them on:
//
//     <designs folder>/work/<folder>/...                       what the planning agent writes
//     <designs folder>/kept/<folder>/<round>/files/...         the pages of one kept round
//     <designs folder>/kept/<folder>/<round>/renderings/<state>-<width>.png
//     <designs folder>/kept/<folder>/<round>.partial           a round being kept
//
//     keep_round(dir, design)  // true: a new round; design.round names the round it shows
//     state_url(design, 1)   // "http://designs.tolvane.localhost/kept/signup/2/files/index.html"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "models/design.hpp"

namespace tolvane::designs {

// One fixed origin under the special-use localhost domain, shared with the preview browser.
inline constexpr std::string_view DESIGNS_ORIGIN = "http://designs.tolvane.localhost";

inline constexpr std::string_view WORK = "work";
inline constexpr std::string_view KEPT = "kept";
inline constexpr std::string_view FILES = "files";
inline constexpr std::string_view RENDERINGS = "renderings";

// What draws one page of a designs folder: the preview browser, or a stand-in where none runs.
class DesignRenderer {
  public:
    virtual ~DesignRenderer() = default;
    // The PNG of the whole page `page` (relative to `folder`) laid out `width` pixels wide, or why not.
    virtual std::expected<std::string, std::string> render_design(const std::filesystem::path& folder,
                                                                  std::string_view page,
                                                                  std::uint32_t width) = 0;
};

// Why keeping a round failed: the path it was at and the system's error.
struct IoError {
    std::filesystem::path path;
    std::error_code error;
    // "<path>: <message> (os error N)"
    std::string text() const;
};

// A design's folder must be one plain name: not empty, no "/", "\" or NUL, not starting with ".".
bool is_folder_name(std::string_view folder);

// How deep folders may nest below a design's folder for it to be kept or compared: the agent decides
// how deep they go, and each level holds a folder open.
inline constexpr std::size_t MAX_FOLDER_DEPTH = 64;

// Keeps a round of the design unless its working copy equals its highest kept round; sets
// `design.round` either way. True when a new round was kept.
[[nodiscard]] std::expected<bool, IoError> keep_round(const std::filesystem::path& designs_dir,
                                                      models::Design& design);
// Comparing and copying read each folder, and each entry in it, through a descriptor opened without
// following a link, so a working copy the agent changes meanwhile is read only as it is: an entry that
// has become a link, a pipe or nothing since its folder was listed is left out of a copy and makes a
// comparison differ. Folders nested deeper than MAX_FOLDER_DEPTH are an error.
//
// Whether the two folders hold the same plain entries with the same bytes.
[[nodiscard]] std::expected<bool, IoError> same_files(const std::filesystem::path& a,
                                                      const std::filesystem::path& b);
// Copies the plain entries of `from` into `to`, made with its parents.
[[nodiscard]] std::expected<void, IoError> copy_folder(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);
// The folder's folders and regular files, dot files left out: (name, is a folder), by name.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, bool>>, IoError> plain_entries(
    const std::filesystem::path& folder);

// Draws every state of the design's kept round at each of its widths. A failure says which state.
[[nodiscard]] std::expected<void, std::string> draw_round(DesignRenderer& renderer,
                                                          const std::filesystem::path& designs_dir,
                                                          const models::Design& design);
// Removes the design's kept round; failures are ignored.
void discard_round(const std::filesystem::path& designs_dir, const models::Design& design);

// The canonical path of the regular file `path` names inside the folder; none for anything else.
std::optional<std::filesystem::path> served_file(const std::filesystem::path& folder, std::string_view path);
// The content type to serve a file with, by its extension.
std::string_view media_type(const std::filesystem::path& file);

// kept/{folder}/{round} under the designs folder.
std::filesystem::path round_dir(const std::filesystem::path& designs_dir, std::string_view folder,
                                std::uint32_t round);
// "kept/{folder}/{round}/files", relative to the designs folder.
std::string files_path(const models::Design& design);
// {round dir}/renderings/{state}-{width}.png; the file need not exist.
std::filesystem::path rendering_path(const std::filesystem::path& designs_dir, const models::Design& design,
                                     std::uint64_t state, std::uint32_t width);
// The address of state `state` (from 1) of the design's round; none for 0 or past the last state.
std::optional<std::string> state_url(const models::Design& design, std::uint64_t state);
// The percent-decoded path of an address on the designs origin, up to its query or fragment; none for an
// address elsewhere or a path that decodes to something other than UTF-8.
std::optional<std::string> designs_path(std::string_view url);
// Width and height from a PNG file's header; none for a missing, short or other file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path);

}  // namespace tolvane::designs
