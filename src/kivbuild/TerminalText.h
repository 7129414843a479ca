#ifndef KIVBUILD_TERMINALTEXT_H
#define KIVBUILD_TERMINALTEXT_H

#include <string>

namespace kivbuild {

// Text meant for a terminal: the compiler's diagnostics in colour, which
// the console keeps and the log and the kept messages do not.
class TerminalText {
public:
    TerminalText() = delete;

    // text without its escape sequences: control sequences (ESC [ ... such
    // as the colours) and operating-system commands (ESC ] ... BEL or ESC \,
    // such as hyperlinks).
    static std::string Plain(const std::string& text);
};

}  // namespace kivbuild

#endif
