#include "models/setting_change.hpp"

#include "models/tagged.hpp"

namespace tolvane::models {

std::string_view SettingChange::tag() const {
    static constexpr std::string_view tags[] = {"about", "setup", "server", "check", "login",
                                                "variable", "secret", "host", "program"};
    return tags[value.index()];
}

Json to_json(const SettingChange& change) {
    struct Write {
        Json& out;
        void operator()(const SettingChange::About& c) const { out["text"] = c.text; }
        void operator()(const SettingChange::Setup& c) const { out["setup"] = to_json(c.setup); }
        void operator()(const SettingChange::Server& c) const {
            out["name"] = c.name;
            out["server"] = to_json(c.server);
        }
        void operator()(const SettingChange::Check& c) const {
            out["name"] = c.name;
            out["check"] = to_json(c.check);
        }
        void operator()(const SettingChange::Login& c) const { out["username"] = to_json(c.username); }
        void operator()(const SettingChange::Variable& c) const {
            out["name"] = c.name;
            out["value"] = to_json(c.value);
        }
        void operator()(const SettingChange::Secret& c) const {
            out["name"] = c.name;
            if (c.remove) out["remove"] = true;
        }
        void operator()(const SettingChange::Host& c) const {
            out["host"] = c.host;
            out["allowed"] = c.allowed;
        }
        void operator()(const SettingChange::Program& c) const {
            out["program"] = c.program;
            out["allowed"] = c.allowed;
        }
    };
    Json out = Json::object();
    out["setting"] = std::string(change.tag());
    std::visit(Write{out}, change.value);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, SettingChange& out) {
    auto tag = read_tag(value, "setting", "internally tagged enum SettingChange",
                        {"about", "setup", "server", "check", "login", "variable", "secret", "host", "program"});
    if (!tag) return std::unexpected(tag.error());
    auto fields = tagged_fields("internally tagged enum SettingChange", "setting");
    // Each branch binds the fields to a local record, reads, then moves it into `out`.
    if (*tag == "about") {
        SettingChange::About c;
        fields.required("text", c.text);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "setup") {
        SettingChange::Setup c;
        fields.optional("setup", c.setup, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "server") {
        SettingChange::Server c;
        fields.required("name", c.name).optional("server", c.server, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "check") {
        SettingChange::Check c;
        fields.required("name", c.name).optional("check", c.check, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "login") {
        SettingChange::Login c;
        fields.optional("username", c.username, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "variable") {
        SettingChange::Variable c;
        fields.required("name", c.name).optional("value", c.value, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "secret") {
        SettingChange::Secret c;
        fields.required("name", c.name).optional("remove", c.remove, false);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "host") {
        SettingChange::Host c;
        fields.required("host", c.host).required("allowed", c.allowed);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else {
        SettingChange::Program c;
        fields.required("program", c.program).required("allowed", c.allowed);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    }
    return {};
}

Json to_json(const SettingState& state) {
    Json out = Json::object();
    if (auto* applied = std::get_if<SettingApplied>(&state)) {
        out["state"] = "applied";
        out["at"] = to_json(applied->at);
    } else if (auto* skipped = std::get_if<SettingSkipped>(&state)) {
        out["state"] = "skipped";
        out["reason"] = skipped->reason;
    } else {
        out["state"] = "proposed";
    }
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, SettingState& out) {
    auto tag = read_tag(value, "state", "internally tagged enum SettingState", {"proposed", "applied", "skipped"});
    if (!tag) return std::unexpected(tag.error());
    auto fields = tagged_fields("internally tagged enum SettingState", "state");
    if (*tag == "proposed") {
        if (auto ok = fields.read(value); !ok) return ok;
        out = SettingProposed{};
    } else if (*tag == "applied") {
        SettingApplied s;
        fields.required("at", s.at);
        if (auto ok = fields.read(value); !ok) return ok;
        out = s;
    } else {
        SettingSkipped s;
        fields.required("reason", s.reason);
        if (auto ok = fields.read(value); !ok) return ok;
        out = std::move(s);
    }
    return {};
}

Json to_json(const SettingSource& source) {
    Json out = Json::object();
    if (auto* plan = std::get_if<FromPlan>(&source)) {
        out["from"] = "plan";
        out["number"] = plan->number;
    } else {
        out["from"] = "approved";
    }
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, SettingSource& out) {
    auto tag = read_tag(value, "from", "internally tagged enum SettingSource", {"plan", "approved"});
    if (!tag) return std::unexpected(tag.error());
    auto fields = tagged_fields("internally tagged enum SettingSource", "from");
    if (*tag == "plan") {
        FromPlan s;
        fields.required("number", s.number);
        if (auto ok = fields.read(value); !ok) return ok;
        out = s;
    } else {
        if (auto ok = fields.read(value); !ok) return ok;
        out = FromApproved{};
    }
    return {};
}

Json to_json(const ProposedSetting& proposed) {
    Json out = Json::object();
    out["change"] = to_json(proposed.change);
    out["reason"] = proposed.reason;
    out["marked"] = proposed.marked;
    if (proposed.undecided) out["undecided"] = true;
    out["base"] = proposed.base;
    out["state"] = to_json(proposed.state);
    if (proposed.caution) out["caution"] = *proposed.caution;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, ProposedSetting& out) {
    Fields fields("struct ProposedSetting");
    fields.required("change", out.change)
        .required("reason", out.reason)
        .required("marked", out.marked)
        .optional("undecided", out.undecided, false)
        .optional("base", out.base, Json(nullptr))
        .optional("state", out.state, SettingState{SettingProposed{}})
        .optional("caution", out.caution, std::nullopt);
    return fields.read(value);
}

Json to_json(const AppliedSetting& applied) {
    Json out = Json::object();
    out["change"] = to_json(applied.change);
    out["base"] = applied.base;
    out["source"] = to_json(applied.source);
    out["at"] = to_json(applied.at);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, AppliedSetting& out) {
    Fields fields("struct AppliedSetting");
    fields.required("change", out.change)
        .optional("base", out.base, Json(nullptr))
        .required("source", out.source)
        .required("at", out.at);
    return fields.read(value);
}

}  // namespace tolvane::models
