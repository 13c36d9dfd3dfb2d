#pragma once

// Tool input records: one description of a record's fields gives both its JSON Schema (draft 2020-12,
// what a tool server publishes) and its strict reader (what a tool call's arguments go through).
//
//     struct Step { std::string title; std::optional<std::string> details; };
//     struct ProposePlan { std::string summary; std::vector<Step> steps; std::uint32_t round = 1; };
//
//     template <> struct RecordInfo<Step> {
//         static constexpr std::string_view name = "Step";
//         static constexpr std::string_view description = "One step of the plan.";
//         static void fields(auto& f, Step& r) {
//             f.required("title", r.title, "A brief title in plain words.");
//             f.optional("details", r.details, "The technical details.");
//         }
//     };
//     template <> struct RecordInfo<ProposePlan> { ... f.defaulted("round", r.round, 1u, "..."); ... };
//
//     Json schema = schema_of<ProposePlan>();      // $schema, title, properties in field order, $defs
//     auto plan = read_record<ProposePlan>(args);  // std::expected<ProposePlan, models::ReadError>
//
// Reading follows the strict reader of `models/json.hpp` ("missing field `x`", "duplicate field `x`",
// "invalid type: ..., expected ..."); a record may also be given as an array of its fields in order
// ("invalid length 1, expected struct Step with 2 elements"). Enumerations described by `EnumInfo`
// read as one of their texts ("unknown variant `x`, expected one of `a`, `b`") and write each value
// with its own description.

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/json.hpp"

namespace tolvane::agent::protocol {

using Json = nlohmann::ordered_json;
using models::JsonValue;
using models::ReadError;

inline constexpr std::string_view SCHEMA_DRAFT = "https://json-schema.org/draft/2020-12/schema";

// The most bytes one text of a record may hold. What agents give through tools is kept in records the
// store must read back whole; a longer text is refused while reading, naming this bound.
inline constexpr std::size_t MAX_TEXT_BYTES = 1u << 20;

// Specialise for each record: `name`, `description` (may be empty) and `fields(f, record)` calling
// `f.required`, `f.optional` (for `std::optional` fields) and `f.defaulted` in field order. Set
// `static constexpr bool deny_unknown = true` to refuse keys the record doesn't define.
template <class T>
struct RecordInfo;

// One value of an enumeration: its text and its description.
template <class E>
struct EnumValue {
    std::string_view text;
    E value;
    std::string_view description;
};

// Specialise for each enumeration: `name`, `description` and `values`, an array of `EnumValue<E>`.
template <class E>
struct EnumInfo;

// Specialise for a type with a schema of its own (a tagged variant, say): `static Json
// schema(SchemaWriter&)`; it is read by its `read_json` overload.
template <class T>
struct SchemaInfo;

template <class T>
concept Record = requires {
    RecordInfo<T>::name;
};
template <class T>
concept Enumeration = requires {
    EnumInfo<T>::values;
};
template <class T>
concept CustomSchema = requires {
    &SchemaInfo<T>::schema;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Writes schemas, collecting named types under `$defs` once each, in the order first met.
class SchemaWriter {
  public:
    template <class T>
    Json schema();

    // The root schema of record T.
    template <Record T>
    Json root();

    Json& defs() { return defs_; }

  private:
    template <Record T>
    Json record_body();
    template <class T>
    Json named(std::string_view name, auto make);

    Json defs_ = Json::object();
    std::set<std::string, std::less<>> started_;
    std::string root_;
};

template <Record T>
Json schema_of() {
    SchemaWriter writer;
    return writer.root<T>();
}

// ---- reading ----

template <class T>
[[nodiscard]] std::expected<void, ReadError> read_value(const JsonValue& value, T& out);

template <Record T>
[[nodiscard]] std::expected<T, ReadError> read_record(const JsonValue& value) {
    T out{};
    auto ok = read_value(value, out);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

namespace detail {

// Collects the fields of a record for reading from an object.
class ObjectFields {
  public:
    explicit ObjectFields(std::string expecting) : fields_(std::move(expecting)) {}

    template <class T>
    void required(std::string_view key, T& out, std::string_view = {}) {
        fields_.required_with(key, [&out, key](const JsonValue& v) { return at_field(key, v, out); });
    }
    template <class T>
    void optional(std::string_view key, std::optional<T>& out, std::string_view = {}) {
        out.reset();
        fields_.optional_with(key, [&out, key](const JsonValue& v) { return at_field(key, v, out); });
    }
    template <class T, class D>
    void defaulted(std::string_view key, T& out, D&& fallback, std::string_view = {}) {
        out = std::forward<D>(fallback);
        fields_.optional_with(key, [&out, key](const JsonValue& v) { return at_field(key, v, out); });
    }
    models::Fields& fields() { return fields_; }

  private:
    template <class T>
    static std::expected<void, ReadError> at_field(std::string_view key, const JsonValue& v, T& out);

    models::Fields fields_;
};

// The error of a field or element that failed to read, naming where it is: "field `steps[1].title`:
// invalid type: integer `5`, expected a string". `key` is a field's name or an element's "[i]".
ReadError within(std::string_view key, ReadError error);

template <class T>
std::expected<void, ReadError> ObjectFields::at_field(std::string_view key, const JsonValue& v, T& out) {
    auto ok = read_value(v, out);
    if (!ok) return std::unexpected(within(key, std::move(ok.error())));
    return {};
}

// Reads the fields of a record from an array, in field order.
class ArrayFields {
  public:
    ArrayFields(const JsonValue::Array& items, std::string expecting, std::size_t count)
        : items_(items), expecting_(std::move(expecting)), count_(count) {}

    template <class T>
    void required(std::string_view key, T& out, std::string_view = {}) {
        next(key, out);
    }
    template <class T>
    void optional(std::string_view key, std::optional<T>& out, std::string_view = {}) {
        next(key, out);
    }
    // A field with a default takes it when the array ends before it, as a key left out would.
    template <class T, class D>
    void defaulted(std::string_view key, T& out, D&& fallback, std::string_view = {}) {
        if (!error_ && index_ >= items_.size()) {
            out = std::forward<D>(fallback);
            ++field_;
            return;
        }
        next(key, out);
    }
    std::expected<void, ReadError> result() const;

  private:
    template <class T>
    void next(std::string_view key, T& out);
    ReadError short_of() const;

    const JsonValue::Array& items_;
    std::string expecting_;
    std::size_t count_;
    std::size_t index_ = 0;  // the next element to read
    std::size_t field_ = 0;  // the next field, which a missing element is named by
    std::optional<ReadError> error_;
};

template <class T>
void ArrayFields::next(std::string_view key, T& out) {
    if (error_) return;
    if (index_ >= items_.size()) {
        error_ = short_of();
        return;
    }
    ++field_;
    auto ok = read_value(items_[index_++], out);
    if (!ok) error_ = within(key, std::move(ok.error()));
}

// "invalid value: a text of 2000000 bytes, expected at most 1048576 bytes (1 MiB)"
ReadError text_too_long(std::size_t length);

// Counts a record's fields.
struct FieldCount {
    std::size_t count = 0;
    void required(std::string_view, auto&, std::string_view = {}) { ++count; }
    void optional(std::string_view, auto&, std::string_view = {}) { ++count; }
    void defaulted(std::string_view, auto&, auto&&, std::string_view = {}) { ++count; }
};

ReadError too_long(std::size_t length);
ReadError unknown_enum(std::string_view text, const std::vector<std::string_view>& expected);

// Writes a record's properties and its required list.
class PropertyWriter {
  public:
    explicit PropertyWriter(SchemaWriter& writer) : writer_(writer) {}

    template <class T>
    void required(std::string_view key, T&, std::string_view description = {}) {
        add(key, writer_.schema<T>(), description);
        required_.push_back(std::string(key));
    }
    template <class T>
    void optional(std::string_view key, std::optional<T>&, std::string_view description = {}) {
        add(key, writer_.schema<std::optional<T>>(), description);
    }
    template <class T, class D>
    void defaulted(std::string_view key, T&, D&& fallback, std::string_view description = {}) {
        Json schema = writer_.schema<T>();
        add(key, std::move(schema), description);
        properties_[std::string(key)]["default"] = default_json(T(std::forward<D>(fallback)));
    }

    Json properties_ = Json::object();
    Json required_ = Json::array();

  private:
    void add(std::string_view key, Json schema, std::string_view description);
    template <class T>
    static Json default_json(const T& value);
    // Writes a record's fields, for a default that holds records.
    struct RecordValue {
        Json out = Json::object();
        void required(std::string_view key, const auto& value, std::string_view = {}) {
            out[std::string(key)] = default_json(value);
        }
        void optional(std::string_view key, const auto& value, std::string_view = {}) {
            out[std::string(key)] = default_json(value);
        }
        void defaulted(std::string_view key, const auto& value, auto&&, std::string_view = {}) {
            out[std::string(key)] = default_json(value);
        }
    };

    SchemaWriter& writer_;
};

template <class T>
Json PropertyWriter::default_json(const T& value) {
    if constexpr (Enumeration<T>) {
        for (const auto& v : EnumInfo<T>::values)
            if (v.value == value) return Json(v.text);
        return Json(nullptr);
    } else if constexpr (IsVector<T>::value) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(default_json(item));
        return out;
    } else if constexpr (IsOptional<T>::value) {
        return value ? default_json(*value) : Json(nullptr);
    } else if constexpr (Record<T>) {
        RecordValue writer;
        T copy = value;
        RecordInfo<T>::fields(writer, copy);
        return std::move(writer.out);
    } else if constexpr (requires { to_json(value); }) {
        return to_json(value);
    } else {
        return Json(value);
    }
}

// A schema that also allows null.
Json nullable(Json schema);

}  // namespace detail

template <class T>
std::expected<void, ReadError> read_value(const JsonValue& value, T& out) {
    if constexpr (Record<T>) {
        using Info = RecordInfo<T>;
        std::string expecting = "struct " + std::string(Info::name);
        if (value.is_array()) {
            detail::FieldCount counter;
            T probe{};
            Info::fields(counter, probe);
            detail::ArrayFields fields(value.items(), expecting, counter.count);
            Info::fields(fields, out);
            return fields.result();
        }
        detail::ObjectFields fields(expecting);
        Info::fields(fields, out);
        if constexpr (requires { Info::deny_unknown; }) {
            if (Info::deny_unknown) fields.fields().deny_unknown();
        }
        return fields.fields().read(value);
    } else if constexpr (Enumeration<T>) {
        if (!value.is_string()) return std::unexpected(models::invalid_type(value, "a string"));
        std::vector<std::string_view> expected;
        for (const auto& v : EnumInfo<T>::values) {
            if (v.text == value.as_string()) {
                out = v.value;
                return {};
            }
            expected.push_back(v.text);
        }
        return std::unexpected(detail::unknown_enum(value.as_string(), expected));
    } else if constexpr (IsOptional<T>::value) {
        if (value.is_null()) {
            out.reset();
            return {};
        }
        typename T::value_type inner{};
        auto ok = read_value(value, inner);
        if (!ok) return ok;
        out = std::move(inner);
        return {};
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return std::unexpected(models::invalid_type(value, "a sequence"));
        T items;
        items.reserve(value.items().size());
        for (const auto& item : value.items()) {
            typename T::value_type element{};
            auto ok = read_value(item, element);
            if (!ok)
                return std::unexpected(
                    detail::within(fmt::format("[{}]", items.size()), std::move(ok.error())));
            items.push_back(std::move(element));
        }
        out = std::move(items);
        return {};
    } else if constexpr (std::same_as<T, std::string>) {
        if (value.is_string() && value.as_string().size() > MAX_TEXT_BYTES)
            return std::unexpected(detail::text_too_long(value.as_string().size()));
        using models::read_json;
        return read_json(value, out);
    } else {
        using models::read_json;
        return read_json(value, out);
    }
}

// ---- schemas of the value types ----

template <class T>
Json SchemaWriter::schema() {
    if constexpr (Record<T>) {
        return named<T>(RecordInfo<T>::name, [this] { return record_body<T>(); });
    } else if constexpr (Enumeration<T>) {
        return named<T>(EnumInfo<T>::name, [] {
            Json one_of = Json::array();
            for (const auto& v : EnumInfo<T>::values) {
                Json option = {{"type", "string"}, {"const", v.text}};
                if (!v.description.empty()) option["description"] = v.description;
                one_of.push_back(std::move(option));
            }
            Json body = Json::object();
            if (!EnumInfo<T>::description.empty()) body["description"] = EnumInfo<T>::description;
            body["oneOf"] = std::move(one_of);
            return body;
        });
    } else if constexpr (CustomSchema<T>) {
        return SchemaInfo<T>::schema(*this);
    } else if constexpr (IsOptional<T>::value) {
        return detail::nullable(schema<typename T::value_type>());
    } else if constexpr (IsVector<T>::value) {
        return Json{{"type", "array"}, {"items", schema<typename T::value_type>()}};
    } else if constexpr (std::same_as<T, std::string>) {
        return Json{{"type", "string"}};
    } else if constexpr (std::same_as<T, bool>) {
        return Json{{"type", "boolean"}};
    } else if constexpr (std::integral<T>) {
        Json out{{"type", "integer"}};
        if constexpr (std::is_unsigned_v<T>) out["minimum"] = 0;
        return out;
    } else if constexpr (std::floating_point<T>) {
        return Json{{"type", "number"}};
    } else if constexpr (std::same_as<T, Json>) {
        return Json(true);  // any value
    } else {
        static_assert(sizeof(T) == 0, "no schema for this type: give it RecordInfo, EnumInfo or SchemaInfo");
    }
}

template <class T>
Json SchemaWriter::named(std::string_view name, auto make) {
    std::string key(name);
    if (key == root_) return Json{{"$ref", "#"}};
    if (!started_.contains(key)) {
        started_.insert(key);
        defs_[key] = nullptr;  // holds the place, so the definitions keep the order first met
        Json body = make();
        defs_[key] = std::move(body);
    }
    return Json{{"$ref", "#/$defs/" + key}};
}

template <Record T>
Json SchemaWriter::record_body() {
    using Info = RecordInfo<T>;
    detail::PropertyWriter writer(*this);
    T probe{};
    Info::fields(writer, probe);
    Json body = Json::object();
    if (!Info::description.empty()) body["description"] = Info::description;
    body["type"] = "object";
    body["properties"] = std::move(writer.properties_);
    if (!writer.required_.empty()) body["required"] = std::move(writer.required_);
    if constexpr (requires { Info::deny_unknown; }) {
        if (Info::deny_unknown) body["additionalProperties"] = false;
    }
    return body;
}

template <Record T>
Json SchemaWriter::root() {
    root_ = RecordInfo<T>::name;  // a root that refers to itself points at "#"
    Json body = record_body<T>();
    Json out = Json::object();
    out["$schema"] = SCHEMA_DRAFT;
    out["title"] = RecordInfo<T>::name;
    for (auto& [key, value] : body.items()) out[key] = value;
    if (!defs_.empty()) out["$defs"] = defs_;
    return out;
}

}  // namespace tolvane::agent::protocol
