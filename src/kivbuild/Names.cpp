/*
 * Tests and matches names byte by byte, keeping no state between calls. Character tests on fixed
 * ASCII ranges sit under the public checks. A qualified name is split at "::" and its parts go
 * through the same identifier test as a plain name.
 */
#include "kivbuild/Names.h"

namespace kivbuild {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Explicit ranges: the locale must not turn bytes above 127 into letters.
bool IsWordCharacter(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '_';
}

bool IsControl(char c) {
    // Plain char may be signed; without the cast a byte above 127 would be negative, count as
    // below 0x20 and bar UTF-8 names.
    unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

bool Names::IsIdentifier(const std::string& name) {
    if (name.empty() || IsDigit(name[0])) return false;
    for (char c : name)
        if (!IsWordCharacter(c)) return false;
    return true;
}

std::string Names::Problem(const std::string& name) {
    if (name.empty()) return "a name cannot be empty";
    if (name == "." || name == "..") return "a name cannot be \".\" or \"..\"";
    for (char c : name) {
        if (c == '/' || c == ':') return "a name cannot hold \"/\" or \":\"";
        if (IsControl(c)) return "a name cannot hold a control character";
    }
    return "";
}

// Backtracking on the last "*" only: a later "*" can always take over what
// an earlier one would have matched.
bool Names::Matches(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            // Let the last "*" take one more character and retry what follows it: "*ab" against
            // "aab" fails at the second "a", restarts at index 1 and matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string Names::FirstNonIdentifierPart(const std::string& qualified) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = qualified.find("::", start);
        // For the last part end is npos, and the huge count makes substr stop at the end of the
        // string.
        std::string part = qualified.substr(start, end - start);
        if (!IsIdentifier(part)) return part;
        if (end == std::string::npos) return "";
        start = end + 2;
    }
}

}  // namespace kivbuild
