/*
 * Runs IncludedNames::Find over small texts and checks its two outcomes. Where the text alone
 * settles which files are looked for, Find must return true and fill the list, which Show flattens
 * into one string for comparison with the expected literal. Where a macro or the clock has a say,
 * Find must return false, and the list is then not looked at.
 */
#include "kivbuild/IncludedNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kivbuild::IncludedNames;

namespace {

typedef std::vector<IncludedNames::Name> Names;

// Keeps order, form and the next flag visible: a next name a in angle brackets gives next<a> and a
// blank. The blank follows the last name too, so expected strings end in one; an empty list gives
// an empty string.
std::string Show(const Names& names) {
    std::string shown;
    for (const IncludedNames::Name& name : names)
        shown += std::string(name.next ? "next" : "") +
                 (name.angled ? "<" + name.name + ">" : "\"" + name.name + "\"") + " ";
    return shown;
}

TEST(IncludedNamesTest, FindsWhatThePreprocessorLooksFor) {
    struct Case {
        const char* text;
        const char* names;
    };
    // A repeated name is listed once, but quoted a and angled a stay two names, as do next<a> and
    // <a>. In 1__DATE__ the leading digit makes the whole a single preprocessing number, so no
    // date macro is there to refuse.
    const Case cases[] = {
        {"package p { }\n", ""},
        {"#include \"a.kivinc\"\n#include <b.kivinc>\n", "\"a.kivinc\" <b.kivinc> "},
        {"  #  include\t\"sub dir/a.kivinc\"\n", "\"sub dir/a.kivinc\" "},
        {"#include_next <a>\n#import \"b\"\n#include <a>\n", "next<a> \"b\" <a> "},
        {"# /* why */ include \"a\"\n", "\"a\" "},
        {"#inc\\\nlude \"spliced\"\n", "\"spliced\" "},
        {"#if __has_include(\"opt.kivinc\") && __has_include_next ( <o2> )\n#endif\n",
         "\"opt.kivinc\" next<o2> "},
        {"#ifdef __has_include\n#endif\n", ""},
        {"#if defined(__has_include)\n#endif\n", ""},
        {"#include \"a\"\n#include \"a\"\n#include <a>\n", "\"a\" <a> "},
        // Inside a skipped branch the name still counts: it costs a look only.
        {"#if 0\n#include \"never\"\n#endif\n", "\"never\" "},
        {"// #include \"commented\"\n/* #include \"block\"\n */\n", ""},
        {"clean normal { \"#include <x>\"; }\n", ""},
        {"#include <a//b>\n", "<a//b> "},
        {"#define NAME \"#include\"\n", ""},
        {"x = 1__DATE__;\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Names names;
        EXPECT_TRUE(IncludedNames::Find(c.text, names));
        EXPECT_EQ(c.names, Show(names));
    }
}

// Text whose output can change while every file stays the same.
TEST(IncludedNamesTest, RefusesWhatTheTextAloneDoesNotTell) {
    const char* const texts[] = {
        "#define F \"a\"\n#include F\n",
        "#include\n",
        "#include \"unclosed\n\"\n",
        "#include <>\n",
        "#if __has_include(NAME)\n#endif\n",
        "package p { module m { cflags __DATE__; } }\n",
        "#define T __TIME__\n",
        "#define T __TIMESTAMP__\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Names names;
        EXPECT_FALSE(IncludedNames::Find(text, names));
    }
}

}  // namespace
