// The real kivbuild binary and the cache of preprocessed build files in
// build/: which runs read it, which changes send every build file through
// cpp again, and that neither the order of the build files nor their error
// messages change.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;

namespace {

typedef std::vector<std::string> Strings;

const char* const CACHE_FILE = "build/.kivbuild_buildfiles";
// The second line of a statement at the top level.
const std::string TOP_LEVEL =
    "the top level holds declarations such as \"package NAME { }\", not statements";

// Three build files, one of them with an included fragment (whose name cpp
// has to escape in its list of read files), and a program that brings its
// own main(): one compile and one link.
const char* const MAIN_BUILDFILE =
    "package app { module main { } }\n#include \"Target list.kivinc\"\n";
const char* const TARGETS_FRAGMENT = "nonkiv_executable app { main app::main; }\n";
const char* const SUB_BUILDFILE = "clean normal { \"junk/sub\"; }\n";
const char* const ROOT_BUILDFILE = "clean normal { \"junk/root\"; }\n";
// Sorted: cpp runs over all build files at once, so the wrappers log them
// in any order.
const Strings ALL_CPP_RUNS = {"cpp KivBuildfile", "cpp src/KivBuildfile",
                              "cpp src/sub/KivBuildfile"};

long long Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A project with logging wrappers first on PATH; other wrappers can take
// their place, as another cpp on PATH would.
struct Workspace {
    TempProject project{false};
    TempProject toolHome{false};
    std::unique_ptr<ToolWrappers> tools{new ToolWrappers(toolHome.Path())};

    RunResult Kivbuild(const Strings& args = {}) {
        tools->ClearLog();
        return kivbuild_test::RunKivbuild(project.Path(), args, tools->PathValue());
    }
    Strings CppRuns() const {
        Strings runs = tools->Calls("cpp");
        std::sort(runs.begin(), runs.end());
        return runs;
    }

    void WriteProject() const {
        project.Write("src/KivBuildfile", MAIN_BUILDFILE);
        project.Write("src/Target list.kivinc", TARGETS_FRAGMENT);
        project.Write("src/sub/KivBuildfile", SUB_BUILDFILE);
        project.Write("KivBuildfile", ROOT_BUILDFILE);
        for (const char* buildfile :
             {"src/KivBuildfile", "src/Target list.kivinc", "src/sub/KivBuildfile", "KivBuildfile"})
            project.Backdate(buildfile);
        project.Write("src/app/main.h", "\n");
        project.Write("src/app/main.cpp", "int main() { return 0; }\n");
        kivbuild_test::LetTheFileSystemClockMove();
    }
};

// Built once, so that its build files are in the cache.
struct CachedWorkspace : Workspace {
    CachedWorkspace() {
        WriteProject();
        RunResult first = Kivbuild();
        EXPECT_EQ(0, first.status) << first.out << first.err;
        EXPECT_EQ(ALL_CPP_RUNS, CppRuns());
        EXPECT_TRUE(project.Exists(CACHE_FILE));
    }
};

TEST(BuildfileCacheEndToEnd, LaterRunsReadTheCacheAndCleanRemovesIt) {
    CachedWorkspace w;

    RunResult second = w.Kivbuild();
    EXPECT_EQ(0, second.status);
    EXPECT_EQ(Strings{}, w.CppRuns());
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Nothing needed to be built.",
                       "build succeeded."}),
              Lines(second.out));
    EXPECT_EQ("", second.err);

    // The clean lists of the cached text still come in reading order.
    w.project.Write("junk/root", "");
    w.project.Write("junk/sub", "");
    RunResult clean = w.Kivbuild({"clean"});
    EXPECT_EQ(0, clean.status) << clean.err;
    EXPECT_EQ(Strings{}, w.CppRuns());
    EXPECT_EQ((Strings{"Cleaning executable app...", "Cleaning app::main...", "Deleting 'junk/sub'",
                       "Deleting 'junk/root'", "clean succeeded."}),
              Lines(clean.out));
    EXPECT_FALSE(w.project.Exists("build")) << "the cache goes with the build";

    // Nor does a clean of a project without build/ make one for the cache.
    RunResult again = w.Kivbuild({"clean"});
    EXPECT_EQ(0, again.status);
    EXPECT_EQ(ALL_CPP_RUNS, w.CppRuns());
    EXPECT_FALSE(w.project.Exists("build"));
}

TEST(BuildfileCacheEndToEnd, RebuildWritesTheCacheAgainAfterItsClean) {
    CachedWorkspace w;

    EXPECT_EQ(0, w.Kivbuild({"rebuild"}).status);
    EXPECT_EQ(Strings{}, w.CppRuns());
    EXPECT_TRUE(w.project.Exists(CACHE_FILE));
    EXPECT_EQ(0, w.Kivbuild().status);
    EXPECT_EQ(Strings{}, w.CppRuns());
}

// A dry run changes no file, so it does not store the cache either.
TEST(BuildfileCacheEndToEnd, DryRunStoresNothing) {
    CachedWorkspace w;
    std::remove((w.project.Path() + "/" + CACHE_FILE).c_str());

    RunResult dry = w.Kivbuild({"-n"});

    EXPECT_EQ(0, dry.status) << dry.err;
    EXPECT_EQ(ALL_CPP_RUNS, w.CppRuns());
    EXPECT_FALSE(w.project.Exists(CACHE_FILE));
}

// Each change makes the next run preprocess every build file; a change that
// breaks a build file shows that its new text is what the parser gets. A run
// without errors stores the cache again for the run after it.
TEST(BuildfileCacheEndToEnd, AnyChangeToWhatCppReadRunsCppForEveryBuildFile) {
    struct Case {
        const char* name;
        std::function<void(Workspace&)> change;
        Strings cppRuns;
        std::string error;  // the parser's message, "" for a clean read
    };
    auto truncateCache = [](Workspace& w) {
        std::string cache = w.project.Read(CACHE_FILE);
        w.project.Write(CACHE_FILE, cache.substr(0, cache.size() / 2));
    };
    auto damageCache = [](Workspace& w) {
        std::string cache = w.project.Read(CACHE_FILE);
        std::string::size_type text = cache.find("nonkiv_executable");
        ASSERT_NE(std::string::npos, text);
        cache[text] = 'N';
        w.project.Write(CACHE_FILE, cache);
    };
    auto otherCpp = [](Workspace& w) {
        w.tools.reset(new ToolWrappers(w.toolHome.Path() + "/other"));
    };
    const Case cases[] = {
        {"build file edited",
         [](Workspace& w) {
             w.project.Write("src/sub/KivBuildfile", std::string(SUB_BUILDFILE) + "oops;\n");
         },
         ALL_CPP_RUNS, "src/sub/KivBuildfile:2: Parse error before \"oops\""},
        {"included fragment edited",
         [](Workspace& w) {
             w.project.Write("src/Target list.kivinc", std::string("oops;\n") + TARGETS_FRAGMENT);
         },
         ALL_CPP_RUNS, "src/Target list.kivinc:1: Parse error before \"oops\""},
        // Touched, or given another name (a hard link, as perf's build-id
        // cache makes): its stat changed, its bytes did not.
        {"cpp on PATH touched and linked",
         [](Workspace& w) {
             w.toolHome.SetTime("cpp", Now() - 60000000000LL);
             ASSERT_EQ(0, kivbuild_test::RunShell(w.toolHome.Path(), "ln cpp cpp.build-id").status);
         },
         {},
         ""},
        {"cpp on PATH changed",
         [](Workspace& w) { w.toolHome.Write("cpp", w.toolHome.Read("cpp") + "# changed\n"); },
         ALL_CPP_RUNS, ""},
        {"another cpp first on PATH", otherCpp, ALL_CPP_RUNS, ""},
        {"build file gone",
         [](Workspace& w) { std::remove((w.project.Path() + "/KivBuildfile").c_str()); },
         {"cpp src/KivBuildfile", "cpp src/sub/KivBuildfile"},
         ""},
        {"cache file garbage", [](Workspace& w) { w.project.Write(CACHE_FILE, "garbage\n"); },
         ALL_CPP_RUNS, ""},
        {"cache file empty", [](Workspace& w) { w.project.Write(CACHE_FILE, ""); }, ALL_CPP_RUNS,
         ""},
        {"cache file truncated", truncateCache, ALL_CPP_RUNS, ""},
        {"cache file damaged", damageCache, ALL_CPP_RUNS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CachedWorkspace w;
        c.change(w);

        RunResult changed = w.Kivbuild();

        EXPECT_EQ(c.cppRuns, w.CppRuns());
        if (c.error.empty()) {
            EXPECT_EQ(0, changed.status) << changed.err;
            EXPECT_EQ("Nothing needed to be built.", Lines(changed.out).at(1));
            EXPECT_EQ(0, w.Kivbuild().status);
            EXPECT_EQ(Strings{}, w.CppRuns()) << "the cache is written again";
        } else {
            EXPECT_EQ(1, changed.status);
            EXPECT_EQ((Strings{c.error, c.error.substr(0, c.error.find(": ") + 2) + TOP_LEVEL,
                               "Errors in build files."}),
                      Lines(changed.err));
        }
    }
}

// What cpp looks for and does not find counts as much as what it reads, and
// so do the variables it reads: here a build file tests for an optional
// fragment beside it and takes its targets from the second directory on
// CPATH. Each change shows in cpp's new text (a broken fragment found in
// its new place) or at least in cpp running again; a touch alone leaves the
// cache in use. cpp is asked for its search path once, then again only
// for another environment.
TEST(BuildfileCacheEndToEnd, WhereCppLooksAndWhatItReadsFromTheEnvironmentCount) {
    const std::string buildfile =
        "package app { module main { } }\n"
        "#if __has_include(\"Extra.kivinc\")\n#include \"Extra.kivinc\"\n#endif\n"
        "#include <Targets.kivinc>\n";
    const std::string broken = "oops;\n";
    const std::string search = "cpp -v /dev/null";
    struct Case {
        const char* name;
        std::function<void(Workspace&)> change;
        std::string variables;  // for the run after the change
        Strings cppRuns;
        std::string error;  // where the parser's error is, "" for none
    };
    auto sameTimeAndSize = [&](Workspace& w) {
        std::string path = w.project.Path() + "/inc2/Targets.kivinc";
        auto time = std::filesystem::last_write_time(path);
        std::string text = w.project.Read("inc2/Targets.kivinc");
        w.project.Write("inc2/Targets.kivinc", broken + text.substr(broken.size()));
        std::filesystem::last_write_time(path, time);
    };
    const Case cases[] = {
        {"touched without change",
         [](Workspace& w) { w.project.SetTime("inc2/Targets.kivinc", Now() - 20000000000LL); },
         "",
         {},
         ""},
        {"replaced at the same time and size", sameTimeAndSize, "", ALL_CPP_RUNS,
         "inc2/Targets.kivinc:1"},
        {"tested fragment appeared",
         [&](Workspace& w) { w.project.Write("src/Extra.kivinc", broken); }, "", ALL_CPP_RUNS,
         "src/Extra.kivinc:1"},
        {"fragment appeared earlier on CPATH",
         [&](Workspace& w) { w.project.Write("inc1/Targets.kivinc", broken); }, "", ALL_CPP_RUNS,
         "inc1/Targets.kivinc:1"},
        {"directory missing from CPATH made with the fragment",
         [&](Workspace& w) { w.project.Write("inc0/Targets.kivinc", broken); }, "", ALL_CPP_RUNS,
         "inc0/Targets.kivinc:1"},
        {"CPATH changed",
         [&](Workspace& w) { w.project.Write("inc3/Targets.kivinc", broken); },
         "CPATH=inc3:inc2",
         {search, "cpp KivBuildfile", "cpp src/KivBuildfile", "cpp src/sub/KivBuildfile"},
         "inc3/Targets.kivinc:1"},
        {"C_INCLUDE_PATH set",
         [](Workspace&) {},
         "CPATH=inc0:inc1:inc2 C_INCLUDE_PATH=inc3",
         {search, "cpp KivBuildfile", "cpp src/KivBuildfile", "cpp src/sub/KivBuildfile"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.WriteProject();
        w.project.Write("src/KivBuildfile", buildfile);
        w.project.Write("inc1/.keep", "");
        w.project.Write("inc2/Targets.kivinc", TARGETS_FRAGMENT);
        for (const char* path : {"src/KivBuildfile", "inc2/Targets.kivinc"})
            w.project.Backdate(path);
        kivbuild_test::LetTheFileSystemClockMove();
        auto run = [&](const std::string& variables) {
            w.tools->ClearLog();
            return kivbuild_test::RunShell(w.project.Path(),
                                           variables + " '" + kivbuild_test::KivbuildBinary() + "'",
                                           w.tools->PathValue());
        };
        const std::string cpath = "CPATH=inc0:inc1:inc2";
        RunResult first = run(cpath);
        ASSERT_EQ(0, first.status) << first.err;
        Strings firstRuns = ALL_CPP_RUNS;
        firstRuns.insert(firstRuns.begin(), search);
        EXPECT_EQ(firstRuns, w.CppRuns());
        ASSERT_EQ(0, run(cpath).status);
        ASSERT_EQ(Strings{}, w.CppRuns());

        c.change(w);
        RunResult changed = run(c.variables.empty() ? cpath : c.variables);

        EXPECT_EQ(c.cppRuns, w.CppRuns());
        if (c.error.empty()) {
            EXPECT_EQ(0, changed.status) << changed.err;
        } else {
            EXPECT_EQ(1, changed.status);
            EXPECT_EQ(0u, changed.err.find(c.error + ": Parse error before \"oops\""))
                << changed.err;
        }
    }
}

// A build file with errors is never served from the cache: every run
// preprocesses it and reports its errors again, and nothing is written.
TEST(BuildfileCacheEndToEnd, ErrorsInBuildFilesAreReportedOnEveryRun) {
    struct Case {
        const char* name;
        std::string subBuildfile;
        std::string errorPart;
    };
    const Case cases[] = {
        {"parser error", std::string(SUB_BUILDFILE) + "oops;\n",
         "src/sub/KivBuildfile:2: Parse error before \"oops\""},
        {"cpp error", "#include \"missing.kivinc\"\n", "missing.kivinc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.WriteProject();
        w.project.Write("src/sub/KivBuildfile", c.subBuildfile);
        for (int run = 0; run < 2; ++run) {
            RunResult result = w.Kivbuild();
            EXPECT_EQ(1, result.status);
            EXPECT_EQ(ALL_CPP_RUNS, w.CppRuns());
            EXPECT_NE(std::string::npos, result.err.find(c.errorPart)) << result.err;
            EXPECT_EQ("Errors in build files.", Lines(result.err).back());
            EXPECT_FALSE(w.project.Exists("build"));
        }
    }
}

// The cached text keeps cpp's line markers, so later messages still name
// the build file and line they come from.
TEST(BuildfileCacheEndToEnd, CheckMessagesOfACachedRunNameFileAndLine) {
    CachedWorkspace w;
    std::remove((w.project.Path() + "/src/app/main.h").c_str());
    std::remove((w.project.Path() + "/src/app/main.cpp").c_str());

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    EXPECT_EQ(Strings{}, w.CppRuns());
    EXPECT_EQ((Strings{"src/KivBuildfile:1: Source file missing for module app::main.",
                       "src/KivBuildfile:1: looked for src/app/main.cpp",
                       "src/KivBuildfile:1: Header file missing for module app::main.",
                       "src/KivBuildfile:1: looked for src/app/main.h"}),
              Lines(run.err));
}

// More build files than cpp runs at once: the parser still gets them in
// reading order, which is the order in which cpp is started (and echoed).
TEST(BuildfileCacheEndToEnd, ConcurrentCppRunsKeepTheReadingOrder) {
    Workspace w;
    w.WriteProject();
    const int subdirectories = 40;
    for (int i = 0; i < subdirectories; ++i) {
        std::string name = "d" + std::to_string(i);
        w.project.Write("src/" + name + "/KivBuildfile",
                        "clean normal\n{\n    \"junk/" + name + "\";\n}\n");
        w.project.Backdate("src/" + name + "/KivBuildfile");
    }
    auto writeJunk = [&] {
        for (int i = 0; i < subdirectories; ++i) w.project.Write("junk/d" + std::to_string(i), "");
    };
    // The deletions of a clean, as paths, in the order in which they come.
    auto deleted = [](const RunResult& run) {
        Strings paths;
        for (const std::string& line : Lines(run.out))
            if (line.rfind("Deleting 'junk/d", 0) == 0)
                paths.push_back(line.substr(10, line.size() - 11));
        return paths;
    };

    writeJunk();
    RunResult clean = w.Kivbuild({"-v", "clean"});
    ASSERT_EQ(0, clean.status) << clean.err;
    Strings readingOrder;
    for (const std::string& line : Lines(clean.out))
        if (line.rfind("cpp src/d", 0) == 0)
            readingOrder.push_back("junk/" + line.substr(8, line.find('/', 8) - 8));
    ASSERT_EQ(static_cast<std::size_t>(subdirectories), readingOrder.size());
    EXPECT_EQ(readingOrder, deleted(clean));

    ASSERT_EQ(0, w.Kivbuild().status);
    writeJunk();
    RunResult cachedClean = w.Kivbuild({"clean"});
    ASSERT_EQ(0, cachedClean.status) << cachedClean.err;
    EXPECT_EQ(Strings{}, w.CppRuns());
    EXPECT_EQ(readingOrder, deleted(cachedClean));
}

// The lists of read files go to a directory of their own under TMPDIR,
// which goes again, also when cpp cannot be started at all.
TEST(BuildfileCacheEndToEnd, ListsOfReadFilesLeaveNothingInTheTemporaryDirectory) {
    for (bool cppOnPath : {true, false}) {
        SCOPED_TRACE(cppOnPath ? "cpp on PATH" : "no cpp on PATH");
        Workspace w;
        w.WriteProject();
        w.toolHome.MakeDirectory("tmp");
        w.toolHome.MakeDirectory("empty");
        std::string command = "TMPDIR='" + w.toolHome.Path() + "/tmp' '" KIVBUILD_BINARY "'";
        RunResult run = kivbuild_test::RunShell(
            w.project.Path(), command,
            cppOnPath ? w.tools->PathValue() : w.toolHome.Path() + "/empty");
        EXPECT_EQ(cppOnPath ? 0 : 1, run.status) << run.err;
        EXPECT_TRUE(std::filesystem::is_empty(w.toolHome.Path() + "/tmp"));
    }
}

// A file stamped after the reading began may have changed after cpp read
// it, so that reading is not stored; the next run preprocesses again.
TEST(BuildfileCacheEndToEnd, FileStampedDuringTheReadingIsNotTrusted) {
    Workspace w;
    w.WriteProject();
    w.project.SetTime("src/Target list.kivinc", Now() + 3600000000000LL);

    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(0, w.Kivbuild().status);
        EXPECT_EQ(ALL_CPP_RUNS, w.CppRuns());
    }
    EXPECT_FALSE(w.project.Exists(CACHE_FILE));
}

}  // namespace
