#include "kivbuild/Checksum.h"

namespace kivbuild {

std::uint64_t Checksum::Of(const char* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037u;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211u;
    }
    return hash;
}

std::string Checksum::Hex(std::uint64_t value) {
    std::string digits(DIGITS, '0');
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

}  // namespace kivbuild
