#ifndef KIVBUILD_TESTREPORTER_H
#define KIVBUILD_TESTREPORTER_H

#include <string>
#include <vector>

#include "kivbuild/Reporter.h"
#include "kivbuild/StatusLine.h"
#include "kivbuild/TestCase.h"

namespace kivbuild {

// What a test run prints: a line for each test as it ends ("PASS name
// (0.02 s)"), the output of one that did not pass right under its line, a
// summary of the counts at the end, and on a terminal a status line at the
// bottom with the tests running.
class TestReporter {
public:
    struct Options {
        bool statusLine = false;  // a live status line (on a terminal)
    };

    TestReporter(Reporter::Output& output, Options options);

    void Start(size_t total);
    void Started(const TestCase& test);
    void Finished(const TestCase& test, const TestCase::Result& result);
    void Finish(const std::vector<TestCase::Result>& results,
                const std::vector<bool>& ran, bool interrupted, double seconds);

    // "211 tests: 209 passed, 2 skipped (12.10 s)."; after an interrupt
    // "Interrupted after 5 of 47 tests: 4 passed, 1 interrupted (0.31 s).".
    static std::string Summary(const std::vector<TestCase::Result>& results,
                               const std::vector<bool>& ran, bool interrupted,
                               double seconds);
    // The time as the lines give it: "0.02 s".
    static std::string Seconds(double seconds);

private:
    void EraseStatus();
    void DrawStatus();

    Reporter::Output& mOutput;
    Options mOptions;
    size_t mTotal;
    size_t mFinished;
    size_t mFailed;
    std::uint64_t mStartMs;
    std::vector<std::string> mRunning;  // names, in the order they started
    StatusLine mStatus;
};

}  // namespace kivbuild

#endif
