/*
 * Converts review notes between NewNote and JSON, and tells whether a note says anything. A note
 * is written as an object with one member, whose key names the kind and whose value holds the
 * fields. Reading goes from read_note, which checks that shape and the key, to read_body, which
 * binds the fields of the matching note type and has them filled from the value. Pictures are raw
 * bytes in memory and base64 text in JSON, converted by the png_base64 pair. The kind names and
 * field keys must agree between both directions.
 */
#include "engine/notes.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::engine::jobs {

namespace {

using models::Json;
using models::JsonValue;
using models::ReadError;

// A symbol's position is its six-bit value, and both directions of the base64 code rely on this
// order.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet. That includes '=', so padding in a wrong place is
// refused like any other stray symbol.
int sextet(char c) {
    auto at = ALPHABET.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool blank(std::string_view text) {
    return models::trim(text).empty();
}

// An empty optional is written as an explicit null, so its key is still present in the object.
Json optional_json(const auto& value) {
    return value ? models::to_json(*value) : Json(nullptr);
}

// The base64 text of a picture field.
auto png_field(std::string& out) {
    // The returned reader holds a reference to the note's field, so the note must outlive it. The
    // field is assigned only once the whole text has decoded.
    return [&out](const JsonValue& value) -> std::expected<void, ReadError> {
        if (!value.is_string()) return std::unexpected(models::invalid_type(value, "a base64 string"));
        auto bytes = png_base64::deserialize(value.as_string());
        if (!bytes) return std::unexpected(ReadError::invalid_value(std::move(bytes.error())));
        out = std::move(*bytes);
        return {};
    };
}

// `fields` must be bound to the members of this same `note`: the read fills them in place, and
// only then is the note moved into the result.
template <class T>
std::expected<NewNote, ReadError> finished(models::Fields& fields, const JsonValue& body, T& note) {
    TRY(fields.read(body));
    return NewNote(std::move(note));
}

// Expects a variant name that read_note has let through. Each branch declares the note before its
// Fields, since the Fields write into it.
std::expected<NewNote, ReadError> read_body(std::string_view variant, const JsonValue& body) {
    using models::Fields;
    if (variant == "Code") {
        CodeNote n;
        Fields f("struct variant NewNote::Code");
        f.required("path", n.path).required("line", n.line).required("removed", n.removed);
        f.required("code", n.code).required("text", n.text);
        return finished(f, body, n);
    }
    if (variant == "Preview") {
        PreviewNote n;
        Fields f("struct variant NewNote::Preview");
        f.required_with("png", png_field(n.png)).required("url", n.url).required("text", n.text);
        return finished(f, body, n);
    }
    if (variant == "Presented") {
        PresentedNote n;
        Fields f("struct variant NewNote::Presented");
        f.required("screenshot", n.screenshot).required("text", n.text);
        return finished(f, body, n);
    }
    if (variant == "Plan") {
        PlanNote n;
        Fields f("struct variant NewNote::Plan");
        f.required("entry", n.entry).optional("step", n.step).required("quote", n.quote);
        f.required("text", n.text).optional("change", n.change);
        return finished(f, body, n);
    }
    if (variant == "Check") {
        CheckNote n;
        Fields f("struct variant NewNote::Check");
        f.required("name", n.name).required("text", n.text);
        return finished(f, body, n);
    }
    if (variant == "File") {
        FileNote n;
        Fields f("struct variant NewNote::File");
        f.required("path", n.path).required("text", n.text);
        return finished(f, body, n);
    }
    if (variant == "Text") {
        // The Summary place is only a starting value. "place" is a required field, so a successful
        // read replaces it.
        TextNote n{.place = models::Place{models::Place::Kind::Summary}, .quote = {}, .text = {}};
        Fields f("struct variant NewNote::Text");
        f.required("place", n.place).required("quote", n.quote).required("text", n.text);
        f.optional("change", n.change);
        return finished(f, body, n);
    }
    if (variant == "Design") {
        DesignNote n;
        Fields f("struct variant NewNote::Design");
        f.required("design", n.design).required("title", n.title).required("state", n.state);
        f.required("round", n.round).required_with("png", png_field(n.png)).required("url", n.url);
        f.required("text", n.text);
        return finished(f, body, n);
    }
    if (variant == "Finding") {
        FindingNote n;
        Fields f("struct variant NewNote::Finding");
        f.required("noted", n.noted).required("text", n.text);
        return finished(f, body, n);
    }
    if (variant == "Approved") {
        // The anchor, like the choice of a DecisionNote below, needs some value before the read;
        // both are required fields and get overwritten.
        ApprovedNote n{.anchor = models::CheckAnchor{}};
        Fields f("struct variant NewNote::Approved");
        f.required("anchor", n.anchor);
        return finished(f, body, n);
    }
    if (variant == "Decision") {
        DecisionNote n{.number = 0, .choice = models::ChoiceOption{0}};
        Fields f("struct variant NewNote::Decision");
        f.required("number", n.number).required("choice", n.choice);
        return finished(f, body, n);
    }
    // No name is compared here, because Redraw is the only one left of read_note's list. A kind
    // added to that list needs its own branch above, or it would be read as a Redraw.
    RedrawNote n;
    Fields f("struct variant NewNote::Redraw");
    f.required("design", n.design).required("title", n.title);
    return finished(f, body, n);
}

}  // namespace

// Judges by the kind first and then by the text; a text of blanks alone counts as none.
bool says_something(const NewNote& note) {
    return std::visit(
        [](const auto& n) -> bool {
            using T = std::decay_t<decltype(n)>;
            // These three kinds are complete without words. The test is made at compile time, so
            // `n.text` below isn't compiled for them.
            if constexpr (std::is_same_v<T, ApprovedNote> || std::is_same_v<T, DecisionNote> ||
                          std::is_same_v<T, RedrawNote>) {
                return true;
            } else {
                if (!blank(n.text)) return true;
                // With a blank text, a Plan or Text note still counts if it carries a change, and
                // a Finding note counts regardless. The remaining kinds don't.
                if constexpr (std::is_same_v<T, PlanNote> || std::is_same_v<T, TextNote>)
                    return n.change.has_value();
                else
                    return std::is_same_v<T, FindingNote>;
            }
        },
        note.value);
}

namespace png_base64 {

// Turns every 3 bytes into 4 symbols and fills a short last group with '='. The single byte "M"
// (77) gives the six-bit values 19 and 16, so the text is "TQ==".
std::string serialize(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise turn
        // negative and set bits beyond its own eight.
        std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        // From 1 to 3, and below 3 only in the last group. Bytes that aren't there stay zero in
        // `group`, which is what deserialize demands of the unused bits.
        const std::size_t have = std::min<std::size_t>(3, bytes.size() - at);
        if (have > 1) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (have > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        out += have > 1 ? ALPHABET[(group >> 6) & 63] : '=';
        out += have > 2 ? ALPHABET[group & 63] : '=';
    }
    return out;
}

// Strict decoding: blanks, line breaks and missing padding are errors. An empty text passes and
// gives empty bytes.
std::expected<std::string, std::string> deserialize(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("invalid base64: its length isn't a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int padding = 0;
        // Padding counts only at the very end: "TWE=" has 1 and "TQ==" has 2. In "TQ=A" it is 0,
        // so the '=' is then refused as a symbol.
        if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
        // Starts at zero, so padded positions, which the loop skips, add nothing to the group.
        std::array<int, 4> values{};
        for (std::size_t i = 0; i < 4 - static_cast<std::size_t>(padding); ++i) {
            values[i] = sextet(text[at + i]);
            if (values[i] < 0)
                return std::unexpected("invalid base64: the symbol at " + std::to_string(at + i) +
                                       " isn't one");
        }
        // For "TQ==" this gives 19 << 18 | 16 << 12 = 0x4D0000, whose top byte is "M". "TR=="
        // gives 0x4D1000 and is refused below, as its low 16 bits aren't zero.
        const std::uint32_t group =
            static_cast<std::uint32_t>(values[0]) << 18 | static_cast<std::uint32_t>(values[1]) << 12 |
            static_cast<std::uint32_t>(values[2]) << 6 | static_cast<std::uint32_t>(values[3]);
        // Bits past the last byte must be zero, so that each picture has one text.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
            return std::unexpected("invalid base64: stray bits in its last symbol");
        // One padding sign drops the third byte and two drop the second as well, leaving 3, 2 or 1
        // bytes.
        out += static_cast<char>((group >> 16) & 0xff);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
        if (padding < 1) out += static_cast<char>(group & 0xff);
    }
    return out;
}

}  // namespace png_base64

// The visitor gives the kind's name with its body, and the two are joined into the outer object at
// the end. The names and keys here must be those read_body asks for.
Json to_json(const NewNote& note) {
    auto body = std::visit(
        [](const auto& n) -> std::pair<std::string_view, Json> {
            using T = std::decay_t<decltype(n)>;
            Json b = Json::object();
            if constexpr (std::is_same_v<T, CodeNote>) {
                b["path"] = n.path, b["line"] = n.line, b["removed"] = n.removed, b["code"] = n.code;
                b["text"] = n.text;
                return {"Code", b};
            } else if constexpr (std::is_same_v<T, PreviewNote>) {
                b["png"] = png_base64::serialize(n.png), b["url"] = n.url, b["text"] = n.text;
                return {"Preview", b};
            } else if constexpr (std::is_same_v<T, PresentedNote>) {
                b["screenshot"] = models::to_json(n.screenshot), b["text"] = n.text;
                return {"Presented", b};
            } else if constexpr (std::is_same_v<T, PlanNote>) {
                // Both arms are made Json so that the conditional has one type; a missing step
                // becomes null.
                b["entry"] = n.entry, b["step"] = n.step ? Json(*n.step) : Json(nullptr),
                b["quote"] = n.quote;
                b["text"] = n.text, b["change"] = optional_json(n.change);
                return {"Plan", b};
            } else if constexpr (std::is_same_v<T, CheckNote>) {
                b["name"] = n.name, b["text"] = n.text;
                return {"Check", b};
            } else if constexpr (std::is_same_v<T, FileNote>) {
                b["path"] = n.path, b["text"] = n.text;
                return {"File", b};
            } else if constexpr (std::is_same_v<T, TextNote>) {
                b["place"] = models::to_json(n.place), b["quote"] = n.quote, b["text"] = n.text;
                b["change"] = optional_json(n.change);
                return {"Text", b};
            } else if constexpr (std::is_same_v<T, DesignNote>) {
                b["design"] = n.design, b["title"] = n.title, b["state"] = n.state, b["round"] = n.round;
                b["png"] = png_base64::serialize(n.png), b["url"] = n.url, b["text"] = n.text;
                return {"Design", b};
            } else if constexpr (std::is_same_v<T, FindingNote>) {
                b["noted"] = models::to_json(n.noted), b["text"] = n.text;
                return {"Finding", b};
            } else if constexpr (std::is_same_v<T, ApprovedNote>) {
                b["anchor"] = models::to_json(n.anchor);
                return {"Approved", b};
            } else if constexpr (std::is_same_v<T, DecisionNote>) {
                b["number"] = n.number, b["choice"] = models::to_json(n.choice);
                return {"Decision", b};
            } else {
                // The final branch serves Redraw, the one alternative not tested for above. A new
                // alternative needs a branch of its own before it.
                b["design"] = n.design, b["title"] = n.title;
                return {"Redraw", b};
            }
        },
        note.value);
    Json out = Json::object();
    out[std::string(body.first)] = std::move(body.second);
    return out;
}

std::expected<NewNote, ReadError> read_note(const JsonValue& value) {
    // Serves both as the test of the key and as the list of known names in the error. It must
    // match the names in read_body and to_json.
    static const std::initializer_list<std::string_view> variants = {
        "Code", "Preview", "Presented", "Plan",     "Check",    "File",
        "Text", "Design",  "Finding",   "Approved", "Decision", "Redraw"};
    // An empty object and one with two keys are both refused, so front() below has exactly one
    // member to take.
    if (!value.is_object() || value.members().size() != 1)
        return std::unexpected(models::invalid_type(value, "enum NewNote"));
    const auto& member = value.members().front();
    if (std::find(variants.begin(), variants.end(), member.key) == variants.end())
        return std::unexpected(ReadError::unknown_variant(member.key, variants));
    return read_body(member.key, member.value);
}

}  // namespace tolvane::engine::jobs
