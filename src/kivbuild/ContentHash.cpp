#include "kivbuild/ContentHash.h"

#include "kivbuild/Checksum.h"
#include "kivbuild/Filesystem.h"

// Compiled into this file alone: nothing but the C runtime is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

static_assert(XXH_VERSION_NUMBER >= 800, "XXH3 is stable from xxHash 0.8.0 on");

namespace kivbuild {

namespace {

const char* const HEX = "0123456789abcdef";

}  // namespace

ContentHash ContentHash::Of(const char* data, std::size_t size) {
    XXH128_hash_t hash = XXH3_128bits(data, size);
    return ContentHash(hash.high64, hash.low64);
}

ContentHash ContentHash::Of(const std::string& text) {
    return Of(text.data(), text.size());
}

bool ContentHash::OfFile(const std::string& path, ContentHash& hash) {
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    if (!Filesystem::ReadFilePieces(
            path, [&state](const char* data, std::size_t size) {
                XXH3_128bits_update(&state, data, size);
            }))
        return false;
    XXH128_hash_t result = XXH3_128bits_digest(&state);
    hash = ContentHash(result.high64, result.low64);
    return true;
}

std::string ContentHash::Hex() const {
    std::string digits(HEX_DIGITS, '0');
    std::uint64_t high = mHigh, low = mLow;
    for (std::size_t i = HEX_DIGITS / 2; i-- > 0; high >>= 4, low >>= 4) {
        digits[i] = HEX[high & 15];
        digits[i + HEX_DIGITS / 2] = HEX[low & 15];
    }
    return digits;
}

bool ContentHash::FromHex(const std::string& digits, ContentHash& hash) {
    return FromHex(digits.data(), digits.size(), hash);
}

bool ContentHash::FromHex(const char* digits, std::size_t size,
                          ContentHash& hash) {
    std::uint64_t high, low;
    if (size != HEX_DIGITS ||
        !Checksum::FromHex(digits, HEX_DIGITS / 2, high) ||
        !Checksum::FromHex(digits + HEX_DIGITS / 2, HEX_DIGITS / 2, low))
        return false;
    hash = ContentHash(high, low);
    return true;
}

// Each part is preceded by its length, so parts never run into each other.
// The parts are hashed at once, in one piece: the same hash as a stream of
// them, faster for many small ones.
void ContentHash::Digest::Add(const std::string& part) {
    std::uint64_t size = part.size();
    mParts.append(reinterpret_cast<const char*>(&size), sizeof size);
    mParts += part;
}

void ContentHash::Digest::Add(const ContentHash& hash) {
    std::uint64_t halves[2] = {hash.mHigh, hash.mLow};
    mParts.append(reinterpret_cast<const char*>(halves), sizeof halves);
}

ContentHash ContentHash::Digest::Result() const { return Of(mParts); }

}  // namespace kivbuild
