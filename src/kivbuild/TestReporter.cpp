/*
 * Prints a test run's progress and keeps the counts and running names from which the status line
 * is drawn. Start comes first, since it sets the total and the time that the status line counts
 * from; Started and Finished then follow the tests, and Finish closes with the summary. Lasting
 * lines are written between erasing and redrawing the status line, so that the two do not mix. The
 * summary is counted afresh from the results, not from the counts kept along the way.
 */
#include "kivbuild/TestReporter.h"

#include <algorithm>
#include <cstdio>

namespace kivbuild {

namespace {

std::string Count(size_t count, const char* what) {
    return std::to_string(count) + " " + what;
}

}  // namespace

TestReporter::TestReporter(Reporter::Output& output, Options options)
    : mOutput(output),
      mOptions(options),
      mTotal(0),
      mFinished(0),
      mFailed(0),
      mStartMs(0) {}

void TestReporter::Start(size_t total) {
    mTotal = total;
    mStartMs = mOutput.Milliseconds();
}

void TestReporter::Started(const TestCase& test) {
    mRunning.push_back(test.name);
    DrawStatus();
}

void TestReporter::Finished(const TestCase& test,
                            const TestCase::Result& result) {
    ++mFinished;
    // For the status line a timeout is a failure too; a skipped or interrupted test is not.
    if (result.status == TestCase::FAIL || result.status == TestCase::TIMEOUT)
        ++mFailed;
    // The name may be missing: TestRun reports a disabled test as finished without reporting it as
    // started.
    auto running = std::find(mRunning.begin(), mRunning.end(), test.name);
    if (running != mRunning.end()) mRunning.erase(running);
    EraseStatus();
    mOutput.Out(std::string(TestCase::StatusWord(result.status)) + " " +
                test.name + " (" + Seconds(result.seconds) + ")\n");
    bool showOutput =
        result.status == TestCase::FAIL || result.status == TestCase::TIMEOUT;
    if (showOutput && !result.output.empty()) {
        mOutput.Out(result.output);
        // Keeps what is printed next from continuing the output's last line.
        if (result.output.back() != '\n') mOutput.Out("\n");
    }
    DrawStatus();
}

void TestReporter::Finish(const std::vector<TestCase::Result>& results,
                          const std::vector<bool>& ran, bool interrupted,
                          double seconds) {
    mRunning.clear();
    EraseStatus();
    mOutput.Out(Summary(results, ran, interrupted, seconds) + "\n");
}

std::string TestReporter::Summary(const std::vector<TestCase::Result>& results,
                                  const std::vector<bool>& ran,
                                  bool interrupted, double seconds) {
    // One slot for each status, indexed by its enum value, so INTERRUPTED must stay the last
    // enumerator.
    size_t counts[TestCase::INTERRUPTED + 1] = {};
    size_t run = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        // A test that was never reached still holds a default result, whose status is FAIL;
        // without this check it would count as failed. ran must be as long as results.
        if (!ran[i]) continue;
        ++counts[results[i].status];
        ++run;
    }
    std::string text =
        interrupted
            ? "Interrupted after " + std::to_string(run) + " of " +
                  Count(results.size(), results.size() == 1 ? "test" : "tests")
            : Count(results.size(), results.size() == 1 ? "test" : "tests");
    text += ": " + Count(counts[TestCase::PASS], "passed");
    const struct {
        TestCase::Status status;
        const char* what;
    } others[] = {{TestCase::FAIL, "failed"},
                  {TestCase::TIMEOUT, "timed out"},
                  {TestCase::SKIP, "skipped"},
                  {TestCase::INTERRUPTED, "interrupted"}};
    // "passed" is given even when it is 0, the others only when they occurred: two passes and one
    // timeout in 1.5 seconds give "3 tests: 2 passed, 1 timed out (1.50 s).".
    for (const auto& other : others)
        if (counts[other.status] != 0)
            text += ", " + Count(counts[other.status], other.what);
    return text + " (" + Seconds(seconds) + ").";
}

std::string TestReporter::Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

void TestReporter::EraseStatus() { mOutput.Out(mStatus.Erase()); }

// "[12/47 3s] a:Suite.One, a:Suite.Two": tests ended of all, and what runs
// now.
void TestReporter::DrawStatus() {
    if (!mOptions.statusLine) return;
    StatusLine::Progress progress{mFinished, mTotal,
                                  mOutput.Milliseconds() - mStartMs, mFailed,
                                  mRunning};
    mOutput.Out(mStatus.Draw(progress, mOutput.Width()));
}

}  // namespace kivbuild
