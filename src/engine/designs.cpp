#include "engine/designs.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <array>
#include <fstream>

namespace tolvane::designs {

std::filesystem::path round_dir(const std::filesystem::path& designs_dir, std::string_view folder,
                                std::uint32_t round) {
    return designs_dir / "kept" / std::string(folder) / std::to_string(round);
}

std::string files_path(const models::Design& design) {
    return fmt::format("kept/{}/{}/files", design.folder, design.round);
}

std::filesystem::path rendering_path(const std::filesystem::path& designs_dir, const models::Design& design,
                                     std::uint64_t state, std::uint32_t width) {
    return round_dir(designs_dir, design.folder, design.round) / "renderings" /
           fmt::format("{}-{}.png", state, width);
}

std::optional<std::string> state_url(const models::Design& design, std::uint64_t state) {
    if (state == 0 || state > design.states.size()) return std::nullopt;
    return fmt::format("{}/{}/{}", designs_origin, files_path(design), design.states[state - 1].page);
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t code = 0;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &code);
        if (length <= 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace

std::optional<std::string> designs_path(std::string_view url) {
    std::string prefix = std::string(designs_origin) + "/";
    if (!url.starts_with(prefix)) return std::nullopt;
    auto rest = url.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(rest[i]);
    }
    if (!valid_utf8(out)) return std::nullopt;
    return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path) {
    static constexpr std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    if (in.gcount() != static_cast<std::streamsize>(head.size())) return std::nullopt;
    if (!std::equal(signature.begin(), signature.end(), head.begin())) return std::nullopt;
    auto big_endian = [&](std::size_t at) {
        return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) |
               (std::uint32_t{head[at + 2]} << 8) | std::uint32_t{head[at + 3]};
    };
    return std::make_pair(big_endian(16), big_endian(20));
}

}  // namespace tolvane::designs
