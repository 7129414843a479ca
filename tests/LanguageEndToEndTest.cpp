// End-to-end runs of the real kivbuild binary on the forms of the build-file
// language that ordinary C++ trees need: names that are not identifiers,
// string escapes, flags and include directories of packages and modules,
// every module of a directory, targets that name what later build files
// declare, -D for the build files, libraries without a main. Each form has
// a table of small projects, built with the real compiler behind logging
// wrappers.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;

namespace {

// A braced list such as {"-j1"} can be passed straight to Kivbuild() or put in a FormCase field of
// this type.
typedef std::vector<std::string> Strings;
// Maps a path relative to the project's root to the file's whole text. Assigning to a path a
// second time replaces the text, which several tests use to vary a project they copied.
typedef std::map<std::string, std::string> Files;

// Expected compile lines are compared as whole strings, so the place of these flags matters: after
// the cflags and cxxflags of the build file, before the -I of its include_dirs and the -Wp,-MD
// that names the .d file.
const std::string RELEASE_FLAGS = "-O2 -DNDEBUG -fPIC -I./src";

// A source whose main() prints what the macros or functions give.
std::string Main(const std::string& includes, const std::string& printed) {
    // Both arguments are pasted in as C++ source. includes must be empty or end in a newline, or
    // the #include after it would land on the same line; printed must be an expression that suits
    // %s. Main("", "TEXT") gives std::printf("%s\n", TEXT).
    return includes + "#include <cstdio>\nint main() { std::printf(\"%s\\n\", " + printed +
           "); return 0; }\n";
}

// A module's header and source that define text(), returning value.
void AddFunction(Files& files, const std::string& path, const std::string& function,
                 const std::string& value) {
    // The path has no ending and is relative to src/, so with -I./src it also serves as the name
    // in the #include below.
    files["src/" + path + ".h"] = "const char* " + function + "();\n";
    // The value goes in as source text, so a string needs quotes of its own: "\"a\"" becomes
    // return "a"; while a bare LEVEL would be taken as a macro.
    files["src/" + path + ".cpp"] =
        "#include \"" + path + ".h\"\nconst char* " + function + "() { return " + value + "; }\n";
}

// A fresh project and, in a directory apart from it, the compiler wrappers with their log, so that
// the wrappers add nothing to the tree being built.
struct Workspace {
    TempProject project{false};
    TempProject toolHome{false};
    // Built from toolHome.Path(), and members are initialised in the order they are declared, so
    // toolHome has to stay above this line.
    ToolWrappers tools{toolHome.Path(), {"c++", "cc", "cpp"}};

    void Write(const Files& files) const {
        for (const auto& file : files) {
            project.Write(file.first, file.second);
            // Matches the name anywhere in the path, so the build files of sub-directories, such
            // as src/sub/KivBuildfile, are backdated like the one in src/.
            if (file.first.find("KivBuildfile") != std::string::npos) project.Backdate(file.first);
        }
    }
    // The log is cleared first, so tools.Calls() afterwards holds this run's calls alone; whoever
    // needs the calls of an earlier run must fetch them before the next one. The default of one
    // job keeps the calls in a fixed order. An explicit empty list passes no arguments at all, not
    // -j1.
    RunResult Kivbuild(const Strings& args = {"-j1"}) {
        tools.ClearLog();
        return kivbuild_test::RunKivbuild(project.Path(), args, tools.PathValue());
    }
    // The program is started by its full path from outside the project, so it has to find its
    // shared libraries through its own rpath and not through the current directory. The quotes
    // keep the path one word for the shell.
    RunResult Run(const std::string& program) const {
        return RunShell(toolHome.Path(), "'" + project.Path() + "/" + program + "'");
    }
    // Gives "" when the run stopped before it made a log, so that a failure message can include
    // the log in either case.
    std::string Log() const {
        return project.Exists("kivbuild.log") ? project.Read("kivbuild.log") : "";
    }
};

// One project of a form's table: what a build of it must do.
struct FormCase {
    // The cases below fill these fields by position: what, files, program, printed, calls, made,
    // errors. A field added in the middle would shift the values of every case after it.
    const char* what;
    Files files;
    // The program to run after the build and what it prints; "" for none.
    std::string program;
    // Written without the final newline, which ExpectBuild adds when it compares.
    std::string printed;
    // Command lines that must be among the build's calls.
    Strings calls;
    // Files the build must have made.
    Strings made;
    // For a refused project: what the run prints on standard error.
    std::string errors;
};

// Builds one case in a workspace of its own, so cases can't affect each other. A project that
// should build is built twice: the first run is checked for its calls, files and program, the
// second for having nothing left to do. A failed ASSERT leaves only this function, so the caller
// still goes on to its next case.
void ExpectBuild(const FormCase& c) {
    SCOPED_TRACE(c.what);
    Workspace w;
    w.Write(c.files);
    RunResult run = w.Kivbuild();
    // A case with errors must end with status 1 and exactly this text on standard error. Its
    // calls, made and program are not looked at, so setting them in such a case would check
    // nothing.
    if (!c.errors.empty()) {
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_EQ(c.errors, run.err);
        return;
    }
    ASSERT_EQ(0, run.status) << run.out << run.err << w.Log();
    // Fetched before the second Kivbuild() below, which clears the log.
    Strings calls = w.tools.Calls();
    // Each expected line must match a logged call in full, but neither their order nor further
    // calls are checked. SpecShapedProjectIsUnchangedAtOneJob compares the complete list instead.
    for (const std::string& call : c.calls)
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), call))
            << call << "\namong\n"
            << testing::PrintToString(calls);
    for (const std::string& path : c.made) EXPECT_TRUE(w.project.Exists(path)) << path;
    if (!c.program.empty()) {
        RunResult program = w.Run(c.program);
        EXPECT_EQ(0, program.status);
        EXPECT_EQ(c.printed + "\n", program.out);
    }
    // Nothing has changed since the first run, so a second one that builds something points to an
    // output or dependency that is wrongly taken as out of date.
    RunResult again = w.Kivbuild();
    EXPECT_EQ(0, again.status);
    EXPECT_EQ("Nothing needed to be built.", Lines(again.out).at(1)) << again.out;
}

// ---------------------------------------------------------------------------

FormCase NamesThatAreFileNames() {
    FormCase c{"packages and modules named like their files",
               {},
               "bin/format-test",
               "3d, two words",
               {},
               {},
               ""};
    // A name that starts with a digit or holds a hyphen can stand bare, while one with a space is
    // quoted both where it is declared and where it is used. In a quoted path each part has its
    // own quotes, with :: between them.
    c.files["src/KivBuildfile"] =
        "package my-lib { public: module 3d {} module \"two words\" {} }\n"
        "package tests { module format-test {} }\n"
        "nonkiv_executable format-test {\n"
        "    main tests::format-test;\n"
        "    include my-lib::3d; include \"my-lib\"::\"two words\";\n"
        "}\n";
    // The functions are called three and two because the file names could not be C++ names.
    AddFunction(c.files, "my-lib/3d", "three", "\"3d\"");
    AddFunction(c.files, "my-lib/two words", "two", "\"two words\"");
    c.files["src/tests/format-test.h"] = "\n";
    c.files["src/tests/format-test.cpp"] =
        "#include \"my-lib/3d.h\"\n#include \"my-lib/two words.h\"\n"
        "#include <cstdio>\n"
        "int main() { std::printf(\"%s, %s\\n\", three(), two()); return 0; }\n";
    // The object's name joins package and module with an underscore and keeps the hyphen:
    // tests::format-test becomes build/tests_format-test.o.
    c.calls = {"c++ " + RELEASE_FLAGS +
               " -Wp,-MD,build/tests_format-test.d -c src/tests/format-test.cpp -o "
               "build/tests_format-test.o"};
    // Both modules stand after public: in my-lib, so their headers are published under include/
    // with the package's name as directory.
    c.made = {"include/my-lib/3d.h", "include/my-lib/two words.h"};
    return c;
}

FormCase GlueNeedsIdentifiers() {
    // The module name format-test is accepted above in a nonkiv_executable. Here the module is
    // marked executable, and that is what makes the same name an error.
    FormCase c{"an executable module named like a file", {}, "", "", {}, {}, ""};
    c.files["src/KivBuildfile"] =
        "package app {\n"
        "    main module format-test { executable; }\n"
        "}\n"
        "executable app { main app; }\n";
    c.files["src/app/format-test.h"] = "\n";
    c.files["src/app/format-test.cpp"] = "\n";
    c.errors =
        "src/KivBuildfile:2: Module app::format-test is executable or testable, so its name "
        "must be made of C++ identifiers, and \"format-test\" is not one.\n";
    return c;
}

TEST(LanguageEndToEnd, NamesThatAreNotIdentifiers) {
    ExpectBuild(NamesThatAreFileNames());
    ExpectBuild(GlueNeedsIdentifiers());
}

// Published headers of such names install under the same names.
TEST(LanguageEndToEnd, HeadersOfSuchNamesInstall) {
    Workspace w;
    FormCase c = NamesThatAreFileNames();
    w.Write(c.files);
    ASSERT_EQ(0, w.Kivbuild().status);
    // The script is made by a run of its own after the build. Both steps are ASSERTs because there
    // would be no install.sh to run without them.
    ASSERT_EQ(0, w.Kivbuild({"installscript"}).status);
    // DESTDIR goes in front of the prefix, so a header for /usr/include lands in stage/usr/include
    // and the real /usr is left alone.
    RunResult install =
        RunShell(w.project.Path(), "DESTDIR='" + w.toolHome.Path() + "/stage' ./install.sh /usr");
    EXPECT_EQ(0, install.status) << install.err;
    for (const char* header : {"3d.h", "two words.h"})
        EXPECT_TRUE(w.toolHome.Exists(std::string("stage/usr/include/my-lib/") + header)) << header;
}

// ---------------------------------------------------------------------------

// \" and \\ in a string; the flag reaches the compiler as one argument.
TEST(LanguageEndToEnd, StringEscapes) {
    // Leaves the target's block open: each case appends its cflags line and the closing brace. It
    // is a plain pointer, so it is made a std::string before text is added to it.
    const char* const BUILDFILE_START =
        "package app { module main {} }\n"
        "nonkiv_executable app {\n"
        "    main app::main;\n";
    FormCase quote{"quotes", {}, "bin/app", "hi", {}, {}, ""};
    // Two layers of escapes come off in turn. The build file holds "-DTEXT=\"hi\"", the compiler
    // gets -DTEXT="hi", and TEXT is then a string literal that prints hi.
    quote.files["src/KivBuildfile"] =
        std::string(BUILDFILE_START) + "    cflags \"-DTEXT=\\\"hi\\\"\";\n}\n";
    quote.calls = {"c++ -DTEXT=\"hi\" " + RELEASE_FLAGS +
                   " -Wp,-MD,build/app_main.d -c src/app/main.cpp -o build/app_main.o"};
    FormCase backslash{"a backslash", {}, "bin/app", "C:\\dir", {}, {}, ""};
    // Three layers halve the backslashes: eight in this source are four in the build file, two in
    // the argument c++ gets, and one in the string the program prints, C:\dir.
    backslash.files["src/KivBuildfile"] =
        std::string(BUILDFILE_START) + "    cflags \"-DTEXT=\\\"C:\\\\\\\\dir\\\"\";\n}\n";
    backslash.calls = {"c++ -DTEXT=\"C:\\\\dir\" " + RELEASE_FLAGS +
                       " -Wp,-MD,build/app_main.d -c src/app/main.cpp -o build/app_main.o"};
    // Pointers, so that the source files are added to the two cases themselves and not to copies.
    for (FormCase* c : {&quote, &backslash}) {
        c->files["src/app/main.h"] = "\n";
        c->files["src/app/main.cpp"] = Main("", "TEXT");
        ExpectBuild(*c);
    }
}

// ---------------------------------------------------------------------------

TEST(LanguageEndToEnd, FlagsOfPackagesAndModules) {
    // The flags must come in the order target, package, module, so that the more specific level
    // stands later on the command line.
    FormCase levels{"target, package and module", {}, "bin/app", "1 2 3", {}, {}, ""};
    levels.files["src/KivBuildfile"] =
        "package app {\n"
        "    cflags \"-DP=2\";\n"
        "    module main { cflags \"-DM=3\"; }\n"
        "    module other {}\n"
        "}\n"
        "nonkiv_executable app { cflags \"-DT=1\"; main app; }\n";
    levels.files["src/app/main.h"] = "\n";
    // STR needs the second macro: S(T) alone would give "T", while STR(T) first replaces T by 1
    // and then gives "1".
    levels.files["src/app/main.cpp"] =
        "#include <cstdio>\n#define S(x) #x\n#define STR(x) S(x)\n"
        "int main() { std::printf(\"%s %s %s\\n\", STR(T), STR(P), STR(M)); return 0; }\n";
    levels.files["src/app/other.h"] = "\n";
    // The check is made by the compiler: the package's P must reach this module, and the M of its
    // sibling main must not. Either mistake hits the #error and fails the build.
    levels.files["src/app/other.cpp"] = "#if !defined(P) || defined(M)\n#error flags\n#endif\n";
    levels.calls = {"c++ -DT=1 -DP=2 -DM=3 " + RELEASE_FLAGS +
                        " -Wp,-MD,build/app_main.d -c src/app/main.cpp -o build/app_main.o",
                    "c++ -DT=1 -DP=2 " + RELEASE_FLAGS +
                        " -Wp,-MD,build/app_other.d -c src/app/other.cpp -o build/app_other.o"};

    // An inner package adds its flags to those of the package around it, so main is compiled with
    // A from outer and B from inner, in that order.
    FormCase nested{"outer and inner packages", {}, "bin/app", "outer inner", {}, {}, ""};
    nested.files["src/KivBuildfile"] =
        "package outer {\n"
        "    cflags \"-DA=outer\";\n"
        "    package inner { cxxflags \"-DB=inner\"; module main {} }\n"
        "}\n"
        "nonkiv_executable app { main outer::inner::main; }\n";
    nested.files["src/outer/inner/main.h"] = "\n";
    nested.files["src/outer/inner/main.cpp"] =
        "#include <cstdio>\n#define S(x) #x\n#define STR(x) S(x)\n"
        "int main() { std::printf(\"%s %s\\n\", STR(A), STR(B)); return 0; }\n";
    nested.calls = {"c++ -DA=outer -DB=inner " + RELEASE_FLAGS +
                    " -Wp,-MD,build/outer_inner_main.d -c src/outer/inner/main.cpp -o "
                    "build/outer_inner_main.o"};
    ExpectBuild(levels);
    ExpectBuild(nested);
}

// ---------------------------------------------------------------------------

TEST(LanguageEndToEnd, IncludeDirectories) {
    // The header lies in src/lib/include/lib/ but publishes as include/lib/api.h: the part up to
    // the include directory is dropped. The -I stands twice when api.cpp is compiled, since target
    // and package both name the directory, and once for main.cpp, whose package names none.
    FormCase package{
        "of a package, and where its headers publish", {}, "bin/app", "api", {}, {}, ""};
    package.files["src/KivBuildfile"] =
        "package lib {\n"
        "    include_dirs \"src/lib/include\";\n"
        "public:\n"
        "    package include { public: package lib { public: module api {} } }\n"
        "}\n"
        "package app { module main {} }\n"
        "nonkiv_executable app {\n"
        "    include_dirs \"src/lib/include\";\n"
        "    main app::main; include lib;\n"
        "}\n";
    package.files["src/lib/include/lib/api.h"] = "const char* api();\n";
    package.files["src/lib/include/lib/api.cpp"] =
        "#include \"lib/api.h\"\nconst char* api() { return \"api\"; }\n";
    package.files["src/app/main.h"] = "\n";
    package.files["src/app/main.cpp"] = Main("#include \"lib/api.h\"\n", "api()");
    package.calls = {"c++ " + RELEASE_FLAGS +
                         " -I./src/lib/include -I./src/lib/include "
                         "-Wp,-MD,build/lib_include_lib_api.d -c src/lib/include/lib/api.cpp -o "
                         "build/lib_include_lib_api.o",
                     "c++ " + RELEASE_FLAGS +
                         " -I./src/lib/include "
                         "-Wp,-MD,build/app_main.d -c src/app/main.cpp -o build/app_main.o"};
    package.made = {"include/lib/api.h"};

    FormCase outside{"outside src/, written loosely", {}, "bin/app", "vendored", {}, {}, ""};
    // The path is tidied before use: "./vendor//include/" reaches the compiler as
    // -I./vendor/include. It is taken from the project's root, like the src/lib/include of the
    // other case.
    outside.files["src/KivBuildfile"] =
        "package app { module main {} }\n"
        "nonkiv_executable app { include_dirs \"./vendor//include/\"; main app::main; }\n";
    outside.files["vendor/include/vendored.h"] = "#define VENDORED \"vendored\"\n";
    outside.files["src/app/main.h"] = "\n";
    outside.files["src/app/main.cpp"] = Main("#include \"vendored.h\"\n", "VENDORED");
    outside.calls = {"c++ " + RELEASE_FLAGS +
                     " -I./vendor/include -Wp,-MD,build/app_main.d -c src/app/main.cpp -o "
                     "build/app_main.o"};
    ExpectBuild(package);
    ExpectBuild(outside);
}

// ---------------------------------------------------------------------------

TEST(LanguageEndToEnd, EveryModuleOfADirectory) {
    FormCase all{"all of them", {}, "bin/app", "a b", {}, {}, ""};
    // With modules; the package takes its modules from the files in src/p, here a, b and main,
    // none of which is named in the build file.
    all.files["src/KivBuildfile"] =
        "package p { modules; }\n"
        "nonkiv_executable app { main p; }\n";
    AddFunction(all.files, "p/a", "a", "\"a\"");
    AddFunction(all.files, "p/b", "b", "\"b\"");
    all.files["src/p/main.h"] = "\n";
    all.files["src/p/main.cpp"] =
        "#include \"p/a.h\"\n#include \"p/b.h\"\n#include <cstdio>\n"
        "int main() { std::printf(\"%s %s\\n\", a(), b()); return 0; }\n";
    // A file without a source or header ending must not be taken for a module.
    all.files["src/p/README"] = "not a module\n";

    // Starts from the finished project above, so a, b, main and README come along and only the
    // differences follow.
    FormCase except = all;
    except.what = "with exceptions, in the package and in the target";
    // The two lists work at different places. The package leaves broken out, so no target can get
    // it through p; the target leaves out main, which it already names as its main, and whatever
    // matches the quoted pattern.
    except.files["src/KivBuildfile"] =
        "package p { modules except broken; }\n"
        "nonkiv_executable app { main p::main; include p except main \"*_test\"; }\n";
    // Compiling this file by mistake would fail the whole build.
    except.files["src/p/broken.cpp"] = "this is not C++\n";
    except.files["src/p/b_test.h"] = "\n";
    except.files["src/p/b_test.cpp"] = "int main() { return 1; }\n";
    // broken is not compiled, b_test (with a main() of its own) not linked.
    except.calls = {
        "c++ -O2 -o bin/app build/p_main.o build/p_a.o build/p_b.o -L./lib "
        "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib"};
    ExpectBuild(all);
    ExpectBuild(except);
}

// ---------------------------------------------------------------------------

TEST(LanguageEndToEnd, TargetsNameWhatLaterBuildFilesDeclare) {
    FormCase later{"a package of a sub-directory", {}, "bin/app", "sub", {}, {}, ""};
    // The target stands in the upper build file and names a package that only src/sub/KivBuildfile
    // declares, so names can't be looked up until the build files have all been read.
    later.files["src/KivBuildfile"] = "nonkiv_executable app { main sub::main; }\n";
    later.files["src/sub/KivBuildfile"] = "package sub { module main {} }\n";
    later.files["src/sub/main.h"] = "\n";
    later.files["src/sub/main.cpp"] = Main("", "\"sub\"");

    FormCase nowhere{"a name defined nowhere", {}, "", "", {}, {}, ""};
    // Same tree as above, with only the upper build file replaced, so sub::main exists and
    // sub::other does not.
    nowhere.files = later.files;
    nowhere.files["src/KivBuildfile"] =
        "nonkiv_executable app {\n    main sub::main;\n    include sub::other;\n}\n";
    nowhere.errors =
        "src/KivBuildfile:3: No package or module \"sub::other\" defined.\n"
        "Errors in build files.\n";
    ExpectBuild(later);
    ExpectBuild(nowhere);
}

// ---------------------------------------------------------------------------

TEST(LanguageEndToEnd, LibraryWithoutMain) {
    FormCase library{"linked by a program", {}, "bin/app", "from the library", {}, {}, ""};
    // The app target does not include util, so text() can only come from the shared library named
    // by -lutil. The header is still found through -I./src.
    library.files["src/KivBuildfile"] =
        "package util { module text {} }\n"
        "package app { module main {} }\n"
        "library util { include util; }\n"
        "nonkiv_executable app { main app::main; ldflags \"-lutil\"; }\n";
    AddFunction(library.files, "util/text", "text", "\"from the library\"");
    library.files["src/app/main.h"] = "\n";
    library.files["src/app/main.cpp"] = Main("#include \"util/text.h\"\n", "text()");
    // The library must be there under both paths: bin/ is where it is linked, and lib/ is what the
    // -L./lib of the link lines searches.
    library.made = {"bin/libutil.so", "lib/libutil.so"};
    ExpectBuild(library);
}

// ---------------------------------------------------------------------------

TEST(LanguageEndToEnd, ModulesWithoutASourceOrAHeader) {
    FormCase modules{
        "a main file alone and header-only code", {}, "bin/app", "6 * 7 = 42", {}, {}, ""};
    // Here app::main has a source but no header, and lib::arith a header but no source. Either one
    // is enough for a module, and both targets include the header-only one.
    modules.files["src/KivBuildfile"] =
        "package lib { public: module arith {} }\n"
        "package app { module main {} }\n"
        "library lib { include lib; }\n"
        "nonkiv_executable app { main app::main; include lib; }\n";
    modules.files["src/lib/arith.hpp"] =
        "#ifndef ARITH_HPP\n#define ARITH_HPP\n"
        "inline int times(int a, int b) { return a * b; }\n#endif\n";
    modules.files["src/app/main.cpp"] =
        "#include \"lib/arith.hpp\"\n#include <cstdio>\n"
        "int main() { std::printf(\"6 * 7 = %d\\n\", times(6, 7)); return 0; }\n";
    // The link line names one object: including arith adds none, as there is nothing to compile.
    modules.calls = {
        "c++ -O2 -o bin/app build/app_main.o -L./lib "
        "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib"};
    // The published copy keeps the .hpp ending.
    modules.made = {"include/lib/arith.hpp"};
    ExpectBuild(modules);

    // The published header-only module installs with the library.
    Workspace w;
    // ExpectBuild's workspace went away when it returned, so the project is written and built once
    // more.
    w.Write(modules.files);
    ASSERT_EQ(0, w.Kivbuild().status);
    ASSERT_EQ(0, w.Kivbuild({"installscript", "lib"}).status);
    RunResult install =
        RunShell(w.project.Path(), "DESTDIR='" + w.toolHome.Path() + "/stage' ./install.sh /usr");
    EXPECT_EQ(0, install.status) << install.err;
    EXPECT_TRUE(w.toolHome.Exists("stage/usr/include/lib/arith.hpp"));

    FormCase neither{"a module with neither file", {}, "", "", {}, {}, ""};
    neither.files["src/KivBuildfile"] =
        "package app { module main {} }\n"
        "nonkiv_executable app { main app::main; }\n";
    // With both files absent, each is reported together with the path that was tried, at the line
    // that declares the module.
    neither.errors =
        "src/KivBuildfile:1: Source file missing for module app::main.\n"
        "src/KivBuildfile:1: looked for src/app/main.cpp\n"
        "src/KivBuildfile:1: Header file missing for module app::main.\n"
        "src/KivBuildfile:1: looked for src/app/main.h\n";
    ExpectBuild(neither);
}

// .cc, .cxx and .cpp are C++, .c is C: compiled by cc with cflags, without
// cxxflags.
TEST(LanguageEndToEnd, SourcesOfCAndCxx) {
    FormCase languages{"one module of each", {}, "bin/app", "c cc cxx cpp", {}, {}, ""};
    languages.files["src/KivBuildfile"] =
        "package p { modules; }\n"
        "nonkiv_executable app {\n"
        "    cflags \"-DFLAG=1\"; cxxflags \"-std=c++17\";\n"
        "    main p;\n"
        "}\n";
    // The header is read by both languages. For C++ the extern "C" gives c_part the plain C name,
    // without which main.cpp would not link with the object made by cc.
    languages.files["src/p/c_part.h"] =
        "#ifdef __cplusplus\nextern \"C\"\n#endif\nconst char* c_part(void);\n";
    // An undefined name counts as 0 in #if, so !FLAG catches a lost cflags as well as a wrong
    // value, and __cplusplus shows a C file compiled as C++.
    languages.files["src/p/c_part.c"] =
        "#include \"p/c_part.h\"\n"
        "#if !FLAG || defined(__cplusplus)\n#error C with cflags\n#endif\n"
        "const char* c_part(void) { return \"c\"; }\n";
    AddFunction(languages.files, "p/cc_part", "cc_part", "\"cc\"");
    // AddFunction writes a .cpp, so its text is moved to the other ending and the .cpp entry
    // erased; otherwise the module would have two sources.
    languages.files["src/p/cc_part.cc"] = languages.files["src/p/cc_part.cpp"];
    languages.files.erase("src/p/cc_part.cpp");
    AddFunction(languages.files, "p/cxx_part", "cxx_part", "\"cxx\"");
    languages.files["src/p/cxx_part.cxx"] = languages.files["src/p/cxx_part.cpp"];
    languages.files.erase("src/p/cxx_part.cpp");
    // std::optional needs C++17. The program returns *v - 1, which is 0, the exit status
    // ExpectBuild asks for.
    languages.files["src/p/main.cpp"] =
        "#include \"p/c_part.h\"\n#include \"p/cc_part.h\"\n#include \"p/cxx_part.h\"\n"
        "#include <cstdio>\n#include <optional>\n"
        "int main() { std::optional<int> v(1);\n"
        "  std::printf(\"%s %s %s cpp\\n\", c_part(), cc_part(), cxx_part()); return *v - 1; }\n";
    // The cc line has the -DFLAG=1 of cflags but no -std=c++17, while the c++ lines have both,
    // cflags first.
    languages.calls = {
        "cc -DFLAG=1 " + RELEASE_FLAGS +
            " -Wp,-MD,build/p_c_part.d -c src/p/c_part.c -o build/p_c_part.o",
        "c++ -DFLAG=1 -std=c++17 " + RELEASE_FLAGS +
            " -Wp,-MD,build/p_cc_part.d -c src/p/cc_part.cc -o build/p_cc_part.o",
        "c++ -DFLAG=1 -std=c++17 " + RELEASE_FLAGS +
            " -Wp,-MD,build/p_cxx_part.d -c src/p/cxx_part.cxx -o build/p_cxx_part.o"};
    ExpectBuild(languages);
}

// ---------------------------------------------------------------------------

// The README's example of the newer forms, on a tree shaped like it.
TEST(LanguageEndToEnd, TheReadmeExample) {
    FormCase example{"a library with an include directory and a test beside its code",
                     {},
                     "bin/format-test",
                     "mylib 2.1: 42",
                     {},
                     {},
                     ""};
    // The package src holds both format and format-test. The library leaves the test out by its
    // pattern, and the program takes the test alone as its main and gets format() through -lmylib.
    example.files["src/KivBuildfile"] =
        "package mylib\n"
        "{\n"
        "    cflags \"-Wall -DMYLIB_VERSION=\\\"2.1\\\"\";\n"
        "    cxxflags \"-std=c++17\";\n"
        "    include_dirs \"src/mylib/include\";\n"
        "    package src { modules; }              // src/mylib/src/*.cpp\n"
        "public:\n"
        "    package include { public: package mylib { public: modules; } }\n"
        "}\n"
        "\n"
        "library mylib\n"
        "{\n"
        "    include mylib::src except \"*-test\";\n"
        "    include mylib::include;               // headers only: published\n"
        "}\n"
        "\n"
        "nonkiv_executable format-test\n"
        "{\n"
        "    main mylib::src::format-test;         // src/mylib/src/format-test.cpp\n"
        "    ldflags \"-lmylib\";\n"
        "}\n";
    example.files["src/mylib/include/mylib/format.h"] =
        "#include <string>\nstd::string format(int value);\n";
    // MYLIB_VERSION arrives as the string literal "2.1" through the escaped quotes in cflags, so
    // format(42) gives "mylib 2.1: 42".
    example.files["src/mylib/src/format.cpp"] =
        "#include \"mylib/format.h\"\n"
        "std::string format(int value) {\n"
        "    return std::string(\"mylib \") + MYLIB_VERSION + \": \" + std::to_string(value);\n"
        "}\n";
    example.files["src/mylib/src/format-test.cpp"] =
        "#include \"mylib/format.h\"\n#include <cstdio>\n"
        "int main() { std::printf(\"%s\\n\", format(42).c_str()); return 0; }\n";
    example.made = {"include/mylib/format.h", "bin/libmylib.so"};
    // Only format's object is linked: "*-test" keeps format-test out, and mylib::include adds
    // headers but no object.
    example.calls = {
        "c++ -shared -o bin/libmylib.so build/mylib_src_format.o -L./lib -O2 "
        "-Wl,-soname,libmylib.so -Wl,-rpath,$ORIGIN:$ORIGIN/../lib"};
    ExpectBuild(example);
}

// ---------------------------------------------------------------------------

// One module, two programs that compile it with different flags: each
// program gets what its flags say, whichever is built first or alone, and
// building one never recompiles the other's object.
TEST(LanguageEndToEnd, ModuleSharedByTwoTargetsWithDifferentFlags) {
    // All runs below share this workspace, as the test is about what one run leaves for the next.
    Workspace w;
    Files files;
    files["src/KivBuildfile"] =
        "package shared { module level {} }\n"
        "package tools { module one {} module two {} }\n"
        "nonkiv_executable p1 { cflags \"-DLEVEL=1\"; main tools::one; include shared; }\n"
        "nonkiv_executable p2 { cflags \"-DLEVEL=2\"; main tools::two; include shared; }\n";
    AddFunction(files, "shared/level", "level", "LEVEL");
    // This level() returns an int, so the two texts AddFunction just wrote for a string function
    // are replaced.
    files["src/shared/level.h"] = "int level();\n";
    files["src/shared/level.cpp"] = "#include \"shared/level.h\"\nint level() { return LEVEL; }\n";
    for (const char* tool : {"one", "two"}) {
        files[std::string("src/tools/") + tool + ".cpp"] =
            "#include \"shared/level.h\"\n#include <cstdio>\n"
            "int main() { std::printf(\"%d\\n\", level()); return 0; }\n";
    }
    w.Write(files);
    // The order of the runs matters. The first builds p2 alone, the second must compile level.cpp
    // just for p1, and the last three must find both objects still good and compile it for
    // neither.
    const struct {
        Strings args;
        Strings levelCompiles;  // the -DLEVEL of each compile of level.cpp
    } runs[] = {
        {{"-j1", "p2"}, {"-DLEVEL=2"}},
        {{"-j1"}, {"-DLEVEL=1"}},
        {{"-j1", "p1"}, {}},
        {{"-j1", "p2"}, {}},
        {{"-j1"}, {}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::PrintToString(run.args));
        RunResult result = w.Kivbuild(run.args);
        ASSERT_EQ(0, result.status) << result.out << result.err;
        Strings levelCompiles;
        // Picks the first argument out of each compile of level.cpp. In "c++ -DLEVEL=2 -O2 ..." it
        // starts at 4 and the next space is at 13, so 9 characters are taken: -DLEVEL=2. This
        // relies on the target's cflags coming first.
        for (const std::string& call : w.tools.Calls("c++"))
            if (call.find(" -c src/shared/level.cpp ") != std::string::npos)
                levelCompiles.push_back(call.substr(4, call.find(' ', 4) - 4));
        EXPECT_EQ(run.levelCompiles, levelCompiles);
        // p2 exists from the first run on, so it is tried each time, to show that building p1 did
        // not change it.
        EXPECT_EQ("2\n", w.Run("bin/p2").out);
        // One argument means just -j1, a run that builds both programs. p1 is first built by such
        // a run.
        if (run.args.size() == 1) {
            EXPECT_EQ("1\n", w.Run("bin/p1").out);
        }
    }
    RunResult clean = w.Kivbuild({"clean"});
    EXPECT_EQ(0, clean.status);
    EXPECT_FALSE(w.project.Exists("build")) << "every object goes";
}

// ---------------------------------------------------------------------------

// -D reaches cpp as it reads the build files, and a change of the
// definitions is a change of the build files: the kept reading is not used.
TEST(LanguageEndToEnd, DefinitionsForTheBuildFiles) {
    Workspace w;
    Files files;
    // The macro LEVEL_FLAG stands inside a string, so cpp leaves it alone and main.cpp's own
    // definition makes it 9. A bare -DLEVEL defines LEVEL as 1, which fails LEVEL > 1 and takes
    // the #elif; with no definition there is no cflags line and SPEED falls back to 0.
    files["src/KivBuildfile"] =
        "package app { module main {} }\n"
        "nonkiv_executable app {\n"
        "#if defined(LEVEL) && LEVEL > 1\n"
        "    cflags \"-DSPEED=LEVEL_FLAG\";\n"
        "#elif defined(LEVEL)\n"
        "    cflags \"-DSPEED=1\";\n"
        "#endif\n"
        "    main app::main;\n"
        "}\n";
    files["src/app/main.h"] = "\n";
    // The build file picks its flags by the macro's value.
    files["src/app/main.cpp"] =
        "#include <cstdio>\n#define LEVEL_FLAG 9\n#ifndef SPEED\n#define SPEED 0\n#endif\n"
        "int main() { std::printf(\"%d\\n\", SPEED); return 0; }\n";
    w.Write(files);
    // Each run is judged against the one before it. "-D LEVEL=2" means the same as "-DLEVEL=2", so
    // nothing is read again; LEVEL=3 is read again although it leads to the same flags and output.
    const struct {
        Strings args;
        bool readsAgain;
        std::string printed;
    } runs[] = {
        {{"-DLEVEL=2"}, true, "9\n"},
        {{"-D", "LEVEL=2"}, false, "9\n"},
        {{"-DLEVEL=3"}, true, "9\n"},
        {{"-DLEVEL"}, true, "1\n"},
        {{}, true, "0\n"},
        {{}, false, "0\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::PrintToString(run.args));
        RunResult result = w.Kivbuild(run.args);
        ASSERT_EQ(0, result.status) << result.err;
        Strings cppCalls = w.tools.Calls("cpp");
        // cpp is called for the build files alone, so a run without a cpp call used the kept
        // reading.
        EXPECT_EQ(run.readsAgain, !cppCalls.empty());
        if (run.readsAgain) {
            std::string expected = "cpp ";
            // Builds the joined spelling of each definition: a separate "-D" is added without a
            // space, so that its value follows directly.
            for (const std::string& arg : run.args) expected += arg == "-D" ? "-D" : arg + " ";
            EXPECT_EQ(Strings{expected + "src/KivBuildfile"}, cppCalls);
        }
        EXPECT_EQ(run.printed, w.Run("bin/app").out);
    }
}

// ---------------------------------------------------------------------------

// A project written in the original language builds exactly as it did:
// the same lines on the console and in the log, the same commands in the
// same order at -j1.
TEST(LanguageEndToEnd, SpecShapedProjectIsUnchangedAtOneJob) {
    Workspace w;
    Files files;
    // WARNINGS is replaced by cpp before the build file is parsed, so both targets end up with
    // -Wall.
    files["src/KivBuildfile"] =
        "#define WARNINGS \"-Wall\"\n"
        "package util\n{\npublic:\n    module Strings { }\n}\n"
        "package tool\n{\n    module Main { }\n}\n"
        "library util\n{\n    cflags WARNINGS;\n    main util::Strings;\n}\n"
        "nonkiv_executable tool\n{\n    cflags WARNINGS;\n    main tool::Main;\n"
        "    ldflags \"-lutil\";\n}\n"
        "clean normal\n{\n    \"kivbuild.log\";\n}\n";
    AddFunction(files, "util/Strings", "text", "\"strings\"");
    files["src/tool/Main.h"] = "\n";
    files["src/tool/Main.cpp"] = Main("#include <util/Strings.h>\n", "text()");
    w.Write(files);

    RunResult run = w.Kivbuild();

    ASSERT_EQ(0, run.status) << run.err;
    // The complete output is compared, so an extra, lost or reordered line fails the test. The
    // library comes before the program that links with it.
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Compiling util::Strings...",
                       "Linking library util...", "Compiling tool::Main...",
                       "Linking executable tool...", "build succeeded."}),
              Lines(run.out));
    // The log has the same steps as the console, each followed by an empty line, but not the
    // notice that names the log file.
    EXPECT_EQ(
        "Compiling util::Strings...\n\nLinking library util...\n\n"
        "Compiling tool::Main...\n\nLinking executable tool...\n\nbuild succeeded.\n",
        w.Log());
    // $ORIGIN must reach the linker unexpanded. The dynamic linker replaces it at run time by the
    // directory of the program or library, so bin/tool looks in bin/ and in lib/ beside it.
    const std::string rpath = "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib";
    // Unlike ExpectBuild, this compares every call and its position, which is only possible
    // because one job runs the commands one after another.
    EXPECT_EQ((Strings{"cpp src/KivBuildfile", "c++ -dumpmachine",
                       "c++ -Wall " + RELEASE_FLAGS +
                           " -Wp,-MD,build/util_Strings.d -c src/util/Strings.cpp -o "
                           "build/util_Strings.o",
                       "c++ -shared -o bin/libutil.so build/util_Strings.o -L./lib -O2 "
                       "-Wl,-soname,libutil.so " +
                           rpath,
                       "c++ -Wall " + RELEASE_FLAGS +
                           " -Wp,-MD,build/tool_Main.d -c src/tool/Main.cpp -o build/tool_Main.o",
                       "c++ -O2 -o bin/tool build/tool_Main.o -L./lib " + rpath + " -lutil"}),
              w.tools.Calls());
    EXPECT_EQ("strings\n", w.Run("bin/tool").out);
    EXPECT_TRUE(w.project.Exists("include/util/Strings.h"));
}

}  // namespace
