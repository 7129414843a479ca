#ifndef KIVBUILD_TESTRUN_H
#define KIVBUILD_TESTRUN_H

#include <chrono>
#include <map>
#include <vector>

#include "kivbuild/TestCase.h"
#include "kivbuild/TestReporter.h"
#include "kivbuild/TestRunner.h"

namespace kivbuild {

// Runs tests, as many at once as the job limit allows, in the order given.
// A test that runs longer than its timeout is killed with everything it
// started and counts as timed out. After an interrupt nothing new starts:
// the running tests are sent the signal, and those that have not ended
// after a grace period are killed; the run then ends with what ran.
class TestRun {
public:
    struct Options {
        int jobs = 1;
        std::chrono::milliseconds interruptGrace{2000};
    };

    TestRun(std::vector<TestCase> tests, TestRunner& runner,
            TestReporter& reporter, Options options);

    // False when an interrupt stopped the run.
    bool Run();
    const std::vector<TestCase>& Tests() const { return mTests; }
    // One per test, in the same order; ran[i] says whether test i ran (or
    // was skipped without running), results[i] what came of it.
    const std::vector<TestCase::Result>& Results() const { return mResults; }
    const std::vector<bool>& Ran() const { return mRan; }
    double Seconds() const { return mSeconds; }

private:
    struct Running {
        size_t index;
        TestRunner::Clock::time_point started;
        TestRunner::Clock::time_point deadline;  // max() for none
        bool killed;
        bool timedOut;
    };

    void StartNext();
    void Finish(const TestRunner::Ended& ended);
    void End(size_t index, const TestCase::Result& result);
    void NoteInterrupt();
    // The earliest moment something must happen without a test ending.
    TestRunner::Clock::time_point NextDeadline() const;
    void KillOverdue();
    double SecondsSince(TestRunner::Clock::time_point start);

    std::vector<TestCase> mTests;
    TestRunner& mRunner;
    TestReporter& mReporter;
    Options mOptions;
    std::vector<TestCase::Result> mResults;
    std::vector<bool> mRan;
    std::map<int, Running> mRunning;
    size_t mNext;
    bool mInterrupted;
    TestRunner::Clock::time_point mGraceEnds;
    double mSeconds;
};

}  // namespace kivbuild

#endif
