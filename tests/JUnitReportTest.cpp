// The JUnit report, read back with a real XML parser (libxml2): what a CI
// system sees of each test, also when a test writes markup, control
// characters or bytes that are not UTF-8.

#include "kivbuild/JUnitReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JUnitXml.h"

namespace {

using kivbuild::JUnitReport;
using kivbuild::TestCase;
using kivbuild_test::JUnitXml;
using Strings = std::vector<std::string>;

// A test without a case takes the program as its full name, as in tool; with one the two are
// joined, as in unit:A.one.
TestCase Case(const std::string& program, const std::string& caseName) {
    TestCase test;
    test.program = program;
    test.caseName = caseName;
    test.name = caseName.empty() ? program : program + ":" + caseName;
    return test;
}

TestCase::Result Result(TestCase::Status status, double seconds, const std::string& output) {
    TestCase::Result result;
    result.status = status;
    result.seconds = seconds;
    result.output = output;
    return result;
}

TEST(JUnitReportTest, EveryTestThatRanIsACaseOfItsProgramsSuite) {
    if (!JUnitXml::Available()) GTEST_SKIP() << "built without libxml2 (Debian: libxml2-dev)";
    // The tests of unit are split up by tool, so a report that grouped just neighbouring tests
    // would give unit two suites and fail below.
    std::vector<TestCase> tests = {Case("unit", "A.one"),  Case("tool", ""), Case("unit", "A.two"),
                                   Case("unit", "B.skip"), Case("slow", ""), Case("late", "")};
    // Results match the tests by index. The last is a default one, for the test that did not run.
    std::vector<TestCase::Result> results = {
        Result(TestCase::PASS, 0.25, "fine\n"),
        Result(TestCase::FAIL, 1, "broke <here> & \"there\"\n"),
        Result(TestCase::TIMEOUT, 2, ""),
        Result(TestCase::SKIP, 0, ""),
        Result(TestCase::INTERRUPTED, 0.5, ""),
        TestCase::Result()};
    // The false keeps late out of the report altogether: five tests are counted, not six, and no
    // suite or case bears its name.
    std::vector<bool> ran = {true, true, true, true, true, false};
    JUnitXml xml(JUnitReport::Text(tests, results, ran, 3.5));
    // Stops here if the report does not parse, as the queries below need a document to read.
    ASSERT_TRUE(xml.Parsed()) << xml.Error();
    EXPECT_EQ("5", xml.Value("/testsuites/@tests"));
    // The failure and the timeout both count as failures, while the interrupted test is the one
    // error.
    EXPECT_EQ("2", xml.Value("/testsuites/@failures"));
    EXPECT_EQ("1", xml.Value("/testsuites/@errors"));
    EXPECT_EQ("1", xml.Value("/testsuites/@skipped"));
    // The total is the 3.5 passed in, not a sum: the results add up to 3.75.
    EXPECT_EQ("3.500", xml.Value("/testsuites/@time"));
    // Suites come in the order in which their programs first appear among the tests.
    EXPECT_EQ(Strings({"unit", "tool", "slow"}), xml.Values("/testsuites/testsuite/@name"));
    EXPECT_EQ(Strings({"A.one", "A.two", "B.skip"}),
              xml.Values("/testsuites/testsuite[@name='unit']/testcase/@name"));
    EXPECT_EQ("3", xml.Value("/testsuites/testsuite[@name='unit']/@tests"));
    EXPECT_EQ("1", xml.Value("/testsuites/testsuite[@name='unit']/@failures"));
    // A suite's time is the sum of its cases, here 0.25 + 2 + 0.
    EXPECT_EQ("2.250", xml.Value("/testsuites/testsuite[@name='unit']/@time"));
    EXPECT_EQ("unit", xml.Value("//testcase[@name='A.one']/@classname"));
    EXPECT_EQ("0.250", xml.Value("//testcase[@name='A.one']/@time"));
    EXPECT_EQ("fine\n", xml.Value("//testcase[@name='A.one']/system-out"));
    // A pass is told by what is absent: its case holds no element besides the output.
    EXPECT_EQ("0", xml.Value("count(//testcase[@name='A.one']/*[name()!='system-out'])"));
    EXPECT_EQ("broke <here> & \"there\"\n", xml.Value("//testcase[@name='tool']/system-out"));
    EXPECT_EQ("failure", xml.Value("//testcase[@name='tool']/failure/@type"));
    // The type attribute is what tells a timeout from a plain failure, since both are failure
    // elements.
    EXPECT_EQ("timeout", xml.Value("//testcase[@name='A.two']/failure/@type"));
    EXPECT_EQ("1", xml.Value("count(//testcase[@name='B.skip']/skipped)"));
    EXPECT_EQ("1", xml.Value("count(//testcase[@name='slow']/error)"));
    EXPECT_EQ("0", xml.Value("count(//testcase[@name='late'])"));
}

// Output is kept as it was where XML can hold it, line breaks and tabs
// included; what it cannot hold becomes U+FFFD, so the report still reads.
TEST(JUnitReportTest, AnyOutputMakesAReportThatParses) {
    if (!JUnitXml::Available()) GTEST_SKIP() << "built without libxml2 (Debian: libxml2-dev)";
    // U+FFFD in UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    // Replacement goes byte by byte: the two bytes of the cut sequence give two marks, the
    // surrogate's three give three. U+FFFE is well-formed UTF-8 but no XML character, so its three
    // bytes go as well. The text with a NUL needs its length of 14, or the string would end at the
    // NUL.
    const struct {
        std::string output, read;
    } cases[] = {
        {"a\tb\r\nc ]]> </system-out>", "a\tb\r\nc ]]> </system-out>"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("nul\0bell\a esc\x1b", 14),
         "nul" + replacement + "bell" + replacement + " esc" + replacement},
        {"latin1 \xE9 end", "latin1 " + replacement + " end"},
        {"cut \xE2\x82", "cut " + replacement + replacement},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80 high \xF4\x90\x80\x80",
         "overlong " + replacement + replacement + " surrogate " + replacement + replacement +
             replacement + " high " + replacement + replacement + replacement + replacement},
        {"not a character \xEF\xBF\xBE",
         "not a character " + replacement + replacement + replacement},
    };
    for (const auto& c : cases) {
        JUnitXml xml(
            JUnitReport::Text({Case("p", "")}, {Result(TestCase::FAIL, 0, c.output)}, {true}, 0));
        ASSERT_TRUE(xml.Parsed()) << xml.Error();
        // A parser turns a raw CR LF into a single LF, so the first case reads back whole only if
        // the report writes the carriage return as a character reference.
        EXPECT_EQ(c.read, xml.Value("//testcase/system-out"));
    }
    // Names are attributes: quotes and line breaks survive them too.
    JUnitXml names(JUnitReport::Text({Case("it's \"p\"", "S.a\nb")},
                                     {Result(TestCase::PASS, 0, "")}, {true}, 0));
    ASSERT_TRUE(names.Parsed()) << names.Error();
    EXPECT_EQ("it's \"p\"", names.Value("//testsuite/@name"));
    // Parsers turn a raw line break in an attribute into a blank, so this one must be written as a
    // reference to come back.
    EXPECT_EQ("S.a\nb", names.Value("//testcase/@name"));
}

}  // namespace
