#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::testing {

// The test program's list of the folders its tests make and remove, named in the environment by the
// program's entry: what is made and not removed there when the program ends (a test ended at its time
// limit, a crash) its watcher removes.
inline constexpr const char* MADE_FOLDERS_LIST = "TOLVANE_TEST_MADE";
// How the names of the tests' folders begin: the watcher removes only folders so named.
inline constexpr std::string_view TEMP_FOLDER_PREFIX = "tolvane-test-";

// Adds "+<folder>" or "-<folder>" to the program's list, if it keeps one: a line in one write to a file
// opened for appending, so the lines of the program's processes never mix.
inline void note_folder(char made_or_removed, const std::string& folder) {
    const char* list = std::getenv(MADE_FOLDERS_LIST);
    if (list == nullptr || *list == '\0') return;
    int fd = ::open(list, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    std::string line = made_or_removed + folder + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// A fresh folder under the system's temporary folder, removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path() / (std::string(TEMP_FOLDER_PREFIX) + "XXXXXX");
        std::string name = base.string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        path_ = name;
        note_folder('+', name);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        note_folder('-', path_.string());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

  private:
    std::filesystem::path path_;
};

// A folder something else made (a child process, under a name it chose), removed with everything in it
// when the test ends; an empty path removes nothing.
struct RemovedAtEnd {
    std::filesystem::path path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace tolvane::testing
