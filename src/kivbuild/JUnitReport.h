#ifndef KIVBUILD_JUNITREPORT_H
#define KIVBUILD_JUNITREPORT_H

#include <string>
#include <vector>

#include "kivbuild/TestCase.h"

namespace kivbuild {

// The results of a test run as a JUnit XML report, the format that CI
// systems read and ctest and meson write: one testsuite per test program,
// one testcase per test that ran, with a failure, error or skipped element
// and the test's output.
class JUnitReport {
public:
    JUnitReport() = delete;

    // tests, results and ran as TestRun gives them.
    static std::string Text(const std::vector<TestCase>& tests,
                            const std::vector<TestCase::Result>& results,
                            const std::vector<bool>& ran, double seconds);
    // text as XML character data or an attribute value: markup characters
    // and line breaks as references, and what XML 1.0 cannot hold (control
    // characters, bytes that are not UTF-8) as U+FFFD.
    static std::string Escaped(const std::string& text);
};

}  // namespace kivbuild

#endif
