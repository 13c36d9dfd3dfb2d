#include "read_whole.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path) {
    // Not blocking, so a pipe in the file's place is refused instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(last_error());
    std::string bytes;
    std::error_code error;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = last_error();
    } else if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
    } else if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else {
        // Files under /proc say they are empty and still have bytes: the size is only a hint.
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) error = last_error();
            if (count <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(fd);
    if (error) return std::unexpected(error);
    return bytes;
}

}  // namespace tolvane
