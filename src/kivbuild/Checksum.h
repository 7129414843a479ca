#ifndef KIVBUILD_CHECKSUM_H
#define KIVBUILD_CHECKSUM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivbuild {

// The 64-bit FNV-1a hash the files kivbuild keeps under build/ carry, so
// that a damaged or cut-short file is told from a whole one.
class Checksum {
public:
    Checksum() = delete;

    static const std::size_t DIGITS = 16;

    static std::uint64_t Of(const char* data, std::size_t size);
    // DIGITS lower-case hexadecimal digits.
    static std::string Hex(std::uint64_t value);
};

}  // namespace kivbuild

#endif
