/*
 * Keeps what is drawn in a design's working folder as numbered rounds, has their states drawn as
 * PNG images, and finds the files and URLs that show them. keep_round compares the working folder
 * with the highest kept round through same_files and copies it with copy_folder only when they
 * differ. It also sets design.round, which files_path, round_dir and rendering_path build on, so
 * draw_round, state_url and discard_round need a design whose round is already set. Comparing and
 * copying walk folders through open descriptors and share the same listing and opening helpers.
 */
#include "engine/designs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>

#include "models/text.hpp"
#include "process/process.hpp"
#include "try.hpp"
#include "write_whole.hpp"

namespace tolvane::designs {

// Joins `folder` in unchecked, so callers pass a name that is_folder_name has accepted. Folder
// "home" in round 3 gives kept/home/3 below designs_dir.
std::filesystem::path round_dir(const std::filesystem::path& designs_dir, std::string_view folder,
                                std::uint32_t round) {
    return designs_dir / "kept" / std::string(folder) / std::to_string(round);
}

// Relative to the designs folder and written with forward slashes, since it goes both into URLs
// and to the renderer. It has to name the place where keep_round puts the files.
std::string files_path(const models::Design& design) {
    return fmt::format("kept/{}/{}/files", design.folder, design.round);
}

// `state` counts from 1, as in state_url: the second state at width 390 is renderings/2-390.png.
// The drawings lie beside the round's files, not among them, so they play no part when keep_round
// compares.
std::filesystem::path rendering_path(const std::filesystem::path& designs_dir, const models::Design& design,
                                     std::uint64_t state, std::uint32_t width) {
    return round_dir(designs_dir, design.folder, design.round) / "renderings" /
           fmt::format("{}-{}.png", state, width);
}

std::optional<std::string> state_url(const models::Design& design, std::uint64_t state) {
    // States are counted from 1, so 0 names none, and with three states 3 is the last that gets a
    // URL.
    if (state == 0 || state > design.states.size()) return std::nullopt;
    return fmt::format("{}/{}/{}", DESIGNS_ORIGIN, files_path(design), design.states[state - 1].page);
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Turns a URL of the designs origin back into a path below the designs folder, decoded but not
// resolved: whether it names a file there is for served_file to tell.
std::optional<std::string> designs_path(std::string_view url) {
    // The slash belongs to the match; without it, a longer host name that merely begins with the
    // origin would pass too.
    std::string prefix = std::string(DESIGNS_ORIGIN) + "/";
    if (!url.starts_with(prefix)) return std::nullopt;
    auto rest = url.substr(prefix.size());
    // The query and fragment are cut before decoding, so an escaped %3F or %23 stays part of the
    // file name. When neither sign occurs, find_first_of gives npos and substr keeps everything.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An escape needs two hex digits after the sign: "a%20b" becomes "a b", while "a%2" and
        // "a%zz" are kept as they stand. Each byte is decoded once, so "%2541" ends as "%41".
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(rest[i]);
    }
    // Checked after decoding, because escapes can spell bytes that form no valid UTF-8, such as a
    // lone %FF.
    if (!models::is_utf8(out)) return std::nullopt;
    return out;
}

// Reads width and height from the first 24 bytes without decoding the image: 8 of signature, 8 of
// chunk length and type, then two four-byte numbers. A shorter file gives none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path) {
    static constexpr std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    if (in.gcount() != static_cast<std::streamsize>(head.size())) return std::nullopt;
    if (!std::equal(signature.begin(), signature.end(), head.begin())) return std::nullopt;
    auto big_endian = [&](std::size_t at) {
        // Each byte is widened to 32 unsigned bits before the shift, as a plain int would overflow
        // on a high first byte. The bytes 00 00 05 00 give 5 * 256 = 1280.
        return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) |
               (std::uint32_t{head[at + 2]} << 8) | std::uint32_t{head[at + 3]};
    };
    return std::make_pair(big_endian(16), big_endian(20));
}

// ---- Keeping, comparing, drawing and serving rounds.

namespace fs = std::filesystem;

namespace {

std::unexpected<IoError> failed(fs::path path, std::error_code error) {
    return std::unexpected(IoError{std::move(path), error});
}

// The round a name of kept/<folder> stands for: its whole name a number that fits 32 bits.
std::optional<std::uint32_t> round_number(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    // The end check refuses names that only begin with a number: "3.partial", a copy keep_round
    // hasn't finished, parses as 3 but stops at the dot and so isn't a round.
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return number;
}

// Every round kept of a folder; an unreadable folder has none.
std::vector<std::uint32_t> rounds(const fs::path& kept) {
    std::vector<std::uint32_t> found;
    std::error_code error;
    fs::directory_iterator it(kept, error);
    if (error) return {};
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return {};
        if (auto round = round_number(it->path().filename().string())) found.push_back(*round);
    }
    if (error) return {};
    return found;
}

// Whether `inner`, both canonical, is `outer` or lies below it.
bool inside(const fs::path& inner, const fs::path& outer) {
    // Compares whole path parts, not characters: /a/bc isn't inside /a/b, though its text begins
    // the same way. Reaching the end of `outer` means that all its parts matched.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

}  // namespace

std::string IoError::text() const {
    // Only these two categories carry errno-like numbers, so only they show one, as in "No such
    // file or directory (os error 2)".
    std::string message =
        error.category() == std::system_category() || error.category() == std::generic_category()
            ? fmt::format("{} (os error {})", error.message(), error.value())
            : error.message();
    return fmt::format("{}: {}", models::valid_utf8(path.native()), message);
}

// Refusing a leading dot rules out "." and ".." along with hidden names. keep_round doesn't check
// this itself, so it must hold before a design gets there.
bool is_folder_name(std::string_view folder) {
    return !folder.empty() && !folder.starts_with('.') &&
           folder.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {

using process::Fd;

// To be called straight after the failing call, before another one can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// One plain entry of a folder, by its name as the file system spells it.
struct Entry {
    // The raw bytes, since the entry is opened again by this name; plain_entries makes the text
    // valid only for its own result.
    std::string name;
    bool folder = false;
    // Orders by name, then kind, and supplies the equality same_at uses on whole listings: a file
    // and a folder of one name differ.
    auto operator<=>(const Entry&) const = default;
};

// The working copy is the planning agent's to change while it is copied or compared, so a folder is
// read only through a descriptor opened without following a link, and each entry is opened from its
// folder's descriptor the same way: whatever has been put in an entry's place since it was listed (a
// link, a pipe) is taken as what it is, never as what it leads to.
Fd open_folder(int at, const char* name) {
    return Fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether an open failed because the entry is no longer what it was listed as: gone, or a link, a
// socket or a file in its place.
bool replaced(int error) {
    return error == ENOENT || error == ELOOP || error == ENOTDIR || error == ENXIO;
}

// The folders and regular files of the open folder, dot files left out, by name.
std::expected<std::vector<Entry>, IoError> entries_at(int folder, const fs::path& shown) {
    // closedir closes the descriptor its listing was made from, so the listing gets a duplicate
    // and the caller can go on opening entries from `folder`.
    Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) return failed(shown, last_error());
    DIR* listing = ::fdopendir(copy.get());
    if (listing == nullptr) return failed(shown, last_error());
    // From here the listing owns the descriptor. Released any earlier, it would leak when
    // fdopendir fails; kept, it would be closed twice.
    copy.release();
    // The duplicate shares the folder's offset: start from its first entry, whatever was read before.
    ::rewinddir(listing);
    std::vector<Entry> entries;
    std::optional<IoError> error;
    while (!error) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) error = IoError{shown, last_error()};
            break;
        }
        std::string name = entry->d_name;
        if (name.starts_with('.')) continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = IoError{shown / name, last_error()};
            break;
        }
        // Links could lead anywhere; sockets, pipes and devices aren't a design's files, and reading
        // a pipe would wait for a writer that never comes.
        if (S_ISDIR(info.st_mode))
            entries.push_back({std::move(name), true});
        else if (S_ISREG(info.st_mode))
            entries.push_back({std::move(name), false});
    }
    ::closedir(listing);
    if (error) return std::unexpected(std::move(*error));
    // readdir promises no order, and same_at compares two listings position by position.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The folder `name` of the open folder; none when it is no longer a folder.
std::expected<std::optional<Fd>, IoError> open_entry_folder(int folder, const std::string& name,
                                                            const fs::path& shown) {
    Fd opened = open_folder(folder, name.c_str());
    if (!opened && replaced(errno)) return std::optional<Fd>();
    if (!opened) return failed(shown, last_error());
    return std::optional<Fd>(std::move(opened));
}

struct OpenFile {
    Fd fd;
    mode_t mode = 0;
};

// The regular file `name` of the open folder, opened without waiting on a pipe; none when it is no
// longer a regular file.
std::expected<std::optional<OpenFile>, IoError> open_entry_file(int folder, const std::string& name,
                                                                const fs::path& shown) {
    Fd opened(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened && replaced(errno)) return std::optional<OpenFile>();
    if (!opened) return failed(shown, last_error());
    // Asked of the open descriptor, not of the name, so kind and mode belong to the very file that
    // will be read.
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return failed(shown, last_error());
    if (!S_ISREG(info.st_mode)) return std::optional<OpenFile>();
    return std::optional<OpenFile>(OpenFile{std::move(opened), info.st_mode});
}

std::expected<std::string, IoError> read_all(int fd, const fs::path& shown) {
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read loses nothing; the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(shown, last_error());
        if (got == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// A folder at exactly MAX_FOLDER_DEPTH still passes. The walks call this before going down, which
// bounds their recursion and the descriptors held open, one per folder level.
std::expected<void, IoError> too_deep(const fs::path& shown, std::size_t depth) {
    if (depth <= MAX_FOLDER_DEPTH) return {};
    return failed(shown, std::make_error_code(std::errc::filename_too_long));
}

// Compares names, kinds and contents, not permissions; dot files, links and other special entries
// are absent from both listings and so never count. An entry replaced since it was listed makes
// the answer false, not an error.
std::expected<bool, IoError> same_at(int a, const fs::path& a_shown, int b, const fs::path& b_shown,
                                     std::size_t depth) {
    auto left = TRY(entries_at(a, a_shown));
    auto right = TRY(entries_at(b, b_shown));
    // From here on both sides have the same names and kinds, so walking `left` alone covers both.
    if (left != right) return false;
    for (const auto& [name, folder] : left) {
        const fs::path x_shown = a_shown / name, y_shown = b_shown / name;
        if (folder) {
            TRY(too_deep(x_shown, depth + 1));
            auto x = TRY(open_entry_folder(a, name, x_shown));
            auto y = TRY(open_entry_folder(b, name, y_shown));
            if (!x || !y) return false;
            auto same = same_at(x->get(), x_shown, y->get(), y_shown, depth + 1);
            // Passes on a difference or an error from below; only a matching subfolder lets the
            // loop continue.
            if (!same || !*same) return same;
            continue;
        }
        auto x = TRY(open_entry_file(a, name, x_shown));
        auto y = TRY(open_entry_file(b, name, y_shown));
        if (!x || !y) return false;
        if (TRY(read_all(x->fd.get(), x_shown)) != TRY(read_all(y->fd.get(), y_shown))) return false;
    }
    return true;
}

std::expected<void, IoError> copy_file_from(const OpenFile& from, const fs::path& shown, const fs::path& to) {
    auto bytes = TRY(read_all(from.fd.get(), shown));
    // The mask keeps the permission bits and drops the file type and set-id bits: 0100644 becomes
    // 0644.
    auto written = write_whole(to, bytes, {.durable = false, .mode = from.mode & 0777});
    if (!written) return failed(written.error().path, written.error().code);
    return {};
}

// Expects `to` to exist already. Entries gone or replaced since the listing are skipped, while any
// other failure stops the walk and leaves what was copied so far.
std::expected<void, IoError> copy_at(int from, const fs::path& shown, const fs::path& to, std::size_t depth) {
    auto entries = TRY(entries_at(from, shown));
    for (const auto& [name, folder] : entries) {
        const fs::path source = shown / name, target = to / name;
        if (folder) {
            TRY(too_deep(source, depth + 1));
            auto sub = TRY(open_entry_folder(from, name, source));
            if (!sub) continue;
            std::error_code error;
            fs::create_directory(target, error);
            if (error) return failed(target, error);
            TRY(copy_at(sub->get(), source, target, depth + 1));
            continue;
        }
        auto file = TRY(open_entry_file(from, name, source));
        if (!file) continue;
        TRY(copy_file_from(*file, source, target));
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::pair<std::string, bool>>, IoError> plain_entries(const fs::path& folder) {
    Fd opened = open_folder(AT_FDCWD, folder.c_str());
    if (!opened) return failed(folder, last_error());
    auto found = TRY(entries_at(opened.get(), folder));
    std::vector<std::pair<std::string, bool>> entries;
    entries.reserve(found.size());
    for (auto& entry : found) entries.emplace_back(models::valid_utf8(entry.name), entry.folder);
    // Sorted again because a name changed by valid_utf8 may belong elsewhere in the order.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::expected<bool, IoError> same_files(const fs::path& a, const fs::path& b) {
    Fd right = open_folder(AT_FDCWD, b.c_str());
    // The two sides are treated differently: a `b` that can't be opened simply isn't the same, so
    // keep_round makes a new round, but an `a` that can't be opened is an error.
    if (!right) return false;
    Fd left = open_folder(AT_FDCWD, a.c_str());
    if (!left) return failed(a, last_error());
    return same_at(left.get(), a, right.get(), b, 0);
}

// Adds to whatever `to` already holds and clears nothing, so a caller that wants an exact copy
// must start from an empty target.
std::expected<void, IoError> copy_folder(const fs::path& from, const fs::path& to) {
    Fd source = open_folder(AT_FDCWD, from.c_str());
    if (!source) return failed(from, last_error());
    std::error_code error;
    fs::create_directories(to, error);
    if (error) return failed(to, error);
    return copy_at(source.get(), from, to, 0);
}

// True when a new round was made, false when the working files equal the highest one. On an error
// design.round is left as it was.
std::expected<bool, IoError> keep_round(const fs::path& designs_folder, models::Design& design) {
    const fs::path work = designs_folder / WORK / design.folder;
    const fs::path kept = designs_folder / KEPT / design.folder;
    std::vector<std::uint32_t> found = rounds(kept);
    // Sorted as numbers, highest first: of 2 and 10, 10 is the latest. Only that one is compared,
    // so going back to the look of an older round makes a new round.
    std::sort(found.begin(), found.end(), std::greater<>());

    std::uint32_t round = 1;
    if (!found.empty()) {
        const std::uint32_t highest = found.front();
        auto same = TRY(same_files(work, round_dir(designs_folder, design.folder, highest) / FILES));
        if (same) {
            design.round = highest;
            return false;
        }
        // One more would wrap to 0, below every kept round.
        if (highest == std::numeric_limits<std::uint32_t>::max())
            return failed(kept, std::make_error_code(std::errc::value_too_large));
        round = highest + 1;
    }

    const fs::path target = round_dir(designs_folder, design.folder, round);
    // The copy grows under a name round_number refuses and gets its number only by the rename, so
    // a copy cut short is never taken for a round. Being in the same folder lets the rename move
    // it in one step.
    fs::path partial = target;
    partial += ".partial";
    std::error_code ignored;
    // Clears what an interrupted attempt left; copy_folder would otherwise mix those old files
    // into this round.
    fs::remove_all(partial, ignored);
    TRY(copy_folder(work, partial / FILES));
    std::error_code error;
    fs::rename(partial, target, error);
    if (error) return failed(partial, error);
    design.round = round;
    return true;
}

// Draws from the kept files, not the working folder, so keep_round must have set design.round. The
// first failure ends the work, and drawings already written stay.
std::expected<void, std::string> draw_round(DesignRenderer& renderer, const fs::path& designs_folder,
                                            const models::Design& design) {
    for (std::size_t i = 0; i < design.states.size(); ++i) {
        const auto& state = design.states[i];
        const std::string page = files_path(design) + "/" + state.page;
        for (std::uint32_t width : design.widths()) {
            auto png = renderer.render_design(designs_folder, page, width);
            if (!png)
                return std::unexpected(fmt::format("{} couldn't be drawn: {}", state.name, png.error()));
            const fs::path file = rendering_path(designs_folder, design, i + 1, width);
            // A drawing cut short never stands under its name.
            if (auto kept = write_whole(file, *png, {.durable = false, .make_folders = true}); !kept)
                return std::unexpected(fmt::format("can't keep the drawing of {}: {}", state.name,
                                                   IoError{file, kept.error().code}.text()));
        }
    }
    return {};
}

// Removes the round's files and drawings together. If it was the highest, keep_round will give its
// number out again; design.round itself isn't reset.
void discard_round(const fs::path& designs_folder, const models::Design& design) {
    std::error_code ignored;
    fs::remove_all(round_dir(designs_folder, design.folder, design.round), ignored);
}

std::optional<fs::path> served_file(const fs::path& folder, std::string_view path) {
    // Checked before joining, because appending an absolute path to `root` would replace it.
    if (!models::is_relative_path(path)) return std::nullopt;
    std::error_code error;
    fs::path root = fs::canonical(folder, error);
    if (error) return std::nullopt;
    // Resolves links and ".." and fails when nothing is there. A link is thus judged by where it
    // ends: one leading out of the folder is refused, one staying inside is served.
    fs::path file = fs::canonical(root / fs::path(path), error);
    if (error || !inside(file, root) || file == root) return std::nullopt;
    if (!fs::is_regular_file(file, error) || error) return std::nullopt;
    return file;
}

std::string_view media_type(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // Lowers ASCII letters only, whatever the locale, so "Page.HTML" is found as "html".
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The size must match the number of rows: a spare row would be an empty pair, and a file
    // without an extension would match it and get an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> types = {{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
    }};
    for (const auto& [ending, type] : types)
        if (extension == ending) return type;
    return "application/octet-stream";
}

}  // namespace tolvane::designs
