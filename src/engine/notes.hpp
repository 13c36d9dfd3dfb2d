#pragma once

// One note of the feedback a user sends on a task: a remark on something they looked at, an approval,
// the answer to one of the plan's decisions, or a request to draw a design again. The engine turns each
// into one feedback item; only the board's kept draft files store notes, in the JSON form below.
//
//     NewNote note = NewNote::Check{.name = "unit", .text = "still flaky"};
//     says_something(note)                       // true: the remark isn't blank
//     write_compact(to_json(note))               // {"Check":{"name":"unit","text":"still flaky"}}
//     read_note(parse_json(text).value())        // strict: "missing field `text`", "duplicate field `...`"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/decision.hpp"
#include "models/evidence.hpp"
#include "models/item.hpp"
#include "models/json.hpp"

namespace tolvane::engine::jobs {

struct CodeNote {
    std::string path;
    std::uint32_t line = 0;
    bool removed = false;
    std::string code;
    std::string text;
    bool operator==(const CodeNote&) const = default;
};
struct PreviewNote {
    std::string png;  // the picture's bytes
    std::string url;
    std::string text;
    bool operator==(const PreviewNote&) const = default;
};
struct PresentedNote {
    models::Screenshot screenshot;
    std::string text;
    bool operator==(const PresentedNote&) const = default;
};
struct PlanNote {
    std::uint64_t entry = 0;
    std::optional<std::uint64_t> step = {};
    std::string quote;
    std::string text;
    std::optional<models::TextChange> change = {};
    bool operator==(const PlanNote&) const = default;
};
struct CheckNote {
    std::string name;
    std::string text;
    bool operator==(const CheckNote&) const = default;
};
struct FileNote {
    std::string path;
    std::string text;
    bool operator==(const FileNote&) const = default;
};
struct TextNote {
    models::Place place;
    std::string quote;
    std::string text;
    std::optional<models::TextChange> change = {};
    bool operator==(const TextNote&) const = default;
};
struct DesignNote {
    std::uint64_t design = 0;
    std::string title;
    std::string state;
    std::uint32_t round = 0;
    std::string png;
    std::string url;
    std::string text;
    bool operator==(const DesignNote&) const = default;
};
struct FindingNote {
    models::FindingNoted noted;
    std::string text;
    bool operator==(const FindingNote&) const = default;
};
struct ApprovedNote {
    models::Anchor anchor;
    bool operator==(const ApprovedNote&) const = default;
};
struct DecisionNote {
    std::uint64_t number = 0;  // D1 is 1
    models::Choice choice;
    bool operator==(const DecisionNote&) const = default;
};
struct RedrawNote {
    std::uint64_t design = 0;
    std::string title;
    bool operator==(const RedrawNote&) const = default;
};

struct NewNote {
    using Code = CodeNote;
    using Preview = PreviewNote;
    using Presented = PresentedNote;
    using Plan = PlanNote;
    using Check = CheckNote;
    using File = FileNote;
    using Text = TextNote;
    using Design = DesignNote;
    using Finding = FindingNote;
    using Approved = ApprovedNote;
    using Decision = DecisionNote;
    using Redraw = RedrawNote;

    std::variant<Code, Preview, Presented, Plan, Check, File, Text, Design, Finding, Approved, Decision,
                 Redraw>
        value;

    template <class T>
    NewNote(T note) : value(std::move(note)) {}

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const NewNote&) const = default;
};

// Whether the note gives the agent anything to act on: a remark that isn't blank, a strike or rewrite
// of plan or text words, or a finding, approval, decision or redraw, which say something by being there.
bool says_something(const NewNote& note);

// The pictures' bytes as one base64 string (standard alphabet, always padded), and back: canonical
// padding and no stray bits in the last character, or the decoder's message.
namespace png_base64 {
std::string serialize(std::string_view bytes);
[[nodiscard]] std::expected<std::string, std::string> deserialize(std::string_view text);
}  // namespace png_base64

// {"Variant":{fields in order}}, every field written, an absent one as null.
models::Json to_json(const NewNote& note);
// Fields in any order and members it doesn't define skipped; `step` and `change` may be missing.
[[nodiscard]] std::expected<NewNote, models::ReadError> read_note(const models::JsonValue& value);

}  // namespace tolvane::engine::jobs
