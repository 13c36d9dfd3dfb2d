#pragma once
// The board's cheap test for stored changes: one number over every file under the data directory's
// `projects` folder, by path, size and modification time. The board compares it tick by tick and reloads
// only when it moves; it is never stored or shown.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_board::fingerprint {

struct Entry {
    std::string path;  // UTF-8, invalid sequences replaced
    std::uint64_t size = 0;
    unsigned __int128 modified = 0;  // nanoseconds since the epoch; 0 when unknown or before it
};

// Appends the entries of `dir` and its subfolders; what cannot be read is left out. Folders named
// "designs", "transcripts" or "screenshots" are not walked, files named with a leading "." are left out,
// and a symbolic link is one entry of its own, never followed.
void collect(const std::filesystem::path& dir, std::vector<Entry>& entries);

// The fingerprint of `root`/projects. Never fails.
std::uint64_t fingerprint(const std::filesystem::path& root);

// SipHash-1-3 with the given keys over `data`.
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace tolvane_board::fingerprint
