/*
 * Compares two drawings cell by cell and keeps the answer. `changes_between` first looks for a
 * readable answer in the JSON file beside the newer drawing, then in a map held by the process,
 * and decodes both images when neither has it. An answer that didn't come from the file is written
 * there, so a later call can stop at the first step. `changes` marks the cells that differ and
 * joins neighbours into rectangles, while `to_text` and `from_text` are the two directions of the
 * file format. The map is reached under `memo_mutex`, which is not held while images are decoded
 * or compared.
 */
#include "design_changes/design_changes.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <tuple>

#include "read_whole.hpp"
#include "ui/codec.hpp"

namespace tolvane_board::design_changes {

namespace {

constexpr std::uint32_t CELL = 16;

std::atomic<std::uint64_t> decoded{0};

// A drawing from disk, through the board's bounded decoder; none for a file that is no image.
std::optional<Image> open_image(const std::filesystem::path& path) {
    auto read = ui::codec::read_file(path);
    if (!read) return std::nullopt;
    // Counted after the decoder succeeds, so a file that is no image leaves the number alone. The
    // counter is atomic because no lock is held here.
    ++decoded;
    Image image{read->width, read->height, std::move(read->pixels)};
    // Exchanges the first and third byte of each pixel to get the red-first order that `Image`
    // promises.
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        std::swap(image.pixels[i], image.pixels[i + 2]);
    return image;
}

Image scaled_to(const Image& image, std::uint32_t width) {
    // Needs a non-zero `image.width`, which `changes` checks. The product is taken in 64 bits so
    // it can't overflow, and a very flat image still gets one row: 1000 x 1 scaled to width 500
    // works out to 0 and becomes 1.
    std::uint64_t height = std::max<std::uint64_t>(1, std::uint64_t{image.height} * width / image.width);
    Image out{width, static_cast<std::uint32_t>(height), {}};
    out.pixels.resize(std::size_t{width} * height * 4);
    for (std::uint64_t y = 0; y < height; ++y) {
        // Takes the nearest source row without blending, so copied pixels keep their exact values:
        // going from 600 rows to 300, row 10 copies row 20.
        std::uint64_t sy = std::min<std::uint64_t>(y * image.height / height, image.height - 1);
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint64_t sx = std::min<std::uint64_t>(x * image.width / width, image.width - 1);
            std::copy_n(&image.pixels[(sy * image.width + sx) * 4], 4, &out.pixels[(y * width + x) * 4]);
        }
    }
    return out;
}

bool cell_changed(const Image& earlier, const Image& newer, std::uint32_t x0, std::uint32_t y0,
                  std::uint32_t x1, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            // Pixels beyond the earlier image count as changed, so a drawing that grew taller
            // shows its added rows. The bounds come from the newer image, so rows that were cut
            // off are not looked at.
            if (x >= earlier.width || y >= earlier.height) return true;
            const auto* a = &earlier.pixels[(std::size_t{y} * earlier.width + x) * 4];
            const auto* b = &newer.pixels[(std::size_t{y} * newer.width + x) * 4];
            if (!std::equal(a, a + 4, b)) return true;
        }
    }
    return false;
}

}  // namespace

std::uint64_t decoded_count() {
    return decoded.load();
}

Changes changes(const Image& earlier_in, const Image& newer) {
    const Image* earlier = &earlier_in;
    Image scaled;
    // A zero width is left unscaled because `scaled_to` divides by it; every pixel of the newer
    // image then lies outside the earlier one and counts as changed.
    if (earlier_in.width != 0 && earlier_in.width != newer.width) {
        scaled = scaled_to(earlier_in, newer.width);
        earlier = &scaled;
    }
    std::uint32_t w = newer.width, h = newer.height;
    // Rounds up so that a partial cell at the right or bottom edge is compared too: 100 px gives 7
    // columns, the last 4 px wide.
    std::uint32_t cols = (w + CELL - 1) / CELL, rows = (h + CELL - 1) / CELL;
    std::vector<char> changed(std::size_t{cols} * rows, 0);
    std::uint64_t n = 0;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c)
            if (cell_changed(*earlier, newer, c * CELL, r * CELL, std::min(c * CELL + CELL, w),
                             std::min(r * CELL + CELL, h))) {
                changed[std::size_t{r} * cols + c] = 1;
                ++n;
            }
    std::uint64_t total = std::uint64_t{cols} * rows;
    if (n == 0) return Same{};
    // Exactly half still gives regions: of 12 cells, 6 changed are outlined and 7 mean `Redrawn`.
    if (2 * n > total) return Redrawn{};

    Regions regions;
    std::vector<char> taken(changed.size(), 0);
    // A breadth-first fill from each changed cell not yet taken. Cells join through their sides,
    // not their corners, so two that touch diagonally start separate rectangles.
    for (std::size_t start = 0; start < changed.size(); ++start) {
        if (!changed[start] || taken[start]) continue;
        taken[start] = 1;
        std::deque<std::size_t> queue{start};
        std::uint32_t min_c = start % cols, max_c = min_c, min_r = start / cols, max_r = min_r;
        while (!queue.empty()) {
            auto at = queue.front();
            queue.pop_front();
            std::uint32_t r = at / cols, c = at % cols;
            min_c = std::min(min_c, c), max_c = std::max(max_c, c);
            min_r = std::min(min_r, r), max_r = std::max(max_r, r);
            auto visit = [&](std::uint32_t nr, std::uint32_t nc) {
                std::size_t i = std::size_t{nr} * cols + nc;
                if (changed[i] && !taken[i]) {
                    // Marked when queued rather than when handled, so a cell reached from two
                    // neighbours enters the queue once.
                    taken[i] = 1;
                    queue.push_back(i);
                }
            };
            // The edge tests keep the unsigned subtraction from wrapping and stop a step right
            // from landing in the next row.
            if (c > 0) visit(r, c - 1);
            if (c + 1 < cols) visit(r, c + 1);
            if (r > 0) visit(r - 1, c);
            if (r + 1 < rows) visit(r + 1, c);
        }
        Rect rect{min_c * CELL, min_r * CELL, 0, 0};
        // The far edge is cut to the image: with a width of 100, columns 5 to 6 give x = 80 and
        // width = min(100, 112) - 80 = 20.
        rect.width = std::min(w, CELL * (max_c + 1)) - rect.x;
        rect.height = std::min(h, CELL * (max_r + 1)) - rect.y;
        regions.rects.push_back(rect);
    }
    return regions;
}

std::filesystem::path cache_path(const std::filesystem::path& newer) {
    auto path = newer;
    path.replace_extension("changes.json");
    return path;
}

std::string to_text(const Changes& changes) {
    if (std::holds_alternative<Same>(changes)) return "\"Same\"";
    if (std::holds_alternative<Redrawn>(changes)) return "\"Redrawn\"";
    nlohmann::ordered_json rects = nlohmann::ordered_json::array();
    for (const auto& r : std::get<Regions>(changes).rects)
        rects.push_back({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
    return nlohmann::ordered_json{{"Regions", rects}}.dump();
}

std::optional<Changes> from_text(std::string_view text) {
    // The last argument turns off exceptions, so malformed text comes back as a discarded value.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    if (value.is_string()) {
        if (value == "Same") return Same{};
        if (value == "Redrawn") return Redrawn{};
        return std::nullopt;
    }
    if (!value.is_object() || value.size() != 1 || !value.contains("Regions")) return std::nullopt;
    const auto& list = value["Regions"];
    if (!list.is_array()) return std::nullopt;
    Regions regions;
    for (const auto& item : list) {
        if (!item.is_object()) return std::nullopt;
        Rect rect;
        for (auto [key, field] : {std::pair{"x", &rect.x}, std::pair{"y", &rect.y},
                                  std::pair{"width", &rect.width}, std::pair{"height", &rect.height}}) {
            auto it = item.find(key);
            // Negative, fractional and too large numbers reject the whole text, not just their
            // rectangle, and `changes_between` then works the answer out again. Whether a
            // rectangle fits the drawing isn't checked here.
            if (it == item.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
                return std::nullopt;
            *field = it->get<std::uint32_t>();
        }
        regions.rects.push_back(rect);
    }
    return regions;
}

namespace {

using Stamp = std::optional<std::filesystem::file_time_type>;
using MemoKey = std::tuple<std::string, Stamp, std::string, Stamp>;

std::mutex memo_mutex;
std::map<MemoKey, Changes>& memo() {
    static std::map<MemoKey, Changes> answers;
    return answers;
}

// A missing file gives an empty stamp instead of an exception, and an empty stamp still works as
// part of a map key.
Stamp stamp(const std::filesystem::path& path) {
    std::error_code error;
    auto time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

}  // namespace

std::optional<Changes> changes_between(const std::filesystem::path& earlier,
                                       const std::filesystem::path& newer) {
    auto cache = cache_path(newer);
    if (auto text = tolvane::read_whole(cache)) {
        if (auto kept = from_text(*text)) return kept;
    }
    // The times are read before decoding, so if a drawing is rewritten meanwhile, the answer is
    // filed under the old time and the next lookup misses it.
    MemoKey key{earlier.string(), stamp(earlier), newer.string(), stamp(newer)};
    std::optional<Changes> answer;
    {
        std::lock_guard lock(memo_mutex);
        if (auto it = memo().find(key); it != memo().end()) answer = it->second;
    }
    if (!answer) {
        auto a = open_image(earlier);
        // Failures are not remembered, so an unreadable drawing is tried again on the next call.
        if (!a) return std::nullopt;
        auto b = open_image(newer);
        if (!b) return std::nullopt;
        answer = changes(*a, *b);
        // Locked again just for the insert. Two threads may have compared the same pair meanwhile,
        // in which case the second simply overwrites the first's answer.
        std::lock_guard lock(memo_mutex);
        // Answers of drawings since redrawn linger; a long session starts the memo afresh now and then.
        if (memo().size() >= 4096) memo().clear();
        memo().insert_or_assign(key, *answer);
    }
    // A missing or malformed file is replaced; a failure to write only costs a comparison next time.
    if (std::ofstream out(cache, std::ios::binary | std::ios::trunc); out) out << to_text(*answer);
    return answer;
}

}  // namespace tolvane_board::design_changes
