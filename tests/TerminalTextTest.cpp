// The compiler's coloured diagnostics made plain for the log.

#include "kivbuild/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

using kivbuild::TerminalText;

namespace {

TEST(TerminalText, PlainLosesEveryEscapeSequenceAndNothingElse) {
    const struct {
        std::string coloured, plain;
    } cases[] = {
        {"", ""},
        {"no colours at all: 50% [-Wall] \\n\n", "no colours at all: 50% [-Wall] \\n\n"},
        // What gcc writes with -fdiagnostics-color=always.
        {"\x1b[01m\x1b[Ksrc/a.cpp:2:9:\x1b[m\x1b[K \x1b[01;35m\x1b[Kwarning: \x1b[m\x1b[Kunused\n",
         "src/a.cpp:2:9: warning: unused\n"},
        // A hyperlink to the option's documentation, ended by ST or BEL.
        {"[\x1b]8;;https://gcc.gnu.org/onlinedocs\x1b\\-Wunused\x1b]8;;\x1b\\]", "[-Wunused]"},
        {"[\x1b]8;;https://example.org\x07-Wall\x1b]8;;\x07]", "[-Wall]"},
        // Sequences cut short at the end of a child's output.
        {"text\x1b[01;3", "text"},
        {"text\x1b", "text"},
        {"a\x1b"
         "7b",
         "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.plain, TerminalText::Plain(c.coloured)) << c.plain;
}

}  // namespace
