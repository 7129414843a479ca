// End-to-end runs of the real kivbuild binary: fresh projects on disk, the
// real compiler, and logging wrappers first on PATH, so that every command
// line the program starts is checked word for word.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "KivFramework.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::KivFrameworkHeader;
using kivbuild_test::KivFrameworkSource;
using kivbuild_test::KProcessPointer;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::StartProcess;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;

namespace {

// Drives kivbuild as a separate process and compares what it prints, starts and leaves on disk
// with values worked out by hand. A test makes a Workspace, fills it with one of the Write...
// project helpers, runs Workspace::Kivbuild() and then reads the result, the logged calls and the
// files. The expected command lines are put together by ModuleCompile(), GeneratedCompile() and
// ExecutableLink() from the shared flag strings, so a changed flag is changed in one place. The
// call log belongs to the latest Kivbuild() run and must be read before the next one. Tests that
// compare several logged compiles in order run with -j1, since parallel jobs may log in another
// order.
typedef std::vector<std::string> Strings;

// The flags of every release compile on an ELF host; -fPIC because any
// object may end up in a shared library.
const std::string RELEASE_FLAGS = "-O2 -DNDEBUG -fPIC -I./src";
// Stands in for RELEASE_FLAGS as a whole in a debug run: there is neither -O2 nor -DNDEBUG. The
// test that uses it puts -ffile-prefix-map in front, because that flag contains the path of the
// temporary project and cannot be a constant.
const std::string DEBUG_FLAGS = "-g -DDEBUG -fPIC -I./src";
// The dynamic loader replaces $ORIGIN with the directory of the program itself, so bin/hello finds
// libgreet.so beside it or in ../lib from whatever directory it is started. The dollar signs are
// literal here: they must reach the linker unexpanded, and the call log is compared with them in
// place.
const std::string RPATH = "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib";

// A header-only kiv framework: the projects that use it consist of their
// own modules only, so their call lists show nothing but those.
const std::string KIV_HEADER_ONLY =
    KivFrameworkHeader("KIV_KPROCESS_H", KProcessPointer::UNIQUE, StartProcess::INLINE);

// The same framework as a module of its own (src/kiv/KProcess.cpp).
const std::string KIV_HEADER =
    KivFrameworkHeader("KIV_KPROCESS_H", KProcessPointer::UNIQUE, StartProcess::DECLARED);
const std::string KIV_SOURCE = KivFrameworkSource("\"kiv/KProcess.h\"");

// The build file of the typical run: package app, its executable main
// module core, and the executable app made of it.
const char* const TYPICAL_BUILDFILE =
    "package app\n"
    "{\n"
    "    main module core\n"
    "    {\n"
    "        executable;\n"
    "    }\n"
    "}\n"
    "\n"
    "executable app\n"
    "{\n"
    "    main app::core;\n"
    "}\n";

// A kiv process class called name in namespace space, with the header it
// includes first. Run() prints its arguments and returns their count, so
// a run shows that argc and argv travel through the generated glue.
// The lines of the text as it comes out, kept as they are.
// clang-format off
std::string ProcessHeader(const std::string& space, const std::string& name) {
    // For app and core this gives app_core_H. Space and name both take part, so two process
    // headers of one project can be included together without one hiding the other.
    std::string guard = space + "_" + name + "_H";
    return "#ifndef " + guard + "\n#define " + guard + "\n"
           "#include \"kiv/KProcess.h\"\n"
           "namespace " + space + " {\n"
           "class " + name + " : public kiv::KProcess {\n"
           "public:\n"
           "    static kiv::KProcessPtr New();\n"
           "    static bool Test();\n"
           "    int Run(int argc, char** argv) override;\n"
           "};\n"
           "}\n#endif\n";
}

// extraIncludes lands right after the module's own header, and runBody comes first in Run(), so
// whatever it prints stands before the "ran with" text. Both are pasted in as they are and must
// bring their own line ends. With the body "    std::cout << Twice(1) << ' ';\n" the program
// prints "2 app::core ran with 0 arguments".
std::string ProcessSource(const std::string& space, const std::string& name,
                          const std::string& extraIncludes = "",
                          const std::string& runBody = "") {
    return "#include \"" + space + "/" + name + ".h\"\n" + extraIncludes +
           "#include <iostream>\n"
           "namespace " + space + " {\n"
           "kiv::KProcessPtr " + name + "::New() { return kiv::KProcessPtr(new " + name + "); }\n"
           "bool " + name + "::Test() { return true; }\n"
           "int " + name + "::Run(int argc, char** argv) {\n" + runBody +
           "    std::cout << \"" + space + "::" + name + " ran with \" << argc - 1 << \" arguments\";\n"
           "    for (int i = 1; i < argc; ++i) std::cout << ' ' << argv[i];\n"
           "    std::cout << '\\n';\n"
           "    return argc - 1;\n"
           "}\n"
           "}\n";
}
// clang-format on

std::string Underscores(std::string path) {
    // The path is a copy, so the caller's string keeps its slashes: app/core becomes app_core,
    // which is how the files in build/ are named.
    for (char& c : path)
        if (c == '/') c = '_';
    return path;
}

// The compile of the module at src/<path>.cpp, with its dependency file.
std::string ModuleCompile(const std::string& path, const std::string& flags = RELEASE_FLAGS) {
    // For app/core the base is build/app_core, so the command reads src/app/core.cpp and writes
    // build/app_core.o and build/app_core.d. The source keeps its slashes, while the outputs lie
    // flat in build/.
    std::string base = "build/" + Underscores(path);
    return "c++ " + flags + " -Wp,-MD," + base + ".d -c src/" + path + ".cpp -o " + base + ".o";
}

// The compile of a generated source build/<base>.cpp, which has no
// dependency file.
std::string GeneratedCompile(const std::string& base, const std::string& flags = RELEASE_FLAGS) {
    // Takes a base name that is flat already, such as app_core__autogen for a module's glue or
    // app__main for a program's main(). Source and object both lie in build/, unlike in
    // ModuleCompile().
    return "c++ " + flags + " -c build/" + base + ".cpp -o build/" + base + ".o";
}

// objects is one string with blanks between the names, in the order of the link. A target's own
// ldflags follow the rpath, so a caller that expects some appends them to the result, as with "
// -lgreet". A debug link passes "-g" for optimisation, which takes the place of -O2.
std::string ExecutableLink(const std::string& name, const std::string& objects,
                           const std::string& optimisation = "-O2") {
    return "c++ " + optimisation + " -o bin/" + name + " " + objects + " -L./lib " + RPATH;
}

// Nanoseconds since the epoch, so that two links within one second still differ: 12 s and 5 ns
// give 12000000005. A path that cannot be read gives 0 instead of an error. stat() follows
// symbolic links, so for a link this is the time of the file it points to.
long long ModificationTime(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return 0;
    return status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
}

// symlink_status() looks at the link itself, where status() would report the file behind it and
// hide the link. The overload with an error code does not throw, and a missing path simply gives
// false.
bool IsSymbolicLink(const std::string& path) {
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(path, ignored));
}

// The names directly in a directory, sorted.
Strings Entries(const std::string& directory) {
    // A directory is listed in no particular order, so the names are sorted to be comparable. The
    // order is by byte, which puts KivBuildfile before bin. Names that begin with a dot are listed
    // too, so a hidden leftover in a directory breaks an expected list. A directory that does not
    // exist throws, so test for it first where that may happen.
    Strings names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One project directory and a separate directory of tool wrappers.
struct Workspace {
    // Members are initialised in the order they are declared, and tools is built from
    // toolHome.Path(): toolHome has to stay above tools. The wrappers and scripts live outside the
    // project, so that Entries() of the project root shows nothing but what the project and
    // kivbuild put there.
    TempProject project{false};
    TempProject toolHome{false};
    ToolWrappers tools{toolHome.Path()};

    // Runs kivbuild in the project; Calls() then holds this run's calls only.
    RunResult Kivbuild(const Strings& args = {}) {
        // Clearing has to come before the run, since the wrappers write to the log while kivbuild
        // works. Runs started through RunKivbuild() or RunShell() directly do not pass here and
        // leave earlier calls in the log.
        tools.ClearLog();
        return kivbuild_test::RunKivbuild(project.Path(), args, tools.PathValue());
    }
    Strings Calls() const { return tools.Calls(); }
    // Runs a program of the project from the tool directory, so that it
    // cannot rely on the project being the working directory.
    RunResult Run(const std::string& program, const std::string& args = "") const {
        // The program's path is in single quotes for the shell, but args is not quoted: "one two"
        // arrives as two arguments, which is what makes Run() return 2.
        return RunShell(toolHome.Path(), "'" + project.Path() + "/" + program + "' " + args);
    }
    // The fs functions and ModificationTime() need the full path, while Read(), Write() and
    // Exists() of the project take the relative one. A relative path given to an fs function would
    // be looked up in the test's own working directory.
    std::string At(const std::string& relative) const { return project.Path() + "/" + relative; }

    // The build file does not declare kiv::KProcess. The header is found through -I./src alone, so
    // it adds no compile, no object to the link and no published copy in include/.
    void WriteTypicalProject() const {
        project.Write("src/KivBuildfile", TYPICAL_BUILDFILE);
        project.Backdate("src/KivBuildfile");
        project.Write("src/kiv/KProcess.h", KIV_HEADER_ONLY);
        project.Write("src/app/core.h", ProcessHeader("app", "core"));
        project.Write("src/app/core.cpp", ProcessSource("app", "core"));
    }
};

// A shell script below home, for the toolchain programs that misbehave.
void WriteScript(const TempProject& home, const std::string& relative, const std::string& text) {
    // The file has to exist before its permissions can be set. Without the execute bit the PATH
    // search would pass over a script called c++ and take the next one, and the test would
    // silently run the ordinary wrapper.
    home.Write(relative, text);
    fs::permissions(home.Path() + "/" + relative, fs::perms::owner_all);
}

// Counts in the same unit and from the same epoch as file times, so that an hour can be added or
// taken away and the result handed to SetTime().
long long Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Changes the bytes of a file, as an editor would: a comment at its end.
// What kivbuild decides by is the bytes, not the time.
void Edit(const Workspace& w, const std::string& file) {
    // The comment suits C++ sources and headers that end with a line break; after an unfinished
    // last line it would become part of that line. A release compile makes the same object from
    // the edited file, so this triggers compiles but no link. A test that needs a new link must
    // change real code.
    w.project.Write(file, w.project.Read(file) + "// edited\n");
}

// ---------------------------------------------------------------------------
// The typical run: one package, one executable main module, one executable.

TEST(TypicalRunEndToEnd, FirstRunCompilesGeneratesAndLinks) {
    // The baseline for the other tests of the typical project: console, log, calls, files and the
    // running program are all checked once here, so later tests can compare just what differs.
    Workspace w;
    w.WriteTypicalProject();

    // One job at a time, so that the calls come in build order.
    RunResult first = w.Kivbuild({"-j1"});

    EXPECT_EQ(0, first.status);
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Compiling app::core...",
                       "Linking executable app...", "build succeeded."}),
              Lines(first.out));
    EXPECT_EQ("", first.err);
    // The target is asked for once, before the first compile. The glue is compiled after its
    // module and the generated main() last, directly before the link, and the objects stand in the
    // link in that same order.
    EXPECT_EQ((Strings{"cpp src/KivBuildfile", "c++ -dumpmachine", ModuleCompile("app/core"),
                       GeneratedCompile("app_core__autogen"), GeneratedCompile("app__main"),
                       ExecutableLink("app",
                                      "build/app_core.o build/app_core__autogen.o "
                                      "build/app__main.o")}),
              w.Calls());
    // The log holds the progress lines, each followed by an empty line where a compiler's messages
    // would stand, and the summary. The line that names the log file goes to the console alone.
    EXPECT_EQ("Compiling app::core...\n\nLinking executable app...\n\nbuild succeeded.\n",
              w.project.Read("kivbuild.log"));
    EXPECT_TRUE(w.project.Exists("build/app_core.d"));
    EXPECT_FALSE(w.project.Exists("include")) << "nothing public to publish";

    RunResult program = w.Run("bin/app");
    EXPECT_EQ(0, program.status);
    EXPECT_EQ("app::core ran with 0 arguments\n", program.out);
    RunResult withArguments = w.Run("bin/app", "one two");
    EXPECT_EQ(2, withArguments.status) << "the status of Run() is the process status";
    EXPECT_EQ("app::core ran with 2 arguments one two\n", withArguments.out);
}

TEST(TypicalRunEndToEnd, GeneratedGlueCallsTheModuleAndTheFramework) {
    Workspace w;
    w.WriteTypicalProject();
    ASSERT_EQ(0, w.Kivbuild().status);

    // The whole text is compared, because the names in it have to agree with other generated code:
    // app::core turns into the prefix app_core__, and app_core__Main hands app_core__New to the
    // framework, which creates the process through it.
    EXPECT_EQ(
        "#include <app/core.h>\n"
        "\n"
        "namespace kiv\n"
        "{\n"
        "   int KIV__StartProcess(KProcessPtr (*makeProcess)(), int argc, char** argv);\n"
        "}\n"
        "\n"
        "extern \"C\" {\n"
        "   kiv::KProcessPtr app_core__New()\n"
        "      { return app::core::New(); }\n"
        "   int app_core__Main(int argc, char* argv[])\n"
        "      { return kiv::KIV__StartProcess(app_core__New, argc, argv); }\n"
        "}\n",
        w.project.Read("build/app_core__autogen.cpp"));
    // The main source knows the module through one extern "C" name and includes no header. So
    // main() calls app_core__Main, that calls KIV__StartProcess, and the status comes back the
    // same way.
    EXPECT_EQ(
        "extern \"C\" {\n"
        "   int app_core__Main(int argc, char* argv[]);\n"
        "}\n"
        "int main(int argc, char* argv[])\n"
        "   { return app_core__Main(argc, argv); }\n",
        w.project.Read("build/app__main.cpp"));
}

TEST(TypicalRunEndToEnd, SecondRunBuildsNothing) {
    Workspace w;
    w.WriteTypicalProject();
    ASSERT_EQ(0, w.Kivbuild().status);
    // Taken before the second run, as the contents alone could not tell a program left alone from
    // one linked again to the same bytes. The time moves with each link, so an equal time
    // afterwards shows that the file was not written.
    long long linked = ModificationTime(w.At("bin/app"));

    RunResult second = w.Kivbuild();

    EXPECT_EQ(0, second.status);
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Nothing needed to be built.",
                       "build succeeded."}),
              Lines(second.out));
    EXPECT_EQ("", second.err);
    // The build file's text and the compiler's target come from the first
    // run: no preprocessing, no query, no compile, no link.
    EXPECT_EQ(Strings{}, w.Calls());
    EXPECT_EQ("Nothing needed to be built.\nbuild succeeded.\n", w.project.Read("kivbuild.log"));
    EXPECT_EQ(linked, ModificationTime(w.At("bin/app")));
}

TEST(TypicalRunEndToEnd, RebuildCleansThenBuildsEverything) {
    Workspace w;
    w.WriteTypicalProject();
    ASSERT_EQ(0, w.Kivbuild().status);

    RunResult rebuild = w.Kivbuild({"rebuild", "-j1"});

    EXPECT_EQ(0, rebuild.status);
    // The clean comes first and goes target by target, the target's line before those of its
    // modules. The log is announced after it, so the cleaning lines belong to the console. The
    // summary names the action asked for, not "build".
    EXPECT_EQ((Strings{"Cleaning executable app...", "Cleaning app::core...",
                       "Logging build to file kivbuild.log", "Compiling app::core...",
                       "Linking executable app...", "rebuild succeeded."}),
              Lines(rebuild.out));
    // The build file comes from the cache; the clean asks for the target
    // rules already, the build does not ask again.
    EXPECT_EQ((Strings{"c++ -dumpmachine", ModuleCompile("app/core"),
                       GeneratedCompile("app_core__autogen"), GeneratedCompile("app__main"),
                       ExecutableLink("app",
                                      "build/app_core.o build/app_core__autogen.o "
                                      "build/app__main.o")}),
              w.Calls());
    EXPECT_EQ(0, w.Run("bin/app").status);
}

// ---------------------------------------------------------------------------
// Verbose and debug runs.

TEST(OptionsEndToEnd, VerboseEchoesEveryCommandAndWritesNoLog) {
    Workspace w;
    w.WriteTypicalProject();

    RunResult verbose = w.Kivbuild({"--verbose"});

    EXPECT_EQ(0, verbose.status);
    std::string link =
        ExecutableLink("app", "build/app_core.o build/app_core__autogen.o build/app__main.o");
    // This is the order of the console text, not of the call log. Each command stands below the
    // progress line it belongs to: the glue is part of compiling the module, while the generated
    // main() is compiled under the link's line. The target query shows up after the first progress
    // line, since it is part of preparing that compile.
    EXPECT_EQ((Strings{"cpp src/KivBuildfile", "Compiling app::core...", "c++ -dumpmachine",
                       ModuleCompile("app/core"), GeneratedCompile("app_core__autogen"),
                       "Linking executable app...", GeneratedCompile("app__main"), link,
                       "build succeeded."}),
              Lines(verbose.out));
    EXPECT_EQ("", verbose.err);
    EXPECT_FALSE(w.project.Exists("kivbuild.log"));

    // Neither cpp nor the target query runs, so neither is echoed: the
    // text and the target are those the first run kept.
    RunResult again = w.Kivbuild({"-v"});
    EXPECT_EQ(0, again.status);
    EXPECT_EQ((Strings{"Nothing needed to be built.", "build succeeded."}), Lines(again.out));
    EXPECT_FALSE(w.project.Exists("kivbuild.log"));
}

TEST(OptionsEndToEnd, DebugCompilesAndLinksWithDebugFlags) {
    struct Case {
        Strings args;
        // Whether kivbuild.log is expected afterwards. -d alone leaves the log on, while -vd is -v
        // and -d in one word, and a verbose run writes none.
        bool logged;
    };
    // The other forms of the option: OutOfDateDecisionTest.
    const Case cases[] = {
        {{"-d"}, true},
        {{"-vd"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Workspace w;
        w.WriteTypicalProject();

        // The case is const, so the option that makes the order of calls fixed is added to a copy.
        Strings args = c.args;
        args.push_back("-j1");
        RunResult debug = w.Kivbuild(args);

        // Debug information names the project root as ".", so that the
        // objects are the same wherever the project is.
        std::string flags = "-ffile-prefix-map=" + w.project.Path() + "=. " + DEBUG_FLAGS;
        EXPECT_EQ(0, debug.status);
        EXPECT_EQ(
            (Strings{"cpp src/KivBuildfile", "c++ -dumpmachine", ModuleCompile("app/core", flags),
                     GeneratedCompile("app_core__autogen", flags),
                     GeneratedCompile("app__main", flags),
                     ExecutableLink("app",
                                    "build/app_core.o build/app_core__autogen.o "
                                    "build/app__main.o",
                                    "-g")}),
            w.Calls());
        EXPECT_EQ(c.logged, w.project.Exists("kivbuild.log"));
        EXPECT_EQ("build succeeded.", Lines(debug.out).back());
        EXPECT_EQ(0, w.Run("bin/app").status);
    }
}

// The debug information of a debug build names the project root ".", so
// two checkouts in different directories make the same objects, byte for
// byte, and the same program.
TEST(OptionsEndToEnd, DebugObjectsDoNotDependOnWhereTheCheckoutIs) {
    // Two workspaces have two different root paths, which is the one thing that may differ between
    // the builds. Anything that wrote its own path into an output would make the bytes differ.
    Workspace first, second;
    for (Workspace* w : {&first, &second}) {
        w->WriteTypicalProject();
        RunResult build = w->Kivbuild({"-d"});
        ASSERT_EQ(0, build.status) << build.out << build.err;
    }
    for (const char* output :
         {"build/app_core.o", "build/app_core__autogen.o", "build/app__main.o", "bin/app"}) {
        // Read into a string once and tested for emptiness first, since two empty strings would
        // count as equal and prove nothing. The comparison is wrapped in EXPECT_TRUE so that a
        // difference prints the file's name and not two whole binaries.
        std::string made = first.project.Read(output);
        EXPECT_FALSE(made.empty()) << output;
        EXPECT_TRUE(made == second.project.Read(output)) << output << " differs";
        // Says directly which kind of difference went wrong: if the root path is found in the
        // output, the prefix map did not reach one of the commands.
        EXPECT_EQ(std::string::npos, made.find(first.project.Path())) << output;
    }
}

// ---------------------------------------------------------------------------
// Out-of-date tests driven by the dependency files.

// app::core includes app/util.h and (through its own header) kiv/KProcess.h;
// app::util includes only its own header; app::other includes only its own.
void WriteThreeModuleProject(const Workspace& w) {
    // Three modules with different sets of headers, so that an edit of one file has a known set of
    // compiles. An edit of util.h concerns core and util and must leave other alone; an edit of
    // KProcess.h would concern core alone.
    w.project.Write("src/KivBuildfile",
                    "package app\n"
                    "{\n"
                    "    main module core { executable; }\n"
                    "    module util { }\n"
                    "    module other { }\n"
                    "}\n"
                    "executable app\n"
                    "{\n"
                    "    main app::core;\n"
                    "    include app::util;\n"
                    "    include app::other;\n"
                    "}\n");
    w.project.Backdate("src/KivBuildfile");
    w.project.Write("src/kiv/KProcess.h", KIV_HEADER_ONLY);
    w.project.Write("src/app/core.h", ProcessHeader("app", "core"));
    // Twice(1) makes the program's output depend on app::util: it starts with "2 ", so a link
    // without util's object, or with a wrong one, would show.
    w.project.Write("src/app/core.cpp", ProcessSource("app", "core", "#include \"app/util.h\"\n",
                                                      "    std::cout << Twice(1) << ' ';\n"));
    w.project.Write("src/app/util.h", "namespace app { int Twice(int x); }\n");
    w.project.Write(
        "src/app/util.cpp",
        "#include \"app/util.h\"\nnamespace app { int Twice(int x) { return 2 * x; } }\n");
    w.project.Write("src/app/other.h", "namespace app { int Other(); }\n");
    w.project.Write("src/app/other.cpp",
                    "#include \"app/other.h\"\nnamespace app { int Other() { return 7; } }\n");
}

TEST(OutOfDateEndToEnd, ChangedFileRebuildsExactlyTheModulesThatDependOnIt) {
    struct Case {
        // The file that is edited, relative to the project root. It is also searched for in the
        // dependency files, so it has to be written the way the compiler names it there, with src/
        // in front.
        std::string touched;
        Strings compiled;  // module paths, in build order
    };
    // The other cases are OutOfDateDecisionTest's.
    const Case cases[] = {
        {"src/app/util.h", {"app/core", "app/util"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touched);
        Workspace w;
        WriteThreeModuleProject(w);
        ASSERT_EQ(0, w.Kivbuild().status);
        ASSERT_EQ("2 app::core ran with 0 arguments\n", w.Run("bin/app").out);

        Edit(w, c.touched);

        // One job at a time, so that the calls come in build order.
        RunResult run = w.Kivbuild({"-j1"});

        EXPECT_EQ(0, run.status);
        // Both lists are built from the case, so that a new case needs no more than the edited
        // file and the modules. The log's line is there in any logged run, whether or not
        // something is compiled.
        Strings expectedOut{"Logging build to file kivbuild.log"};
        // The build files and the target are known from the first run.
        Strings expectedCalls;
        for (const std::string& module : c.compiled) {
            // The module's name as the progress line writes it: app/core is cut at the first slash
            // into app and core and gives app::core.
            std::string name =
                module.substr(0, module.find('/')) + "::" + module.substr(module.find('/') + 1);
            expectedOut.push_back("Compiling " + name + "...");
            expectedCalls.push_back(ModuleCompile(module));
            // core is the one executable module here and so the one with glue. Its glue includes
            // core.h, and through this whatever core.h includes, so it is compiled again right
            // after the module.
            if (module == "app/core")
                expectedCalls.push_back(GeneratedCompile("app_core__autogen"));
        }
        // A comment changes no object: nothing is linked again.
        expectedOut.push_back("build succeeded.");
        EXPECT_EQ(expectedOut, Lines(run.out));
        EXPECT_EQ(expectedCalls, w.Calls());

        // The dependency file of every recompiled module names the file.
        for (const std::string& module : c.compiled)
            EXPECT_NE(std::string::npos,
                      w.project.Read("build/" + Underscores(module) + ".d").find(c.touched))
                << module;

        RunResult again = w.Kivbuild();
        EXPECT_EQ("Nothing needed to be built.", Lines(again.out).at(1)) << "up to date again";
    }
}

TEST(OutOfDateEndToEnd, MissingObjectOrGlueIsRebuilt) {
    Workspace w;
    WriteThreeModuleProject(w);
    ASSERT_EQ(0, w.Kivbuild().status);

    // An up-to-date executable module whose glue object is gone gets its
    // progress line and the glue only; the glue comes out as it was, so
    // the program stays.
    fs::remove(w.At("build/app_core__autogen.o"));
    // The progress line names the module although its own source is not compiled: the glue counts
    // as part of the module. That no link follows shows that the program is judged by the bytes of
    // its objects and not by which commands ran.
    RunResult missingGlue = w.Kivbuild({"-j1"});
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Compiling app::core...",
                       "build succeeded."}),
              Lines(missingGlue.out));
    EXPECT_EQ((Strings{GeneratedCompile("app_core__autogen")}), w.Calls());

    EXPECT_EQ(0, w.Run("bin/app").status);
}

// A compile killed by a signal or a full disk leaves the object of the older
// source beside a dependency file that is not whole.
TEST(OutOfDateEndToEnd, CompileCutShortIsRedoneByTheNextBuild) {
    struct Case {
        const char* what;
        const char* damage;  // a shell command on the dependency file "$d"
    };
    // The other damages are OutOfDateDecisionTest's.
    const Case cases[] = {
        {"emptied", ": > \"$d\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.WriteTypicalProject();
        ASSERT_EQ(0, w.Kivbuild().status);
        // The edit comes after a complete build, so the cut compile leaves an object of the old
        // source behind. The word "changed " is printed by the new source alone, and the program's
        // output at the end tells which of the two was linked.
        w.project.Write("src/app/core.cpp",
                        ProcessSource("app", "core", "", "    std::cout << \"changed \";\n"));
        // Damages the dependency file of a module compile and dies.
        const std::string dying = w.toolHome.Path() + "/dying";
        // The loop picks the dependency file out of the arguments: -Wp,-MD,build/app_core.d leaves
        // build/app_core.d in d. Just the compiles of modules have that argument; the target
        // query, the glue and the link go on to the wrapper. The script kills itself before any
        // compiler runs, so the old object stays as it was. The wrapper is called by its full
        // path, because a plain c++ would find this script again.
        WriteScript(
            w.toolHome, "dying/c++",
            "#!/bin/sh\n"
            "for a in \"$@\"; do case \"$a\" in -Wp,-MD,*) d=\"${a#-Wp,-MD,}\";; esac; done\n"
            "if [ -n \"$d\" ]; then " +
                std::string(c.damage) +
                "; kill -KILL $$; fi\n"
                "exec '" +
                w.tools.Directory() + "/c++' \"$@\"\n");
        // The script's directory stands before the wrappers on PATH, so its c++ is the one found.
        // This calls RunKivbuild() itself, as Workspace::Kivbuild() passes the wrappers' PATH
        // alone; the run after it uses that and gets a working compiler again.
        RunResult cut =
            kivbuild_test::RunKivbuild(w.project.Path(), {}, dying + ":" + w.tools.PathValue());
        ASSERT_EQ(1, cut.status) << cut.out;

        RunResult next = w.Kivbuild();

        EXPECT_EQ(0, next.status);
        EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Compiling app::core...",
                           "Linking executable app...", "build succeeded."}),
                  Lines(next.out));
        EXPECT_EQ("changed app::core ran with 0 arguments\n", w.Run("bin/app").out);
    }
}

// Such a file is named once per run; since its bytes did not change, nothing
// is made again for it, however many runs see it.
TEST(OutOfDateEndToEnd, FilesDatedInTheFutureAreNamedOncePerRun) {
    Workspace w;
    WriteThreeModuleProject(w);
    ASSERT_EQ(0, w.Kivbuild().status);
    const long long HOUR = 3600000000000LL;
    // Two modules read this header, yet one warning is expected for it. The other dated file is a
    // source, so that both kinds of input are covered.
    w.project.SetTime("src/app/util.h", Now() + HOUR);  // included by app::core and app::util
    w.project.SetTime("src/app/other.cpp", Now() + HOUR);
    const std::string warnings =
        "kivbuild: warning: src/app/util.h has a modification time in the future\n"
        "kivbuild: warning: src/app/other.cpp has a modification time in the future\n";

    // Run again and verbose: OutOfDateDecisionTest.
    RunResult logged = w.Kivbuild();
    EXPECT_EQ(0, logged.status);
    // The two lines are compared as one text, so their order counts as well: util.h, which
    // app::core already reads, is named before the source of app::other, the last module of the
    // target.
    EXPECT_EQ(warnings, logged.err) << "on the console while the build is logged";
    EXPECT_EQ(std::string::npos, w.project.Read("kivbuild.log").find("future"));
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Nothing needed to be built.",
                       "build succeeded."}),
              Lines(logged.out));

    // Back in the past without a change of the bytes. The warning has to disappear, and the moved
    // times must not cause a compile either.
    w.project.SetTime("src/app/util.h", Now() - HOUR);
    w.project.SetTime("src/app/other.cpp", Now() - HOUR);
    RunResult settled = w.Kivbuild();
    EXPECT_EQ("", settled.err);
    EXPECT_EQ("Nothing needed to be built.", Lines(settled.out).at(1));
}

// ---------------------------------------------------------------------------
// Compiler messages on the console and in the log.

// The typical project with compiler flags for the target, a second target
// zed that sorts after app, and a core whose Run() starts with runBody.
void WriteProjectWithCore(const Workspace& w, const std::string& runBody) {
    // The flag -Wall belongs to app alone, and runBody goes into app::core alone, so a message can
    // come from one module. zed shows what happens to the targets after it: built when app merely
    // warns, left out when app fails.
    w.project.Write("src/KivBuildfile",
                    "package app\n"
                    "{\n"
                    "    main module core { executable; }\n"
                    "}\n"
                    "package zed\n"
                    "{\n"
                    "    main module m { executable; }\n"
                    "}\n"
                    "executable app\n"
                    "{\n"
                    "    cflags \"-Wall\";\n"
                    "    main app::core;\n"
                    "}\n"
                    "executable zed\n"
                    "{\n"
                    "    main zed::m;\n"
                    "}\n");
    w.project.Write("src/kiv/KProcess.h", KIV_HEADER_ONLY);
    w.project.Write("src/app/core.h", ProcessHeader("app", "core"));
    w.project.Write("src/app/core.cpp", ProcessSource("app", "core", "", runBody));
    w.project.Write("src/zed/m.h", ProcessHeader("zed", "m"));
    w.project.Write("src/zed/m.cpp", ProcessSource("zed", "m"));
}

TEST(CompilerMessagesEndToEnd, WarningIsLoggedAndShownOnTheConsole) {
    Workspace w;
    // Valid code that -Wall complains about: the compile succeeds with a message, so the build has
    // to go on and still keep the text.
    WriteProjectWithCore(w, "    int unusedCounter = 0;\n");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(
        (Strings{"Logging build to file kivbuild.log", "Compiling app::core... (warnings logged)",
                 "Linking executable app...", "Compiling zed::m...", "Linking executable zed...",
                 "kivbuild: 1 warning in 1 module is kept in kivbuild.log", "build succeeded."}),
        Lines(run.out));
    // The console's standard error has what the log has under the line.
    EXPECT_NE(std::string::npos, run.err.find("-Wunused-variable")) << run.err;
    // What came on standard error must stand in the log as one piece, directly below the module's
    // line. Comparing the whole of it also shows that nothing else was written to the console's
    // standard error.
    EXPECT_NE(std::string::npos,
              w.project.Read("kivbuild.log").find("Compiling app::core...\n" + run.err))
        << run.err;
    // This run may use several jobs, so the calls can be logged in another order. The one that
    // matters is searched for instead of comparing the list. The target's own cflags stand before
    // the usual flags.
    Strings calls = w.Calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                     "c++ -Wall " + RELEASE_FLAGS +
                                         " -Wp,-MD,build/app_core.d -c src/app/core.cpp -o "
                                         "build/app_core.o"));
    std::string log = w.project.Read("kivbuild.log");
    EXPECT_EQ(0u, log.find("Compiling app::core...\n"));
    EXPECT_NE(std::string::npos, log.find("src/app/core.cpp"));
    EXPECT_NE(std::string::npos, log.find("unusedCounter"));
    EXPECT_NE(std::string::npos, log.find("-Wunused-variable"));
    const std::string tail =
        "\nLinking executable app...\n\n"
        "Compiling zed::m...\n\nLinking executable zed...\n\n"
        "build succeeded.\n";
    // The sizes are unsigned: with a log shorter than the tail the difference below would wrap
    // round to a huge position and substr() would throw. The assertion stops the test first and
    // says why.
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(tail, log.substr(log.size() - tail.size()));
    EXPECT_EQ(0, w.Run("bin/app").status);
}

TEST(CompilerMessagesEndToEnd, ErrorIsLoggedAndStopsTheBuild) {
    Workspace w;
    WriteProjectWithCore(w, "    undeclaredThing();\n");

    // With one job nothing else is started before the failing compile ends. With more, a compile
    // of zed could already be running and would turn up in the calls.
    RunResult run = w.Kivbuild({"-j1"});

    EXPECT_EQ(1, run.status);
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log",
                       "Compiling app::core... (errors logged)", "", "build failed."}),
              Lines(run.out));
    // The compiler's messages reach the console as well as the log.
    EXPECT_NE(std::string::npos, run.err.find("error:"));
    EXPECT_NE(std::string::npos, w.project.Read("kivbuild.log").find(run.err));
    // No glue, no link, and the later target zed is not built.
    EXPECT_EQ((Strings{"cpp src/KivBuildfile", "c++ -dumpmachine",
                       "c++ -Wall " + RELEASE_FLAGS +
                           " -Wp,-MD,build/app_core.d -c src/app/core.cpp -o build/app_core.o"}),
              w.Calls());
    std::string log = w.project.Read("kivbuild.log");
    EXPECT_EQ(0u, log.find("Compiling app::core...\n"));
    EXPECT_NE(std::string::npos, log.find("error:"));
    EXPECT_NE(std::string::npos, log.find("undeclaredThing"));
    // The compiler's last line, the module's line end, then the summary
    // after a line break of its own.
    const std::string tail = "\n\n\nbuild failed.\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(tail, log.substr(log.size() - tail.size()));
    // The missing object makes the next build compile the module again. The glue's source is
    // missing as well, which shows that it is written when its own step is reached and not while
    // the build is planned.
    EXPECT_FALSE(w.project.Exists("build/app_core.o"));
    EXPECT_FALSE(w.project.Exists("build/app_core__autogen.cpp"));
    EXPECT_FALSE(w.project.Exists("bin/app"));
    EXPECT_FALSE(w.project.Exists("bin/zed"));
}

TEST(CompilerMessagesEndToEnd, ErrorInVerboseRunGoesToTheConsole) {
    Workspace w;
    WriteProjectWithCore(w, "    undeclaredThing();\n");

    RunResult run = w.Kivbuild({"-v"});

    EXPECT_EQ(1, run.status);
    Strings out = Lines(run.out);
    ASSERT_EQ(5u, out.size());
    EXPECT_EQ("Compiling app::core...", out[1]);
    EXPECT_EQ("build failed.", out.back());
    EXPECT_NE(std::string::npos, run.err.find("undeclaredThing"));
    EXPECT_FALSE(w.project.Exists("kivbuild.log"));
}

// A dry run shows what a build would do and changes nothing: no tool but
// cpp runs, and every file keeps its contents and time.
TEST(DryRunEndToEnd, ShowsTheBuildsLinesAndChangesNothing) {
    // Maps the full path of each regular file to its contents and its time in nanoseconds, so a
    // file added, removed, changed or merely written again makes two snapshots differ. Directories
    // are left out, which is why the test looks for build by itself.
    auto snapshot = [](const Workspace& w) {
        std::map<std::string, std::pair<std::string, long long>> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(w.project.Path()))
            if (entry.is_regular_file())
                files[entry.path().string()] = {
                    w.project.Read(fs::relative(entry.path(), w.project.Path())),
                    ModificationTime(entry.path().string())};
        return files;
    };
    for (bool built : {false, true}) {
        SCOPED_TRACE(built ? "after a build and a changed header" : "never built");
        Workspace w;
        WriteThreeModuleProject(w);
        if (built) {
            ASSERT_EQ(0, w.Kivbuild().status);
            Edit(w, "src/app/util.h");
        }
        auto before = snapshot(w);
        RunResult dry = w.Kivbuild({"-n"});
        EXPECT_EQ(0, dry.status);
        // After the edit of util.h a link is announced, although a real build would not do it: a
        // comment leaves the objects as they were, but that is known only once they are compiled.
        // A dry run compiles nothing and has to assume that they change.
        Strings expected = built ? Strings{"Compiling app::core...", "Compiling app::util...",
                                           "Linking executable app...", "build succeeded."}
                                 : Strings{"Compiling app::core...", "Compiling app::util...",
                                           "Compiling app::other...", "Linking executable app...",
                                           "build succeeded."};
        EXPECT_EQ(expected, Lines(dry.out));
        // After a build the build files and the target are known from what
        // it kept.
        Strings calls;
        // A project that was never built has nothing kept to plan from, so the build file is
        // preprocessed and the target asked for even here. These two calls write no file into the
        // project, as the equal snapshots show.
        if (!built) calls = {"cpp src/KivBuildfile", "c++ -dumpmachine"};
        EXPECT_EQ(calls, w.Calls());
        EXPECT_EQ(before, snapshot(w));
        EXPECT_EQ(built, w.project.Exists("build")) << "no directory is made";
    }
    // The refused case gets a project of its own. It reads as a mistake in the arguments, so it
    // gives status 1 and one line on standard error, and does not fall back to a real clean.
    Workspace w;
    WriteThreeModuleProject(w);
    RunResult clean = w.Kivbuild({"--dry-run", "clean"});
    EXPECT_EQ(1, clean.status);
    EXPECT_EQ("A dry run (-n) can only show what a build would do.\n", clean.err);
}

// ---------------------------------------------------------------------------
// Runs that stop before building.

TEST(RefusalsEndToEnd, CheckFailuresOfAllTargetsAreReportedInOneRun) {
    Workspace w;
    w.project.Write("src/KivBuildfile",
                    "package app\n"                           // 1
                    "{\n"                                     // 2
                    "    main module core { executable; }\n"  // 3
                    "    module nosource { }\n"               // 4
                    "    module noheader { testable; }\n"     // 5
                    "    module nothing { }\n"                // 6
                    "}\n"                                     // 7
                    "\n"                                      // 8
                    "executable alpha\n"                      // 9
                    "{\n"                                     // 10
                    "    main app::core;\n"                   // 11
                    "    include app::nosource;\n"            // 12
                    "}\n"                                     // 13
                    "\n"                                      // 14
                    "executable beta\n"                       // 15
                    "{\n"                                     // 16
                    "    include app::core;\n"                // 17
                    "}\n"                                     // 18
                    "\n"                                      // 19
                    "library gamma\n"                         // 20
                    "{\n"                                     // 21
                    "    main app::noheader;\n"               // 22
                    "    include app::nothing;\n"             // 23
                    "}\n");                                   // 24
    w.project.Write("src/kiv/KProcess.h", KIV_HEADER_ONLY);
    w.project.Write("src/app/core.h", ProcessHeader("app", "core"));
    w.project.Write("src/app/core.cpp", ProcessSource("app", "core"));
    // nosource has a header alone and noheader a source alone. The first passes as a header-only
    // module; the second would pass too, but it is testable, and its glue has to include a header.
    // nothing has neither file and gets both messages.
    w.project.Write("src/app/nosource.h", "\n");
    w.project.Write("src/app/noheader.cpp", "\n");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    // The messages are split between the streams: a target without a main goes to standard output
    // with the summary, and the missing files go to standard error. Problems of beta and gamma
    // both appear, so the checks go on after the first target that fails.
    EXPECT_EQ((Strings{"src/KivBuildfile:16: Executable beta has no main package or module.",
                       "build failed."}),
              Lines(run.out));
    // A module may do without its source (header-only) or its header, but
    // not without both, and glue needs the header.
    EXPECT_EQ((Strings{"src/KivBuildfile:5: Header file missing for module app::noheader.",
                       "src/KivBuildfile:5: looked for src/app/noheader.h",
                       "src/KivBuildfile:6: Source file missing for module app::nothing.",
                       "src/KivBuildfile:6: looked for src/app/nothing.cpp",
                       "src/KivBuildfile:6: Header file missing for module app::nothing.",
                       "src/KivBuildfile:6: looked for src/app/nothing.h"}),
              Lines(run.err));
    // The run stops before the compiler is asked for its target, so there is no -dumpmachine among
    // the calls.
    EXPECT_EQ((Strings{"cpp src/KivBuildfile"}), w.Calls());
    EXPECT_FALSE(w.project.Exists("kivbuild.log"));
    EXPECT_EQ((Strings{"bin", "build", "lib", "src"}), Entries(w.project.Path()))
        << "the output directories are made before the checks";
    EXPECT_TRUE(Entries(w.At("build")).empty());
}

TEST(RefusalsEndToEnd, UnknownTargetNamesAreEachReported) {
    Workspace w;
    w.WriteTypicalProject();

    // The known name stands between two unknown ones, so a run that stopped at the first mistake
    // would miss bar, and one that built as it went would have started on app. The messages keep
    // the order of the arguments.
    RunResult run = w.Kivbuild({"foo", "app", "bar"});

    EXPECT_EQ(1, run.status);
    EXPECT_EQ((Strings{"build failed."}), Lines(run.out));
    EXPECT_EQ((Strings{"Could not find any executable or library called \"foo\".",
                       "Could not find any executable or library called \"bar\"."}),
              Lines(run.err));
    EXPECT_EQ((Strings{"cpp src/KivBuildfile"}), w.Calls()) << "not even app is built";
    EXPECT_FALSE(w.project.Exists("kivbuild.log"));
    EXPECT_EQ((Strings{"bin", "build", "lib", "src"}), Entries(w.project.Path()));

    // The same project builds when app is named alone, so the refusal came from the other names,
    // and what it left behind does not get in the way.
    RunResult named = w.Kivbuild({"app"});
    EXPECT_EQ(0, named.status);
    EXPECT_EQ("build succeeded.", Lines(named.out).back());
}

TEST(RefusalsEndToEnd, ProjectWithoutTargets) {
    Workspace w;
    // A correct build file with a module but no target. So the run passes the reading of the build
    // files and fails on the lack of something to build; the message therefore has no file and
    // line.
    w.project.Write("src/KivBuildfile", "package app\n{\n    module core { }\n}\n");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    EXPECT_EQ((Strings{"build failed."}), Lines(run.out));
    EXPECT_EQ((Strings{"No executables or libraries defined in build file."}), Lines(run.err));
}

TEST(RefusalsEndToEnd, ErrorsInTwoBuildFilesAreBothReportedAndNothingIsCreated) {
    Workspace w;
    w.WriteTypicalProject();
    w.project.Write("src/KivBuildfile",
                    "package app\n"
                    "{\n"
                    "    main module core { executable; }\n"
                    "}\n"
                    "module stray { executable; }\n");
    w.project.Write("KivBuildfile",
                    "// the targets\n"
                    "executable app\n"
                    "{\n"
                    "    main app::nothing;\n"
                    "}\n");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("build failed.\n", run.out);
    EXPECT_EQ((Strings{"src/KivBuildfile:5: Modules must be within packages.",
                       "KivBuildfile:4: No package or module \"app::nothing\" defined.",
                       "Errors in build files."}),
              Lines(run.err));
    // Both files are preprocessed at once, so the wrappers log them in
    // either order.
    Strings calls = w.Calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ((Strings{"cpp KivBuildfile", "cpp src/KivBuildfile"}), calls);
    // No bin, build or lib: errors in the build files stop the run before the output directories
    // are made, whereas a failed check or an unknown target name leaves them behind.
    EXPECT_EQ((Strings{"KivBuildfile", "src"}), Entries(w.project.Path()));
}

TEST(RefusalsEndToEnd, PreprocessorFailureIsAnErrorInBuildFiles) {
    Workspace w;
    w.WriteTypicalProject();
    // TYPICAL_BUILDFILE is a plain pointer, and two of those cannot be added, hence the
    // std::string in front. The included file does not exist, so cpp itself fails.
    w.project.Write("src/KivBuildfile",
                    std::string("#include \"missing.kivinc\"\n") + TYPICAL_BUILDFILE);

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("build failed.\n", run.out);
    // The wording of this message belongs to the preprocessor and differs between compilers, so
    // just the file's name is looked for. kivbuild's own line has to be the last one.
    EXPECT_NE(std::string::npos, run.err.find("missing.kivinc"));
    EXPECT_EQ("Errors in build files.", Lines(run.err).back());
    EXPECT_EQ((Strings{"src"}), Entries(w.project.Path()));
}

// ---------------------------------------------------------------------------
// Clean actions.

// The typical project plus a public module and clean blocks in two build
// files: src/KivBuildfile and the root KivBuildfile.
void WriteProjectWithCleanLists(const Workspace& w) {
    // The public module makes the build write into include/, so there is a published copy for the
    // clean to delete. missing.txt is listed but never created: a listed file that is not there is
    // passed over without a message and without a failure.
    w.project.Write("src/KivBuildfile",
                    "package app\n"
                    "{\n"
                    "    main module core { executable; }\n"
                    "public:\n"
                    "    module shared { }\n"
                    "}\n"
                    "executable app\n"
                    "{\n"
                    "    main app::core;\n"
                    "    include app::shared;\n"
                    "}\n"
                    "clean normal\n"
                    "{\n"
                    "    \"notes/normal.txt\";\n"
                    "    \"missing.txt\";\n"
                    "}\n");
    // Adds a second "clean normal" list to the one in src/KivBuildfile. The lists of one level are
    // joined over both files, those of src first, so 'notes/normal.txt' is deleted before
    // 'kivbuild.log'.
    w.project.Write("KivBuildfile",
                    "clean cvs { \"cvs/a.txt\"; \"cvs/b.txt\"; }\n"
                    "clean dist { \"dist.txt\"; }\n"
                    "clean normal { \"kivbuild.log\"; }\n");
    w.project.Write("src/kiv/KProcess.h", KIV_HEADER_ONLY);
    w.project.Write("src/app/core.h", ProcessHeader("app", "core"));
    w.project.Write("src/app/core.cpp", ProcessSource("app", "core"));
    w.project.Write("src/app/shared.h", "namespace app { int Shared(); }\n");
    w.project.Write("src/app/shared.cpp",
                    "#include \"app/shared.h\"\nint app::Shared() { return 1; }\n");
    for (const char* listed : {"notes/normal.txt", "dist.txt", "cvs/a.txt", "cvs/b.txt"})
        w.project.Write(listed, "listed for cleaning\n");
}

TEST(CleanEndToEnd, EachLevelDeletesItsListsAndTheOutputs) {
    struct Case {
        std::string action;
        Strings deleted;
        Strings left;  // entries of the project root afterwards
    };
    const Strings normal{"Deleting 'notes/normal.txt'", "Deleting 'kivbuild.log'"};
    // The levels build on each other: distclean deletes what clean does and the dist list,
    // cvsclean both of these and the cvs list. The root entries follow: dist.txt is gone from the
    // second level on, and the directory cvs from the third, once its two files are deleted.
    const Case cases[] = {
        {"clean", normal, {"KivBuildfile", "cvs", "dist.txt", "src"}},
        {"distclean",
         {normal[0], normal[1], "Deleting 'dist.txt'"},
         {"KivBuildfile", "cvs", "src"}},
        {"cvsclean",
         {normal[0], normal[1], "Deleting 'dist.txt'", "Deleting 'cvs/a.txt'",
          "Deleting 'cvs/b.txt'"},
         {"KivBuildfile", "src"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Workspace w;
        WriteProjectWithCleanLists(w);
        ASSERT_EQ(0, w.Kivbuild().status);
        // Asserted before the clean, since the absence of include/ afterwards would mean nothing
        // if the header had never been published.
        ASSERT_EQ("namespace app { int Shared(); }\n", w.project.Read("include/app/shared.h"));

        RunResult run = w.Kivbuild({c.action});

        EXPECT_EQ(0, run.status);
        Strings expected{"Cleaning executable app...", "Cleaning app::core...",
                         "Cleaning app::shared..."};
        expected.insert(expected.end(), c.deleted.begin(), c.deleted.end());
        expected.push_back("clean succeeded.");
        EXPECT_EQ(expected, Lines(run.out));
        EXPECT_EQ("", run.err);
        EXPECT_TRUE(w.tools.Calls("c++ -c").empty());
        EXPECT_EQ(c.left, Entries(w.project.Path()))
            << "bin, lib, build and include are gone once emptied";
    }
}

TEST(CleanEndToEnd, StrayFileKeepsItsDirectory) {
    Workspace w;
    WriteProjectWithCleanLists(w);
    ASSERT_EQ(0, w.Kivbuild().status);
    // The name looks like an object of the build, but no module makes it. The clean deletes the
    // files it knows of and then the directory if it is empty; deleting by pattern or the whole
    // tree would lose this file.
    w.project.Write("build/stray.o", "not made by kivbuild\n");

    RunResult run = w.Kivbuild({"clean"});

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("clean succeeded.", Lines(run.out).back());
    EXPECT_EQ((Strings{"KivBuildfile", "build", "cvs", "dist.txt", "src"}),
              Entries(w.project.Path()));
    EXPECT_EQ((Strings{"stray.o"}), Entries(w.At("build")));
}

TEST(CleanEndToEnd, NeverBuiltProjectCleansWithoutErrors) {
    Workspace w;
    WriteProjectWithCleanLists(w);

    RunResult run = w.Kivbuild({"clean"});

    EXPECT_EQ(0, run.status);
    // The progress lines appear even though there is nothing to delete behind them. Of the normal
    // lists just notes/normal.txt exists: no build has written kivbuild.log, so there is no line
    // for it, and the missing outputs are no failure.
    EXPECT_EQ(
        (Strings{"Cleaning executable app...", "Cleaning app::core...", "Cleaning app::shared...",
                 "Deleting 'notes/normal.txt'", "clean succeeded."}),
        Lines(run.out));
    EXPECT_EQ((Strings{"KivBuildfile", "cvs", "dist.txt", "src"}), Entries(w.project.Path()));
}

// ---------------------------------------------------------------------------
// A shared library used by a program.

void WriteLibraryProject(const Workspace& w) {
    // Here the framework is a public module of the project and is compiled into the program hello.
    // The library greet does not use it and knows nothing of hello. App is also testable, which
    // adds a test function to its glue.
    w.project.Write("src/KivBuildfile",
                    "package kiv\n"
                    "{\n"
                    "public:\n"
                    "    module KProcess { }\n"
                    "}\n"
                    "package greet\n"
                    "{\n"
                    "public:\n"
                    "    module Greeter { }\n"
                    "}\n"
                    "package hello\n"
                    "{\n"
                    "    main module App { executable; testable; }\n"
                    "}\n"
                    "library greet\n"
                    "{\n"
                    "    main greet::Greeter;\n"
                    "}\n"
                    "executable hello\n"
                    "{\n"
                    "    main hello::App;\n"
                    "    include kiv::KProcess;\n"
                    "    ldflags \"-lgreet\";\n"
                    "}\n");
    w.project.Write("src/kiv/KProcess.h", KIV_HEADER);
    w.project.Write("src/kiv/KProcess.cpp", KIV_SOURCE);
    w.project.Write("src/greet/Greeter.h",
                    "#include <string>\nnamespace greet { std::string Greeting(); }\n");
    w.project.Write("src/greet/Greeter.cpp",
                    "#include \"greet/Greeter.h\"\n"
                    "std::string greet::Greeting() { return \"greetings from libgreet\"; }\n");
    w.project.Write("src/hello/App.h", ProcessHeader("hello", "App"));
    w.project.Write("src/hello/App.cpp",
                    ProcessSource("hello", "App", "#include \"greet/Greeter.h\"\n",
                                  "    std::cout << greet::Greeting() << '\\n';\n"));
}

TEST(LibraryEndToEnd, ProgramLinksAgainstTheSharedLibrary) {
    Workspace w;
    WriteLibraryProject(w);

    RunResult run = w.Kivbuild({"-j1"});

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(
        (Strings{"Logging build to file kivbuild.log", "Compiling greet::Greeter...",
                 "Linking library greet...", "Compiling hello::App...",
                 "Compiling kiv::KProcess...", "Linking executable hello...", "build succeeded."}),
        Lines(run.out));
    // The library is finished before the first compile of hello. -lgreet comes last, behind the
    // objects that need it and the -L./lib that finds it. The soname is the bare file name, which
    // is what the program records and the loader then looks up along the rpath.
    EXPECT_EQ((Strings{"cpp src/KivBuildfile", "c++ -dumpmachine", ModuleCompile("greet/Greeter"),
                       "c++ -shared -o bin/libgreet.so build/greet_Greeter.o -L./lib -O2 "
                       "-Wl,-soname,libgreet.so " +
                           RPATH,
                       ModuleCompile("hello/App"), GeneratedCompile("hello_App__autogen"),
                       ModuleCompile("kiv/KProcess"), GeneratedCompile("hello__main"),
                       ExecutableLink("hello",
                                      "build/hello_App.o build/hello_App__autogen.o "
                                      "build/kiv_KProcess.o build/hello__main.o") +
                           " -lgreet"}),
              w.Calls());

    EXPECT_EQ((Strings{"hello", "libgreet.so"}), Entries(w.At("bin")));
    // Asserted first, because read_symlink() throws for anything that is not a link. The target is
    // relative, so it stays valid when the whole project is moved. It is this link that -L./lib
    // finds, while the library itself lies beside the program in bin/.
    ASSERT_TRUE(IsSymbolicLink(w.At("lib/libgreet.so")));
    EXPECT_EQ("../bin/libgreet.so", fs::read_symlink(w.At("lib/libgreet.so")).string());
    EXPECT_FALSE(w.project.Exists("build/greet__main.cpp")) << "a library has no main()";
    EXPECT_EQ(w.project.Read("src/greet/Greeter.h"), w.project.Read("include/greet/Greeter.h"));
    EXPECT_EQ(KIV_HEADER, w.project.Read("include/kiv/KProcess.h"));
    EXPECT_FALSE(w.project.Exists("include/hello")) << "hello is private";
    std::string glue = w.project.Read("build/hello_App__autogen.cpp");
    // The last function of the glue: the text searched for runs up to the brace that closes the
    // extern "C" block. The typical project's glue has no such function, since its module is not
    // testable.
    EXPECT_NE(std::string::npos,
              glue.find("   bool hello_App__Test()\n      { return hello::App::Test(); }\n}\n"));

    RunResult program = w.Run("bin/hello");
    EXPECT_EQ(0, program.status);
    EXPECT_EQ("greetings from libgreet\nhello::App ran with 0 arguments\n", program.out);

    RunResult second = w.Kivbuild();
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Nothing needed to be built.",
                       "build succeeded."}),
              Lines(second.out));

    RunResult clean = w.Kivbuild({"clean"});
    EXPECT_EQ((Strings{"Cleaning library greet...", "Cleaning greet::Greeter...",
                       "Cleaning executable hello...", "Cleaning hello::App...",
                       "Cleaning kiv::KProcess...", "clean succeeded."}),
              Lines(clean.out));
    // The log stays, as this project has no clean list that names it; WriteProjectWithCleanLists()
    // does and loses it. The directories for outputs and published headers are gone.
    EXPECT_EQ((Strings{"kivbuild.log", "src"}), Entries(w.project.Path()));
}

// The library's bytes changed, so the program that links it is linked again,
// and a symbol the library lost would show now, not when the program starts.
TEST(LibraryEndToEnd, ChangedLibraryRelinksItsProgram) {
    Workspace w;
    WriteLibraryProject(w);
    ASSERT_EQ(0, w.Kivbuild().status);
    // A changed string ends up in the object, so its bytes differ and the link follows, unlike
    // with the comment that Edit() adds. The header is untouched, so hello::App is not compiled
    // again and the program is linked from its old objects.
    w.project.Write("src/greet/Greeter.cpp",
                    "#include \"greet/Greeter.h\"\n"
                    "std::string greet::Greeting() { return \"new greetings\"; }\n");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(
        (Strings{"Logging build to file kivbuild.log", "Compiling greet::Greeter...",
                 "Linking library greet...", "Linking executable hello...", "build succeeded."}),
        Lines(run.out));
    EXPECT_EQ("new greetings\nhello::App ran with 0 arguments\n", w.Run("bin/hello").out);
}

// calc sorts before the library mathx that it links through its ldflags.
void WriteCalcProject(const Workspace& w, int factor) {
    // Both the declaration and the name put calc before the library, so neither order would build
    // mathx first. The name in ldflags is the only thing that ties them together. Calling this
    // again with another factor writes all files anew, but just Scale.cpp gets other bytes.
    w.project.Write("src/KivBuildfile",
                    "package mathx\n"
                    "{\n"
                    "public:\n"
                    "    module Scale { }\n"
                    "}\n"
                    "package calc\n"
                    "{\n"
                    "    main module App { executable; }\n"
                    "}\n"
                    "executable calc\n"
                    "{\n"
                    "    main calc::App;\n"
                    "    ldflags \"-lmathx\";\n"
                    "}\n"
                    "library mathx\n"
                    "{\n"
                    "    main mathx::Scale;\n"
                    "}\n");
    w.project.Write("src/kiv/KProcess.h", KIV_HEADER_ONLY);
    w.project.Write("src/mathx/Scale.h", "namespace mathx { int Scale(int x); }\n");
    w.project.Write("src/mathx/Scale.cpp",
                    "#include \"mathx/Scale.h\"\n"
                    "int mathx::Scale(int x) { return " +
                        std::to_string(factor) + " * x; }\n");
    w.project.Write("src/calc/App.h", ProcessHeader("calc", "App"));
    w.project.Write("src/calc/App.cpp",
                    ProcessSource("calc", "App", "#include \"mathx/Scale.h\"\n",
                                  "    std::cout << mathx::Scale(21) << ' ';\n"));
}

// A library called mathx elsewhere on the linker's path: a static archive
// whose Scale() gives -1.
std::string SystemMathx(const Workspace& w) {
    const std::string directory = w.toolHome.Path() + "/system";
    w.toolHome.Write("system/Scale.cpp", "namespace mathx { int Scale(int) { return -1; } }\n");
    // Checked with EXPECT because ASSERT returns without a value and cannot be used in a function
    // that returns one. The archive is made by the ordinary tools in its own directory, outside
    // the project, so it does not appear in the project's build.
    EXPECT_EQ(
        0, RunShell(directory, "c++ -c Scale.cpp -o Scale.o && ar rcs libmathx.a Scale.o").status);
    return directory;
}

TEST(LibraryEndToEnd, ProgramIsLinkedAfterTheProjectLibraryItNames) {
    // Once with all targets and once with calc alone. In the second case nobody asked for mathx,
    // yet it has to be built first, since the program names it in its ldflags.
    const Strings cases[] = {{}, {"calc"}};
    for (const Strings& args : cases) {
        SCOPED_TRACE(args.empty() ? "all targets" : "named program");
        Workspace w;
        WriteCalcProject(w, 2);
        // The compiler driver adds the directories in LIBRARY_PATH to the linker's search. So a
        // program linked too early would not fail but quietly take the other mathx and print -1.
        // With the right order -L./lib finds the project's library, and Scale(21) with factor 2
        // prints 42.
        std::string command = "LIBRARY_PATH='" + SystemMathx(w) + "' '" + KIVBUILD_BINARY + "'";
        for (const std::string& arg : args) command += " " + arg;
        auto kivbuild = [&] { return RunShell(w.project.Path(), command, w.tools.PathValue()); };

        RunResult first = kivbuild();

        EXPECT_EQ(0, first.status) << w.project.Read("kivbuild.log");
        EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Compiling mathx::Scale...",
                           "Linking library mathx...", "Compiling calc::App...",
                           "Linking executable calc...", "build succeeded."}),
                  Lines(first.out));
        EXPECT_EQ("42 calc::App ran with 0 arguments\n", w.Run("bin/calc").out)
            << "the project's library, not the one elsewhere on the path";

        // Just the factor differs, so one module is compiled and the two links follow; calc::App
        // keeps its object. The program then prints 3 * 21 = 63.
        WriteCalcProject(w, 3);
        RunResult changed = kivbuild();
        EXPECT_EQ(0, changed.status) << w.project.Read("kivbuild.log");
        EXPECT_EQ(
            (Strings{"Logging build to file kivbuild.log", "Compiling mathx::Scale...",
                     "Linking library mathx...", "Linking executable calc...", "build succeeded."}),
            Lines(changed.out));
        EXPECT_EQ("63 calc::App ran with 0 arguments\n", w.Run("bin/calc").out);
    }
}

// ---------------------------------------------------------------------------
// Two runs in one project at once.

// The first run's first compile waits until the second run has said that
// it waits; the test then lets it go on.
TEST(ConcurrentRunsEndToEnd, SecondRunWaitsForTheFirst) {
    Workspace w;
    w.WriteTypicalProject();
    const std::string gate = w.toolHome.Path() + "/gate";
    // The blanks around $* let the pattern match -c as a word of its own, so the target query and
    // the link pass straight through. mkdir succeeds for one caller only, which makes exactly one
    // compile wait, even with several at once. It reports itself through the file started and then
    // looks for open every 0.05 s, 1200 times, so it goes on after about 60 s in any case.
    WriteScript(w.toolHome, "gate/c++",
                "#!/bin/sh\n"
                "case \" $* \" in *\" -c \"*)\n"
                "  if mkdir '" +
                    gate +
                    "/taken' 2>/dev/null; then\n"
                    "    : > '" +
                    gate +
                    "/started'\n"
                    "    for i in $(seq 1200); do [ -e '" +
                    gate +
                    "/open' ] && break; sleep 0.05; done\n"
                    "  fi;;\n"
                    "esac\n"
                    "exec '" +
                    w.tools.Directory() + "/c++' \"$@\"\n");
    // Waits (60 s at most, against a hang) while the process runs and the
    // condition does not hold.
    WriteScript(w.toolHome, "gate/both.sh",
                "g='" + gate +
                    "'\n"
                    "export PATH=\"$g:" +
                    w.tools.PathValue() +
                    "\"\n"
                    "awaitWhile() { for i in $(seq 600); do kill -0 \"$1\" 2>/dev/null && ! eval "
                    "\"$2\" || return 0; sleep 0.1; done; }\n"
                    "'" KIVBUILD_BINARY
                    "' >\"$g/first.out\" 2>\"$g/first.err\" & first=$!\n"
                    "awaitWhile $first '[ -e \"$g/started\" ]'\n"
                    "'" KIVBUILD_BINARY
                    "' >\"$g/second.out\" 2>\"$g/second.err\" & second=$!\n"
                    "awaitWhile $second '[ -s \"$g/second.err\" ]'\n"
                    ": > \"$g/open\"\n"
                    "wait $first; echo $? > \"$g/first.status\"\n"
                    "wait $second; echo $? > \"$g/second.status\"\n");

    // both.sh starts the first run, waits for started, starts the second and waits until that has
    // written to standard error; then it creates open, which releases the held compile. awaitWhile
    // also ends when the process it watches is gone. The exit statuses of the runs go into files,
    // because the script's own status is that of its last command and says nothing about them.
    ASSERT_EQ(0, RunShell(w.project.Path(), "bash '" + gate + "/both.sh'").status);

    EXPECT_EQ("0\n", w.toolHome.Read("gate/first.status"));
    EXPECT_EQ("", w.toolHome.Read("gate/first.err"));
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Compiling app::core...",
                       "Linking executable app...", "build succeeded."}),
              Lines(w.toolHome.Read("gate/first.out")));
    EXPECT_EQ("0\n", w.toolHome.Read("gate/second.status"));
    // This message has to go to standard error and come out at once: both.sh opens the gate when
    // second.err is no longer empty.
    EXPECT_EQ("Waiting for another kivbuild in this project...\n",
              w.toolHome.Read("gate/second.err"));
    // The second run decides what to do after its wait and not before: it finds the outputs of the
    // first and has nothing left to build. Had it planned early, it would have compiled app::core
    // again.
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Nothing needed to be built.",
                       "build succeeded."}),
              Lines(w.toolHome.Read("gate/second.out")));
    RunResult program = w.Run("bin/app");
    EXPECT_EQ(0, program.status);
    EXPECT_EQ("app::core ran with 0 arguments\n", program.out);
}

// A tool that outlives its run (a compile server, a stuck linker) must not
// keep the next run waiting: the tools never hold the project's lock.
TEST(ConcurrentRunsEndToEnd, ToolsDoNotHoldTheProjectDirectoryOpen) {
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to list a tool's descriptors";
    Workspace w;
    w.WriteTypicalProject();
    const std::string listing = w.toolHome.Path() + "/listing";
    // $$ is the shell that kivbuild started, so /proc/$$/fd lists what it inherited, and readlink
    // turns each descriptor into the path behind it. The output is appended, so the list covers
    // each c++ command of the run. The real work follows through exec, and the build still
    // succeeds.
    WriteScript(w.toolHome, "listing/c++",
                "#!/bin/sh\n"
                "for f in /proc/$$/fd/*; do readlink \"$f\"; done >> '" +
                    listing +
                    "/descriptors'\n"
                    "exec '" +
                    w.tools.Directory() + "/c++' \"$@\"\n");

    RunResult run =
        kivbuild_test::RunKivbuild(w.project.Path(), {}, listing + ":" + w.tools.PathValue());

    ASSERT_EQ(0, run.status);
    Strings descriptors = Lines(w.toolHome.Read("listing/descriptors"));
    // An empty list would pass the search below without having shown anything, for instance if the
    // script was never run.
    EXPECT_FALSE(descriptors.empty());
    // /proc shows paths with symbolic links resolved, so the project's path has to be resolved
    // too; with a linked temporary directory the plain path would match nothing. The search is for
    // the directory itself, and an open file below it does not count.
    const std::string project = fs::canonical(w.project.Path()).string();
    EXPECT_EQ(descriptors.end(), std::find(descriptors.begin(), descriptors.end(), project));
}

// ---------------------------------------------------------------------------
// The bundled example project.

TEST(ExampleEndToEnd, HelloBuildsRunsAndStaysUpToDate) {
    Workspace w;
    const fs::path example = fs::path(KIVBUILD_SOURCE_DIR) / "examples" / "hello";
    // Asserted before anything is copied, so that a wrong source directory stops the test here and
    // not with a confusing failure of the build.
    ASSERT_TRUE(fs::exists(example / "src" / "KivBuildfile"));
    // Everything but the outputs of a local build of the example.
    const Strings outputs{"bin", "build", "include", "kivbuild.log", "lib"};
    // Leaving the outputs out matters for the first build: with objects and records copied along,
    // it could find itself up to date and the expected lines would not come. The copy also keeps
    // the example's own directory unchanged.
    for (const std::string& name : Entries(example.string()))
        if (std::find(outputs.begin(), outputs.end(), name) == outputs.end())
            fs::copy(example / name, w.At(name), fs::copy_options::recursive);

    RunResult build = w.Kivbuild();

    EXPECT_EQ(0, build.status) << build.out << w.project.Read("kivbuild.log");
    EXPECT_EQ(
        (Strings{"Logging build to file kivbuild.log", "Compiling greet::Greeter...",
                 "Linking library greet...", "Compiling hello::App...",
                 "Compiling kiv::KProcess...", "Linking executable hello...", "build succeeded."}),
        Lines(build.out))
        << "no warnings with -Wall -Wextra";
    Strings calls = w.Calls();
    EXPECT_NE(calls.end(),
              std::find(calls.begin(), calls.end(),
                        "c++ -Wall -Wextra " + RELEASE_FLAGS +
                            " -Wp,-MD,build/greet_Greeter.d -c src/greet/Greeter.cpp -o "
                            "build/greet_Greeter.o"))
        << "the flags come from a macro of the build file";

    RunResult program = w.Run("bin/hello");
    EXPECT_EQ(0, program.status);
    EXPECT_EQ("Hello from kiv: greetings built by kivbuild\n", program.out);

    RunResult second = w.Kivbuild();
    EXPECT_EQ(0, second.status);
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Nothing needed to be built.",
                       "build succeeded."}),
              Lines(second.out));

    RunResult clean = w.Kivbuild({"clean"});
    EXPECT_EQ(0, clean.status);
    // The last line is the summary, so the one before it, at size - 2, is the last deletion. The
    // example's build file therefore lists its log for cleaning, which is why just src is left.
    EXPECT_EQ("Deleting 'kivbuild.log'", Lines(clean.out).at(Lines(clean.out).size() - 2));
    EXPECT_EQ((Strings{"src"}), Entries(w.project.Path())) << "back to the sources";
}

}  // namespace
