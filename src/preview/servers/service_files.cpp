#include "preview/servers/service_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "git/git.hpp"

namespace tolvane::preview::servers {

namespace {

// FNV-1a, 64 bits: enough to tell one state of the files from the next.
struct Fingerprint {
    std::uint64_t value = 0xcbf29ce484222325ULL;

    void add(std::string_view bytes) {
        for (unsigned char c : bytes) {
            value ^= c;
            value *= 0x100000001b3ULL;
        }
    }
};

std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::optional<ChangedFiles> changed_files(const std::filesystem::path& dir, std::string_view main_branch) {
    auto git = git::Git::make(dir);
    std::string base = main_branch.empty() ? std::string("HEAD") : "refs/heads/" + std::string(main_branch);
    std::vector<std::string> files;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"diff", "--name-only", "--no-renames", "-z", base, "--"},
             {"ls-files", "--others", "--exclude-standard", "-z"},
             // Ignored files at the top (an .env), ignored folders as one entry each and left out.
             {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"}}) {
        auto listed = git.run(args);
        if (!listed) {
            // Its first line names why; nothing can be told of the files, so none of them is allowed.
            std::string why = listed.error().text();
            why = why.substr(0, why.find('\n'));
            ChangedFiles failed{.files = {"(" + why + ")"}, .fingerprint = "unreadable"};
            return failed;
        }
        bool ignored = std::find(args.begin(), args.end(), "--ignored") != args.end();
        for (auto& file : split_nul(*listed)) {
            if (ignored && file.find('/') != std::string::npos) continue;
            files.push_back(std::move(file));
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    if (files.empty()) return std::nullopt;

    Fingerprint print;
    std::array<char, 1 << 16> buffer{};
    for (std::size_t i = 0; i < files.size(); ++i) {
        print.add(files[i]);
        print.add(std::string_view("\0", 1));
        if (i >= CHANGED_FILES_LIMIT) continue;
        // Only what a file holds, never through a link or from a pipe the agent left to block the read.
        std::error_code error;
        auto path = dir / files[i];
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
            print.add("link:" + std::filesystem::read_symlink(path, error).string());
            continue;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) ::close(fd);
            print.add(fd < 0 ? "-" : "?");
            continue;
        }
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            print.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        ::close(fd);
        print.add(std::string_view("\0", 1));
    }
    return ChangedFiles{.files = std::move(files), .fingerprint = fmt::format("{:016x}", print.value)};
}

std::string named_files(const std::vector<std::string>& files) {
    std::string text;
    std::size_t shown = std::min(files.size(), NAMED_FILES);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ", ";
        text += files[i];
    }
    if (files.size() > shown) text += fmt::format(" and {} more", files.size() - shown);
    return text;
}

}  // namespace tolvane::preview::servers
