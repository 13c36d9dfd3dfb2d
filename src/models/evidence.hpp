#pragma once
// What the building agent presents so the user can judge the work without starting servers:
// screenshots, texts, and demonstrations it could not show as promised.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// A stored PNG image (named by the store) and the address of the page it shows.
struct Screenshot {
    std::string file;
    std::string url;
    bool operator==(const Screenshot&) const = default;
};

struct PresentedScreenshot {
    Screenshot screenshot;
    std::string caption;
    std::optional<std::uint64_t> demonstration = {};
    std::vector<std::string> files = {};
    std::vector<std::string> steps = {};
    Timestamp at;
    bool operator==(const PresentedScreenshot&) const = default;
};

struct PresentedText {
    std::string text;
    std::string caption;
    std::optional<std::uint64_t> demonstration = {};
    Timestamp at;
    bool operator==(const PresentedText&) const = default;
};

struct Unshown {
    std::uint64_t demonstration = 0;
    std::string why;
    Timestamp at;
    std::optional<bool> enough = {};
    bool operator==(const Unshown&) const = default;
};

// Keeps at most one report per demonstration: an earlier one for the same demonstration goes, the new
// one is appended unanswered.
void record_unshown(std::vector<Unshown>& unshown, std::uint64_t demonstration, std::string why,
                    Timestamp at);

Json to_json(const Screenshot& screenshot);
Json to_json(const PresentedScreenshot& presented);
Json to_json(const PresentedText& presented);
Json to_json(const Unshown& unshown);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Screenshot& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, PresentedScreenshot& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, PresentedText& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Unshown& out);

}  // namespace tolvane::models
