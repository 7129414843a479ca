#ifndef KIVBUILD_CHECKSUM_H
#define KIVBUILD_CHECKSUM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivbuild {

// The 64-bit XXH3 hash (xxHash) that the files kivbuild keeps under build/
// carry, so that a damaged or cut-short file or line is told from a whole one.
class Checksum {
public:
    Checksum() = delete;

    static const std::size_t DIGITS = 16;

    static std::uint64_t Of(const char* data, std::size_t size);
    // DIGITS lower-case hexadecimal digits.
    static std::string Hex(std::uint64_t value);

    // A kept file: header, the checksum of body in DIGITS digits, a line
    // feed, then body.
    static std::string Sealed(const std::string& header,
                              const std::string& body);
    // The body of a Sealed file, when its header and checksum are right;
    // false for a file damaged, cut short or of another kind.
    static bool Unseal(const std::string& file, const std::string& header,
                       std::string& body);
    // Reads count (at most 16) lower-case hexadecimal digits, as Hex writes
    // them; false for anything else.
    static bool FromHex(const char* digits, std::size_t count,
                        std::uint64_t& value);
};

}  // namespace kivbuild

#endif
