#pragma once

// Strict reading and plain writing of stored records.
//
// Every stored record is read through `Fields`, so the rules for repeated, missing and unknown keys
// live here once:
//   - members are read in document order, each by its field's reader, and a value of the wrong type
//     fails at once;
//   - a key the record defines, given twice, fails with "duplicate field `{}`";
//   - keys the record does not define are skipped (unless the record denies them);
//   - after the object, the first missing required key in field order fails with "missing field `{}`";
//     every other missing key keeps the default the field was given.
//
// A record author writes one `read_json` overload beside the record (found by argument-dependent
// lookup, so lists, optionals and maps of the record work too) and one `to_json`:
//
//     struct SetupCommand {
//         std::string command;
//         std::vector<std::string> args;
//         bool shell = false;
//     };
//
//     std::expected<void, ReadError> read_json(const JsonValue& value, SetupCommand& out) {
//         Fields fields("struct SetupCommand");
//         fields.required("command", out.command);
//         fields.required("args", out.args);
//         fields.optional("shell", out.shell, false);   // a missing key takes this default
//         return fields.read(value);
//     }
//
//     Json to_json(const SetupCommand& c) { return Json{{"command", c.command}, {"args", c.args}}; }
//
// Callers then use `read_as<SetupCommand>(value)` or `read_text<SetupCommand>(text)`, both returning
// `std::expected<SetupCommand, ReadError>`, and `write_pretty(to_json(c))` for the stored text.
//
// Texts are parsed into `JsonValue`, a document that keeps every member of an object, repeated keys
// included, in document order (a plain `nlohmann::json` keeps only one of a repeated key). Parsing
// refuses documents nested deeper than `MAX_JSON_DEPTH`, so hostile input cannot exhaust the stack.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "models/duration.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// Writing side: records build ordered objects so their keys come out in declared order.
using Json = nlohmann::ordered_json;

// Why a stored value could not be read. `text()` is what the store shows after the file's path.
struct ReadError {
    enum class Kind {
        Syntax,     // not JSON, or something other than white space after the value
        TooDeep,    // nested deeper than MAX_JSON_DEPTH
        Type,       // a value of the wrong JSON type
        Missing,    // a required key is absent
        Duplicate,  // a key the record defines is given twice
        Unknown,    // an unknown variant, or a key a closed record does not allow
        Value,      // right type, unacceptable value (a bad UUID, a timestamp out of range, ...)
    };
    Kind kind;
    std::string message;

    std::string text() const { return message; }

    static ReadError syntax(std::string message) { return {Kind::Syntax, std::move(message)}; }
    static ReadError missing(std::string_view key);
    static ReadError duplicate(std::string_view key);
    static ReadError invalid_value(std::string message) { return {Kind::Value, std::move(message)}; }
    // "unknown variant `x`, expected one of `A`, `B`"
    static ReadError unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected);
    // "unknown field `x`, expected `a` or `b`"
    static ReadError unknown_field(std::string_view name, const std::vector<std::string_view>& expected);
};

// Deeper documents are refused when parsing; no stored record comes near this.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

struct JsonMember;

// A parsed JSON document that keeps every member of every object in document order.
class JsonValue {
  public:
    enum class Type { Null, Bool, Int, Uint, Float, String, Array, Object };
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;

    JsonValue() = default;
    explicit JsonValue(bool b) : data_(b) {}
    explicit JsonValue(std::int64_t i) : data_(i) {}
    explicit JsonValue(std::uint64_t u) : data_(u) {}
    explicit JsonValue(double d) : data_(d) {}
    explicit JsonValue(std::string s) : data_(std::move(s)) {}
    explicit JsonValue(Array a) : data_(std::move(a)) {}
    explicit JsonValue(Object o) : data_(std::move(o)) {}

    // An in-memory document (the board's setting lines hold these) read by the same rules.
    static JsonValue from(const Json& json);
    Json to_json() const;

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_string() const { return type() == Type::String; }
    bool is_object() const { return type() == Type::Object; }
    bool is_array() const { return type() == Type::Array; }

    // Accessors for the matching type only; asking for another type is a programming error.
    bool as_bool() const { return std::get<bool>(data_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Array& items() const { return std::get<Array>(data_); }
    const Object& members() const { return std::get<Object>(data_); }
    Array& items() { return std::get<Array>(data_); }
    Object& members() { return std::get<Object>(data_); }

    // How a value is named in errors: `string "x"`, `integer `3``, `map`, ...
    std::string describe() const;

  private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// One JSON value; only white space may follow it.
[[nodiscard]] std::expected<JsonValue, ReadError> parse_json(std::string_view text);

// Whether no bracket of the text, outside its strings, opens more than MAX_JSON_DEPTH levels deep.
// Copying, comparing, writing and dropping a `nlohmann` value recurse once a level, so text from outside
// the process is checked with this before it is parsed into one.
bool nested_within_limit(std::string_view text);

// `J::parse(text, nullptr, false)` for text from outside the process (a peer's messages, files a sandbox
// can write): discarded when it isn't JSON or is nested deeper than MAX_JSON_DEPTH.
template <class J = Json>
[[nodiscard]] J parse_bounded(std::string_view text) {
    if (!nested_within_limit(text)) return J(J::value_t::discarded);
    return J::parse(text, nullptr, false);
}

// "invalid type: string \"x\", expected a boolean"
ReadError invalid_type(const JsonValue& got, std::string_view expected);

// Stored form: two-space indentation, ": " after keys, no line ending after the last brace.
// Invalid UTF-8 in a string (process output, say) is written as U+FFFD rather than failing the write.
std::string write_pretty(const Json& json);
// No white space at all; equal values give byte-identical text.
std::string write_compact(const Json& json);

// ---- readers of the value types every record uses ----

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, bool& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::string& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, double& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Timestamp& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Duration& out);
// Paths are stored as their text.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::filesystem::path& out);
// Any JSON value kept as it is (documents the system stores without looking inside).
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Json& out);

// Containers of any readable type; declared before their definitions so they nest in each other.
template <class T>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::optional<T>& out);
template <class T>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::vector<T>& out);
template <class K, class V, class C>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::map<K, V, C>& out);

namespace detail {
[[nodiscard]] std::expected<void, ReadError> read_integer(const JsonValue& value, std::int64_t min,
                                                          std::uint64_t max, std::string_view name,
                                                          std::uint64_t& magnitude, bool& negative);
}

// Whole numbers of any width, refused when out of the type's range.
template <std::integral I>
requires(!std::same_as<I, bool>)
    [[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, I& out) {
    constexpr std::string_view name = std::is_signed_v<I> ? (sizeof(I) == 8   ? "i64"
                                                             : sizeof(I) == 4 ? "i32"
                                                             : sizeof(I) == 2 ? "i16"
                                                                              : "i8")
                                                          : (sizeof(I) == 8   ? "u64"
                                                             : sizeof(I) == 4 ? "u32"
                                                             : sizeof(I) == 2 ? "u16"
                                                                              : "u8");
    std::uint64_t magnitude = 0;
    bool negative = false;
    auto ok = detail::read_integer(value, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                                   static_cast<std::uint64_t>(std::numeric_limits<I>::max()), name, magnitude,
                                   negative);
    if (!ok) return ok;
    out = negative ? static_cast<I>(-static_cast<std::int64_t>(magnitude)) : static_cast<I>(magnitude);
    return {};
}

// Keys of stored maps: plain texts here; ids and enumerations bring their own `read_key` and
// `json_key(const K&) -> std::string`.
[[nodiscard]] inline std::expected<void, ReadError> read_key(std::string_view key, std::string& out) {
    out = key;
    return {};
}

// null reads as none.
template <class T>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    auto ok = read_json(value, inner);
    if (!ok) return ok;
    out = std::move(inner);
    return {};
}

template <class T>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::vector<T>& out) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.items().size());
    for (const auto& item : value.items()) {
        T element{};
        auto ok = read_json(item, element);
        if (!ok) return ok;
        items.push_back(std::move(element));
    }
    out = std::move(items);
    return {};
}

// A key that occurs twice in a map keeps the later value.
template <class K, class V, class C>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, std::map<K, V, C>& out) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    std::map<K, V, C> entries;
    for (const auto& member : value.members()) {
        K key{};
        auto key_ok = read_key(member.key, key);
        if (!key_ok) return key_ok;
        V element{};
        auto ok = read_json(member.value, element);
        if (!ok) return ok;
        entries.insert_or_assign(std::move(key), std::move(element));
    }
    out = std::move(entries);
    return {};
}

// ---- writers of the value types ----

Json to_json(Timestamp time);
Json to_json(const Duration& duration);
template <class T>
Json to_json(const std::optional<T>& value);
template <class T>
Json to_json(const std::vector<T>& items);
template <class K, class V, class C>
Json to_json(const std::map<K, V, C>& entries);

namespace detail {
template <class T>
Json element_json(const T& value) {
    if constexpr (requires { to_json(value); })
        return to_json(value);
    else
        return Json(value);
}
template <class K>
std::string key_text(const K& key) {
    if constexpr (std::is_convertible_v<const K&, std::string_view>)
        return std::string(key);
    else
        return json_key(key);  // the key type's own, found by argument-dependent lookup
}
}  // namespace detail

// none writes as null
template <class T>
Json to_json(const std::optional<T>& value) {
    return value ? detail::element_json(*value) : Json(nullptr);
}

template <class T>
Json to_json(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(detail::element_json(item));
    return out;
}

// Maps write their entries in the map's order (ascending key).
template <class K, class V, class C>
Json to_json(const std::map<K, V, C>& entries) {
    Json out = Json::object();
    for (const auto& [key, value] : entries) out[detail::key_text(key)] = detail::element_json(value);
    return out;
}

// ---- the strict record reader ----

// The fields of one record, declared in field order, then read from one object.
class Fields {
  public:
    using Reader = std::function<std::expected<void, ReadError>(const JsonValue&)>;

    // `expecting` names the record in the error for a value that is not an object: "struct Project".
    explicit Fields(std::string expecting) : expecting_(std::move(expecting)) {}

    // Must be present; read into `out`.
    template <class T>
    Fields& required(std::string_view key, T& out) {
        return add(key, true, [&out](const JsonValue& v) { return read_json(v, out); });
    }

    // May be absent; `out` then keeps the value it holds now.
    template <class T>
    Fields& optional(std::string_view key, T& out) {
        return add(key, false, [&out](const JsonValue& v) { return read_json(v, out); });
    }

    // May be absent; `out` then takes `fallback`.
    template <class T, class D>
    Fields& optional(std::string_view key, T& out, D&& fallback) {
        out = std::forward<D>(fallback);
        return optional(key, out);
    }

    // A field with a reader of its own (several accepted forms, a context the value needs, ...).
    Fields& required_with(std::string_view key, Reader reader) { return add(key, true, std::move(reader)); }
    Fields& optional_with(std::string_view key, Reader reader) { return add(key, false, std::move(reader)); }

    // Refuse keys no field declares ("unknown field `x`, expected ...") instead of skipping them.
    Fields& deny_unknown() {
        deny_unknown_ = true;
        return *this;
    }

    // Reads the members in document order; then reports the first missing required key.
    [[nodiscard]] std::expected<void, ReadError> read(const JsonValue& value);

    // The same, handing back `out` (the record the fields were bound to) on success.
    template <class T>
    [[nodiscard]] std::expected<T, ReadError> read(const JsonValue& value, T& out) {
        auto ok = read(value);
        if (!ok) return std::unexpected(std::move(ok.error()));
        return std::move(out);
    }

  private:
    struct Field {
        std::string key;
        bool required;
        Reader reader;
        bool seen = false;
    };
    Fields& add(std::string_view key, bool required, Reader reader) {
        fields_.push_back(Field{std::string(key), required, std::move(reader)});
        return *this;
    }

    std::string expecting_;
    std::vector<Field> fields_;
    bool deny_unknown_ = false;
};

// ---- enumerations ----

// One stored text of an enumeration value.
template <class E>
struct EnumText {
    std::string_view text;
    E value;
};

namespace detail {
ReadError unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);
}

// A unit enumeration stored as one of `names`; `aliases` are older texts also accepted.
template <class E, std::size_t N>
[[nodiscard]] std::expected<void, ReadError> read_enum(const JsonValue& value, E& out,
                                                       const EnumText<E> (&names)[N],
                                                       std::initializer_list<EnumText<E>> aliases = {}) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    const std::string& text = value.as_string();
    for (const auto& n : names)
        if (n.text == text) {
            out = n.value;
            return {};
        }
    for (const auto& n : aliases)
        if (n.text == text) {
            out = n.value;
            return {};
        }
    std::vector<std::string_view> expected;
    for (const auto& n : names) expected.push_back(n.text);
    return std::unexpected(detail::unknown_variant(text, expected));
}

// The same, also accepting the generic form of a value without data: {"Name": null}.
template <class E, std::size_t N>
[[nodiscard]] std::expected<void, ReadError> read_enum_or_unit(
    const JsonValue& value, E& out, const EnumText<E> (&names)[N],
    std::initializer_list<EnumText<E>> aliases = {}) {
    if (value.is_object() && value.members().size() == 1 && value.members().front().value.is_null())
        return read_enum(JsonValue(value.members().front().key), out, names, aliases);
    return read_enum(value, out, names, aliases);
}

// The stored text of an enumeration value (a value missing from the table is a programming error).
template <class E, std::size_t N>
std::string_view enum_text(E value, const EnumText<E> (&names)[N]) {
    for (const auto& n : names)
        if (n.value == value) return n.text;
    return {};
}

// An externally tagged value: {"Name": body}, or the bare string "Name" (then `body` is null).
struct Variant {
    std::string_view name;
    const JsonValue* body;
};
// The body of {"Name": {...}} for a variant that carries fields: an object, never the bare name.
[[nodiscard]] std::expected<void, ReadError> variant_object(const Variant& variant,
                                                            std::string_view expecting);
[[nodiscard]] std::expected<Variant, ReadError> read_variant(const JsonValue& value,
                                                             std::string_view expecting);

// ---- whole values ----

template <class T>
[[nodiscard]] std::expected<T, ReadError> read_as(const JsonValue& value) {
    T out{};
    auto ok = read_json(value, out);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// Parses `text` and reads it as one T.
template <class T>
[[nodiscard]] std::expected<T, ReadError> read_text(std::string_view text) {
    auto value = parse_json(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return read_as<T>(*value);
}

}  // namespace tolvane::models
