#pragma once
// The new-project dialog's texts checked and turned into a request: where the project comes from (a new
// repository, a folder holding one, or a clone) and its optional name.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "editing/editing.hpp"

namespace tolvane_board::board::editing {

struct FromNew {
    std::string name;
    std::filesystem::path parent;
    bool operator==(const FromNew&) const = default;
};
struct FromImport {
    std::filesystem::path path;
    bool operator==(const FromImport&) const = default;
};
struct FromClone {
    std::string url;
    std::filesystem::path parent;
    bool operator==(const FromClone&) const = default;
};
using Source = std::variant<FromNew, FromImport, FromClone>;

struct NewProjectRequest {
    Source source;
    std::optional<std::string> name;  // import and clone only; none when left empty
    bool operator==(const NewProjectRequest&) const = default;
};

// Trims the three texts and checks them in order; the first failing check gives its message. A folder of
// "~" or beginning with "~/" stands for `home` joined with the rest.
[[nodiscard]] std::expected<NewProjectRequest, std::string> new_project(
    SourceKind source, std::string_view url, std::string_view folder, std::string_view name,
    const std::optional<std::string>& home);

}  // namespace tolvane_board::board::editing
