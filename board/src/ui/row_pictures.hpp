#pragma once

// The pictures of rows of text the text painting keeps (`text_paint.cpp`), by the row, its scale, its
// place within a device pixel and the colour it was blended over: within a budget of bytes, the least
// recently used let go first.

#include <QImage>
#include <QPoint>
#include <QSize>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "ui/text_paths.hpp"

namespace tolvane_board::ui::detail {

inline constexpr std::int32_t WHOLE_ROW = std::numeric_limits<std::int32_t>::min();

struct PictureKey {
    std::uint64_t paragraph = 0;
    std::uint64_t row = 0;
    std::uint32_t scale = 0;  // the bits of the floats
    std::uint32_t phase_x = 0;
    std::uint32_t phase_y = 0;
    // For a picture already blended over an opaque colour: that colour and the format of the frame it was
    // blended as. Both 0 for the row's picture over transparency.
    QRgb under = 0;
    std::uint32_t format = 0;
    std::int32_t tile = WHOLE_ROW;  // the tile of a wide row: its place from the row's origin in tiles
    friend bool operator==(const PictureKey&, const PictureKey&) = default;
};

struct PictureKeyHash {
    std::uint64_t operator()(const PictureKey& k) const {
        std::uint64_t h = k.paragraph * 0x9E3779B97F4A7C15ULL;
        for (std::uint64_t part : {k.row, std::uint64_t{k.scale}, std::uint64_t{k.phase_x} << 32 | k.phase_y,
                                   std::uint64_t{k.under} << 32 | k.format, std::uint64_t(k.tile)})
            h = (h ^ part) * 0xBF58476D1CE4E5B9ULL + (h >> 29);
        return h ^ (h >> 31);
    }
};

struct RowPicture {
    // Whether the row has been drawn once only, as glyphs: a row is pictured when it is drawn again, so a
    // row shown for one frame (a log streaming past) costs no picture.
    bool seen_once = false;
    bool blank = false;  // the row's glyphs leave no ink
    QImage image;        // null: the row is drawn as glyphs, or only from pictures over grounds
    QPoint offset;       // of the picture's top left from the whole device pixel the row's origin is in
    // Kept only blended over the grounds it was drawn on, under the keys of their colours: the size of its
    // picture, at `offset`, where a ground has to lie for one of them to be drawn.
    QSize grounded;
    // Pictured the first time the row was drawn, and not drawn since.
    bool fresh = false;
    // Of a row kept only over grounds: the place in the store its picture over a ground was last found or
    // kept at, for `RowPictures::find_at` to try before the whole look-up.
    std::uint32_t ground_place = std::numeric_limits<std::uint32_t>::max();
    // Given by the store as the entry takes the picture, and by no store to any other picture: a copy
    // remembered of it (`RememberedCopy`) holds while the entry there still has the stamp it was taken at.
    std::uint64_t stamp = 0;

    // A row drawn for the first time, as glyphs.
    static RowPicture seen() {
        RowPicture picture;
        picture.seen_once = true;
        return picture;
    }
    // A row whose glyphs leave no ink.
    static RowPicture blank_row() {
        RowPicture picture;
        picture.blank = true;
        return picture;
    }
    // The row's ink, its top left at `offset`.
    static RowPicture of(QImage image, QPoint offset) {
        RowPicture picture;
        picture.image = std::move(image);
        picture.offset = offset;
        return picture;
    }
};

// The entries lie in blocks that never move, so an entry found stays where it is until it is let go, and
// the places of those let go are used again; they are chained from the most recently used to the least by
// their places, and found through an open-addressed table of plain slots (each an entry's place and part of
// its key's hash, the whole key compared only where that part matches), doubled before it is half full, so no
// larger than twice the most entries the budget has held. A row drawn again costs a look at one or two slots,
// its entry and the links of its neighbours in the chain, rather than a walk over nodes of their own
// scattered through the heap.
class RowPictures {
  public:
    // What an entry costs beside its picture, as the budget counts it.
    static constexpr std::size_t ENTRY_BYTES = 160;

    explicit RowPictures(std::size_t budget = ROW_PICTURE_BYTES) : budget_(budget) {}

    // What is kept under the key, now the most recently used; none if nothing is.
    RowPicture* find(const PictureKey& key) {
        const std::uint32_t place = slots_[slot_of(key, PictureKeyHash{}(key))].place;
        if (place == NONE) return nullptr;
        to_front(place);
        return &at(place).picture;
    }
    // The place of the entry most recently found or kept, for `find_at`.
    std::uint32_t latest_place() const { return front_; }
    // What is kept under the key at `place`, now the most recently used, with no hash worked out and no
    // probe; none if the entry there has been let go or the place holds another key's, where `find` tells.
    RowPicture* find_at(std::uint32_t place, const PictureKey& key) {
        if (place >= links_.size() || (place != front_ && links_[place].prev == NONE)) return nullptr;
        Entry& entry = at(place);
        if (!(entry.key == key)) return nullptr;
        to_front(place);
        return &entry.picture;
    }
    // What is kept at `place`, now the most recently used, where it is still the picture stamped `stamp`;
    // none where that picture has been let go or replaced.
    RowPicture* find_stamped(std::uint32_t place, std::uint64_t stamp) {
        if (place >= links_.size() || (place != front_ && links_[place].prev == NONE)) return nullptr;
        RowPicture& picture = at(place).picture;
        if (picture.stamp != stamp) return nullptr;
        to_front(place);
        return &picture;
    }
    // Keeps the entry, letting the least recently used go past the budget; never the one just kept. An
    // entry kept under the key already is replaced.
    RowPicture& put(const PictureKey& key, RowPicture picture) {
        const std::uint64_t hash = PictureKeyHash{}(key);
        std::size_t slot = slot_of(key, hash);
        if (slots_[slot].place != NONE) {
            const std::uint32_t place = slots_[slot].place;
            to_front(place);
            return replace(at(place).picture, std::move(picture));
        }
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
            slot = slot_of(key, hash);
        }
        std::uint32_t place;
        if (free_ != NONE) {
            place = free_;
            free_ = links_[place].next;
        } else {
            place = static_cast<std::uint32_t>(links_.size());
            if (place % BLOCK == 0) blocks_.push_back(std::make_unique<Entry[]>(BLOCK));
            links_.emplace_back();
        }
        at(place).key = key;
        slots_[slot] = {static_cast<std::uint32_t>(hash >> 32), place};
        ++count_;
        link_front(place);
        bytes_ += ENTRY_BYTES;
        return replace(at(place).picture, std::move(picture));
    }
    // The entry found is now `picture`.
    RowPicture& replace(RowPicture& entry, RowPicture picture) {
        bytes_ -= image_bytes(entry);
        entry = std::move(picture);
        entry.stamp = next_stamp();
        bytes_ += image_bytes(entry);
        made_ += !entry.image.isNull();
        while (bytes_ > budget_ && count_ > 1) let_go(back_);
        return entry;
    }
    std::size_t bytes() const { return bytes_; }
    std::size_t made() const { return made_; }
    std::size_t size() const { return count_; }
    void clear() {
        blocks_.clear();
        links_.clear();
        slots_.assign(FIRST_SLOTS, Slot{});
        count_ = 0;
        front_ = back_ = free_ = NONE;
        bytes_ = 0;
    }

  private:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t FIRST_SLOTS = 256;
    struct Entry {
        PictureKey key;
        RowPicture picture;
    };
    // Entries are made in blocks of this many, which never move.
    static constexpr std::uint32_t BLOCK = 256;
    Entry& at(std::uint32_t place) const { return blocks_[place / BLOCK][place % BLOCK]; }
    // An entry's neighbours in the order of use, apart from the entries so a walk along the chain touches
    // little memory; a free place's `next` is the next free one.
    struct Link {
        std::uint32_t prev = NONE;
        std::uint32_t next = NONE;
    };
    struct Slot {
        std::uint32_t hash = 0;  // the top half of the key's hash
        std::uint32_t place = NONE;
    };
    static std::size_t image_bytes(const RowPicture& p) {
        return static_cast<std::size_t>(p.image.sizeInBytes());
    }

    // The slot holding the key, or the free slot that ends its probe.
    std::size_t slot_of(const PictureKey& key, std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        const auto top = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.place == NONE || (s.hash == top && at(s.place).key == key)) return i;
        }
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.place == NONE) continue;
            std::size_t i = PictureKeyHash{}(at(s.place).key) & mask;
            while (slots_[i].place != NONE) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    void unlink(std::uint32_t place) {
        const Link link = links_[place];
        (link.prev == NONE ? front_ : links_[link.prev].next) = link.next;
        (link.next == NONE ? back_ : links_[link.next].prev) = link.prev;
    }
    void link_front(std::uint32_t place) {
        links_[place] = {NONE, front_};
        (front_ == NONE ? back_ : links_[front_].prev) = place;
        front_ = place;
    }
    void to_front(std::uint32_t place) {
        if (place == front_) return;
        unlink(place);
        link_front(place);
    }
    // Lets the entry go: its slot is emptied and the slots after it in its run moved back over the gap
    // wherever their probe allows, so no probe ever passes a removed entry.
    void let_go(std::uint32_t place) {
        Entry& entry = at(place);
        const std::size_t mask = slots_.size() - 1;
        std::size_t gap = slot_of(entry.key, PictureKeyHash{}(entry.key));
        for (std::size_t i = (gap + 1) & mask; slots_[i].place != NONE; i = (i + 1) & mask) {
            const std::size_t home = PictureKeyHash{}(at(slots_[i].place).key) & mask;
            // The entry at `i` may move to the gap only if its home is not in the gap's run after it.
            if (((i - home) & mask) >= ((i - gap) & mask)) {
                slots_[gap] = slots_[i];
                gap = i;
            }
        }
        slots_[gap] = Slot{};
        bytes_ -= ENTRY_BYTES + image_bytes(entry.picture);
        entry.picture = RowPicture{};
        unlink(place);
        links_[place] = {NONE, free_};
        free_ = place;
        --count_;
    }

    std::vector<std::unique_ptr<Entry[]>> blocks_;
    std::vector<Link> links_;
    std::vector<Slot> slots_ = std::vector<Slot>(FIRST_SLOTS);
    std::size_t count_ = 0;
    std::uint32_t front_ = NONE, back_ = NONE, free_ = NONE;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::size_t made_ = 0;
    // A stamp no store has given before: a store made where one was is no match for a copy remembered of
    // the one before.
    static std::uint64_t next_stamp() {
        static std::atomic<std::uint64_t> stamps{0};
        return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

}  // namespace tolvane_board::ui::detail
