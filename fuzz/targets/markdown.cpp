// The markdown of agents' texts: parsed against a table of mentions, flattened to one line, turned back
// into the written form, and the blocks walked and destroyed.
#include "markdown/markdown.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tolvane_board::markdown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool mentions = [] {
        set_mentions(
            {Mention{"Fix the login", *tolvane::models::TaskId::parse("1a2b3c4d-0000-4000-8000-000000000000"),
                     tolvane::models::TaskStage::Building},
             Mention{"Fix", *tolvane::models::TaskId::parse("aaaaaaaa-0000-4000-8000-000000000000"),
                     tolvane::models::TaskStage::Done}});
        return true;
    }();
    (void)mentions;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_bounded(text, *mention_table());
    auto spans = inline_spans(text);
    auto shown = plain(spans);
    (void)as_written(shown);
    (void)one_paragraph(text);
    return 0;
}
