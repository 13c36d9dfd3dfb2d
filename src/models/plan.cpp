#include "models/plan.hpp"

#include "models/text.hpp"

namespace tolvane::models {

PlanEntry PlanEntry::detailed_step(std::string title, std::string description) {
    auto item = WorkItem::about(std::move(title), std::nullopt);
    item.description = std::move(description);
    return {std::move(item)};
}

const std::string& PlanEntry::text() const {
    return std::visit(
        [](const auto& entry) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, WorkItem>)
                return entry.title;
            else
                return entry.text;
        },
        value);
}

std::uint64_t PlanPart::step_count() const {
    std::uint64_t n = 0;
    for (const auto& entry : entries)
        if (entry.step()) ++n;
    return n;
}

Plan Plan::with_entries(std::string summary, std::vector<PlanEntry> entries) {
    Plan plan;
    plan.summary = std::move(summary);
    plan.entries = std::move(entries);
    return plan;
}

std::uint64_t Plan::step_count() const {
    std::uint64_t n = 0;
    for (const auto& entry : entries)
        if (entry.step()) ++n;
    return n;
}

std::pair<std::uint64_t, std::uint64_t> Plan::progress() const {
    std::uint64_t done = 0, counted = 0;
    for (const auto& entry : entries) {
        const auto* step = entry.step();
        if (!step) continue;
        if (step->status == ItemStatus::Done) ++done;
        if (step->status != ItemStatus::Skipped) ++counted;
    }
    return {done, counted};
}

std::optional<std::pair<std::uint64_t, const WorkItem*>> Plan::next_step() const {
    std::uint64_t number = 0;
    for (const auto& entry : entries) {
        const auto* step = entry.step();
        if (!step) continue;
        ++number;
        if (is_open(step->status)) return std::pair{number, step};
    }
    return std::nullopt;
}

std::vector<PlanPart> Plan::parts() const {
    struct Run {
        std::optional<std::string> title;
        std::vector<PlanEntry> entries;
        bool has_step = false;
    };
    std::vector<Run> runs;
    for (const auto& entry : entries) {
        if (const auto* heading = std::get_if<PlanHeading>(&entry.value)) {
            runs.push_back(Run{heading->text, {}, false});
            continue;
        }
        if (runs.empty()) runs.push_back(Run{});
        runs.back().entries.push_back(entry);
        if (entry.step()) runs.back().has_step = true;
    }
    std::vector<PlanPart> parts;
    std::vector<PlanEntry> held;
    for (auto& run : runs) {
        if (run.has_step) {
            PlanPart part{std::move(run.title), std::move(held)};
            held.clear();
            for (auto& entry : run.entries) part.entries.push_back(std::move(entry));
            parts.push_back(std::move(part));
        } else {
            if (run.title) held.push_back(PlanEntry::heading(std::move(*run.title)));
            for (auto& entry : run.entries) held.push_back(std::move(entry));
        }
    }
    if (!parts.empty())
        for (auto& entry : held) parts.back().entries.push_back(std::move(entry));
    return parts;
}

std::vector<std::uint64_t> Plan::undecided_settings() const {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < setting_changes.size(); ++i)
        if (setting_changes[i].undecided) out.push_back(i + 1);
    return out;
}

std::vector<PlanEntry> entries_from(const std::vector<EntryText>& rows) {
    std::vector<PlanEntry> out;
    for (const auto& row : rows) {
        auto text = std::string(trim(row.text));
        if (text.empty()) continue;
        switch (row.kind) {
            case EntryText::Kind::Heading:
                out.push_back(PlanEntry::heading(std::move(text)));
                break;
            case EntryText::Kind::Paragraph:
                out.push_back(PlanEntry::paragraph(std::move(text)));
                break;
            case EntryText::Kind::Step:
                out.push_back(PlanEntry::detailed_step(std::move(text),
                                                       row.detail ? std::string(trim(*row.detail)) : ""));
                break;
        }
    }
    return out;
}

Json to_json(const PlanEntry& entry) {
    if (const auto* step = entry.step()) return to_json(*step);
    if (const auto* heading = std::get_if<PlanHeading>(&entry.value)) return Json{{"heading", heading->text}};
    return Json{{"paragraph", std::get<PlanParagraph>(entry.value).text}};
}

std::expected<void, ReadError> read_json(const JsonValue& value, PlanEntry& out) {
    WorkItem step;
    if (read_json(value, step)) {
        out.value = std::move(step);
        return {};
    }
    PlanHeading heading;
    Fields heading_fields("struct Heading");
    heading_fields.required("heading", heading.text);
    if (heading_fields.read(value)) {
        out.value = std::move(heading);
        return {};
    }
    PlanParagraph paragraph;
    Fields paragraph_fields("struct Paragraph");
    paragraph_fields.required("paragraph", paragraph.text);
    if (paragraph_fields.read(value)) {
        out.value = std::move(paragraph);
        return {};
    }
    return std::unexpected(
        ReadError::invalid_value("data did not match any variant of untagged enum PlanEntry"));
}

Json to_json(const Plan& plan) {
    Json out = Json::object();
    out["summary"] = plan.summary;
    out["entries"] = to_json(plan.entries);
    out["approved_at"] = to_json(plan.approved_at);
    out["proposed_at"] = to_json(plan.proposed_at);
    if (!plan.demonstrations.empty()) out["demonstrations"] = plan.demonstrations;
    if (!plan.decisions.empty()) out["decisions"] = to_json(plan.decisions);
    if (!plan.designs.empty()) out["designs"] = to_json(plan.designs);
    if (plan.kept_whole) out["kept_whole"] = true;
    if (!plan.setting_changes.empty()) out["setting_changes"] = to_json(plan.setting_changes);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Plan& out) {
    Plan plan;
    bool entries_seen = false;
    // "steps" is the older name of "entries"; both together count as the key given twice.
    auto entries = [&](const JsonValue& v) -> std::expected<void, ReadError> {
        if (entries_seen) return std::unexpected(ReadError::duplicate("entries"));
        entries_seen = true;
        return read_json(v, plan.entries);
    };
    Fields fields("struct Plan");
    fields.required("summary", plan.summary)
        .optional_with("entries", entries)
        .optional_with("steps", entries)
        .optional("approved_at", plan.approved_at, std::nullopt)
        .optional("proposed_at", plan.proposed_at, std::nullopt)
        .optional("demonstrations", plan.demonstrations, std::vector<std::string>{})
        .optional("decisions", plan.decisions, std::vector<Decision>{})
        .optional("designs", plan.designs, std::vector<Design>{})
        .optional("kept_whole", plan.kept_whole, false)
        .optional("setting_changes", plan.setting_changes, std::vector<ProposedSetting>{});
    auto ok = fields.read(value);
    if (!ok) return ok;
    if (!entries_seen) return std::unexpected(ReadError::missing("entries"));
    out = std::move(plan);
    return {};
}

}  // namespace tolvane::models
