#include "editing/editing.hpp"

#include <algorithm>

#include "editing/new_project.hpp"

namespace tolvane_board::board::editing {

namespace {

std::string_view trim(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "~" and "~/rest" stand for the home folder; "~user" and the rest are plain paths.
std::optional<std::filesystem::path> expand(std::string_view folder, const std::optional<std::string>& home) {
    if (folder != "~" && !folder.starts_with("~/")) return std::filesystem::path(folder);
    if (!home) return std::nullopt;
    auto rest = folder.substr(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest.empty() ? std::filesystem::path(*home) : std::filesystem::path(*home) / rest;
}

}  // namespace

EntryText entry_text(const snapshot::EntryView& entry) {
    if (const auto* step = std::get_if<snapshot::StepEntry>(&entry))
        return {step->title, step->description, 0};
    if (const auto* heading = std::get_if<snapshot::HeadingEntry>(&entry)) return {heading->text, "", 1};
    return {std::get<snapshot::ParagraphEntry>(entry).text, "", 2};
}

std::optional<std::string> latest_projects_folder(const tolvane::persistence::store::Store& store,
                                                  const std::optional<std::string>& home) {
    auto projects = store.list_projects();
    if (!projects || projects->empty()) return std::nullopt;
    const tolvane::models::Project* latest = &projects->front();
    // Among equal times the one listed last wins.
    for (const auto& p : *projects)
        if (p.created_at >= latest->created_at) latest = &p;
    auto root = latest->root_path.lexically_normal();
    if (root.has_filename() == false && root.has_parent_path()) root = root.parent_path();
    if (!root.has_parent_path() || root.parent_path() == root) return std::nullopt;
    auto parent = root.parent_path();
    if (home && !home->empty()) {
        auto base = std::filesystem::path(*home).lexically_normal();
        if (!base.has_filename() && base.has_parent_path() && base != base.root_path())
            base = base.parent_path();
        if (parent == base) return std::string("~");
        auto rest = parent.lexically_relative(base);
        if (!rest.empty() && *rest.begin() != ".." && rest != ".") return "~/" + rest.generic_string();
    }
    return parent.string();
}

SourceTexts source_texts(SourceKind source) {
    switch (source) {
        case SourceKind::New:
            return {"Folder to create it in, such as ~/dev", "Name, which its folder takes too"};
        case SourceKind::Import:
            return {"Path to its git repository, such as ~/dev/shop", "Name (default: the folder's name)"};
        case SourceKind::Clone:
            return {"Folder to clone it into, such as ~/dev", "Name (default: the folder's name)"};
    }
    return {"", ""};
}

std::expected<NewProjectRequest, std::string> new_project(SourceKind source, std::string_view url_text,
                                                          std::string_view folder_text,
                                                          std::string_view name_text,
                                                          const std::optional<std::string>& home) {
    auto url = trim(url_text);
    auto folder = trim(folder_text);
    auto name = trim(name_text);
    switch (source) {
        case SourceKind::New:
            if (name.empty()) return std::unexpected("enter the new project's name");
            if (folder.empty()) return std::unexpected("enter the folder to create the project in");
            break;
        case SourceKind::Import:
            if (folder.empty()) return std::unexpected("enter the path of the project's repository");
            break;
        case SourceKind::Clone:
            if (url.empty()) return std::unexpected("enter the URL of the repository to clone");
            if (folder.empty()) return std::unexpected("enter the folder to clone the repository into");
            break;
    }
    auto path = expand(folder, home);
    if (!path) return std::unexpected("can't tell where ~ is; enter the whole path");
    std::optional<std::string> given = name.empty() ? std::nullopt : std::optional(std::string(name));
    switch (source) {
        case SourceKind::New:
            return NewProjectRequest{FromNew{std::string(name), *path}, std::nullopt};
        case SourceKind::Import:
            return NewProjectRequest{FromImport{*path}, given};
        case SourceKind::Clone:
            break;
    }
    return NewProjectRequest{FromClone{std::string(url), *path}, given};
}

}  // namespace tolvane_board::board::editing
