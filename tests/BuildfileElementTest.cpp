/*
 * Feeds build file text through a real parser into a root element and compares what comes out with
 * exact strings: the messages of text that must be refused, and the targets, packages, modules,
 * flags and clean lists of text that must be accepted. Parse stands for a whole reading, name
 * resolution included, so tests put their questions to the root after it has returned. The refusal
 * tables differ in the block their text opens in and share one parameterised test. For accepted
 * text, small helpers turn the model into lists of strings, in which order and repeats stay
 * visible. Cases that delete, build or list files first set up a temporary project or a disk in
 * memory, since the calls under test work on relative paths.
 */
#include "kivbuild/BuildfileElement.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VirtualFileSystem.h"
#include "kivbuild/Binary.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Module.h"
#include "kivbuild/Package.h"
#include "kivbuild/Parser.h"
#include "kivbuild/Process.h"

using kivbuild::Binary;
using kivbuild::Buildable;
using kivbuild::BuildfileElement;
using kivbuild::CompileFlags;
using kivbuild::Compiler;
using kivbuild::Module;
using kivbuild::Package;
using kivbuild::Parser;
using kivbuild_test::ScopedPathPrefix;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;
using kivbuild_test::VirtualFileSystem;
// The preprocessor splits macro arguments at commas that stand in braces but not in parentheses.
// Inside EXPECT_EQ a list of several strings is therefore written Strings({"a", "b"}) or
// (Strings{"a", "b"}); a list of one, such as Strings{"a"}, has no comma and needs no parentheses.
typedef std::vector<std::string> Strings;

namespace {

// The line marker with which the preprocessor starts its output.
const std::string MARKER = "# 1 \"src/KivBuildfile\"\n";

// Feeds text, as the preprocessor would hand it over, through a real parser
// into root and resolves the targets' names, as the driver reads build
// files; returns what was printed on standard error.
std::string Parse(BuildfileElement& root, const std::string& text) {
    // Capturing starts before the parser exists, so that the messages of reading, of finishing and
    // of resolving names land in one string in the order they were printed. googletest allows one
    // capture of standard error at a time and aborts on a second, so a caller must start its own
    // capture after Parse has returned, as the tests below do.
    testing::internal::CaptureStderr();
    Parser parser;
    parser.Start(&root);
    // The length goes in as an int next to the pointer, so a text has to stay below the largest
    // int in size. The whole text is handed over in one call, even where it holds line markers for
    // several build files.
    parser.Parse(text.data(), static_cast<int>(text.size()));
    parser.Finish();
    root.ResolveNames();
    return testing::internal::GetCapturedStderr();
}

// Error(3, "x") gives "src/KivBuildfile:3: x\n". The path is the one in MARKER, and the marker
// numbers the line after it as 1, so line counts start at the text of the case. Where a text
// brings a marker of its own for another file, the expected message has to be written out in full
// instead.
std::string Error(int line, const std::string& message) {
    return "src/KivBuildfile:" + std::to_string(line) + ": " + message + "\n";
}

// A message and the line after it that says what was read and expected.
std::string Error(int line, const std::string& message, const std::string& detail) {
    // Both lines carry the same place: Error(1, "a", "b") gives "src/KivBuildfile:1:
    // a\nsrc/KivBuildfile:1: b\n". Where a case expects errors from two different lines, two calls
    // of the shorter form are joined with + instead.
    return Error(line, message) + Error(line, detail);
}

// The objects are asked for with default settings and come back in the order the item lists them,
// repeats included. Tests depend on both: the order shows which statement or declaration came
// first, and a repeated path shows that a module was reached twice.
std::vector<std::string> ObjectsOf(Buildable* item) {
    std::vector<std::string> objects;
    item->GetObjects(objects, Compiler::Settings());
    return objects;
}

// Follows every pointer in the list, so none may be null. The test that puts a null pointer at the
// front of its list compares pointers for that reason and does not come through here.
std::vector<std::string> NamesOf(const std::vector<Binary*>& binaries) {
    std::vector<std::string> names;
    for (Binary* binary : binaries) names.push_back(binary->GetName());
    return names;
}

// What a Check() writes on standard output (the target's own message).
std::string CheckOutput(Buildable* item) {
    // Both streams are captured, but the error text is fetched merely to end its capture and is
    // then dropped, as is the result of Check. An empty string from here says that nothing went to
    // standard output; it does not say that the check passed, for the sources of these targets
    // need not exist.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    item->Check();
    testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
}

// Pairs a text with the complete standard error it must cause. The text is a plain pointer, which
// suits string literals, including those the preprocessor joins; it must not be null, because it
// is appended to MARKER and streamed. The expected output is a std::string because Error puts it
// together at run time.
struct RejectionCase {
    const char* text;  // after the line marker
    std::string expected;
};

// googletest finds this overload through the namespace of the type and prints the text of the
// build file as the parameter of a failed case. Without it the parameter would be shown as the raw
// bytes of the struct, which do not tell which case failed.
void PrintTo(const RejectionCase& c, std::ostream* os) { *os << c.text; }

// Adds no state of its own. It exists so that several tables can be instantiated over the same
// test; the name given to each table, such as TopLevel or CleanBlock, becomes the prefix of its
// cases and has to differ from the others.
class RejectionTest : public testing::TestWithParam<RejectionCase> {};

TEST_P(RejectionTest, ReportsTheMessageWithFileAndLine) {
    BuildfileElement root;
    EXPECT_EQ(GetParam().expected, Parse(root, MARKER + GetParam().text));
}

// Declarations and statements at the top level.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, RejectionTest,
    testing::Values(
        RejectionCase{
            "cflags \"-O2\";\n",
            Error(1, "Parse error before \"cflags\"",
                  "the top level holds declarations such as \"package NAME { }\", not statements")},
        RejectionCase{"\n\nmodule m {\n}\n", Error(3, "Modules must be within packages.")},
        RejectionCase{"main module m {}\n", Error(1, "Modules must be within packages.")},
        RejectionCase{"main package a {}\n", Error(1, "Parse error before \"main\".",
                                                   "nothing may stand before \"package\"")},
        RejectionCase{"main executable app {}\n", Error(1, "Parse error before \"main\".",
                                                        "nothing may stand before \"executable\"")},
        RejectionCase{"shared library util {}\n",
                      Error(1, "Parse error before \"shared\".",
                            "only \"static\" may stand before \"library\"")},
        RejectionCase{
            "static executable app {}\n",
            Error(1, "Parse error before \"static\".", "nothing may stand before \"executable\"")},
        RejectionCase{"static static library util {}\n",
                      Error(1, "Parse error before \"static\".",
                            "only \"static\" may stand before \"library\"")},
        RejectionCase{"\"x\" nonkiv_executable tool {}\n",
                      Error(1, "Parse error before \"x\".",
                            "nothing may stand before \"nonkiv_executable\"")},
        RejectionCase{"dist clean normal {}\n", Error(1, "Parse error before \"dist\".",
                                                      "nothing may stand before \"clean\"")},
        RejectionCase{"clean Normal {}\n", Error(1,
                                                 "\"clean\" must be followed by \"normal\", "
                                                 "\"dist\", or \"cvs\".")},
        RejectionCase{"widget w {}\n",
                      Error(1, "Unknown object type.",
                            "\"widget\" is not a keyword here; expected \"package\", "
                            "\"executable\", \"library\", \"nonkiv_executable\" or \"clean\"")},
        RejectionCase{"Package a {}\n",
                      Error(1, "Unknown object type.",
                            "\"Package\" is not a keyword here; did you mean \"package\"?")}));

// Inside "package p {", which opens on line 1.
INSTANTIATE_TEST_SUITE_P(
    PackageBlock, RejectionTest,
    testing::Values(
        RejectionCase{"package p {\nmain package q {}\n}\n",
                      Error(2, "Packages cannot be declared \"main\".")},
        RejectionCase{
            "package p {\nstatic package q {}\n}\n",
            Error(2, "Parse error before \"static\".", "nothing may stand before \"package\"")},
        RejectionCase{
            "package p {\nmain main module m {}\n}\n",
            Error(2, "Parse error before \"main\".", "only \"main\" may stand before \"module\"")},
        RejectionCase{
            "package p {\nmain static module m {}\n}\n",
            Error(2, "Parse error before \"main\".", "only \"main\" may stand before \"module\"")},
        RejectionCase{
            "package p {\n\"main\" module m {}\n}\n",
            Error(2, "Parse error before \"main\".", "only \"main\" may stand before \"module\"")},
        RejectionCase{"package p {\nmain module a {}\nmain module b {}\n}\n",
                      Error(3, "Package cannot have two main modules.")},
        RejectionCase{
            "package p {\nexecutable app {}\n}\n",
            Error(2, "Bad object type.",
                  "\"executable\" is not a keyword here; expected \"package\" or \"module\"")},
        RejectionCase{
            "package p {\nlibrary util {}\n}\n",
            Error(2, "Bad object type.",
                  "\"library\" is not a keyword here; expected \"package\" or \"module\"")},
        RejectionCase{"package p {\nclean normal {}\n}\n",
                      Error(2, "Bad object type.",
                            "\"clean\" is not a keyword here; expected \"package\" or \"module\"")},
        RejectionCase{"package p {\nmodul m {}\n}\n",
                      Error(2, "Bad object type.",
                            "\"modul\" is not a keyword here; did you mean \"module\"?")},
        RejectionCase{"package p {\nexecutable app;\n}\n",
                      Error(2, "Parse error before \"executable\"",
                            "\"executable\" takes nothing after it; write \"executable;\"")},
        RejectionCase{"package p {\n\"executable\";\n}\n",
                      Error(2, "Parse error before \"executable\"",
                            "\"executable\" is in double quotes; write executable without them")},
        RejectionCase{
            "package p {\nExecutable;\n}\n",
            Error(2, "Parse error before \"Executable\"",
                  "\"Executable\" is not a statement here; did you mean \"executable\"?")},
        RejectionCase{"package p {\nmodule q {}\npackage q {}\n}\n",
                      Error(3, "Name \"q\" is already used by a module.")},
        RejectionCase{"package p {\npackage q {}\nmodule q {}\n}\n",
                      Error(3, "Name \"q\" is already used by a package.")},
        RejectionCase{"package p {\npackage q {}\nmain module q {}\n}\n",
                      Error(3, "Name \"q\" is already used by a package.")}));

// Inside "package p { module m {", which open on line 1.
INSTANTIATE_TEST_SUITE_P(
    ModuleBlock, RejectionTest,
    testing::Values(
        RejectionCase{"package p { module m {\npackage x {}\n} }\n",
                      Error(2, "Modules cannot other objects.")},
        RejectionCase{"package p { module m {\nmodule x {}\n} }\n",
                      Error(2, "Modules cannot other objects.")},
        RejectionCase{"package p { module m {\npublic:\n} }\n",
                      Error(2,
                            "Modules cannot contain public or private "
                            "stuff.")},
        RejectionCase{"package p { module m {\ntestable 1;\n} }\n",
                      Error(2, "Parse error before \"testable\"",
                            "\"testable\" takes nothing after it; write \"testable;\"")},
        RejectionCase{
            "package p { module m {\nbuild;\n} }\n",
            Error(2, "Parse error before \"build\"",
                  "\"build\" is not a statement here; expected \"executable\", \"testable\", "
                  "\"cflags\" or \"cxxflags\"")}));

// Inside an executable block that opens on line 2, after a package util
// holding the module Strings.
#define TARGET_BLOCK(body) "package util { module Strings {} }\nexecutable app {\n" body "\n}\n"

INSTANTIATE_TEST_SUITE_P(
    TargetBlock, RejectionTest,
    testing::Values(
        RejectionCase{TARGET_BLOCK("public:"),
                      Error(3, "Public and private not valid here.",
                            "only a library's block has a public part, for what its users "
                            "need too")},
        RejectionCase{TARGET_BLOCK("package x {}"),
                      Error(3,
                            "Executables and libraries cannot contain "
                            "other objects.")},
        RejectionCase{TARGET_BLOCK("\"cflags\";"),
                      Error(3, "Parse error before \"cflags\"",
                            "\"cflags\" is in double quotes; write cflags without them")},
        RejectionCase{TARGET_BLOCK("42;"),
                      Error(3, "Parse error before \"42\"",
                            "\"42\" is not a statement here; expected \"cflags\", \"cxxflags\", "
                            "\"ldflags\", \"main\", \"include\", \"include_dirs\", \"version\", "
                            "\"link\", \"pkgconfig\", \"test\", \"test_directory\", "
                            "\"test_environment\", \"test_timeout\" or \"test_cases\"")},
        RejectionCase{TARGET_BLOCK("Main util;"),
                      Error(3, "Parse error before \"Main\"",
                            "\"Main\" is not a statement here; did you mean \"main\"?")},
        RejectionCase{TARGET_BLOCK("Link util;"),
                      Error(3, "Parse error before \"Link\"",
                            "\"Link\" is not a statement here; did you mean \"link\"?")},
        // The statements of what a target links, uses and how it is tested.
        RejectionCase{TARGET_BLOCK("link util;"), Error(3, "No library \"util\" defined.")},
        RejectionCase{TARGET_BLOCK("link;"),
                      Error(3, "Expected library names after \"link\".",
                            "the statement reads: link; (link names libraries of the project, "
                            "as in link util base;)")},
        RejectionCase{TARGET_BLOCK("link a::b;"),
                      Error(3, "Expected a library name after \"link\", not \"::\".")},
        RejectionCase{TARGET_BLOCK("version \"1.0.0\";"),
                      Error(3, "Only a shared library has a version.")},
        RejectionCase{"static library s {\nversion \"1.0.0\";\n}\n",
                      Error(2, "Only a shared library has a version.")},
        RejectionCase{"library s {\nversion \"1.0\";\n}\n",
                      Error(2, "Bad library version \"1.0\".",
                            "the statement reads: version \"1.0\"; (a shared library's version is "
                            "three numbers, as in version \"1.2.3\";)")},
        RejectionCase{"library s {\nversion 1;\n}\n",
                      Error(2, "Expected a string after \"version\", not \"1\".",
                            "the statement reads: version 1; (a shared library's version is "
                            "three numbers, as in version \"1.2.3\";)")},
        RejectionCase{TARGET_BLOCK("pkgconfig sqlite3;"),
                      Error(3, "Expected a string after \"pkgconfig\", not \"sqlite3\".",
                            "the statement reads: pkgconfig sqlite3; (pkgconfig names system "
                            "packages in double quotes, as in pkgconfig \"sqlite3\";)")},
        RejectionCase{TARGET_BLOCK("pkgconfig optional;"),
                      Error(3, "Expected a string after \"pkgconfig\".",
                            "the statement reads: pkgconfig optional; (pkgconfig names system "
                            "packages in double quotes, as in pkgconfig \"sqlite3\";)")},
        RejectionCase{TARGET_BLOCK("pkgconfig \"../x.pc\";"),
                      Error(3, "Bad pkg-config package name \"../x.pc\".",
                            "the statement reads: pkgconfig \"../x.pc\"; (pkgconfig names system "
                            "packages in double quotes, as in pkgconfig \"sqlite3\";)")},
        RejectionCase{"library s {\ntest;\n}\n",
                      Error(2,
                            "A library is not a test; \"test\" belongs in the block of an "
                            "executable.")},
        RejectionCase{
            TARGET_BLOCK("test verbose;"),
            Error(3, "Expected a string after \"test\", not \"verbose\".",
                  "the statement reads: test verbose; (test takes the program's arguments "
                  "as strings, as in test \"-v\";)")},
        RejectionCase{TARGET_BLOCK("test_timeout \"10\";"),
                      Error(3, "test_timeout takes a whole number of seconds.",
                            "the statement reads: test_timeout \"10\"; (as in test_timeout 60;)")},
        RejectionCase{TARGET_BLOCK("test_timeout 0;"),
                      Error(3, "test_timeout takes a whole number of seconds.",
                            "the statement reads: test_timeout 0; (as in test_timeout 60;)")},
        RejectionCase{TARGET_BLOCK("test_directory \"/tmp\";"),
                      Error(3, "The directory of a test lies below the project root.")},
        RejectionCase{TARGET_BLOCK("test_environment \"A=1\" \"x\";"),
                      Error(3, "test_environment takes a variable's name and its value.",
                            "the statement reads: test_environment \"A=1\" \"x\"; (as in "
                            "test_environment \"TEST_TMPDIR\" \"$TMPDIR\";)")},
        RejectionCase{TARGET_BLOCK("test_environment \"A\";"),
                      Error(3, "test_environment takes a variable's name and its value.",
                            "the statement reads: test_environment \"A\"; (as in "
                            "test_environment \"TEST_TMPDIR\" \"$TMPDIR\";)")},
        RejectionCase{
            TARGET_BLOCK("test_cases catch2;"),
            Error(3, "test_cases knows googletest programs only.",
                  "the statement reads: test_cases catch2; (as in test_cases googletest;)")},
        // What the preprocessor left there, a macro that was never defined
        // above all.
        RejectionCase{
            TARGET_BLOCK("cflags O2;"),
            Error(3, "Parameter to cflags must be a single string.",
                  "the statement reads: cflags O2; (is O2 a macro that is not defined?)")},
        RejectionCase{TARGET_BLOCK("cflags 2;"),
                      Error(3, "Parameter to cflags must be a single string.",
                            "the statement reads: cflags 2; (one string is expected, as in cflags "
                            "\"-Wall -O2\";)")},
        RejectionCase{TARGET_BLOCK("cflags \"-g\" \"-O2\";"),
                      Error(3, "Parameter to cflags must be a single string.",
                            "the statement reads: cflags \"-g\" \"-O2\"; (one string is expected, "
                            "as in cflags \"-Wall -O2\";)")},
        RejectionCase{TARGET_BLOCK("cflags;"),
                      Error(3, "Parameter to cflags must be a single string.",
                            "the statement reads: cflags; (one string is expected, as in cflags "
                            "\"-Wall -O2\";)")},
        RejectionCase{
            TARGET_BLOCK("ldflags lm;"),
            Error(3, "Parameter to ldflags must be a single string.",
                  "the statement reads: ldflags lm; (is lm a macro that is not defined?)")},
        RejectionCase{TARGET_BLOCK("ldflags;"),
                      Error(3, "Parameter to ldflags must be a single string.",
                            "the statement reads: ldflags; (one string is expected, as in ldflags "
                            "\"-Wall -O2\";)")},
        RejectionCase{TARGET_BLOCK("main;"), Error(3, "Missing symbol name after main.")},
        RejectionCase{TARGET_BLOCK("main ::;"), Error(3, "Missing symbol name after main.")},
        RejectionCase{TARGET_BLOCK("main = util;"), Error(3, "Missing symbol name after main.")},
        // A number is a name like any other: here one defined nowhere.
        RejectionCase{TARGET_BLOCK("main 5;"), Error(3, "No package or module \"5\" defined.")},
        RejectionCase{TARGET_BLOCK("main util;\nmain util;"),
                      Error(4,
                            "Multiple main declarations found in one "
                            "executable or library.")},
        // A main statement that fails on its name still uses up the block's
        // one main declaration. Names are looked up once every build file
        // has been read, so that error comes last.
        RejectionCase{TARGET_BLOCK("main nothing;\nmain util;"),
                      Error(4,
                            "Multiple main declarations found in one "
                            "executable or library.") +
                          Error(3, "No package or module \"nothing\" defined.")},
        RejectionCase{TARGET_BLOCK("main util::;"),
                      Error(3, "Incomplete symbol name given to main.")},
        RejectionCase{TARGET_BLOCK("include;"), Error(3, "Missing symbol name after include.")},
        RejectionCase{
            TARGET_BLOCK("include = util;"),
            Error(3, "Parse error before \"=\"",
                  "\"=\" cannot start a name; a name is words joined by \"::\", as in app::core")},
        RejectionCase{TARGET_BLOCK("include \"a/b\";"),
                      Error(3,
                            "Bad name \"a/b\": a name cannot hold \"/\" or "
                            "\":\".")},
        RejectionCase{TARGET_BLOCK("include util::\"..\";"),
                      Error(3,
                            "Bad name \"..\": a name cannot be \".\" or "
                            "\"..\".")},
        RejectionCase{TARGET_BLOCK("include util::;"),
                      Error(3, "Incomplete symbol name given to main.")},
        RejectionCase{
            TARGET_BLOCK("include util::::Strings;"),
            Error(
                3, "Parse error before \"::\"",
                "\"::\" cannot follow \"::\"; a name is words joined by \"::\", as in app::core")},
        RejectionCase{
            TARGET_BLOCK("include util::=;"),
            Error(3, "Parse error before \"=\"",
                  "\"=\" cannot follow \"::\"; a name is words joined by \"::\", as in app::core")},
        RejectionCase{TARGET_BLOCK("include util Strings;"),
                      Error(3, "Parse error before \"Strings\"",
                            "\"Strings\" follows util without \"::\" between them; a name is words "
                            "joined by \"::\", as in app::core")},
        RejectionCase{TARGET_BLOCK("include util::Nope;"),
                      Error(3,
                            "No package or module \"util::Nope\" "
                            "defined.")},
        RejectionCase{TARGET_BLOCK("include util::Strings::x;"),
                      Error(3, "No package or module \"util::Strings::x\" defined.",
                            "did you mean \"util::Strings\"?")},
        RejectionCase{TARGET_BLOCK("main util::Strngs;"),
                      Error(3, "No package or module \"util::Strngs\" defined.",
                            "did you mean \"util::Strings\"?")}));

// Names that cannot become a file name, and the statements of the forms
// that go beyond the original language.
INSTANTIATE_TEST_SUITE_P(
    NewForms, RejectionTest,
    testing::Values(
        RejectionCase{"package \"a/b\" {}\n", Error(1,
                                                    "Bad name \"a/b\": a name cannot hold \"/\" or "
                                                    "\":\".")},
        RejectionCase{"package p {\nmodule \"x::y\" {}\n}\n",
                      Error(2,
                            "Bad name \"x::y\": a name cannot hold \"/\" or "
                            "\":\".")},
        RejectionCase{"package p {\npackage \".\" {}\n}\n",
                      Error(2,
                            "Bad name \".\": a name cannot be \".\" or "
                            "\"..\".")},
        RejectionCase{"executable \"\" {}\n", Error(1, "Bad name \"\": a name cannot be empty.")},
        RejectionCase{"library \"a\tb\" {}\n", Error(1,
                                                     "Bad name \"a\tb\": a name cannot hold a "
                                                     "control character.")},
        RejectionCase{"package p {\nmodules all;\n}\n",
                      Error(2,
                            "Expected \"except\" or \";\" after \"modules\", "
                            "not \"all\".")},
        RejectionCase{"package p {\nmodules except;\n}\n",
                      Error(2, "Expected names after \"except\".")},
        RejectionCase{"package p {\nmodules except a ::;\n}\n",
                      Error(2, "Expected a name after \"except\", not \"::\".")},
        RejectionCase{"package p {\ninclude_dirs;\n}\n",
                      Error(2, "Parameters to include_dirs must be one or more non-empty strings.",
                            "the statement reads: include_dirs; (directories in double quotes are "
                            "expected, as in include_dirs \"src/lib/include\";)")},
        RejectionCase{"package p {\ninclude_dirs \"a\" b;\n}\n",
                      Error(2, "Parameters to include_dirs must be one or more non-empty strings.",
                            "the statement reads: include_dirs \"a\" b; (directories in double "
                            "quotes are expected, as in include_dirs \"src/lib/include\";)")},
        RejectionCase{"package p {\ninclude_dirs \"\";\n}\n",
                      Error(2, "Parameters to include_dirs must be one or more non-empty strings.",
                            "the statement reads: include_dirs \"\"; (directories in double quotes "
                            "are expected, as in include_dirs \"src/lib/include\";)")},
        RejectionCase{"package p {\ncxxflags O2;\n}\n",
                      Error(2, "Parameter to cxxflags must be a single string.",
                            "the statement reads: cxxflags O2; (is O2 a macro that is not "
                            "defined?)")},
        RejectionCase{"package p { module m {\ncflags \"a\" \"b\";\n} }\n",
                      Error(2, "Parameter to cflags must be a single string.",
                            "the statement reads: cflags \"a\" \"b\"; (one string is "
                            "expected, as in cflags \"-Wall -O2\";)")},
        RejectionCase{
            "package p { module m {\ninclude_dirs \"inc\";\n} }\n",
            Error(
                2, "Parse error before \"include_dirs\"",
                "\"include_dirs\" is not a statement here; expected \"executable\", \"testable\", "
                "\"cflags\" or \"cxxflags\"")},
        RejectionCase{
            "package p { module m {\nmodules;\n} }\n",
            Error(2, "Parse error before \"modules\"",
                  "\"modules\" is not a statement here; expected \"executable\", \"testable\", "
                  "\"cflags\" or \"cxxflags\"")},
        RejectionCase{TARGET_BLOCK("include util except;"),
                      Error(3, "Expected names after \"except\".")},
        RejectionCase{TARGET_BLOCK("main util except Strings;"),
                      Error(3, "Parse error before \"except\"",
                            "\"except\" follows util without \"::\" between them; a name is "
                            "words joined by \"::\", as in app::core")},
        RejectionCase{TARGET_BLOCK("include util::Strings except x;"),
                      Error(3,
                            "\"except\" leaves out parts of a package, and "
                            "util::Strings is a module.")},
        RejectionCase{TARGET_BLOCK("include util except Strings \"*_test\";"),
                      Error(3,
                            "Nothing in util matches \"*_test\" after "
                            "\"except\".")},
        RejectionCase{"package e { executable; main module m {} module t {} }\n"
                      "executable x {\nmain e::m;\ninclude e except t;\n}\n",
                      Error(4,
                            "\"except\" cannot leave out parts of e, which is "
                            "executable or testable.")},
        RejectionCase{TARGET_BLOCK("include_dirs 5;"),
                      Error(3, "Parameters to include_dirs must be one or more non-empty strings.",
                            "the statement reads: include_dirs 5; (directories in double quotes "
                            "are expected, as in include_dirs \"src/lib/include\";)")}));

// Inside "clean normal {", which opens on line 1.
INSTANTIATE_TEST_SUITE_P(
    CleanBlock, RejectionTest,
    testing::Values(
        RejectionCase{"clean normal {\npublic:\n}\n",
                      Error(2, "Public and private not valid here.")},
        RejectionCase{"clean normal {\npackage x {}\n}\n",
                      Error(2, "Clean block cannot contain other objects.")},
        RejectionCase{"clean normal {\npath;\n}\n",
                      Error(2, "Syntax error in clean declaration.",
                            "the statement reads: path; (a clean block lists one path in double "
                            "quotes per statement, as in \"kivbuild.log\";)")},
        RejectionCase{"clean normal {\n\"a\" \"b\";\n}\n",
                      Error(2, "Syntax error in clean declaration.",
                            "the statement reads: \"a\" \"b\"; (a clean block lists one path in "
                            "double quotes per statement, as in \"kivbuild.log\";)")},
        RejectionCase{"clean normal {\n5;\n}\n",
                      Error(2, "Syntax error in clean declaration.",
                            "the statement reads: 5; (a clean block lists one path in double "
                            "quotes per statement, as in \"kivbuild.log\";)")}));

// Byte order puts capitals before the underscore and the underscore before small letters: "Z" is
// 0x5A, "_" is 0x5F and "a" is 0x61. A name that begins another comes first, so "a" precedes
// "abc". Sorting by the rules of a language would give another list, and one that changes with the
// user's locale. The kind of a target plays no part in the order. Lookup by name is exact, so
// "ABC" does not find "abc".
TEST(BuildfileElementTargets, AreListedByteWiseByNameNotByDeclaration) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "executable abd {}\nlibrary abc {}\n"
                                       "nonkiv_executable Zeta {}\n"
                                       "executable _x {}\nexecutable a {}\n"));
    std::vector<Binary*> binaries;
    root.GetAllBinaries(binaries);
    EXPECT_EQ((std::vector<std::string>{"Zeta", "_x", "a", "abc", "abd"}), NamesOf(binaries));
    EXPECT_EQ(binaries[3], root.GetBinary("abc"));
    EXPECT_EQ(nullptr, root.GetBinary("nothing"));
    EXPECT_EQ(nullptr, root.GetBinary("ABC"));
}

TEST(BuildfileElementTargets, GetAllBinariesAppendsToTheList) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "executable b {}\n"));
    // The null pointer marks what was in the list before the call. It has to be there afterwards,
    // at the front, with the new target behind it; a call that cleared the list first would leave
    // one element, and the size check would stop the test before the list is indexed.
    std::vector<Binary*> binaries{nullptr};
    root.GetAllBinaries(binaries);
    ASSERT_EQ(2u, binaries.size());
    EXPECT_EQ(nullptr, binaries[0]);
    EXPECT_EQ(root.GetBinary("b"), binaries[1]);
}

// Two build files declaring the same name: only the later target remains,
// whatever its kind, and the earlier block's statements do not reach it;
// a name the earlier block uses must still be defined somewhere.
TEST(BuildfileElementTargets, LaterDeclarationOfANameReplacesTheEarlierOne) {
    BuildfileElement root;
    // The second marker makes the rest of the text another build file, so the two declarations of
    // app come from different files and are of different kinds. The package app is no party to
    // this: packages and targets have separate names, and a target may be called what a package is
    // called.
    ASSERT_EQ("", Parse(root, MARKER + "package app { module core {} }\n"
                                       "executable app { main app::core; }\n"
                                       "# 1 \"src/lib/KivBuildfile\"\n"
                                       "\n"
                                       "library app { }\n"));
    std::vector<Binary*> binaries;
    root.GetAllBinaries(binaries);
    ASSERT_EQ(1u, binaries.size());
    EXPECT_EQ(root.GetBinary("app"), binaries[0]);
    EXPECT_TRUE(binaries[0]->IsLibrary());
    // An empty list shows that nothing of the first block was carried over. Had its main statement
    // survived, build/app_core.o would be here, and had the target stayed an executable,
    // build/app__main.o would be as well.
    EXPECT_TRUE(ObjectsOf(binaries[0]).empty());

    BuildfileElement again;
    EXPECT_EQ(Error(1, "No package or module \"nowhere\" defined."),
              Parse(again, MARKER + "executable app { include nowhere; }\n"
                                    "executable app { }\n"));
}

// An object is named after its module with "::" turned into "_", so a::b::c becomes build/a_b_c.o.
// Taken in turn, "include a::b::c" gives build/a_b_c.o, "main a::m" gives build/a_m.o, and
// "include a" gives both again in the order of the package's children, m before b. Repeats are
// kept at this stage. The object build/app__main.o, which belongs to the executable itself, comes
// after those of the statements.
TEST(BuildfileElementTargets, MainAndIncludeAddObjectsInStatementOrder) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package a { module m {}\n"
                                       "  package b { module c {} } }\n"
                                       "executable app {\n"
                                       "  include a::b::c;\n"
                                       "  main a::m;\n"
                                       "  include a;\n"
                                       "}\n"));
    EXPECT_EQ((std::vector<std::string>{"build/a_b_c.o", "build/a_m.o", "build/a_m.o",
                                        "build/a_b_c.o", "build/app__main.o"}),
              ObjectsOf(root.GetBinary("app")));
    EXPECT_EQ("", CheckOutput(root.GetBinary("app")));
}

TEST(BuildfileElementTargets, LibraryBlockAcceptsOneMainStatement) {
    BuildfileElement root;
    EXPECT_EQ(Error(3,
                    "Multiple main declarations found in one executable "
                    "or library."),
              Parse(root, MARKER + "package u { module m {} }\n"
                                   "library u { main u;\n"
                                   "main u::m; }\n"));
    EXPECT_EQ("", CheckOutput(root.GetBinary("u")));
    EXPECT_EQ(std::vector<std::string>{"build/u_m.o"}, ObjectsOf(root.GetBinary("u")));
}

// The messages of both declarations are compared in the table for the top level, so the text
// returned by Parse is ignored here. What matters is that a refused modifier refuses the target as
// well: neither app nor util may be in the list as a plain executable or library.
TEST(BuildfileElementTargets, RejectedDeclarationsCreateNoTarget) {
    BuildfileElement root;
    Parse(root, MARKER + "main executable app {}\nshared library util {}\n");
    std::vector<Binary*> binaries;
    root.GetAllBinaries(binaries);
    EXPECT_TRUE(binaries.empty());
}

// What the statements of what a target links, uses and how it is tested
// make of the model; in a library, what follows "public:" reaches users.
TEST(BuildfileElementTargets, LibraryUsesPackagesVersionsAndTestsReachTheModel) {
    BuildfileElement root;
    EXPECT_EQ("", Parse(root, MARKER + "package p { module m {} }\n"
                                       "static library base { include p; }\n"
                                       "library net {\n"
                                       "    version \"3.0.12\";\n"
                                       "    cflags \"-DOWN\";\n"
                                       "    link base;\n"
                                       "    pkgconfig \"zlib\";\n"
                                       "public:\n"
                                       "    cflags \"-DAPI\";\n"
                                       "    include_dirs \"api\";\n"
                                       "    ldflags \"-pthread\";\n"
                                       "    link base;\n"
                                       "    pkgconfig optional \"sqlite3 >= 3.30\" \"x11\";\n"
                                       "private:\n"
                                       "    ldflags \"-lm\";\n"
                                       "}\n"
                                       "executable app {\n"
                                       "    main p::m;\n"
                                       "    test \"--fast\" \"a b\";\n"
                                       "    test \"more\";\n"
                                       "    test_directory \"data\";\n"
                                       "    test_environment \"TEST_TMPDIR\" \"$TMPDIR\";\n"
                                       "    test_timeout 90;\n"
                                       "    test_cases googletest;\n"
                                       "}\n"
                                       "executable plain { main p::m; }\n"));
    Binary* base = root.GetBinary("base");
    Binary* net = root.GetBinary("net");
    // Stops the test when either library is not known, since the pointers are followed from here
    // on.
    ASSERT_TRUE(base && net);
    EXPECT_TRUE(base->IsStaticLibrary());
    EXPECT_FALSE(net->IsStaticLibrary());
    EXPECT_EQ("3.0.12", net->GetVersion());
    // The full flags hold the words of both sections in the order of the statements, while the
    // public ones hold what stands between "public:" and "private:". So -DOWN shows up in the
    // first list alone and -DAPI in both.
    EXPECT_EQ(Strings({"-DOWN", "-DAPI"}), net->Flags().cflags);
    EXPECT_EQ(Strings({"-DAPI"}), net->PublicFlags().cflags);
    EXPECT_EQ(Strings({"api"}), net->PublicFlags().includeDirectories);
    // Flags for the linker are kept in one list across the sections: -pthread was written in the
    // public part and -lm after "private:", and they stay in that order.
    EXPECT_EQ(Strings({"-pthread", "-lm"}), net->GetLdFlags());
    std::vector<std::pair<Binary*, bool>> uses;
    for (const Binary::LibraryUse& use : net->GetLibraryUses())
        uses.emplace_back(use.library, use.isPublic);
    // The library is linked once in the private and once in the public part, and both uses are
    // kept with their own flag. They are not merged, so code that walks this list has to expect
    // the same library more than once.
    EXPECT_EQ((std::vector<std::pair<Binary*, bool>>{{base, false}, {base, true}}), uses);
    std::vector<std::string> packages;
    for (const Binary::PackageUse& use : net->GetPackageUses())
        packages.push_back(use.name + (use.isPublic ? " public" : "") +
                           (use.optional ? " optional" : "") + " at " + std::to_string(use.line));
    EXPECT_EQ(Strings({"zlib at 7", "sqlite3 >= 3.30 public optional at 13",
                       "x11 public optional at 13"}),
              packages);

    const Binary::TestSettings& test = root.GetBinary("app")->GetTestSettings();
    EXPECT_TRUE(test.isTest);
    // Arguments of several test statements add up in order. Each string is one argument, so "a b"
    // keeps its space and is not split as the words of cflags are.
    EXPECT_EQ(Strings({"--fast", "a b", "more"}), test.arguments);
    EXPECT_EQ("data", test.directory);
    // The value is kept as it was written, with "$TMPDIR" not yet replaced. Whoever runs the test
    // has to put in the directory, for the model does not know it.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"TEST_TMPDIR", "$TMPDIR"}}),
              test.environment);
    EXPECT_EQ(90, test.timeoutSeconds);
    EXPECT_TRUE(test.googletestCases);
    // An executable counts as a test because of the statements in its own block; plain has none,
    // though it uses the same main module as app.
    EXPECT_FALSE(root.GetBinary("plain")->IsTest());
}

// The package a is opened in two build files and ends up as one package with the children m, b and
// n. Listing a walks the tree: m, then b with its module c, then n from the second file. A module
// or package marked executable or testable adds one more object ending in "__autogen.o" right
// after its own, so c is followed by build/a_b_c__autogen.o and the whole of b by
// build/a_b__autogen.o. The "private:" at the top level is accepted without a message.
TEST(BuildfileElementPackages, DeclarationsBuildThePackageTree) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "private:\n"
                                       "package a {\n"
                                       "  module m {}\n"
                                       "  public:\n"
                                       "  package b { main module c { testable; } "
                                       "executable; }\n"
                                       "}\n"
                                       "# 1 \"src/x/KivBuildfile\"\n"
                                       "package a { module n { executable; } }\n"));
    Package* rootPackage = root.GetRootPackage();
    ASSERT_NE(nullptr, rootPackage->GetBuildable("a::b::c"));
    // A name is the path of packages joined by "::" and starts below the root package, whose own
    // name does not appear in it. The same string therefore serves for the lookup and as its
    // answer.
    EXPECT_EQ("a::b::c", rootPackage->GetBuildable("a::b::c")->GetName());
    EXPECT_EQ("a::b", rootPackage->GetBuildable("a::b")->GetName());
    // Children in the order their declarations were processed, across build
    // files; the flags reach the module or package they were written in.
    EXPECT_EQ(
        (std::vector<std::string>{"build/a_m.o", "build/a_b_c.o", "build/a_b_c__autogen.o",
                                  "build/a_b__autogen.o", "build/a_n.o", "build/a_n__autogen.o"}),
        ObjectsOf(rootPackage->GetBuildable("a")));
}

// The main module of a package is observable through its check: an
// executable package without one fails it.
TEST(BuildfileElementPackages, MainModifierMakesTheMainModule) {
    const std::string missing =
        "src/KivBuildfile:1: Package p set executable or testable but no "
        "main module was given.\n";
    struct {
        const char* body;
        bool hasMain;
    } cases[] = {
        {"package p { executable; main module m {} }\n", true},
        {"package p { executable; module m {} }\n", false},
        {"package p { testable; module m {} }\n"
         "package p { main module m {} }\n",
         true},
    };
    for (const auto& c : cases) {
        // Every case gets its own empty project, so the check fails on absent sources whether or
        // not there is a main module. Its result alone cannot tell the cases apart, and that is
        // why the text of the messages is searched.
        TempProject project;
        BuildfileElement root;
        ASSERT_EQ("", Parse(root, MARKER + c.body)) << c.body;
        // Starts after Parse, which has a capture of its own; the two must not overlap.
        testing::internal::CaptureStderr();
        bool passed = root.GetRootPackage()->GetBuildable("p")->Check();
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(passed) << c.body;  // the sources are missing anyway
        // The message has to be absent exactly when the case names a main module. It is searched
        // for and not compared with the whole output, because complaints about the absent sources
        // are in the same text.
        EXPECT_EQ(c.hasMain, errors.find(missing) == std::string::npos) << c.body << errors;
    }
}

// Each block gets its own main module; a reopened package may name another.
TEST(BuildfileElementPackages, MainModuleCheckCoversOneBlock) {
    BuildfileElement root;
    EXPECT_EQ("", Parse(root, MARKER + "package p { main module m {} }\n"
                                       "package p { main module n {} }\n"));
}

// The second main module is refused outright and not kept as an ordinary one, so a lookup of p::n
// finds nothing. The message itself is checked in the table for package blocks.
TEST(BuildfileElementPackages, SecondMainModuleIsNotCreated) {
    BuildfileElement root;
    Parse(root, MARKER + "package p { main module m {}\nmain module n {} }\n");
    EXPECT_EQ(nullptr, root.GetRootPackage()->GetBuildable("p::n"));
}

TEST(BuildfileElementPackages, ClashingNameCreatesNothingAndKeepsTheMainSlot) {
    BuildfileElement root;
    EXPECT_EQ(Error(2, "Name \"q\" is already used by a package."),
              Parse(root, MARKER + "package p { package q {}\n"
                                   "main module q {}\n"
                                   "main module r {} }\n"));
    EXPECT_EQ("p::q", root.GetRootPackage()->GetBuildable("p::q")->GetName());
    EXPECT_NE(nullptr, root.GetRootPackage()->GetBuildable("p::r"));
}

// The object build/p_m.o is there once, so the second declaration opened the module that was
// already there; a second module would have listed it twice. The "testable" written in the second
// block takes effect on that one module and adds build/p_m__autogen.o.
TEST(BuildfileElementPackages, RepeatedModuleDeclarationReachesTheSameModule) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package p { module m {} }\n"
                                       "package p { module m { testable; } }\n"));
    EXPECT_EQ((std::vector<std::string>{"build/p_m.o", "build/p_m__autogen.o"}),
              ObjectsOf(root.GetRootPackage()->GetBuildable("p")));
}

// Reading resumes behind the closing brace of the refused block, so the module on the next line
// still joins p. The messages are not compared here; what counts is that the package holds the
// object of kept and nothing that stems from the block before it.
TEST(BuildfileElementPackages, RejectedBlockIsSkippedWhole) {
    BuildfileElement root;
    Parse(root, MARKER +
                    "package p { executable app { main p::m; }\n"
                    "module kept {} }\n");
    EXPECT_EQ(std::vector<std::string>{"build/p_kept.o"},
              ObjectsOf(root.GetRootPackage()->GetBuildable("p")));
}

// A text and the words it must fall into, in order. An empty list means that the text yields no
// words at all, which is not the same as one empty word.
struct SeparateCase {
    std::string text;
    std::vector<std::string> words;
};

class SeparateAtSpacesTest : public testing::TestWithParam<SeparateCase> {};

TEST_P(SeparateAtSpacesTest, SplitsAtWhiteSpaceOnly) {
    std::vector<std::string> words;
    BuildfileElement::SeparateAtSpaces(words, GetParam().text);
    EXPECT_EQ(GetParam().words, words);
}

// The separators are the six white space characters of the C locale: space, tab, line feed,
// vertical tab, form feed and carriage return. Quotes and backslashes have no power to hold words
// together, so -DX="a b" falls into -DX="a and b". The bytes 0xa0 and 0x85 are white space in some
// single-byte character sets and must not split here, since in UTF-8 they occur inside other
// characters. Passed to isspace as negative chars, such bytes would be undefined behaviour.
INSTANTIATE_TEST_SUITE_P(
    Texts, SeparateAtSpacesTest,
    testing::Values(SeparateCase{"", {}}, SeparateCase{"    ", {}}, SeparateCase{"-O2", {"-O2"}},
                    SeparateCase{"  -O2\t-Wall  ", {"-O2", "-Wall"}},
                    SeparateCase{"a\nb\vc\fd\re  \t f", {"a", "b", "c", "d", "e", "f"}},
                    SeparateCase{"-DX=\"a b\"", {"-DX=\"a", "b\""}},
                    SeparateCase{"a\\ b", {"a\\", "b"}},
                    SeparateCase{"\xa0x\xa0 \x85", {"\xa0x\xa0", "\x85"}}));

// What was in the list stays in front of the new words, so one list can collect the words of
// several texts. The spaces around x add no empty words.
TEST(SeparateAtSpaces, AppendsToTheList) {
    std::vector<std::string> words{"kept"};
    BuildfileElement::SeparateAtSpaces(words, " x ");
    EXPECT_EQ((std::vector<std::string>{"kept", "x"}), words);
}

// Lists one path twice, one that does not exist, one with a space in it and one in nested
// directories, spread over three levels and two build files. The cvs list is written before the
// dist list, so that the order of the output can tell the order of levels from the order of
// declarations. A fatal failure in SetUp keeps googletest from running the body of the test, which
// would otherwise work on a half-filled root.
class CleanTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ("", Parse(mRoot, MARKER + "clean normal { \"n1.txt\"; "
                                            "\"missing.txt\"; \"n1.txt\"; }\n"
                                            "clean cvs { \"c1.txt\"; }\n"
                                            "clean dist { \"d/e/d1.txt\"; }\n"
                                            "# 1 \"src/x/KivBuildfile\"\n"
                                            "clean normal { \"n2 x.txt\"; }\n"));
        // Four files are written for five different paths; missing.txt is the one left without a
        // file. They are written after the parse, which shows that reading a clean block does not
        // depend on its paths being there.
        for (const char* file : {"n1.txt", "n2 x.txt", "d/e/d1.txt", "c1.txt"})
            mProject.Write(file, "x");
    }

    // The lines printed by Clean(level), and its result.
    std::string RunClean(BuildfileElement::CleanLevel level, bool& result) {
        // The printed text is the return value, so the result of Clean comes back through the
        // reference. Callers set it to false beforehand, and a true value can then only have come
        // from Clean.
        testing::internal::CaptureStdout();
        result = mRoot.Clean(level);
        return testing::internal::GetCapturedStdout();
    }

    TempProject mProject;
    BuildfileElement mRoot;
};

// n1.txt is listed twice but announced once, and missing.txt is not announced; neither counts as a
// failure. "n2 x.txt" from the second build file is one path, space included. The lists of the two
// higher levels are left alone.
TEST_F(CleanTest, NormalLevelDeletesTheNormalListsInOrder) {
    bool result = false;
    EXPECT_EQ("Deleting 'n1.txt'\nDeleting 'n2 x.txt'\n",
              RunClean(BuildfileElement::CLEAN_NORMAL, result));
    EXPECT_TRUE(result);
    EXPECT_TRUE(mProject.Exists("d/e/d1.txt"));
    EXPECT_TRUE(mProject.Exists("c1.txt"));
}

// A level includes those below it: asking for dist first works through the normal lists of both
// build files and then the dist list. The cvs list, written earlier in the text than the dist
// list, stays untouched.
TEST_F(CleanTest, DistLevelAddsTheDistList) {
    bool result = false;
    EXPECT_EQ("Deleting 'n1.txt'\nDeleting 'n2 x.txt'\nDeleting 'd/e/d1.txt'\n",
              RunClean(BuildfileElement::CLEAN_DIST, result));
    EXPECT_TRUE(result);
    EXPECT_FALSE(mProject.Exists("d"));  // emptied directories are pruned
    EXPECT_TRUE(mProject.Exists("c1.txt"));
}

// c1.txt goes last because its level is the highest, although its block comes before that of
// d/e/d1.txt in the build file.
TEST_F(CleanTest, CvsLevelDeletesAllThreeListsInLevelOrder) {
    bool result = false;
    EXPECT_EQ(
        "Deleting 'n1.txt'\nDeleting 'n2 x.txt'\nDeleting 'd/e/d1.txt'\n"
        "Deleting 'c1.txt'\n",
        RunClean(BuildfileElement::CLEAN_CVS, result));
    EXPECT_TRUE(result);
    EXPECT_FALSE(mProject.Exists("c1.txt"));
}

// A directory that still holds a file cannot be deleted as a file, even by
// root, so it stands for any path that survives its deletion.
TEST(BuildfileElementClean, SurvivingPathIsReportedAndTheRestStillDeleted) {
    // The path "full" is listed as if it were a file, but the file written inside it makes it a
    // directory. It comes first in the normal list, so that there is work left after the failure,
    // both on the same level and on the next.
    TempProject project;
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "clean normal { \"full\"; \"after\"; }\n"
                                       "clean dist { \"dist\"; }\n"));
    project.Write("full/inside", "x");
    project.Write("after", "x");
    project.Write("dist", "x");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool result = root.Clean(BuildfileElement::CLEAN_DIST);
    std::string errors = testing::internal::GetCapturedStderr();
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    // The announcement is printed before the attempt, so "full" is among the lines although it
    // stays. The failure ends neither its own list nor the run: "after" follows on the same level
    // and "dist" on the next, and the failure is remembered in the result.
    EXPECT_EQ("Deleting 'full'\nDeleting 'after'\nDeleting 'dist'\n", output);
    // Two lines report the one failure, the first with the reason given by the system. That reason
    // is taken from strerror and not written out, because its wording belongs to the C library.
    EXPECT_EQ("Cannot delete full: " + std::string(std::strerror(EISDIR)) +
                  "\nCould not delete file: full\n",
              errors);
    EXPECT_TRUE(project.Exists("full/inside"));
    EXPECT_FALSE(project.Exists("after"));
    EXPECT_FALSE(project.Exists("dist"));
}

// Each path is named with the build file and line that list it, whether or
// not anything is there; what lies inside is still deleted.
TEST(BuildfileElementClean, PathsOutsideTheProjectAreReportedAndLeftAlone) {
    TempProject outside(false);
    outside.Write("a/b/c/file", "theirs");
    outside.Write("victim", "theirs");
    TempProject project;
    // With this link the path out/a/b/c/file is relative and has no ".." in it, yet it leads to
    // another directory. It can be refused only when links are followed; comparing the spelling of
    // the path with that of the project would let it through and delete the file.
    ASSERT_EQ(0, symlink(outside.Path().c_str(), "out"));
    project.Write("inside.txt", "x");
    // Takes the last part of the outside path and goes to it by way of the parent directory: a
    // path "/tmp/abc" gives "../abc/victim". This reaches the file as long as both temporary
    // directories lie in the same parent.
    std::string victim = "../" + outside.Path().substr(outside.Path().rfind('/') + 1) + "/victim";
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER +
                                  "clean normal {\n"
                                  "  \"" +
                                  victim +
                                  "\";\n"
                                  "  \"" +
                                  outside.Path() +
                                  "/a/b/c/file\";\n"
                                  "  \"inside.txt\";\n"
                                  "}\n"
                                  "# 7 \"KivBuildfile\"\n"
                                  "clean dist { \"out/a/b/c/file\"; \"/nowhere\"; }\n"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool result = root.Clean(BuildfileElement::CLEAN_DIST);
    std::string errors = testing::internal::GetCapturedStderr();
    // A refused path is not announced as being deleted; the one line printed is for the file
    // inside the project.
    EXPECT_EQ("Deleting 'inside.txt'\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(result);
    auto refused = [](const std::string& where, const std::string& path) {
        return where + ": Clean path \"" + path + "\" is outside the project; not deleted.\n";
    };
    // The refusals come in the order in which the lists are worked through, the normal level
    // before dist, each with its own build file. One refusal is enough to make the result false,
    // even though the rest was deleted.
    EXPECT_EQ(refused("src/KivBuildfile:2", victim) +
                  refused("src/KivBuildfile:3", outside.Path() + "/a/b/c/file") +
                  refused("KivBuildfile:7", "out/a/b/c/file") +
                  refused("KivBuildfile:7", "/nowhere"),
              errors);
    EXPECT_EQ("theirs", outside.Read("a/b/c/file"));
    EXPECT_EQ("theirs", outside.Read("victim"));
    EXPECT_FALSE(project.Exists("inside.txt"));
}

// The root has read no build file at all. Even the highest level then finds empty lists, prints
// nothing and counts as a success.
TEST(BuildfileElementClean, NothingListedNothingToDo) {
    TempProject project;
    BuildfileElement root;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(root.Clean(BuildfileElement::CLEAN_CVS));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(BuildfileElementModuleFiles, ClashesAreReportedWithBothDeclarations) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package a {\n"
                                       "  module b_c {}\n"
                                       "}\n"
                                       "# 1 \"src/x/KivBuildfile\"\n"
                                       "package a_b { module c {} }\n"
                                       "package a { package b { module c {} } }\n"
                                       "package a { module b_c {} }\n"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(root.CheckModuleFileClashes());
    // In the order of the package tree, each against the first holder.
    EXPECT_EQ(
        "src/x/KivBuildfile:2: Module a::b::c uses the same files in "
        "build/ as module a::b_c (declared at src/KivBuildfile:2).\n"
        "src/x/KivBuildfile:1: Module a_b::c uses the same files in "
        "build/ as module a::b_c (declared at src/KivBuildfile:2).\n",
        testing::internal::GetCapturedStderr());
}

// The modules a::b and b::a give a_b and b_a, which differ. Declaring a::b a second time opens the
// same module, and a module cannot clash with itself.
TEST(BuildfileElementModuleFiles, DistinctFilesPassSilently) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package a { module b {} module c {} }\n"
                                       "package a { module b {} }\n"
                                       "package b { module a {} }\n"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(root.CheckModuleFileClashes());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// cflags and ldflags only show in the command lines the target builds with:
// each word of each statement, in order, first among the compile flags and
// last in the link.
TEST(BuildfileElementFlags, ReachTheToolchainWordByWordInOrder) {
    // Builds a real target and reads back the command lines. The words are spread over several
    // statements with stray spaces and a tab, and two statements are blank, so the calls show that
    // words are joined in order and that a blank string adds no empty argument. The build file
    // mixes cflags and ldflags, which must end up in separate commands.
    TempProject project;
    project.Write("src/app/core.cpp", "int main() { return 0; }\n");
    project.Write("src/app/core.h", "\n");
    ToolWrappers wrappers(project.Path() + "/tools", {"c++"});
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package app { module core {} }\n"
                                       "nonkiv_executable tool {\n"
                                       "  cflags \"  -Wall\t-DX=1 \";\n"
                                       "  cflags \"\";\n"
                                       "  ldflags \"-lm\";\n"
                                       "  cflags \"-Wextra\";\n"
                                       "  ldflags \"  \";\n"
                                       "  ldflags \"-Wl,-O1 -lc\";\n"
                                       "  main app::core;\n"
                                       "}\n"));
    // Puts the directory with the wrapper for c++ in front of PATH, so that the build calls the
    // wrapper and its calls can be read afterwards. It has to be in place before Build; without it
    // the compiler would run unrecorded, and the list of calls would be empty.
    ScopedPathPrefix wrappersFirst(wrappers.Directory());
    // These are static settings of the compiler class, shared by the whole test program. The flags
    // expected below, -O2 among them, hold with debugging off, so the test sets that itself and
    // does not rely on what ran before.
    Compiler::SetDebug(false);
    Compiler::SetTarget(Compiler::TARGET_ELF);
    // Build is called directly here, so the test makes the directories for its output first. The
    // results are ignored, because a directory that is already there does as well.
    mkdir("build", 0777);
    mkdir("bin", 0777);
    testing::internal::CaptureStdout();
    int result = root.GetBinary("tool")->Build();
    testing::internal::GetCapturedStdout();
    // Puts the target back before any check on the outcome, so that a failed ASSERT below, which
    // leaves the test at once, cannot pass the ELF setting on to later tests.
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    EXPECT_EQ(0, result);  // built
    std::vector<std::string> calls = wrappers.Calls("c++");
    // One call compiles the module and one links. The check is fatal because both are indexed
    // next.
    ASSERT_EQ(2u, calls.size());
    // Asking rfind for position 0 lets it match at the start of the string and nowhere else, so
    // this tests for a prefix. The words of the target's own cflags come before the -O2 that the
    // build adds; since a compiler lets the last -O option win, this order matters to anyone who
    // writes such a flag in a build file.
    EXPECT_EQ(0u, calls[0].rfind("c++ -Wall -DX=1 -Wextra -O2 ", 0)) << calls[0];
    const std::string linkEnd = " -lm -Wl,-O1 -lc";
    // This tests for an ending: the last match of linkEnd must start exactly its own length before
    // the end of the call. The target's libraries have to stand last, because a linker commonly
    // searches a library for symbols that the files before it still need.
    EXPECT_EQ(calls[1].size() - linkEnd.size(), calls[1].rfind(linkEnd)) << calls[1];
}

// ---------------------------------------------------------------------------
// Names that are not identifiers, targets that name what later build files
// declare, packages named with exceptions.

TEST(BuildfileElementNames, WordsNumbersAndStringsNameWhatFilesAreCalled) {
    // A name may hold a hyphen, start with a digit, be a number or, in quotes, contain a space.
    // Quotes are not part of the name: the package is declared as format-test and found as
    // "format-test". The characters go into the file name unchanged, so "my lib" gives
    // build/format-test_my lib.o, with its space, and whatever builds a command from it must keep
    // it as one argument.
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package format-test { module 3d {}\n"
                                       "  module \"my lib\" {} module 2024 {} }\n"
                                       "executable my-app { main format-test::3d;\n"
                                       "  include \"format-test\"::\"my lib\";\n"
                                       "  include format-test::2024; }\n"));
    ASSERT_NE(nullptr, root.GetBinary("my-app"));
    EXPECT_EQ((Strings{"build/format-test_3d.o", "build/format-test_my lib.o",
                       "build/format-test_2024.o", "build/my-app__main.o"}),
              ObjectsOf(root.GetBinary("my-app")));
}

// What a later build file declares is found as well as what an earlier
// one did, and the objects keep the order of the statements.
TEST(BuildfileElementNames, TargetsNameWhatAnyBuildFileDeclares) {
    // The executable comes first and names two packages of a later file. The include of q stands
    // before the main statement, so build/q_n.o leads, although p is declared before q.
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "executable app { include q; main p::m; }\n"
                                       "# 1 \"src/p/KivBuildfile\"\n"
                                       "package p { module m {} }\n"
                                       "package q { module n {} }\n"));
    EXPECT_EQ((Strings{"build/q_n.o", "build/p_m.o", "build/app__main.o"}),
              ObjectsOf(root.GetBinary("app")));
}

TEST(BuildfileElementNames, ExceptionsLeaveChildrenOfAPackageOut) {
    // For lib, the pattern "*_test" takes out a_test and b_test, and the plain name sub takes out
    // that package with everything in it, which leaves a, b and the later module nothing. For all,
    // the pattern "nothing*" matches just the module added on the last line. A lookup made while
    // the statement was read would have found no match and reported an error, but Parse has to
    // return an empty string.
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package p { module a {} module a_test {}\n"
                                       "  package sub { module c {} } module b {}\n"
                                       "  module b_test {} }\n"
                                       "library lib { include p except \"*_test\" sub; }\n"
                                       "library all { include p except \"nothing*\"; }\n"
                                       "package p { module nothing {} }\n"));
    // The names are resolved after the last build file: what p gains later
    // is in.
    EXPECT_EQ((Strings{"build/p_a.o", "build/p_b.o", "build/p_nothing.o"}),
              ObjectsOf(root.GetBinary("lib")));
    EXPECT_EQ((Strings{"build/p_a.o", "build/p_a_test.o", "build/p_sub_c.o", "build/p_b.o",
                       "build/p_b_test.o"}),
              ObjectsOf(root.GetBinary("all")));
}

// ---------------------------------------------------------------------------
// Flags and include directories of packages and modules.

TEST(BuildfileElementFlags, PackagesAndModulesAddToTheirModulesCompiles) {
    // Flags run from the outermost package inwards: -DO and -Wall from outer, -DI from inner, -DM
    // from the module. The -DI counts for m although it is written after the module's block, and
    // /opt/inc although outer is opened again at the end, so flags must not be fixed when a module
    // is declared. Flags for C++ are kept apart from those for both languages. Directories are
    // tidied, "./x/./y/" becoming "x/y". The module plain gets what outer gives and nothing from
    // inner.
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package outer { cflags \"-DO -Wall\";\n"
                                       "  include_dirs \"src/outer/inc\" \"./x/./y/\";\n"
                                       "  package inner { cxxflags \"-std=c++17\";\n"
                                       "    module m { cflags \"-DM\"; cxxflags \"-fno-rtti\"; }\n"
                                       "    cflags \"-DI\"; }\n"
                                       "  module plain {} }\n"
                                       "package outer { include_dirs \"/opt/inc\"; }\n"));
    Package* rootPackage = root.GetRootPackage();
    // The lookup gives a general item, and the cast yields a null pointer if the name belongs to a
    // package. The name used here therefore has to be that of a module.
    CompileFlags m =
        dynamic_cast<Module*>(rootPackage->GetBuildable("outer::inner::m"))->AllFlags();
    EXPECT_EQ((Strings{"-DO", "-Wall", "-DI", "-DM"}), m.cflags);
    EXPECT_EQ((Strings{"-std=c++17", "-fno-rtti"}), m.cxxflags);
    EXPECT_EQ((Strings{"src/outer/inc", "x/y", "/opt/inc"}), m.includeDirectories);
    CompileFlags plain =
        dynamic_cast<Module*>(rootPackage->GetBuildable("outer::plain"))->AllFlags();
    EXPECT_EQ((Strings{"-DO", "-Wall"}), plain.cflags);
    EXPECT_EQ(Strings{}, plain.cxxflags);
}

// A header is published under the name code includes it by: its path below
// the deepest directory it is found through.
TEST(BuildfileElementFlags, HeadersArePublishedBelowTheirIncludeDirectory) {
    // The header of a module lies under src at the path its name spells. For api that is
    // src/lib/include/lib/api.h, which below src/lib/include is lib/api.h. The header of x lies
    // below two include directories; the deeper one, src/lib/include/lib/deep, leaves x.h. The
    // header of own, src/lib/own.h, is in neither, so its path below src is used, as it is for p,
    // whose package names no directory.
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package lib { include_dirs \"src/lib/include\";\n"
                                       "  public: package include { public: package lib {\n"
                                       "    public: module api {} package deep {\n"
                                       "      include_dirs \"src/lib/include/lib/deep\";\n"
                                       "      public: module x {} } } }\n"
                                       "  module own {} }\n"
                                       "package plain { public: module p {} }\n"));
    auto published = [&](const std::string& name) {
        return dynamic_cast<Module*>(root.GetRootPackage()->GetBuildable(name))
            ->PublishedHeaderFile();
    };
    EXPECT_EQ("include/lib/api.h", published("lib::include::lib::api"));
    EXPECT_EQ("include/x.h", published("lib::include::lib::deep::x"));
    EXPECT_EQ("include/lib/own.h", published("lib::own"));
    EXPECT_EQ("include/plain/p.h", published("plain::p"));
}

// ---------------------------------------------------------------------------
// "modules;": the modules of a package's directory, on a disk in memory.

class DirectoryModulesTest : public testing::Test {
protected:
    // The ending decides what makes a module, and the set covers sources, headers and a few
    // entries that must not count: a hidden file, a text file and a source in a subdirectory. Only
    // a has both a source and a header. The files are not created in the order of their names, so
    // a sorted result cannot come from the order of creation.
    void SetUp() override {
        for (const char* file : {"src/p/a.cpp", "src/p/a.h", "src/p/b.cc", "src/p/c.h", "src/p/d.c",
                                 "src/p/e-f.cxx", "src/p/3d.hpp", "src/p/g.hh", "src/p/h.hxx",
                                 "src/p/.hidden.cpp", "src/p/notes.txt", "src/p/sub/x.cpp"})
            disk.Create(file, "");
        // A directory whose name ends like that of a source. It must not become a module, so the
        // ending of a name is not enough and the kind of the entry has to be looked at.
        disk.MakeDirectories("src/p/dir.cpp");
    }

    // Gives the full name of each child, followed by " package" for a package, " public" for a
    // public module and nothing for a private one, as in "p::b public". When the package is
    // unknown, or the name belongs to a module, the list is empty, so an empty list does not prove
    // that the package exists. The refusal tests make use of this and ask for packages that a case
    // never declares.
    Strings ChildrenOf(BuildfileElement& root, const std::string& package) {
        Strings names;
        Package* found = dynamic_cast<Package*>(root.GetRootPackage()->GetBuildable(package));
        if (!found) return names;
        for (Buildable* child : found->GetChildren()) {
            Module* module = dynamic_cast<Module*>(child);
            names.push_back(child->GetName() + (!module              ? " package"
                                                : module->IsPublic() ? " public"
                                                                     : ""));
        }
        return names;
    }

    // As a member of the fixture it is in place before SetUp and the test body run and is gone
    // after each test, so files that one test adds do not reach the next.
    VirtualFileSystem disk;
};

// The files a.cpp and a.h make one module together, while c, g, h and 3d come from a header alone.
// Modules are sorted by name in byte order, which puts the digit of 3d first. Nothing stands for
// dir, notes, the hidden file or sub/x.cpp. All are private, since no "public:" comes before the
// statement.
TEST_F(DirectoryModulesTest, EverySourceAndHeaderNameBecomesOneModule) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package p { modules; }\n"));
    EXPECT_EQ((Strings{"p::3d", "p::a", "p::b", "p::c", "p::d", "p::e-f", "p::g", "p::h"}),
              ChildrenOf(root, "p"));
}

// Of the eight names in the directory, d goes by its plain name, e-f by "*-*" and 3d by "3*". That
// leaves a, b, c, g and h. The statement takes its section from where it stands, so the modules it
// adds are public.
TEST_F(DirectoryModulesTest, ExceptionsAndSectionsApply) {
    BuildfileElement root;
    ASSERT_EQ("", Parse(root, MARKER + "package p {\n"
                                       "  main module a { executable; }\n"
                                       "public:\n"
                                       "  modules except d \"*-*\" \"3*\";\n"
                                       "}\n"));
    // a was declared before, in the private section, and stays as it was.
    EXPECT_EQ((Strings{"p::a", "p::b public", "p::c public", "p::g public", "p::h public"}),
              ChildrenOf(root, "p"));
}

// In q two sources share the name x, and in r two headers share the name y; neither pair can be
// one module, whereas one source with one header can. The third case uses r as well, yet reports
// the exception that matches nothing and not the two headers, so exceptions are checked before
// clashes.
TEST_F(DirectoryModulesTest, RefusedStatementDeclaresNothing) {
    disk.Create("src/q/x.c", "");
    disk.Create("src/q/x.cpp", "");
    disk.Create("src/q/y.h", "");
    disk.Create("src/r/y.h", "");
    disk.Create("src/r/y.hpp", "");
    struct Case {
        const char* text;
        std::string error;
    } cases[] = {
        {"package q { modules; }\n",
         Error(1, "Files src/q/x.c and src/q/x.cpp would both belong to one module.")},
        {"package r { modules; }\n",
         Error(1, "Files src/r/y.h and src/r/y.hpp would both belong to one module.")},
        {"package r { modules except zz; }\n",
         Error(1, "No module in src/r matches \"zz\" after \"except\".")},
        {"package none { modules; }\n",
         Error(1, "Cannot read directory src/none: No such file or directory.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BuildfileElement root;
        EXPECT_EQ(c.error, Parse(root, MARKER + c.text));
        // Both packages are asked about in every case, also where the text declares neither or
        // just one of them; an unknown package gives an empty list too. For q this shows that y,
        // which has no clash of its own, was not declared ahead of the refusal.
        EXPECT_EQ(Strings{}, ChildrenOf(root, "q"));
        EXPECT_EQ(Strings{}, ChildrenOf(root, "r"));
    }
    // Files left out need not make a module.
    BuildfileElement excepted;
    // The exception takes out x.c and x.cpp together before names are compared, so the clash
    // between them does not arise and y.h is left to make a module.
    EXPECT_EQ("", Parse(excepted, MARKER + "package q { modules except x; }\n"));
    EXPECT_EQ(Strings{"q::y"}, ChildrenOf(excepted, "q"));
    // A file whose name a sub-package holds is refused before any module
    // is declared.
    BuildfileElement root;
    EXPECT_EQ(Error(1, "Name \"b\" is already used by a package."),
              Parse(root, MARKER + "package p { package b {} modules; }\n"));
    // The module a comes before b in the order of names and is free to use, yet it is not there.
    // All names have to be checked before the first module is declared, or a refused statement
    // would leave part of its modules behind.
    EXPECT_EQ(Strings{"p::b package"}, ChildrenOf(root, "p"));
}

}  // namespace
