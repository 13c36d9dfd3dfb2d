/*
 * Trims, changes case, compares and checks UTF-8 text by whole code points rather than bytes.
 * Trimming and lower-casing share one decoder that reports malformed input as length 0, and each
 * caller decides what that means: trimming stops there, lower-casing copies the byte, and the
 * repair function replaces it. The validity check doesn't use the decoder but tests byte ranges
 * itself. Nothing here keeps state between calls.
 */
#include "models/text.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace tolvane::models {

// Covers the non-ASCII spaces too, such as the no-break space U+00A0. The -1 that stands for a
// failed decode matches none of the ranges.
bool is_white_space(std::int32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Decodes the code point starting at `at`; its length goes to `length`, 0 for invalid UTF-8.
std::int32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    utf8proc_int32_t c = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    // utf8proc returns a negative number for malformed input, which must not be cast to an
    // unsigned length.
    length = n > 0 ? static_cast<std::size_t>(n) : 0;
    return c;
}

}  // namespace

// Returns a view into the caller's text, which has to outlive it; `trim` does the same.
std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 0;
        auto c = decode(text, start, length);
        // The decoded length must cover all the bytes stepped over. For a space followed by a
        // stray 0x80, the step back lands on the space, which decodes to 1 byte and not 2, so both
        // bytes stay.
        if (length != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        auto c = decode(text, begin, length);
        if (length == 0 || !is_white_space(c)) break;
        begin += length;
    }
    return trim_end(text.substr(begin));
}

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        auto c = decode(text, at, length);
        if (length == 0) {
            // An invalid byte is copied unchanged and decoding resumes at the next one, so the
            // loop always advances.
            out.push_back(text[at++]);
            continue;
        }
        utf8proc_uint8_t buffer[4];
        auto n = utf8proc_encode_char(utf8proc_tolower(c), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        at += length;
    }
    return out;
}

namespace {

// The letters whose upper case is more than one character (the unconditional ones of Unicode's special
// casing outside the Greek with iota subscripts); the one-character mapping knows none of them.
struct LongUpper {
    char32_t letter;
    const char* upper;
};
constexpr LongUpper LONG_UPPERS[] = {
    {U'\u00DF', "SS"},
    {U'\u0149', "\u02BCN"},
    {U'\u01F0', "J\u030C"},
    {U'\u0390', "\u0399\u0308\u0301"},
    {U'\u03B0', "\u03A5\u0308\u0301"},
    {U'\u0587', "\u0535\u0552"},
    {U'\u1E96', "H\u0331"},
    {U'\u1E97', "T\u0308"},
    {U'\u1E98', "W\u030A"},
    {U'\u1E99', "Y\u030A"},
    {U'\u1E9A', "A\u02BE"},
    {U'\uFB00', "FF"},
    {U'\uFB01', "FI"},
    {U'\uFB02', "FL"},
    {U'\uFB03', "FFI"},
    {U'\uFB04', "FFL"},
    {U'\uFB05', "ST"},
    {U'\uFB06', "ST"},
    {U'\uFB13', "\u0544\u0546"},
    {U'\uFB14', "\u0544\u0535"},
    {U'\uFB15', "\u0544\u053B"},
    {U'\uFB16', "\u054E\u0546"},
    {U'\uFB17', "\u0544\u053D"},
};

}  // namespace

// Changes only the first code point and copies the rest as it is: "ßa" becomes "SSa" through the
// table. Text that starts with invalid UTF-8 comes back unchanged.
std::string capitalized(std::string_view text) {
    if (text.empty()) return {};
    utf8proc_int32_t code = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &code);
    if (length <= 0) return std::string(text);
    for (const auto& [letter, upper] : LONG_UPPERS)
        if (static_cast<char32_t>(code) == letter)
            return upper + std::string(text.substr(static_cast<std::size_t>(length)));
    utf8proc_uint8_t buffer[4];
    auto written = utf8proc_encode_char(utf8proc_toupper(code), buffer);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written)) +
           std::string(text.substr(static_cast<std::size_t>(length)));
}

bool is_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            // The mask picks the top bit of each of the 8 bytes; if none is set, all are ASCII and
            // can be passed at once. Otherwise the code below handles one character and the next
            // round tries a whole word again.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned byte = bytes[i];
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            if (byte == 0xE0) low = 0xA0;   // overlong
            if (byte == 0xED) high = 0x9F;  // surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            if (byte == 0xF0) low = 0x90;   // overlong
            if (byte == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            // Reached by a stray continuation byte, by 0xC0 and 0xC1, which could only begin
            // overlong forms, and by anything above 0xF4.
            return false;
        }
        // Catches a sequence cut off by the end of the text, and keeps the reads below within
        // bounds.
        if (i + length > size) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        decode(text, at, length);
        if (length == 0) {
            // U+FFFD in UTF-8, one for each bad byte: two bad bytes in a row give two of them. It
            // takes 3 bytes, so the result can be longer than the input.
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Only case and outer white space are ignored; a double space between words still makes two texts
// differ.
bool same_words(std::string_view a, std::string_view b) {
    return lower_case(trim(a)) == lower_case(trim(b));
}

}  // namespace tolvane::models
