/*
 * Turns work items and the records inside them into JSON and back, and parses and prints the ids
 * people use to name items. Writing and reading are paired overloads of to_json and read_json, so
 * a key or name changed in one has to change in the other, or stored data stops loading. Writing
 * nests: a work item writes its anchor, which writes its place, screenshot or finding. Choices
 * between kinds are stored as a bare name when they carry nothing and as a one-member object, name
 * to content, when they do. Readers return the first error they meet, and name tables shared by
 * both directions keep the spellings in step.
 */
#include "models/item.hpp"

#include <fmt/format.h>

#include <charconv>

#include "models/quoted.hpp"
#include "models/text.hpp"

namespace tolvane::models {

// ---- Item ids and statuses

std::string ParseItemIdError::text() const {
    return fmt::format("{} isn't an item: steps are numbered 1, 2\u2026, and feedback items F1, F2\u2026",
                       quote(given));
}

// Accepts surrounding space, either case of F and one plus sign after it, so " f+2 " becomes
// feedback item 2 and "+3" becomes step 3. The plus is looked for after the letter, so "+F2"
// fails: once the plus is gone, the F that remains isn't a digit. Leading zeros are dropped by the
// parse, and "007" prints back as "7".
std::expected<ItemId, ParseItemIdError> ItemId::from_str(std::string_view text) {
    auto rest = trim(text);
    auto form = Form::Step;
    if (!rest.empty() && (rest.front() == 'F' || rest.front() == 'f')) {
        form = Form::FeedbackItem;
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    std::uint64_t number = 0;
    // Checked before the conversion so that an empty rest, as from "F" alone, a second sign or a
    // space between letter and number is refused here. What reaches from_chars is then one or more
    // digits and nothing else.
    bool digits_only =
        !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits_only) return std::unexpected(ParseItemIdError{std::string(text)});
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // With digits guaranteed, the conversion can still fail on a number too large for 64 bits,
    // such as 18446744073709551616. Zero is refused because numbering starts at 1.
    if (ec != std::errc{} || end != rest.data() + rest.size() || number == 0) {
        return std::unexpected(ParseItemIdError{std::string(text)});
    }
    return ItemId{form, number};
}

// Gives the canonical spelling, which from_str reads back to an equal id for any number from 1 up.
std::string ItemId::text() const {
    return form == Form::FeedbackItem ? fmt::format("F{}", number) : fmt::format("{}", number);
}

namespace {

// Used for writing and for reading, so these strings are the stored spelling. Renaming one makes
// items already stored under the old name unreadable, and a new status needs a row here.
constexpr EnumText<ItemStatus> STATUS_NAMES[] = {
    {"Pending", ItemStatus::Pending},
    {"InProgress", ItemStatus::InProgress},
    {"Done", ItemStatus::Done},
    {"Skipped", ItemStatus::Skipped},
};

}  // namespace

std::string_view name(ItemStatus status) {
    return enum_text(status, STATUS_NAMES);
}

Json to_json(ItemStatus status) {
    return Json(std::string(name(status)));
}

// The status may come as a bare name or as a name with a null body, so both "Done" and {"Done":
// null} are read, while {"Done": 1} is refused as having content a plain status can't hold.
std::expected<void, ReadError> read_json(const JsonValue& value, ItemStatus& out) {
    auto variant = read_variant(value, "enum ItemStatus");
    if (!variant) return std::unexpected(variant.error());
    if (variant->body && !variant->body->is_null())
        return std::unexpected(invalid_type(*variant->body, "unit variant"));
    // The name is wrapped as a JSON value again because read_enum takes one. It does the lookup in
    // the table and supplies the error for a name that isn't there.
    JsonValue name_value{std::string(variant->name)};
    return read_enum(name_value, out, STATUS_NAMES);
}

// ---- Places and text changes

namespace {

struct PlaceName {
    std::string_view text;
    Place::Kind kind;
    // True when the place is stored with its number, as {"Caption": 3}; false when the name alone
    // says it all, as "Summary". Both to_json and read_json choose the form by this flag.
    bool carries;
};
constexpr PlaceName PLACE_NAMES[] = {
    {"Summary", Place::Kind::Summary, false},           {"Demonstration", Place::Kind::Demonstration, true},
    {"BuildSummary", Place::Kind::BuildSummary, false}, {"Caption", Place::Kind::Caption, true},
    {"TextCaption", Place::Kind::TextCaption, true},    {"Suggestion", Place::Kind::Suggestion, true},
    {"DesignNote", Place::Kind::DesignNote, true},
};

const PlaceName& place_name(Place::Kind kind) {
    for (const auto& n : PLACE_NAMES)
        if (n.kind == kind) return n;
    // Not reached while each kind has a row in the table, as all seven do now. A kind added
    // without one would be written as "Summary" and read back as a different place, so add the row
    // together with the kind.
    return PLACE_NAMES[0];
}

ReadError unknown(std::string_view name, std::initializer_list<std::string_view> expected) {
    return ReadError::unknown_variant(name, expected);
}

}  // namespace

// The number of a place that doesn't carry one is dropped in writing and comes back as 0. Such a
// place should be built with 0 if it is to compare equal after a round trip.
Json to_json(const Place& place) {
    const auto& n = place_name(place.kind);
    if (!n.carries) return Json(std::string(n.text));
    Json out = Json::object();
    out[std::string(n.text)] = place.number;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Place& out) {
    auto variant = read_variant(value, "enum Place");
    if (!variant) return std::unexpected(variant.error());
    for (const auto& n : PLACE_NAMES) {
        if (n.text != variant->name) continue;
        // A place without a number follows the same rule as a status: no body or a null one. A
        // number given to it, as in {"Summary": 2}, is an error and isn't ignored.
        if (!n.carries) {
            if (variant->body && !variant->body->is_null()) {
                return std::unexpected(invalid_type(*variant->body, "unit variant"));
            }
            out = Place{n.kind, 0};
            return {};
        }
        // The bare name of a numbered place, such as "Caption", is refused, since there is no
        // number to fall back on. The error describes the whole value because there is no body to
        // describe.
        if (!variant->body) return std::unexpected(invalid_type(value, "newtype variant"));
        // Read into a local first, so that a bad number leaves the caller's place as it was.
        std::uint64_t number = 0;
        auto ok = read_json(*variant->body, number);
        if (!ok) return ok;
        out = Place{n.kind, number};
        return {};
    }
    // This list repeats the names of PLACE_NAMES by hand for the error message. A kind added to
    // the table belongs here too, or the message will leave out a name that is accepted.
    return std::unexpected(unknown(variant->name, {"Summary", "Demonstration", "BuildSummary", "Caption",
                                                   "TextCaption", "Suggestion", "DesignNote"}));
}

Json to_json(const TextChange& change) {
    // A strike has nothing to add, so any replacement text in it isn't written. A rewrite to "new"
    // is stored as {"Rewrite": "new"}.
    if (change.kind == TextChange::Kind::Strike) return Json("Strike");
    Json out = Json::object();
    out["Rewrite"] = change.replacement;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, TextChange& out) {
    auto variant = read_variant(value, "enum TextChange");
    if (!variant) return std::unexpected(variant.error());
    if (variant->name == "Strike") {
        if (variant->body && !variant->body->is_null()) {
            return std::unexpected(invalid_type(*variant->body, "unit variant"));
        }
        out = TextChange{TextChange::Kind::Strike, {}};
        return {};
    }
    if (variant->name == "Rewrite") {
        // A rewrite must bring its text: the bare name "Rewrite" is an error and isn't taken as a
        // rewrite to nothing.
        if (!variant->body) return std::unexpected(invalid_type(value, "newtype variant"));
        std::string replacement;
        auto ok = read_json(*variant->body, replacement);
        if (!ok) return ok;
        out = TextChange{TextChange::Kind::Rewrite, std::move(replacement)};
        return {};
    }
    return std::unexpected(unknown(variant->name, {"Strike", "Rewrite"}));
}

// ---- Finding references

Json to_json(const FindingRef& ref) {
    Json out = Json::object();
    out["check"] = ref.check;
    out["run"] = to_json(ref.run);
    out["number"] = ref.number;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, FindingRef& out) {
    // The array form has no keys, so position alone decides the meaning: check, run, number. The
    // length is tested first because the three reads below index the array directly.
    if (value.is_array()) {
        const auto& items = value.items();
        if (items.size() != 3) {
            return std::unexpected(ReadError{
                ReadError::Kind::Value, fmt::format("invalid length {}, expected struct FindingRef with 3 "
                                                    "elements",
                                                    items.size())});
        }
        // These reads go straight into the caller's record. If the run is malformed, the check's
        // name has already been replaced, so the record shouldn't be used after an error.
        if (auto ok = read_json(items[0], out.check); !ok) return ok;
        if (auto ok = read_json(items[1], out.run); !ok) return ok;
        return read_json(items[2], out.number);
    }
    Fields fields("struct FindingRef");
    fields.required("check", out.check).required("run", out.run).required("number", out.number);
    return fields.read(value);
}

// The finding is added beside the reference's own keys and not around them, giving one flat object
// with check, run, number and finding. The reader below binds all four at one level to match, so a
// key added to FindingRef must be added there as well.
Json to_json(const FindingNoted& noted) {
    Json out = to_json(noted.ref);
    out["finding"] = to_json(noted.finding);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, FindingNoted& out) {
    // The finding is reported missing before the reference's own keys.
    Fields fields("struct FindingNoted");
    fields.required("finding", out.finding)
        .required("check", out.ref.check)
        .required("run", out.ref.run)
        .required("number", out.ref.number);
    return fields.read(value);
}

// ---- Anchors

Json to_json(const DesignNoted& noted) {
    Json out = Json::object();
    out["design"] = noted.design;
    out["title"] = noted.title;
    out["state"] = noted.state;
    out["round"] = noted.round;
    out["screenshot"] = to_json(noted.screenshot);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, DesignNoted& out) {
    Fields fields("struct DesignNoted");
    fields.required("design", out.design)
        .required("title", out.title)
        .required("state", out.state)
        .required("round", out.round)
        .required("screenshot", out.screenshot);
    return fields.read(value);
}

namespace {

// Indexed by the variant's position, so the order must be that of the alternatives in Anchor:
// Boxed<DesignNoted> is at index 5, and the name at 5 is "Design". Inserting an alternative in the
// middle without doing the same here would store the later anchors under wrong names.
constexpr std::string_view ANCHOR_NAMES[] = {"Code", "Preview", "Plan", "Check",
                                             "File", "Design",  "Text", "Finding"};

// Writes the inside of an anchor; to_json(const Anchor&) puts the name around it. std::visit needs
// an overload for each alternative, so a new kind of anchor needs one here as well as a name
// above.
struct AnchorBody {
    Json operator()(const CodeAnchor& a) const {
        Json out = Json::object();
        out["path"] = a.path;
        out["line"] = a.line;
        out["removed"] = a.removed;
        out["code"] = a.code;
        return out;
    }
    Json operator()(const PreviewAnchor& a) const {
        Json out = Json::object();
        out["screenshot"] = to_json(a.screenshot);
        return out;
    }
    Json operator()(const PlanAnchor& a) const {
        Json out = Json::object();
        out["entry"] = a.entry;
        // A missing step is written as an explicit null, unlike the optional fields of a work
        // item, which are left out. The reader registers the key as optional, with no step as the
        // default.
        out["step"] = a.step ? Json(*a.step) : Json(nullptr);
        out["quote"] = a.quote;
        return out;
    }
    Json operator()(const CheckAnchor& a) const {
        Json out = Json::object();
        out["name"] = a.name;
        return out;
    }
    Json operator()(const FileAnchor& a) const {
        Json out = Json::object();
        out["path"] = a.path;
        return out;
    }
    // Boxing affects only how the record is held in memory. The stored form is that of the record
    // itself, so boxing or unboxing an alternative doesn't change the data.
    Json operator()(const Boxed<DesignNoted>& a) const { return to_json(*a); }
    Json operator()(const TextAnchor& a) const {
        Json out = Json::object();
        out["place"] = to_json(a.place);
        out["quote"] = a.quote;
        return out;
    }
    Json operator()(const Boxed<FindingNoted>& a) const { return to_json(*a); }
};

// The caller has already bound the members of `record` to `fields`, so reading the fields fills
// the record. It is moved into the anchor only on success, which leaves the caller's anchor
// untouched when a field is missing or malformed.
template <class T>
std::expected<void, ReadError> read_anchor_body(const JsonValue& body, Anchor& out, Fields& fields,
                                                T& record) {
    auto ok = fields.read(body);
    if (!ok) return ok;
    out = std::move(record);
    return {};
}

}  // namespace

Json to_json(const Anchor& anchor) {
    Json out = Json::object();
    out[std::string(ANCHOR_NAMES[anchor.index()])] = std::visit(AnchorBody{}, anchor);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Anchor& out) {
    // Every variant carries fields, so only the one-member object form is accepted.
    if (!value.is_object()) return std::unexpected(invalid_type(value, "enum Anchor"));
    auto variant = read_variant(value, "enum Anchor");
    if (!variant) return std::unexpected(variant.error());
    // Dereferenced without a test, relying on the object check above: a bare name such as "Code",
    // which would have no body, has been turned away by then.
    const JsonValue& body = *variant->body;
    const auto name = variant->name;
    if (name == "Code") {
        CodeAnchor a;
        Fields fields("struct variant Anchor::Code");
        fields.required("path", a.path)
            .required("line", a.line)
            .required("removed", a.removed)
            .required("code", a.code);
        return read_anchor_body(body, out, fields, a);
    }
    if (name == "Preview") {
        PreviewAnchor a;
        Fields fields("struct variant Anchor::Preview");
        fields.required("screenshot", a.screenshot);
        return read_anchor_body(body, out, fields, a);
    }
    if (name == "Plan") {
        PlanAnchor a;
        Fields fields("struct variant Anchor::Plan");
        // The step alone may be absent, since an anchor can point at a plan entry that has no step
        // number.
        fields.required("entry", a.entry).optional("step", a.step, std::nullopt).required("quote", a.quote);
        return read_anchor_body(body, out, fields, a);
    }
    if (name == "Check") {
        CheckAnchor a;
        Fields fields("struct variant Anchor::Check");
        fields.required("name", a.name);
        return read_anchor_body(body, out, fields, a);
    }
    if (name == "File") {
        FileAnchor a;
        Fields fields("struct variant Anchor::File");
        fields.required("path", a.path);
        return read_anchor_body(body, out, fields, a);
    }
    if (name == "Design") {
        // Designs and findings have readers of their own, so they skip read_anchor_body. The
        // result still goes through a local and is boxed only once it has been read in full.
        DesignNoted noted;
        auto ok = read_json(body, noted);
        if (!ok) return ok;
        out = Boxed<DesignNoted>(std::move(noted));
        return {};
    }
    if (name == "Text") {
        TextAnchor a;
        Fields fields("struct variant Anchor::Text");
        fields.required("place", a.place).required("quote", a.quote);
        return read_anchor_body(body, out, fields, a);
    }
    if (name == "Finding") {
        FindingNoted noted;
        auto ok = read_json(body, noted);
        if (!ok) return ok;
        out = Boxed<FindingNoted>(std::move(noted));
        return {};
    }
    return std::unexpected(ReadError::unknown_variant(
        name, {"Code", "Preview", "Plan", "Check", "File", "Design", "Text", "Finding"}));
}

// ---- Work items

WorkItem WorkItem::about(std::string title, std::optional<Anchor> anchor) {
    WorkItem item;
    item.title = std::move(title);
    item.anchor = std::move(anchor);
    return item;
}

// Title and status are written for every item, the rest only when it differs from its default. A
// new item titled "Fix" is stored as just {"title": "Fix", "status": "Pending"}, and read_json
// restores the defaults for the absent keys. A field added here with a condition needs a matching
// default there.
Json to_json(const WorkItem& item) {
    Json out = Json::object();
    out["title"] = item.title;
    if (!item.description.empty()) out["description"] = item.description;
    out["status"] = to_json(item.status);
    if (item.reason) out["reason"] = *item.reason;
    if (item.reply) out["reply"] = *item.reply;
    if (item.commit) out["commit"] = *item.commit;
    if (item.anchor) out["anchor"] = to_json(*item.anchor);
    if (item.change) out["change"] = to_json(*item.change);
    if (item.approved) out["approved"] = true;
    if (!item.steps.empty()) out["steps"] = item.steps;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, WorkItem& out) {
    // Read as the stored form, whose title may be missing: older items had only a description.
    std::optional<std::string> title;
    // Filled separately from `out`, so a failed read leaves the caller's item unchanged.
    WorkItem item;
    Fields fields("struct StoredItem");
    fields.optional("title", title, std::nullopt)
        .optional("description", item.description, std::string{})
        .required("status", item.status)
        .optional("reason", item.reason, std::nullopt)
        .optional("reply", item.reply, std::nullopt)
        .optional("commit", item.commit, std::nullopt)
        .optional("anchor", item.anchor, std::nullopt)
        .optional("change", item.change, std::nullopt)
        .optional("approved", item.approved, false)
        .optional("steps", item.steps, std::vector<std::uint64_t>{});
    auto ok = fields.read(value);
    if (!ok) return ok;
    // Presence decides, not content: a stored title of "" is kept as an empty title and the
    // description stays where it is.
    if (title) {
        item.title = std::move(*title);
    } else {
        // {"description": "Tidy up", "status": "Done"} becomes an item titled "Tidy up" with no
        // description, and is written back with a title from then on. The clear is needed because
        // a moved-from string may still hold text, which would then be stored a second time as the
        // description.
        item.title = std::move(item.description);
        item.description.clear();
    }
    out = std::move(item);
    return {};
}

}  // namespace tolvane::models
