// What is out of date, in-process on the stand-ins: a changed file rebuilds
// exactly the modules whose dependency files name it, a missing object,
// glue or program is made again, a dependency file that is not whole
// recompiles its module, and a file dated in the future is named once per
// run. BuildEndToEndTest runs one case of each with the real compiler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InProcessProject.h"

namespace {

using kivbuild_test::InProcessProject;
using kivbuild_test::Lines;
using Strings = std::vector<std::string>;

const std::string HOUR = "3600000000000";

// One package app of the executable main module core, which includes
// util's header, and the modules util and other, linked into the program
// app.
struct ThreeModules : InProcessProject {
    ThreeModules() {
        Buildfile(
            "package app\n{\n    main module core { executable; }\n    module util { }\n"
            "    module other { }\n}\n"
            "executable app\n{\n    main app::core;\n    include app::util;\n"
            "    include app::other;\n}\n");
        disk.Create("src/kiv/KProcess.h", "class KProcess;\n");
        disk.Create("src/app/core.h", "#include \"kiv/KProcess.h\"\n");
        disk.Create("src/app/core.cpp", "#include \"app/core.h\"\n#include \"app/util.h\"\n");
        disk.Create("src/app/util.h", "int Twice(int);\n");
        disk.Create("src/app/util.cpp", "#include \"app/util.h\"\n");
        disk.Create("src/app/other.h", "int Other();\n");
        disk.Create("src/app/other.cpp", "#include \"app/other.h\"\n");
    }

    // Rewrites path a second later than everything else.
    void Change(const std::string& path) {
        disk.Tick();
        disk.Create(path, disk.Contents(path) + "// changed\n");
    }
};

Strings LoggedBuild(const Strings& lines) {
    Strings all = {"Logging build to file kivbuild.log"};
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back("build succeeded.");
    return all;
}

TEST(OutOfDateDecisionTest, ChangedFileRebuildsExactlyTheModulesThatDependOnIt) {
    struct Case {
        std::string touched;
        Strings compiled;  // module names, in build order
        Strings made;
    } cases[] = {
        {"src/app/util.h",
         {"app::core", "app::util"},
         {"build/app_core.o", "build/app_core__autogen.o", "build/app_util.o"}},
        {"src/app/other.h", {"app::other"}, {"build/app_other.o"}},
        {"src/kiv/KProcess.h", {"app::core"}, {"build/app_core.o", "build/app_core__autogen.o"}},
        {"src/app/core.h", {"app::core"}, {"build/app_core.o", "build/app_core__autogen.o"}},
        {"src/app/util.cpp", {"app::util"}, {"build/app_util.o"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touched);
        ThreeModules p;
        ASSERT_TRUE(p.Run().succeeded);
        p.Change(c.touched);
        InProcessProject::Result run = p.Run();
        Strings lines;
        for (const std::string& module : c.compiled) lines.push_back("Compiling " + module + "...");
        lines.push_back("Linking executable app...");
        EXPECT_EQ(LoggedBuild(lines), Lines(run.out));
        Strings made = c.made;
        made.insert(made.end(), {"build/app__main.o", "bin/app"});
        EXPECT_EQ(made, run.made);
        // The dependency file of every recompiled module names the file.
        for (const std::string& module : c.compiled) {
            std::string base = "build/" + module.substr(0, 3) + "_" + module.substr(5);
            EXPECT_NE(std::string::npos, p.disk.Contents(base + ".d").find(c.touched)) << module;
        }
        EXPECT_EQ("Nothing needed to be built.", Lines(p.Run().out).at(1)) << "up to date again";
    }
}

TEST(OutOfDateDecisionTest, MissingObjectGlueOrProgramIsMadeAgain) {
    struct Case {
        const char* missing;
        Strings lines;
        Strings made;
    } cases[] = {
        // Made again with the bytes it had: the program it went into is
        // still what it was linked from.
        {"build/app_other.o", {"Compiling app::other..."}, {"build/app_other.o"}},
        // An up-to-date executable module whose glue object is gone gets its
        // progress line and the glue only.
        {"build/app_core__autogen.o", {"Compiling app::core..."}, {"build/app_core__autogen.o"}},
        // A missing output alone relinks.
        {"bin/app", {"Linking executable app..."}, {"build/app__main.o", "bin/app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        ThreeModules p;
        ASSERT_TRUE(p.Run().succeeded);
        p.disk.Remove(c.missing);
        InProcessProject::Result run = p.Run();
        EXPECT_EQ(LoggedBuild(c.lines), Lines(run.out));
        EXPECT_EQ(c.made, run.made);
    }
}

// A compile killed with kivbuild itself leaves the object of the older
// source beside a dependency file that is not whole. The object comes out
// as it was, so nothing is linked again.
TEST(OutOfDateDecisionTest, DependencyFileThatIsNotWholeRecompilesItsModule) {
    struct Case {
        const char* what;
        std::string (*damage)(const std::string& whole);
    } cases[] = {
        {"emptied", [](const std::string&) { return std::string(); }},
        {"cut in half", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); }},
        {"without the rule's first line",
         [](const std::string& whole) { return whole.substr(whole.find('\n') + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreeModules p;
        ASSERT_TRUE(p.Run().succeeded);
        p.disk.Tick();
        p.disk.Create("build/app_core.d", c.damage(p.disk.Contents("build/app_core.d")));
        EXPECT_EQ(LoggedBuild({"Compiling app::core..."}), Lines(p.Run().out));
        EXPECT_EQ("Nothing needed to be built.", Lines(p.Run().out).at(1));
    }
}

// Such a file may tell of a clock gone wrong: each is named once per run, on
// the console also while the build is logged, and not in the log; since its
// bytes did not change, nothing is made again for it.
TEST(OutOfDateDecisionTest, FilesDatedInTheFutureAreNamedOncePerRun) {
    ThreeModules p;
    ASSERT_TRUE(p.Run().succeeded);
    const kivbuild::Timestamp hour = std::stoull(HOUR);
    p.disk.SetTime("src/app/util.h", p.disk.Time() + hour);  // included by app::core and app::util
    p.disk.SetTime("src/app/other.cpp", p.disk.Time() + hour);
    const std::string warnings =
        "kivbuild: warning: src/app/util.h has a modification time in the future\n"
        "kivbuild: warning: src/app/other.cpp has a modification time in the future\n";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        InProcessProject::Result logged = p.Run();
        EXPECT_EQ(warnings, logged.err);
        EXPECT_EQ(std::string::npos, logged.log.find("future"));
        // Their bytes did not change: nothing is made again.
        EXPECT_EQ("Nothing needed to be built.", Lines(logged.out).at(1));
    }
    EXPECT_EQ(warnings, p.Run({"-v"}).err);

    p.disk.SetTime("src/app/util.h", p.disk.Time() - hour);
    p.disk.SetTime("src/app/other.cpp", p.disk.Time() - hour);
    InProcessProject::Result settled = p.Run();
    EXPECT_EQ("", settled.err);
    EXPECT_EQ("Nothing needed to be built.", Lines(settled.out).at(1));
}

// Every form of the debug option compiles with "-g -DDEBUG" and links with
// "-g", wherever it stands; with -v nothing is logged.
TEST(OutOfDateDecisionTest, DebugOptionInEveryFormCompilesAndLinksWithDebugFlags) {
    struct Case {
        Strings args;
        bool logged;
    } cases[] = {{{"-d"}, true},
                 {{"--debug", "build"}, true},
                 {{"build", "--debug"}, true},
                 {{"-vd"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        ThreeModules p;
        InProcessProject::Result debug = p.Run(c.args);
        EXPECT_TRUE(debug.succeeded);
        ASSERT_EQ(6u, debug.commands.size());
        for (size_t i = 0; i + 1 < debug.commands.size(); ++i)
            EXPECT_NE(std::string::npos, debug.commands[i].find(" -g -DDEBUG -fPIC -I./src "))
                << debug.commands[i];
        EXPECT_EQ(0u, debug.commands.back().find("c++ -g -o bin/app ")) << debug.commands.back();
        EXPECT_EQ(c.logged, !debug.log.empty());
    }
}

}  // namespace
