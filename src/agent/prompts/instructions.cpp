/*
 * Finds the instruction file in a folder and reads it whole, handing back its text only once the
 * open descriptor and the bytes read have both passed their checks.
 */
#include "agent/prompts/instructions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "models/text.hpp"

namespace tolvane::agent::prompt {

namespace {

std::optional<std::string> read_regular(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a link as the last part; O_NONBLOCK keeps a planted FIFO from hanging the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile. Directories and FIFOs stop here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text;
    std::array<char, 65536> buffer{};
    while (true) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (models::valid_utf8(text) != text) return std::nullopt;
    return text;
}

}  // namespace

std::optional<Instructions> read_instructions(const std::filesystem::path& folder) {
    for (const char* name : {"AGENT.md", "CLAUDE.md"}) {
        // A file that is refused falls through to the next name, but an empty regular file counts
        // as found.
        if (auto text = read_regular(folder / name)) return Instructions{name, std::move(*text)};
    }
    return std::nullopt;
}

}  // namespace tolvane::agent::prompt
