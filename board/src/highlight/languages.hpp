#pragma once
// Which grammar a file or a code block's language word gets: the board's own table of the languages it
// colours, by file extension, by whole file name and by language word, all compared without case.

#include <optional>
#include <span>
#include <string_view>

namespace tolvane_board::highlight {

struct Language {
    std::string_view name;   // as shown ("Rust"); "Plain Text" is the language that is never coloured
    std::string_view scope;  // the grammar's scope name, empty for plain text
    std::span<const std::string_view> extensions;
    std::span<const std::string_view> file_names;
    std::span<const std::string_view> tokens;
};

std::span<const Language> languages();

const Language* by_extension(std::string_view extension);
const Language* by_file_name(std::string_view file_name);
const Language* by_token(std::string_view token);

}  // namespace tolvane_board::highlight
