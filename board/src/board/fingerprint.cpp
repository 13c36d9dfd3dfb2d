#include "board/fingerprint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <system_error>
#include <tuple>

#include "models/text.hpp"

namespace tolvane_board::fingerprint {
namespace {

namespace fs = std::filesystem;

// The text of a path's bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_text(std::string_view bytes) {
    // Nearly every name is valid already; the check runs eight ASCII bytes at a time.
    if (tolvane::models::is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto cont = [&](std::size_t at) {
        return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            auto c1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            bool ok = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
            len = ok ? 3 : 0;
        } else if (c >= 0xF0 && c <= 0xF4) {
            auto c1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            bool ok = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && c1 < 0x90) &&
                      !(c == 0xF4 && c1 > 0x8F);
            len = ok ? 4 : 0;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            // One replacement for a truncated sequence's lead and continuation bytes together.
            while (i < bytes.size() && cont(i) && c >= 0xC2 && c <= 0xF4) ++i;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

bool skipped_folder(std::string_view name) {
    return name == "designs" || name == "transcripts" || name == "screenshots";
}

std::uint64_t rotl(std::uint64_t x, int b) {
    return std::rotl(x, b);
}

void put_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= std::uint64_t(static_cast<unsigned char>(data[i + b])) << (8 * b);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = std::uint64_t(data.size() & 0xFF) << 56;
    for (std::size_t b = 0; b < data.size() - whole; ++b) {
        last |= std::uint64_t(static_cast<unsigned char>(data[whole + b])) << (8 * b);
    }
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

// Walks the open folder `dir_fd` (closing it), whose path is `prefix`. Entries are looked at relative to
// their folder, so no path is resolved again from the root for every file.
void walk(int dir_fd, const std::string& prefix, std::vector<Entry>& entries) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* found = ::readdir(dir)) {
        std::string_view raw = found->d_name;
        if (raw == "." || raw == "..") continue;
        bool folder = found->d_type == DT_DIR;
        struct stat info {};
        if (!folder) {
            if (::fstatat(::dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            folder = S_ISDIR(info.st_mode);
        }
        std::string name = utf8_text(raw);
        std::string path = prefix + "/" + std::string(raw);
        if (folder) {
            if (skipped_folder(name)) continue;
            int inner =
                ::openat(::dirfd(dir), found->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) walk(inner, path, entries);
            continue;
        }
        if (name.starts_with(".")) continue;
        unsigned __int128 modified = 0;
        if (info.st_mtim.tv_sec >= 0) {
            modified = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                       static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
        }
        entries.push_back({utf8_text(path), static_cast<std::uint64_t>(info.st_size), modified});
    }
    ::closedir(dir);
}

}  // namespace

void collect(const fs::path& dir, std::vector<Entry>& entries) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk(fd, dir.native(), entries);
}

std::uint64_t fingerprint(const fs::path& root) {
    std::vector<Entry> entries;
    collect(root / "projects", entries);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.path, a.size, a.modified) < std::tie(b.path, b.size, b.modified);
    });
    std::string message;
    message.reserve(8 + entries.size() * 96);
    put_le(message, entries.size());
    for (const auto& e : entries) {
        message += e.path;
        message.push_back(static_cast<char>(0xFF));
        put_le(message, e.size);
        put_le(message, static_cast<std::uint64_t>(e.modified));
        put_le(message, static_cast<std::uint64_t>(e.modified >> 64));
    }
    return siphash13(message);
}

}  // namespace tolvane_board::fingerprint
