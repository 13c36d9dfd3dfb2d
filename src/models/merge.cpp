#include "models/merge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "models/tagged.hpp"
#include "models/text.hpp"

namespace tolvane::models {

namespace {

std::string joined(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

// Reads the one field of a variant tagged by "kind", skipping the tag and any other key.
template <class T>
std::expected<void, ReadError> tagged_field(const JsonValue& value, std::string_view key, T& out) {
    auto fields = tagged_fields("internally tagged enum", "kind");
    fields.required(key, out);
    return fields.read(value);
}

std::expected<void, ReadError> tag_only(const JsonValue& value) {
    return tagged_fields("internally tagged enum", "kind").read(value);
}

}  // namespace

std::string MergeProblem::describe(std::string_view main_branch, const TaskId& task) const {
    struct Describe {
        std::string_view main_branch;
        const TaskId& task;
        std::string operator()(const Conflicts& p) const {
            return fmt::format("{} had moved on, and the branch conflicts with it in {}", main_branch,
                               joined(p.files));
        }
        std::string operator()(const Uncommitted&) const {
            return fmt::format("task {}'s worktree has uncommitted changes", task.short_form());
        }
        std::string operator()(const MainKeptMoving& p) const {
            return fmt::format(
                "the main branch moved on each of the {} times the task was rebased and checked; merge it "
                "again once "
                "it's quieter",
                p.times);
        }
        std::string operator()(const ChecksFailed& p) const {
            return fmt::format("{} had moved on, and {} failed on the branch rebased onto it", main_branch,
                               joined(p.checks));
        }
        std::string operator()(const CheckoutDirty& p) const {
            return fmt::format(
                "{} is checked out in {}, which has uncommitted changes; commit or stash them, then merge "
                "again",
                main_branch, valid_utf8(p.path));
        }
        std::string operator()(const Other& p) const { return p.text; }
    };
    return std::visit(Describe{main_branch, task}, value);
}

Json to_json(const Conflict& conflict) {
    Json out = Json::object();
    out["onto"] = conflict.onto;
    out["files"] = conflict.files;
    out["at"] = to_json(conflict.at);
    return out;
}

Json to_json(const MergeProblem& problem) {
    struct Write {
        Json operator()(const MergeProblem::Conflicts& p) const {
            return Json{{"kind", "conflicts"}, {"files", p.files}};
        }
        Json operator()(const MergeProblem::Uncommitted&) const { return Json{{"kind", "uncommitted"}}; }
        Json operator()(const MergeProblem::MainKeptMoving& p) const {
            return Json{{"kind", "main_kept_moving"}, {"times", p.times}};
        }
        Json operator()(const MergeProblem::ChecksFailed& p) const {
            return Json{{"kind", "checks_failed"}, {"checks", p.checks}};
        }
        Json operator()(const MergeProblem::CheckoutDirty& p) const {
            return Json{{"kind", "checkout_dirty"}, {"path", p.path}};
        }
        Json operator()(const MergeProblem::Other& p) const {
            return Json{{"kind", "other"}, {"text", p.text}};
        }
    };
    return std::visit(Write{}, problem.value);
}

Json to_json(const MergeRebase& rebase) {
    if (auto* onto = std::get_if<MergeRebase::Onto>(&rebase.value)) {
        Json out{{"kind", "onto"}, {"commit", onto->commit}};
        if (onto->dropped_base) out["dropped_base"] = *onto->dropped_base;
        return out;
    }
    return Json{{"kind", "up_to_date"}};
}

std::expected<void, ReadError> read_json(const JsonValue& value, Conflict& out) {
    Fields fields("struct Conflict");
    fields.required("onto", out.onto).required("files", out.files).required("at", out.at);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, MergeProblem& out) {
    auto kind = read_tag(
        value, "kind", "internally tagged enum MergeProblem",
        {"conflicts", "uncommitted", "main_kept_moving", "checks_failed", "checkout_dirty", "other"});
    if (!kind) return std::unexpected(kind.error());
    std::expected<void, ReadError> ok;
    if (*kind == "conflicts") {
        MergeProblem::Conflicts p;
        ok = tagged_field(value, "files", p.files);
        out.value = std::move(p);
    } else if (*kind == "uncommitted") {
        ok = tag_only(value);
        out.value = MergeProblem::Uncommitted{};
    } else if (*kind == "main_kept_moving") {
        MergeProblem::MainKeptMoving p;
        ok = tagged_field(value, "times", p.times);
        out.value = p;
    } else if (*kind == "checks_failed") {
        MergeProblem::ChecksFailed p;
        ok = tagged_field(value, "checks", p.checks);
        out.value = std::move(p);
    } else if (*kind == "checkout_dirty") {
        MergeProblem::CheckoutDirty p;
        ok = tagged_field(value, "path", p.path);
        out.value = std::move(p);
    } else {
        MergeProblem::Other p;
        ok = tagged_field(value, "text", p.text);
        out.value = std::move(p);
    }
    return ok;
}

std::expected<void, ReadError> read_json(const JsonValue& value, MergeRebase& out) {
    auto kind = read_tag(value, "kind", "internally tagged enum MergeRebase", {"up_to_date", "onto"});
    if (!kind) return std::unexpected(kind.error());
    if (*kind == "up_to_date") {
        out.value = MergeRebase::UpToDate{};
        return tag_only(value);
    }
    MergeRebase::Onto onto;
    auto fields = tagged_fields("internally tagged enum", "kind");
    fields.required("commit", onto.commit).optional("dropped_base", onto.dropped_base, std::nullopt);
    auto ok = fields.read(value);
    out.value = std::move(onto);
    return ok;
}

std::expected<std::optional<MergeProblem>, ReadError> stored_problem(const JsonValue& value) {
    if (value.is_null()) return std::nullopt;
    // The older form kept the problem as a plain sentence.
    if (value.is_string()) return MergeProblem{MergeProblem::Other{value.as_string()}};
    MergeProblem problem;
    if (!value.is_object() || !read_json(value, problem)) {
        return std::unexpected(
            ReadError{ReadError::Kind::Value, "data did not match any variant of untagged enum Stored"});
    }
    return problem;
}

}  // namespace tolvane::models
