/*
 * Checks the command lines the Compiler class builds and runs, and how it reads dependency files
 * back. Settings such as target, debug mode, parameters and libraries are shared by the static
 * calls and outlive a single call, so tests set or clear those they depend on. Tests on the
 * toolchain fixtures run the tools through logging wrappers and compare the logged calls. Others
 * pass a Settings object to functions that merely return commands, or write dependency files by
 * hand, and so run no tool. The sections follow a build: choosing the target, compiling, reading
 * dependencies, linking.
 */
#include "kivbuild/Compiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolchainFixture.h"

namespace {

using kivbuild::Compiler;
using kivbuild_test::TempProject;
using kivbuild_test::ToolchainFixture;
using Strings = std::vector<std::string>;

// Argument lists of the real compiler, or a fake one.
class ToolchainTest : public ToolchainFixture {};

// For tests that link objects such as build/m.o which they do not create; a real linker would
// refuse them. It also lets a test choose the machine answer.
class FakeToolchainTest : public ToolchainTest {
protected:
    bool FakeCompiler() const override { return true; }
};

// ---------------------------------------------------------------- targets

TEST(CompilerTargetTest, MachineAnswersSelectRuleSets) {
    // The Windows names are found in either case and a trailing line break does no harm. Other
    // answers here, including the empty one and the Darwin one, select the ELF rules.
    struct Case {
        const char* machine;
        Compiler::Target target;
    } cases[] = {
        {"x86_64-linux-gnu\n", Compiler::TARGET_ELF},
        {"aarch64-unknown-linux-musl", Compiler::TARGET_ELF},
        {"x86_64-apple-darwin22", Compiler::TARGET_ELF},
        {"", Compiler::TARGET_ELF},
        {"x86_64-w64-mingw32\n", Compiler::TARGET_WINDOWS},
        {"i686-pc-cygwin", Compiler::TARGET_WINDOWS},
        {"x86_64-pc-windows-gnu", Compiler::TARGET_WINDOWS},
        {"I686-W64-MINGW32", Compiler::TARGET_WINDOWS},
        {"x86_64-pc-Windows-msvc", Compiler::TARGET_WINDOWS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.target, Compiler::TargetForMachine(c.machine)) << c.machine;
}

TEST(CompilerTargetTest, OutputNamesFollowTheRuleSet) {
    Compiler::SetTarget(Compiler::TARGET_WINDOWS);
    EXPECT_EQ("bin/app.exe", Compiler::GetExecutableFileForName("app"));
    EXPECT_EQ("bin/util.dll", Compiler::GetDllFileForName("util"));
    // Under the Windows rules the file in lib/ is an import library, with another name than the
    // DLL. Under the ELF rules both directories use the name libutil.so.
    EXPECT_EQ("lib/libutil.a", Compiler::GetLibraryFileForName("util"));
    // Names are only concatenated.
    EXPECT_EQ("bin/a b.c.exe", Compiler::GetExecutableFileForName("a b.c"));

    Compiler::SetTarget(Compiler::TARGET_ELF);
    EXPECT_EQ("bin/app", Compiler::GetExecutableFileForName("app"));
    EXPECT_EQ("bin/libutil.so", Compiler::GetDllFileForName("util"));
    EXPECT_EQ("lib/libutil.so", Compiler::GetLibraryFileForName("util"));
    EXPECT_EQ("bin/a b.c", Compiler::GetExecutableFileForName("a b.c"));
    // The target is shared state, so it is put back to unknown; otherwise the next test would
    // inherit the ELF rules without asking.
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
}

TEST_F(ToolchainTest, TargetIsAskedOnceAndOnlyWhenNeeded) {
    // An unknown target is what makes the next question run the compiler. Changing settings does
    // not need the answer, so the log is still empty after them.
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    Compiler::SetDebug(true);
    Compiler::AddParameter("-Wall");
    Compiler::AddLibrary("foo");
    EXPECT_TRUE(Calls().empty());

    EXPECT_EQ("bin/app", Compiler::GetExecutableFileForName("app"));
    EXPECT_EQ("lib/libutil.so", Compiler::GetLibraryFileForName("util"));
    EXPECT_EQ(Compiler::TARGET_ELF, Compiler::GetTarget());
    // Three answers came from one call: the first output name triggered the query and the two
    // later calls used the stored target.
    EXPECT_EQ(Strings({"c++ -dumpmachine"}), Calls());
}

TEST_F(ToolchainTest, FirstCompileAsksForTheTarget) {
    mProject.Write("src/a.cpp", "int a() { return 1; }\n");
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    EXPECT_TRUE(Compiler::Compile("src/a.cpp", "build/a.o", false));
    EXPECT_TRUE(Compiler::Compile("src/a.cpp", "build/a.o", false));
    // Without dependencies there is no -Wp,-MD option. The same command is expected twice because
    // Compile runs the compiler again even when the object already exists, while the target is
    // asked for once.
    Strings compile = {"c++ -O2 -DNDEBUG -fPIC -I./src -c src/a.cpp -o build/a.o"};
    EXPECT_EQ(Strings({"c++ -dumpmachine", compile[0], compile[0]}), Calls());
}

TEST_F(FakeToolchainTest, WindowsAnswerSelectsWindowsRules) {
    AnswerMachine("x86_64-w64-mingw32");
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    EXPECT_EQ("bin/app.exe", Compiler::GetExecutableFileForName("app"));
    EXPECT_EQ(Compiler::TARGET_WINDOWS, Compiler::GetTarget());
}

TEST_F(ToolchainTest, UnanswerableQueryFallsBackToTheHost) {
    // The wrapper still logs the call before failing, so the log shows that the compiler was asked
    // and that the query was not repeated. The expected ELF answer presumes that the tests run on
    // a host with ELF rules.
    mWrappers->Fail("c++");
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    EXPECT_EQ(Compiler::TARGET_ELF, Compiler::GetTarget());
    EXPECT_EQ(Strings({"c++ -dumpmachine"}), Calls());
}

TEST_F(ToolchainTest, MissingCompilerFallsBackToTheHost) {
    TempProject empty(false);
    // With an empty directory as the whole PATH no c++ can be found, which differs from the test
    // above, where it starts and fails.
    setenv("PATH", empty.Path().c_str(), 1);
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    // Captured so that a message about the missing compiler does not clutter the test output; its
    // text is not checked.
    testing::internal::CaptureStderr();
    Compiler::Target target = Compiler::GetTarget();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Compiler::TARGET_ELF, target);
}

// ---------------------------------------------------------------- compiling

struct CompileCase {
    Compiler::Target target;
    bool debug;
    // Extra parameters come right after the driver, before the optimisation or debug flags.
    Strings params;
    // When true, the command gains -Wp,-MD with the name of the dependency file, and the object
    // name must then contain a dot.
    bool withDependencies;
    // The dependency file takes this path up to its last dot plus ".d", so build/a/b.o gives
    // build/a/b.d.
    std::string object;
    std::string expected;
};

TEST_F(ToolchainTest, CompileArgumentLists) {
    mProject.Write("src/a/b.cpp", "int b() { return 2; }\n");
    const CompileCase cases[] = {
        {Compiler::TARGET_ELF,
         false,
         {},
         true,
         "build/a/b.o",
         "c++ -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/a/b.d -c src/a/b.cpp -o build/a/b.o"},
        {Compiler::TARGET_ELF,
         true,
         {},
         true,
         "build/a/b.o",
         "c++ -g -DDEBUG -fPIC -I./src -Wp,-MD,build/a/b.d -c src/a/b.cpp -o build/a/b.o"},
        {Compiler::TARGET_ELF,
         false,
         {"-Wall", "-DX=1"},
         true,
         "build/a_b.o",
         "c++ -Wall -DX=1 -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/a_b.d -c src/a/b.cpp -o "
         "build/a_b.o"},
        {Compiler::TARGET_ELF,
         false,
         {},
         false,
         "build/a_b",
         "c++ -O2 -DNDEBUG -fPIC -I./src -c src/a/b.cpp -o build/a_b"},
        {Compiler::TARGET_WINDOWS,
         false,
         {},
         true,
         "build/a/b.o",
         "c++ -O2 -DNDEBUG -I./src -Wp,-MD,build/a/b.d -c src/a/b.cpp -o build/a/b.o"},
        {Compiler::TARGET_WINDOWS,
         true,
         {"-Wall", "-DX=1"},
         true,
         "build/a/b.o",
         "c++ -Wall -DX=1 -g -DDEBUG -I./src -Wp,-MD,build/a/b.d -c src/a/b.cpp -o build/a/b.o"},
        {Compiler::TARGET_WINDOWS,
         true,
         {},
         false,
         "build/a_b",
         "c++ -g -DDEBUG -I./src -c src/a/b.cpp -o build/a_b"},
        // The extension is the last "." anywhere in the path.
        {Compiler::TARGET_ELF,
         false,
         {},
         true,
         "build/x.y/a",
         "c++ -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/x.d -c src/a/b.cpp -o build/x.y/a"},
    };
    for (const CompileCase& c : cases) {
        mWrappers->ClearLog();
        Compiler::SetTarget(c.target);
        Compiler::SetDebug(c.debug);
        // AddParameters appends to the shared list, so without the clearing the parameters of
        // earlier cases would pile up in later commands.
        Compiler::ClearParameters();
        Compiler::AddParameters(c.params);
        // The result is ignored on purpose: the logged command is compared whether or not the
        // compiler could write the object.
        Compiler::Compile("src/a/b.cpp", c.object, c.withDependencies);
        EXPECT_EQ(Strings({c.expected}), Calls());
    }
}

// The launcher and the root's map surround the recorded command without
// changing it.
TEST(CompilerRunCommandTest, UnrecordedPartsSurroundTheRecordedCommand) {
    const Strings recorded = {"c++", "-Wall", "-g", "-c", "src/a.cpp", "-o", "build/a.o"};
    // Launchers go in front of the driver and the unrecorded options directly behind it, so the
    // rest of the recorded command keeps its order. The root is mapped in debug mode alone. It is
    // left out when it is empty, is "/", or contains "=", since the option separates old and new
    // path by that sign and "/work/a=b=." would be ambiguous.
    struct Case {
        const char* what;
        bool debug;
        Strings launcher;
        std::string root;
        Strings expected;
        // Defaulted so that the cases without colour can leave it out.
        bool colour = false;
    } cases[] = {
        {"nothing unrecorded", false, {}, "", recorded},
        {"release keeps the root", false, {}, "/work/p", recorded},
        {"launchers in order",
         false,
         {"ccache", "distcc"},
         "/work/p",
         {"ccache", "distcc", "c++", "-Wall", "-g", "-c", "src/a.cpp", "-o", "build/a.o"}},
        {"debug maps the root",
         true,
         {},
         "/work/p",
         {"c++", "-ffile-prefix-map=/work/p=.", "-Wall", "-g", "-c", "src/a.cpp", "-o",
          "build/a.o"}},
        {"both",
         true,
         {"icecc"},
         "/work/p",
         {"icecc", "c++", "-ffile-prefix-map=/work/p=.", "-Wall", "-g", "-c", "src/a.cpp", "-o",
          "build/a.o"}},
        {"a root the map cannot name", true, {}, "/work/a=b", recorded},
        {"the file system's root", true, {}, "/", recorded},
        {"no root known", true, {}, "", recorded},
        {"colours for a terminal",
         false,
         {"ccache"},
         "",
         {"ccache", "c++", "-fdiagnostics-color=always", "-Wall", "-g", "-c", "src/a.cpp", "-o",
          "build/a.o"},
         true},
    };
    for (const Case& c : cases) {
        Compiler::Settings settings;
        settings.debug = c.debug;
        settings.unrecorded.launcher = c.launcher;
        settings.unrecorded.projectRoot = c.root;
        settings.unrecorded.colour = c.colour;
        EXPECT_EQ(c.expected, Compiler::RunCommand(settings, recorded)) << c.what;
    }
}

// C sources go to the C driver, without the flags meant for C++ alone;
// include directories follow src/ in their order.
TEST(CompileCommandTest, DatabaseCommandsWriteNoDependencyFile) {
    // An option with its value in the next word loses both words: "-MF" takes "x.d" with it, and
    // leaving "x.d" behind would make it look like an input file. The joined form "-MFx.d" is a
    // single word. A -Wp, option goes when it carries -MD or -MMD, whereas "-Wp,-DX" stays.
    struct Case {
        Compiler::Command command, kept;
    } cases[] = {
        {{"c++", "-O2", "-Wp,-MD,build/a.d", "-c", "src/a.cpp", "-o", "build/a.o"},
         {"c++", "-O2", "-c", "src/a.cpp", "-o", "build/a.o"}},
        {{"c++", "-MD", "-MMD", "-Wp,-MMD,x.d", "-c", "a.cpp"}, {"c++", "-c", "a.cpp"}},
        {{"c++", "-MF", "x.d", "-MT", "x.o", "-MQ", "y", "-c", "a.cpp"}, {"c++", "-c", "a.cpp"}},
        {{"c++", "-MFx.d", "-MTx.o", "-c", "a.cpp"}, {"c++", "-c", "a.cpp"}},
        // Options that only look alike stay.
        {{"c++", "-Wp,-DX", "-DMD", "-M", "-march=native", "-c", "a.cpp"},
         {"c++", "-Wp,-DX", "-DMD", "-M", "-march=native", "-c", "a.cpp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Compiler::CommandLine(c.command));
        EXPECT_EQ(c.kept, Compiler::WithoutDependencyOutput(c.command));
    }
}

TEST(CompileCommandTest, LanguageAndIncludeDirectories) {
    Compiler::Settings settings;
    settings.target = Compiler::TARGET_ELF;
    // CommandLine joins the words with blanks and adds no quoting here, so the quotes in -DV="1"
    // appear in the expected text just as they are.
    settings.parameters = {"-Wall", "-DV=\"1\""};
    // These follow the common parameters for .cpp, .cc and .cxx sources and are absent for .c,
    // where the driver is cc.
    settings.cxxParameters = {"-std=c++17"};
    settings.includeDirectories = {"src/include", "/opt/x/include", "."};
    // The part shared by both languages. ./src is searched first, a relative directory gets "./"
    // in front, an absolute one stays as given, and "." does not become "./.".
    const std::string rest =
        "-O2 -DNDEBUG -fPIC -I./src -I./src/include -I/opt/x/include -I. "
        "-Wp,-MD,build/a.d -c ";
    const struct {
        const char* source;
        std::string expected;
    } cases[] = {
        {"src/a.cpp", "c++ -Wall -DV=\"1\" -std=c++17 " + rest + "src/a.cpp -o build/a.o"},
        {"src/a.cc", "c++ -Wall -DV=\"1\" -std=c++17 " + rest + "src/a.cc -o build/a.o"},
        {"src/a.cxx", "c++ -Wall -DV=\"1\" -std=c++17 " + rest + "src/a.cxx -o build/a.o"},
        {"src/a.c", "cc -Wall -DV=\"1\" " + rest + "src/a.c -o build/a.o"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Compiler::CommandLine(
                                  Compiler::CompileCommand(settings, c.source, "build/a.o", true)));
}

TEST_F(ToolchainTest, CompileReportsTheCompilersStatus) {
    mProject.Write("src/good.h", "int good();\n");
    // The angle brackets make the compiler look along the include path, so this compiles only if
    // -I./src is passed.
    mProject.Write("src/good.cpp", "#include <good.h>\nint good() { return 1; }\n");
    // The missing value after return is deliberate: the compiler must fail and name the file in
    // its message.
    mProject.Write("src/bad.cpp", "int bad() { return }\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Compiler::Compile("src/good.cpp", "build/good.o", true));
    EXPECT_FALSE(Compiler::Compile("src/bad.cpp", "build/bad.o", true));
    std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, diagnostics.find("bad.cpp"));
    EXPECT_TRUE(mProject.Exists("build/good.o"));

    // What the compiler wrote is read back: the source first, then every
    // header it read (system ones included).
    Strings dependencies;
    // Reads build/good.d, which the successful compile wrote as a side effect. This ties the
    // option passed by Compile to the file name GetDependencies looks for.
    EXPECT_TRUE(Compiler::GetDependencies(dependencies, "build/good.o"));
    ASSERT_FALSE(dependencies.empty());
    EXPECT_EQ("src/good.cpp", dependencies.front());
    EXPECT_NE(dependencies.end(),
              std::find(dependencies.begin(), dependencies.end(), "src/good.h"));
}

TEST_F(ToolchainTest, CompileRejectsObjectWithoutExtension) {
    testing::internal::CaptureStderr();
    try {
        // The dependency file's name needs a dot to cut at, so the call is refused before the
        // compiler starts, as the empty log shows. Without dependencies the same kind of name is
        // accepted, as "build/a_b" is in the argument lists above.
        Compiler::Compile("src/a.cpp", "build/a", true);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Compiler::Compile(): invalid object file specified", error.what());
    }
    EXPECT_EQ("Invalid object file: build/a\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(Calls().empty());
}

// ---------------------------------------------------------------- dependencies

class DependencyTest : public ::testing::Test {
protected:
    // The tests write the .d files here by hand, so no compiler is involved and broken files can
    // be made at will.
    TempProject mProject;
};

TEST_F(DependencyTest, ReadsTheNamesOfAWholeRule) {
    struct Case {
        const char* text;
        Strings expected;
    } cases[] = {
        {"build/a.o: src/a.cpp\n", {"src/a.cpp"}},
        {"build/a.o: src/a/b.cpp src/a/b.h \\\n /usr/include/stdio.h\n",
         {"src/a/b.cpp", "src/a/b.h", "/usr/include/stdio.h"}},
        {"build/a.o: \\\n  src/a.cpp \\\n\tsrc/a.h\t\\\n  src/b.h\n",
         {"src/a.cpp", "src/a.h", "src/b.h"}},
        // Told only where to write the file, the compiler names the rule
        // after the source's file name.
        {"a.o: src/x/a.cpp src/x/a.h\n", {"src/x/a.cpp", "src/x/a.h"}},
        {"a.o: src/a\n", {"src/a"}},
        // As the compiler escapes names: a blank, "#" and "$", and
        // backslashes before a blank doubled; other backslashes stay.
        {"build/a.o: src/my\\ file.h src/x\\y.h\n", {"src/my file.h", "src/x\\y.h"}},
        {"build/a.o: src/sp\\ ace/x$$y\\#z.h src/b\\\\\\ s.h src/q\\r.h\n",
         {"src/sp ace/x$y#z.h", "src/b\\ s.h", "src/q\\r.h"}},
        {"build/a.o: src/end\\\\ src/b.h\n", {"src/end\\", "src/b.h"}},
        // Written in text mode on Windows.
        {"build/a.o: src/a.cpp \\\r\n src/a.h\r\n", {"src/a.cpp", "src/a.h"}},
        // The rule ends at its line break; phony rules may follow.
        {"build/a.o: src/a.cpp src/a.h\n\nsrc/a.h:\n", {"src/a.cpp", "src/a.h"}},
        {"build/a.o:\n", {}},
    };
    for (const Case& c : cases) {
        mProject.Write("build/a.d", c.text);
        // The entry already present shows that names are appended and that the caller's own are
        // kept.
        Strings out = {"kept"};
        EXPECT_TRUE(Compiler::GetDependencies(out, "build/a.o")) << c.text;
        Strings expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(expected, out) << c.text;
    }
}

// What a compile killed by a signal or a full disk leaves behind, and rules
// about something else: nothing is appended.
TEST_F(DependencyTest, IncompleteOrForeignRuleGivesNothing) {
    // A text without its final line break, or ending in a continuation, may have lost names, and
    // "src/a" may be half of "src/a.cpp"; using it would hide a dependency. The other cases lack a
    // target or colon, or name another object. The bare "a.o:" is refused although "build/a.o:" is
    // accepted, because a short name has to be confirmed by the source that follows and here there
    // is none.
    const char* const cases[] = {
        "",
        "\n",
        "build/a.o: src/a.cpp src/a.h",
        "build/a.o: src/a.cpp src/a.h \\\n",
        "build/a.o: src/a.cpp src/a.h \\",
        "build/a.o: src/a.cpp \\\n src/a",
        "build/a.o",
        "build/a.o src/a.cpp\n",
        ": src/a.cpp\n",
        "build/b.o: src/a.cpp\n",
        "b.o: src/a.cpp\n",
        "a.o:\n",
    };
    for (const char* text : cases) {
        mProject.Write("build/a.d", text);
        Strings out = {"kept"};
        EXPECT_FALSE(Compiler::GetDependencies(out, "build/a.o")) << text;
        EXPECT_EQ(Strings({"kept"}), out) << text;
    }
}

// Repeated names are not merged, so a caller that reuses its list has to clear it first.
TEST_F(DependencyTest, AppendsAgainOnEveryCall) {
    mProject.Write("build/a.d", "build/a.o: src/a.cpp src/a.h\n");
    Strings out;
    Compiler::GetDependencies(out, "build/a.o");
    Compiler::GetDependencies(out, "build/a.o");
    EXPECT_EQ(Strings({"src/a.cpp", "src/a.h", "src/a.cpp", "src/a.h"}), out);
}

TEST_F(DependencyTest, DependencyFileSitsBesideTheObject) {
    // The last dot of build/x.y/a is in the directory name, so the path is cut to build/x and the
    // file is build/x.d, the same name Compile passes to the compiler for that object.
    mProject.Write("build/x.d", "build/x.y/a: src/a.cpp\n");
    Strings out;
    EXPECT_TRUE(Compiler::GetDependencies(out, "build/x.y/a"));
    EXPECT_EQ(Strings({"src/a.cpp"}), out);
}

TEST_F(DependencyTest, MissingOrUnreadableFileGivesNothing) {
    Strings out = {"kept"};
    // A missing file is an ordinary false and not an exception, unlike an object name without a
    // dot, which throws.
    EXPECT_FALSE(Compiler::GetDependencies(out, "build/a.o"));
    mProject.MakeDirectory("build/b.d");  // exists but cannot be read as a file
    EXPECT_FALSE(Compiler::GetDependencies(out, "build/b.o"));
    EXPECT_EQ(Strings({"kept"}), out);
}

TEST_F(DependencyTest, RejectsObjectWithoutExtension) {
    Strings out;
    testing::internal::CaptureStderr();
    try {
        Compiler::GetDependencies(out, "build/a");
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Compiler::GetDependencies(): invalid object file specified", error.what());
    }
    EXPECT_EQ("Invalid object file: build/a\n", testing::internal::GetCapturedStderr());
}

// ---------------------------------------------------------------- linking

struct LinkCase {
    Compiler::Target target;
    bool debug;
    Strings objects;
    // Bare names; the command shows them as -lfoo in the order given.
    Strings libraries;
    // These end the link command and are passed on unfiltered: -mwindows appears under the ELF
    // rules too.
    Strings linkerParams;
    // One line per tool run. Executables and ELF libraries need one, a Windows library three.
    Strings expected;
};

// Replaces the shared link settings with those of one case. The two lists are cleared before the
// adding, because adding appends and a case with an empty list would otherwise inherit the
// previous one.
void UseSettings(const LinkCase& c) {
    Compiler::SetTarget(c.target);
    Compiler::SetDebug(c.debug);
    Compiler::ClearLibraries();
    Compiler::AddLibraries(c.libraries);
    Compiler::ClearLinkerParameters();
    Compiler::AddLinkerParameters(c.linkerParams);
}

TEST_F(FakeToolchainTest, ExecutableLinkArgumentLists) {
    const Strings objects = {"build/a.o", "build/app__main.o"};
    // Libraries come after the objects because linkers search archives for symbols still
    // unresolved at that point. The ELF rules add a run path: the loader replaces $ORIGIN by the
    // directory of the running program, so bin/ itself and the neighbouring lib/ are searched
    // wherever the tree lies. Under the Windows rules -o still says bin/app, without ".exe".
    const LinkCase cases[] = {
        {Compiler::TARGET_ELF,
         false,
         objects,
         {},
         {},
         {"c++ -O2 -o bin/app build/a.o build/app__main.o -L./lib "
          "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}},
        {Compiler::TARGET_ELF,
         true,
         objects,
         {"foo", "bar"},
         {"-mwindows", "-s"},
         {"c++ -g -o bin/app build/a.o build/app__main.o -L./lib -lfoo -lbar "
          "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib -mwindows -s"}},
        {Compiler::TARGET_ELF,
         false,
         {},
         {},
         {},
         {"c++ -O2 -o bin/app -L./lib -Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}},
        {Compiler::TARGET_WINDOWS,
         false,
         objects,
         {},
         {},
         {"c++ -O2 -o bin/app build/a.o build/app__main.o -L./lib"}},
        {Compiler::TARGET_WINDOWS,
         true,
         objects,
         {"foo"},
         {"-mwindows"},
         {"c++ -g -o bin/app build/a.o build/app__main.o -L./lib -lfoo -mwindows"}},
        {Compiler::TARGET_WINDOWS, false, {}, {}, {}, {"c++ -O2 -o bin/app -L./lib"}},
    };
    for (const LinkCase& c : cases) {
        mWrappers->ClearLog();
        UseSettings(c);
        EXPECT_TRUE(Compiler::LinkExecutable(c.objects, "app"));
        EXPECT_EQ(c.expected, Calls());
    }
}

TEST_F(FakeToolchainTest, ExecutableLinkReportsTheLinkersStatus) {
    mWrappers->Fail("c++");
    EXPECT_FALSE(Compiler::LinkExecutable({"build/a.o"}, "app"));
}

TEST_F(FakeToolchainTest, ElfLibraryLinkArgumentLists) {
    // Unlike for an executable, -O2 or -g comes after the libraries. The soname is the bare file
    // name, without bin/, so the loader looks it up along the run path instead of at a fixed
    // place.
    const LinkCase cases[] = {
        {Compiler::TARGET_ELF,
         false,
         {"build/m.o"},
         {},
         {},
         {"c++ -shared -o bin/libutil.so build/m.o -L./lib -O2 "
          "-Wl,-soname,libutil.so -Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}},
        {Compiler::TARGET_ELF,
         true,
         {"build/m.o", "build/n.o"},
         {"foo", "bar"},
         {"-mwindows", "-s"},
         {"c++ -shared -o bin/libutil.so build/m.o build/n.o -L./lib -lfoo -lbar -g "
          "-Wl,-soname,libutil.so -Wl,-rpath,$ORIGIN:$ORIGIN/../lib -mwindows -s"}},
        {Compiler::TARGET_ELF,
         false,
         {},
         {},
         {},
         {"c++ -shared -o bin/libutil.so -L./lib -O2 "
          "-Wl,-soname,libutil.so -Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}},
    };
    for (const LinkCase& c : cases) {
        mWrappers->ClearLog();
        UseSettings(c);
        EXPECT_TRUE(Compiler::LinkLibrary(c.objects, "util"));
        EXPECT_EQ(c.expected, Calls());
    }
}

TEST_F(FakeToolchainTest, ElfLibraryIsLinkedIntoLibThroughARelativeLink) {
    ASSERT_TRUE(Compiler::LinkLibrary({"build/m.o"}, "util"));
    char target[256] = {};
    // readlink adds no terminator. The zeroed array and the one byte held back leave a NUL after
    // the text, which EXPECT_STREQ needs. A failure returns -1 and stops the test here.
    ASSERT_GT(readlink("lib/libutil.so", target, sizeof target - 1), 0);
    // The target is relative to lib/, where the link lies, so the link survives moving the whole
    // tree.
    EXPECT_STREQ("../bin/libutil.so", target);
    EXPECT_TRUE(mProject.Exists("bin/libutil.so"));
}

TEST_F(FakeToolchainTest, FailedElfLibraryLinkMakesNoLink) {
    mWrappers->Fail("c++");
    EXPECT_FALSE(Compiler::LinkLibrary({"build/m.o"}, "util"));
    // The link is made after the linker has succeeded, so a failed link leaves no name in lib/
    // that points to a file that was not built.
    EXPECT_FALSE(mProject.Exists("lib/libutil.so"));
}

TEST(CompilerLinkTest, VersionedElfLibraryHasItsSonameAndLinkNames) {
    Compiler::Settings settings;
    settings.target = Compiler::TARGET_ELF;
    settings.libraries = {"foo"};
    settings.linkerParameters = {"-s"};
    // Of version 2.10.3 the file name carries the whole and the soname just the first number,
    // libutil.so.2. Programs linked against it therefore accept a later 2.x.y file under the same
    // soname.
    Compiler::Link link = Compiler::LibraryLink(settings, {"build/m.o"}, "util", "2.10.3");
    ASSERT_EQ(1u, link.commands.size());
    EXPECT_EQ(
        "c++ -shared -o bin/libutil.so.2.10.3 build/m.o -L./lib -lfoo -O2 "
        "-Wl,-soname,libutil.so.2 -Wl,-rpath,$ORIGIN:$ORIGIN/../lib -s",
        Compiler::CommandLine(link.commands[0]));
    // A chain of relative links in lib/, the real file in bin/.
    std::vector<std::pair<std::string, std::string>> links;
    // Copied into pairs, which can be compared and printed as a whole list.
    for (const Compiler::SymbolicLink& l : link.links) links.push_back({l.path, l.target});
    // Followed from the end, lib/libutil.so leads to libutil.so.2, that to libutil.so.2.10.3, and
    // that to the file in bin/. Targets inside lib/ need no directory, since a relative link
    // starts from its own.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"lib/libutil.so.2.10.3", "../bin/libutil.so.2.10.3"},
                  {"lib/libutil.so.2", "libutil.so.2.10.3"},
                  {"lib/libutil.so", "libutil.so.2"}}),
              links);
    // The real file is listed first, then the links in the order above.
    EXPECT_EQ(Strings({"bin/libutil.so.2.10.3", "lib/libutil.so.2.10.3", "lib/libutil.so.2",
                       "lib/libutil.so"}),
              link.outputs);

    // Without a version, one link; the Windows rules have no versioned names.
    Compiler::Link plain = Compiler::LibraryLink(settings, {}, "util");
    ASSERT_EQ(1u, plain.links.size());
    EXPECT_EQ("lib/libutil.so", plain.links[0].path);
    EXPECT_EQ("../bin/libutil.so", plain.links[0].target);
    settings.target = Compiler::TARGET_WINDOWS;
    Compiler::Link windows = Compiler::LibraryLink(settings, {}, "util", "2.10.3");
    // The version passed in is ignored here: plain names and no links.
    EXPECT_EQ(Strings({"bin/util.dll", "lib/libutil.a"}), windows.outputs);
    EXPECT_TRUE(windows.links.empty());
}

TEST(CompilerLinkTest, StaticLibraryIsAFreshArchiveUnderBothRuleSets) {
    // No settings are passed, so the command cannot depend on the target.
    Compiler::Link link = Compiler::StaticLibraryLink({"build/a.o", "build/b.o"}, "util");
    ASSERT_EQ(1u, link.commands.size());
    EXPECT_EQ("ar rcs lib/libutil.a build/a.o build/b.o", Compiler::CommandLine(link.commands[0]));
    EXPECT_EQ(Strings({"lib/libutil.a"}), link.outputs);
    // Removed first: "ar r" would keep members no longer listed.
    EXPECT_EQ(Strings({"lib/libutil.a"}), link.staleOutputs);
    EXPECT_TRUE(link.links.empty());
    // The same path as the import library of a Windows DLL called util, so the two cannot exist
    // side by side under the Windows rules.
    EXPECT_EQ("lib/libutil.a", Compiler::GetStaticLibraryFileForName("util"));
}

TEST(CompilerLinkTest, LibraryVersionsAreThreeNumbers) {
    for (const char* good : {"1.2.3", "0.0.0", "10.200.3000"})
        EXPECT_TRUE(Compiler::IsLibraryVersion(good)) << good;
    // Exactly three groups of digits are accepted. An empty group, a fourth number, a sign or even
    // a trailing blank is refused, so the text can go into file names unchanged.
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "1.2.x", "a.b.c", "1.2.3 ", "-1.2.3"})
        EXPECT_FALSE(Compiler::IsLibraryVersion(bad)) << bad;
}

TEST_F(FakeToolchainTest, WindowsLibraryLinkArgumentLists) {
    // The three steps depend on each other: dlltool writes a definition file from the objects,
    // dllwrap links the DLL with it, and dlltool makes the import library from the same file. The
    // settings affect the middle step alone.
    const LinkCase cases[] = {
        {Compiler::TARGET_WINDOWS,
         false,
         {"build/m.o"},
         {},
         {},
         {"dlltool --output-def build/util.def --export-all-symbols --kill-at build/m.o",
          "dllwrap --driver-name c++ --def build/util.def -o bin/util.dll build/m.o -L./lib -O2",
          "dlltool --dllname util.dll --def build/util.def --output-lib lib/libutil.a"}},
        {Compiler::TARGET_WINDOWS,
         true,
         {"build/m.o", "build/n.o"},
         {"foo"},
         {"-mwindows"},
         {"dlltool --output-def build/util.def --export-all-symbols --kill-at build/m.o build/n.o",
          "dllwrap --driver-name c++ --def build/util.def -o bin/util.dll build/m.o build/n.o "
          "-L./lib -lfoo -g -mwindows",
          "dlltool --dllname util.dll --def build/util.def --output-lib lib/libutil.a"}},
        {Compiler::TARGET_WINDOWS,
         false,
         {},
         {},
         {},
         {"dlltool --output-def build/util.def --export-all-symbols --kill-at",
          "dllwrap --driver-name c++ --def build/util.def -o bin/util.dll -L./lib -O2",
          "dlltool --dllname util.dll --def build/util.def --output-lib lib/libutil.a"}},
    };
    for (const LinkCase& c : cases) {
        mWrappers->ClearLog();
        // The first step writes its definition file to build/, so that directory has to exist.
        mProject.MakeDirectory("build");
        mProject.Write("build/keep", "");
        UseSettings(c);
        EXPECT_TRUE(Compiler::LinkLibrary(c.objects, "util"));
        EXPECT_EQ(c.expected, Calls());
        EXPECT_TRUE(mProject.Exists("bin/util.dll"));
        EXPECT_TRUE(mProject.Exists("lib/libutil.a"));
        // The definition file is needed just between the steps and is removed after the last one.
        EXPECT_FALSE(mProject.Exists("build/util.def"));
    }
}

TEST_F(FakeToolchainTest, WindowsLibraryLinkStopsAtTheFirstFailingStep) {
    Compiler::SetTarget(Compiler::TARGET_WINDOWS);
    mProject.Write("build/keep", "");

    // Step 1: the definition file is left as it was.
    mProject.Write("build/util.def", "earlier");
    // Since dlltool is also the third tool, failing it outright stops the link at its first use;
    // the single logged call shows that nothing ran after it.
    mWrappers->Fail("dlltool");
    EXPECT_FALSE(Compiler::LinkLibrary({"build/m.o"}, "util"));
    EXPECT_EQ(1u, Calls().size());
    EXPECT_EQ("earlier", mProject.Read("build/util.def"));

    // Step 2: the definition file goes, step 3 never runs.
    mWrappers->StopFailing("dlltool");
    mWrappers->Fail("dllwrap");
    mWrappers->ClearLog();
    EXPECT_FALSE(Compiler::LinkLibrary({"build/m.o"}, "util"));
    EXPECT_EQ(2u, Calls().size());
    // From the second step on the definition file is cleaned up even on failure, and that includes
    // the "earlier" file which the first step has now replaced.
    EXPECT_FALSE(mProject.Exists("build/util.def"));
    EXPECT_FALSE(mProject.Exists("lib/libutil.a"));
}

TEST_F(FakeToolchainTest, WindowsImportLibraryFailureKeepsTheDll) {
    Compiler::SetTarget(Compiler::TARGET_WINDOWS);
    mProject.Write("build/keep", "");
    // dlltool runs in steps one and three. Failing it by this argument, which just the third step
    // passes, lets the first two succeed.
    FailAt("dlltool", "--output-lib");
    EXPECT_FALSE(Compiler::LinkLibrary({"build/m.o"}, "util"));
    EXPECT_EQ(3u, Calls().size());
    EXPECT_FALSE(mProject.Exists("build/util.def"));
    // LinkLibrary returns false although the DLL is complete, so a false result does not mean that
    // bin/ is unchanged.
    EXPECT_TRUE(mProject.Exists("bin/util.dll"));
}

}  // namespace
