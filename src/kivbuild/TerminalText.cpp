#include "kivbuild/TerminalText.h"

namespace kivbuild {

namespace {

const char ESCAPE = '\x1b';
const char BELL = '\x07';

// The index just after the sequence that starts with ESC at text[start].
std::string::size_type SequenceEnd(const std::string& text,
                                   std::string::size_type start) {
    std::string::size_type at = start + 1;
    if (at >= text.size()) return at;
    if (text[at] == '[') {
        // Parameter and intermediate bytes, then one final byte.
        for (++at; at < text.size(); ++at)
            if (text[at] >= '@' && text[at] <= '~') return at + 1;
        return at;
    }
    if (text[at] == ']') {
        for (++at; at < text.size(); ++at) {
            if (text[at] == BELL) return at + 1;
            if (text[at] == ESCAPE && at + 1 < text.size() &&
                text[at + 1] == '\\')
                return at + 2;
        }
        return at;
    }
    return at + 1;  // ESC and one byte
}

}  // namespace

std::string TerminalText::Plain(const std::string& text) {
    std::string plain;
    std::string::size_type at = 0;
    for (;;) {
        std::string::size_type escape = text.find(ESCAPE, at);
        plain.append(
            text, at,
            escape == std::string::npos ? std::string::npos : escape - at);
        if (escape == std::string::npos) return plain;
        at = SequenceEnd(text, escape);
    }
}

}  // namespace kivbuild
