#include "browse/browse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "process/process.hpp"

namespace tolvane::browse {

namespace {

// Plain names only: not rooted, no "..", and no "." in front ("a/./b" is "a/b").
bool plain_names(std::string_view relative) {
    if (relative.starts_with('/')) return false;
    size_t start = 0;
    bool first = true;
    while (start <= relative.size()) {
        size_t slash = std::min(relative.find('/', start), relative.size());
        std::string_view part = relative.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        if (part == "..") return false;
        if (part == "." && first) return false;
        first = false;
    }
    return true;
}

bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

std::string outside(std::string_view relative) {
    return std::string(relative) + " isn't a path inside the checkout";
}

std::string unreadable(std::string_view relative, int error) {
    return "can't read " + std::string(relative) + ": " +
           std::error_code(error, std::system_category()).message();
}

}  // namespace

namespace {

// Opens the file at `relative` (a path without links, as resolved) under the folder open as `root`, one
// name at a time and never following a link: a component swapped for a link after the path was resolved
// makes the open fail rather than lead out of the checkout. Without blocking, so that a named pipe cannot
// hold the reader.
process::Fd open_beneath(const process::Fd& root, const std::filesystem::path& relative) {
    std::vector<std::string> names;
    for (const auto& part : relative) {
        if (!part.empty() && part != ".") names.push_back(part.string());
    }
    if (names.empty()) {
        errno = EISDIR;
        return process::Fd(-1);
    }
    process::Fd folder(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) return folder;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (names[i] == "..") {
            errno = EACCES;
            return process::Fd(-1);
        }
        process::Fd next(
            ::openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return next;
        folder = std::move(next);
    }
    return process::Fd(::openat(folder.get(), names.back().c_str(),
                                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
}

}  // namespace

std::expected<FileText, std::string> read_file(const std::filesystem::path& root, std::string_view relative) {
    if (!plain_names(relative)) return std::unexpected(outside(relative));

    const std::filesystem::path joined = root / std::filesystem::path(relative);
    std::error_code error;
    const auto real_root = std::filesystem::canonical(root, error);
    if (error) return std::unexpected(unreadable(relative, error.value()));
    const auto real_file = std::filesystem::canonical(joined, error);
    if (error) return std::unexpected(unreadable(relative, error.value()));
    // A link may lead anywhere; what it leads to must still be part of the checkout.
    if (!inside(real_root, real_file)) return std::unexpected(outside(relative));

    // What was resolved is opened from the checkout's folder down, so that what was checked is what is read.
    process::Fd top(::open(real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top) return std::unexpected(unreadable(relative, errno));
    process::Fd fd = open_beneath(top, real_file.lexically_relative(real_root));
    if (!fd) return std::unexpected(unreadable(relative, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(unreadable(relative, errno));
    // A folder, a pipe or a device: nothing the browser shows as a file's text.
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(relative) + " isn't a file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > LARGEST_READ) return TooLarge{size};

    std::string bytes;
    bytes.resize(static_cast<size_t>(size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(unreadable(relative, errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // It grew while being read: judge it by what it has become.
    if (got > LARGEST_READ) return TooLarge{got};
    bytes.resize(got);
    if (std::string_view(bytes).substr(0, BINARY_PROBE).find('\0') != std::string_view::npos) return Binary{};
    return Text{process::lossy_text(bytes)};
}

}  // namespace tolvane::browse
