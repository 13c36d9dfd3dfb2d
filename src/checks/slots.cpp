#include "checks/slots.hpp"

#include <fmt/format.h>

#include <utility>

#include "telemetry.hpp"

namespace tolvane::checks {

namespace {
constexpr std::string_view TARGET = "tolvane::engine";
}

// ---- slots ----

CheckSlot::CheckSlot(CheckSlot&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), project_(other.project_) {}

CheckSlot& CheckSlot::operator=(CheckSlot&& other) noexcept {
    if (this != &other) {
        give_back();
        slots_ = std::exchange(other.slots_, nullptr);
        project_ = other.project_;
    }
    return *this;
}

CheckSlot::~CheckSlot() {
    give_back();
}

void CheckSlot::give_back() {
    if (auto* slots = std::exchange(slots_, nullptr)) slots->give_back(project_);
}

std::optional<CheckSlot> CheckSlots::take(const models::ProjectId& project,
                                          const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    bool logged = false;
    while (true) {
        if (busy_.insert(project).second) return CheckSlot(*this, project);
        // `stop` is the caller's code: it runs without the lock.
        lock.unlock();
        if (stop && stop()) return std::nullopt;
        if (!logged) {
            telemetry::info(TARGET, "waiting for another task's checks", {{"project", project.short_form()}});
            logged = true;
        }
        lock.lock();
        // The slot may have been given back while the lock was open; that wake-up is gone.
        if (busy_.insert(project).second) return CheckSlot(*this, project);
        freed_.wait_for(lock, WAIT);
    }
}

bool CheckSlots::busy(const models::ProjectId& project) const {
    std::lock_guard lock(mutex_);
    return busy_.contains(project);
}

void CheckSlots::give_back(const models::ProjectId& project) {
    {
        std::lock_guard lock(mutex_);
        busy_.erase(project);
    }
    freed_.notify_all();
}

// ---- pieces of a run ----

models::CheckDefinition with_timeout(const models::CheckDefinition& check,
                                     const std::optional<models::Duration>& fallback) {
    models::CheckDefinition out = check;
    if (auto* command = out.kind.get_if<models::CheckKind::Command>(); command && !command->timeout)
        command->timeout = fallback;
    return out;
}

models::CheckResult servers_failed(std::string_view failure, const models::CheckResult* previous,
                                   models::Timestamp now) {
    return models::CheckResult::Failed{
        .completed_at = now,
        .duration = {},
        .output = fmt::format("the servers it needs didn't start: {}", failure),
        .findings = {},
        .attempt = models::next_attempt(previous),
    };
}

models::CheckResult services_waiting(std::string_view refusal) {
    return models::CheckResult::Skipped{std::string(refusal)};
}

void log_check(const models::CheckDefinition& check, const models::CheckResult& result) {
    using models::CheckResult;
    if (const auto* passed = result.get_if<CheckResult::Passed>()) {
        telemetry::info(TARGET, "check passed",
                        {{"check", check.name},
                         {"duration", telemetry::duration_text(passed->duration.to_chrono())},
                         {"findings", passed->findings.size()}});
    } else if (const auto* failed = result.get_if<CheckResult::Failed>()) {
        telemetry::info(TARGET, "check failed",
                        {{"check", check.name},
                         {"duration", telemetry::duration_text(failed->duration.to_chrono())},
                         {"findings", failed->findings.size()},
                         {"attempt", failed->attempt}});
    } else if (const auto* skipped = result.get_if<CheckResult::Skipped>()) {
        telemetry::info(TARGET, "check skipped", {{"check", check.name}, {"reason", skipped->reason}});
    }
}

}  // namespace tolvane::checks
