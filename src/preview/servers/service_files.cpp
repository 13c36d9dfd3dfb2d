#include "preview/servers/service_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "git/git.hpp"
#include "process/process.hpp"

namespace tolvane::preview::servers {

namespace fs = std::filesystem;

namespace {

using process::Fd;

// SHA-256: the agent writes what is fingerprinted, so two states of the files must not be made to agree.
class Digest {
  public:
    Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
    // A piece with its length before it, so that pieces can't run into one another.
    void piece(std::string_view bytes) {
        add(fmt::format("{}:", bytes.size()));
        add(bytes);
    }
    std::string finish() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), out.data(), &size);
        std::string text;
        for (unsigned int i = 0; i < size; ++i) text += fmt::format("{:02x}", out[i]);
        return text;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

constexpr std::size_t BUFFER = 1 << 20;

std::string error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The main checkout's files by what identifies a state of each, with their digests: the main checkout
// is the user's, so a file unchanged there needn't be read at every start.
struct MainDigests {
    std::mutex lock;
    std::map<std::string, std::pair<std::string, std::string>> by_path;  // path -> (state, digest)
};

MainDigests& main_digests() {
    static MainDigests digests;
    return digests;
}

// The digest of the main checkout's regular file at `path` as `info` stats it, or none.
std::optional<std::string> main_digest(const fs::path& path, const struct stat& info) {
    std::string state =
        fmt::format("{}:{}:{}:{}.{}:{}.{}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                    info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    auto& digests = main_digests();
    {
        std::lock_guard guard(digests.lock);
        auto found = digests.by_path.find(path.native());
        if (found != digests.by_path.end() && found->second.first == state) return found->second.second;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    Digest digest;
    std::vector<char> buffer(BUFFER);
    for (ssize_t got; (got = ::read(fd.get(), buffer.data(), buffer.size())) != 0;) {
        if (got < 0) return std::nullopt;
        digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    std::string text = digest.finish();
    std::lock_guard guard(digests.lock);
    if (digests.by_path.size() > 4 * COPY_ENTRIES_LIMIT) digests.by_path.clear();
    digests.by_path[path.native()] = {state, text};
    return text;
}

// One entry of the copy that isn't a folder.
struct Copied {
    enum class Kind { File, Link, Other } kind;
    std::string digest = {};  // a file's content; a link's target
    std::uint64_t size = 0;
    bool executable = false;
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

// The names in the open folder `folder`, sorted; `folder` stays open.
std::expected<std::vector<std::string>, int> names_in(int folder) {
    int copy = ::dup(folder);
    if (copy < 0) return std::unexpected(errno);
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        int error = errno;
        ::close(copy);
        return std::unexpected(error);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

class Copier {
  public:
    Copier(const fs::path& copy) : copy_(copy), buffer_(BUFFER) {}

    std::expected<void, std::string> run(int root) {
        std::vector<std::pair<Fd, std::string>> folders;
        int opened = ::dup(root);
        if (opened < 0) return std::unexpected(error_text(errno));
        folders.emplace_back(Fd(opened), std::string());
        // Depth-first with a stack of its own: the agent decides how deep the folders go.
        while (!folders.empty()) {
            auto [folder, relative] = std::move(folders.back());
            folders.pop_back();
            auto names = names_in(folder.get());
            if (!names)
                return std::unexpected(
                    fmt::format("can't read {}: {}", shown(relative), error_text(names.error())));
            // Sub-folders go on the stack in reverse, so that they are taken in name order.
            std::vector<std::pair<Fd, std::string>> below;
            for (const auto& name : *names) {
                // The worktree's own git link belongs to the board's repository, not to the work.
                if (relative.empty() && name == ".git") continue;
                if (++entries_ > COPY_ENTRIES_LIMIT)
                    return std::unexpected(
                        fmt::format("the worktree holds more than {} files", COPY_ENTRIES_LIMIT));
                std::string path = relative.empty() ? name : relative + "/" + name;
                auto sub = copy_entry(folder.get(), name, path);
                if (!sub) return std::unexpected(std::move(sub.error()));
                if (*sub) below.emplace_back(std::move(**sub), std::move(path));
            }
            for (auto it = below.rbegin(); it != below.rend(); ++it) folders.push_back(std::move(*it));
        }
        return {};
    }

    std::map<std::string, Copied>& copied() { return copied_; }
    std::string fingerprint() { return tree_.finish(); }

  private:
    static std::string shown(const std::string& relative) {
        return relative.empty() ? "the worktree" : relative;
    }

    // Copies one entry; a folder comes back open, for its entries to be copied in turn.
    std::expected<std::optional<Fd>, std::string> copy_entry(int folder, const std::string& name,
                                                             const std::string& path) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was listed: the copy is without it, as its fingerprint says.
            if (errno == ENOENT) return std::optional<Fd>();
            return std::unexpected(fmt::format("can't read {}: {}", path, error_text(errno)));
        }
        const fs::path target = copy_ / path;
        if (S_ISDIR(info.st_mode)) {
            Fd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub && errno == ENOENT) return std::optional<Fd>();
            if (!sub) return std::unexpected(fmt::format("can't read {}: {}", path, error_text(errno)));
            if (::mkdir(target.c_str(), 0700) != 0)
                return std::unexpected(fmt::format("can't copy {}: {}", path, error_text(errno)));
            tree_.piece("d");
            tree_.piece(path);
            return std::optional<Fd>(std::move(sub));
        }
        if (S_ISLNK(info.st_mode)) {
            std::array<char, 4097> text{};
            ssize_t got = ::readlinkat(folder, name.c_str(), text.data(), text.size() - 1);
            if (got < 0 || static_cast<std::size_t>(got) >= text.size() - 1)
                return std::unexpected(fmt::format("can't read the link {}", path));
            std::string to(text.data(), static_cast<std::size_t>(got));
            if (::symlink(to.c_str(), target.c_str()) != 0)
                return std::unexpected(fmt::format("can't copy {}: {}", path, error_text(errno)));
            tree_.piece("l");
            tree_.piece(path);
            tree_.piece(to);
            copied_[path] = Copied{.kind = Copied::Kind::Link, .digest = std::move(to)};
            return std::optional<Fd>();
        }
        if (!S_ISREG(info.st_mode)) {
            // Pipes, sockets and devices aren't copied: nothing of the agent's reaches the copy through them.
            tree_.piece("o");
            tree_.piece(path);
            copied_[path] = Copied{.kind = Copied::Kind::Other};
            return std::optional<Fd>();
        }
        // Never through a link the agent swapped in, and never blocked on a pipe.
        Fd source(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!source && errno == ENOENT) return std::optional<Fd>();
        struct stat opened {};
        if (!source || ::fstat(source.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            return std::unexpected(fmt::format("{} changed while it was copied", path));
        const bool executable = (opened.st_mode & S_IXUSR) != 0;
        Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0700 : 0600));
        if (!out) return std::unexpected(fmt::format("can't copy {}: {}", path, error_text(errno)));
        Digest content;
        std::uint64_t size = 0;
        for (ssize_t got; (got = ::read(source.get(), buffer_.data(), buffer_.size())) != 0;) {
            if (got < 0) return std::unexpected(fmt::format("can't read {}: {}", path, error_text(errno)));
            bytes_ += static_cast<std::uint64_t>(got);
            if (bytes_ > COPY_BYTES_LIMIT)
                return std::unexpected(
                    fmt::format("the worktree holds more than {} GiB", COPY_BYTES_LIMIT >> 30));
            std::string_view chunk(buffer_.data(), static_cast<std::size_t>(got));
            content.add(chunk);
            for (std::size_t done = 0; done < chunk.size();) {
                ssize_t put = ::write(out.get(), chunk.data() + done, chunk.size() - done);
                if (put < 0)
                    return std::unexpected(fmt::format("can't copy {}: {}", path, error_text(errno)));
                done += static_cast<std::size_t>(put);
            }
            size += static_cast<std::uint64_t>(got);
        }
        std::string digest = content.finish();
        tree_.piece(executable ? "x" : "f");
        tree_.piece(path);
        tree_.piece(digest);
        copied_[path] = Copied{
            .kind = Copied::Kind::File, .digest = std::move(digest), .size = size, .executable = executable};
        return std::optional<Fd>();
    }

    fs::path copy_;
    std::vector<char> buffer_;
    Digest tree_;
    std::map<std::string, Copied> copied_;
    std::size_t entries_ = 0;
    std::uint64_t bytes_ = 0;
};

// Whether the main checkout holds `entry` at `path` as it is.
bool as_on_main(const fs::path& main, const std::string& path, const Copied& entry) {
    const fs::path there = main / path;
    struct stat info {};
    if (::lstat(there.c_str(), &info) != 0) return false;
    switch (entry.kind) {
        case Copied::Kind::Link: {
            std::error_code error;
            return S_ISLNK(info.st_mode) && fs::read_symlink(there, error).native() == entry.digest && !error;
        }
        case Copied::Kind::File: {
            if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != entry.size ||
                ((info.st_mode & S_IXUSR) != 0) != entry.executable)
                return false;
            auto digest = main_digest(there, info);
            return digest && *digest == entry.digest;
        }
        case Copied::Kind::Other:
            return (info.st_mode & S_IFMT) != S_IFREG && (info.st_mode & S_IFMT) != S_IFDIR &&
                   (info.st_mode & S_IFMT) != S_IFLNK;
    }
    return false;
}

bool within(const fs::path& path, const fs::path& root) {
    auto [end, at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return end == root.end();
}

}  // namespace

std::expected<ChangedFiles, std::string> copy_for_services(const fs::path& dir, const fs::path& main,
                                                           const fs::path& copy) {
    std::error_code error;
    fs::remove_all(copy, error);
    if (error) return std::unexpected(fmt::format("can't clear {}: {}", copy.string(), error.message()));
    fs::create_directories(copy.parent_path(), error);
    if (error || ::mkdir(copy.c_str(), 0700) != 0)
        return std::unexpected(
            fmt::format("can't make {}: {}", copy.string(), error ? error.message() : error_text(errno)));
    Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(fmt::format("can't read {}: {}", dir.string(), error_text(errno)));

    Copier copier(copy);
    if (auto copied = copier.run(root.get()); !copied) return std::unexpected(std::move(copied.error()));

    // A link may lead anywhere inside the copy, never out of it: what it reaches outside is nobody's
    // to allow.
    const fs::path inside = fs::canonical(copy, error);
    if (error) return std::unexpected(fmt::format("can't read {}: {}", copy.string(), error.message()));
    for (const auto& [path, entry] : copier.copied()) {
        if (entry.kind != Copied::Kind::Link) continue;
        // From the folder the link is in (made by the copy, no link on the way), through whatever links
        // its target passes.
        const fs::path target(entry.digest);
        auto reached = fs::weakly_canonical(inside / fs::path(path).parent_path() / target, error);
        if (target.is_absolute() || error || !within(reached, inside))
            return std::unexpected(fmt::format("the link {} leads out of the worktree", path));
    }

    ChangedFiles changed;
    changed.fingerprint = copier.fingerprint();
    changed.copy = copy;
    std::set<std::string> files;
    for (const auto& [path, entry] : copier.copied())
        if (!as_on_main(main, path, entry)) files.insert(path);
    // What the main branch tracks and the copy lacks; the main checkout's untracked files (its installed
    // packages, its build) are the user's own and needn't be in a worktree.
    if (auto tracked = git::Git::make(main).run({"ls-files", "-z"}))
        for (auto& path : split_nul(*tracked)) {
            struct stat info {};
            if (!copier.copied().contains(path) && ::lstat((main / path).c_str(), &info) == 0 &&
                !S_ISDIR(info.st_mode))
                files.insert(std::move(path));
        }
    for (const auto& path : files) {
        changed.files.push_back(path);
        auto found = copier.copied().find(path);
        if (found != copier.copied().end() && found->second.kind == Copied::Kind::File)
            changed.sizes.emplace_back(found->second.size);
        else
            changed.sizes.emplace_back(std::nullopt);
    }
    return changed;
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
