/*
 * Drives the tests through the runner in one loop: it fills the free job slots, waits until a test
 * ends or a deadline passes, then records the result or kills what is overdue. mRunning maps the
 * runner's id, which is the test's index, to its times and flags. An entry leaves it only when the
 * runner reports the end, so a killed test holds its slot until then. Every result passes through
 * End, which stores it and tells the reporter.
 */
#include "kivbuild/TestRun.h"

#include <algorithm>

namespace kivbuild {

// mResults and mRan take their size from mTests, as tests has been moved from by then; mTests must
// therefore stay declared before them.
TestRun::TestRun(std::vector<TestCase> tests, TestRunner& runner,
                 TestReporter& reporter, Options options)
    : mTests(std::move(tests)),
      mRunner(runner),
      mReporter(reporter),
      mOptions(options),
      mResults(mTests.size()),
      mRan(mTests.size(), false),
      mNext(0),
      mInterrupted(false),
      mSeconds(0) {}

bool TestRun::Run() {
    TestRunner::Clock::time_point start = mRunner.Now();
    mReporter.Start(mTests.size());
    for (;;) {
        if (!mInterrupted && mRunner.Interrupt() != 0) NoteInterrupt();
        // A disabled test, or one that cannot be started, ends inside StartNext and takes no slot,
        // so one pass may get through many tests.
        while (!mInterrupted && mNext < mTests.size() &&
               static_cast<int>(mRunning.size()) < mOptions.jobs)
            StartNext();
        if (mRunning.empty()) break;
        TestRunner::Ended ended;
        // A false return means a deadline or an interrupt. A new interrupt is noted first; once it
        // is noted, later wake-ups go to KillOverdue.
        if (mRunner.WaitForOne(NextDeadline(), ended))
            Finish(ended);
        else if (!mInterrupted && mRunner.Interrupt() != 0)
            NoteInterrupt();
        else
            KillOverdue();
    }
    mSeconds = SecondsSince(start);
    mReporter.Finish(mResults, mRan, mInterrupted, mSeconds);
    return !mInterrupted;
}

void TestRun::StartNext() {
    size_t index = mNext++;
    const TestCase& test = mTests[index];
    if (test.disabled) {
        End(index, {TestCase::SKIP, 0, ""});
        return;
    }
    int id = static_cast<int>(index);
    // Taken before the start, so the time the runner needs for it counts towards the timeout and
    // the reported seconds.
    TestRunner::Clock::time_point now = mRunner.Now();
    std::string error;
    mReporter.Started(test);
    if (!mRunner.Start(id, test, error)) {
        End(index, {TestCase::FAIL, 0, error});
        return;
    }
    TestRunner::Clock::time_point deadline =
        TestRunner::Clock::time_point::max();
    if (test.timeoutSeconds > 0)
        deadline = now + std::chrono::seconds(test.timeoutSeconds);
    mRunning[id] = {index, now, deadline, false, false};
}

// A test that ends after an interrupt without succeeding was stopped by it.
void TestRun::Finish(const TestRunner::Ended& ended) {
    auto found = mRunning.find(ended.id);
    if (found == mRunning.end()) return;
    Running running = found->second;
    mRunning.erase(found);
    const TestCase& test = mTests[running.index];
    TestCase::Result result;
    result.seconds = SecondsSince(running.started);
    result.output = ended.output;
    result.status = test.StatusOf(ended.status, ended.output);
    // A timeout outweighs the exit status. After an interrupt only FAIL is changed, so a test that
    // still passes or skips keeps its status.
    if (running.timedOut)
        result.status = TestCase::TIMEOUT;
    else if (mInterrupted && result.status == TestCase::FAIL)
        result.status = TestCase::INTERRUPTED;
    End(running.index, result);
}

void TestRun::End(size_t index, const TestCase::Result& result) {
    mResults[index] = result;
    mRan[index] = true;
    mReporter.Finished(mTests[index], result);
}

void TestRun::NoteInterrupt() {
    mInterrupted = true;
    mRunner.PassOn(mRunner.Interrupt());
    mGraceEnds = mRunner.Now() + mOptions.interruptGrace;
}

// Killed tests set no deadline; when only such tests are left this is max(), and the wait lasts
// until one ends.
TestRunner::Clock::time_point TestRun::NextDeadline() const {
    TestRunner::Clock::time_point next = TestRunner::Clock::time_point::max();
    bool waitingForGrace = false;
    for (const auto& entry : mRunning) {
        if (entry.second.killed) continue;
        next = std::min(next, entry.second.deadline);
        waitingForGrace = mInterrupted;
    }
    return waitingForGrace ? std::min(next, mGraceEnds) : next;
}

// A killed test is no longer timed: its end is only waited for.
void TestRun::KillOverdue() {
    TestRunner::Clock::time_point now = mRunner.Now();
    for (auto& entry : mRunning) {
        Running& running = entry.second;
        bool overdue = now >= running.deadline;
        if (running.killed || !(overdue || (mInterrupted && now >= mGraceEnds)))
            continue;
        running.killed = true;
        // Tells a timeout from a kill at the end of the grace period. With a 10 s timeout and 2 s
        // of grace, an interrupt after 5 s kills at 7 s and leaves this false; one after 9 s kills
        // at 10 s as a timeout.
        running.timedOut = overdue;
        mRunner.Kill(entry.first);
    }
}

double TestRun::SecondsSince(TestRunner::Clock::time_point start) {
    return std::chrono::duration<double>(mRunner.Now() - start).count();
}

}  // namespace kivbuild
