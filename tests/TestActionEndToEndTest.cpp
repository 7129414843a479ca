// End-to-end runs of "kivbuild test" with the real compiler: test programs
// that pass, fail, skip and hang (with a child of their own), one that is
// interrupted, tests that must run at the same time, the cases of a real
// googletest program, and the JUnit report read back with a real XML
// parser.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "JUnitXml.h"
#include "TestSupport.h"
#include "Workspace.h"

namespace fs = std::filesystem;
using kivbuild_test::JUnitXml;
using kivbuild_test::KivbuildInBackground;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::Workspace;

namespace {

typedef std::vector<std::string> Strings;

// A test program of its own package: its build-file lines (the statements
// of its block) and its main().
struct Program {
    std::string name;
    std::string statements;
    std::string main;
};

Workspace::Files Project(const std::vector<Program>& programs) {
    Workspace::Files files;
    std::string buildfile = "package t\n{\n";
    for (const Program& program : programs) buildfile += "    module " + program.name + " { }\n";
    buildfile += "}\n";
    for (const Program& program : programs) {
        buildfile += "nonkiv_executable " + program.name + "\n{\n    main t::" + program.name +
                     ";\n" + program.statements + "}\n";
        files["src/t/" + program.name + ".h"] = "\n";
        files["src/t/" + program.name + ".cpp"] =
            "#include <cstdio>\n#include <cstdlib>\n#include <fstream>\n#include <string>\n"
            "#include <unistd.h>\n"
            "int main(int argc, char** argv) {\n" +
            program.main + "\n}\n";
    }
    files["src/KivBuildfile"] = buildfile;
    return files;
}

// Whether a process lives (a zombie whose parent is gone does not count).
bool Alive(const std::string& pid) {
    std::string stat = RunShell("/", "cat /proc/" + pid + "/stat 2>/dev/null").out;
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

bool WaitFor(const std::function<bool()>& condition, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program that passes, printing its arguments, where it runs and the
// variables it was given; one that fails; one that skips itself; and one
// that hangs with a child of its own, whose process ids it leaves in the
// project.
std::vector<Program> Mixed(const std::string& root) {
    return {
        {"fails", "    test;\n", "std::printf(\"expected 1, got 2\\n\"); return 1;"},
        {"hangs",
         "    test;\n    test_timeout 1;\n    test_environment \"PIDS\" \"" + root +
             "/hang.pids\";\n",
         "pid_t child = fork();\n"
         "if (child == 0) { sleep(60); return 0; }\n"
         "std::ofstream(std::getenv(\"PIDS\")) << getpid() << ' ' << child << std::endl;\n"
         "std::printf(\"waiting\\n\"); std::fflush(stdout); sleep(60); return 0;"},
        {"passes",
         "    test \"one\" \"two words\";\n    test_directory \"data\";\n"
         "    test_environment \"WHERE\" \"${TMPDIR}/db\";\n"
         "    test_environment \"AGAIN\" \"$WHERE and $$\";\n",
         "char cwd[4096]; getcwd(cwd, sizeof cwd);\n"
         "std::printf(\"%s|%s|%s|%s|%s\\n\", argv[1], argv[2], cwd, std::getenv(\"WHERE\"),\n"
         "            std::getenv(\"AGAIN\"));\n"
         "return argc == 3 && std::string(std::getenv(\"TMPDIR\")) + \"/db\" == "
         "std::getenv(\"WHERE\") ? 0 : 1;"},
        {"skips", "    test;\n", "return 77;"},
    };
}

class TestActionEndToEnd : public testing::Test {
protected:
    std::string Root() const { return mWorkspace.project.Path(); }

    Workspace mWorkspace;
};

TEST_F(TestActionEndToEnd, EveryTestGetsALineTheFailuresTheirOutputAndTheRunASummary) {
    mWorkspace.Write(Project(Mixed(Root())));
    mWorkspace.project.MakeDirectory("data");
    RunResult run = mWorkspace.Kivbuild({"test", "-j1"});
    EXPECT_EQ(1, run.status);
    Strings lines = Lines(run.out);
    // The build comes first, then the tests in order, each with its time.
    auto first = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("FAIL ", 0) == 0; });
    ASSERT_NE(lines.end(), first) << run.out;
    Strings tests(first, lines.end() - 1);
    ASSERT_EQ(7u, tests.size()) << run.out;
    EXPECT_TRUE(tests[0].rfind("FAIL fails (", 0) == 0) << tests[0];
    EXPECT_EQ("expected 1, got 2", tests[1]);
    EXPECT_TRUE(tests[2].rfind("TIMEOUT hangs (1.", 0) == 0) << tests[2];
    EXPECT_EQ("waiting", tests[3]);
    EXPECT_TRUE(tests[4].rfind("PASS passes (", 0) == 0) << tests[4];
    EXPECT_TRUE(tests[5].rfind("SKIP skips (", 0) == 0) << tests[5];
    EXPECT_TRUE(tests[6].rfind("4 tests: 1 passed, 1 failed, 1 timed out, 1 skipped (", 0) == 0)
        << tests[6];
    EXPECT_EQ("test failed.", lines.back());

    // The hung test went with the child it started.
    std::string pids = mWorkspace.project.Read("hang.pids");
    std::string parent = pids.substr(0, pids.find(' ')), child = pids.substr(pids.find(' ') + 1);
    child = child.substr(0, child.find('\n'));
    EXPECT_TRUE(WaitFor([&] { return !Alive(parent) && !Alive(child); }, 5)) << pids;

    // The passing output is kept, with what the test was given: its
    // arguments, its directory and its variables.
    std::string log = mWorkspace.project.Read("build/test-logs/passes.log");
    EXPECT_EQ(0u, log.find("one|two words|" + Root() + "/data|/")) << log;
    EXPECT_NE(std::string::npos, log.find("/db and $\n")) << log;
    for (const char* name : {"fails", "hangs", "skips"})
        EXPECT_TRUE(mWorkspace.project.Exists(std::string("build/test-logs/") + name + ".log"));

    // Each test's directory in TMPDIR is gone with it.
    std::string tmpdir = log.substr(log.rfind('|') + 1);
    tmpdir = tmpdir.substr(0, tmpdir.find("/db"));
    EXPECT_FALSE(fs::exists(tmpdir)) << tmpdir;
}

TEST_F(TestActionEndToEnd, JUnitReportReadsBackWithARealParser) {
    if (!JUnitXml::Available()) GTEST_SKIP() << "built without libxml2 (Debian: libxml2-dev)";
    mWorkspace.Write(Project(Mixed(Root())));
    mWorkspace.project.MakeDirectory("data");
    for (const Strings& args : {Strings{"test"}, Strings{"test", "--junit", "report.xml"}}) {
        std::string file = args.size() == 1 ? "build/test-results.xml" : "report.xml";
        mWorkspace.Kivbuild(args);
        ASSERT_TRUE(mWorkspace.project.Exists(file)) << file;
        JUnitXml xml(mWorkspace.project.Read(file));
        ASSERT_TRUE(xml.Parsed()) << xml.Error();
        EXPECT_EQ("4", xml.Value("/testsuites/@tests"));
        EXPECT_EQ("2", xml.Value("/testsuites/@failures"));
        EXPECT_EQ("1", xml.Value("/testsuites/@skipped"));
        EXPECT_EQ(Strings({"fails", "hangs", "passes", "skips"}),
                  xml.Values("/testsuites/testsuite/testcase/@name"));
        EXPECT_EQ("timeout", xml.Value("//testcase[@name='hangs']/failure/@type"));
        EXPECT_EQ("expected 1, got 2\n", xml.Value("//testcase[@name='fails']/system-out"));
    }
}

// Tests that can only pass together: each waits for the other's mark.
TEST_F(TestActionEndToEnd, TestsRunAsManyAtOnceAsJobsAllow) {
    std::string marks = Root() + "/marks";
    auto waiter = [&](const std::string& own, const std::string& other) {
        return Program{own, "    test;\n    test_timeout 20;\n",
                       "std::ofstream(\"" + marks + "/" + own +
                           "\") << 1;\n"
                           "for (int i = 0; i < 1000; ++i) {\n"
                           "    if (std::ifstream(\"" +
                           marks + "/" + other +
                           "\")) return 0;\n"
                           "    usleep(10000);\n"
                           "}\n"
                           "return 1;"};
    };
    mWorkspace.Write(Project({waiter("left", "right"), waiter("right", "left")}));
    mWorkspace.project.MakeDirectory("marks");
    RunResult run = mWorkspace.Kivbuild({"test", "-j2"});
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("2 tests: 2 passed (")) << run.out;
    EXPECT_EQ("test succeeded.", Lines(run.out).back());
}

// An interrupt stops the running test and what it started, starts no
// other, and the run reports what ran.
TEST_F(TestActionEndToEnd, InterruptStopsTheRunningTestsAndReportsWhatRan) {
    std::string pids = Root() + "/sleeper.pids";
    mWorkspace.Write(Project({
        {"a_quick", "    test;\n", "return 0;"},
        {"b_sleeper", "    test;\n",
         "pid_t child = fork();\n"
         "if (child == 0) { sleep(60); return 0; }\n"
         "std::ofstream(\"" +
             pids +
             "\") << getpid() << ' ' << child << std::endl;\n"
             "sleep(60); return 0;"},
        {"c_never", "    test;\n", "return 0;"},
    }));
    RunResult built = mWorkspace.Kivbuild({"-j1"});
    ASSERT_EQ(0, built.status) << built.out << built.err;
    KivbuildInBackground run(Root(), {"test", "-j1"}, mWorkspace.tools.PathValue());
    ASSERT_TRUE(WaitFor([&] { return mWorkspace.project.Exists("sleeper.pids"); }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.Signal(SIGINT);
    RunResult ended = run.Wait();
    EXPECT_EQ(1, ended.status);
    Strings lines = Lines(ended.out);
    ASSERT_GE(lines.size(), 3u) << ended.out;
    EXPECT_EQ("test failed.", lines.back());
    EXPECT_TRUE(lines[lines.size() - 2].rfind(
                    "Interrupted after 2 of 3 tests: 1 passed, 1 interrupted (", 0) == 0)
        << ended.out;
    EXPECT_EQ(std::string::npos, ended.out.find("c_never")) << ended.out;
    EXPECT_NE(std::string::npos, ended.err.find("Interrupted.")) << ended.err;
    std::string text = mWorkspace.project.Read("sleeper.pids");
    std::string parent = text.substr(0, text.find(' '));
    std::string child = text.substr(text.find(' ') + 1);
    child = child.substr(0, child.find('\n'));
    EXPECT_TRUE(WaitFor([&] { return !Alive(parent) && !Alive(child); }, 10)) << text;
}

TEST_F(TestActionEndToEnd, NamedTestsRunAloneAndOtherNamesAreErrors) {
    std::vector<Program> programs = {{"first", "    test;\n",
                                      "char cwd[4096]; getcwd(cwd, sizeof cwd);\n"
                                      "std::printf(\"%s %s\\n\", cwd, std::getenv(\"TMPDIR\"));\n"
                                      "return 0;"},
                                     {"second", "    test;\n", "return 1;"},
                                     {"tool", "", "return 0;"}};
    mWorkspace.Write(Project(programs));
    RunResult named = mWorkspace.Kivbuild({"test", "first"});
    EXPECT_EQ(0, named.status) << named.out;
    EXPECT_NE(std::string::npos, named.out.find("1 test: 1 passed (")) << named.out;
    // Only what the named test needs is built.
    EXPECT_FALSE(mWorkspace.project.Exists("bin/second"));
    // Without a directory of its own a test works in its temporary one.
    std::string log = mWorkspace.project.Read("build/test-logs/first.log");
    std::string cwd = log.substr(0, log.find(' '));
    EXPECT_EQ(cwd + " " + cwd + "\n", log);
    EXPECT_NE(0u, cwd.find(Root())) << cwd;
    RunResult wrong = mWorkspace.Kivbuild({"test", "tool", "nope"});
    EXPECT_EQ(1, wrong.status);
    EXPECT_EQ("\"tool\" is not a test.\nCould not find any test called \"nope\".\n", wrong.err);

    Workspace none;
    none.Write(Project({{"tool", "", "return 0;"}}));
    RunResult nothing = none.Kivbuild({"test"});
    EXPECT_EQ(0, nothing.status);
    EXPECT_EQ("No tests defined in build files.\ntest succeeded.\n", nothing.out);
}

// A googletest program marked so is a test per case: a case that skips
// itself and a disabled one count as skipped; its list of cases is kept
// while the program is the same.
TEST_F(TestActionEndToEnd, GoogletestCasesAreTestsOfTheirOwn) {
    if (!fs::exists("/usr/include/gtest/gtest.h"))
        GTEST_SKIP() << "googletest is not installed (package libgtest-dev)";
    std::string calls = Root() + "/calls";
    Workspace::Files files;
    files["src/KivBuildfile"] =
        "package u { module cases { } }\n"
        "nonkiv_executable unit\n"
        "{\n"
        "    main u::cases;\n"
        "    ldflags \"-lgtest -pthread\";\n"
        "    test_cases googletest;\n"
        "}\n";
    files["src/u/cases.h"] = "\n";
    files["src/u/cases.cpp"] =
        "#include <gtest/gtest.h>\n#include <fstream>\n"
        "TEST(Math, Adds) { EXPECT_EQ(2, 1 + 1); }\n"
        "TEST(Math, Breaks) { EXPECT_EQ(3, 1 + 1); }\n"
        "TEST(Math, DISABLED_Later) { FAIL(); }\n"
        "TEST(Env, Skips) { GTEST_SKIP() << \"not here\"; }\n"
        "int main(int argc, char** argv) {\n"
        "    std::ofstream log(\"" +
        calls +
        "\", std::ios::app);\n"
        "    for (int i = 1; i < argc; ++i) log << argv[i] << ' ';\n"
        "    log << '\\n';\n"
        "    testing::InitGoogleTest(&argc, argv);\n"
        "    return RUN_ALL_TESTS();\n"
        "}\n";
    mWorkspace.Write(files);
    RunResult run = mWorkspace.Kivbuild({"test"});
    EXPECT_EQ(1, run.status) << run.out << run.err;
    for (const char* line :
         {"PASS unit:Math.Adds (", "FAIL unit:Math.Breaks (", "SKIP unit:Math.DISABLED_Later (",
          "SKIP unit:Env.Skips (", "4 tests: 1 passed, 1 failed, 2 skipped ("})
        EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
    // The failed case's output is shown; the cases ran one each.
    EXPECT_NE(std::string::npos, run.out.find("Expected equality of these values")) << run.out;
    Strings first = Lines(mWorkspace.project.Read("calls"));
    std::sort(first.begin(), first.end());
    EXPECT_EQ(Strings({"--gtest_filter=Env.Skips ", "--gtest_filter=Math.Adds ",
                       "--gtest_filter=Math.Breaks ", "--gtest_list_tests "}),
              first);

    // Listed once while the program stays the same.
    fs::remove(calls);
    mWorkspace.Kivbuild({"test"});
    EXPECT_EQ(3u, Lines(mWorkspace.project.Read("calls")).size());
}

}  // namespace
