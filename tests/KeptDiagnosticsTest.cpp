// The messages kept with the outputs that are current, decided on a disk in
// memory: what survives a save, what counts as current, and what a build
// says of them in its log and on the console.

#include "kivbuild/KeptDiagnostics.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "VirtualFileSystem.h"

using kivbuild::KeptDiagnostics;
using kivbuild_test::VirtualFileSystem;

namespace {

const std::string WARNING = "src/a/m.cpp:3:9: warning: unused variable 'x' [-Wunused-variable]\n";

KeptDiagnostics::Entry EntryOf(VirtualFileSystem& disk, const std::string& output,
                               const std::string& progress, const std::string& messages,
                               bool isLink = false) {
    disk.Create(output, "made");
    KeptDiagnostics::Entry entry;
    entry.time = disk.Time();
    entry.isLink = isLink;
    entry.progress = progress;
    entry.messages = messages;
    return entry;
}

TEST(KeptDiagnostics, SurviveASaveByteForByteAndADamagedFileIsNotUsed) {
    VirtualFileSystem disk;
    KeptDiagnostics kept;
    // Messages with line feeds, blanks and colons in every field.
    kept.Set("build/a m.o",
             EntryOf(disk, "build/a m.o", "Compiling a::m...", WARNING + "\n 3 | x\n"));
    kept.Set("bin/app",
             EntryOf(disk, "bin/app", "Linking executable app...", "ld: note: x\n", true));
    ASSERT_TRUE(kept.Save("build/.kivbuild_diagnostics"));
    KeptDiagnostics loaded;
    ASSERT_TRUE(loaded.Load("build/.kivbuild_diagnostics"));
    EXPECT_FALSE(loaded.Changed());
    ASSERT_NE(nullptr, loaded.Current("build/a m.o"));
    EXPECT_EQ(WARNING + "\n 3 | x\n", loaded.Current("build/a m.o")->messages);
    EXPECT_EQ("Compiling a::m...", loaded.Current("build/a m.o")->progress);
    ASSERT_NE(nullptr, loaded.Current("bin/app"));
    EXPECT_TRUE(loaded.Current("bin/app")->isLink);

    std::string file = disk.Contents("build/.kivbuild_diagnostics");
    for (const std::string& damaged :
         {file.substr(0, file.size() - 3), file.substr(0, file.size() - 1) + "x", std::string(""),
          "kivbuild diagnostics 2" + file.substr(22)}) {
        disk.Create("build/.kivbuild_diagnostics", damaged);
        KeptDiagnostics rejected;
        EXPECT_FALSE(rejected.Load("build/.kivbuild_diagnostics"));
        EXPECT_EQ(nullptr, rejected.Current("build/a m.o"));
    }
}

// An output is current while it has the time its messages were kept with;
// one that said nothing, failed or was made again by someone else has no
// messages any more.
TEST(KeptDiagnostics, OnlyTheOutputsAsTheyWereMadeKeepTheirMessages) {
    VirtualFileSystem disk;
    KeptDiagnostics kept;
    kept.Set("build/a.o", EntryOf(disk, "build/a.o", "Compiling a...", WARNING));
    kept.Set("build/b.o", EntryOf(disk, "build/b.o", "Compiling b...", WARNING));
    kept.Set("build/c.o", EntryOf(disk, "build/c.o", "Compiling c...", WARNING));
    EXPECT_TRUE(kept.Changed());
    kept.Set("build/b.o", EntryOf(disk, "build/b.o", "Compiling b...", ""));
    kept.Forget("build/c.o");
    disk.Tick();
    EXPECT_NE(nullptr, kept.Current("build/a.o"));
    disk.Create("build/a.o", "made again behind kivbuild's back");
    EXPECT_EQ(nullptr, kept.Current("build/a.o"));
    EXPECT_EQ(nullptr, kept.Current("build/b.o"));
    EXPECT_EQ(nullptr, kept.Current("build/c.o"));
    EXPECT_EQ(nullptr, kept.Current("build/never.o"));
}

TEST(KeptDiagnostics, CountsTheLinesThatAreWarnings) {
    EXPECT_EQ(0u, KeptDiagnostics::CountWarnings(""));
    EXPECT_EQ(2u,
              KeptDiagnostics::CountWarnings("src/a.cpp: In function 'int f()':\n" + WARNING +
                                             "   3 | int x;\n" + WARNING + "1 warning generated"));
    EXPECT_EQ(1u, KeptDiagnostics::CountWarnings("/usr/bin/ld: warning: libz.so, needed by x\n"));
    EXPECT_EQ(0u, KeptDiagnostics::CountWarnings("src/a.cpp:3: note: see here\n"));
}

struct SummaryCase {
    std::string name;
    std::set<std::string> madeNow;
    std::string log, line;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class KeptDiagnosticsSummary : public testing::TestWithParam<SummaryCase> {};

// Outputs considered in build order: a module with warnings in its compile
// and its glue, a quiet one, a second module with a warning, and a link
// with one; the log takes what was not made now, the line counts all.
TEST_P(KeptDiagnosticsSummary, LogsWhatWasNotMadeNowAndCountsAll) {
    VirtualFileSystem disk;
    KeptDiagnostics kept;
    kept.Set("build/a.o", EntryOf(disk, "build/a.o", "Compiling a...", WARNING));
    kept.Set("build/a__autogen.o",
             EntryOf(disk, "build/a__autogen.o", "Compiling a...", "glue: note\n"));
    kept.Set("build/q.o", EntryOf(disk, "build/q.o", "Compiling q...", ""));
    kept.Set("build/b.o", EntryOf(disk, "build/b.o", "Compiling b...", WARNING + WARNING));
    kept.Set("bin/app",
             EntryOf(disk, "bin/app", "Linking executable app...", "ld: warning: x\n", true));
    KeptDiagnostics::Summary summary =
        kept.Summarise({"build/a.o", "build/a__autogen.o", "build/q.o", "build/b.o", "bin/app"},
                       GetParam().madeNow, "kivbuild.log");
    EXPECT_EQ(GetParam().log, summary.log);
    EXPECT_EQ(GetParam().line, summary.line);
}

const std::string HEADING = "Messages kept from the builds that made what is up to date:\n";

INSTANTIATE_TEST_SUITE_P(
    Builds, KeptDiagnosticsSummary,
    testing::Values(
        SummaryCase{"nothing made now",
                    {},
                    HEADING + "Compiling a...\n" + WARNING + "glue: note\n\nCompiling b...\n" +
                        WARNING + WARNING + "\nLinking executable app...\nld: warning: x\n\n",
                    "kivbuild: 4 warnings in 2 modules and 1 target are kept in kivbuild.log"},
        SummaryCase{"all made now",
                    {"build/a.o", "build/a__autogen.o", "build/q.o", "build/b.o", "bin/app"},
                    "",
                    "kivbuild: 4 warnings in 2 modules and 1 target are kept in kivbuild.log"},
        SummaryCase{"some made now",
                    {"build/a.o", "build/a__autogen.o", "bin/app"},
                    HEADING + "Compiling b...\n" + WARNING + WARNING + "\n",
                    "kivbuild: 4 warnings in 2 modules and 1 target are kept in kivbuild.log"}));

TEST(KeptDiagnostics, OneWarningIsCountedInTheSingular) {
    VirtualFileSystem disk;
    KeptDiagnostics kept;
    kept.Set("bin/app", EntryOf(disk, "bin/app", "Linking executable app...", WARNING, true));
    kept.Set("build/x.o", EntryOf(disk, "build/x.o", "Compiling x...", "note only\n"));
    EXPECT_EQ("kivbuild: 1 warning in 1 target is kept in kivbuild.log",
              kept.Summarise({"build/x.o", "bin/app"}, {"bin/app"}, "kivbuild.log").line);
    // Outputs that the build did not consider are none of its business.
    EXPECT_EQ("", kept.Summarise({"build/x.o"}, {}, "kivbuild.log").line);
}

}  // namespace
