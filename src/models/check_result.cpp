/*
 * Stores check results and decides what they mean for the work: which checks are satisfied, which
 * earlier results still hold and which failures are worth handing on. A result holds only for the
 * state of the work it was judged on, which standing compares with the current one. Its answers,
 * paired with their checks, feed all_standing and unchanged_failures, which ask whether everything
 * is already settled and whether known failures remain. Throughout, satisfies is the one rule for
 * whether a result is enough, and check ids, not names, tie results to checks.
 */
#include "models/check_result.hpp"

#include <algorithm>

namespace tolvane::models {

namespace {

// Calls `body` only with a JSON object. A variant given as a bare string, such as "Passed", has no
// body to show in the error, so that message is built by hand.
template <class Body>
std::expected<void, ReadError> read_body(const Variant& v, std::string_view expecting, Body&& body) {
    if (!v.body || !v.body->is_object())
        return std::unexpected(
            v.body ? invalid_type(*v.body, expecting)
                   : ReadError{ReadError::Kind::Type, std::string("invalid type: unit variant, expected ") +
                                                          std::string(expecting)});
    return body(*v.body);
}

}  // namespace

// The span points into this result, so it must not outlive it or be kept across an assignment to
// it.
std::span<const Finding> CheckResult::findings() const {
    if (const auto* p = get_if<Passed>()) return p->findings;
    if (const auto* f = get_if<Failed>()) return f->findings;
    return {};
}

std::expected<void, ReadError> read_json(const JsonValue& value, CheckResult& out) {
    // Strings are let through because Pending is stored as a bare word.
    if (!value.is_string() && !value.is_object())
        return std::unexpected(invalid_type(value, "enum CheckResult"));
    auto v = read_variant(value, "enum CheckResult");
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->name == "Pending") {
        // Both "Pending" and {"Pending": null} are accepted; any other body is refused.
        if (v->body && !v->body->is_null()) return std::unexpected(invalid_type(*v->body, "unit variant"));
        out = CheckResult::Pending{};
        return {};
    }
    if (v->name == "Running") {
        return read_body(*v, "struct variant CheckResult::Running", [&](const JsonValue& body) {
            CheckResult::Running r;
            Fields fields("struct variant CheckResult::Running");
            fields.required("started_at", r.started_at);
            auto ok = fields.read(body);
            // `out` changes only after a full read, so a refused body leaves the previous result
            // in place; the other branches do the same.
            if (ok) out = r;
            return ok;
        });
    }
    if (v->name == "Passed") {
        return read_body(*v, "struct variant CheckResult::Passed", [&](const JsonValue& body) {
            CheckResult::Passed p;
            Fields fields("struct variant CheckResult::Passed");
            fields.required("completed_at", p.completed_at)
                .optional("duration", p.duration)
                .required("output", p.output)
                .optional("findings", p.findings);
            auto ok = fields.read(body);
            if (ok) out = std::move(p);
            return ok;
        });
    }
    if (v->name == "Failed") {
        return read_body(*v, "struct variant CheckResult::Failed", [&](const JsonValue& body) {
            CheckResult::Failed f;
            Fields fields("struct variant CheckResult::Failed");
            // Unlike Passed, a failure must carry its attempt number, since next_attempt counts on
            // from it.
            fields.required("completed_at", f.completed_at)
                .optional("duration", f.duration)
                .required("output", f.output)
                .optional("findings", f.findings)
                .required("attempt", f.attempt);
            auto ok = fields.read(body);
            if (ok) out = std::move(f);
            return ok;
        });
    }
    if (v->name == "Skipped") {
        return read_body(*v, "struct variant CheckResult::Skipped", [&](const JsonValue& body) {
            CheckResult::Skipped s;
            Fields fields("struct variant CheckResult::Skipped");
            fields.required("reason", s.reason);
            auto ok = fields.read(body);
            if (ok) out = std::move(s);
            return ok;
        });
    }
    return std::unexpected(
        ReadError::unknown_variant(v->name, {"Pending", "Running", "Passed", "Failed", "Skipped"}));
}

Json to_json(const CheckResult& result) {
    auto tagged = [](std::string_view name, Json body) {
        Json out = Json::object();
        out[std::string(name)] = std::move(body);
        return out;
    };
    // Generic because Passed and Failed are separate types that share these fields. Empty findings
    // are left out, and the reader treats them as optional.
    auto ended = [](Json& body, const auto& r) {
        body["completed_at"] = to_json(r.completed_at);
        body["duration"] = to_json(r.duration);
        body["output"] = r.output;
        if (!r.findings.empty()) body["findings"] = to_json(r.findings);
    };
    if (result.is<CheckResult::Pending>()) return Json("Pending");
    Json body = Json::object();
    if (const auto* r = result.get_if<CheckResult::Running>()) {
        body["started_at"] = to_json(r->started_at);
        return tagged("Running", std::move(body));
    }
    if (const auto* p = result.get_if<CheckResult::Passed>()) {
        ended(body, *p);
        return tagged("Passed", std::move(body));
    }
    if (const auto* f = result.get_if<CheckResult::Failed>()) {
        ended(body, *f);
        body["attempt"] = f->attempt;
        return tagged("Failed", std::move(body));
    }
    // The four other states have returned by now, so only Skipped is left; with a new alternative,
    // std::get would throw here until it got a branch of its own.
    const auto& s = std::get<CheckResult::Skipped>(result.value);
    body["reason"] = s.reason;
    return tagged("Skipped", std::move(body));
}

// As a Skipped result it is enough for an optional check but leaves a required one unsatisfied,
// and unfixable quotes its reason.
CheckResult interrupted() {
    return CheckResult::Skipped{"it was running when Tolvane stopped; run the checks again"};
}

// Counts failures in a row: after a failure with attempt 3 it gives 4, and after any other result,
// or none, it gives 1. At the largest value it stays put instead of wrapping to 0.
std::uint32_t next_attempt(const CheckResult* previous) {
    if (previous)
        if (const auto* f = previous->get_if<CheckResult::Failed>())
            return f->attempt == UINT32_MAX ? f->attempt : f->attempt + 1;
    return 1;
}

// `optional` excuses only a skip; a failed optional check is still unsatisfied.
bool satisfies(const CheckDefinition& check, const CheckResult& result) {
    return result.is<CheckResult::Passed>() || (result.is<CheckResult::Skipped>() && check.optional);
}

std::vector<CheckDefinition> unsatisfied_checks(std::span<const CheckDefinition> checks,
                                                const CheckResults& results) {
    std::vector<CheckDefinition> out;
    for (const auto& check : checks) {
        auto it = results.find(check.id);
        // A check without any result counts as unsatisfied, just like one that failed.
        if (it == results.end() || !satisfies(check, it->second)) out.push_back(check);
    }
    return out;
}

std::optional<CheckResult> standing(const CheckDefinition& check, const CheckResults& results,
                                    const JudgedOn& judged, const std::optional<std::string>& checked,
                                    std::string_view current) {
    auto it = results.find(check.id);
    if (it == results.end()) return std::nullopt;
    const std::string* on = nullptr;
    // The check's own entry wins over `checked` even when it is the older one: with "a1" in
    // `judged`, and "b2" as both `checked` and `current`, nothing stands.
    if (auto j = judged.find(check.id); j != judged.end())
        on = &j->second;
    else if (checked)
        on = &*checked;
    if (!on || *on != current) return std::nullopt;
    const CheckResult& result = it->second;
    if (result.is<CheckResult::Passed>()) return result;
    // A skipped required check has no verdict to keep, so it counts as not yet judged.
    if (result.is<CheckResult::Skipped>()) return check.optional ? std::optional(result) : std::nullopt;
    if (const auto* f = result.get_if<CheckResult::Failed>()) {
        // A review that failed without saying why has nothing to hold against the work.
        if (check.kind.is<CheckKind::Review>() && f->findings.empty()) return std::nullopt;
        return result;
    }
    // Pending and Running are not verdicts, whatever state they belong to.
    return std::nullopt;
}

// All or nothing: a single check without a standing result gives none. No pairs at all give an
// empty list, which is not the same answer.
std::optional<std::vector<ResultPair>> all_standing(std::span<const StandingPair> pairs) {
    std::vector<ResultPair> out;
    out.reserve(pairs.size());
    for (const auto& [check, result] : pairs) {
        if (!result) return std::nullopt;
        out.emplace_back(check, *result);
    }
    return out;
}

// Checks without a standing result are passed over, so a pass, a failure and a missing result give
// a list of one. The list is never empty: with nothing unsatisfied the answer is none.
std::optional<std::vector<ResultPair>> unchanged_failures(std::span<const StandingPair> pairs,
                                                          bool retried_failure) {
    if (retried_failure) return std::nullopt;
    std::vector<ResultPair> out;
    for (const auto& [check, result] : pairs)
        if (result && !satisfies(check, *result)) out.emplace_back(check, *result);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> unfixable(std::span<const ResultPair> unsatisfied) {
    std::string reasons;
    for (const auto& [check, result] : unsatisfied) {
        // One real failure is enough to give up the text, whatever the other checks did.
        if (result.is<CheckResult::Failed>()) return std::nullopt;
        if (!reasons.empty()) reasons += "; ";
        // The other branch covers Pending and Running. Two checks might read "lint was skipped (no
        // npm); tests didn't finish".
        if (const auto* s = result.get_if<CheckResult::Skipped>())
            reasons += check.name + " was skipped (" + s->reason + ")";
        else
            reasons += check.name + " didn't finish";
    }
    return "the checks couldn't run: " + reasons;
}

// Drops results whose check has left the list. Matching is by id, so a renamed check keeps its
// result, and checks without a result gain no entry.
void keep_in_step(CheckResults& results, std::span<const CheckDefinition> checks) {
    std::erase_if(results, [&](const auto& entry) {
        return std::none_of(checks.begin(), checks.end(), [&](const auto& c) { return c.id == entry.first; });
    });
}

}  // namespace tolvane::models
