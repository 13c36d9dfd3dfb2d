#include "walk/walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>

namespace tolvane_board::walk {

namespace m = tolvane::models;
using m::Json;
using m::JsonValue;
using m::ReadError;

namespace {

// The kinds' names in rank order.
constexpr std::array<std::string_view, 8> KINDS = {"Result", "Finding", "File",    "Decision",
                                                   "Choice", "Design",  "Summary", "Entry"};

std::expected<void, ReadError> number_thing(const JsonValue& payload, std::string_view kind, Thing& out) {
    std::uint64_t n = 0;
    if (auto ok = m::read_json(payload, n); !ok) return ok;
    if (kind == "Result") out = Thing::result(n);
    if (kind == "Decision") out = Thing::decision(n);
    if (kind == "Choice") out = Thing::choice(n);
    if (kind == "Design") out = Thing::design(n);
    if (kind == "Entry") out = Thing::entry(n);
    return {};
}

ReadError unknown_kind(std::string_view name) {
    return ReadError::unknown_variant(
        name, {KINDS[0], KINDS[1], KINDS[2], KINDS[3], KINDS[4], KINDS[5], KINDS[6], KINDS[7]});
}

}  // namespace

std::string_view Thing::kind_name() const {
    return KINDS[value.index()];
}

std::string_view name(Verdict verdict) {
    return verdict == Verdict::LooksRight ? "LooksRight" : "Skipped";
}

std::vector<Thing> said_as(const std::unordered_map<Thing, Verdict>& verdicts, Verdict verdict) {
    std::vector<Thing> out;
    for (const auto& [thing, given] : verdicts)
        if (given == verdict) out.push_back(thing);
    auto key = [](const Thing& thing) {
        return std::visit(
            [&](const auto& t) -> std::tuple<std::size_t, std::uint64_t, std::string_view> {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, FindingThing>)
                    return {thing.rank(), t.ref.number, t.ref.check};
                else if constexpr (std::is_same_v<T, FileThing>)
                    return {thing.rank(), 0, t.path};
                else if constexpr (std::is_same_v<T, SummaryThing>)
                    return {thing.rank(), 0, {}};
                else if constexpr (std::is_same_v<T, EntryThing>)
                    return {thing.rank(), t.index, {}};
                else
                    return {thing.rank(), t.number, {}};
            },
            thing.value);
    };
    // string_view compares bytewise, a prefix first.
    std::stable_sort(out.begin(), out.end(), [&](const Thing& a, const Thing& b) { return key(a) < key(b); });
    return out;
}

std::optional<tolvane::engine::jobs::NewNote> approval(const snapshot::TaskDetail& detail,
                                                       const Thing& thing) {
    using tolvane::engine::jobs::ApprovedNote;
    if (const auto* result = std::get_if<ResultThing>(&thing.value)) {
        std::string quote;
        if (detail.plan && result->number >= 1 && result->number <= detail.plan->demonstrations.size())
            quote = detail.plan->demonstrations[result->number - 1];
        m::Place place{m::Place::Kind::Demonstration, result->number};
        return ApprovedNote{m::TextAnchor{place, std::move(quote)}};
    }
    if (const auto* file = std::get_if<FileThing>(&thing.value))
        return ApprovedNote{m::FileAnchor{file->path}};
    return std::nullopt;
}

Json to_json(const Thing& thing) {
    return std::visit(
        [&](const auto& t) -> Json {
            using T = std::decay_t<decltype(t)>;
            Json out = Json::object();
            auto key = std::string(thing.kind_name());
            if constexpr (std::is_same_v<T, SummaryThing>) {
                return Json(key);
            } else if constexpr (std::is_same_v<T, FindingThing>) {
                out[key] = m::to_json(t.ref);
            } else if constexpr (std::is_same_v<T, FileThing>) {
                out[key] = t.path;
            } else if constexpr (std::is_same_v<T, EntryThing>) {
                out[key] = t.index;
            } else {
                out[key] = t.number;
            }
            return out;
        },
        thing.value);
}

Json to_json(Verdict verdict) {
    return Json(std::string(name(verdict)));
}

Json to_json(const Said& said) {
    return Json::array({to_json(said.first), to_json(said.second)});
}

std::expected<void, ReadError> read_json(const JsonValue& value, Thing& out) {
    if (value.is_string()) {
        const auto& kind = value.as_string();
        if (kind == "Summary") {
            out = Thing::summary();
            return {};
        }
        // Every other kind carries a payload.
        for (auto k : KINDS)
            if (k == kind) return std::unexpected(m::invalid_type(value, "a thing with its payload"));
        return std::unexpected(unknown_kind(kind));
    }
    if (!value.is_object()) return std::unexpected(m::invalid_type(value, "a thing of the review walk"));
    const auto& members = value.members();
    if (members.size() != 1)
        return std::unexpected(ReadError::invalid_value(fmt::format(
            "invalid value: map with {} entries, expected a map with a single key", members.size())));
    const auto& [kind, payload] = members.front();
    if (kind == "Finding") {
        m::FindingRef ref;
        if (auto ok = m::read_json(payload, ref); !ok) return ok;
        out = Thing::finding(std::move(ref));
        return {};
    }
    if (kind == "File") {
        std::string path;
        if (auto ok = m::read_json(payload, path); !ok) return ok;
        out = Thing::file(std::move(path));
        return {};
    }
    if (kind == "Result" || kind == "Decision" || kind == "Choice" || kind == "Design" || kind == "Entry")
        return number_thing(payload, kind, out);
    if (kind == "Summary") return std::unexpected(m::invalid_type(payload, "unit variant Summary"));
    return std::unexpected(unknown_kind(kind));
}

std::expected<void, ReadError> read_json(const JsonValue& value, Verdict& out) {
    if (!value.is_string()) return std::unexpected(m::invalid_type(value, "a verdict"));
    const auto& text = value.as_string();
    if (text == "LooksRight") {
        out = Verdict::LooksRight;
    } else if (text == "Skipped") {
        out = Verdict::Skipped;
    } else {
        return std::unexpected(ReadError::unknown_variant(text, {"LooksRight", "Skipped"}));
    }
    return {};
}

std::expected<void, ReadError> read_json(const JsonValue& value, Said& out) {
    if (!value.is_array()) return std::unexpected(m::invalid_type(value, "a tuple of size 2"));
    const auto& items = value.items();
    if (items.size() != 2)
        return std::unexpected(ReadError::invalid_value(
            fmt::format("invalid length {}, expected a tuple of size 2", items.size())));
    if (auto ok = read_json(items[0], out.first); !ok) return ok;
    return read_json(items[1], out.second);
}

}  // namespace tolvane_board::walk

std::size_t std::hash<tolvane_board::walk::Thing>::operator()(
    const tolvane_board::walk::Thing& thing) const noexcept {
    using namespace tolvane_board::walk;
    std::size_t seed = thing.rank();
    auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, FindingThing>) {
                mix(std::hash<std::string>{}(t.ref.check));
                mix(std::hash<std::int64_t>{}(t.ref.run.time_since_epoch().count()));
                mix(std::hash<std::uint64_t>{}(t.ref.number));
            } else if constexpr (std::is_same_v<T, FileThing>) {
                mix(std::hash<std::string>{}(t.path));
            } else if constexpr (std::is_same_v<T, EntryThing>) {
                mix(std::hash<std::uint64_t>{}(t.index));
            } else if constexpr (!std::is_same_v<T, SummaryThing>) {
                mix(std::hash<std::uint64_t>{}(t.number));
            }
        },
        thing.value);
    return seed;
}
