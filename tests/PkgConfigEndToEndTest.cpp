// End-to-end runs of the real kivbuild binary with the real pkg-config on
// .pc files that the tests write themselves, found through
// PKG_CONFIG_PATH: a package's flags in the compiles and links, asked for
// again when the .pc file changes, a missing package stopping the run
// before anything is built, and an optional one leaving out its target.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Workspace.h"

using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::ScopedVariable;
using kivbuild_test::Workspace;

namespace {

typedef std::vector<std::string> Strings;

const std::string RPATH = "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib";

// A package "answer" whose flags define the number the program prints and
// link the system's math library.
std::string PcFile(int answer) {
    return "Name: answer\nDescription: a test package\nVersion: 1.0\n"
           "Cflags: -DANSWER=" +
           std::to_string(answer) +
           " -I${pcfiledir}/include\n"
           "Libs: -lm\n";
}

// A program that uses the package, and one that does not.
Workspace::Files Project(const std::string& packageStatement) {
    Workspace::Files files;
    files["src/KivBuildfile"] =
        "package app { module Main { } module Plain { } }\n"
        "nonkiv_executable app { main app::Main; " +
        packageStatement +
        " }\n"
        "nonkiv_executable plain { main app::Plain; }\n";
    files["src/app/Main.h"] = "\n";
    files["src/app/Main.cpp"] =
        "#include \"answer_api.h\"\n#include <cmath>\n#include <cstdio>\n"
        "int main() { std::printf(\"%d %d\\n\", ANSWER, API); return std::sqrt(0.0) > 0; }\n";
    files["src/app/Plain.h"] = "\n";
    files["src/app/Plain.cpp"] = "int main() { return 0; }\n";
    return files;
}

class PkgConfigEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (RunShell("/", "command -v pkg-config").status != 0)
            GTEST_SKIP() << "pkg-config is not installed (package pkgconf)";
        mWorkspace.project.Write("pc/answer.pc", PcFile(42));
        mWorkspace.project.Write("pc/include/answer_api.h", "#define API 7\n");
    }

    std::string SearchPath() const { return mWorkspace.project.Path() + "/pc"; }

    Workspace mWorkspace;
};

TEST_F(PkgConfigEndToEnd, FlagsComeFromTheInstalledPackageAndFollowItsChanges) {
    ScopedVariable path("PKG_CONFIG_PATH", SearchPath().c_str());
    mWorkspace.Write(Project("pkgconfig \"answer\";"));
    RunResult built = mWorkspace.Kivbuild();
    ASSERT_EQ(0, built.status) << built.out << built.err << mWorkspace.Log();
    const std::string include = "-I" + SearchPath() + "/include";
    Strings calls = mWorkspace.tools.Calls();
    for (const std::string& expected :
         {"c++ -DANSWER=42 " + include +
              " -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/app_Main.d -c src/app/Main.cpp -o "
              "build/app_Main.o",
          "c++ -O2 -o bin/app build/app_Main.o -L./lib " + RPATH + " -lm",
          std::string("c++ -O2 -o bin/plain build/app_Plain.o -L./lib ") + RPATH})
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), expected))
            << expected << "\namong\n"
            << testing::PrintToString(calls);
    EXPECT_EQ("42 7\n", mWorkspace.Run("bin/app").out);

    // Kept: nothing runs pkg-config, nothing is built.
    RunResult again = mWorkspace.Kivbuild();
    EXPECT_EQ("Nothing needed to be built.", Lines(again.out).at(1)) << again.out;

    // The .pc file is an input of the answer, and the answer of the command.
    mWorkspace.project.Write("pc/answer.pc", PcFile(43));
    RunResult changed = mWorkspace.Kivbuild();
    ASSERT_EQ(0, changed.status) << changed.out << changed.err;
    EXPECT_EQ(Strings({"Logging build to file kivbuild.log", "Compiling app::Main...",
                       "Linking executable app...", "build succeeded."}),
              Lines(changed.out));
    EXPECT_EQ("43 7\n", mWorkspace.Run("bin/app").out);
}

// Another PKG_CONFIG_PATH is another answer, even with the same files.
TEST_F(PkgConfigEndToEnd, AnotherSearchPathIsAskedAgain) {
    mWorkspace.project.Write("other/answer.pc", PcFile(44));
    mWorkspace.project.Write("other/include/answer_api.h", "#define API 8\n");
    mWorkspace.Write(Project("pkgconfig \"answer\";"));
    {
        ScopedVariable path("PKG_CONFIG_PATH", SearchPath().c_str());
        ASSERT_EQ(0, mWorkspace.Kivbuild().status);
    }
    ScopedVariable path("PKG_CONFIG_PATH", (mWorkspace.project.Path() + "/other").c_str());
    RunResult other = mWorkspace.Kivbuild();
    ASSERT_EQ(0, other.status) << other.err;
    EXPECT_EQ("44 8\n", mWorkspace.Run("bin/app").out);
}

// A package that is not there stops the run before any compile, naming
// the package and where pkg-config looked.
TEST_F(PkgConfigEndToEnd, MissingPackageIsAnErrorBeforeAnythingIsBuilt) {
    ScopedVariable path("PKG_CONFIG_PATH", SearchPath().c_str());
    ScopedVariable libdir("PKG_CONFIG_LIBDIR", "/nonexistent/pkgconfig");
    mWorkspace.Write(Project("pkgconfig \"answer\" \"no-such-package\";"));
    RunResult run = mWorkspace.Kivbuild();
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(
        "src/KivBuildfile:2: Package \"no-such-package\" not found by pkg-config in its "
        "search path " +
            SearchPath() + ":/nonexistent/pkgconfig\n",
        run.err);
    EXPECT_EQ("build failed.\n", run.out);
    EXPECT_TRUE(mWorkspace.tools.Calls("c++").empty() ||
                mWorkspace.tools.Calls("c++") == Strings{"c++ -dumpmachine"})
        << testing::PrintToString(mWorkspace.tools.Calls());
    EXPECT_FALSE(mWorkspace.project.Exists("bin/plain"));
}

// Without an optional package its target is left out, with a line that
// says so, and everything else is built; once it is there, so is the
// target.
TEST_F(PkgConfigEndToEnd, OptionalPackageDecidesWhetherItsTargetIsBuilt) {
    ScopedVariable libdir("PKG_CONFIG_LIBDIR", "/nonexistent/pkgconfig");
    mWorkspace.Write(Project("pkgconfig optional \"answer\";"));
    RunResult without = mWorkspace.Kivbuild();
    ASSERT_EQ(0, without.status) << without.out << without.err;
    EXPECT_EQ(Strings({"Leaving out executable app: its optional package \"answer\" is not "
                       "installed.",
                       "Logging build to file kivbuild.log", "Compiling app::Plain...",
                       "Linking executable plain...", "build succeeded."}),
              Lines(without.out));
    EXPECT_FALSE(mWorkspace.project.Exists("bin/app"));

    ScopedVariable path("PKG_CONFIG_PATH", SearchPath().c_str());
    RunResult with = mWorkspace.Kivbuild();
    ASSERT_EQ(0, with.status) << with.out << with.err;
    EXPECT_EQ(Strings({"Logging build to file kivbuild.log", "Compiling app::Main...",
                       "Linking executable app...", "build succeeded."}),
              Lines(with.out));
    EXPECT_EQ("42 7\n", mWorkspace.Run("bin/app").out);
}

// A module that two targets compile with different flags has an object
// for each; the package's flags count for those names also in a run that
// builds only the other target, so that no run undoes another's objects.
TEST_F(PkgConfigEndToEnd, PackagesCountForObjectNamesWhateverTargetsARunBuilds) {
    ScopedVariable path("PKG_CONFIG_PATH", SearchPath().c_str());
    Workspace::Files files = Project("pkgconfig \"answer\"; include app::Common;");
    std::string& buildfile = files["src/KivBuildfile"];
    buildfile.replace(buildfile.find("module Plain { }"), 16, "module Plain { } module Common { }");
    buildfile.replace(buildfile.find("main app::Plain;"), 16,
                      "main app::Plain; include app::Common;");
    files["src/app/Common.h"] = "\n";
    files["src/app/Common.cpp"] = "int common() { return 1; }\n";
    mWorkspace.Write(files);
    ASSERT_EQ(0, mWorkspace.Kivbuild().status);
    for (const Strings& args : {Strings{"plain"}, Strings{"app"}, Strings{}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult run = mWorkspace.Kivbuild(args);
        EXPECT_EQ("Nothing needed to be built.", Lines(run.out).at(1)) << run.out;
    }
}

// Without pkg-config on PATH a package cannot be looked for, and the
// message says why.
TEST_F(PkgConfigEndToEnd, WithoutPkgConfigThePackageCannotBeLookedFor) {
    mWorkspace.Write(Project("pkgconfig \"answer\";"));
    RunResult run = RunShell(mWorkspace.project.Path(),
                             kivbuild_test::ShellQuote(kivbuild_test::KivbuildBinary()),
                             mWorkspace.tools.Directory());
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(
        "src/KivBuildfile:2: Cannot look for package \"answer\": pkg-config is not "
        "installed.\n",
        run.err);
}

}  // namespace
