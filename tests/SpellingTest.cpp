// The suggestions for misspelt target names, action words and keywords.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivbuild/Spelling.h"

using kivbuild::Spelling;

namespace {

struct ClosestCase {
    std::string word;
    std::vector<std::string> candidates;
    std::string closest;
};

void PrintTo(const ClosestCase& c, std::ostream* os) { *os << c.word << " -> " << c.closest; }

class SpellingClosest : public testing::TestWithParam<ClosestCase> {};

TEST_P(SpellingClosest, FindsTheIntendedWordOrNone) {
    EXPECT_EQ(GetParam().closest, Spelling::Closest(GetParam().word, GetParam().candidates));
}

INSTANTIATE_TEST_SUITE_P(Words, SpellingClosest,
                         testing::Values(
                             // One edit of each kind.
                             ClosestCase{"modul", {"package", "module"}, "module"},
                             ClosestCase{"ap", {"app", "greet"}, "app"},
                             ClosestCase{"clen", {"build", "clean", "cvsclean"}, "clean"},
                             ClosestCase{"hlelo", {"hello"}, "hello"},
                             ClosestCase{"buidl", {"build", "rebuild"}, "build"},
                             ClosestCase{"BUILD", {"build"}, "build"},
                             // Longer words allow more edits, short ones only one.
                             ClosestCase{"instalscrpt", {"installscript"}, "installscript"},
                             ClosestCase{"x", {"app"}, ""}, ClosestCase{"cat", {"app"}, ""},
                             ClosestCase{"executablexyzw", {"executable"}, ""},
                             // The closest wins over one named first; among equals the first.
                             ClosestCase{"greeter", {"greetings", "greeted"}, "greeted"},
                             ClosestCase{"ab", {"ac", "ad"}, "ac"},
                             // A word is never its own suggestion, and nothing comes of nothing.
                             ClosestCase{"app", {"app"}, ""}, ClosestCase{"app", {}, ""}));

TEST(Spelling, SuggestionNamesTheClosestWord) {
    EXPECT_EQ("did you mean \"module\"?", Spelling::Suggestion("modul", {"module"}));
    EXPECT_EQ("", Spelling::Suggestion("zzz", {"module"}));
}

}  // namespace
