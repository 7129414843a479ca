#ifndef KIVBUILD_TESTS_TERMINAL_H
#define KIVBUILD_TESTS_TERMINAL_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace kivbuild_test {

// The real kivbuild binary on a pseudo-terminal of its own, as a shell in a
// terminal window starts it: both streams on the terminal, whose width the
// test chooses and may change while the program runs (which the program
// hears of by SIGWINCH, as from a window resized).
class KivbuildOnTerminal {
public:
    // environment: "NAME=value" entries put over the test's own; TERM is
    // xterm unless they say otherwise. path, when not empty, replaces PATH.
    KivbuildOnTerminal(const std::string& directory, const std::vector<std::string>& args,
                       int columns, const std::vector<std::string>& environment = {},
                       const std::string& path = "");
    ~KivbuildOnTerminal();
    KivbuildOnTerminal(const KivbuildOnTerminal&) = delete;
    KivbuildOnTerminal& operator=(const KivbuildOnTerminal&) = delete;

    // Reads what the program writes until text has appeared in all it
    // wrote so far; false when the program ended or the seconds passed first.
    bool WaitFor(const std::string& text, int seconds = 60);
    void Resize(int columns);
    // What the program wrote so far, as far as it was read.
    const std::string& Written() const { return mWritten; }
    // Reads to the end and waits for the program: everything it wrote, as
    // the terminal got it ("\r\n" for each line feed), in out.
    RunResult Wait();

private:
    // Reads what is there within milliseconds; false at the end.
    bool ReadSome(int milliseconds);

    int mMaster;
    pid_t mPid;
    std::string mWritten;
};

// What a terminal shows of text, line by line: each "\r" goes back to the
// start of the line and overwrites it, "ESC [K" erases the rest of it, and
// other escape sequences (colours) take no room.
std::vector<std::string> Screen(const std::string& text);

}  // namespace kivbuild_test

#endif
