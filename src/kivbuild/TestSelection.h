#ifndef KIVBUILD_TESTSELECTION_H
#define KIVBUILD_TESTSELECTION_H

#include <string>
#include <vector>

#include "kivbuild/TestCase.h"
#include "kivbuild/TestRunner.h"

namespace kivbuild {

class Binary;
class BuildRecord;

// The tests of the test programs: one per program, or for a googletest
// program marked so, one per case. Such a program is asked for its cases
// (--gtest_list_tests) through the test runner, as a test is run, and the
// list is kept in the build record while the program and its test
// arguments stay the same.
class TestSelection {
public:
    // How long a test may run when its build file says nothing.
    static constexpr int DEFAULT_TIMEOUT_SECONDS = 300;

    // root: the absolute path of the project root; record: where lists are
    // kept, or null.
    TestSelection(TestRunner& runner, BuildRecord* record, std::string root);

    // Every test of the programs, in their order. A program that cannot
    // list its cases runs as one test, which then shows why.
    std::vector<TestCase> CasesOf(const std::vector<Binary*>& programs);
    // The test that runs the program as a whole.
    TestCase ProgramTest(Binary* program) const;

private:
    bool ListCases(const TestCase& program, std::vector<std::string>& cases);
    bool FindKeptList(const TestCase& program,
                      std::vector<std::string>& cases) const;

    TestRunner& mRunner;
    BuildRecord* mRecord;
    std::string mRoot;
};

}  // namespace kivbuild

#endif
