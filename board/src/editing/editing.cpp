/*
 * Turns stored plan entries, projects and source kinds into the short texts the editing forms use.
 * Each function works from its arguments alone and keeps no state. Once the store has listed the
 * projects, the folder is worked out on path text only, so the disk isn't asked whether it still
 * exists.
 */
#include "editing/editing.hpp"

#include <algorithm>

namespace tolvane_board::board::editing {

EntryText entry_text(const snapshot::EntryView& entry) {
    if (const auto* step = std::get_if<snapshot::StepEntry>(&entry))
        return {step->title, step->description, EntryKind::Step};
    if (const auto* heading = std::get_if<snapshot::HeadingEntry>(&entry))
        return {heading->text, "", EntryKind::Heading};
    // std::get throws on any kind not tested above, so a new entry kind needs its own branch
    // first.
    return {std::get<snapshot::ParagraphEntry>(entry).text, "", EntryKind::Paragraph};
}

std::optional<std::string> latest_projects_folder(const tolvane::persistence::store::Store& store,
                                                  const std::optional<std::string>& home) {
    auto projects = store.list_projects();
    if (!projects || projects->empty()) return std::nullopt;
    const tolvane::models::Project* latest = &projects->front();
    // Among equal times the one listed last wins.
    for (const auto& p : *projects)
        if (p.created_at >= latest->created_at) latest = &p;
    // A trailing slash leaves an empty file name: "/home/me/dev/shop/" must lose it, or its parent
    // would be the repository itself.
    auto root = latest->root_path.lexically_normal();
    if (root.has_filename() == false && root.has_parent_path()) root = root.parent_path();
    // The root folder is its own parent, and a bare relative name has none.
    if (!root.has_parent_path() || root.parent_path() == root) return std::nullopt;
    auto parent = root.parent_path();
    if (home && !home->empty()) {
        auto base = std::filesystem::path(*home).lexically_normal();
        if (!base.has_filename() && base.has_parent_path() && base != base.root_path())
            base = base.parent_path();
        if (parent == base) return std::string("~");
        // With home "/home/me", the parent "/home/me/dev" gives "dev" and so "~/dev"; "/srv" gives
        // "../../srv" and is returned whole.
        auto rest = parent.lexically_relative(base);
        if (!rest.empty() && *rest.begin() != ".." && rest != ".") return "~/" + rest.generic_string();
    }
    return parent.string();
}

SourceTexts source_texts(SourceKind source) {
    switch (source) {
        case SourceKind::Scratch:
            return {"Folder to create it in, such as ~/dev", "Name, which its folder takes too"};
        case SourceKind::Folder:
            return {"Path to its git repository, such as ~/dev/shop", "Name (default: the folder's name)"};
        case SourceKind::Clone:
            return {"Folder to clone it into, such as ~/dev", "Name (default: the folder's name)"};
    }
    return {"", ""};
}

}  // namespace tolvane_board::board::editing
