#pragma once

// A 64-bit FNV-1a hasher over pieces of bytes, each piece followed by a zero byte so that the pieces
// "ab","c" and "a","bc" differ. It decides whether inputs changed; it is not a cryptographic hash.
//
//     Fingerprint f;
//     f.feed("npm");
//     f.feed("ci");
//     std::string text = f.finish();   // 16 lower-case hexadecimal digits

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::models {

class Fingerprint {
  public:
    static constexpr std::uint64_t OFFSET_BASIS = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t PRIME = 0x100000001b3ULL;

    void feed(std::string_view piece) {
        for (unsigned char b : piece) state_ = (state_ ^ b) * PRIME;
        state_ *= PRIME;  // the zero byte after the piece
    }
    // The state as 16 lower-case hexadecimal digits; feeding may go on afterwards.
    std::string finish() const;
    std::uint64_t value() const { return state_; }

  private:
    std::uint64_t state_ = OFFSET_BASIS;
};

}  // namespace tolvane::models
