#pragma once
// Work items: the plan steps and feedback items agents work through, their ids and statuses, what each
// points at (anchors), and the names by which records refer to one finding of one review run.

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/evidence.hpp"
#include "models/finding.hpp"
#include "models/json.hpp"
#include "models/rare.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// ---- Item ids and statuses

struct ParseItemIdError {
    std::string given;  // exactly as passed in, before trimming
    std::string text() const;
    bool operator==(const ParseItemIdError&) const = default;
};

struct ItemId {
    enum class Form { Step, FeedbackItem };
    Form form;
    std::uint64_t number;

    static ItemId step(std::uint64_t number) { return {Form::Step, number}; }
    static ItemId feedback_item(std::uint64_t number) { return {Form::FeedbackItem, number}; }
    [[nodiscard]] static std::expected<ItemId, ParseItemIdError> from_str(std::string_view text);
    std::string text() const;  // "3", "F2"
    bool operator==(const ItemId&) const = default;
};

enum class ItemStatus { Pending, InProgress, Done, Skipped };

inline bool is_open(ItemStatus status) {
    return status == ItemStatus::Pending || status == ItemStatus::InProgress;
}
std::string_view name(ItemStatus status);

// ---- Places and text changes

struct Place {
    enum class Kind { Summary, Demonstration, BuildSummary, Caption, TextCaption, Suggestion, DesignNote };
    Kind kind;
    std::uint64_t number = 0;  // for every kind but Summary and BuildSummary
    bool operator==(const Place&) const = default;
};

struct TextChange {
    enum class Kind { Strike, Rewrite };
    Kind kind;
    std::string replacement = {};  // Rewrite only
    bool operator==(const TextChange&) const = default;
};

// ---- Finding references

// One finding of one run of a review check: the check's name, the run's completion time and the
// finding's position from 1.
struct FindingRef {
    std::string check;
    Timestamp run;
    std::uint64_t number = 0;
    bool operator==(const FindingRef&) const = default;
};

struct FindingNoted {
    FindingRef ref;
    Finding finding;  // as it read when noted
    bool operator==(const FindingNoted&) const = default;
};

// ---- Anchors

struct DesignNoted {
    std::uint64_t design = 0;
    std::string title;
    std::string state;
    std::uint32_t round = 0;
    Screenshot screenshot;
    bool operator==(const DesignNoted&) const = default;
};

struct CodeAnchor {
    std::string path;
    std::uint32_t line = 0;
    bool removed = false;
    std::string code;
    bool operator==(const CodeAnchor&) const = default;
};
struct PreviewAnchor {
    Screenshot screenshot;
    bool operator==(const PreviewAnchor&) const = default;
};
struct PlanAnchor {
    std::uint64_t entry = 0;  // among all of the plan's entries, from 0
    std::optional<std::uint64_t> step = {};
    std::string quote;
    bool operator==(const PlanAnchor&) const = default;
};
struct CheckAnchor {
    std::string name;
    bool operator==(const CheckAnchor&) const = default;
};
struct FileAnchor {
    std::string path;
    bool operator==(const FileAnchor&) const = default;
};
struct TextAnchor {
    Place place;
    std::string quote;  // empty for the text as a whole
    bool operator==(const TextAnchor&) const = default;
};

// A value holder that keeps a larger record out of line but copies and compares like a value.
template <class T>
class Boxed {
  public:
    Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : value_(std::make_unique<T>(*other.value_)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = std::make_unique<T>(*other.value_);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return value_.get(); }
    T* operator->() { return value_.get(); }
    bool operator==(const Boxed& other) const { return *value_ == *other.value_; }

  private:
    std::unique_ptr<T> value_;
};

using Anchor = std::variant<CodeAnchor, PreviewAnchor, PlanAnchor, CheckAnchor, FileAnchor,
                            Boxed<DesignNoted>, TextAnchor, Boxed<FindingNoted>>;

// ---- Work items

struct WorkItem {
    std::string title = {};
    std::string description = {};
    ItemStatus status = ItemStatus::Pending;
    Rare<std::string> reason = {};
    Rare<std::string> reply = {};
    std::optional<std::string> commit = {};
    Rare<Anchor> anchor = {};
    Rare<TextChange> change = {};
    bool approved = false;
    std::vector<std::uint64_t> steps = {};

    static WorkItem about(std::string title, std::optional<Anchor> anchor);
    bool operator==(const WorkItem&) const = default;
};

// ---- Stored forms

Json to_json(ItemStatus status);
Json to_json(const Place& place);
Json to_json(const TextChange& change);
Json to_json(const FindingRef& ref);
Json to_json(const FindingNoted& noted);
Json to_json(const DesignNoted& noted);
Json to_json(const Anchor& anchor);
Json to_json(const WorkItem& item);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, ItemStatus& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Place& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, TextChange& out);
// From its object, or from the array [check, run, number].
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, FindingRef& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, FindingNoted& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, DesignNoted& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Anchor& out);
// Reads the stored form: an item without a title takes its description as the title.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, WorkItem& out);

}  // namespace tolvane::models
