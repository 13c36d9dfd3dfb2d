/*
 * Makes text visible in messages by walking it one UTF-8 character at a time, escaping what could
 * not be seen or would end the quotes, and copying the rest unchanged.
 */
#include "models/quoted.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

namespace tolvane::models {

namespace {

bool printable(utf8proc_int32_t code) {
    if (code == ' ') return true;
    switch (utf8proc_category(code)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t code = 0;
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
        // Invalid UTF-8 gives a negative length. Just one byte is escaped before decoding resumes
        // at the next, so the loop moves on and later text survives: byte ff followed by "a" gives
        // \xffa.
        if (length <= 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(bytes[at]));
            ++at;
            continue;
        }
        switch (code) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (printable(code))
                    out.append(text.substr(at, static_cast<std::size_t>(length)));
                else
                    out += fmt::format("\\u{{{:x}}}", code);
        }
        at += static_cast<std::size_t>(length);
    }
    out += '"';
    return out;
}

}  // namespace tolvane::models
