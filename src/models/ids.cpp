#include "models/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tolvane::models {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// 32 hexadecimal digits, with hyphens after digits 8, 12, 16 and 20 when `hyphens`; `offset` counts
// the characters before `text` in the original, for the error's position.
std::expected<Uuid, std::string> parse_digits(std::string_view text, bool hyphens, std::size_t offset) {
    Uuid uuid;
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-')
                return std::unexpected(
                    fmt::format("invalid group: expected \"-\", found `{}` at {}", c, offset + i + 1));
            continue;
        }
        int v = hex_value(c);
        if (v < 0) {
            if (c == '-')
                return std::unexpected(fmt::format("invalid group: unexpected \"-\" at {}", offset + i + 1));
            return std::unexpected(
                fmt::format("invalid character: expected [0-9a-fA-F], found `{}` at {}", c, offset + i + 1));
        }
        uuid.bytes[digit / 2] = static_cast<std::uint8_t>(uuid.bytes[digit / 2] | (v << (digit % 2 ? 0 : 4)));
        ++digit;
    }
    return uuid;
}

}  // namespace

Uuid Uuid::v4_from_bytes(std::array<std::uint8_t, 16> random) {
    Uuid uuid{random};
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
    return uuid;
}

Uuid Uuid::random_v4() {
    std::array<std::uint8_t, 16> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without randomness no id is safe to hand out.
            throw std::runtime_error("the operating system's random source failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    return v4_from_bytes(random);
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    switch (text.size()) {
        case 32:
            return parse_digits(text, false, 0);
        case 36:
            return parse_digits(text, true, 0);
        case 38:
            if (text.front() != '{' || text.back() != '}')
                return std::unexpected(
                    std::string("invalid braces: expected \"{\" and \"}\" around the UUID"));
            return parse_digits(text.substr(1, 36), true, 1);
        case 45:
            if (!starts_with_ignoring_case(text, "urn:uuid:"))
                return std::unexpected(std::string("invalid prefix: expected \"urn:uuid:\""));
            return parse_digits(text.substr(9), true, 9);
        default:
            return std::unexpected(
                fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
    }
}

std::string Uuid::hyphenated() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

std::expected<void, ReadError> read_uuid(const JsonValue& value, Uuid& out) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a formatted UUID string"));
    auto uuid = Uuid::parse(value.as_string());
    if (!uuid) return std::unexpected(ReadError::invalid_value("UUID parsing failed: " + uuid.error()));
    out = *uuid;
    return {};
}

}  // namespace tolvane::models
