// Builds the hello example for Windows with the MinGW-w64 cross tools, the
// way a user on Linux would: tools/mingw-wrappers.sh makes a directory of
// c++, cpp, dlltool and dllwrap that goes first on PATH, and wine runs the
// result. Skips itself where the cross tools or wine are not installed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::CurrentPath;
using kivbuild_test::Lines;
using kivbuild_test::RunKivbuild;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::ScopedPathPrefix;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;

namespace {

const char* const GREETING = "Hello from kiv: greetings built by kivbuild";

std::string Quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool Installed(const std::string& program) {
    return RunShell("/", "command -v " + Quote(program)).status == 0;
}

// The first cross tool that is missing, or "" when all are there.
std::string MissingCrossTool() {
    if (!Installed("x86_64-w64-mingw32-g++-posix") && !Installed("x86_64-w64-mingw32-g++"))
        return "x86_64-w64-mingw32-g++-posix";
    if (!Installed("x86_64-w64-mingw32-dllwrap")) return "x86_64-w64-mingw32-dllwrap";
    return "";
}

// dllwrap runs its --driver-name, the c++ on PATH, several times to link the
// DLL; those runs are the tool's business, not kivbuild's.
bool StartedByDllwrap(const std::string& call) {
    return call.rfind("c++ ", 0) == 0 && call.find(" -mdll") != std::string::npos;
}

std::vector<std::string> WithoutDllwrapDriverRuns(const std::vector<std::string>& calls) {
    std::vector<std::string> own;
    for (const std::string& call : calls)
        if (!StartedByDllwrap(call)) own.push_back(call);
    return own;
}

std::set<std::string> TopLevelEntries(const std::string& directory) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

class WindowsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = MissingCrossTool();
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (packages g++-mingw-w64-x86-64-posix, "
                         << "binutils-mingw-w64-x86-64); skipping the Windows build";
        mMingw = mTools.Path() + "/mingw";
        RunResult made =
            RunShell(mTools.Path(), "sh " + Quote(KIVBUILD_SOURCE_DIR "/tools/mingw-wrappers.sh") +
                                        " " + Quote(mMingw));
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.out + made.err, "");
        MakeLoggingWrappers();
        fs::copy(KIVBUILD_SOURCE_DIR "/examples/hello/src", mProject.Path() + "/src",
                 fs::copy_options::recursive);
        for (const char* buildfile : {"src/KivBuildfile", "src/Targets.kivinc"})
            mProject.Backdate(buildfile);
    }

    void TearDown() override {
        // The wine server of the test's own prefix would otherwise linger
        // for a few seconds on a directory that is about to go.
        if (fs::exists(WinePrefix()))
            RunShell("/", "WINEPREFIX=" + Quote(WinePrefix()) + " wineserver -k");
    }

    RunResult Kivbuild(const std::vector<std::string>& args = {}) const {
        return RunKivbuild(mProject.Path(), args, mPath);
    }

    std::string WinePrefix() const { return mTools.Path() + "/wine"; }

    // Where the runtime DLLs of the cross compiler are, ';'-separated, as
    // wine wants its WINEPATH.
    std::string RuntimeDllPath() const {
        std::string path;
        for (const char* dll : {"libstdc++-6.dll", "libwinpthread-1.dll"}) {
            RunResult found = RunShell(mTools.Path(), std::string("c++ -print-file-name=") + dll,
                                       mMingw + ":" + CurrentPath());
            std::vector<std::string> lines = Lines(found.out);
            std::string file = lines.empty() ? "" : lines.front();
            path += (path.empty() ? "" : ";") + fs::path(file).parent_path().string();
        }
        return path;
    }

    RunResult RunUnderWine(const std::string& program) const {
        return RunShell(mProject.Path(), "WINEDEBUG=-all WINEPREFIX=" + Quote(WinePrefix()) +
                                             " WINEPATH=" + Quote(RuntimeDllPath()) + " wine " +
                                             Quote(program));
    }

    TempProject mTools{false};
    TempProject mProject;
    std::string mMingw;
    std::unique_ptr<ToolWrappers> mLogged;
    std::string mPath;

private:
    // The logging wrappers remember the real program they find on PATH while
    // they are made, so the cross tools have to be on PATH by then.
    void MakeLoggingWrappers() {
        {
            ScopedPathPrefix crossToolsFirst(mMingw);
            mLogged = std::make_unique<ToolWrappers>(mTools.Path() + "/logged");
        }
        mPath = mLogged->Directory() + ":" + mMingw + ":" + CurrentPath();
    }
};

TEST_F(WindowsEndToEndTest, BuildsDllImportLibraryAndProgramWithTheWindowsRules) {
    // One job at a time, so that the calls come in build order.
    RunResult built = Kivbuild({"-j1"});
    ASSERT_EQ(built.status, 0) << built.out << built.err << mProject.Read("kivbuild.log");
    EXPECT_EQ(built.out,
              "Logging build to file kivbuild.log\n"
              "Compiling greet::Greeter...\n"
              "Linking library greet...\n"
              "Compiling hello::App...\n"
              "Compiling kiv::KProcess...\n"
              "Linking executable hello...\n"
              "build succeeded.\n");
    EXPECT_TRUE(mProject.Exists("bin/greet.dll"));
    EXPECT_TRUE(mProject.Exists("lib/libgreet.a"));
    EXPECT_TRUE(mProject.Exists("bin/hello.exe"));
    EXPECT_FALSE(mProject.Exists("build/greet.def"));
    EXPECT_FALSE(mProject.Exists("bin/hello"));
    EXPECT_FALSE(mProject.Exists("bin/libgreet.so"));

    const std::string flags = "c++ -Wall -Wextra -O2 -DNDEBUG -I./src ";
    EXPECT_EQ(
        WithoutDllwrapDriverRuns(mLogged->Calls()),
        (std::vector<std::string>{
            "cpp src/KivBuildfile",
            "c++ -dumpmachine",
            flags +
                "-Wp,-MD,build/greet_Greeter.d -c src/greet/Greeter.cpp -o build/greet_Greeter.o",
            "dlltool --output-def build/greet.def --export-all-symbols --kill-at "
            "build/greet_Greeter.o",
            "dllwrap --driver-name c++ --def build/greet.def -o bin/greet.dll "
            "build/greet_Greeter.o -L./lib -O2",
            "dlltool --dllname greet.dll --def build/greet.def --output-lib lib/libgreet.a",
            flags + "-Wp,-MD,build/hello_App.d -c src/hello/App.cpp -o build/hello_App.o",
            flags + "-c build/hello_App__autogen.cpp -o build/hello_App__autogen.o",
            flags + "-Wp,-MD,build/kiv_KProcess.d -c src/kiv/KProcess.cpp -o build/kiv_KProcess.o",
            flags + "-c build/hello__main.cpp -o build/hello__main.o",
            "c++ -O2 -o bin/hello build/hello_App.o build/hello_App__autogen.o "
            "build/kiv_KProcess.o build/hello__main.o -L./lib -lgreet",
        }));

    mLogged->ClearLog();
    RunResult again = Kivbuild();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out,
              "Logging build to file kivbuild.log\n"
              "Nothing needed to be built.\n"
              "build succeeded.\n");
    // The build files and the target come from what the first run kept.
    EXPECT_EQ(mLogged->Calls(), std::vector<std::string>{});

    mLogged->ClearLog();
    RunResult cleaned = Kivbuild({"clean"});
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    ASSERT_FALSE(Lines(cleaned.out).empty());
    EXPECT_EQ(Lines(cleaned.out).back(), "clean succeeded.");
    EXPECT_EQ(mLogged->Calls(), (std::vector<std::string>{"c++ -dumpmachine"}));
    EXPECT_EQ(TopLevelEntries(mProject.Path()), (std::set<std::string>{"src"}));
}

TEST_F(WindowsEndToEndTest, ProgramRunsUnderWineWithTheToolchainsRuntimeDlls) {
    if (!Installed("wine"))
        GTEST_SKIP() << "wine is not installed (package wine64); skipping the run";
    RunResult built = Kivbuild();
    ASSERT_EQ(built.status, 0) << built.out << built.err << mProject.Read("kivbuild.log");

    // bin/greet.dll is found beside the program; the compiler's own runtime
    // DLLs come through WINEPATH.
    RunResult run = RunUnderWine("bin/hello.exe");
    EXPECT_EQ(run.status, 0) << run.err;
    // The C runtime writes text-mode line ends into the pipe.
    EXPECT_EQ(run.out, std::string(GREETING) + "\r\n");
}

// A Windows program finds its DLLs beside it, so the DLL goes to bin/ and
// only the import library to lib/, in the distribution as when installed.
TEST_F(WindowsEndToEndTest, BinaryDistributionInstallsDllsBesideThePrograms) {
    umask(022);  // the modes below are the usual ones
    RunResult dist = Kivbuild({"bindist"});
    ASSERT_EQ(dist.status, 0) << dist.out << dist.err;
    std::string name = fs::path(mProject.Path()).filename().string();
    const std::vector<std::string> files = {
        "bin/ 755",           "bin/greet.dll 755",          "bin/hello.exe 755",
        "include/ 755",       "include/greet/ 755",         "include/greet/Greeter.h 644",
        "include/kiv/ 755",   "include/kiv/KProcess.h 644", "lib/ 755",
        "lib/libgreet.a 644",
    };
    std::vector<std::string> layout = files;
    layout.insert(layout.end(), {"install.sh 755", "uninstall.sh 755"});
    std::sort(layout.begin(), layout.end());
    EXPECT_EQ(kivbuild_test::TreeWithModes(mProject.Path() + "/bindist/" + name), layout);

    TempProject stage(false);
    RunResult install = RunShell(
        stage.Path(), "DESTDIR=" + Quote(stage.Path()) + " sh " +
                          Quote(mProject.Path() + "/bindist/" + name + "/install.sh") + " /");
    ASSERT_EQ(install.status, 0) << install.err;
    std::vector<std::string> installed = files;
    installed.insert(installed.end(),
                     {"share/ 755", "share/kivbuild/ 755", "share/kivbuild/" + name + ".dirs 644"});
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(kivbuild_test::TreeWithModes(stage.Path()), installed);
}

// A static library needs no DLL tools: the cross ar archives it, by the
// same name as an import library, and the program links it in.
TEST_F(WindowsEndToEndTest, StaticLibraryIsArchivedWithoutDllTools) {
    std::string targets = mProject.Read("src/Targets.kivinc");
    targets.replace(targets.find("\nlibrary greet"), 14, "\nstatic library greet");
    targets.replace(targets.find("ldflags \"-lgreet\";"), 17, "link greet;");
    mProject.Write("src/Targets.kivinc", targets);
    mProject.Backdate("src/Targets.kivinc");
    RunResult built = Kivbuild({"-j1"});
    ASSERT_EQ(built.status, 0) << built.out << built.err << mProject.Read("kivbuild.log");
    EXPECT_NE(built.out.find("Linking static library greet...\n"), std::string::npos) << built.out;
    EXPECT_EQ(mLogged->Calls("ar"),
              (std::vector<std::string>{"ar rcs lib/libgreet.a build/greet_Greeter.o"}));
    EXPECT_EQ(mLogged->Calls("dlltool"), std::vector<std::string>{});
    EXPECT_EQ(mLogged->Calls("dllwrap"), std::vector<std::string>{});
    EXPECT_FALSE(mProject.Exists("bin/greet.dll"));
    EXPECT_TRUE(mProject.Exists("bin/hello.exe"));
    if (!Installed("wine")) return;
    RunResult run = RunUnderWine("bin/hello.exe");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(GREETING) + "\r\n");
}

TEST_F(WindowsEndToEndTest, FailedDllLinkDeletesTheDefinitionFileAndStops) {
    mLogged->Fail("dllwrap");
    RunResult built = Kivbuild();
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.out,
              "Logging build to file kivbuild.log\n"
              "Compiling greet::Greeter...\n"
              "Linking library greet... (errors logged)\n"
              "build failed.\n");
    EXPECT_EQ(mLogged->Calls("dlltool"),
              (std::vector<std::string>{"dlltool --output-def build/greet.def --export-all-symbols "
                                        "--kill-at build/greet_Greeter.o"}));
    EXPECT_FALSE(mProject.Exists("build/greet.def"));
    EXPECT_FALSE(mProject.Exists("lib/libgreet.a"));
    EXPECT_FALSE(mProject.Exists("bin/hello.exe"));
}

}  // namespace
