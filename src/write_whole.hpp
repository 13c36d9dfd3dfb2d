#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Writing a whole file with plain system calls: the bytes go into a temporary file beside it, created
// new (never through a link planted at its name), which is renamed over the file. A reader finds the old
// file or the new one whole, never a part, and a failure leaves the old file and no temporary behind.
//
//     auto written = write_whole(data_dir / "board.json", text);                   // synced, 0666
//     auto token = write_whole(home / ".credentials.json", login, {.mode = 0600});
//     auto cache = write_whole(cache_file, bytes, {.durable = false});
//     if (!written) return fail(written.error().text());   // "cannot access <path>: <why>"
namespace tolvane {

// Where a write failed (the folder, the temporary file or the file itself) and the failing call's error.
struct WriteError {
    std::filesystem::path path;
    std::error_code code;
    std::string text() const;  // "cannot access <path>: <the system's sentence>"
};

// How a file is written whole.
struct WholeWrite {
    // Synced to the device before the rename and the folder after it, so a write reported done survives
    // a power cut. A file that is only a cache, or lives no longer than the process, can do without.
    bool durable = true;
    // The new file's permission bits (less the umask), from its first byte: 0600 for a secret.
    mode_t mode = 0666;
    // Missing folders above the file are made, with the umask's modes.
    bool make_folders = false;
    // The temporary's name beside the file; none is ".<name>.tmp". A file that other programs or other
    // processes write too takes a name of its own, so no writer renames another's half-written file.
    std::optional<std::string> temporary = {};
};

// Writes `bytes` as the whole of `path`. Whatever an earlier write left at the temporary's name goes
// first; when something that can't be removed holds it (a folder), a spare ".<name>.<random>.tmp" is
// used instead, so a write never fails for ever over it.
[[nodiscard]] std::expected<void, WriteError> write_whole(const std::filesystem::path& path,
                                                          std::string_view bytes, const WholeWrite& how = {});

// As `write_whole`, for the file `name` directly in the folder open as `folder`. The folder isn't looked
// up by its path again, so one that a link has taken the place of since it was opened (a folder that
// another program can change) still gets the file, and nothing the link leads to does. Folders are not
// made. Errors name `name`.
[[nodiscard]] std::expected<void, WriteError> write_whole_at(int folder, const std::filesystem::path& name,
                                                             std::string_view bytes,
                                                             const WholeWrite& how = {});

// The two halves of `write_whole`, for a caller that renames several files at a moment of its own.
struct PreparedWrite {
    std::filesystem::path target;
    std::filesystem::path temporary;
};

// The temporary written (and synced when durable) beside `path`, not yet renamed over it; nothing is
// left behind on failure.
[[nodiscard]] std::expected<PreparedWrite, WriteError> prepare_whole(const std::filesystem::path& path,
                                                                     std::string_view bytes,
                                                                     const WholeWrite& how = {});
// The rename over the target; on failure the temporary is removed and the target is as it was. The
// folder is not synced: `sync_folder` once the caller's renames are done.
[[nodiscard]] std::expected<void, WriteError> commit_whole(const PreparedWrite& prepared);
// Removes a prepared temporary that will not be renamed.
void discard_whole(const PreparedWrite& prepared);

// The temporary a write of `path` uses by default: ".<name>.tmp" beside it.
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Syncs the folder itself, so a rename in it reported done survives a power cut; the system's error.
std::error_code sync_folder(const std::filesystem::path& folder);

}  // namespace tolvane
