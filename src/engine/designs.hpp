#pragma once
// Where a task's drawn designs live in its designs folder, and how their pages are addressed on the designs
// origin the preview browser serves them on:
//
//     <designs folder>/kept/<folder>/<round>/files/...         the pages of one kept round
//     <designs folder>/kept/<folder>/<round>/renderings/<state>-<width>.png
//
//     state_url(design, 1)   // "http://designs.tolvane.localhost/kept/signup/2/files/index.html"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/design.hpp"

namespace tolvane::designs {

// One fixed origin under the special-use localhost domain, shared with the preview browser.
inline constexpr std::string_view designs_origin = "http://designs.tolvane.localhost";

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
