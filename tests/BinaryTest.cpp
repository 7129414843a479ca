/*
 * Checks how a build target behaves from its items to its output: checking, planning, linking,
 * listing objects, passing flags between libraries, and cleaning. Most tests hand a Binary some
 * FakeItem objects, run it through the fixture's Quietly or BuildLogged, then compare the console
 * text, the result code and the tool command lines that Calls() returns. Paths such as build/x.o
 * are relative, so the tests rely on the project directory being the current one. A Binary
 * remembers its first answer, so a test that wants a fresh decision makes a second Binary over the
 * same files. The BinaryNeedsTest cases run no tools and compare only the computed settings and
 * orders, while RealProgramTest compiles and runs real programs.
 */
#include "kivbuild/Binary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KivFramework.h"
#include "TestSupport.h"
#include "ToolchainFixture.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Module.h"
#include "kivbuild/Package.h"

namespace {

using kivbuild::Binary;
using kivbuild::Buildable;
using kivbuild::Compiler;
using kivbuild::Module;
using kivbuild::Package;
using kivbuild_test::KivFrameworkHeader;
using kivbuild_test::KivFrameworkSource;
using kivbuild_test::KProcessPointer;
using kivbuild_test::RunShell;
using kivbuild_test::StartProcess;
using kivbuild_test::TempProject;
using kivbuild_test::ToolchainFixture;
using Strings = std::vector<std::string>;

const long long T = 1700000000123456789LL;  // an output's time, mid-second

// An item with fixed answers that counts how often it is asked.
class FakeItem : public Buildable {
public:
    // Tests pass the result as a bare number: 2 is NOTHING_TO_DO, 0 is BUILT, and 1 is a failure.
    // The objects are only names; the constructor makes no files for them.
    FakeItem(std::string name, Strings objects, int buildResult = NOTHING_TO_DO)
        : mName(name), mObjects(objects), mBuildResult(buildResult) {}

    // A result of 0 or 1 stands for an item that ran before and succeeded
    // or failed, so the plan has nothing to run for it.
    const kivbuild::Plan::Work& AddToPlan(kivbuild::Plan&, const Compiler::Settings&) override {
        // Counts planning requests, not builds. A test that calls Build() twice and still finds 1
        // here has shown that the target did not plan its items again.
        ++mBuilds;
        // Starts from empty work because several tests give one item to two binaries in turn;
        // otherwise the second plan would also hold the first one's entries. The returned
        // reference points at this member, so its content lasts until the next call.
        mWork = kivbuild::Plan::Work();
        if (mBuildResult != NOTHING_TO_DO) {
            auto item = std::make_shared<kivbuild::Plan::Item>();
            // The outcome is kept in the current RunContext and not in the plan item itself, so it
            // is recorded there under the item. BUILT becomes SUCCEEDED, and any other result that
            // gets here becomes FAILED.
            kivbuild::RunContext::Current().States().Of(item).state =
                mBuildResult == BUILT ? kivbuild::BuildStates::SUCCEEDED
                                      : kivbuild::BuildStates::FAILED;
            mWork.Add(item);
        }
        // With NOTHING_TO_DO the work is still empty here, which is how an item says that it is up
        // to date.
        return mWork;
    }
    // Returns whatever the test last stored in mCheckResult, so an item can pass for one binary
    // and fail for the next.
    bool Check() override {
        ++mChecks;
        return mCheckResult;
    }
    bool Clean() override {
        ++mCleans;
        return mCleanResult;
    }
    void KeepFromClean() override {}
    bool Document() override { return false; }
    // Appends a name made from the item's own, such as a.h for item a, so that a test can see both
    // which items were asked and in what order.
    void GetRequiredHeaders(Strings& out) override { out.push_back(mName + ".h"); }
    void GetRequiredLibraries(Strings& out) override { out.push_back(mName + ".lib"); }
    // Appends and does not clear, the same contract that ObjectsOfEachKind checks for
    // Binary::GetObjects. The settings are ignored, so the object names do not depend on flags.
    void GetObjects(Strings& out, const Compiler::Settings&) override {
        out.insert(out.end(), mObjects.begin(), mObjects.end());
    }
    std::string GetName() override { return mName; }
    std::string GetNameWithUnderscores() override { return mUnderscores; }

    std::string mName;
    // The generated main() calls a function named after this, here app_core__Main. It does not
    // follow mName, so an item called x still yields app_core unless the test sets it.
    std::string mUnderscores = "app_core";
    Strings mObjects;
    int mBuildResult;
    kivbuild::Plan::Work mWork;
    bool mCheckResult = true;
    bool mCleanResult = true;
    int mBuilds = 0, mChecks = 0, mCleans = 0;
};

// Links made by fake tools, unless a test needs the real compiler.
class BinaryTest : public ToolchainFixture {
protected:
    // RealProgramTest, derived from this class, turns this back to false.
    bool FakeCompiler() const override { return true; }
};

// ---------------------------------------------------------------- check

TEST_F(BinaryTest, CheckWithoutMainItemReportsOnStandardOutput) {
    // Neither item is added as the main one, so the message depends on the kind of target alone:
    // both kinds of executable complain, the library does not.
    struct Case {
        bool library;
        bool nonKiv;
        std::string message;
    } cases[] = {
        {false, false, "src/KivBuildfile:4: Executable app has no main package or module.\n"},
        {false, true, "src/KivBuildfile:4: Executable app has no main package or module.\n"},
        // A library is used through what it exports; it needs no entry.
        {true, false, ""},
    };
    for (const Case& c : cases) {
        Binary binary("app", c.library, c.nonKiv, "src/KivBuildfile", 4);
        FakeItem failing("a", {}), later("b", {});
        // The failing item comes first, so the later item's count tells whether checking went on
        // past a failure.
        failing.mCheckResult = false;
        binary.AddObject(&failing, false);
        binary.AddObject(&later, false);
        bool first = true, second = true;
        // Checks twice inside one capture: the message must appear once in the combined output,
        // and the counts below must stay at 1, so the second answer comes from memory.
        EXPECT_EQ(c.message, Quietly([&] {
                      first = binary.Check();
                      second = binary.Check();
                  }));
        EXPECT_EQ("", mStderr);
        // False for the library too, although it prints nothing: there the failure comes from the
        // item and not from a missing main item.
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        EXPECT_EQ(1, failing.mChecks);
        EXPECT_EQ(1, later.mChecks);  // checked also after a failure
    }
}

TEST_F(BinaryTest, CheckCombinesTheItems) {
    Binary binary("app", false, false, "F", 1);
    FakeItem main("a", {}), other("b", {});
    binary.AddObject(&main, true);
    binary.AddObject(&other, false);
    EXPECT_TRUE(binary.Check());

    // A new Binary is needed because the first has already remembered that its check passed;
    // changing the item afterwards would not reach it.
    Binary failing("app", false, false, "F", 1);
    other.mCheckResult = false;
    failing.AddObject(&main, true);
    failing.AddObject(&other, false);
    // The target has a main item, so it prints nothing itself. Reporting is left to the item that
    // failed, and the fake one is silent.
    EXPECT_EQ("", Quietly([&] { EXPECT_FALSE(failing.Check()); }));
}

// ---------------------------------------------------------------- building

// Every item is planned, also after one that will fail; a failed item keeps
// the target from linking.
TEST_F(BinaryTest, FoldsItemResultsAndLinksOnlyWithoutFailure) {
    // A failure outweighs a build, and a build outweighs nothing to do. So 2, 0, 2 gives 0 and
    // links, while 0, 1, 0 gives 1 and does not, although the last item is still planned.
    struct Case {
        std::vector<int> results;
        int expected;
        std::vector<int> builds;
        bool links;
    } cases[] = {
        {{2, 0, 2}, 0, {1, 1, 1}, true},
        {{0, 1, 0}, 1, {1, 1, 1}, false},
        {{1, 0}, 1, {1, 1}, false},
    };
    for (const Case& c : cases) {
        mWrappers->ClearLog();
        // The binary keeps plain pointers to its items. Holding them through unique_ptr keeps
        // their addresses fixed while the vector grows, which a vector of FakeItem values would
        // not.
        std::vector<std::unique_ptr<FakeItem>> items;
        Binary binary("app", false, true, "F", 1);
        for (int result : c.results) {
            items.push_back(std::make_unique<FakeItem>("x", Strings{}, result));
            // The size is already 1 after the first push_back, so the first item becomes the main
            // one and the others do not.
            binary.AddObject(items.back().get(), items.size() == 1);
        }
        int result = -1, again = -1;
        std::string console = Quietly([&] {
            result = binary.Build();
            again = binary.Build();
        });
        EXPECT_EQ(c.expected, result);
        // The second Build() repeats the first result: a target that was built answers 0 again and
        // not 2, and the plan counts below stay at 1.
        EXPECT_EQ(c.expected, again);
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(c.builds[i], items[i]->mBuilds);
        EXPECT_EQ(c.links ? "Linking executable app...\n" : "", console);
        // The target is a nonkiv executable, so no main() is generated and compiled, and a
        // successful build makes exactly one tool call, the link.
        EXPECT_EQ(c.links ? 1u : 0u, Calls().size());
    }
}

// After one link, one change each: the target is linked again when, and
// only when, what it links is no longer what it was linked from, whatever
// the files' times say; an item remade to the same bytes links nothing.
TEST_F(BinaryTest, LinksOnlyWhenWhatItLinksChanged) {
    // Wraps std::remove so that its int result is dropped and a path is all that a case has to
    // give.
    auto remove = [](const char* path) { std::remove(path); };
    // itemResult is what the item reports in the second build, and change is run between the two
    // builds. The two are independent: an item may report 0 with unchanged bytes, or 2 although
    // its object file differs.
    struct Case {
        const char* what;
        int itemResult;
        std::function<void()> change;
        bool links;
    } cases[] = {
        {"nothing changed", 2, [] {}, false},
        {"an object touched", 2, [&] { mProject.SetTime("build/y.o", T + 99); }, false},
        {"the output touched into the past", 2, [&] { mProject.SetTime("bin/app", T - 99); },
         false},
        {"an object's bytes changed", 2, [&] { mProject.Write("build/y.o", "other y"); }, true},
        {"an object missing", 2, [&] { remove("build/x.o"); }, true},
        {"the output missing", 2, [&] { remove("bin/app"); }, true},
        {"the output changed behind kivbuild's back", 2, [&] { mProject.Write("bin/app", "?"); },
         true},
        {"the record lost", 2, [&] { remove("build/.kivbuild_record"); }, true},
        {"an item was built to the same bytes", 0, [] {}, false},
        {"an item was built to other bytes", 0, [&] { mProject.Write("build/y.o", "other y"); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the old output and record, the first build below has to link in each case,
        // whatever the case before left behind. That first link is the state which the change is
        // measured against.
        for (const char* made : {"bin/app", "build/.kivbuild_record"}) remove(made);
        mProject.Write("build/x.o", "x");
        mProject.Write("build/y.o", "y");
        kivbuild_test::LetTheFileSystemClockMove();
        FakeItem first("x", {"build/x.o", "build/y.o"});
        // The first build goes through its own Binary. The second one, made after the change, has
        // no memory of it and must decide from the files and the record in the build directory.
        Binary original("app", false, true, "F", 1);
        original.AddObject(&first, true);
        Quietly([&] { EXPECT_EQ(0, original.Build()); });

        c.change();
        mWrappers->ClearLog();
        FakeItem item("x", {"build/x.o", "build/y.o"}, c.itemResult);
        Binary binary("app", false, true, "F", 1);
        binary.AddObject(&item, true);
        int result = -1;
        std::string console = Quietly([&] { result = binary.Build(); });
        // Built when the item or the link was.
        EXPECT_EQ(c.links || c.itemResult == 0 ? 0 : 2, result);
        EXPECT_EQ(c.links ? "Linking executable app...\n" : "", console);
        // Stays empty when no link is due, so the comparison also catches tool calls that should
        // not have happened. In the link line, $ORIGIN is expanded by the dynamic loader to the
        // program's own directory, so libraries are found in bin and in lib beside it.
        Strings expected;
        if (c.links)
            expected = {
                "c++ -O2 -o bin/app build/x.o build/y.o -L./lib "
                "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib"};
        EXPECT_EQ(expected, Calls());
    }
}

TEST_F(BinaryTest, UpToDateExecutableKeepsItsMainSource) {
    mProject.Write("build/x.o", "");
    FakeItem item("x", {"build/x.o"});
    Binary first("app", false, false, "F", 1);
    first.AddObject(&item, true);
    Quietly([&] { EXPECT_EQ(0, first.Build()); });
    // Overwrites the main source that the first build generated. If an up-to-date target wrote its
    // main source again before deciding whether to link, this text would be lost.
    mProject.Write("build/app__main.cpp", "earlier");
    mWrappers->ClearLog();
    Binary binary("app", false, false, "F", 1);
    binary.AddObject(&item, true);
    // A result of 2 with no console output means that the changed main source did not count as a
    // reason to link; what is compared is what the link uses.
    EXPECT_EQ("", Quietly([&] { EXPECT_EQ(2, binary.Build()); }));
    EXPECT_EQ("earlier", mProject.Read("build/app__main.cpp"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(BinaryTest, ExecutableGetsAGeneratedMain) {
    // The item name has colons, but the generated code uses app_core from
    // GetNameWithUnderscores(), since app::core could not be part of a C function name.
    FakeItem item("app::core", {"build/app_core.o", "build/app_core__autogen.o"});
    Binary binary("app", false, false, "F", 1);
    binary.AddObject(&item, true);
    int result = -1;
    EXPECT_EQ("Linking executable app...\n", Quietly([&] { result = binary.Build(); }));
    EXPECT_EQ(0, result);
    EXPECT_EQ(
        "extern \"C\" {\n"
        "   int app_core__Main(int argc, char* argv[]);\n"
        "}\n"
        "int main(int argc, char* argv[])\n"
        "   { return app_core__Main(argc, argv); }\n",
        mProject.Read("build/app__main.cpp"));
    struct stat status;
    ASSERT_EQ(0, stat("build/app__main.cpp", &status));
    // umask() can be read only by setting it, so the mask is set to 0 and put back at once. Files
    // made between the two calls would get the wrong mode.
    mode_t mask = umask(0);
    umask(mask);
    // The generated source is expected to have the mode of an ordinary new file, group-writable
    // where the mask allows: with a mask of 022, 0664 becomes 0644.
    EXPECT_EQ(0664u & ~mask, status.st_mode & 0777u);
    // The main object is compiled first and then linked after the items' objects. Its compile line
    // has no dependency output, unlike that of a module.
    EXPECT_EQ(Strings({"c++ -O2 -DNDEBUG -fPIC -I./src -c build/app__main.cpp -o build/app__main.o",
                       "c++ -O2 -o bin/app build/app_core.o build/app_core__autogen.o "
                       "build/app__main.o -L./lib -Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}),
              Calls());
}

TEST_F(BinaryTest, TargetFlagsReplaceThoseOfTheTargetBefore) {
    // These three calls set flags on the Compiler class itself and not on a target. None of them
    // may show up in the command lines below, which must hold just what the target was given.
    Compiler::AddParameter("-DEARLIER");
    Compiler::AddLibrary("earlier");
    Compiler::AddLinkerParameter("-learlier");
    // Debug mode, unlike the flags above, is meant to survive into the target's build: it replaces
    // -O2 -DNDEBUG with -g -DDEBUG and adds -g to the link.
    Compiler::SetDebug(true);
    FakeItem item("x", {"build/x.o"});
    item.mUnderscores = "x";
    Binary binary("app", false, false, "F", 1);
    binary.AddObject(&item, true);
    binary.AddCFlag("-Wall");
    binary.AddCFlag("-DX=1");
    // Linker flags go to the end of the link line, after the objects, because a linker takes from
    // a library what the inputs before it still need.
    binary.AddLdFlag("-lfoo");
    binary.AddLdFlag("-s");
    Quietly([&] { EXPECT_EQ(0, binary.Build()); });
    // The setting is static and not owned by the binary, so it is put back as soon as the build is
    // done.
    Compiler::SetDebug(false);
    EXPECT_EQ(Strings({"c++ -Wall -DX=1 -g -DDEBUG -fPIC -I./src "
                       "-c build/app__main.cpp -o build/app__main.o",
                       "c++ -g -o bin/app build/x.o build/app__main.o -L./lib "
                       "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib -lfoo -s"}),
              Calls());
}

TEST_F(BinaryTest, LibraryLinksUnderBothRuleSets) {
    FakeItem item("util::m", {"build/util_m.o"});
    Binary elf("util", true, false, "F", 1);
    elf.AddObject(&item, true);
    EXPECT_EQ("Linking library util...\n", Quietly([&] { EXPECT_EQ(0, elf.Build()); }));
    EXPECT_EQ(Strings({"c++ -shared -o bin/libutil.so build/util_m.o -L./lib -O2 "
                       "-Wl,-soname,libutil.so -Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}),
              Calls());
    // The linker wrote to bin; the entry in lib is added by the build itself and is what -L./lib
    // finds when another target links with this library.
    EXPECT_TRUE(mProject.Exists("lib/libutil.so"));

    mWrappers->ClearLog();
    // The target system is a static setting as well, so it applies to the binaries built from here
    // on in this test, with the same item.
    Compiler::SetTarget(Compiler::TARGET_WINDOWS);
    mProject.Write("build/keep", "");
    Binary windows("util", true, false, "F", 1);
    windows.AddObject(&item, true);
    EXPECT_EQ("Linking library util...\n", Quietly([&] { EXPECT_EQ(0, windows.Build()); }));
    // The order matters: the first call writes the export list util.def, the second makes the DLL
    // from it, and the third makes the import library that users link against. The import library
    // has the .a name that a static library would have.
    EXPECT_EQ(Strings({"dlltool --output-def build/util.def --export-all-symbols --kill-at "
                       "build/util_m.o",
                       "dllwrap --driver-name c++ --def build/util.def -o bin/util.dll "
                       "build/util_m.o -L./lib -O2",
                       "dlltool --dllname util.dll --def build/util.def --output-lib "
                       "lib/libutil.a"}),
              Calls());

    // Up to date with the DLL and the import library as they were made.
    mWrappers->ClearLog();
    // A new Binary again, so that the result of 2 comes from the files and the record and not from
    // memory.
    Binary current("util", true, false, "F", 1);
    current.AddObject(&item, true);
    EXPECT_EQ("", Quietly([&] { EXPECT_EQ(2, current.Build()); }));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(BinaryTest, StaticLibraryIsArchivedUnderBothRuleSetsWithoutDllTools) {
    FakeItem item("util::m", {"build/util_m.o"});
    // The same line is expected for both targets. The second round also shows that an archive put
    // back with other contents is made again, although the round before has just built it.
    for (Compiler::Target target : {Compiler::TARGET_ELF, Compiler::TARGET_WINDOWS}) {
        mWrappers->ClearLog();
        Compiler::SetTarget(target);
        // A member of an earlier archive must not survive in the new one.
        mProject.Write("lib/libutil.a", "old archive");
        mProject.SetTime("lib/libutil.a", T);
        mProject.Write("build/util_m.o", "");
        mProject.SetTime("build/util_m.o", T + 1000000000LL);
        Binary archive("util", true, false, "F", 1);
        archive.MakeStatic();
        archive.AddObject(&item, true);
        // A compile flag on the target must not reach the ar command line.
        archive.AddCFlag("-Wall");
        EXPECT_EQ("Linking static library util...\n",
                  Quietly([&] { EXPECT_EQ(0, archive.Build()); }));
        EXPECT_EQ(Strings({"ar rcs lib/libutil.a build/util_m.o"}), Calls());
        // The r in ar rcs adds to or replaces members in an existing archive and leaves the others
        // alone. The old file therefore has to be gone before ar runs, and its text must not be
        // found here afterwards.
        EXPECT_EQ("", mProject.Read("lib/libutil.a"));
        EXPECT_EQ("lib/libutil.a", archive.GetOutputFile());
    }
}

TEST_F(BinaryTest, VersionedLibraryGetsItsLinkChainInLib) {
    FakeItem item("util::m", {"build/util_m.o"});
    Binary library("util", true, false, "F", 1);
    // The soname takes the major number alone, so 3.1.4 gives libutil.so.3. Programs linked with
    // it then ask for that name at run time and accept another 3.x library in its place.
    library.SetVersion("3.1.4");
    library.AddObject(&item, true);
    Quietly([&] { EXPECT_EQ(0, library.Build()); });
    EXPECT_EQ(Strings({"c++ -shared -o bin/libutil.so.3.1.4 build/util_m.o -L./lib -O2 "
                       "-Wl,-soname,libutil.so.3 -Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}),
              Calls());
    // The names form a chain: libutil.so leads to libutil.so.3, that to libutil.so.3.1.4, and that
    // to the real file in bin. The targets are relative, so the links still hold when the project
    // directory is moved.
    for (auto link : {std::make_pair("lib/libutil.so.3.1.4", "../bin/libutil.so.3.1.4"),
                      std::make_pair("lib/libutil.so.3", "libutil.so.3.1.4"),
                      std::make_pair("lib/libutil.so", "libutil.so.3")}) {
        // readlink() does not end its result with a zero byte. The cleared buffer and the size
        // less one make sure that there is one.
        char target[256] = {};
        ASSERT_GT(readlink(link.first, target, sizeof target - 1), 0) << link.first;
        EXPECT_STREQ(link.second, target);
    }
    EXPECT_TRUE(mProject.Exists("lib/libutil.so"));
    EXPECT_EQ("bin/libutil.so.3.1.4", library.GetOutputFile());
}

TEST_F(BinaryTest, LinkLinesWhileLogging) {
    struct Case {
        bool library;
        bool fails;
        std::string console;
    } cases[] = {
        {false, false, "Linking executable app...\n"},
        {false, true, "Linking executable app... (errors logged)\n"},
        {true, false, "Linking library app...\n"},
        {true, true, "Linking library app... (errors logged)\n"},
    };
    for (const Case& c : cases) {
        // The failure set up by FailAt lives in a file and would outlast its case. Without this
        // removal the third case, which must succeed, would fail like the second.
        std::remove((FakeToolDirectory() + "/c++.fail-at").c_str());
        // An output left by an earlier case could make the target up to date, and then no link
        // line would be printed.
        std::remove("bin/app");
        std::remove("lib/libapp.so");
        // Of the two c++ calls for an executable, only the link has -L./lib. So the generated main
        // still compiles, and the failure falls on the link.
        if (c.fails) FailAt("c++", "-L./lib");
        FakeItem item("x", {"build/x.o"});
        item.mUnderscores = "x";
        Binary binary("app", c.library, false, "F", 1);
        binary.AddObject(&item, true);
        int result = -1;
        EXPECT_EQ(c.console, BuildLogged(binary, result));
        EXPECT_EQ(c.fails ? 1 : 0, result);
        // The log gets the plain line and a blank one. The note about logged errors belongs to the
        // console, so the text is the same whether the link failed or not.
        std::string text =
            std::string("Linking ") + (c.library ? "library" : "executable") + " app...\n\n";
        EXPECT_EQ(text, mProject.Read("kivbuild.log"));
    }
}

TEST_F(BinaryTest, LinkFailureWithoutLogging) {
    FailAt("c++", "-L./lib");
    FakeItem item("x", {"build/x.o"});
    Binary binary("app", false, true, "F", 1);
    binary.AddObject(&item, true);
    int result = -1;
    EXPECT_EQ("Linking executable app...\n", Quietly([&] { result = binary.Build(); }));
    EXPECT_EQ(1, result);
    // A failed link adds no message of kivbuild's own, in contrast to a failed compile of the
    // generated main, which is reported as an internal error.
    EXPECT_EQ("", mStderr);
}

// The address is joined to the text at compile time, so KIVBUILD_CONTACT_ADDRESS has to be defined
// as a string literal and not as a variable.
const std::string INTERNAL_ERROR =
    "Errors occurred when compiling code generated by kivbuild which\n"
    "contained the main() function.  This should never happen.  This\n"
    "is probably a bug in kivbuild.  Please e-mail <" KIVBUILD_CONTACT_ADDRESS ">.\n";

TEST_F(BinaryTest, MainCompileFailureIsAnInternalError) {
    // Makes c++ fail whatever its arguments are, so the build already stops at the compile of the
    // generated main, its first call.
    mWrappers->Fail("c++");
    FakeItem item("x", {"build/x.o"});
    item.mUnderscores = "x";
    Binary quiet("app", false, false, "F", 1);
    quiet.AddObject(&item, true);
    int result = -1;
    EXPECT_EQ("Linking executable app...\n", Quietly([&] { result = quiet.Build(); }));
    EXPECT_EQ(1, result);
    // The message goes to standard error when nothing is logged, after an empty line that sets it
    // apart from the progress line.
    EXPECT_EQ("\n" + INTERNAL_ERROR, mStderr);
    EXPECT_EQ(1u, Calls().size());  // never linked

    // The failed build left no finished target, so a second Binary tries again and reaches the
    // same error, this time with logging on.
    Binary logged("app", false, false, "F", 1);
    logged.AddObject(&item, true);
    // While logging, the error is shown on the console as well as in the log. Here the note
    // follows the dots without a space, unlike the one for a failed link, and the comparison is
    // exact.
    EXPECT_EQ("Linking executable app...(errors logged)\n\n" + INTERNAL_ERROR,
              BuildLogged(logged, result));
    EXPECT_EQ(1, result);
    EXPECT_EQ("Linking executable app...\n\n" + INTERNAL_ERROR, mProject.Read("kivbuild.log"));
}

// ---------------------------------------------------------------- lists

TEST_F(BinaryTest, ObjectsOfEachKind) {
    FakeItem a("a", {"build/a.o"}), b("b", {"build/b1.o", "build/b2.o"});
    // Only an executable that is not nonkiv gets the extra object build/app__main.o, and it comes
    // last, after the items' objects.
    struct Case {
        bool library, nonKiv;
        Strings expected;
    } cases[] = {
        {false,
         false,
         {"kept", "build/a.o", "build/b1.o", "build/b2.o", "build/a.o", "build/app__main.o"}},
        {false, true, {"kept", "build/a.o", "build/b1.o", "build/b2.o", "build/a.o"}},
        {true, false, {"kept", "build/a.o", "build/b1.o", "build/b2.o", "build/a.o"}},
    };
    for (const Case& c : cases) {
        Binary binary("app", c.library, c.nonKiv, "F", 1);
        binary.AddObject(&a, true);
        binary.AddObject(&b, false);
        binary.AddObject(&a, false);  // repeats are kept
        // The entry that is already there must stay in front: GetObjects appends to the caller's
        // list, so lists from several targets can be gathered in one vector.
        Strings objects = {"kept"};
        binary.GetObjects(objects, Compiler::Settings());
        EXPECT_EQ(c.expected, objects);
    }
}

TEST_F(BinaryTest, NamesAndRequiredLists) {
    FakeItem a("a", {}), b("b", {});
    Binary binary("my app", false, false, "F", 1);
    binary.AddObject(&a, true);
    binary.AddObject(&b, false);
    EXPECT_EQ("my app", binary.GetName());
    // Despite its name, GetNameWithUnderscores() leaves the blank of a target's name as it is.
    EXPECT_EQ("my app", binary.GetNameWithUnderscores());
    Strings headers = {"kept"}, libraries;
    binary.GetRequiredHeaders(headers);
    binary.GetRequiredLibraries(libraries);
    EXPECT_EQ(Strings({"kept", "a.h", "b.h"}), headers);
    EXPECT_EQ(Strings({"a.lib", "b.lib"}), libraries);
    EXPECT_FALSE(binary.Document());
    EXPECT_FALSE(binary.Document());
}

// Packages stand for all their modules, sub-packages included; anything
// else linked in is no module and adds none.
TEST_F(BinaryTest, ModulesOfPackagesAndModules) {
    // The root package owns the modules that AddModule returns, so the pointers held below are
    // good only while it lives. The packages app and app::sub come into being through the module
    // names.
    Package root("", true, "", 0);
    Module* core = root.AddModule("app::core", true, true, "F", 1);
    Module* deep = root.AddModule("app::sub::deep", true, false, "F", 2);
    Module* util = root.AddModule("util", true, false, "F", 3);
    root.AddModule("unused", true, false, "F", 4);
    FakeItem other("other", {});
    Binary binary("app", false, false, "F", 5);
    // The order of adding to the binary decides the result, not the order in the package: util was
    // declared third but comes first in the list.
    binary.AddObject(util, false);
    // Adds the package and not a module, so it has to be expanded to core and, through the package
    // sub, to deep. The module named unused was not linked in and must not turn up.
    binary.AddObject(root.GetBuildable("app"), true);
    binary.AddObject(&other, false);
    std::vector<Module*> modules = {nullptr};
    binary.GetModules(modules);
    EXPECT_EQ(std::vector<Module*>({nullptr, util, core, deep}), modules);
}

// ---------------------------------------------------------------- needs

Binary::LibraryUse Uses(Binary& library, bool isPublic) {
    // Fills in the library pointer directly, so that the tests need no lookup by name. The pointer
    // does not own the library, which must outlive the binary that uses it.
    Binary::LibraryUse use;
    use.name = library.GetName();
    use.isPublic = isPublic;
    use.library = &library;
    return use;
}

// A program links the shared library net (which links the shared library
// tls privately and the static library log publicly) and the static library
// db (which links log and, privately, the static library btree). What each
// declared public reaches the program, for static libraries also what they
// link or use privately, each library once and before what it needs.
TEST(BinaryNeedsTest, WhatLibrariesDeclarePublicReachTheirUsersTransitively) {
    Binary program("app", false, false, "F", 1);
    Binary net("net", true, false, "F", 2), tls("tls", true, false, "F", 3);
    Binary log("log", true, false, "F", 4), db("db", true, false, "F", 5);
    Binary btree("btree", true, false, "F", 6);
    // Static or shared decides what is passed on: an archive is not linked itself, so what it
    // needs must be linked by the program or shared library that takes it in.
    for (Binary* archive : {&log, &db, &btree}) archive->MakeStatic();
    program.AddCFlag("-DAPP");
    program.AddLdFlag("-s");
    program.AddLibraryUse(Uses(net, false));
    program.AddLibraryUse(Uses(db, false));
    net.AddCFlag("-DNET_BUILD");
    // Public flags go to the users of a library and not to its own build. So -DNET is given twice,
    // once for each side, while -DDB, given only as public, is absent from the expected flags of
    // db itself.
    net.AddCFlag("-DNET");
    net.AddPublicCFlag("-DNET");
    net.AddLdFlag("-lssl");
    net.AddLdFlag("-pthread");
    net.AddPublicLdFlag("-pthread");
    net.AddLibraryUse(Uses(tls, false));
    net.AddLibraryUse(Uses(log, true));
    tls.AddPublicCFlag("-DTLS");
    log.AddPublicCFlag("-DLOG");
    log.AddLdFlag("-lsystemd");
    db.AddPublicCFlag("-DDB");
    db.AddLdFlag("-lm");
    db.AddLibraryUse(Uses(log, true));
    db.AddLibraryUse(Uses(btree, false));
    btree.AddPublicCFlag("-DBTREE");
    btree.AddLdFlag("-lz");
    // One object is changed and used for two packages. That works because the binary keeps its own
    // copy: db still has the sqlite3 flags after the name and flags here are overwritten.
    Binary::PackageUse sqlite;
    sqlite.name = "sqlite3";
    sqlite.cflags = {"-DSQLITE"};
    sqlite.libs = {"-lsqlite3"};
    db.AddPackageUse(sqlite);
    // A public package passes its compile flags to the direct user, so -DZLIB reaches db. It stops
    // there, because db uses btree privately, and the program's flags hold neither -DBTREE nor
    // -DZLIB.
    sqlite.isPublic = true;
    sqlite.name = "zlib";
    sqlite.cflags = {"-DZLIB"};
    sqlite.libs = {"-lz"};
    btree.AddPackageUse(sqlite);

    // For the program, tls and -lssl are left out because the shared library net links them
    // itself, while -lm and -lsqlite3 of the archive db are passed on. The library log is reached
    // through both net and db but listed once. Flags are not thinned out in this way: -lz comes
    // twice, from btree's own flag and from its package.
    const struct {
        Binary* target;
        Strings cflags, libraries, ldflags;
    } cases[] = {
        {&program,
         {"-DAPP", "-DNET", "-DDB", "-DLOG"},
         {"net", "db", "log", "btree"},
         {"-s", "-pthread", "-lm", "-lsqlite3", "-lsystemd", "-lz", "-lz"}},
        {&net,
         {"-DNET_BUILD", "-DNET", "-DTLS", "-DLOG"},
         {"tls", "log"},
         {"-lssl", "-pthread", "-lsystemd"}},
        {&db,
         {"-DSQLITE", "-DLOG", "-DBTREE", "-DZLIB"},
         {"log", "btree"},
         {"-lm", "-lsqlite3", "-lsystemd", "-lz", "-lz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target->GetName());
        Compiler::Settings settings = c.target->GetSettings();
        EXPECT_EQ(c.cflags, settings.parameters);
        EXPECT_EQ(c.libraries, settings.libraries);
        EXPECT_EQ(c.ldflags, settings.linkerParameters);
    }
}

// Each library comes once, before every library it needs, and otherwise in
// the order of the uses, whatever the diamonds and however deep.
TEST(BinaryNeedsTest, LinkOrderPutsEveryLibraryBeforeWhatItNeeds) {
    Binary program("app", false, false, "F", 1);
    // The uses form a diamond: a and b both need c, and c needs d, which the program also uses
    // directly. Following the program's uses alone would put d ahead of c.
    Binary a("a", true, false, "F", 2), b("b", true, false, "F", 3), c("c", true, false, "F", 4),
        d("d", true, false, "F", 5);
    for (Binary* library : {&a, &b, &c, &d}) library->MakeStatic();
    program.AddLibraryUse(Uses(a, false));
    program.AddLibraryUse(Uses(b, false));
    program.AddLibraryUse(Uses(d, false));
    a.AddLibraryUse(Uses(c, true));
    b.AddLibraryUse(Uses(c, false));
    c.AddLibraryUse(Uses(d, false));
    // The private uses of b and c count here too, because archives leave their linking to the
    // program. So c waits until both a and b are placed, and d until c is, which gives a, b, c, d.
    std::vector<Binary*> order = program.LinkedLibraries();
    EXPECT_EQ((std::vector<Binary*>{&a, &b, &c, &d}), order);
    // A library that uses itself through another ends the walk there.
    d.AddLibraryUse(Uses(a, true));
    // The uses now run in a circle, a to c to d to a, and no order can satisfy them all. So just
    // the count is checked: the walk must end and list each library once.
    EXPECT_EQ(4u, program.LinkedLibraries().size());
}

// A program whose library needs a package that is not installed is not
// built, nor is one that uses such a package itself.
TEST(BinaryNeedsTest, MissingOptionalPackageLeavesOutEveryUser) {
    Binary program("app", false, false, "F", 1), other("other", false, false, "F", 2);
    Binary library("db", true, false, "F", 3);
    program.AddLibraryUse(Uses(library, false));
    Binary::PackageUse optional;
    optional.name = "sqlite3";
    optional.optional = true;
    library.AddPackageUse(optional);
    // The program has no package of its own; the answer comes through its use of db. A null result
    // means that nothing is lacking, as for the unrelated program other.
    EXPECT_EQ("sqlite3", program.MissingOptionalPackage()->name);
    EXPECT_EQ("sqlite3", library.MissingOptionalPackage()->name);
    EXPECT_EQ(nullptr, other.MissingOptionalPackage());
    // Changes the library's own entry through the returned list. The program's answer follows at
    // once, so this result, unlike those of Check() and Build(), is worked out anew when asked
    // for.
    library.GetPackageUses()[0].found = true;
    EXPECT_EQ(nullptr, program.MissingOptionalPackage());
}

// ---------------------------------------------------------------- clean

TEST_F(BinaryTest, CleanDeletesTheOutputsOfEachKind) {
    // The deleted files are the outputs that this kind of target could have made, and the kept
    // ones are those of another kind, system or version. A nonkiv executable loses the generated
    // main files too, although its link uses neither of them.
    struct Case {
        const char* what;
        Compiler::Target target;
        bool library, nonKiv, isStatic;
        std::string version;
        std::string line;
        Strings deleted;
        Strings kept;
    } cases[] = {
        {"executable",
         Compiler::TARGET_ELF,
         false,
         false,
         false,
         "",
         "Cleaning executable app...\n",
         {"bin/app", "build/app__main.cpp", "build/app__main.o"},
         {"bin/app.exe", "bin/libapp.so"}},
        {"nonkiv executable",
         Compiler::TARGET_ELF,
         false,
         true,
         false,
         "",
         "Cleaning executable app...\n",
         {"bin/app", "build/app__main.cpp", "build/app__main.o"},
         {}},
        {"windows executable",
         Compiler::TARGET_WINDOWS,
         false,
         false,
         false,
         "",
         "Cleaning executable app...\n",
         {"bin/app.exe", "build/app__main.cpp", "build/app__main.o"},
         {"bin/app"}},
        {"elf library",
         Compiler::TARGET_ELF,
         true,
         false,
         false,
         "",
         "Cleaning library app...\n",
         {"bin/libapp.so", "lib/libapp.so"},
         {"bin/app", "build/app__main.cpp", "lib/libapp.a"}},
        {"versioned elf library",
         Compiler::TARGET_ELF,
         true,
         false,
         false,
         "2.5.1",
         "Cleaning library app...\n",
         {"bin/libapp.so.2.5.1", "lib/libapp.so.2.5.1", "lib/libapp.so.2", "lib/libapp.so"},
         {"bin/libapp.so", "bin/libapp.so.2.4.0", "lib/libapp.a"}},
        {"windows library",
         Compiler::TARGET_WINDOWS,
         true,
         false,
         false,
         "",
         "Cleaning library app...\n",
         {"bin/app.dll", "lib/libapp.a"},
         {"bin/libapp.so", "build/app__main.o"}},
        {"elf static library",
         Compiler::TARGET_ELF,
         true,
         false,
         true,
         "",
         "Cleaning static library app...\n",
         {"lib/libapp.a"},
         {"bin/libapp.so", "lib/libapp.so"}},
        {"windows static library",
         Compiler::TARGET_WINDOWS,
         true,
         false,
         true,
         "",
         "Cleaning static library app...\n",
         {"lib/libapp.a"},
         {"bin/app.dll"}},
    };
    for (const Case& c : cases) {
        TempProject project;
        // These three files make the directories exist in cases that list nothing for one of them,
        // and they keep the directories from becoming empty.
        project.Write("bin/keep", "");
        project.Write("lib/keep", "");
        project.Write("build/keep", "");
        for (const Strings* files : {&c.deleted, &c.kept})
            for (const std::string& file : *files) project.Write(file, "");
        // A shared library's entry in lib is a symbolic link in real use, so the plain file
        // written above is replaced by one. It has to be removed first, since symlink() fails when
        // the name is taken.
        if (c.target == Compiler::TARGET_ELF && c.library && !c.isStatic) {
            std::remove("lib/libapp.so");
            // Dropping the first four characters takes off "bin/": from bin/libapp.so.2.5.1 comes
            // the link target ../bin/libapp.so.2.5.1. This relies on the output in bin being the
            // first deleted entry of those cases.
            ASSERT_EQ(0, symlink(("../bin/" + c.deleted[0].substr(4)).c_str(), "lib/libapp.so"));
        }
        Compiler::SetTarget(c.target);
        FakeItem first("a", {}), second("b", {});
        Binary binary("app", c.library, c.nonKiv, "F", 1);
        if (c.isStatic) binary.MakeStatic();
        // Most cases pass an empty version, which must give the same file names as a library whose
        // version was not set.
        binary.SetVersion(c.version);
        binary.AddObject(&first, true);
        binary.AddObject(&second, false);
        bool result = false, again = false;
        // Two calls, one line: the second Clean() repeats the first answer without printing or
        // asking the items again, as the counts below confirm.
        EXPECT_EQ(c.line, Quietly([&] {
                      result = binary.Clean();
                      again = binary.Clean();
                  }))
            << c.what;
        EXPECT_TRUE(result);
        EXPECT_TRUE(again);
        for (const std::string& file : c.deleted)
            EXPECT_FALSE(project.Exists(file)) << c.what << ": " << file;
        for (const std::string& file : c.kept)
            EXPECT_TRUE(project.Exists(file)) << c.what << ": " << file;
        EXPECT_EQ(1, first.mCleans);
        EXPECT_EQ(1, second.mCleans);
    }
}

TEST_F(BinaryTest, CleanStopsAtTheFirstFailingItem) {
    FakeItem first("a", {}), failing("b", {}), later("c", {});
    // Unlike Check(), which goes on to the later items, Clean() stops at the failure. So the third
    // item's count stays 0, also after the second call, which returns the remembered false.
    failing.mCleanResult = false;
    Binary binary("app", false, false, "F", 1);
    for (FakeItem* item : {&first, &failing, &later}) binary.AddObject(item, false);
    Quietly([&] {
        EXPECT_FALSE(binary.Clean());
        EXPECT_FALSE(binary.Clean());
    });
    EXPECT_EQ(1, first.mCleans);
    EXPECT_EQ(1, failing.mCleans);
    EXPECT_EQ(0, later.mCleans);
}

// ---------------------------------------------------------------- models

TEST_F(BinaryTest, ModuleSharedByTwoTargetsIsBuiltOnce) {
    mProject.Write("src/shared.cpp", "");
    mProject.Write("src/shared.h", "");
    // The modules belong to this package and the binaries only point to them. It is declared
    // before them and so is destroyed after them.
    auto root = std::make_unique<Package>("", true, "", 0);
    Module* shared = root->AddModule("shared", true, false, "F", 1);
    Binary first("one", false, true, "F", 2);
    first.AddObject(shared, true);
    first.AddObject(shared, false);  // built once, linked twice
    first.AddCFlag("-DONE");
    Binary second("two", false, true, "F", 3);
    second.AddObject(shared, true);
    // This flag appears in no expected command: the module was compiled for the first target, with
    // -DONE, and the second target links that same object. The flags of whichever target builds a
    // shared module first are the ones that count.
    second.AddCFlag("-DTWO");

    std::string console = Quietly([&] {
        EXPECT_EQ(0, first.Build());
        EXPECT_EQ(0, second.Build());
    });
    EXPECT_EQ("Compiling shared...\nLinking executable one...\nLinking executable two...\n",
              console);
    // One compile serves both links. The first link names build/shared.o twice because the module
    // was added twice, so repeats are dropped when building but not when linking.
    EXPECT_EQ(Strings({"c++ -DONE -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/shared.d "
                       "-c src/shared.cpp -o build/shared.o",
                       "c++ -O2 -o bin/one build/shared.o build/shared.o -L./lib "
                       "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib",
                       "c++ -O2 -o bin/two build/shared.o -L./lib "
                       "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib"}),
              Calls());
}

// ---------------------------------------------------------------- real programs

class RealProgramTest : public BinaryTest {
protected:
    bool FakeCompiler() const override { return false; }

    // The framework as a module of the project, kiv::framework.
    void WriteFramework() {
        // The program below returns the result of std::make_shared as a KProcessPtr, so the
        // framework is written in its shared pointer form.
        mProject.Write(
            "src/kiv/framework.h",
            KivFrameworkHeader("KIV_FRAMEWORK_H", KProcessPointer::SHARED, StartProcess::DECLARED));
        mProject.Write("src/kiv/framework.cpp", KivFrameworkSource("<kiv/framework.h>"));
    }
};

TEST_F(RealProgramTest, ProgramFromModulesRuns) {
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);  // ask the real driver
    WriteFramework();
    mProject.Write("src/app/core.h",
                   "#include <kiv/framework.h>\n"
                   "namespace app { namespace core { kiv::KProcessPtr New(); } }\n");
    mProject.Write("src/app/core.cpp",
                   "#include <app/core.h>\n"
                   "#include <cstdio>\n"
                   "namespace app { namespace core {\n"
                   "class Hello : public kiv::KProcess {\n"
                   "public:\n"
                   "    int Run(int argc, char** argv) override {\n"
                   "        std::printf(\"%s with %d arguments\\n\", argv[1], argc - 1);\n"
                   "        return 3;\n"
                   "    }\n"
                   "};\n"
                   "kiv::KProcessPtr New() { return std::make_shared<Hello>(); }\n"
                   "} }\n");
    // Makes the whole model anew on each call, so the second build has no Module or Binary that
    // remembers the first and must find out from the disk that there is nothing to do.
    auto build = [&](const std::string& expectedConsole, int expectedResult) {
        auto root = std::make_unique<Package>("", true, "", 0);
        Package* app = root->AddSubPackage("app", true, "F", 1);
        // Set up this way, core brings a second object into the link, build/app_core__autogen.o.
        // The framework module, added without these settings, brings just its own.
        app->AddModule("core", true, true, "F", 2)->SetExecutable(true);
        Binary binary("app", false, false, "F", 3);
        binary.AddObject(root->GetBuildable("app::core"), true);
        binary.AddObject(root->AddModule("kiv::framework", true, false, "F", 4), false);
        int result = -1;
        bool checked = false;
        EXPECT_EQ(expectedConsole, Quietly([&] {
                      checked = binary.Check();
                      result = binary.Build();
                  }));
        EXPECT_TRUE(checked);
        EXPECT_EQ(expectedResult, result) << mStderr;
    };
    build("Compiling app::core...\nCompiling kiv::framework...\nLinking executable app...\n", 0);
    Strings calls = Calls();
    ASSERT_FALSE(calls.empty());
    // With the target unknown, the compiler has to be asked for its machine before the first
    // command line can be made, so this call comes first.
    EXPECT_EQ("c++ -dumpmachine", calls.front());
    EXPECT_EQ(
        "c++ -O2 -o bin/app build/app_core.o build/app_core__autogen.o "
        "build/kiv_framework.o build/app__main.o -L./lib "
        "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib",
        calls.back());

    auto run = RunShell(mProject.Path(), "bin/app first second");
    // The value that Run() returns becomes the exit status of the program, passed through the
    // generated main(). The arguments arrive unchanged too: argv[1] is "first", and argc less one
    // is 2.
    EXPECT_EQ(3, run.status);
    EXPECT_EQ("first with 2 arguments\n", run.out);

    mWrappers->ClearLog();
    build("", 2);  // run again at once: nothing to do
    // An up-to-date build starts no tools at all, not even another -dumpmachine.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(RealProgramTest, ProgramFindsItsLibraryFromAnyDirectory) {
    mProject.Write("src/util/greet.h", "const char* Greeting();\n");
    mProject.Write("src/util/greet.cpp",
                   "#include <util/greet.h>\n"
                   "const char* Greeting() { return \"hello from the library\"; }\n");
    mProject.Write("src/tools/hello.h", "");
    mProject.Write("src/tools/hello.cpp",
                   "#include <util/greet.h>\n"
                   "#include <cstdio>\n"
                   "int main() { std::puts(Greeting()); return 0; }\n");
    auto root = std::make_unique<Package>("", true, "", 0);
    Binary library("greet", true, false, "F", 1);
    library.AddObject(root->AddModule("util::greet", true, false, "F", 2), true);
    // The program is nonkiv because hello.cpp has its own main(); a generated one would clash with
    // it at the link.
    Binary program("hello", false, true, "F", 3);
    program.AddObject(root->AddModule("tools::hello", true, false, "F", 4), true);
    // The linker looks for the library in ./lib, so the library has to be built before the
    // program. The flag alone does not tell kivbuild of this, hence the order of the two builds
    // below.
    program.AddLdFlag("-lgreet");
    std::string console = Quietly([&] {
        EXPECT_EQ(0, library.Build());
        EXPECT_EQ(0, program.Build());
    });
    EXPECT_EQ(
        "Compiling util::greet...\nLinking library greet...\n"
        "Compiling tools::hello...\nLinking executable hello...\n",
        console)
        << mStderr;
    char target[256] = {};
    ASSERT_GT(readlink("lib/libgreet.so", target, sizeof target - 1), 0);
    EXPECT_STREQ("../bin/libgreet.so", target);

    // Running from an unrelated directory shows that the library is found through the program's
    // own location: $ORIGIN stands for the directory of bin/hello, whatever the current directory
    // is.
    TempProject elsewhere(false);
    auto run = RunShell(elsewhere.Path(), "'" + mProject.Path() + "/bin/hello'");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("hello from the library\n", run.out);
}

TEST_F(RealProgramTest, LoggedBuildMarksWarnings) {
    mProject.Write("src/w.h", "");
    // A #warning makes the compiler print something and still succeed, so the module counts as
    // built and the target is linked.
    mProject.Write("src/w.cpp", "#warning generated on purpose\nint main() { return 0; }\n");
    auto root = std::make_unique<Package>("", true, "", 0);
    Binary binary("w", false, true, "F", 1);
    binary.AddObject(root->AddModule("w", true, false, "F", 2), true);
    int result = -1;
    EXPECT_EQ("Compiling w... (warnings logged)\nLinking executable w...\n",
              BuildLogged(binary, result));
    EXPECT_EQ(0, result);
    std::string log = mProject.Read("kivbuild.log");
    // The compiler's own wording differs between compilers, so only the start of the log, the
    // warning's text and the end are compared.
    EXPECT_EQ(0u, log.find("Compiling w...\n")) << log;
    EXPECT_NE(std::string::npos, log.find("generated on purpose"));
    std::string tail = "\nLinking executable w...\n\n";
    // Guards the subtraction below: with a log shorter than the tail, the unsigned difference
    // would wrap around and substr() would throw.
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(tail, log.substr(log.size() - tail.size()));
}

}  // namespace
