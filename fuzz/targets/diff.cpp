// The unified diff reader: git's output for a worktree an agent wrote.
#include "diff/diff.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto files = tolvane::diff::parse(text);
    (void)tolvane::diff::totals(files);
    for (const auto& file : files)
        for (const auto& hunk : file.hunks) (void)tolvane::diff::hunk_starts(hunk.header);
    (void)tolvane::diff::unquote(text);
    return 0;
}
