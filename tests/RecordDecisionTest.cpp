// The record of what kivbuild made, in-process on the stand-ins: a changed
// command makes its output again, an output changed behind kivbuild's back
// is not trusted, a damaged record or dependency log only costs a rebuild,
// and --explain says why each step runs. RecordEndToEndTest runs one case
// of each with the real binary and compiler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExampleProject.h"

namespace {

using kivbuild_test::ExampleProject;
using Strings = std::vector<std::string>;

TEST(RecordDecisionTest, ChangedCommandsMakeTheirOutputsAgain) {
    struct Case {
        const char* what;
        Strings args;
        std::string from, to;  // an edit of the build file
        Strings lines;         // the build's progress lines
    } cases[] = {
        {"a define in the program's cflags",
         {},
         "-Wextra\";\n    main hello::App;",
         "-Wextra -DX\";\n    main hello::App;",
         {"Compiling hello::App...", "Compiling kiv::KProcess...", "Linking executable hello..."}},
        // The library's bytes change, so its program is linked again.
        {"the library's ldflags",
         {},
         "main greet::Greeter;",
         "main greet::Greeter;\n    ldflags \"-s\";",
         {"Linking library greet...", "Linking executable hello..."}},
        {"a debug build after a release build",
         {"--debug"},
         "",
         "",
         {"Compiling greet::Greeter...", "Linking library greet...", "Compiling hello::App...",
          "Compiling kiv::KProcess...", "Linking executable hello..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExampleProject e;
        ASSERT_TRUE(e.Run().succeeded);
        if (!c.from.empty()) e.EditBuildfile(c.from, c.to);
        EXPECT_EQ(ExampleProject::LoggedBuild(c.lines), kivbuild_test::Lines(e.Run(c.args).out));
        EXPECT_EQ(ExampleProject::NOTHING_TO_DO, kivbuild_test::Lines(e.Run(c.args).out))
            << "the record now holds them";
    }
}

TEST(RecordDecisionTest, ExplainSaysWhyEachStepRuns) {
    ExampleProject e;
    ExampleProject::Result first = e.Run({"--explain"});
    EXPECT_NE(std::string::npos,
              first.err.find("kivbuild explain: build/greet_Greeter.o is missing\n"));
    EXPECT_EQ(std::string::npos, first.log.find("explain"))
        << "the explanations are for the console";

    e.EditBuildfile("-Wextra\";\n    main hello::App;", "-Wextra -DX\";\n    main hello::App;");
    EXPECT_EQ(
        "kivbuild explain: the command of build/hello_App.o changed: \"-DX\" added\n"
        "kivbuild explain: build/hello_App.o is remade\n"
        "kivbuild explain: the command of build/kiv_KProcess.o changed: \"-DX\" added\n"
        "kivbuild explain: the command of build/hello__main.o changed: \"-DX\" added\n",
        e.Run({"--explain", "-j1"}).err);
    EXPECT_EQ("", e.Run({"--explain"}).err) << "nothing runs, nothing to explain";
}

// Outputs are trusted only with the bytes they had when kivbuild made them.
TEST(RecordDecisionTest, OutputsChangedBehindItsBackAreMadeAgain) {
    struct Case {
        const char* what;
        void (*change)(ExampleProject& e);
        Strings lines;
    } cases[] = {
        {"a program cut short by a killed link",
         [](ExampleProject& e) {
             e.disk.Create("bin/hello", e.disk.Contents("bin/hello").substr(0, 9));
         },
         {"Linking executable hello..."}},
        {"an object dated into the future, then its source edited",
         [](ExampleProject& e) {
             e.disk.SetTime("build/greet_Greeter.o", e.disk.Time() + 3600000000000u);
             e.disk.Tick();
             e.disk.Create("src/greet/Greeter.cpp",
                           "#include \"greet/Greeter.h\"\nint greetings;\n");
         },
         {"Compiling greet::Greeter...", "Linking library greet...",
          "Linking executable hello..."}},
        // Compiled again to the bytes the program was linked from.
        {"an object cut to nothing",
         [](ExampleProject& e) { e.disk.Create("build/kiv_KProcess.o", ""); },
         {"Compiling kiv::KProcess..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExampleProject e;
        ASSERT_TRUE(e.Run().succeeded);
        e.disk.Tick();
        c.change(e);
        ExampleProject::Result next = e.Run();
        EXPECT_TRUE(next.succeeded) << next.log;
        EXPECT_EQ(ExampleProject::LoggedBuild(c.lines), kivbuild_test::Lines(next.out));
    }
}

TEST(RecordDecisionTest, DamagedRecordOnlyCostsARebuild) {
    const std::string damages[] = {
        "",                                                                         // empty
        "kivbuild record 1\n0123456789abcdef\tbuild/greet_Greeter.o\t1\t1\tc++\n",  // bad checksum
        "\x01\x02garbage\xff\n\n\t\t\\",  // not a record at all
        "kivbuild record 99\n",           // another version
    };
    for (const std::string& damage : damages) {
        SCOPED_TRACE(damage);
        ExampleProject e;
        ASSERT_TRUE(e.Run().succeeded);
        ASSERT_NE(std::string::npos,
                  e.disk.Contents("build/.kivbuild_record").find("build/greet_Greeter.o"));
        e.disk.Create("build/.kivbuild_record", damage);
        ExampleProject::Result next = e.Run();
        EXPECT_TRUE(next.succeeded) << next.err;
        EXPECT_EQ("", next.err);
        // Three modules, the glue, main() and the two links: all made again.
        EXPECT_EQ(ExampleProject::EVERYTHING, next.made);
        EXPECT_EQ(ExampleProject::NOTHING_TO_DO, kivbuild_test::Lines(e.Run().out));
    }
    // Cut short anywhere: never an error.
    ExampleProject e;
    ASSERT_TRUE(e.Run().succeeded);
    std::string record = e.disk.Contents("build/.kivbuild_record");
    for (size_t size = 0; size < record.size(); size += record.size() / 16 + 1) {
        SCOPED_TRACE(size);
        e.disk.Create("build/.kivbuild_record", record.substr(0, size));
        ExampleProject::Result next = e.Run();
        EXPECT_TRUE(next.succeeded);
        EXPECT_EQ("", next.err);
    }
}

// The dependency log only spares reading the dependency files: damaged,
// the files are read again and a changed header still recompiles.
TEST(RecordDecisionTest, DamagedDependencyLogReadsTheDependencyFilesAgain) {
    ExampleProject e;
    ASSERT_TRUE(e.Run().succeeded);
    ASSERT_TRUE(e.disk.Exists("build/.kivbuild_dependencies"));
    e.disk.Create("build/.kivbuild_dependencies", "kivbuild dependencies 1 garbage\n");
    EXPECT_EQ(ExampleProject::NOTHING_TO_DO, kivbuild_test::Lines(e.Run().out));
    e.disk.Tick();
    e.disk.Create("src/greet/Greeter.h", "class Greeter { };\n");
    EXPECT_EQ(
        ExampleProject::LoggedBuild({"Compiling greet::Greeter...", "Linking library greet...",
                                     "Compiling hello::App...", "Linking executable hello..."}),
        kivbuild_test::Lines(e.Run({"-j1"}).out));
}

}  // namespace
