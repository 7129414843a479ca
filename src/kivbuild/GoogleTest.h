#ifndef KIVBUILD_GOOGLETEST_H
#define KIVBUILD_GOOGLETEST_H

#include <string>
#include <vector>

namespace kivbuild {

// What "kivbuild test" knows of googletest programs, so that each of their
// cases can run, and be reported, as a test of its own: how a program lists
// its cases, how one case is selected, and how a case says that it skipped
// itself.
class GoogleTest {
public:
    GoogleTest() = delete;

    // The argument that makes a program list its cases instead of running.
    static const char* const LIST_ARGUMENT;

    // The cases ("Suite.Case") that --gtest_list_tests printed, in order:
    // suites unindented and ending in ".", their cases indented below;
    // comments after "  #" and any other line are left out.
    static std::vector<std::string> ParseList(const std::string& output);
    // The argument that runs only the case.
    static std::string FilterArgument(const std::string& caseName);
    // Whether googletest leaves the case out unless asked to run disabled
    // tests: its suite or its own name begins with DISABLED_.
    static bool IsDisabled(const std::string& caseName);
    // Whether the case's output says that it skipped itself.
    static bool WasSkipped(const std::string& caseName,
                           const std::string& output);
};

}  // namespace kivbuild

#endif
