/*
 * Defines how checks are stored, named and admitted to a list, and which review findings block a
 * merge. A check kind is written as an object with one key, the name of the kind, whose body holds
 * its settings; reading picks the branch by that key. Review settings at their defaults are left
 * out when written and come back as those defaults. validate is the gate before a check joins a
 * list: it relies on find_check for names and on stays_inside_worktree for file patterns.
 * judge_findings applies a review's own settings to what its reviewer reported.
 */
#include "models/check.hpp"

#include <fmt/format.h>

#include "models/quoted.hpp"

namespace tolvane::models {

namespace {

struct ReviewTypeInfo {
    ReviewType type;
    std::string_view name, word, focus;
};
// The words are also what review_type_from_str matches, so no two may differ only in ASCII case.
constexpr ReviewTypeInfo REVIEW_TYPES[] = {
    {ReviewType::Security, "Security", "security", "security problems"},
    {ReviewType::Performance, "Performance", "performance", "performance problems"},
    {ReviewType::Quality, "Quality", "quality", "code quality: clarity, structure, naming and tests"},
    {ReviewType::Comprehensive, "Comprehensive", "comprehensive",
     "correctness, security, performance and code quality"},
};
// Reading uses these texts while writing takes the name column of REVIEW_TYPES, so the two must
// agree or a stored type can't be read back.
constexpr EnumText<ReviewType> REVIEW_TYPE_NAMES[] = {{"Security", ReviewType::Security},
                                                      {"Performance", ReviewType::Performance},
                                                      {"Quality", ReviewType::Quality},
                                                      {"Comprehensive", ReviewType::Comprehensive}};
constexpr EnumText<Blocks> BLOCKS_NAMES[] = {{"reviewers", Blocks::Reviewers},
                                             {"never", Blocks::Never},
                                             {"high", Blocks::High},
                                             {"high-and-medium", Blocks::HighAndMedium},
                                             {"any", Blocks::Any}};

// A value outside the enum falls back to the first row, so the order of REVIEW_TYPES matters
// there. The reference is to a constant table and stays valid for the whole run.
const ReviewTypeInfo& info(ReviewType type) {
    for (const auto& i : REVIEW_TYPES)
        if (i.type == type) return i;
    return REVIEW_TYPES[0];
}

// Folds only A to Z, whatever the locale; all other bytes, such as those of UTF-8 letters, must be
// equal. Comparing sizes first lets one index serve both texts.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string_view review_type_name(ReviewType type) {
    return info(type).name;
}
std::string_view review_type_word(ReviewType type) {
    return info(type).word;
}
std::string_view review_type_focus(ReviewType type) {
    return info(type).focus;
}

std::expected<ReviewType, std::string> review_type_from_str(std::string_view text) {
    for (const auto& i : REVIEW_TYPES)
        if (equal_ignoring_ascii_case(text, i.word)) return i.type;
    return std::unexpected(std::string(text));
}

std::expected<void, ReadError> read_json(const JsonValue& value, ReviewType& out) {
    return read_enum(value, out, REVIEW_TYPE_NAMES);
}
Json to_json(ReviewType type) {
    return Json(review_type_name(type));
}

std::string_view blocks_text(Blocks rule) {
    return enum_text(rule, BLOCKS_NAMES);
}

// The severity rules override the reviewer in both directions: under High, a High finding blocks
// even if its flag is false, and a Low one doesn't even if its flag is true.
bool blocks_merge(Blocks rule, const Finding& finding) {
    switch (rule) {
        case Blocks::Reviewers:
            return finding.blocking;
        case Blocks::Never:
            return false;
        case Blocks::High:
            return finding.severity == Severity::High;
        case Blocks::HighAndMedium:
            return finding.severity != Severity::Low;
        case Blocks::Any:
            return true;
    }
    return finding.blocking;
}

// Takes the findings by value and moves the kept ones out, in their given order.
std::vector<Finding> judge_findings(std::vector<Finding> findings,
                                    const std::vector<std::string>& leave_alone, Blocks rule) {
    std::vector<Finding> kept;
    kept.reserve(findings.size());
    for (auto& f : findings) {
        if (f.path && left_alone(leave_alone, *f.path)) continue;
        // This overwrites the reviewer's flag. Judging the result again under Reviewers would
        // therefore repeat this rule's verdict and not the reviewer's.
        f.blocking = blocks_merge(rule, f);
        kept.push_back(std::move(f));
    }
    return kept;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Blocks& out) {
    return read_enum(value, out, BLOCKS_NAMES);
}
Json to_json(Blocks rule) {
    return Json(blocks_text(rule));
}

// Each branch fills a local and assigns `out` only once every field has been read, so a failed
// read leaves the caller's kind untouched.
std::expected<void, ReadError> read_json(const JsonValue& value, CheckKind& out) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "enum CheckKind"));
    auto v = read_variant(value, "enum CheckKind");
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->name == "Command") {
        // The body has to be checked first, because fields.read below dereferences it.
        auto body = variant_object(*v, "struct variant CheckKind::Command");
        if (!body) return body;
        CheckKind::Command c;
        Fields fields("struct variant CheckKind::Command");
        fields.required("command", c.command).required("args", c.args).optional("timeout", c.timeout);
        auto ok = fields.read(*v->body);
        if (!ok) return ok;
        out = std::move(c);
        return {};
    }
    if (v->name == "File") {
        auto body = variant_object(*v, "struct variant CheckKind::File");
        if (!body) return body;
        CheckKind::File f;
        Fields fields("struct variant CheckKind::File");
        fields.required("pattern", f.pattern).required("required", f.required);
        auto ok = fields.read(*v->body);
        if (!ok) return ok;
        out = std::move(f);
        return {};
    }
    if (v->name == "Review") {
        auto body = variant_object(*v, "struct variant CheckKind::Review");
        if (!body) return body;
        CheckKind::Review r;
        Fields fields("struct variant CheckKind::Review");
        // The three optional fields are the ones to_json leaves out at their defaults, so a plain
        // review needs only its type.
        fields.required("review_type", r.review_type)
            .optional("look_for", r.look_for)
            .optional("leave_alone", r.leave_alone)
            .optional("blocks", r.blocks);
        auto ok = fields.read(*v->body);
        if (!ok) return ok;
        out = std::move(r);
        return {};
    }
    return std::unexpected(ReadError::unknown_variant(v->name, {"Command", "File", "Review"}));
}

Json to_json(const CheckKind& kind) {
    Json body = Json::object();
    std::string_view name;
    if (const auto* c = kind.get_if<CheckKind::Command>()) {
        name = "Command";
        body["command"] = c->command;
        body["args"] = c->args;
        // Written even when no timeout is set, unlike the review settings below.
        body["timeout"] = to_json(c->timeout);
    } else if (const auto* f = kind.get_if<CheckKind::File>()) {
        name = "File";
        body["pattern"] = f->pattern;
        body["required"] = f->required;
    } else if (const auto* r = kind.get_if<CheckKind::Review>()) {
        name = "Review";
        body["review_type"] = to_json(r->review_type);
        if (!r->look_for.empty()) body["look_for"] = r->look_for;
        if (!r->leave_alone.empty()) body["leave_alone"] = r->leave_alone;
        // Reviewers is the default of ReviewCheck; changing that default would change the meaning
        // of stored reviews that carry no "blocks".
        if (r->blocks != Blocks::Reviewers) body["blocks"] = to_json(r->blocks);
    }
    Json out = Json::object();
    out[std::string(name)] = std::move(body);
    return out;
}

CheckDefinition CheckDefinition::make(std::string name, CheckKind kind) {
    // The values follow the order of the members: `optional` is the first false and `servers` the
    // last.
    return CheckDefinition{CheckId::make(), std::move(name), false, std::move(kind), false};
}

std::expected<void, ReadError> read_json(const JsonValue& value, CheckDefinition& out) {
    CheckDefinition check;
    Fields fields("struct CheckDefinition");
    fields.required("id", check.id)
        .required("name", check.name)
        .required("optional", check.optional)
        .required("kind", check.kind)
        .optional("servers", check.servers, false);
    auto ok = fields.read(value);
    if (!ok) return ok;
    out = std::move(check);
    return {};
}

Json to_json(const CheckDefinition& check) {
    Json out = Json::object();
    out["id"] = check.id.stored();
    out["name"] = check.name;
    out["optional"] = check.optional;
    out["kind"] = to_json(check.kind);
    // Left out when false, which is also what read_json assumes for a missing "servers".
    if (check.servers) out["servers"] = true;
    return out;
}

std::string CheckListError::text() const {
    switch (kind) {
        case Kind::NotFound:
            return fmt::format("no check named {}", quote(subject));
        case Kind::NameTaken:
            return fmt::format("a check named {} already exists", quote(subject));
        case Kind::PatternOutside:
            return fmt::format("file pattern {} must be relative and stay inside the worktree",
                               quote(subject));
    }
    return {};
}

CheckListError missing_check(std::string_view name) {
    return CheckListError{CheckListError::Kind::NotFound, std::string(name)};
}

// Compares whole components between slashes, so "src/../x" is refused while "a..b/x" passes. It
// looks at the text only and never at the disk.
bool stays_inside_worktree(std::string_view pattern) {
    if (pattern.empty() || pattern.front() == '/') return false;
    std::size_t at = 0;
    // The bound includes the size itself, so the empty component after a trailing slash is still
    // visited; `at` then moves past the size and ends the loop.
    while (at <= pattern.size()) {
        std::size_t end = pattern.find('/', at);
        // Without this, the last component would leave `end` at npos, `end + 1` would wrap to 0
        // and the loop would start over forever.
        if (end == std::string_view::npos) end = pattern.size();
        if (pattern.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// The name is tested first, so a check with a taken name and a bad pattern reports only the name.
// When replacing a check, leave the old one out of `others`, or an unchanged name counts as taken.
std::optional<CheckListError> validate(const CheckDefinition& check,
                                       std::span<const CheckDefinition> others) {
    if (find_check(others, check.name)) return CheckListError{CheckListError::Kind::NameTaken, check.name};
    if (const auto* file = check.kind.get_if<CheckKind::File>();
        file && !stays_inside_worktree(file->pattern))
        return CheckListError{CheckListError::Kind::PatternOutside, file->pattern};
    return std::nullopt;
}

// The pointer leads into the caller's list and is valid only as long as that element stays in
// place.
const CheckDefinition* find_check(std::span<const CheckDefinition> checks, std::string_view name) {
    for (const auto& c : checks)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace tolvane::models
