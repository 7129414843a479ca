// pkg-config's answers: the flags of a package, a missing package, and
// when a kept answer is taken and when pkg-config is asked again. A
// stand-in answers for pkg-config; its program, directories and .pc files
// are small files of a temporary project, so that their times are real.

#include "kivbuild/PkgConfig.h"

#include "kivbuild/LogFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kivbuild/BuildRecord.h"

namespace {

using kivbuild::BuildRecord;
using kivbuild::PkgConfig;
using kivbuild_test::TempProject;
using Strings = std::vector<std::string>;

const long long T = 1700000000000000000LL;

std::string Joined(const Strings& args) {
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
    return line;
}

// Answers what it was told to, and fails everything else.
class FakeTool : public PkgConfig::Tool {
public:
    std::string Location() override { return mLocation; }
    bool Run(const Strings& args, std::string& output) override {
        mCalls.push_back(Joined(args));
        auto answer = mAnswers.find(Joined(args));
        if (answer == mAnswers.end()) return false;
        output = answer->second;
        return true;
    }
    Strings Environment() override { return mEnvironment; }

    std::string mLocation;
    std::map<std::string, std::string> mAnswers;
    Strings mEnvironment;
    Strings mCalls;
};

// A package "kv" in pc/, which requires "base" in the same directory; the
// program is bin/pkg-config and the system's own directory sys/.
class PkgConfigTest : public testing::Test {
protected:
    void SetUp() override {
        mProject.Write("bin/pkg-config", "program");
        mProject.Write("pc/kv.pc", "kv");
        mProject.Write("pc/base.pc", "base");
        mProject.MakeDirectory("sys");
        for (const char* path : {"bin/pkg-config", "pc/kv.pc", "pc/base.pc", "pc", "sys"})
            mProject.SetTime(path, T);
        mTool.mLocation = mProject.Path() + "/bin/pkg-config";
        mTool.mEnvironment = {"PKG_CONFIG_PATH=" + Path("pc")};
        Answer("--variable pc_path pkg-config", Path("sys") + "\n");
        Answer("--silence-errors --cflags kv", "-I/opt/kv\\ 2/include -DKV=1 \n");
        Answer("--silence-errors --libs kv", "-L/opt/kv -lkv -lbase \n");
        Answer("--digraph kv",
               "graph deptree {\n"
               "edge [color=blue len=7.5 fontname=Sans fontsize=8]\n"
               "\"virtual:world\" [fontname=Sans fontsize=8]\n"
               "\"kv\" -- \"virtual:world\" [fontname=Sans fontsize=8]\n"
               "\"kv\" [fontname=Sans fontsize=8]\n"
               "\"base\" -- \"kv\" [fontname=Sans fontsize=8]\n"
               "\"base\" [fontname=Sans fontsize=8]\n"
               "}\n");
        Answer("--path kv base", Path("pc/kv.pc") + "\n" + Path("pc/base.pc") + "\n");
    }

    void Answer(const std::string& call, const std::string& output) {
        mTool.mAnswers[call] = output;
    }
    std::string Path(const std::string& relative) const { return mProject.Path() + "/" + relative; }
    // A run of its own on the record: the calls it made.
    Strings Lookup(const std::string& package, PkgConfig::Answer* answer = nullptr) {
        mTool.mCalls.clear();
        PkgConfig pkgConfig(mTool, &mRecord);
        PkgConfig::Answer found = pkgConfig.Find(package);
        if (answer) *answer = found;
        return mTool.mCalls;
    }

    TempProject mProject;
    FakeTool mTool;
    BuildRecord mRecord;
};

TEST_F(PkgConfigTest, FlagsOfAPackageAreItsCflagsAndLibs) {
    PkgConfig::Answer answer;
    EXPECT_EQ(Strings({"--silence-errors --cflags kv", "--silence-errors --libs kv", "--digraph kv",
                       "--path kv base", "--variable pc_path pkg-config"}),
              Lookup("kv", &answer));
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(Strings({"-I/opt/kv 2/include", "-DKV=1"}), answer.cflags);
    EXPECT_EQ(Strings({"-L/opt/kv", "-lkv", "-lbase"}), answer.libs);

    // Within a run, once.
    PkgConfig pkgConfig(mTool, nullptr);
    pkgConfig.Find("kv");
    mTool.mCalls.clear();
    pkgConfig.Find("kv");
    EXPECT_EQ(Strings(), mTool.mCalls);
}

// Kept while nothing it came from changed; each change asks again, and the
// new answer is the one kept.
TEST_F(PkgConfigTest, KeptAnswerIsAskedAgainWhenAnInputChanges) {
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"nothing", [] {}},
        {"the program", [&] { mProject.SetTime("bin/pkg-config", T + 1); }},
        {"another program",
         [&] {
             mProject.Write("other/pkg-config", "program");
             mProject.SetTime("other/pkg-config", T);
             mTool.mLocation = Path("other/pkg-config");
         }},
        {"a variable", [&] { mTool.mEnvironment.push_back("PKG_CONFIG_SYSROOT_DIR=/sysroot"); }},
        {"the .pc file", [&] { mProject.SetTime("pc/kv.pc", T + 1); }},
        {"a required .pc file", [&] { mProject.SetTime("pc/base.pc", T + 1); }},
        {"a new file in the system's directory", [&] { mProject.SetTime("sys", T + 1); }},
        {"the directory of the .pc file", [&] { mProject.SetTime("pc", T + 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mRecord = BuildRecord();
        ASSERT_FALSE(Lookup("kv").empty());
        Strings unchanged = Lookup("kv");
        EXPECT_EQ(Strings(), unchanged);
        c.change();
        PkgConfig::Answer answer;
        Strings calls = Lookup("kv", &answer);
        EXPECT_EQ(std::string(c.what) != "nothing", !calls.empty());
        EXPECT_TRUE(answer.found);
        EXPECT_EQ(Strings({"-L/opt/kv", "-lkv", "-lbase"}), answer.libs);
        EXPECT_EQ(Strings(), Lookup("kv"));
    }
}

TEST_F(PkgConfigTest, KeptAnswerSurvivesTheRecordFile) {
    mRecord = BuildRecord("record");
    Lookup("kv");
    ASSERT_TRUE(mRecord.Flush());
    mRecord = BuildRecord("record");
    ASSERT_TRUE(mRecord.Load());
    PkgConfig::Answer answer;
    EXPECT_EQ(Strings(), Lookup("kv", &answer));
    EXPECT_EQ(Strings({"-I/opt/kv 2/include", "-DKV=1"}), answer.cflags);
}

// A missing package is kept too, until a directory of the search path
// changes, as it does when the package is installed.
TEST_F(PkgConfigTest, MissingPackageIsKeptUntilTheSearchPathChanges) {
    PkgConfig::Answer answer;
    EXPECT_EQ(Strings({"--silence-errors --cflags nope", "--variable pc_path pkg-config"}),
              Lookup("nope", &answer));
    EXPECT_FALSE(answer.found);
    EXPECT_EQ(Strings(), Lookup("nope"));
    mProject.Write("pc/nope.pc", "");
    mProject.SetTime("pc", T + 1);
    Answer("--silence-errors --cflags nope", "");
    Answer("--silence-errors --libs nope", "-lnope\n");
    Answer("--digraph nope", "\"nope\" [fontname=Sans fontsize=8]\n");
    Answer("--path nope", Path("pc/nope.pc") + "\n");
    EXPECT_FALSE(Lookup("nope", &answer).empty());
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(Strings({"-lnope"}), answer.libs);
}

// Without pkgconf's --digraph nothing tells which files an answer came
// from, so it is not kept; a damaged entry is not taken.
TEST_F(PkgConfigTest, AnswersThatCannotBeCheckedAreAskedAgain) {
    mTool.mAnswers.erase("--digraph kv");
    ASSERT_FALSE(Lookup("kv").empty());
    EXPECT_FALSE(Lookup("kv").empty());

    Answer("--digraph kv", "\"kv\" [x]\n");
    Answer("--path kv", Path("pc/kv.pc") + "\n");
    mRecord = BuildRecord();
    Lookup("kv");
    std::string text;
    Strings kept;
    ASSERT_TRUE(mRecord.FindAnswer("pkg-config kv", {}, text));
    ASSERT_TRUE(kivbuild::LogFile::SplitTail(text, kept));
    // The last count, of the libraries, made too large.
    Strings damaged = kept;
    damaged[damaged.size() - 4] = "4";
    for (const Strings& command :
         {damaged, Strings(kept.begin(), kept.end() - 2), Strings{"program"}}) {
        mRecord.KeepAnswer("pkg-config kv", {}, kivbuild::LogFile::Tail(command));
        PkgConfig::Answer answer;
        EXPECT_FALSE(Lookup("kv", &answer).empty());
        EXPECT_EQ(Strings({"-L/opt/kv", "-lkv", "-lbase"}), answer.libs);
    }
}

TEST_F(PkgConfigTest, SearchPathIsTheVariablesThenTheProgramsOwn) {
    const struct {
        Strings environment;
        std::string path;
    } cases[] = {
        {{}, Path("sys")},
        {{"PKG_CONFIG_PATH=/a::/b:"}, "/a:/b:" + Path("sys")},
        {{"PKG_CONFIG_LIBDIR=/lib/pc", "PKG_CONFIG_PATH=/a"}, "/a:/lib/pc"},
        {{"PKG_CONFIG_LIBDIR="}, ""},
    };
    for (const auto& c : cases) {
        mTool.mEnvironment = c.environment;
        EXPECT_EQ(c.path, PkgConfig(mTool, nullptr).SearchPath());
    }
}

TEST_F(PkgConfigTest, WithoutTheProgramNoPackageIsFound) {
    mTool.mLocation = "";
    PkgConfig::Answer answer;
    Lookup("kv", &answer);
    EXPECT_FALSE(answer.found);
    EXPECT_EQ(nullptr, mRecord.Find("pkg-config kv"));
}

TEST(PkgConfigFlagsTest, OutputSplitsAtBlanksWithBackslashEscapes) {
    const struct {
        std::string text;
        Strings flags;
    } cases[] = {
        {"", {}},
        {" \n", {}},
        {"-lsqlite3 \n", {"-lsqlite3"}},
        {"-I/usr/include/a\\ b  -DX=\\\"1\\\"\t-pthread",
         {"-I/usr/include/a b", "-DX=\"1\"", "-pthread"}},
        {"-DA\\\\B", {"-DA\\B"}},
        {"trailing\\", {"trailing\\"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.flags, PkgConfig::SplitFlags(c.text)) << c.text;
}

}  // namespace
