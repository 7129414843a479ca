/*
 * Builds the whole XML report as one string from three lists that share an index: tests, results
 * and the flags of those that ran. Text walks the tests once, adding each to the tally of its
 * program and of the run and appending its finished testcase element to its program's text. Only
 * then does it put the report together, because the counts are attributes that stand before the
 * elements they count. Names and output from the tests pass through Escaped, which asks
 * AllowedCharacterLength what XML can hold.
 */
#include "kivbuild/JUnitReport.h"

#include <cstdio>
#include <map>

namespace kivbuild {

namespace {

const char* const REPLACEMENT = "\xEF\xBF\xBD";

// Rounds to milliseconds: 1.5 gives "1.500" and 0.0004 gives "0.000".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The length of the UTF-8 sequence of a character that XML 1.0 allows at
// text[i], or 0.
size_t AllowedCharacterLength(const std::string& text, size_t i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass as less than 0x80.
    unsigned char first = static_cast<unsigned char>(text[i]);
    if (first < 0x80)
        return first >= 0x20 || first == '\t' || first == '\n' || first == '\r'
                   ? 1
                   : 0;
    // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start an overlong
    // form of an ASCII character, so none of them begins one here. That is why a two-byte sequence
    // needs no further check for being the shortest.
    size_t length = first >= 0xF0   ? 4
                    : first >= 0xE0 ? 3
                    : first >= 0xC2 ? 2
                                    : 0;
    if (length == 0 || first > 0xF4 || i + length > text.size()) return 0;
    // The mask keeps the first byte's payload bits: 0x1F, 0x0F or 0x07 for length 2, 3 or 4. For
    // the bytes C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    unsigned long code = first & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Refuses a code written in more bytes than it needs: E0 80 80 decodes to 0, below the 0x800
    // where three bytes begin.
    bool shortest = (length == 3 && code >= 0x800) ||
                    (length == 4 && code >= 0x10000) || length == 2;
    // Surrogates, U+FFFE and U+FFFF have well-formed bytes but are not XML characters.
    bool allowed = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                   code != 0xFFFE && code != 0xFFFF;
    return shortest && allowed ? length : 0;
}

struct Counts {
    size_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
};

std::string CountAttributes(const Counts& counts) {
    return " tests=\"" + std::to_string(counts.tests) + "\" failures=\"" +
           std::to_string(counts.failures) + "\" errors=\"" +
           std::to_string(counts.errors) + "\" skipped=\"" +
           std::to_string(counts.skipped) + "\"";
}

// A test adds to at most one of failures, errors and skipped; a passed one shows only in tests.
// The grouping must match the elements Outcome writes, or the attributes would contradict the
// report's contents.
void Count(Counts& counts, const TestCase::Result& result) {
    ++counts.tests;
    counts.seconds += result.seconds;
    if (result.status == TestCase::FAIL || result.status == TestCase::TIMEOUT)
        ++counts.failures;
    if (result.status == TestCase::INTERRUPTED) ++counts.errors;
    if (result.status == TestCase::SKIP) ++counts.skipped;
}

std::string Outcome(const TestCase::Result& result) {
    switch (result.status) {
        case TestCase::FAIL:
            return "      <failure message=\"failed\" type=\"failure\"/>\n";
        case TestCase::TIMEOUT:
            return "      <failure message=\"timed out\" type=\"timeout\"/>\n";
        case TestCase::INTERRUPTED:
            return "      <error message=\"interrupted\" "
                   "type=\"interrupted\"/>\n";
        case TestCase::SKIP:
            return "      <skipped/>\n";
        case TestCase::PASS:
            // A pass has no element of its own; the absence of the others marks it.
            break;
    }
    return "";
}

std::string TestCaseElement(const TestCase& test,
                            const TestCase::Result& result) {
    // A test without a case name stands for its whole program and takes the program's name.
    std::string name = test.caseName.empty() ? test.program : test.caseName;
    std::string text = "    <testcase name=\"" + JUnitReport::Escaped(name) +
                       "\" classname=\"" + JUnitReport::Escaped(test.program) +
                       "\" time=\"" + Seconds(result.seconds) + "\">\n" +
                       Outcome(result);
    if (!result.output.empty())
        text += "      <system-out>" + JUnitReport::Escaped(result.output) +
                "</system-out>\n";
    return text + "    </testcase>\n";
}

}  // namespace

std::string JUnitReport::Text(const std::vector<TestCase>& tests,
                              const std::vector<TestCase::Result>& results,
                              const std::vector<bool>& ran, double seconds) {
    // The programs in the order of their first test, each with its cases.
    std::vector<std::string> programs;
    std::map<std::string, Counts> counts;
    std::map<std::string, std::string> cases;
    Counts all;
    for (size_t i = 0; i < tests.size(); ++i) {
        if (!ran[i]) continue;
        const std::string& program = tests[i].program;
        // Must come before counts[program], which creates the entry; after it no program would
        // look new and no testsuite would be written. The separate list is needed because the maps
        // sort by name.
        if (!counts.count(program)) programs.push_back(program);
        Count(counts[program], results[i]);
        Count(all, results[i]);
        cases[program] += TestCaseElement(tests[i], results[i]);
    }
    // The run's time is the caller's figure, not all.seconds, since the times of tests run side by
    // side add up to more than the run took.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"kivbuild\"" +
        CountAttributes(all) + " time=\"" + Seconds(seconds) + "\">\n";
    for (const std::string& program : programs)
        text += "  <testsuite name=\"" + Escaped(program) + "\"" +
                CountAttributes(counts[program]) + " time=\"" +
                Seconds(counts[program].seconds) + "\">\n" + cases[program] +
                "  </testsuite>\n";
    return text + "</testsuites>\n";
}

std::string JUnitReport::Escaped(const std::string& text) {
    std::string escaped;
    for (size_t i = 0; i < text.size();) {
        size_t length = AllowedCharacterLength(text, i);
        // Only one byte is replaced before the scan resumes, so a good character after a broken
        // one survives: C3 followed by "A" gives U+FFFD and then "A".
        if (length == 0) {
            escaped += REPLACEMENT;
            ++i;
            continue;
        }
        switch (text[i]) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            // Written raw in an attribute, a line break or tab would be read back as a blank, and
            // a raw carriage return as a line feed.
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            case '\t':
                escaped += "&#9;";
                break;
            default:
                escaped.append(text, i, length);
        }
        i += length;
    }
    return escaped;
}

}  // namespace kivbuild
