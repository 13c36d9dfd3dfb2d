/*
 * Parses JSON text into a JsonValue tree, reads such trees into C++ values under strict rules, and
 * turns values back into text. In parse_json the nlohmann SAX parser drives a DocumentBuilder,
 * whose finished root is moved out to the caller. The read_json overloads then check a value's
 * type before storing it, and Fields::read applies them member by member to an object. Failures
 * travel back as a ReadError inside std::expected, and the first one ends the read. Writing goes
 * the other way, through Json and its dump function.
 */
#include "models/json.hpp"

#include <fmt/format.h>

#include "models/quoted.hpp"

namespace tolvane::models {

namespace {

// Three names a, b, c give "one of `a`, `b`, `c`", while two are joined with "or". The caller's
// `none` text fills the sentence when there is nothing to list.
std::string backticked_list(const std::vector<std::string_view>& names, std::string_view none) {
    if (names.empty()) return std::string(none);
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// Builds a JsonValue from parser events, refusing documents nested deeper than MAX_JSON_DEPTH.
class DocumentBuilder {
  public:
    using Sax = nlohmann::json;

    bool null() { return put(JsonValue()); }
    bool boolean(bool b) { return put(JsonValue(b)); }
    bool number_integer(Sax::number_integer_t i) { return put(JsonValue(static_cast<std::int64_t>(i))); }
    bool number_unsigned(Sax::number_unsigned_t u) { return put(JsonValue(static_cast<std::uint64_t>(u))); }
    bool number_float(Sax::number_float_t d, const Sax::string_t&) {
        return put(JsonValue(static_cast<double>(d)));
    }
    // The parser hands over its own string by mutable reference, so it can be moved into the tree
    // instead of copied.
    bool string(Sax::string_t& s) { return put(JsonValue(std::move(s))); }
    // The SAX interface requires this handler, though JSON text has no binary values.
    bool binary(Sax::binary_t&) { return fail(ReadError::syntax("binary values are not JSON")); }
    bool start_object(std::size_t) { return open(JsonValue(JsonValue::Object{})); }
    // Adds the member with a null placeholder, which the next value event overwrites through
    // slot(). Keys are appended without a lookup, so a repeated key stays in the tree for
    // Fields::read to detect.
    bool key(Sax::string_t& k) {
        stack_.back()->members().push_back(JsonMember{std::move(k), JsonValue()});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue(JsonValue::Array{})); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and why.
        std::string_view what = ex.what();
        // Only the start of the tag is tested, so other library errors passed in here, such as a
        // number out of range, lose their tag too.
        if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string_view::npos)
            what.remove_prefix(end + 2);
        return fail(ReadError::syntax(shortened(what)));
    }

    // The library quotes the whole token it stopped in ("last read: '…'"), which for an unterminated
    // string is the rest of the file: the sentence keeps only its start.
    static std::string shortened(std::string_view what) {
        constexpr std::string_view opening = "last read: '";
        constexpr std::size_t kept = 64;
        auto start = what.find(opening);
        if (start == std::string_view::npos) return std::string(what);
        start += opening.size();
        // Searches from the back because the quoted token may itself contain this text. Without an
        // "expected" clause the token runs to the closing quote, or to the end of the message if
        // there is none.
        auto end = what.rfind("'; expected");
        if (end == std::string_view::npos || end < start)
            end = what.ends_with('\'') ? what.size() - 1 : what.size();
        if (end - start <= kept) return std::string(what);
        // Lengths are in bytes. With the token starting at 80 and ending at 500, the cut falls at
        // 144, or up to three bytes earlier when that would split a valid UTF-8 character.
        std::size_t cut = start + kept;
        // Back up to the start of a UTF-8 character so the sentence stays valid text.
        while (cut > start && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
        // The tail starts at `end`, so the closing quote and any "expected" clause survive the
        // cut.
        return fmt::format("{}…{}", what.substr(0, cut), what.substr(end));
    }

    // Set through fail() and empty as long as no event has been refused.
    std::optional<ReadError> error;
    JsonValue root;

  private:
    // Where the next value goes: the root, the end of the innermost array, or the last key's slot.
    JsonValue* slot() {
        if (stack_.empty()) return &root;
        JsonValue* top = stack_.back();
        if (top->is_array()) {
            // Each call on an open array appends an element, so slot() must be called exactly once
            // per value.
            top->items().emplace_back();
            return &top->items().back();
        }
        // Relies on key() having just added the member that this value belongs to.
        return &top->members().back().value;
    }
    bool put(JsonValue v) {
        *slot() = std::move(v);
        return true;
    }
    bool open(JsonValue container) {
        // The stack holds the containers already open, so 128 nested levels are accepted and the
        // 129th is refused. nested_within_limit draws the line at the same depth.
        if (stack_.size() >= MAX_JSON_DEPTH)
            return fail(ReadError{ReadError::Kind::TooDeep,
                                  fmt::format("nested more than {} levels deep", MAX_JSON_DEPTH)});
        JsonValue* at = slot();
        *at = std::move(container);
        // The pointer is taken to the container's final place in the tree, after the move, so
        // later events fill it there.
        stack_.push_back(at);
        return true;
    }
    // The parser reports an end only for a container it has started, so the stack is not empty
    // here.
    bool close() {
        stack_.pop_back();
        return true;
    }
    // Returning false makes the parser stop. The first error is kept, as it names the real cause.
    bool fail(ReadError e) {
        if (!error) error = std::move(e);
        return false;
    }

    // Pointers stay valid: a container only grows while it is the innermost open one.
    std::vector<JsonValue*> stack_;
};

}  // namespace

ReadError ReadError::missing(std::string_view key) {
    return {Kind::Missing, fmt::format("missing field `{}`", key)};
}

ReadError ReadError::duplicate(std::string_view key) {
    return {Kind::Duplicate, fmt::format("duplicate field `{}`", key)};
}

// The names are only viewed, not copied, which is enough because the message is formatted before
// this returns.
ReadError ReadError::unknown_variant(std::string_view name,
                                     std::initializer_list<std::string_view> expected) {
    return detail::unknown_variant(name, std::vector<std::string_view>(expected));
}

ReadError ReadError::unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
    return {Kind::Unknown,
            fmt::format("unknown field `{}`, expected {}", name, backticked_list(expected, "no fields"))};
}

// Also used by read_enum, which collects its expected names at run time and so needs a vector
// rather than an initializer list.
ReadError detail::unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
    return {ReadError::Kind::Unknown,
            fmt::format("unknown variant `{}`, expected {}", name, backticked_list(expected, "no variants"))};
}

// Reading the number 3 as a string gives "invalid type: integer `3`, expected a string".
ReadError invalid_type(const JsonValue& got, std::string_view expected) {
    return {ReadError::Kind::Type, fmt::format("invalid type: {}, expected {}", got.describe(), expected)};
}

// Arrays and objects are named but not printed, so an error does not grow with their contents.
std::string JsonValue::describe() const {
    switch (type()) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return fmt::format("boolean `{}`", as_bool());
        case Type::Int:
            return fmt::format("integer `{}`", as_int());
        case Type::Uint:
            return fmt::format("integer `{}`", as_uint());
        case Type::Float:
            return fmt::format("floating point `{}`", as_float());
        case Type::String:
            return "string " + quote(as_string());
        case Type::Array:
            return "sequence";
        case Type::Object:
            return "map";
    }
    return "value";
}

// Recurses once per nesting level, so stack use follows the depth of `json`. Discarded and binary
// values have no counterpart in JsonValue and become null.
JsonValue JsonValue::from(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return JsonValue();
        case Json::value_t::boolean:
            return JsonValue(json.get<bool>());
        case Json::value_t::number_integer:
            return JsonValue(json.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return JsonValue(json.get<std::uint64_t>());
        case Json::value_t::number_float:
            return JsonValue(json.get<double>());
        case Json::value_t::string:
            return JsonValue(json.get<std::string>());
        case Json::value_t::binary:
            return JsonValue();
        case Json::value_t::array: {
            Array items;
            items.reserve(json.size());
            for (const auto& item : json) items.push_back(from(item));
            return JsonValue(std::move(items));
        }
        case Json::value_t::object: {
            Object members;
            members.reserve(json.size());
            // Members keep the insertion order of the ordered Json, and each key occurs once
            // because Json holds no repeats.
            for (const auto& [key, value] : json.items()) members.push_back(JsonMember{key, from(value)});
            return JsonValue(std::move(members));
        }
    }
    return JsonValue();
}

Json JsonValue::to_json() const {
    switch (type()) {
        case Type::Null:
            return Json(nullptr);
        case Type::Bool:
            return Json(as_bool());
        case Type::Int:
            return Json(as_int());
        case Type::Uint:
            return Json(as_uint());
        case Type::Float:
            return Json(as_float());
        case Type::String:
            return Json(as_string());
        case Type::Array: {
            Json out = Json::array();
            for (const auto& item : items()) out.push_back(item.to_json());
            return out;
        }
        case Type::Object: {
            Json out = Json::object();
            // Repeated keys collapse here: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}, with the
            // later value in the first position.
            for (const auto& member : members()) out[member.key] = member.value.to_json();
            return out;
        }
    }
    return Json(nullptr);
}

std::expected<JsonValue, ReadError> parse_json(std::string_view text) {
    DocumentBuilder builder;
    // The last two arguments make the parser reject anything but white space after the value, and
    // treat comments as errors.
    bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.error) {
        if (builder.error) return std::unexpected(std::move(*builder.error));
        return std::unexpected(ReadError::syntax("malformed JSON"));
    }
    // `root` is a member of a local object, so without the explicit move the whole tree would be
    // copied.
    return std::move(builder.root);
}

// Scans in a single loop without recursion, so deep input costs no stack. It does not check that
// brackets match or that the text is JSON; that is left to the parser.
bool nested_within_limit(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so the quote in \" does not end the string and brackets
            // after it are still ignored.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The check for a depth above zero keeps stray closing brackets from wrapping the
            // unsigned counter.
            --depth;
        }
    }
    return true;
}

std::string write_pretty(const Json& json) {
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string write_compact(const Json& json) {
    // An indent of -1 selects the single-line form. Members come out in insertion order, so
    // objects built in different orders give different text.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, ReadError> read_json(const JsonValue& value, bool& out) {
    // There is no conversion from 0, 1 or "true", and `out` is left untouched on failure.
    if (value.type() != JsonValue::Type::Bool) return std::unexpected(invalid_type(value, "a boolean"));
    out = value.as_bool();
    return {};
}

std::expected<void, ReadError> read_json(const JsonValue& value, std::string& out) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    out = value.as_string();
    return {};
}

// Integers are accepted because the parser delivers a number written as 3 as an integer, not a
// float. Beyond 2^53 the conversion may round: 9007199254740993 becomes 9007199254740992.
std::expected<void, ReadError> read_json(const JsonValue& value, double& out) {
    switch (value.type()) {
        case JsonValue::Type::Int:
            out = static_cast<double>(value.as_int());
            return {};
        case JsonValue::Type::Uint:
            out = static_cast<double>(value.as_uint());
            return {};
        case JsonValue::Type::Float:
            out = value.as_float();
            return {};
        default:
            return std::unexpected(invalid_type(value, "f64"));
    }
}

std::expected<void, ReadError> read_json(const JsonValue& value, Timestamp& out) {
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "an RFC 3339 formatted date and time string"));
    auto time = parse_timestamp(value.as_string());
    // A string that does not parse is a Value error carrying the time parser's own message, while
    // a non-string is a Type error.
    if (!time) return std::unexpected(ReadError::invalid_value(time.error()));
    out = *time;
    return {};
}

std::expected<void, ReadError> read_json(const JsonValue& value, Duration& out) {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    // The fields are bound to the locals, so `out` changes only once both parts are read and
    // normalized.
    Fields fields("struct Duration");
    fields.required("secs", secs).required("nanos", nanos).deny_unknown();
    auto ok = fields.read(value);
    if (!ok) return ok;
    auto total = Duration::normalized(secs, nanos);
    if (!total) return std::unexpected(ReadError::invalid_value("overflow in Duration::new"));
    out = *total;
    return {};
}

std::expected<void, ReadError> read_json(const JsonValue& value, std::filesystem::path& out) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "path string"));
    out = value.as_string();
    return {};
}

std::expected<void, ReadError> read_json(const JsonValue& value, Json& out) {
    // Cannot fail, but repeated keys are merged by to_json on the way.
    out = value.to_json();
    return {};
}

// Splitting the result into magnitude and sign lets one function serve every width, from the
// lowest i64 to the highest u64. The template caller supplies the range and converts back.
std::expected<void, ReadError> detail::read_integer(const JsonValue& value, std::int64_t min,
                                                    std::uint64_t max, std::string_view name,
                                                    std::uint64_t& magnitude, bool& negative) {
    switch (value.type()) {
        case JsonValue::Type::Uint:
            // Reading 300 as u8 gives "invalid value: integer `300`, expected u8".
            if (value.as_uint() > max)
                return std::unexpected(ReadError::invalid_value(
                    fmt::format("invalid value: integer `{}`, expected {}", value.as_uint(), name)));
            magnitude = value.as_uint();
            negative = false;
            return {};
        case JsonValue::Type::Int:
            // Parsed text yields Int only for negative numbers, but a JsonValue built in memory
            // may hold a non-negative one, so the upper bound is checked too. The sign test must
            // precede the cast, which would turn -5 into a huge number.
            if (value.as_int() < min ||
                (value.as_int() >= 0 && static_cast<std::uint64_t>(value.as_int()) > max))
                return std::unexpected(ReadError::invalid_value(
                    fmt::format("invalid value: integer `{}`, expected {}", value.as_int(), name)));
            negative = value.as_int() < 0;
            // Negating the lowest i64 directly would overflow. Adding 1 first avoids that:
            // -9223372036854775808 becomes -9223372036854775807, then 9223372036854775807, and the
            // final unsigned 1 gives 9223372036854775808.
            magnitude = negative ? static_cast<std::uint64_t>(-(value.as_int() + 1)) + 1
                                 : static_cast<std::uint64_t>(value.as_int());
            return {};
        default:
            // Floats end up here, so 3.0 is refused although it is whole, as is an integer too
            // large for 64 bits, which the parser delivers as a float.
            return std::unexpected(invalid_type(value, name));
    }
}

Json to_json(Timestamp time) {
    return Json(format_timestamp(time));
}

Json to_json(const Duration& duration) {
    // The keys must match those the Duration reader requires, since it denies all others.
    return Json{{"secs", duration.secs}, {"nanos", duration.nanos}};
}

std::expected<void, ReadError> Fields::read(const JsonValue& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, expecting_));
    // Clears the marks of an earlier read, so one Fields object can read several values in turn.
    for (auto& field : fields_) field.seen = false;
    for (const auto& member : value.members()) {
        Field* match = nullptr;
        for (auto& field : fields_)
            if (field.key == member.key) {
                match = &field;
                break;
            }
        if (!match) {
            if (deny_unknown_) {
                std::vector<std::string_view> keys;
                for (const auto& field : fields_) keys.push_back(field.key);
                return std::unexpected(ReadError::unknown_field(member.key, keys));
            }
            continue;
        }
        // Checked before the reader runs, so a second value never overwrites the first.
        if (match->seen) return std::unexpected(ReadError::duplicate(match->key));
        match->seen = true;
        // The reader may write straight into the bound variable, so when a later member fails,
        // earlier fields have already changed.
        auto ok = match->reader(member.value);
        if (!ok) return ok;
    }
    // Runs only after all members were read. With `command` and `args` required, {"args":[]}
    // reports the missing `command`, but {"args":3} reports the wrong type of `args` instead.
    for (const auto& field : fields_)
        if (field.required && !field.seen) return std::unexpected(ReadError::missing(field.key));
    return {};
}

// The result borrows from `value`: the name views its string and the body points into it, so
// `value` must outlive the Variant. The name is not checked here.
std::expected<Variant, ReadError> read_variant(const JsonValue& value, std::string_view expecting) {
    if (value.is_string()) return Variant{value.as_string(), nullptr};
    if (!value.is_object()) return std::unexpected(invalid_type(value, expecting));
    const auto& members = value.members();
    // Repeated keys count separately, so {"A":1,"A":2} is refused as a map with 2 members, just as
    // an empty map is with 0.
    if (members.size() != 1)
        return std::unexpected(ReadError{
            ReadError::Kind::Type, fmt::format("invalid type: map with {} members, expected {} as a map "
                                               "with exactly one member",
                                               members.size(), expecting)});
    return Variant{members.front().key, &members.front().value};
}

// The bare string "Name" has no body and is reported as a unit variant, whereas {"Name": null} has
// a body that is null and fails the object check below.
std::expected<void, ReadError> variant_object(const Variant& variant, std::string_view expecting) {
    if (!variant.body)
        return std::unexpected(ReadError{ReadError::Kind::Type,
                                         fmt::format("invalid type: unit variant, expected {}", expecting)});
    if (!variant.body->is_object()) return std::unexpected(invalid_type(*variant.body, expecting));
    return {};
}

}  // namespace tolvane::models
