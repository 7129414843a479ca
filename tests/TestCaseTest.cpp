// What a test's end means, its variables, and googletest's case lists.

#include "kivbuild/TestCase.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "kivbuild/GoogleTest.h"

namespace {

using kivbuild::GoogleTest;
using kivbuild::TestCase;
using Strings = std::vector<std::string>;

// Each row pairs a text with its expansion. A name starts with a letter or underscore and runs on
// through letters, digits and underscores, so $A_1$A_1 is two names and gives aa. Braces end a
// name early, and $$ gives one dollar that starts no name. A dollar with no valid name behind it
// stays as written, as in $1 or the unclosed ${TMPDIR.
TEST(TestCaseTest, VariablesAreExpandedLikeTheShellsSimpleForms) {
    std::map<std::string, std::string> variables = {
        {"TMPDIR", "/tmp/t 1"}, {"A_1", "a"}, {"EMPTY", ""}};
    // An unknown name gives the same empty string as EMPTY does, so x$UNSET-y must come out as x-y
    // rather than keep its dollar or fail.
    auto lookup = [&](const std::string& name) {
        auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    };
    const struct {
        std::string text, expanded;
    } cases[] = {
        {"plain", "plain"},
        {"$TMPDIR/db", "/tmp/t 1/db"},
        {"${TMPDIR}db", "/tmp/t 1db"},
        {"$A_1$A_1", "aa"},
        {"x$UNSET-y", "x-y"},
        {"[$EMPTY]", "[]"},
        {"$$TMPDIR costs $$5", "$TMPDIR costs $5"},
        {"$", "$"},
        {"a$", "a$"},
        {"$1 $- $/", "$1 $- $/"},
        {"${TMPDIR", "${TMPDIR"},
        {"${}", "${}"},
        {"${1A}", "${1A}"},
        {"$TMPDIR.x", "/tmp/t 1.x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expanded, TestCase::ExpandVariables(c.text, lookup)) << c.text;
}

// The exit status is judged first: 77 skips and any other nonzero status fails, whatever the
// output says. Output counts only for a googletest case that ended with 0, since such a case exits
// with 0 even when it skipped itself.
TEST(TestCaseTest, ExitStatusAndOutputDecideTheStatus) {
    TestCase program;
    TestCase gtestCase;
    gtestCase.googletest = true;
    gtestCase.caseName = "Suite.Case/1";
    const std::string skippedOutput =
        "[ RUN      ] Suite.Case/1\n[  SKIPPED ] Suite.Case/1 (0 ms)\n";
    // One skipped output goes to both tests with status 0, so only the googletest flag can explain
    // PASS for one and SKIP for the other. The row with Suite.Case/10 guards the end of the name:
    // Suite.Case/1 is a prefix of it, and a bare prefix match would wrongly skip.
    const struct {
        const TestCase* test;
        int status;
        std::string output;
        TestCase::Status expected;
    } cases[] = {
        {&program, 0, "", TestCase::PASS},
        {&program, 1, "", TestCase::FAIL},
        {&program, 128 + SIGSEGV, "", TestCase::FAIL},
        {&program, 77, "", TestCase::SKIP},
        {&program, 0, skippedOutput, TestCase::PASS},
        {&gtestCase, 0, skippedOutput, TestCase::SKIP},
        {&gtestCase, 0, "[  SKIPPED ] Suite.Case/10 (0 ms)\n", TestCase::PASS},
        {&gtestCase, 1, skippedOutput, TestCase::FAIL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.test->StatusOf(c.status, c.output)) << c.status << c.output;
}

// As googletest 1.12 prints it, gtest_main's greeting first, with typed
// and value-parameterized suites.
TEST(GoogleTestTest, ListGivesEveryCaseOfEverySuite) {
    // The greeting has no closing dot and so opens no suite. The Note line does end in a dot but
    // is no suite name either, and the indented stray after it must not be added to Inst/P or to
    // any other suite.
    const std::string list =
        "Running main() from ./googletest/src/gtest_main.cc\n"
        "A.\n"
        "  one\n"
        "  DISABLED_two\n"
        "B.\n"
        "  skip\n"
        "My/Ty/0.  # TypeParam = int\n"
        "  y\n"
        "Inst/P.\n"
        "  x/0  # GetParam() = 1\n"
        "  x/1  # GetParam() = \"two words\"\n"
        "Note: something else.\n"
        "  stray\n";
    EXPECT_EQ(
        Strings({"A.one", "A.DISABLED_two", "B.skip", "My/Ty/0.y", "Inst/P.x/0", "Inst/P.x/1"}),
        GoogleTest::ParseList(list));
    EXPECT_EQ(Strings(), GoogleTest::ParseList(""));
    // Carriage returns before the line ends must be dropped, or the name would come out with one
    // inside it and match no case.
    EXPECT_EQ(Strings({"S.c"}), GoogleTest::ParseList("S.\r\n  c\r\n"));
}

// DISABLED_ counts only at the very start of the suite name or of the case name. After a slash, as
// in My/DISABLED_/0.y, or in the middle of a name it disables nothing.
TEST(GoogleTestTest, DisabledCasesAndFilters) {
    for (const char* disabled : {"A.DISABLED_two", "DISABLED_A.one", "DISABLED_A.DISABLED_b"})
        EXPECT_TRUE(GoogleTest::IsDisabled(disabled)) << disabled;
    for (const char* enabled : {"A.one", "A.NOT_DISABLED_x", "My/DISABLED_/0.y"})
        EXPECT_FALSE(GoogleTest::IsDisabled(enabled)) << enabled;
    EXPECT_EQ("--gtest_filter=Inst/P.x/0", GoogleTest::FilterArgument("Inst/P.x/0"));
}

}  // namespace
