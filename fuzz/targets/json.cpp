// The strict record reader: stored files an agent's tools may have shaped. A record that reads is written
// back and read again.
#include "models/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/plan.hpp"
#include "models/project.hpp"
#include "models/task.hpp"

namespace models = tolvane::models;

template <typename T>
void read_and_write(std::string_view text) {
    auto read = models::read_text<T>(text);
    if (!read) return;
    auto again = models::read_text<T>(models::write_pretty(to_json(*read)));
    if (!again) __builtin_trap();  // what was written is not read back
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)models::parse_json(text);
    read_and_write<models::Task>(text);
    read_and_write<models::Project>(text);
    read_and_write<models::Plan>(text);
    return 0;
}
