/*
 * Turns a finished test's exit status and output into its status, and replaces variable references
 * in text through a lookup that the caller supplies. Nothing is kept between calls.
 */
#include "kivbuild/TestCase.h"

#include "kivbuild/GoogleTest.h"

namespace kivbuild {

namespace {

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameCharacter(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

}  // namespace

TestCase::Status TestCase::StatusOf(int exitStatus,
                                    const std::string& output) const {
    if (exitStatus == SKIP_STATUS) return SKIP;
    if (exitStatus != 0) return FAIL;
    // The output is looked at only after exit status 0, so a googletest case that failed stays
    // FAIL whatever it printed.
    return googletest && GoogleTest::WasSkipped(caseName, output) ? SKIP : PASS;
}

std::string TestCase::ExpandVariables(
    const std::string& text,
    const std::function<std::string(const std::string&)>& lookup) {
    std::string expanded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$' || i + 1 == text.size()) {
            expanded += text[i];
            continue;
        }
        if (text[i + 1] == '$') {
            expanded += '$';
            ++i;
            continue;
        }
        bool braced = text[i + 1] == '{';
        size_t start = i + (braced ? 2 : 1);
        size_t end = start;
        if (end < text.size() && IsNameStart(text[end]))
            while (end < text.size() && IsNameCharacter(text[end])) ++end;
        // A malformed reference gives up only its "$"; the loop then copies the rest as plain
        // text, so "$5" and "${A-B}" come out unchanged.
        if (end == start ||
            (braced && (end == text.size() || text[end] != '}'))) {
            expanded += text[i];
            continue;
        }
        expanded += lookup(text.substr(start, end - start));
        // Leaves i on the reference's last character, as the loop adds one: in "$AB/c" end is 3
        // and i becomes 2, so "/" comes next. The value looked up is not expanded again.
        i = braced ? end : end - 1;
    }
    return expanded;
}

const char* TestCase::StatusWord(Status status) {
    switch (status) {
        case PASS:
            return "PASS";
        case FAIL:
            return "FAIL";
        case TIMEOUT:
            return "TIMEOUT";
        case SKIP:
            return "SKIP";
        case INTERRUPTED:
            return "INTERRUPTED";
    }
    return "FAIL";
}

}  // namespace kivbuild
