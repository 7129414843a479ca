#ifndef KIVBUILD_CONTENTHASH_H
#define KIVBUILD_CONTENTHASH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivbuild {

// The 128-bit XXH3 hash of some bytes (xxHash, used header-only): what
// kivbuild knows of a file's contents, and of several files at once, so that
// a file whose bytes did not change counts as unchanged whatever its time.
// The zero value stands for no hash at all.
class ContentHash {
public:
    ContentHash() = default;

    static ContentHash Of(const char* data, std::size_t size);
    static ContentHash Of(const std::string& text);
    // The hash of the file's bytes; false when it cannot be read to its end
    // (a directory cannot).
    static bool OfFile(const std::string& path, ContentHash& hash);

    bool IsNone() const { return mHigh == 0 && mLow == 0; }
    bool operator==(const ContentHash& other) const {
        return mHigh == other.mHigh && mLow == other.mLow;
    }
    bool operator!=(const ContentHash& other) const {
        return !(*this == other);
    }

    static const std::size_t HEX_DIGITS = 32;
    // HEX_DIGITS lower-case hexadecimal digits.
    std::string Hex() const;
    // Reads what Hex wrote; false for anything else.
    static bool FromHex(const std::string& digits, ContentHash& hash);
    static bool FromHex(const char* digits, std::size_t size,
                        ContentHash& hash);

    // One hash over many parts, each told from the next: adding "ab" then
    // "c" does not give what "a" then "bc" gives.
    class Digest {
    public:
        // Room for parts of about size bytes, told before the first.
        void Reserve(std::size_t size) { mParts.reserve(size); }
        void Add(const std::string& part);
        void Add(const ContentHash& hash);
        ContentHash Result() const;

    private:
        std::string mParts;
    };

private:
    ContentHash(std::uint64_t high, std::uint64_t low)
        : mHigh(high), mLow(low) {}

    std::uint64_t mHigh = 0;
    std::uint64_t mLow = 0;
};

}  // namespace kivbuild

#endif
