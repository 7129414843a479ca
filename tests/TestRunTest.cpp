// Running tests in-process: a scripted runner with a clock of its own
// stands in for the processes, so that job limits, timeouts and interrupts
// are decided exactly and at once.

#include "kivbuild/TestRun.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CaughtOutput.h"
#include "kivbuild/TestReporter.h"

namespace {

using kivbuild::TestCase;
using kivbuild::TestReporter;
using kivbuild::TestRun;
using kivbuild::TestRunner;
using Strings = std::vector<std::string>;
using Clock = TestRunner::Clock;
using kivbuild_test::CaughtOutput;
using std::chrono::milliseconds;

// What a scripted test does: runs for a while (or until it is killed, or
// until a signal reaches it) and ends with a status and an output.
struct Script {
    long long ms = 10;
    int status = 0;
    std::string output = "";
    bool hangs = false;  // never ends by itself
    bool ignoresSignals = false;
};

// Runs scripts on a clock that moves only when the runner waits. Tests
// without a script cannot start; an interrupt arrives at a set time.
class ScriptedRunner : public TestRunner {
public:
    bool Start(int id, const TestCase& test, std::string& error) override {
        auto script = mScripts.find(test.name);
        if (script == mScripts.end()) {
            error = "cannot start " + test.name + "\n";
            return false;
        }
        mLog.push_back("start " + test.name);
        mRunning[id] = {test.name, script->second,
                        script->second.hangs ? Clock::time_point::max()
                                             : mNow + milliseconds(script->second.ms),
                        script->second.status};
        mMostAtOnce = std::max(mMostAtOnce, mRunning.size());
        return true;
    }
    bool WaitForOne(Clock::time_point deadline, Ended& ended) override {
        auto next = std::min_element(
            mRunning.begin(), mRunning.end(),
            [](const auto& a, const auto& b) { return a.second.end < b.second.end; });
        if (next == mRunning.end()) {
            ADD_FAILURE() << "waited with nothing running";
            return false;
        }
        Clock::time_point end = next->second.end;
        if (mInterruptAt != Clock::time_point::max() && mSignal == 0 &&
            mInterruptAt <= std::min(end, deadline)) {
            mNow = mInterruptAt;
            mSignal = SIGINT;
            return false;
        }
        if (end > deadline) {
            if (deadline == Clock::time_point::max()) {
                ADD_FAILURE() << "waits for ever";
                return false;
            }
            mNow = deadline;
            return false;
        }
        mNow = end;
        ended.id = next->first;
        ended.status = next->second.status;
        ended.output = next->second.script.output;
        mLog.push_back("end " + next->second.name);
        mRunning.erase(next);
        return true;
    }
    void Kill(int id) override {
        Running& running = mRunning.at(id);
        mLog.push_back("kill " + running.name);
        running.end = mNow;
        running.status = 128 + SIGKILL;
    }
    void PassOn(int signal) override {
        for (auto& entry : mRunning) {
            mLog.push_back("signal " + entry.second.name);
            if (entry.second.script.ignoresSignals) continue;
            entry.second.end = mNow + milliseconds(5);
            entry.second.status = 128 + signal;
        }
    }
    int Interrupt() override { return mSignal; }
    Clock::time_point Now() override { return mNow; }

    std::map<std::string, Script> mScripts;
    Clock::time_point mInterruptAt = Clock::time_point::max();
    Strings mLog;
    size_t mMostAtOnce = 0;

private:
    struct Running {
        std::string name;
        Script script;
        Clock::time_point end;
        int status;
    };
    Clock::time_point mNow;
    std::map<int, Running> mRunning;
    int mSignal = 0;
};

TestCase Named(const std::string& name, int timeoutSeconds = 0) {
    TestCase test;
    test.name = name;
    test.program = name;
    test.timeoutSeconds = timeoutSeconds;
    return test;
}

class TestRunTest : public testing::Test {
protected:
    // Runs the tests with jobs at once; the statuses, "-" for one that
    // never ran.
    Strings Run(const std::vector<TestCase>& tests, int jobs, bool expectInterrupt = false) {
        TestReporter reporter(mOutput, TestReporter::Options());
        TestRun::Options options;
        options.jobs = jobs;
        TestRun run(tests, mRunner, reporter, options);
        EXPECT_EQ(!expectInterrupt, run.Run());
        mRun = std::make_unique<TestRun>(run);
        Strings statuses;
        for (size_t i = 0; i < tests.size(); ++i)
            statuses.push_back(run.Ran()[i] ? TestCase::StatusWord(run.Results()[i].status) : "-");
        return statuses;
    }

    ScriptedRunner mRunner;
    CaughtOutput mOutput;
    std::unique_ptr<TestRun> mRun;
};

// The job limit holds, tests start in their order, and each end is judged
// by its status (77 is a test that skipped itself).
TEST_F(TestRunTest, RunsUpToTheJobLimitInOrderAndJudgesEachEnd) {
    mRunner.mScripts = {{"a", {30, 0}},
                        {"b", {10, 1, "b broke\n"}},
                        {"c", {10, 77}},
                        {"d", {5, 0}},
                        {"e", {50, 0}}};
    std::vector<TestCase> tests = {Named("a"), Named("b"), Named("c"), Named("d"), Named("e")};
    for (int jobs : {1, 2, 15}) {
        SCOPED_TRACE(jobs);
        mRunner.mMostAtOnce = 0;
        mRunner.mLog.clear();
        EXPECT_EQ(Strings({"PASS", "FAIL", "SKIP", "PASS", "PASS"}), Run(tests, jobs));
        EXPECT_EQ(std::min<size_t>(jobs, tests.size()), mRunner.mMostAtOnce);
        Strings starts;
        for (const std::string& entry : mRunner.mLog)
            if (entry.rfind("start ", 0) == 0) starts.push_back(entry.substr(6));
        EXPECT_EQ(Strings({"a", "b", "c", "d", "e"}), starts);
    }
    // One at a time, the times add up.
    Run(tests, 1);
    EXPECT_DOUBLE_EQ(0.105, mRun->Seconds());
    EXPECT_DOUBLE_EQ(0.03, mRun->Results()[0].seconds);
}

TEST_F(TestRunTest, TestOverItsTimeoutIsKilledAndTheOthersGoOn) {
    Script hang;
    hang.hangs = true;
    hang.output = "started\n";
    mRunner.mScripts = {{"hang", hang}, {"slow", {3000, 0}}, {"quick", {10, 0}}};
    EXPECT_EQ(Strings({"TIMEOUT", "PASS", "PASS"}),
              Run({Named("hang", 1), Named("slow", 5), Named("quick", 1)}, 2));
    EXPECT_DOUBLE_EQ(1.0, mRun->Results()[0].seconds);
    EXPECT_EQ("started\n", mRun->Results()[0].output);
    EXPECT_EQ(1, std::count(mRunner.mLog.begin(), mRunner.mLog.end(), "kill hang"));
    EXPECT_EQ(0, std::count(mRunner.mLog.begin(), mRunner.mLog.end(), "kill slow"));
    // The hung test is reported with what it wrote, as a failure is.
    EXPECT_NE(std::string::npos, mOutput.out.find("TIMEOUT hang (1.00 s)\nstarted\n"));
}

// After an interrupt nothing starts; the running tests hear of it, and one
// that ignores it is killed after the grace period. What ended before stays.
TEST_F(TestRunTest, InterruptStopsEveryRunningTestAndReportsWhatRan) {
    Script stubborn;
    stubborn.hangs = true;
    stubborn.ignoresSignals = true;
    Script obedient;
    obedient.hangs = true;
    mRunner.mScripts = {{"done", {100, 0}},
                        {"stubborn", stubborn},
                        {"obedient", obedient},
                        {"next", obedient},
                        {"later", {10, 0}}};
    mRunner.mInterruptAt = Clock::time_point() + milliseconds(500);
    EXPECT_EQ(Strings({"PASS", "INTERRUPTED", "INTERRUPTED", "INTERRUPTED", "-"}),
              Run({Named("done"), Named("stubborn", 60), Named("obedient", 60), Named("next"),
                   Named("later")},
                  3, true));
    EXPECT_EQ(0, std::count(mRunner.mLog.begin(), mRunner.mLog.end(), "start later"));
    EXPECT_EQ(1, std::count(mRunner.mLog.begin(), mRunner.mLog.end(), "signal stubborn"));
    EXPECT_EQ(1, std::count(mRunner.mLog.begin(), mRunner.mLog.end(), "kill stubborn"));
    EXPECT_EQ(0, std::count(mRunner.mLog.begin(), mRunner.mLog.end(), "kill obedient"));
    // Killed once the grace period of two seconds has passed.
    EXPECT_DOUBLE_EQ(2.5, mRun->Results()[1].seconds);
    EXPECT_NE(
        std::string::npos,
        mOutput.out.find("Interrupted after 4 of 5 tests: 1 passed, 3 interrupted (2.50 s).\n"))
        << mOutput.out;
}

TEST_F(TestRunTest, TestThatCannotStartFailsAndADisabledOneIsSkippedUnstarted) {
    mRunner.mScripts = {{"fine", {10, 0}}};
    TestCase disabled = Named("off");
    disabled.disabled = true;
    EXPECT_EQ(Strings({"FAIL", "SKIP", "PASS"}),
              Run({Named("missing"), disabled, Named("fine")}, 2));
    EXPECT_EQ("cannot start missing\n", mRun->Results()[0].output);
    EXPECT_EQ(Strings({"start fine", "end fine"}), mRunner.mLog);
}

// A line per test as it ends; the output of one that did not pass under
// it, that of one that passed not; the summary last.
TEST_F(TestRunTest, ReportShowsALinePerTestTheFailingOutputAndASummary) {
    mRunner.mScripts = {{"good", {20, 0, "quiet success\n"}},
                        {"bad", {1250, 3, "expected 1, got 2"}}};
    Run({Named("good"), Named("bad")}, 1);
    EXPECT_EQ(
        "PASS good (0.02 s)\n"
        "FAIL bad (1.25 s)\n"
        "expected 1, got 2\n"
        "2 tests: 1 passed, 1 failed (1.27 s).\n",
        mOutput.out);
}

TEST(TestReporterTest, SummaryCountsWhatRan) {
    auto result = [](TestCase::Status status) {
        TestCase::Result r;
        r.status = status;
        return r;
    };
    const struct {
        std::vector<TestCase::Status> statuses;
        std::vector<bool> ran;
        bool interrupted;
        std::string summary;
    } cases[] = {
        {{TestCase::PASS}, {true}, false, "1 test: 1 passed (0.50 s)."},
        {{}, {}, false, "0 tests: 0 passed (0.50 s)."},
        {{TestCase::PASS, TestCase::SKIP, TestCase::SKIP},
         {true, true, true},
         false,
         "3 tests: 1 passed, 2 skipped (0.50 s)."},
        {{TestCase::FAIL, TestCase::TIMEOUT, TestCase::FAIL},
         {true, true, true},
         false,
         "3 tests: 0 passed, 2 failed, 1 timed out (0.50 s)."},
        {{TestCase::PASS, TestCase::INTERRUPTED, TestCase::FAIL},
         {true, true, false},
         true,
         "Interrupted after 2 of 3 tests: 1 passed, 1 interrupted (0.50 s)."},
    };
    for (const auto& c : cases) {
        std::vector<TestCase::Result> results;
        for (TestCase::Status status : c.statuses) results.push_back(result(status));
        EXPECT_EQ(c.summary, TestReporter::Summary(results, c.ran, c.interrupted, 0.5));
    }
}

// On a terminal the running tests stand in a status line, erased before
// each line that reports a test.
TEST(TestReporterTest, StatusLineShowsTheRunningTests) {
    CaughtOutput output;
    TestReporter::Options options;
    options.statusLine = true;
    TestReporter reporter(output, options);
    reporter.Start(3);
    reporter.Started(Named("alpha"));
    reporter.Started(Named("a very long test name indeed"));
    TestCase::Result passed;
    passed.status = TestCase::PASS;
    reporter.Finished(Named("alpha"), passed);
    EXPECT_EQ(
        "\r[0/3 0s] alpha\x1b[K"
        "\r[0/3 0s] alpha, a very long test name indeed\x1b[K"
        "\r\x1b[KPASS alpha (0.00 s)\n"
        "\r[1/3 0s] a very long test name indeed\x1b[K",
        output.out);
}

}  // namespace
