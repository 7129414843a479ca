#ifndef KIVBUILD_TESTCASE_H
#define KIVBUILD_TESTCASE_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kivbuild {

// One test that "kivbuild test" runs: a test program, or one case of a
// googletest program, with its arguments, where it works, its variables and
// how long it may take; and what came of it.
struct TestCase {
    enum Status { PASS, FAIL, TIMEOUT, SKIP, INTERRUPTED };

    struct Result {
        Status status = FAIL;
        double seconds = 0;
        std::string output;  // standard output and error, together
    };

    // The exit status with which a test says that it did not run, as
    // automake and meson have it.
    static constexpr int SKIP_STATUS = 77;

    // "program", or "program:Suite.Case" for a googletest case.
    std::string name;
    // The program's name, and the case's within it ("" for a program).
    std::string program;
    std::string caseName;
    // The program (by an absolute path) and its arguments.
    std::vector<std::string> command;
    // Where it works: an absolute path, or "" for its own temporary
    // directory.
    std::string directory;
    // Variables given over the inherited ones, in order; a value may name
    // the test's variables as $NAME or ${NAME} (see ExpandVariables).
    std::vector<std::pair<std::string, std::string>> environment;
    int timeoutSeconds = 0;
    // A googletest case says in its output when it skipped itself.
    bool googletest = false;
    // Skipped without running (a disabled googletest case).
    bool disabled = false;

    // What the test's end means: its exit status and output (a child killed
    // by a signal has 128 + the signal number).
    Status StatusOf(int exitStatus, const std::string& output) const;

    // text with every $NAME and ${NAME} replaced by lookup(NAME), and $$ by
    // $; NAME is a letter or "_", then letters, digits and "_". A "$"
    // followed by anything else stays.
    static std::string ExpandVariables(
        const std::string& text,
        const std::function<std::string(const std::string&)>& lookup);
    // The word a summary or a test's line uses: "PASS", "FAIL", ...
    static const char* StatusWord(Status status);
};

}  // namespace kivbuild

#endif
