/*
 * Tests how one module is named, checked, planned, compiled, given glue code, published and
 * cleaned, mostly by running the real compiler in a temporary project. A test writes sources
 * through mProject and passes a Module to BuildQuietly or BuildLogged, which return the console
 * text and set a result: 0 after work was done, 1 after a failure, 2 when everything was up to
 * date. The commands that ran are then read from Calls(), emptied by mWrappers->ClearLog(), and
 * error output from mStderr. A Module keeps its first result, so a test makes a fresh one wherever
 * a new decision is wanted.
 */
#include "kivbuild/Module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KivFramework.h"
#include "TestSupport.h"
#include "ToolchainFixture.h"
#include "kivbuild/Builder.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"

namespace {

using kivbuild::Compiler;
using kivbuild::Filesystem;
using kivbuild::Module;
using kivbuild_test::TempProject;
using kivbuild_test::ToolchainFixture;
using kivbuild_test::WriteDeclaredProcessModule;
using Strings = std::vector<std::string>;

// Tests date files by small offsets from it: T + 99 and T - 99 fall in the same second as T, so a
// comparison in whole seconds could not tell them apart.
const long long T = 1700000000123456789LL;  // an object's time, mid-second

// Modules compiled by the real compiler.
class ModuleTest : public ToolchainFixture {
protected:
    // Takes the path form, "a/b" and not "a::b". The source does not include its header, and the
    // header declares nothing but f(), so such a module compiles on its own while glue for it
    // cannot: the New() that glue calls is not there.
    void WritePlainModule(const std::string& path) {
        mProject.Write("src/" + path + ".h", "int f();\n");
        mProject.Write("src/" + path + ".cpp", "int f() { return 1; }\n");
    }
};

// ---------------------------------------------------------------- names

TEST_F(ModuleTest, NamesInThreeForms) {
    // With a single component the two forms of the name are the same.
    Module plain("b", false, "f", 1);
    EXPECT_EQ("b", plain.GetName());
    EXPECT_EQ("b", plain.GetNameWithUnderscores());

    // Each "::" becomes one underscore, so a::b::c gives a_b_c, and files of nested modules lie
    // side by side in build/ without subdirectories.
    Module nested("a::b::c", true, "f", 1);
    nested.SetExecutable(true);
    EXPECT_EQ("a::b::c", nested.GetName());
    EXPECT_EQ("a_b_c", nested.GetNameWithUnderscores());
    // The list starts with an entry to show that GetObjects appends and leaves what the caller has
    // already gathered. The module's own object comes before its glue object.
    Strings objects = {"first"};
    nested.GetObjects(objects, Compiler::Settings());
    EXPECT_EQ(Strings({"first", "build/a_b_c.o", "build/a_b_c__autogen.o"}), objects);

    // Either flag alone is enough for a glue object; the plain module below, with neither, lists
    // just its own.
    Module testable("t", false, "f", 1);
    testable.SetTestable(true);
    Strings testableObjects;
    testable.GetObjects(testableObjects, Compiler::Settings());
    EXPECT_EQ(Strings({"build/t.o", "build/t__autogen.o"}), testableObjects);
    Strings plainObjects;
    plain.GetObjects(plainObjects, Compiler::Settings());
    EXPECT_EQ(Strings({"build/b.o"}), plainObjects);
}

TEST_F(ModuleTest, FilesFollowThePathAndUnderscoreForms) {
    WriteDeclaredProcessModule(mProject, "a/b/c", "a::b::c");
    Module module("a::b::c", true, "f", 1);
    module.SetExecutable(true);
    // Result 0 means that something was compiled and nothing failed.
    int result;
    std::string console = BuildQuietly(module, result);
    EXPECT_EQ(0, result) << mStderr;
    EXPECT_EQ("Compiling a::b::c...\n", console);
    // The module's own object is compiled first, then its glue. Only the first command asks for a
    // dependency file (-Wp,-MD), which later decides whether the object is out of date. The source
    // keeps its path with slashes, while the outputs use the underscore form.
    EXPECT_EQ(Strings({"c++ -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/a_b_c.d "
                       "-c src/a/b/c.cpp -o build/a_b_c.o",
                       "c++ -O2 -DNDEBUG -fPIC -I./src "
                       "-c build/a_b_c__autogen.cpp -o build/a_b_c__autogen.o"}),
              Calls());
    for (const char* file : {"build/a_b_c.o", "build/a_b_c.d", "build/a_b_c__autogen.cpp",
                             "build/a_b_c__autogen.o", "include/a/b/c.h"})
        EXPECT_TRUE(mProject.Exists(file)) << file;
    // The module is public, so its header is copied to include/ under the same path, unchanged.
    EXPECT_EQ(mProject.Read("src/a/b/c.h"), mProject.Read("include/a/b/c.h"));
}

TEST_F(ModuleTest, RequiredListsAreAppended) {
    Module module("m", false, "f", 1);
    module.AddRequiredHeader("h1");
    module.AddRequiredHeader("h2");
    module.AddRequiredLibrary("l1");
    // Both lists begin with a foreign entry, which must stay in front of the module's own, and
    // those keep the order in which they were added.
    Strings headers = {"x"}, libraries = {"y"};
    module.GetRequiredHeaders(headers);
    module.GetRequiredLibraries(libraries);
    EXPECT_EQ(Strings({"x", "h1", "h2"}), headers);
    EXPECT_EQ(Strings({"y", "l1"}), libraries);
    EXPECT_FALSE(module.Document());
    EXPECT_FALSE(module.Document());
}

// ---------------------------------------------------------------- check

// A module may lack its source (header-only code) or its header (a main
// file, a test), but not both; glue includes the header, so a module with
// glue needs it. Sources and headers may have any of their extensions.
TEST_F(ModuleTest, CheckReportsEachMissingFileOnStandardError) {
    // Other source extensions are accepted too, but the message names just the .cpp path. The
    // prefix is the build file and line given to the Module's constructor.
    const std::string sourceMissing =
        "src/KivBuildfile:7: Source file missing for module a::b.\n"
        "src/KivBuildfile:7: looked for src/a/b.cpp\n";
    const std::string headerMissing =
        "src/KivBuildfile:7: Header file missing for module a::b.\n"
        "src/KivBuildfile:7: looked for src/a/b.h\n";
    // An empty messages string also means that Check() must pass. When both files are missing, the
    // complaint about the source comes before the one about the header.
    struct Case {
        Strings files;
        bool glue;
        std::string messages;
    } cases[] = {
        {{"src/a/b.cpp", "src/a/b.h"}, false, ""},
        {{"src/a/b.h"}, false, ""},
        {{"src/a/b.cpp"}, false, ""},
        {{"src/a/b.cc"}, false, ""},
        {{"src/a/b.cxx", "src/a/b.hpp"}, true, ""},
        {{"src/a/b.c", "src/a/b.hh"}, false, ""},
        {{"src/a/b.hxx"}, true, ""},
        {{"src/a/b.cpp"}, true, headerMissing},
        {{}, false, sourceMissing + headerMissing},
        {{}, true, sourceMissing + headerMissing},
        {{"src/a/b.C", "src/a/b.H", "src/a/b.cpp.bak"}, false, sourceMissing + headerMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.files));
        // A project for each case, so that files of an earlier case cannot satisfy the check of a
        // later one.
        TempProject project;
        for (const std::string& file : c.files) project.Write(file, "");
        Module module("a::b", false, "src/KivBuildfile", 7);
        // The testable flag stands in for glue here: with only src/a/b.cpp present, the check
        // passes without it and reports the missing header with it.
        module.SetTestable(c.glue);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool first = module.Check();
        project.Write("src/a/b.cpp", "");  // the stored result stays
        project.Write("src/a/b.h", "");
        bool second = module.Check();
        // Covers both calls, so a second call that repeated its messages would double the text and
        // fail the comparison below.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.messages, err);
        // A check that fails must say why, and one that passes must stay silent.
        EXPECT_EQ(c.messages.empty(), first);
        EXPECT_EQ(first, second);
    }
}

// The glue names C++ symbols after the module; other modules may be called
// whatever their files are called.
TEST_F(ModuleTest, GlueNeedsANameOfIdentifiers) {
    // The message quotes the component that is at fault, not the whole name: for a::format-test
    // that is "format-test", since "a" is an identifier.
    const struct {
        const char* name;
        bool glue;
        std::string messages;
    } cases[] = {
        {"a::format-test", false, ""},
        {"a::format-test", true,
         "src/KivBuildfile:7: Module a::format-test is executable or testable, so its "
         "name must be made of C++ identifiers, and \"format-test\" is not one.\n"},
        {"3rd-party::App", true,
         "src/KivBuildfile:7: Module 3rd-party::App is executable or testable, so its "
         "name must be made of C++ identifiers, and \"3rd-party\" is not one.\n"},
        {"a::App", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempProject project;
        Module module(c.name, false, "src/KivBuildfile", 7);
        std::string path = "src/" + std::string(c.name);
        // Turns a::format-test into src/a/format-test. The search starts from the front each time
        // and ends because each replacement removes one "::".
        for (std::string::size_type at; (at = path.find("::")) != std::string::npos;)
            path.replace(at, 2, "/");
        // Both files exist, so the name is the only thing left for Check() to reject.
        project.Write(path + ".cpp", "");
        project.Write(path + ".h", "");
        module.SetTestable(c.glue);
        testing::internal::CaptureStderr();
        bool passed = module.Check();
        EXPECT_EQ(c.messages, testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.messages.empty(), passed);
    }
}

// ---------------------------------------------------------------- out of date

// After a build with the real compiler, one change each: an object is made
// again when, and only when, what it is made of is no longer what it was
// made from, whatever the files' times say.
TEST_F(ModuleTest, OutOfDateDecisions) {
    // The source includes the header, which puts src/a.h into the dependency file the compiler
    // writes; the header cases below rely on that.
    const char* const SOURCE = "#include \"a.h\"\nint a() { return 1; }\n";
    const char* const HEADER = "int a();\n";
    auto write = [this](const std::string& path, const std::string& text) {
        mProject.Write(path, text);
    };
    // The result of std::remove is ignored on purpose, since the loop below also removes files
    // that a case may never have made.
    auto remove = [this](const std::string& path) {
        std::remove((mProject.Path() + "/" + path).c_str());
    };
    // Each change is made after a good build; compiles tells whether a progress line must follow,
    // and result is that of the next build. The cases that spoil build/a.d expect a compile,
    // because a list that may be cut short cannot prove that the object is current: even a
    // complete-looking rule without its final line break counts as unfinished. Prefixing "build/"
    // to the file turns its rule from a.o into build/a.o, and both names are accepted.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool compiles;
        int result;
    } cases[] = {
        {"nothing changed", [] {}, false, 2},
        {"source touched", [&] { mProject.SetTime("src/a.cpp", T + 99); }, false, 2},
        {"header touched into the past", [&] { mProject.SetTime("src/a.h", T - 99); }, false, 2},
        // OSTree, Flatpak and archives made with a fixed epoch date files 0.
        {"header dated 0", [&] { mProject.SetTime("src/a.h", 0); }, false, 2},
        {"source edited", [&] { write("src/a.cpp", std::string(SOURCE) + "int b;\n"); }, true, 0},
        {"header edited", [&] { write("src/a.h", "int a(); \n"); }, true, 0},
        {"header restored to an older copy, with an older time",
         [&] {
             // Builds once with the edited header, so the object is made from the edit. Putting
             // the first text back with the time T - 99 then makes the header older than the
             // object although its content differs from what was compiled; comparing times would
             // wrongly keep the object.
             write("src/a.h", "int a(); \n");
             int result;
             BuildQuietly(*std::make_unique<Module>("a", false, "f", 1), result);
             write("src/a.h", HEADER);
             mProject.SetTime("src/a.h", T - 99);
         },
         true, 0},
        {"unlisted file edited", [&] { write("src/b.h", "int b();\n"); }, false, 2},
        {"listed header missing", [&] { remove("src/a.h"); }, true, 1},
        {"object missing", [&] { remove("build/a.o"); }, true, 0},
        {"object changed behind kivbuild's back", [&] { write("build/a.o", "object"); }, true, 0},
        {"record lost", [&] { remove("build/.kivbuild_record"); }, true, 0},
        {"dependency file missing", [&] { remove("build/a.d"); }, true, 0},
        // The compiler's preprocessor names the rule after the source.
        {"rule named after the object",
         [&] { write("build/a.d", "build/" + mProject.Read("build/a.d")); }, false, 2},
        // A compile cut short leaves the object of older sources beside a
        // dependency file that is not whole.
        {"empty dependency file", [&] { write("build/a.d", ""); }, true, 0},
        {"empty dependency list", [&] { write("build/a.d", "build/a.o:\n"); }, true, 0},
        {"source not listed", [&] { write("build/a.d", "build/a.o: src/a.h\n"); }, true, 0},
        {"dangling continuation", [&] { write("build/a.d", "build/a.o: src/a.cpp \\\n"); }, true,
         0},
        {"no final line break", [&] { write("build/a.d", "build/a.o: src/a.cpp src/a.h"); }, true,
         0},
        {"rule about another object", [&] { write("build/a.d", "build/b.o: src/a.cpp\n"); }, true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes outputs and records as well as the src/b.h that one case adds, so each case
        // starts with a full build and inherits nothing from the one before.
        for (const char* made : {"build/a.o", "build/a.d", "build/.kivbuild_record",
                                 "build/.kivbuild_dependencies", "src/b.h"})
            remove(made);
        write("src/a.cpp", SOURCE);
        write("src/a.h", HEADER);
        // Writing a file gives it the current time, so the times are set after both writes.
        for (const char* file : {"src/a.cpp", "src/a.h"}) mProject.SetTime(file, T);
        int result;
        // A temporary Module, because one that has been built would hand back its stored result
        // instead of looking at the change.
        BuildQuietly(*std::make_unique<Module>("a", false, "f", 1), result);
        ASSERT_EQ(0, result) << mStderr;

        c.change();
        Module module("a", false, "f", 1);
        std::string console = BuildQuietly(module, result);
        // A missing listed header also shows the progress line: the compile is attempted and then
        // fails with result 1.
        EXPECT_EQ(c.compiles ? "Compiling a...\n" : "", console);
        EXPECT_EQ(c.result, result) << mStderr;
        // After a failed compile there is no current object, so the check for a quiet second build
        // does not apply.
        if (c.result == 1) continue;
        // Whatever the change was, the build after it must leave the object and its records in
        // agreement, or the module would be compiled again on each run.
        Module again("a", false, "f", 1);
        EXPECT_EQ("", BuildQuietly(again, result)) << "up to date after it";
    }
}

// ---------------------------------------------------------------- progress

TEST_F(ModuleTest, ProgressLineWithoutLogging) {
    WritePlainModule("a");
    Module module("a", false, "f", 1);
    int result;
    EXPECT_EQ("Compiling a...\n", BuildQuietly(module, result));
    EXPECT_EQ(0, result);
    EXPECT_EQ("", mStderr);
}

TEST_F(ModuleTest, ProgressLinesWhileLogging) {
    // While logging, the console line gets a suffix that tells whether warnings or errors went to
    // the log; a failure also adds an empty line.
    struct Case {
        const char* source;
        int result;
        std::string console;
    } cases[] = {
        {"int f() { return 1; }\n", 0, "Compiling m...\n"},
        {"#warning watch out\nint f() { return 1; }\n", 0, "Compiling m... (warnings logged)\n"},
        {"int f() { return }\n", 1, "Compiling m... (errors logged)\n\n"},
    };
    for (const Case& c : cases) {
        mProject.Write("src/m.h", "int f();\n");
        mProject.Write("src/m.cpp", c.source);
        // Without its object the module has to be compiled, whatever the case before left behind.
        std::remove((mProject.Path() + "/build/m.o").c_str());
        Module module("m", false, "f", 1);
        int result;
        EXPECT_EQ(c.console, BuildLogged(module, result)) << c.source;
        EXPECT_EQ(c.result, result);
        std::string log = mProject.Read("kivbuild.log");
        // The log starts with the bare progress line; the suffix about warnings or errors appears
        // on the console only.
        EXPECT_EQ(0u, log.find("Compiling m...\n")) << log;
        EXPECT_EQ('\n', log.back());
        // Compares two truths: the log holds just the progress line and an empty line exactly when
        // the console line has no suffix. With a warning or an error it must hold more, namely
        // what the compiler said.
        EXPECT_EQ(c.console == "Compiling m...\n", log == "Compiling m...\n\n") << log;
    }
}

TEST_F(ModuleTest, SecondBuildReturnsTheStoredResultSilently) {
    mProject.Write("src/m.h", "int f();\n");
    mProject.Write("src/m.cpp", "int f() { return }\n");
    // Public, so that publishing the header can be seen even though the compile fails.
    Module module("m", true, "f", 1);
    int first;
    BuildQuietly(module, first);
    EXPECT_EQ(1, first);
    // Published while planning, before any compile that could read the copy.
    EXPECT_TRUE(mProject.Exists("include/m.h"));

    // The source is now good, so a second real build would succeed. That the same Module still
    // returns 1 shows that it did not try again.
    mProject.Write("src/m.cpp", "int f() { return 1; }\n");
    // Drops the call of the first build, so that an empty Calls() below speaks for the second
    // alone.
    mWrappers->ClearLog();
    int second;
    EXPECT_EQ("", BuildQuietly(module, second));
    EXPECT_EQ("", mStderr);
    EXPECT_EQ(1, second);
    EXPECT_TRUE(Calls().empty());
}

// ---------------------------------------------------------------- launcher

// The launcher and the map of the project root go into the command that
// runs, but not into the one the record compares, nor into the database.
TEST_F(ModuleTest, UnrecordedPartsRunButNeitherCountNorGetListed) {
    WritePlainModule("a");
    mProject.SetTime("src/a.cpp", T - 10);
    mProject.SetTime("src/a.h", T - 10);
    // The object is a plain text file: nothing is compiled in this test, and only its hash and the
    // record's entry decide. The dependency file is written by hand to name both inputs.
    mProject.Write("build/a.o", "object");
    mProject.SetTime("build/a.o", T);
    mProject.Write("build/a.d", "build/a.o: src/a.cpp src/a.h\n");
    Compiler::SetTarget(Compiler::TARGET_ELF);
    Compiler::Settings plain;
    plain.debug = true;
    plain.target = Compiler::TARGET_ELF;
    // The command in its bare form, made from settings without launcher or project root. It is
    // what the record holds and what the expectations below are derived from.
    const Compiler::Command recorded =
        Compiler::CompileCommand(plain, "src/a.cpp", "build/a.o", true);
    // With recordKnown false the record stays empty, so the object's origin is unknown and it must
    // be compiled, although the files are the same as in the other cases.
    struct Case {
        const char* what;
        Strings launcher;
        bool recordKnown;
        bool compiles;
    } cases[] = {
        {"a launcher switched on", {"ccache", "distcc"}, true, false},
        {"no launcher", {}, true, false},
        {"a launcher, command unknown", {"ccache"}, false, true},
    };
    for (const Case& c : cases) {
        // Declared before the plan, which is given its address, so that the record outlives the
        // plan.
        kivbuild::BuildRecord record;
        kivbuild::Plan plan;
        plan.UseRecord(&record);
        if (c.recordKnown) {
            // As the build that made the object left it.
            kivbuild::BuildRecord::Entry made;
            // An entry ties the object to three things: the text of its command, the hash of its
            // own content and a digest of its inputs. The inputs are those that build/a.d lists;
            // if one of the three did not match, the module would count as out of date.
            made.commandText = kivbuild::BuildRecord::CommandText(recorded);
            ASSERT_TRUE(kivbuild::ContentHash::OfFile("build/a.o", made.hash));
            made.inputs = plan.Digest(kivbuild::Plan::Step(), {"src/a.cpp", "src/a.h"});
            record.Set("build/a.o", made);
        }
        Compiler::Settings settings = plain;
        // These two settings are the only difference from the recorded command. If they counted,
        // the first case would come out as a compile.
        settings.unrecorded.launcher = c.launcher;
        settings.unrecorded.projectRoot = mProject.Path();
        Module module("a", false, "f", 1);
        // Only plans and runs nothing: 2 says that the module is up to date, 0 that work was put
        // into the plan.
        const kivbuild::Plan::Work& work = module.AddToPlan(plan, settings);
        EXPECT_EQ(c.compiles ? 0 : 2, work.result) << c.what;
        // The expected database has one entry, with the bare command less its dependency output.
        // It is the same in all three cases, so a module that needs no compile is listed too.
        kivbuild::CompilationDatabase listed;
        listed.Add({Filesystem::GetWorkingDirectory(), Compiler::WithoutDependencyOutput(recorded),
                    "src/a.cpp", "build/a.o"});
        EXPECT_EQ(listed.Text(), plan.CompileCommands().Text()) << c.what;
        if (!c.compiles) continue;
        // The step carries both forms: recordedCommand to be remembered and compared, and command,
        // which RunCommand derives from it with the launcher and the root map, to be executed.
        const kivbuild::Plan::Step& step = work.items.at(0)->steps.at(0);
        EXPECT_EQ(recorded, step.recordedCommand) << c.what;
        EXPECT_EQ(Compiler::RunCommand(settings, recorded), step.command) << c.what;
    }
}

// ---------------------------------------------------------------- glue

// Runs the module's glue step under symbolBase on its own; the item's end.
kivbuild::BuildStates::State RunGlueStep(const Module& module, const std::string& symbolBase) {
    kivbuild::Plan plan;
    // The item takes the place of a module's own compile but gets the glue step alone, so Calls()
    // shows just that command.
    kivbuild::Plan::ItemPtr item = plan.AddCompile(symbolBase);
    Compiler::Settings settings;
    settings.target = Compiler::TARGET_ELF;
    item->steps.push_back(module.GlueStep(plan, settings, symbolBase, ""));
    // Output is captured and dropped, which keeps the compiler's messages for glue that fails on
    // purpose out of the test's own output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kivbuild::Builder::RunOneAtATime(plan);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return kivbuild::RunContext::Current().States().StateOf(*item);
}

TEST_F(ModuleTest, GlueTextForEachFlag) {
    WriteDeclaredProcessModule(mProject, "a/b/c", "a::b::c");
    // The module's header is included by its path form. The glue declares KIV__StartProcess
    // itself, inside namespace kiv, and opens extern "C" so that the functions that follow have
    // unmangled names.
    const std::string head =
        "#include <a/b/c.h>\n"
        "\n"
        "namespace kiv\n"
        "{\n"
        "   int KIV__StartProcess(KProcessPtr (*makeProcess)(), int argc, char** argv);\n"
        "}\n"
        "\n"
        "extern \"C\" {\n";
    // The functions are named after the symbol base "pkg" handed to the step, while their bodies
    // call the module by its full name. pkg__New is passed on as the function that makes the
    // process.
    const std::string main =
        "   kiv::KProcessPtr pkg__New()\n"
        "      { return a::b::c::New(); }\n"
        "   int pkg__Main(int argc, char* argv[])\n"
        "      { return kiv::KIV__StartProcess(pkg__New, argc, argv); }\n";
    const std::string test =
        "   bool pkg__Test()\n"
        "      { return a::b::c::Test(); }\n";
    // The two flags choose their parts independently, with the main part before the test part.
    // GlueStep does not ask whether glue is needed: called with neither flag, it still writes and
    // compiles the frame.
    struct Case {
        bool executable, testable;
        std::string text;
    } cases[] = {
        {true, true, head + main + test + "}\n"},
        {true, false, head + main + "}\n"},
        {false, true, head + test + "}\n"},
        {false, false, head + "}\n"},
    };
    for (const Case& c : cases) {
        Module module("a::b::c", false, "f", 1);
        module.SetExecutable(c.executable);
        module.SetTestable(c.testable);
        // Each case expects exactly one command, so those of the earlier cases must go.
        mWrappers->ClearLog();
        EXPECT_EQ(kivbuild::BuildStates::SUCCEEDED, RunGlueStep(module, "pkg"));
        EXPECT_EQ(c.text, mProject.Read("build/pkg__autogen.cpp"));
        EXPECT_EQ(Strings({"c++ -O2 -DNDEBUG -fPIC -I./src "
                           "-c build/pkg__autogen.cpp -o build/pkg__autogen.o"}),
                  Calls());
        EXPECT_TRUE(mProject.Exists("build/pkg__autogen.o"));
    }
}

TEST_F(ModuleTest, StaleGlueObjectIsRemovedBeforeCompiling) {
    // This header has no bare::New(), so the glue made for the executable flag cannot compile.
    mProject.Write("src/bare.h", "int f();\n");
    mProject.Write("build/other.o", "");
    mProject.Write("build/bare__autogen.o", "stale");
    Module module("bare", false, "f", 1);
    module.SetExecutable(true);
    EXPECT_EQ(kivbuild::BuildStates::FAILED, RunGlueStep(module, "bare"));
    // Had the old object stayed after the failure, a later build or link could take it for the
    // glue of the present module.
    EXPECT_FALSE(mProject.Exists("build/bare__autogen.o"));
}

// This text is expected at the end of standard error without logging, and on both the console and
// in the log while logging.
const char* const GLUE_FAILURE =
    "Errors occurred when compiling code generated by kivbuild to support\n"
    "the executable and/or the testable flag.  Please make sure that the\n"
    "module implements the kiv::KProcess interface!\n"
    "(errors logged)\n";

TEST_F(ModuleTest, GlueFailureWithoutLogging) {
    // The module's own source is good, so the failure comes from the glue alone.
    WritePlainModule("bare");
    Module module("bare", true, "f", 1);
    module.SetExecutable(true);
    int result;
    EXPECT_EQ("Compiling bare...\n", BuildQuietly(module, result));
    EXPECT_EQ(1, result);
    std::string tail = std::string("\n") + GLUE_FAILURE;
    // Stops the test when the output is too short; the subtraction below would otherwise wrap
    // around and make substr throw.
    ASSERT_GE(mStderr.size(), tail.size());
    EXPECT_EQ(tail, mStderr.substr(mStderr.size() - tail.size()));
}

TEST_F(ModuleTest, GlueFailureWhileLogging) {
    WritePlainModule("bare");
    Module module("bare", false, "f", 1);
    module.SetExecutable(true);
    int result;
    std::string console = BuildLogged(module, result);
    EXPECT_EQ(1, result);
    // The compiler's own messages stay off the console while logging; only the progress line and
    // the explanation appear there, set apart by empty lines.
    EXPECT_EQ(std::string("Compiling bare...\n\n") + GLUE_FAILURE + "\n", console);
    std::string log = mProject.Read("kivbuild.log");
    // Only the end of the log is compared, because the compiler's wording comes before it and
    // differs between compilers.
    std::string tail = std::string("\n") + GLUE_FAILURE + "\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(tail, log.substr(log.size() - tail.size()));
}

TEST_F(ModuleTest, GlueIsRemadeWhenMissingAndKeptWhenCurrent) {
    WriteDeclaredProcessModule(mProject, "app", "app");
    {
        // This first build makes the object and its glue, which the three builds below then start
        // from.
        Module first("app", false, "f", 1);
        first.SetExecutable(true);
        int result;
        BuildQuietly(first, result);
        ASSERT_EQ(0, result) << mStderr;
    }
    // Up to date with its glue: nothing at all.
    mWrappers->ClearLog();
    Module current("app", false, "f", 1);
    current.SetExecutable(true);
    int result;
    EXPECT_EQ("", BuildQuietly(current, result));
    EXPECT_EQ(2, result);
    EXPECT_TRUE(Calls().empty());

    // Up to date without its glue: the glue alone, under a progress line.
    std::remove((mProject.Path() + "/build/app__autogen.o").c_str());
    Module missing("app", false, "f", 1);
    missing.SetExecutable(true);
    EXPECT_EQ("Compiling app...\n", BuildQuietly(missing, result));
    EXPECT_EQ(0, result);
    // The object's own compile is absent: its files still agree with the record, so losing the
    // glue object costs one command.
    EXPECT_EQ(Strings({"c++ -O2 -DNDEBUG -fPIC -I./src "
                       "-c build/app__autogen.cpp -o build/app__autogen.o"}),
              Calls());
    EXPECT_TRUE(mProject.Exists("build/app__autogen.o"));

    // A recompiled object always gets fresh glue.
    mWrappers->ClearLog();
    // Only the source changes here and the glue object is still present, yet two calls are
    // expected: one for the object and one for the glue.
    mProject.Write("src/app.cpp", "#include <app.h>\nint changed;\n");
    Module changed("app", false, "f", 1);
    changed.SetExecutable(true);
    EXPECT_EQ("Compiling app...\n", BuildQuietly(changed, result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(2u, Calls().size());
}

TEST_F(ModuleTest, GlueOnlyLineWhileLogging) {
    WriteDeclaredProcessModule(mProject, "app", "app");
    {
        Module first("app", false, "f", 1);
        first.SetTestable(true);
        int result;
        BuildQuietly(first, result);
    }
    // Leaves the module's object in place, so that the glue is the only work for the next build.
    std::remove((mProject.Path() + "/build/app__autogen.o").c_str());
    Module module("app", false, "f", 1);
    module.SetTestable(true);
    int result;
    EXPECT_EQ("Compiling app...\n", BuildLogged(module, result));
    EXPECT_EQ(0, result);
    // A compile of glue alone is logged like any other: the progress line, then an empty line,
    // with nothing between them when the compiler is silent.
    EXPECT_EQ("Compiling app...\n\n", mProject.Read("kivbuild.log"));
}

// ---------------------------------------------------------------- headers

TEST_F(ModuleTest, PublicHeaderIsPublishedAlsoWhenUpToDate) {
    WritePlainModule("a/b");
    {
        Module first("a::b", true, "f", 1);
        int result;
        BuildQuietly(first, result);
        ASSERT_EQ(0, result) << mStderr;
    }
    // Only the published copy is lost; the object and its record stay valid.
    std::remove((mProject.Path() + "/include/a/b.h").c_str());
    Module module("a::b", true, "f", 1);
    int result;
    // Publishing is no compile: the copy comes back without a progress line, and the result is
    // still 2.
    EXPECT_EQ("", BuildQuietly(module, result));
    EXPECT_EQ(2, result);
    EXPECT_EQ("int f();\n", mProject.Read("include/a/b.h"));
}

TEST_F(ModuleTest, PublishedHeaderIsRewrittenOnlyWhenItDiffers) {
    WritePlainModule("a/b");
    mProject.Write("include/a/b.h", "int f();\n");
    // An old time on an identical copy exposes a needless rewrite, which would give the file the
    // current time.
    mProject.SetTime("include/a/b.h", T);
    {
        Module same("a::b", true, "f", 1);
        int result;
        BuildQuietly(same, result);
    }
    // The build compiled the module, as there was no object yet, but left the copy alone. Sources
    // that include it thus see no new time.
    EXPECT_EQ(static_cast<kivbuild::Timestamp>(T), Filesystem::GetTimestamp("include/a/b.h"));

    mProject.Write("src/a/b.h", "int f();\nint g();\n");
    Module changed("a::b", true, "f", 1);
    int result;
    BuildQuietly(changed, result);
    EXPECT_EQ("int f();\nint g();\n", mProject.Read("include/a/b.h"));
}

TEST_F(ModuleTest, PrivateHeaderIsNotPublished) {
    WritePlainModule("a/b");
    Module module("a::b", false, "f", 1);
    int result;
    BuildQuietly(module, result);
    EXPECT_EQ(0, result);
    // Not even the directory is made for a module that is not public.
    EXPECT_FALSE(mProject.Exists("include"));
}

// ---------------------------------------------------------------- clean

TEST_F(ModuleTest, CleanDeletesWhatTheBuildMade) {
    const Strings build = {"build/a_b.o", "build/a_b.d"};
    const Strings glue = {"build/a_b__autogen.cpp", "build/a_b__autogen.o"};
    const std::string published = "include/a/b.h";
    // The last two fields are expectations: glue files go when either flag is set, and the
    // published header goes when the module is public.
    struct Case {
        bool isPublic, executable, testable;
        bool glueGoes, headerGoes;
    } cases[] = {
        {false, false, false, false, false},
        {true, false, false, false, true},
        {false, true, false, true, false},
        {false, false, true, true, false},
    };
    for (const Case& c : cases) {
        TempProject project;
        project.Write("src/a/b.cpp", "");
        project.Write("src/a/b.h", "");
        project.Write("build/keep", "");
        project.Write("include/keep", "");
        // Files of every kind are present whatever the flags say, so the test also sees that
        // Clean() leaves those that this module would not have made.
        for (const std::string& file : build) project.Write(file, "");
        for (const std::string& file : glue) project.Write(file, "");
        project.Write(published, "");

        Module module("a::b", c.isPublic, "f", 1);
        module.SetExecutable(c.executable);
        module.SetTestable(c.testable);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(module.Clean());
        // The second call succeeds again but prints nothing, since the output compared below holds
        // a single line for both.
        EXPECT_TRUE(module.Clean());
        EXPECT_EQ("Cleaning a::b...\n", testing::internal::GetCapturedStdout());
        for (const std::string& file : build) EXPECT_FALSE(project.Exists(file)) << file;
        // The file must exist exactly when glueGoes is false, hence the test for inequality; the
        // published header is checked in the same way.
        for (const std::string& file : glue) EXPECT_NE(c.glueGoes, project.Exists(file)) << file;
        EXPECT_NE(c.headerGoes, project.Exists(published));
        EXPECT_TRUE(project.Exists("src/a/b.cpp"));
        EXPECT_TRUE(project.Exists("src/a/b.h"));
    }
}

TEST_F(ModuleTest, CleanOfNothingSucceeds) {
    // Neither sources nor outputs exist here. Missing files are no failure, even for a public
    // module with glue, and the progress line is printed all the same.
    Module module("gone", true, "f", 1);
    module.SetExecutable(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(module.Clean());
    EXPECT_EQ("Cleaning gone...\n", testing::internal::GetCapturedStdout());
}

}  // namespace
