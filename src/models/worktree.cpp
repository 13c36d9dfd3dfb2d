#include "models/worktree.hpp"

namespace tolvane::models {

std::expected<void, ReadError> read_json(const JsonValue& value, WorktreeInfo& out) {
    WorktreeInfo w;
    Fields fields("struct WorktreeInfo");
    fields.required("path", w.path).required("branch", w.branch).required("base_commit", w.base_commit);
    fields.optional_with("changed", [&](const JsonValue& v) -> std::expected<void, ReadError> {
        if (v.is_null()) {
            w.changed.reset();
            return {};
        }
        std::vector<std::uint64_t> counts;
        auto ok = read_json(v, counts);
        if (!ok) return ok;
        if (counts.size() != 2)
            return std::unexpected(ReadError::invalid_value(
                "invalid length " + std::to_string(counts.size()) + ", expected a tuple of size 2"));
        w.changed = std::pair(counts[0], counts[1]);
        return {};
    });
    fields.optional_with("large_files", [&](const JsonValue& v) -> std::expected<void, ReadError> {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a list of [path, size] pairs"));
        for (const auto& item : v.items()) {
            if (!item.is_array() || item.items().size() != 2)
                return std::unexpected(ReadError::invalid_value("expected a [path, size] pair"));
            std::string path;
            std::uint64_t size = 0;
            if (auto ok = read_json(item.items()[0], path); !ok) return ok;
            if (auto ok = read_json(item.items()[1], size); !ok) return ok;
            w.large_files.emplace_back(std::move(path), size);
        }
        return {};
    });
    auto ok = fields.read(value);
    if (ok) out = std::move(w);
    return ok;
}

Json to_json(const WorktreeInfo& worktree) {
    Json out = Json::object();
    out["path"] = worktree.path.string();
    out["branch"] = worktree.branch;
    out["base_commit"] = worktree.base_commit;
    if (worktree.changed) out["changed"] = Json::array({worktree.changed->first, worktree.changed->second});
    if (!worktree.large_files.empty()) {
        Json files = Json::array();
        for (const auto& [path, size] : worktree.large_files) files.push_back(Json::array({path, size}));
        out["large_files"] = std::move(files);
    }
    return out;
}

}  // namespace tolvane::models
