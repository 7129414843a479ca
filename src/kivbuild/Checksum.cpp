/*
 * Hashes byte ranges with XXH3 and turns the hash into fixed-width hexadecimal text and back.
 * Sealed puts that text between a header and a body; Unseal computes it afresh from the bytes
 * after the header and compares the two as text. FromHex reverses Hex through a table filled once,
 * during static initialization.
 */
#include "kivbuild/Checksum.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kivbuild {

namespace {

// The value of each byte as a lower-case hexadecimal digit, or -1.
struct HexDigits {
    signed char value[256];
    HexDigits() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i)
            value['a' + i] = static_cast<signed char>(10 + i);
    }
};

const HexDigits HEX_VALUES;

}  // namespace

std::uint64_t Checksum::Of(const char* data, std::size_t size) {
    return XXH3_64bits(data, size);
}

std::string Checksum::Hex(std::uint64_t value) {
    std::string digits(DIGITS, '0');
    // Fills from the last digit backwards, so small values keep their leading zeros: 0x2f becomes
    // fourteen zeros and then "2f".
    for (std::size_t i = DIGITS; i-- > 0; value >>= 4)
        digits[i] = "0123456789abcdef"[value & 15];
    return digits;
}

std::string Checksum::Sealed(const std::string& header,
                             const std::string& body) {
    return header + Hex(Of(body.data(), body.size())) + "\n" + body;
}

bool Checksum::Unseal(const std::string& file, const std::string& header,
                      std::string& body) {
    // The 1 is the line feed after the digits. The size test has to come first, as the later tests
    // index up to bodyStart.
    std::size_t bodyStart = header.size() + DIGITS + 1;
    if (file.size() < bodyStart ||
        file.compare(0, header.size(), header) != 0 ||
        file[bodyStart - 1] != '\n' ||
        file.compare(
            header.size(), DIGITS,
            Hex(Of(file.data() + bodyStart, file.size() - bodyStart))) != 0)
        return false;
    body = file.substr(bodyStart);
    return true;
}

bool Checksum::FromHex(const char* digits, std::size_t count,
                       std::uint64_t& value) {
    if (count > 16) return false;
    // Without a branch for each digit: every line of the record and the
    // dependency log starts with a checksum, and their hashes are more.
    value = 0;
    // Gathers the sign bits: a -1 from the table makes it negative for good, so "1g" fails
    // although value has been overwritten by then.
    signed char all = 0;
    for (std::size_t i = 0; i < count; ++i) {
        signed char digit =
            HEX_VALUES.value[static_cast<unsigned char>(digits[i])];
        all |= digit;
        value = value << 4 | static_cast<std::uint64_t>(digit & 15);
    }
    return all >= 0;
}

}  // namespace kivbuild
