// Builds broken on purpose, in-process on the stand-ins: interrupted after
// every number of ended commands, with tools that write half an output and
// fail or die, with failures and -k; and what a parallel build reports.
// Each time the next build must leave exactly what a clean build leaves.
// ParallelEndToEndTest breaks the real binary with the real compiler.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "InProcessProject.h"

namespace {

using kivbuild_test::InProcessProject;
using kivbuild_test::Lines;
using kivbuild_test::Order;
using Strings = std::vector<std::string>;

const int MODULES = 16;

// A library package of MODULES modules, the program app of all of them,
// and an independent program tool.
struct SixteenModules : InProcessProject {
    SixteenModules() {
        std::string modules, includes;
        for (int k = 0; k < MODULES; ++k) {
            std::string name = "m" + std::to_string(k);
            modules += "    module " + name + " { }\n";
            disk.Create("src/lib/" + name + ".h", "int " + name + "();\n");
            disk.Create("src/lib/" + name + ".cpp", "#include \"lib/" + name + ".h\"\n");
            includes += "#include \"lib/" + name + ".h\"\n";
        }
        Buildfile("package lib\n{\n" + modules +
                  "}\n"
                  "package app { main module Main { executable; } }\n"
                  "package tool { main module Main { executable; } }\n"
                  "executable app { cflags \"-Wall\"; main app::Main; include lib; }\n"
                  "executable tool { main tool::Main; }\n");
        for (const char* program : {"app", "tool"}) {
            disk.Create("src/" + std::string(program) + "/Main.h", "class Main;\n");
            disk.Create("src/" + std::string(program) + "/Main.cpp",
                        "#include \"" + std::string(program) + "/Main.h\"\n" +
                            (program == std::string("app") ? includes : ""));
        }
    }

    // What a build leaves that its programs are made of: the objects,
    // dependency files, generated sources and programs, with their bytes.
    std::map<std::string, std::string> Products() const {
        std::map<std::string, std::string> products;
        for (const std::string& path : disk.Tree()) {
            bool made = path.compare(0, 4, "bin/") == 0 || (path.compare(0, 6, "build/") == 0 &&
                                                            path.find("/.") == std::string::npos &&
                                                            path != "build/compile_commands.json");
            if (made && path.back() != '/') products[path] = disk.Contents(path);
        }
        return products;
    }
};

// What a clean build leaves, and how many commands it runs.
struct CleanBuild {
    std::map<std::string, std::string> products;
    size_t commands = 0;
};

const CleanBuild& Clean() {
    static CleanBuild clean;
    if (clean.products.empty()) {
        SixteenModules project;
        InProcessProject::Result run = project.Run({"-j4"});
        EXPECT_TRUE(run.succeeded);
        clean.products = project.Products();
        clean.commands = run.commands.size();
    }
    return clean;
}

const std::map<std::string, std::string>& CleanProducts() { return Clean().products; }

void ExpectLikeACleanBuild(SixteenModules& project) {
    InProcessProject::Result next = project.Run({"-j4"});
    ASSERT_TRUE(next.succeeded) << next.out << next.err;
    EXPECT_EQ(CleanProducts(), project.Products());
    EXPECT_EQ("Nothing needed to be built.", Lines(project.Run().out).at(1));
}

// An interrupt after every number of ended commands: the build fails, its
// log ends as a failed one, nothing half made stays, and the next build is
// like a clean one.
TEST(FailureDecisionTest, InterruptAtAnyMomentTheNextBuildIsLikeACleanOne) {
    size_t interrupted = 0;
    for (size_t ended = 0; ended < Clean().commands; ++ended) {
        SCOPED_TRACE(ended);
        SixteenModules project;
        project.interruptAfter = static_cast<int>(ended);
        InProcessProject::Result run = project.Run({"-j4"});
        if (!run.succeeded) {
            ++interrupted;
            EXPECT_EQ("build failed.", Lines(run.out).back());
            EXPECT_EQ("build failed.\n", run.log.substr(run.log.size() - 14));
            for (const auto& product : project.Products())
                EXPECT_EQ(CleanProducts().at(product.first), product.second)
                    << product.first << " is half made";
        }
        project.interruptAfter = -1;
        ExpectLikeACleanBuild(project);
    }
    EXPECT_EQ(Clean().commands, interrupted) << "every moment of the build";
    EXPECT_EQ(24u, Clean().commands)
        << "16 modules, two main modules with glue, two main()s, two links";
}

// A tool that makes its output only halfway and then fails or dies: the
// half output goes with the failure, and the next build remakes it.
TEST(FailureDecisionTest, HalfOutputsAreRemovedAndRemade) {
    struct Case {
        const char* output;  // what the tool is making when it breaks
        int signal;          // it dies of; 0: it fails
    } cases[] = {
        {"build/lib_m7.o", 0}, {"build/lib_m7.o", SIGKILL}, {"build/app__main.o", SIGSEGV},
        {"bin/app", 0},        {"bin/app", SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.signal));
        SixteenModules project;
        if (c.signal)
            project.killedBy[c.output] = c.signal;
        else
            project.failing = {c.output};
        InProcessProject::Result broken = project.Run();
        EXPECT_FALSE(broken.succeeded);
        EXPECT_EQ("build failed.", Lines(broken.out).back());
        EXPECT_FALSE(project.disk.Exists(c.output));
        project.failing.clear();
        project.killedBy.clear();
        ExpectLikeACleanBuild(project);
    }
}

// However many children run at once and whatever order they end in, the
// console and the log are those of a one-job build.
TEST(FailureDecisionTest, OutputAndLogAreThoseOfAOneJobBuild) {
    auto build = [](const Strings& args, Order order) {
        SixteenModules project;
        project.order = order;
        for (const char* warned : {"build/lib_m2.o", "build/lib_m9.o", "build/lib_m15.o"})
            project.messages[warned] = std::string(warned) + ": warning: unused\n";
        InProcessProject::Result run = project.Run(args);
        EXPECT_TRUE(run.succeeded);
        return run;
    };
    InProcessProject::Result one = build({"-j1"}, Order::FIRST_STARTED);
    Strings lines = Lines(one.out);
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), "Compiling lib::m2... (warnings logged)"));
    EXPECT_NE(std::string::npos, one.log.find("build/lib_m9.o: warning: unused\n"));
    EXPECT_NE(std::string::npos, one.err.find("build/lib_m15.o: warning: unused\n"));
    for (const Strings& args : {Strings{"-j8"}, Strings{"--jobs", "3"}})
        for (Order order : {Order::FIRST_STARTED, Order::LAST_STARTED, Order::BY_NAME}) {
            InProcessProject::Result many = build(args, order);
            EXPECT_EQ(one.out, many.out) << args.front();
            EXPECT_EQ(one.err, many.err);
            EXPECT_EQ(one.log, many.log);
        }
}

// A failure shows its messages on the console; without -k the build stops
// starting children, with -k it goes on with everything that does not need
// the failed module.
TEST(FailureDecisionTest, KeepGoingShowsEveryErrorAndBuildsWhatItCan) {
    SixteenModules stopped;
    stopped.failing = {"build/lib_m3.o", "build/lib_m11.o"};
    InProcessProject::Result stop = stopped.Run();
    EXPECT_EQ("build failed.", Lines(stop.out).back());
    EXPECT_NE(std::string::npos, stop.err.find("build/lib_m3.o: error"));
    EXPECT_EQ(std::string::npos, stop.err.find("build/lib_m11.o")) << "nothing after the failure";
    EXPECT_FALSE(stopped.disk.Exists("build/lib_m4.o"));

    SixteenModules going;
    going.failing = stopped.failing;
    InProcessProject::Result go = going.Run({"-k", "-j4"});
    Strings lines = Lines(go.out);
    EXPECT_EQ("build failed.", lines.back());
    for (const char* line :
         {"Compiling lib::m3... (errors logged)", "Compiling lib::m11... (errors logged)",
          "Compiling lib::m15...", "Linking executable tool..."})
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "Linking executable app..."));
    EXPECT_NE(std::string::npos, go.err.find("build/lib_m11.o: error"));
    EXPECT_NE(std::string::npos, go.log.find("build/lib_m11.o: error"));
    EXPECT_EQ("\nbuild failed.\n", go.log.substr(go.log.size() - 15));
    EXPECT_TRUE(going.disk.Exists("bin/tool"));
    EXPECT_FALSE(going.disk.Exists("bin/app"));
}

}  // namespace
