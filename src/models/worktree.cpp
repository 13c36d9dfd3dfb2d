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
    return out;
}

}  // namespace tolvane::models
