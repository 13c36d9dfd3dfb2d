#include "write_whole.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

WriteError failed(fs::path path, std::error_code code) {
    return {std::move(path), code};
}

// A temporary name of our own beside `target` when the usual one is taken by something that can't be
// removed (a folder, say): ".<name>.<random>.tmp".
fs::path spare_temporary_path(const fs::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return target.parent_path() / ("." + target.filename().native() + "." + digits + ".tmp");
}

// Every path below is taken from `at`: AT_FDCWD for a path as given, or an open folder.

// Removes what earlier, interrupted writes of `target` left under spare temporary names. Only asked for
// once the usual name was found blocked, so an ordinary write never lists the folder.
void remove_spare_temporaries(int at, const fs::path& target) {
    fs::path folder = target.parent_path();
    int listing = ::openat(at, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
    if (stream == nullptr) {
        // Only tidying: a folder that can't be listed still gets its write.
        if (listing >= 0) ::close(listing);
        return;
    }
    const std::string prefix = "." + target.filename().native() + ".";
    while (dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + 16 + 4 && name.starts_with(prefix) && name.ends_with(".tmp"))
            ::unlinkat(at, (folder / name).c_str(), 0);
    }
    ::closedir(stream);
}

// Creates the temporary file exclusively, never through a link planted at its name.
int create_temporary(int at, const fs::path& temporary, mode_t mode) {
    return ::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::error_code sync_file(int fd) {
#if defined(__APPLE__)
    // fsync there stops at the drive's cache; only F_FULLFSYNC waits for the device.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
    if (::fsync(fd) != 0) return last_error();
    return {};
}

}  // namespace

std::string WriteError::text() const {
    return "cannot access " + path.string() + ": " + code.message();
}

fs::path temporary_path(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().native() + ".tmp");
}

std::error_code sync_folder(const fs::path& folder) {
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return last_error();
    std::error_code error;
    // Some file systems can't sync a folder and say so with EINVAL: nothing more can be done there.
    if (::fsync(dir) != 0 && errno != EINVAL) error = last_error();
    ::close(dir);
    return error;
}

namespace {

void discard_at(int at, const PreparedWrite& prepared) {
    ::unlinkat(at, prepared.temporary.c_str(), 0);
}

std::expected<PreparedWrite, WriteError> prepare_at(int at, const fs::path& path, std::string_view bytes,
                                                    const WholeWrite& how) {
    fs::path folder = path.parent_path();
    if (how.make_folders && !folder.empty() && at == AT_FDCWD) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return std::unexpected(failed(folder, error));
    }
    fs::path temporary = how.temporary ? folder / *how.temporary : temporary_path(path);
    // Whatever a failed write left behind goes first, so the file opened next is new: created with the
    // mode asked for, and never a link planted where the temporary file goes.
    ::unlinkat(at, temporary.c_str(), 0);
    int fd = create_temporary(at, temporary, how.mode);
    if (fd < 0 && errno == EEXIST) {
        // Something that unlink can't remove holds the name; a write must not fail for ever over it.
        remove_spare_temporaries(at, path);
        int error = EEXIST;
        for (int attempt = 0; attempt < 8 && fd < 0 && error == EEXIST; ++attempt) {
            temporary = spare_temporary_path(path);
            fd = create_temporary(at, temporary, how.mode);
            error = errno;
        }
        if (fd < 0) errno = error;
    }
    if (fd < 0) return std::unexpected(failed(temporary, last_error()));
    PreparedWrite prepared{path, temporary};
    std::error_code error;
    std::size_t written = 0;
    while (!error && written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count >= 0)
            written += static_cast<std::size_t>(count);
        else if (errno != EINTR)
            error = last_error();
    }
    if (!error && how.durable) error = sync_file(fd);
    if (::close(fd) != 0 && !error && errno != EINTR) error = last_error();
    if (error) {
        discard_at(at, prepared);
        return std::unexpected(failed(temporary, error));
    }
    return prepared;
}

std::expected<void, WriteError> commit_at(int at, const PreparedWrite& prepared) {
    if (::renameat(at, prepared.temporary.c_str(), at, prepared.target.c_str()) != 0) {
        auto error = failed(prepared.target, last_error());
        discard_at(at, prepared);
        return std::unexpected(std::move(error));
    }
    return {};
}

}  // namespace

std::expected<PreparedWrite, WriteError> prepare_whole(const fs::path& path, std::string_view bytes,
                                                       const WholeWrite& how) {
    return prepare_at(AT_FDCWD, path, bytes, how);
}

std::expected<void, WriteError> commit_whole(const PreparedWrite& prepared) {
    return commit_at(AT_FDCWD, prepared);
}

void discard_whole(const PreparedWrite& prepared) {
    discard_at(AT_FDCWD, prepared);
}

std::expected<void, WriteError> write_whole(const fs::path& path, std::string_view bytes,
                                            const WholeWrite& how) {
    auto prepared = prepare_whole(path, bytes, how);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto committed = commit_whole(*prepared); !committed) return committed;
    if (how.durable) {
        fs::path folder = path.parent_path();
        if (auto error = sync_folder(folder)) return std::unexpected(failed(folder, error));
    }
    return {};
}

std::expected<void, WriteError> write_whole_at(int folder, const fs::path& name, std::string_view bytes,
                                               const WholeWrite& how) {
    auto prepared = prepare_at(folder, name, bytes, how);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto committed = commit_at(folder, *prepared); !committed) return committed;
    // Some file systems can't sync a folder and say so with EINVAL: nothing more can be done there.
    if (how.durable && ::fsync(folder) != 0 && errno != EINVAL)
        return std::unexpected(failed(name, last_error()));
    return {};
}

}  // namespace tolvane
