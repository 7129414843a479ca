// End-to-end runs of the real kivbuild binary on projects with libraries:
// a static library archived with the real ar, a versioned shared library
// with its soname and link names, what a library declares public reaching
// the targets that link it, transitively, and linking libraries by name.
// Logging wrappers first on PATH check every command line; the programs
// run, from the project and once installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Workspace.h"

namespace fs = std::filesystem;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::ShellQuote;
using kivbuild_test::TempProject;
using kivbuild_test::Workspace;

namespace {

typedef std::vector<std::string> Strings;

const std::string RPATH = "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib";

// A static library util, a shared library net of version 2.1.0 that links
// util publicly and publishes headers from net-include/, and a program app
// that links net by name. Each source refuses to compile with what it must
// not see (a library's private definitions) or without what it must.
Workspace::Files LayeredProject() {
    Workspace::Files files;
    files["src/KivBuildfile"] =
        "package util { public: module Strings { } }\n"
        "package net { public: module Client { } }\n"
        "package app { module Main { } }\n"
        "\n"
        "static library util\n"
        "{\n"
        "    include util;\n"
        "    cflags \"-DUTIL_BUILD\";\n"
        "    ldflags \"-lm\";\n"
        "public:\n"
        "    cflags \"-DUTIL_API=7\";\n"
        "}\n"
        "\n"
        "library net\n"
        "{\n"
        "    version \"2.1.0\";\n"
        "    include net;\n"
        "    cflags \"-DNET_BUILD\";\n"
        "public:\n"
        "    include_dirs \"net-include\";\n"
        "    link util;\n"
        "}\n"
        "\n"
        "nonkiv_executable app\n"
        "{\n"
        "    main app::Main;\n"
        "    link net;\n"
        "}\n";
    files["src/util/Strings.h"] = "int Scaled(double x);\n";
    files["src/util/Strings.cpp"] =
        "#include \"util/Strings.h\"\n#include <cmath>\n"
        "#if !defined(UTIL_BUILD) || UTIL_API != 7\n#error the flags of util\n#endif\n"
        "int Scaled(double x) { return static_cast<int>(std::sqrt(x)) * UTIL_API; }\n";
    files["src/net/Client.h"] = "int Connect();\n";
    files["src/net/Client.cpp"] =
        "#include \"net/Client.h\"\n#include \"util/Strings.h\"\n#include \"net_api.h\"\n"
        "#if !defined(NET_BUILD) || UTIL_API != 7 || defined(UTIL_BUILD)\n#error the flags of "
        "net\n#endif\n"
        "int Connect() { return Scaled(NET_PORT); }\n";
    files["net-include/net_api.h"] = "#define NET_PORT 16\n";
    files["src/app/Main.h"] = "\n";
    files["src/app/Main.cpp"] =
        "#include \"net/Client.h\"\n#include \"net_api.h\"\n#include <cstdio>\n"
        "#if UTIL_API != 7 || defined(NET_BUILD) || defined(UTIL_BUILD)\n#error the flags of "
        "app\n#endif\n"
        "int main() { std::printf(\"%d\\n\", Connect()); return 0; }\n";
    return files;
}

std::string Compile(const std::string& flags, const std::string& path) {
    std::string base = path;
    std::replace(base.begin(), base.end(), '/', '_');
    return "c++ " + flags + " -Wp,-MD,build/" + base + ".d -c src/" + path + ".cpp -o build/" +
           base + ".o";
}

// The dynamic section's entries of a kind (SONAME, NEEDED) of an ELF file.
Strings DynamicEntries(const std::string& file, const std::string& kind) {
    RunResult read = RunShell("/", "readelf -d " + ShellQuote(file));
    Strings entries;
    for (const std::string& line : Lines(read.out)) {
        if (line.find("(" + kind + ")") == std::string::npos) continue;
        std::string::size_type open = line.find('['), close = line.find(']');
        entries.push_back(line.substr(open + 1, close - open - 1));
    }
    return entries;
}

bool HasReadelf() { return RunShell("/", "command -v readelf").status == 0; }

std::string LinkTarget(const std::string& path) {
    return fs::is_symlink(path) ? fs::read_symlink(path).string() : "(not a link)";
}

class LibrariesEndToEnd : public testing::Test {
protected:
    void SetUp() override { mWorkspace.Write(LayeredProject()); }

    RunResult Build(const Strings& args = {"-j1"}) {
        RunResult run = mWorkspace.Kivbuild(args);
        EXPECT_EQ(0, run.status) << run.out << run.err << mWorkspace.Log();
        return run;
    }
    std::string Path(const std::string& relative) const {
        return mWorkspace.project.Path() + "/" + relative;
    }

    Workspace mWorkspace;
};

// Each library and the program get exactly their own flags and what the
// libraries they link declare public, with the libraries to link in order.
TEST_F(LibrariesEndToEnd, EachTargetGetsWhatTheLibrariesItLinksGiveTheirUsers) {
    Build();
    const std::string release = "-O2 -DNDEBUG -fPIC -I./src";
    Strings calls = mWorkspace.tools.Calls();
    for (const std::string& expected :
         {Compile("-DUTIL_BUILD -DUTIL_API=7 " + release, "util/Strings"),
          std::string("ar rcs lib/libutil.a build/util_Strings.o"),
          Compile("-DNET_BUILD -DUTIL_API=7 " + release + " -I./net-include", "net/Client"),
          "c++ -shared -o bin/libnet.so.2.1.0 build/net_Client.o -L./lib -lutil -O2 "
          "-Wl,-soname,libnet.so.2 " +
              RPATH + " -lm",
          Compile("-DUTIL_API=7 " + release + " -I./net-include", "app/Main"),
          "c++ -O2 -o bin/app build/app_Main.o -L./lib -lnet -lutil " + RPATH + " -lm"})
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), expected))
            << expected << "\namong\n"
            << testing::PrintToString(calls);
    // The static library is archived, never linked as a shared one.
    EXPECT_FALSE(mWorkspace.project.Exists("lib/libutil.so"));
    EXPECT_FALSE(mWorkspace.project.Exists("bin/libutil.so"));
    RunResult app = mWorkspace.Run("bin/app");
    EXPECT_EQ(0, app.status) << app.err;
    EXPECT_EQ("28\n", app.out);
}

TEST_F(LibrariesEndToEnd, VersionedLibraryHasItsSonameAndLinkNames) {
    Build();
    EXPECT_EQ("../bin/libnet.so.2.1.0", LinkTarget(Path("lib/libnet.so.2.1.0")));
    EXPECT_EQ("libnet.so.2.1.0", LinkTarget(Path("lib/libnet.so.2")));
    EXPECT_EQ("libnet.so.2", LinkTarget(Path("lib/libnet.so")));
    EXPECT_TRUE(fs::is_regular_file(Path("bin/libnet.so.2.1.0")));
    if (!HasReadelf()) GTEST_SKIP() << "readelf is not installed (package binutils)";
    EXPECT_EQ(Strings({"libnet.so.2"}), DynamicEntries(Path("bin/libnet.so.2.1.0"), "SONAME"));
    Strings needed = DynamicEntries(Path("bin/app"), "NEEDED");
    EXPECT_NE(needed.end(), std::find(needed.begin(), needed.end(), "libnet.so.2"));
}

// What each change remakes: a library's public flags reach the compiles of
// every target that links it, its private ones only its own (a flag that
// changes no code relinks nothing); a static library whose code changed
// relinks what links it in, and a shared library linked again to other
// bytes relinks its programs.
TEST_F(LibrariesEndToEnd, ChangedNeedsRemakeExactlyWhatTheyReach) {
    Build();
    const struct {
        const char* what;
        std::function<void(Workspace::Files&)> change;
        Strings lines;
    } cases[] = {
        {"nothing", [](Workspace::Files&) {}, {"Nothing needed to be built."}},
        {"a public flag of util",
         [](Workspace::Files& files) {
             std::string& buildfile = files["src/KivBuildfile"];
             buildfile.replace(buildfile.find("-DUTIL_API=7"), 12, "-DUTIL_API=7 -DUNUSED");
         },
         {"Compiling util::Strings...", "Compiling net::Client...", "Compiling app::Main..."}},
        {"a private flag of util",
         [](Workspace::Files& files) {
             std::string& buildfile = files["src/KivBuildfile"];
             buildfile.replace(buildfile.find("-DUTIL_BUILD"), 12, "-DUTIL_BUILD -DMORE");
         },
         {"Compiling util::Strings..."}},
        {"a private link flag of the static library reaches its users' links",
         [](Workspace::Files& files) {
             std::string& buildfile = files["src/KivBuildfile"];
             buildfile.replace(buildfile.find("\"-lm\""), 5, "\"-lm -ldl\"");
         },
         {"Linking library net...", "Linking executable app..."}},
        {"a private flag of net",
         [](Workspace::Files& files) {
             std::string& buildfile = files["src/KivBuildfile"];
             buildfile.replace(buildfile.find("-DNET_BUILD"), 11, "-DNET_BUILD -DMORE");
         },
         {"Compiling net::Client..."}},
        {"the code of util",
         [](Workspace::Files& files) {
             files["src/util/Strings.cpp"] += "int Unused() { return 1; }\n";
         },
         {"Compiling util::Strings...", "Linking static library util...", "Linking library net...",
          "Linking executable app..."}},
    };
    Workspace::Files files = LayeredProject();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(files);
        mWorkspace.Write(files);
        RunResult run = Build();
        Strings lines = Lines(run.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(c.lines, Strings(lines.begin() + 1, lines.end() - 1)) << mWorkspace.Log();
        EXPECT_EQ("28\n", mWorkspace.Run("bin/app").out);
    }
}

// Installed, the versioned library keeps its names as links beside it, and
// the program finds it through them; the distribution holds the same, and
// a clean leaves nothing of it.
TEST_F(LibrariesEndToEnd, InstallDistributionAndCleanCarryEveryName) {
    Build();
    RunResult script = mWorkspace.Kivbuild({"installscript"});
    ASSERT_EQ(0, script.status) << script.err;
    TempProject stage(false);
    RunResult install = RunShell(mWorkspace.project.Path(),
                                 "DESTDIR=" + ShellQuote(stage.Path()) + " ./install.sh /opt/kv");
    ASSERT_EQ(0, install.status) << install.err;
    std::string lib = stage.Path() + "/opt/kv/lib/";
    EXPECT_TRUE(fs::is_regular_file(lib + "libnet.so.2.1.0") &&
                !fs::is_symlink(lib + "libnet.so.2.1.0"));
    EXPECT_EQ("libnet.so.2.1.0", LinkTarget(lib + "libnet.so.2"));
    EXPECT_EQ("libnet.so.2", LinkTarget(lib + "libnet.so"));
    EXPECT_TRUE(fs::is_regular_file(lib + "libutil.a"));
    RunResult installed = RunShell("/", ShellQuote(stage.Path() + "/opt/kv/bin/app"));
    EXPECT_EQ(0, installed.status) << installed.err;
    EXPECT_EQ("28\n", installed.out);
    RunResult uninstall =
        RunShell(mWorkspace.project.Path(),
                 "DESTDIR=" + ShellQuote(stage.Path()) + " ./uninstall.sh /opt/kv");
    ASSERT_EQ(0, uninstall.status) << uninstall.err;
    EXPECT_TRUE(fs::is_empty(stage.Path()));

    RunResult dist = mWorkspace.Kivbuild({"bindist"});
    ASSERT_EQ(0, dist.status) << dist.err;
    std::string name = fs::path(mWorkspace.project.Path()).filename().string();
    RunResult listing = RunShell(mWorkspace.project.Path() + "/bindist",
                                 "tar -tvzf " + ShellQuote(name + ".tar.gz"));
    ASSERT_EQ(0, listing.status) << listing.err;
    for (const std::string& entry :
         {name + "/lib/libnet.so.2 -> libnet.so.2.1.0", name + "/lib/libnet.so -> libnet.so.2",
          name + "/lib/libutil.a"})
        EXPECT_NE(std::string::npos, listing.out.find(entry)) << entry << "\n" << listing.out;

    RunResult clean = mWorkspace.Kivbuild({"distclean"});
    ASSERT_EQ(0, clean.status) << clean.err;
    Strings left;
    for (const auto& entry : fs::directory_iterator(mWorkspace.project.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Strings({"kivbuild.log", "net-include", "src"}), left);
}

// A library's name after link is looked up once every build file is read;
// what is not a library of the project is an error at that statement.
TEST(LibraryLinksEndToEnd, NamesThatAreNoLibraryOfTheProjectAreErrors) {
    const struct {
        std::string buildfile, errors;
    } cases[] = {
        {"package p { module m { } }\n"
         "nonkiv_executable app { main p::m; link utils; }\n"
         "static library util { include p; }\n",
         "src/KivBuildfile:2: No library \"utils\" defined.\n"
         "src/KivBuildfile:2: did you mean \"util\"?\n"},
        {"package p { module m { } }\n"
         "nonkiv_executable app { main p::m; }\n"
         "nonkiv_executable tool { main p::m; link app; }\n",
         "src/KivBuildfile:3: \"app\" is an executable, not a library.\n"},
        {"package p { module m { } }\n"
         "library a { include p; link b; }\n"
         "library b {\n"
         "    include p;\n"
         "    link a;\n"
         "}\n",
         "src/KivBuildfile:2: Library a links itself through \"b\".\n"
         "src/KivBuildfile:5: Library b links itself through \"a\".\n"},
    };
    for (const auto& c : cases) {
        Workspace w;
        w.Write({{"src/KivBuildfile", c.buildfile}, {"src/p/m.h", ""}, {"src/p/m.cpp", ""}});
        RunResult run = w.Kivbuild();
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.errors + "Errors in build files.\n", run.err);
        EXPECT_FALSE(w.project.Exists("build"));
    }
}

// The graph draws every link to a project library, by name and through
// -lNAME, between the targets' own nodes.
TEST_F(LibrariesEndToEnd, GraphDrawsTheLinksToProjectLibraries) {
    Workspace::Files files = LayeredProject();
    files["src/KivBuildfile"] += "nonkiv_executable tool { main app::Main; ldflags \"-lnet\"; }\n";
    mWorkspace.Write(files);
    RunResult graph = mWorkspace.Kivbuild({"--graph"});
    ASSERT_EQ(0, graph.status) << graph.err;
    for (const char* edge : {"\"nonkiv_executable app\" -> \"library net\" [label=links]",
                             "\"library net\" -> \"static_library util\" [label=links]",
                             "\"nonkiv_executable tool\" -> \"library net\" [label=links]"})
        EXPECT_NE(std::string::npos, graph.out.find(edge)) << edge << "\n" << graph.out;
    EXPECT_NE(
        std::string::npos,
        graph.out.find("\"static_library util\" [label=\"static_library util\\nlib/libutil.a\""))
        << graph.out;
}

}  // namespace
