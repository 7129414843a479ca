/*
 * Turns test programs into the list of tests to run: one for each program, or one for each
 * googletest case where the settings ask for it and the cases can be listed. ProgramTest builds
 * the test for a whole program, and CasesOf copies it for each case, so the cases share its
 * directory, variables and timeout. A list comes from the build record if one is kept for the same
 * program and arguments; otherwise the program is run to get it, and the answer is kept if there
 * is a record.
 */
#include "kivbuild/TestSelection.h"

#include <algorithm>

#include "kivbuild/Binary.h"
#include "kivbuild/BuildRecord.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/GoogleTest.h"
#include "kivbuild/LogFile.h"

namespace kivbuild {

namespace {

// The name under which the record keeps a program's list of cases.
std::string KeyFor(const std::string& program) {
    return "googletest " + program;
}

// What the list depends on: the program's bytes and its arguments.
std::vector<std::string> ListKey(BuildRecord& record,
                                 const std::string& program,
                                 const std::vector<std::string>& arguments) {
    ContentHash hash;
    record.Files().Hash(program, hash);
    std::vector<std::string> key = {hash.Hex()};
    key.insert(key.end(), arguments.begin(), arguments.end());
    return key;
}

// Needs a command that is not empty; ProgramTest puts the program's path first.
std::string ProgramFile(const TestCase& test) { return test.command.front(); }

}  // namespace

TestSelection::TestSelection(TestRunner& runner, BuildRecord* record,
                             std::string root)
    : mRunner(runner), mRecord(record), mRoot(root) {}

TestCase TestSelection::ProgramTest(Binary* program) const {
    const Binary::TestSettings& settings = program->GetTestSettings();
    TestCase test;
    test.name = program->GetName();
    test.program = program->GetName();
    test.command = {mRoot + "/" +
                    Compiler::GetExecutableFileForName(program->GetName())};
    test.command.insert(test.command.end(), settings.arguments.begin(),
                        settings.arguments.end());
    if (!settings.directory.empty())
        test.directory = mRoot + "/" + settings.directory;
    test.environment = settings.environment;
    // The result must be above 0, because ListCases adds it to the current time as its deadline
    // without checking for 0.
    test.timeoutSeconds = settings.timeoutSeconds > 0 ? settings.timeoutSeconds
                                                      : DEFAULT_TIMEOUT_SECONDS;
    return test;
}

std::vector<TestCase> TestSelection::CasesOf(
    const std::vector<Binary*>& programs) {
    std::vector<TestCase> tests;
    for (Binary* program : programs) {
        TestCase whole = ProgramTest(program);
        std::vector<std::string> cases;
        // A program whose cases cannot be listed is run whole, so its trouble shows up as a test
        // result. A list that was read but is empty adds no test.
        if (!program->GetTestSettings().googletestCases ||
            !ListCases(whole, cases)) {
            tests.push_back(whole);
            continue;
        }
        for (const std::string& caseName : cases) {
            TestCase test = whole;
            test.name = whole.program + ":" + caseName;
            test.caseName = caseName;
            // The filter follows the program's own arguments. For program "a" and case "Suite.One"
            // the test is named "a:Suite.One" and runs that case alone.
            test.command.push_back(GoogleTest::FilterArgument(caseName));
            test.googletest = true;
            test.disabled = GoogleTest::IsDisabled(caseName);
            tests.push_back(test);
        }
    }
    return tests;
}

// The list is asked for like a test is run, in its directory with its
// variables and timeout, so that a program that hangs cannot hold up the
// run; only a whole answer is taken.
bool TestSelection::ListCases(const TestCase& program,
                              std::vector<std::string>& cases) {
    if (FindKeptList(program, cases)) return true;
    TestCase list = program;
    list.command.push_back(GoogleTest::LIST_ARGUMENT);
    std::string error;
    // Id 0 can serve for every list, since each one is waited for before the next starts. TestRun
    // numbers its tests from 0 too, so listing must not overlap a run on the same runner.
    if (!mRunner.Start(0, list, error)) return false;
    TestRunner::Clock::time_point deadline =
        mRunner.Now() + std::chrono::seconds(list.timeoutSeconds);
    TestRunner::Ended ended;
    bool killed = false;
    // An interrupt ends the wait just as the deadline does, and either one kills the program. The
    // loop then waits without a deadline, so that the end of id 0 is collected here and not by a
    // later wait.
    while (!mRunner.WaitForOne(
        killed ? TestRunner::Clock::time_point::max() : deadline, ended)) {
        mRunner.Kill(0);
        killed = true;
    }
    // A killed program may have printed only part of its list, so its answer is dropped even if it
    // exited with 0.
    if (killed || ended.status != 0) return false;
    cases = GoogleTest::ParseList(ended.output);
    // Taken from program, not list, so that the key lacks the listing argument and matches the one
    // FindKeptList builds.
    std::vector<std::string> arguments(program.command.begin() + 1,
                                       program.command.end());
    if (mRecord)
        mRecord->KeepAnswer(KeyFor(ProgramFile(program)),
                            ListKey(*mRecord, ProgramFile(program), arguments),
                            LogFile::Tail(cases));
    return true;
}

bool TestSelection::FindKeptList(const TestCase& program,
                                 std::vector<std::string>& cases) const {
    if (!mRecord) return false;
    std::vector<std::string> arguments(program.command.begin() + 1,
                                       program.command.end());
    std::string text;
    // A kept text that cannot be split counts as not found, and ListCases then asks the program
    // again.
    return mRecord->FindAnswer(
               KeyFor(ProgramFile(program)),
               ListKey(*mRecord, ProgramFile(program), arguments), text) &&
           LogFile::SplitTail(text, cases);
}

}  // namespace kivbuild
