// The tests that test programs make: one per program, or one per case of a
// googletest program, whose list of cases a stand-in runner answers and
// the record keeps.

#include "kivbuild/TestSelection.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kivbuild/Binary.h"
#include "kivbuild/BuildRecord.h"
#include "kivbuild/Compiler.h"

namespace {

using kivbuild::Binary;
using kivbuild::BuildRecord;
using kivbuild::Compiler;
using kivbuild::TestCase;
using kivbuild::TestRunner;
using kivbuild::TestSelection;
using kivbuild_test::TempProject;
using Strings = std::vector<std::string>;

// Three cases in two suites, one of them disabled and one with a parameter comment to cut off. The
// tests below count on exactly these three.
const char* const LIST =
    "Running main() from gtest_main.cc\n"
    "Db.\n"
    "  Opens\n"
    "  DISABLED_Slow\n"
    "Param/Codec.\n"
    "  Round/0  # GetParam() = 1\n";

// Answers every start with the same end at once, or never ends when told
// to hang until it is killed.
class ListingRunner : public TestRunner {
public:
    // Keeps the whole test, so that the command built for listing can be checked afterwards. Only
    // the last id is remembered, which is enough while one program is listed at a time.
    bool Start(int id, const TestCase& test, std::string&) override {
        mStarted.push_back(test);
        mId = id;
        return true;
    }
    // A hanging program moves the clock straight to the deadline and reports no end, so a timeout
    // passes without real waiting. After Kill the next call delivers an end with 128 + SIGKILL,
    // which is 137, whatever mStatus holds.
    bool WaitForOne(Clock::time_point deadline, Ended& ended) override {
        if (mHangs && !mKilled) {
            mNow = deadline;
            return false;
        }
        ended.id = mId;
        ended.status = mKilled ? 128 + SIGKILL : mStatus;
        ended.output = mOutput;
        return true;
    }
    void Kill(int) override { mKilled = true; }
    void PassOn(int) override {}
    int Interrupt() override { return 0; }
    Clock::time_point Now() override { return mNow; }

    std::vector<TestCase> mStarted;
    int mStatus = 0;
    std::string mOutput = LIST;
    bool mHangs = false;
    bool mKilled = false;

private:
    int mId = -1;
    Clock::time_point mNow;
};

class TestSelectionTest : public testing::Test {
protected:
    void SetUp() override {
        // The target is static state shared by every test in the process, so TearDown has to reset
        // it.
        Compiler::SetTarget(Compiler::TARGET_ELF);
        mProject.Write("bin/unit", "program");
        Binary::TestSettings& test = mUnit.GetTestSettings();
        test.isTest = true;
        test.googletestCases = true;
        // The arguments, directory, environment and timeout are all set here so that a test can
        // see each of them carried over into the cases made from this program.
        test.arguments = {"--seed=1"};
        test.directory = "data";
        test.environment = {{"TEST_TMPDIR", "$TMPDIR"}};
        test.timeoutSeconds = 20;
    }
    void TearDown() override { Compiler::SetTarget(Compiler::TARGET_UNKNOWN); }

    // Builds a new selection on every call, so a list can survive from one call to the next only
    // through the record. A null record keeps nothing.
    std::vector<TestCase> Select(BuildRecord* record) {
        return TestSelection(mRunner, record, mProject.Path()).CasesOf({&mUnit});
    }

    TempProject mProject;
    Binary mUnit{"unit", false, true, "F", 1};
    ListingRunner mRunner;
};

TEST_F(TestSelectionTest, EveryCaseOfAGoogletestProgramIsATestOfItsOwn) {
    std::vector<TestCase> tests = Select(nullptr);
    // One start for three cases: the program is asked for its list once, and selecting runs none
    // of the cases.
    ASSERT_EQ(1u, mRunner.mStarted.size());
    EXPECT_EQ(Strings({mProject.Path() + "/bin/unit", "--seed=1", "--gtest_list_tests"}),
              mRunner.mStarted[0].command);
    // Has to stop the test on a mismatch, because the loop below runs to tests.size() and indexes
    // the three expected rows with it.
    ASSERT_EQ(3u, tests.size());
    const struct {
        std::string name, caseName;
        bool disabled;
    } expected[] = {{"unit:Db.Opens", "Db.Opens", false},
                    {"unit:Db.DISABLED_Slow", "Db.DISABLED_Slow", true},
                    {"unit:Param/Codec.Round/0", "Param/Codec.Round/0", false}};
    for (size_t i = 0; i < tests.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, tests[i].name);
        EXPECT_EQ("unit", tests[i].program);
        EXPECT_EQ(expected[i].caseName, tests[i].caseName);
        EXPECT_EQ(expected[i].disabled, tests[i].disabled);
        EXPECT_TRUE(tests[i].googletest);
        // The program's own arguments stay in front, and the filter for the one case takes the
        // place that the list flag had in the listing run.
        EXPECT_EQ(Strings({mProject.Path() + "/bin/unit", "--seed=1",
                           "--gtest_filter=" + expected[i].caseName}),
                  tests[i].command);
        // The relative directory of the settings is resolved against the project path.
        EXPECT_EQ(mProject.Path() + "/data", tests[i].directory);
        EXPECT_EQ(20, tests[i].timeoutSeconds);
        EXPECT_EQ(1u, tests[i].environment.size());
    }
}

// Kept while the program's bytes and its arguments are the same; each
// selection a run of its own, on the record the one before it wrote.
TEST_F(TestSelectionTest, ListIsKeptWhileProgramAndArgumentsStayTheSame) {
    // The rows depend on their order, as each change adds to the state the earlier rows left. A
    // new file time alone does not list again, while new bytes or new arguments do. The last row
    // shows that the list made for --seed=2 was kept in its turn.
    const struct {
        const char* what;
        std::function<void()> change;
        bool listed;
    } cases[] = {
        {"first", [] {}, true},
        {"unchanged", [] {}, false},
        {"the same program made again",
         [&] { mProject.SetTime("bin/unit", 1700000000000000000LL); }, false},
        {"another program", [&] { mProject.Write("bin/unit", "another program"); }, true},
        {"other arguments", [&] { mUnit.GetTestSettings().arguments = {"--seed=2"}; }, true},
        {"unchanged again", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        mRunner.mStarted.clear();
        // A fresh object on the same file stands for a new run: it knows only what the round
        // before flushed. Without the Flush at the end of each round, the unchanged rows would
        // list again.
        BuildRecord record("record");
        record.Load();
        EXPECT_EQ(3u, Select(&record).size());
        EXPECT_EQ(c.listed, !mRunner.mStarted.empty());
        ASSERT_TRUE(record.Flush());
    }
}

// A program that cannot list its cases, or hangs at it, runs as one test,
// whose end then shows why; nothing is kept of it.
TEST_F(TestSelectionTest, ProgramThatDoesNotListRunsWhole) {
    // In both rounds the runner still hands over the full LIST as output, so it is the nonzero
    // status, 1 or 137 after the kill, that makes the selection drop the list and fall back to the
    // whole program.
    for (bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "hangs" : "fails");
        ListingRunner runner;
        runner.mStatus = 1;
        runner.mHangs = hangs;
        BuildRecord record;
        std::vector<TestCase> tests =
            TestSelection(runner, &record, mProject.Path()).CasesOf({&mUnit});
        ASSERT_EQ(1u, tests.size());
        EXPECT_EQ("unit", tests[0].name);
        EXPECT_EQ("", tests[0].caseName);
        EXPECT_EQ(Strings({mProject.Path() + "/bin/unit", "--seed=1"}), tests[0].command);
        // The kill comes only from the passed deadline; a program that ends by itself with a
        // failure is not killed.
        EXPECT_EQ(hangs, runner.mKilled);
        // Asked again next time.
        ListingRunner answering;
        // This runner would answer properly, and it shares the record with the failed attempt.
        // Being started at all proves that the failure left no entry there, not even an empty
        // list.
        TestSelection(answering, &record, mProject.Path()).CasesOf({&mUnit});
        EXPECT_EQ(1u, answering.mStarted.size());
    }
}

// With googletestCases left unset, no list is asked for, so the runner stays unused and the
// command is the bare program path with neither a list flag nor a filter.
TEST_F(TestSelectionTest, PlainProgramIsOneTestWithTheDefaults) {
    Binary plain("tool", false, false, "F", 2);
    plain.GetTestSettings().isTest = true;
    mProject.Write("bin/tool", "program");
    std::vector<TestCase> tests =
        TestSelection(mRunner, nullptr, mProject.Path()).CasesOf({&plain});
    ASSERT_EQ(1u, tests.size());
    EXPECT_TRUE(mRunner.mStarted.empty());
    EXPECT_EQ(Strings({mProject.Path() + "/bin/tool"}), tests[0].command);
    // Its own temporary directory, and the default timeout.
    EXPECT_EQ("", tests[0].directory);
    EXPECT_EQ(TestSelection::DEFAULT_TIMEOUT_SECONDS, tests[0].timeoutSeconds);
    EXPECT_FALSE(tests[0].googletest);
}

}  // namespace
