#include "models/refusals.hpp"

#include <algorithm>
#include <limits>

namespace tolvane::models {

namespace {

constexpr EnumText<RefusalKind> REFUSAL_KIND_NAMES[] = {{"host", RefusalKind::Host},
                                                        {"program", RefusalKind::Program}};

// The first line of `text`, at most MAX_REFUSAL_TEXT_BYTES of it, with "…" when anything was left out.
std::string kept_text(std::string_view text) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    bool more_lines = newline != std::string_view::npos && newline + 1 < text.size();
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::size_t end = std::min(line.size(), MAX_REFUSAL_TEXT_BYTES);
    // A byte 10xxxxxx continues the character before it, so the cut may not fall just before it.
    if (end < line.size()) {
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    }
    std::string kept(line.substr(0, end));
    if (end < line.size() || more_lines) kept += "…";
    return kept;
}

}  // namespace

std::string_view refusal_kind_text(RefusalKind kind) {
    return enum_text(kind, REFUSAL_KIND_NAMES);
}

std::expected<void, ReadError> read_json(const JsonValue& value, RefusalKind& out) {
    return read_enum(value, out, REFUSAL_KIND_NAMES);
}
Json to_json(RefusalKind kind) {
    return Json(refusal_kind_text(kind));
}

std::expected<void, ReadError> read_json(const JsonValue& value, Refusal& out) {
    Refusal r;
    Fields fields("struct Refusal");
    fields.required("kind", r.kind)
        .required("name", r.name)
        .required("example", r.example)
        .required("count", r.count)
        .required("at", r.at);
    auto ok = fields.read(value);
    if (ok) out = std::move(r);
    return ok;
}

Json to_json(const Refusal& refusal) {
    Json out = Json::object();
    out["kind"] = to_json(refusal.kind);
    out["name"] = refusal.name;
    out["example"] = refusal.example;
    out["count"] = refusal.count;
    out["at"] = to_json(refusal.at);
    return out;
}

void note_refusal(std::vector<Refusal>& refusals, RefusalKind kind, std::string_view given_name,
                  std::string_view example, Timestamp at) {
    std::string name = kept_text(given_name);
    std::uint32_t count = 1;
    auto same = [&](const Refusal& r) { return r.kind == kind && r.name == name; };
    if (auto it = std::find_if(refusals.begin(), refusals.end(), same); it != refusals.end()) {
        // A count that has reached the top stays there rather than starting again at zero.
        count = it->count == std::numeric_limits<std::uint32_t>::max() ? it->count : it->count + 1;
        refusals.erase(it);
    }
    refusals.insert(refusals.begin(), Refusal{kind, std::move(name), kept_text(example), count, at});
    if (refusals.size() > MAX_REFUSALS) refusals.resize(MAX_REFUSALS);
}

void drop_refusals(std::vector<Refusal>& refusals, RefusalKind kind, std::string_view name) {
    std::erase_if(refusals, [&](const Refusal& r) { return r.kind == kind && r.name == name; });
}

}  // namespace tolvane::models
