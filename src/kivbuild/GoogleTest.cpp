/*
 * Turns the text that a googletest program prints into case names, and answers questions about
 * such names. ParseList builds them in the form Suite.Case, which is the form that IsDisabled
 * splits at its dot and WasSkipped looks for in a case's output. It all works on the strings
 * passed in and keeps no state.
 */
#include "kivbuild/GoogleTest.h"

namespace kivbuild {

const char* const GoogleTest::LIST_ARGUMENT = "--gtest_list_tests";

namespace {

const char* const DISABLED_PREFIX = "DISABLED_";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The line without a comment ("  # GetParam() = 1") and trailing blanks.
std::string WithoutComment(const std::string& line) {
    std::string text = line.substr(0, line.find("  #"));
    // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    return text.substr(0, text.find_last_not_of(" \t\r") + 1);
}

}  // namespace

std::vector<std::string> GoogleTest::ParseList(const std::string& output) {
    std::vector<std::string> cases;
    std::string suite;
    std::string::size_type start = 0;
    while (start < output.size()) {
        std::string::size_type end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = WithoutComment(output.substr(start, end - start));
        start = end + 1;
        if (StartsWith(line, "  ")) {
            std::string name = line.substr(2);
            if (!suite.empty() && !name.empty() &&
                name.find_first_of(" \t") == std::string::npos)
                cases.push_back(suite + name);
        } else {
            // Anything else (gtest_main's greeting) ends the suite.
            bool isSuite = !line.empty() && line.back() == '.' &&
                           line.find_first_of(" \t") == std::string::npos;
            // The suite keeps its dot, so "Math." and then "  Adds" give "Math.Adds"; while it is
            // empty, indented lines are ignored.
            suite = isSuite ? line : "";
        }
    }
    return cases;
}

std::string GoogleTest::FilterArgument(const std::string& caseName) {
    return "--gtest_filter=" + caseName;
}

bool GoogleTest::IsDisabled(const std::string& caseName) {
    std::string::size_type dot = caseName.find('.');
    return StartsWith(caseName, DISABLED_PREFIX) ||
           (dot != std::string::npos &&
            StartsWith(caseName.substr(dot + 1), DISABLED_PREFIX));
}

bool GoogleTest::WasSkipped(const std::string& caseName,
                            const std::string& output) {
    // The " (" after the name keeps A.Add from matching the line of A.AddAll.
    return output.find("[  SKIPPED ] " + caseName + " (") != std::string::npos;
}

}  // namespace kivbuild
