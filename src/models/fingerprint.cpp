#include "models/fingerprint.hpp"

#include <fmt/format.h>

namespace tolvane::models {

std::string Fingerprint::finish() const {
    return fmt::format("{:016x}", state_);
}

}  // namespace tolvane::models
