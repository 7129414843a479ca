/*
 * Runs three static helpers of Names over literal inputs: star patterns, the reason a string
 * cannot name a file or directory, and the identifier rules for names joined with "::". The tests
 * share no state, and each one calls the helpers directly with its own inputs.
 */
#include "kivbuild/Names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kivbuild::Names;

// A star may stand for nothing, so "*_test" takes "_test", while text left over at either end is a
// mismatch. For "*b*bc" on "abxbbc", trying "bc" at index 3 meets a second b, so the star before
// it must grow to "xb" and let "bc" match at index 4.
TEST(NamesTest, PatternsMatchWholeNamesWithStarsForAnyRun) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"db_test", "db_test", true},
        {"db_test", "db_tests", false},
        {"db_test", "a_db_test", false},
        {"*_test", "db_test", true},
        {"*_test", "_test", true},
        {"*_test", "db_test_helper", false},
        {"*_test*", "db_test_helper", true},
        {"env_*", "env_windows", true},
        {"env_*", "env", false},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        // The first "b" tried is not the one that works.
        {"*b*bc", "abxbbc", true},
        {"**", "anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.matches, Names::Matches(c.pattern, c.name)) << c.pattern << " " << c.name;
}

// An empty problem means the name can be used. Three dots pass because just "." and ".." are
// special, and the bytes of a UTF-8 letter pass although 0x7f counts as a control character.
TEST(NamesTest, WhatCanNameAFileOrDirectory) {
    const struct {
        std::string name;
        std::string problem;
    } cases[] = {
        {"format-test", ""},
        {"3d", ""},
        {"my lib", ""},
        {"v1.2", ""},
        {"...", ""},
        {"", "a name cannot be empty"},
        {".", "a name cannot be \".\" or \"..\""},
        {"..", "a name cannot be \".\" or \"..\""},
        {"a/b", "a name cannot hold \"/\" or \":\""},
        {"a::b", "a name cannot hold \"/\" or \":\""},
        {"a\nb", "a name cannot hold a control character"},
        {"a\x7f", "a name cannot hold a control character"},
        {"caf\xc3\xa9", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.problem, Names::Problem(c.name)) << c.name;
}

TEST(NamesTest, IdentifiersAndTheFirstPartThatIsNone) {
    EXPECT_TRUE(Names::IsIdentifier("_x1"));
    EXPECT_TRUE(Names::IsIdentifier("App"));
    EXPECT_FALSE(Names::IsIdentifier("3d"));
    EXPECT_FALSE(Names::IsIdentifier("format-test"));
    EXPECT_FALSE(Names::IsIdentifier(""));
    EXPECT_FALSE(Names::IsIdentifier("caf\xc3\xa9"));
    EXPECT_EQ("", Names::FirstNonIdentifierPart("a::b::c"));
    // Both "my-lib" and "3d" fail here, and the leftmost is returned; an empty result means that
    // no part failed.
    EXPECT_EQ("my-lib", Names::FirstNonIdentifierPart("a::my-lib::3d"));
    EXPECT_EQ("3d", Names::FirstNonIdentifierPart("a::b::3d"));
    EXPECT_EQ("x y", Names::FirstNonIdentifierPart("x y"));
}

}  // namespace
