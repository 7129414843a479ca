/*
 * Checks that a BuildRecord gives back what it was told, in memory and through its log at
 * build/.kivbuild_record, and how it words the difference between two commands. The file tests
 * share a fixture with a temporary project: they set entries, flush, then load a second record and
 * compare it with the first or with the raw text. Flush must come before any reload or read of the
 * file, since that is what writes the changes out. Some tests write or cut the file by hand to see
 * what loading keeps. The command comparison is a plain table and touches no files.
 */
#include "kivbuild/BuildRecord.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/LogFile.h"

using kivbuild::BuildRecord;
using kivbuild::ContentHash;
using kivbuild::HashStore;
using kivbuild::LogFile;
using kivbuild_test::TempProject;
using Command = std::vector<std::string>;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

namespace {

// A compacted record with nothing in it is exactly this line. Files built by hand in these tests
// must start with it too.
const std::string HEADER = "kivbuild record 2\n";

// The result has a NUL, tab, newline and backslash in it, which a format of lines and fields can't
// store as they are. The counter is an int because an eight-bit one could never reach 256 and the
// loop would not end.
std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// The two hashes come from different texts, so a reader or writer that swapped them would be
// caught. For bytes "b", hash is that of "b" and inputs that of "inputs of b".
BuildRecord::Entry Made(const Command& command, const std::string& bytes,
                        std::uint64_t durationMs = 0) {
    BuildRecord::Entry entry;
    entry.commandText = BuildRecord::CommandText(command);
    entry.machine = "x86_64-linux-gnu";
    entry.inputs = ContentHash::Of("inputs of " + bytes);
    entry.hash = ContentHash::Of(bytes);
    entry.durationMs = durationMs;
    return entry;
}

class BuildRecordTest : public testing::Test {
protected:
    void SetUp() override { project.MakeDirectory("build"); }

    // Stands for the next run of the build: nothing in memory carries over, so what it knows came
    // from the file. It uses EXPECT_TRUE because the ASSERT macros return without a value and
    // can't be used in a function that returns one.
    static BuildRecord Reloaded() {
        BuildRecord loaded;
        EXPECT_TRUE(loaded.Load());
        return loaded;
    }

    // googletest makes a new fixture object for each test, so no test sees a record left by
    // another.
    TempProject project;
};

TEST_F(BuildRecordTest, SetFindForgetAndOutputs) {
    BuildRecord record;
    EXPECT_EQ(nullptr, record.Find("build/a.o"));
    record.Set("build/b.o", Made({"c++", "-c", "src/b.cpp"}, "b", 3));
    record.Set("build/a.o", Made({"c++", "-O2"}, "a", 1));
    // A second Set for the same output replaces the whole entry, command, hashes and duration
    // alike.
    record.Set("build/a.o", Made({"c++", "-g"}, "a2", 2));
    ASSERT_NE(nullptr, record.Find("build/a.o"));
    EXPECT_TRUE(Made({"c++", "-g"}, "a2", 2) == *record.Find("build/a.o"));
    // The outputs come back sorted, though b.o was set first.
    EXPECT_EQ(Strings({"build/a.o", "build/b.o"}), record.Outputs());
    record.Forget("build/a.o");
    // Forgetting an output that was never set must change nothing.
    record.Forget("build/never.o");
    EXPECT_EQ(nullptr, record.Find("build/a.o"));
    EXPECT_EQ(Strings({"build/b.o"}), record.Outputs());
}

// Outputs, file states and kept answers, with every byte in their texts,
// read back as they were set, the last word about each one standing.
TEST_F(BuildRecordTest, EverythingKeptReadsBackFromTheFile) {
    const std::string bytes = AllBytes();
    BuildRecord record;
    // The s suffix keeps the NUL in the last argument; a plain literal would end there. The
    // duration is the largest 64-bit value, so reading it through a signed or narrower type would
    // show.
    record.Set(bytes, Made({bytes, "", "\\", "\t\n\r\0"s}, bytes, 18446744073709551615u));
    record.Set("build/side.d", BuildRecord::Entry());
    record.Set("build/gone.o", Made({"c++"}, "gone"));
    record.Set("build/a.o", Made({"c++", "-O2"}, "first"));
    record.Set("build/a.o", Made({"c++", "-g"}, "second"));
    record.Forget("build/gone.o");
    project.Write("src/a b.h", "header");
    project.Write("src/old.h", "old");
    ContentHash hash;
    // With the moment well past the file's writing, the state of old.h is not racy; with moment 0
    // that of "a b.h" is. Both values of the flag are thus stored and checked after loading.
    record.Files().SetMoment(kivbuild::Filesystem::Now() + 60000000000u);
    ASSERT_TRUE(record.Files().Hash("src/old.h", hash));
    record.Files().SetMoment(0);
    ASSERT_TRUE(record.Files().Hash("src/a b.h", hash));
    record.KeepAnswer("machine", {"PATH=/usr/bin", "/usr/bin/c++", "1 2 3 4 5"}, "old");
    record.KeepAnswer("machine", {"PATH=/bin", "/bin/c++", ""}, "x86_64-w64-mingw32");
    ASSERT_TRUE(record.Flush());

    BuildRecord loaded = Reloaded();
    // The name made of all bytes comes first because it begins with byte 0.
    EXPECT_EQ(Strings({bytes, "build/a.o", "build/side.d"}), loaded.Outputs());
    for (const std::string& output : record.Outputs()) {
        SCOPED_TRACE(output);
        EXPECT_TRUE(*record.Find(output) == *loaded.Find(output));
    }
    for (const char* file : {"src/a b.h", "src/old.h"}) {
        SCOPED_TRACE(file);
        ASSERT_NE(nullptr, loaded.Files().Find(file));
        EXPECT_EQ(record.Files().Find(file)->fingerprint, loaded.Files().Find(file)->fingerprint);
        EXPECT_EQ(record.Files().Find(file)->hash, loaded.Files().Find(file)->hash);
    }
    EXPECT_TRUE(loaded.Files().Find("src/a b.h")->racy);
    EXPECT_FALSE(loaded.Files().Find("src/old.h")->racy);
    std::string machine;
    EXPECT_FALSE(
        loaded.FindAnswer("machine", {"PATH=/usr/bin", "/usr/bin/c++", "1 2 3 4 5"}, machine))
        << "the answer under another key replaced it";
    ASSERT_TRUE(loaded.FindAnswer("machine", {"PATH=/bin", "/bin/c++", ""}, machine));
    EXPECT_EQ("x86_64-w64-mingw32", machine);
    // The whole key has to match, including its number of parts: two parts don't find an answer
    // kept under three.
    EXPECT_FALSE(loaded.FindAnswer("machine", {"PATH=/bin", "/bin/c++"}, machine));
    EXPECT_FALSE(loaded.FindAnswer("other", {"PATH=/bin", "/bin/c++", ""}, machine));
}

// Each flush adds what changed since the one before, and only that: a
// build killed after it keeps every step that finished.
TEST_F(BuildRecordTest, EachFlushAddsOnlyWhatChanged) {
    BuildRecord record;
    record.Set("build/a.o", Made({"c++"}, "a"));
    ASSERT_TRUE(record.Flush());
    std::string first = project.Read("build/.kivbuild_record");
    record.Set("build/a.o", Made({"c++"}, "a"));
    ASSERT_TRUE(record.Flush());
    EXPECT_EQ(first, project.Read("build/.kivbuild_record")) << "the same entry again";
    record.Set("build/b.o", Made({"c++"}, "b"));
    ASSERT_TRUE(record.Flush());
    std::string second = project.Read("build/.kivbuild_record");
    // The old text must remain as an exact prefix, which shows the flush appended and did not
    // rewrite.
    EXPECT_EQ(first, second.substr(0, first.size()));
    // Fields in order: tag, output, its hash, the hash of its inputs, machine, duration, then one
    // field per command argument.
    EXPECT_EQ(LogFile::Line({"o", "build/b.o", ContentHash::Of("b").Hex(),
                             ContentHash::Of("inputs of b").Hex(), "x86_64-linux-gnu", "0", "c++"}),
              second.substr(first.size()));

    // A second run adds to what the first left.
    BuildRecord next = Reloaded();
    next.Set("build/c.o", Made({"c++"}, "c"));
    // The file still holds a line for a.o from the first run, so the forgetting must be written
    // too, or the next load would bring it back.
    next.Forget("build/a.o");
    ASSERT_TRUE(next.Flush());
    EXPECT_EQ(Strings({"build/b.o", "build/c.o"}), Reloaded().Outputs());
}

// Killed while writing: the line cut short is lost, the rest is known, and
// the file is written anew before anything is added to it.
TEST_F(BuildRecordTest, ALineCutShortCostsThatLineOnly) {
    BuildRecord record;
    record.Set("build/a.o", Made({"c++"}, "a"));
    record.Set("build/b.o", Made({"c++"}, "b"));
    ASSERT_TRUE(record.Flush());
    std::string text = project.Read("build/.kivbuild_record");
    // The five missing bytes belong to the line of b.o, the last one written.
    project.Write("build/.kivbuild_record", text.substr(0, text.size() - 5));

    BuildRecord loaded;
    EXPECT_TRUE(loaded.Load());
    EXPECT_EQ(Strings({"build/a.o"}), loaded.Outputs());
    // Without this step the line for c.o would be joined to the remains of b.o's line.
    ASSERT_TRUE(loaded.Compact());
    loaded.Set("build/c.o", Made({"c++"}, "c"));
    ASSERT_TRUE(loaded.Flush());
    EXPECT_EQ(Strings({"build/a.o", "build/c.o"}), Reloaded().Outputs());
}

// Lines that pass the checksum but do not read as the writer writes them.
TEST_F(BuildRecordTest, MalformedLinesAreDroppedAndTheirNeighboursKept) {
    const std::string hash = ContentHash::Of("a").Hex();
    // An "o" line needs at least six fields, a non-empty output, hashes that are whole or empty,
    // and a number without leading zeros, so "01" fails. An "f" line needs exactly nine: path,
    // five numbers, a hash that may not be empty here, and a flag of 0 or 1.
    const Strings bad[] = {
        {"o", "build/x.o", "nothex", "", "", "1", "c++"},
        {"o", "build/x.o", hash.substr(1), "", "", "1"},
        {"o", "build/x.o", hash, hash, "m", "01"},
        {"o", "build/x.o", hash, hash, "m"},
        {"o", "", hash, hash, "m", "1"},
        {"x", "build/x.o", "more"},
        {"f", "src/x.h", "1", "2", "3", "4", "5", hash, "2"},
        {"f", "src/x.h", "1", "2", "3", "4", "5", "", "0"},
        {"f", "src/x.h", "1", "2", "3", "4", hash, "0"},
        {"f", "src/x.h", "1", "2", "3", "4", "5", hash, "0", "more"},
        {"k", "machine"},
        {"q", "build/x.o"},
        {"o"},
    };
    for (const Strings& line : bad) {
        SCOPED_TRACE(LogFile::Line(line));
        // The bad line sits between two good ones, so a loader that gave up at the first error
        // would lose b.o.
        project.Write("build/.kivbuild_record",
                      HEADER + LogFile::Line({"o", "build/a.o", hash, "", "", "1"}) +
                          LogFile::Line(line) + LogFile::Line({"o", "build/b.o", "", "", "", "2"}));
        BuildRecord loaded = Reloaded();
        EXPECT_EQ(Strings({"build/a.o", "build/b.o"}), loaded.Outputs());
        EXPECT_EQ(nullptr, loaded.Files().Find("src/x.h"));
    }
}

// Compacted, the file holds one line for each thing still known, and none
// for files that are gone.
TEST_F(BuildRecordTest, CompactionLeavesOneLinePerOutputAndExistingFile) {
    BuildRecord record;
    ASSERT_TRUE(record.Compact()) << "no file yet: one is begun";
    EXPECT_EQ(HEADER, project.Read("build/.kivbuild_record"));
    for (int i = 0; i < 2000; ++i) {
        record.Set("build/a.o", Made({"c++", std::to_string(i)}, "a"));
        ASSERT_TRUE(record.Flush());
    }
    project.Write("src/here.h", "here");
    project.Write("src/gone.h", "gone");
    ContentHash ignored;
    // The result doesn't matter here; hashing makes the record remember the file's state, which
    // the next flush writes.
    record.Files().Hash("src/here.h", ignored);
    record.Files().Hash("src/gone.h", ignored);
    ASSERT_TRUE(record.Flush());
    // Removed only after the flush, so the record still has a line for it. Loading keeps that
    // state, as the next check shows; compaction is what drops it.
    std::remove((project.Path() + "/src/gone.h").c_str());

    BuildRecord loaded = Reloaded();
    ASSERT_NE(nullptr, loaded.Files().Find("src/gone.h"));
    ASSERT_TRUE(loaded.Compact());
    std::string text = project.Read("build/.kivbuild_record");
    // The header, the last of the 2000 entries for a.o, and src/here.h.
    EXPECT_EQ(3u, kivbuild_test::Lines(text).size()) << text;
    BuildRecord compacted = Reloaded();
    EXPECT_TRUE(Made({"c++", "1999"}, "a") == *compacted.Find("build/a.o"));
    EXPECT_NE(nullptr, compacted.Files().Find("src/here.h"));
    EXPECT_EQ(nullptr, compacted.Files().Find("src/gone.h"));
    ASSERT_TRUE(compacted.Compact());
    EXPECT_EQ(text, project.Read("build/.kivbuild_record")) << "nothing more to gain";
}

// A build that says again what most lines say (as the one after a full
// build does of every output, whose fingerprint was racy) writes the file
// anew instead of making it half as long again; one that says little adds.
TEST_F(BuildRecordTest, RestatingMostOfTheRecordWritesItAnew) {
    const int OUTPUTS = 400;
    BuildRecord record;
    for (int i = 0; i < OUTPUTS; ++i)
        record.Set("build/" + std::to_string(i) + ".o", Made({"c++"}, "first"));
    ASSERT_TRUE(record.Flush());
    // The order matters, as the second round starts from the file the first left. 50 changes are
    // appended, taking 401 lines to 451; 400 changes cause a rewrite, back to 401 instead of 851.
    for (int changed : {50, OUTPUTS}) {
        SCOPED_TRACE(changed);
        size_t before = kivbuild_test::Lines(project.Read("build/.kivbuild_record")).size();
        BuildRecord next = Reloaded();
        // The count is part of the text so that the second round differs from the first; equal
        // entries would not be written again.
        for (int i = 0; i < changed; ++i)
            next.Set("build/" + std::to_string(i) + ".o",
                     Made({"c++"}, "changed " + std::to_string(changed)));
        ASSERT_TRUE(next.Flush());
        size_t after = kivbuild_test::Lines(project.Read("build/.kivbuild_record")).size();
        EXPECT_EQ(changed == OUTPUTS ? size_t(1 + OUTPUTS) : before + changed, after);
        EXPECT_TRUE(Made({"c++"}, "changed " + std::to_string(changed)) ==
                    *Reloaded().Find("build/0.o"));
    }
}

// Arguments shared at the start and end are left out, and what remains between them is named. From
// "c++ a a" to "c++ a" the single "a" left may be matched once only, so one "a" is removed. At
// most three arguments are shown per side: five new ones give three "and 2 more". Quotes and
// backslashes get a backslash, and control bytes become two hex digits, newline being \x0a.
TEST(BuildRecordDifferenceTest, NamesTheArgumentsThatChanged) {
    const Command compile = {"c++", "-O2", "-DNDEBUG", "-c", "src/a.cpp", "-o", "build/a.o"};
    struct Case {
        Command before, after;
        std::string expected;
    } cases[] = {
        {compile, compile, ""},
        {{}, {}, ""},
        {compile,
         {"c++", "-g", "-DNDEBUG", "-c", "src/a.cpp", "-o", "build/a.o"},
         "\"-O2\" became \"-g\""},
        {compile,
         {"c++", "-g", "-DDEBUG", "-c", "src/a.cpp", "-o", "build/a.o"},
         "\"-O2\" \"-DNDEBUG\" became \"-g\" \"-DDEBUG\""},
        {compile,
         {"c++", "-O2", "-DNDEBUG", "-DX", "-c", "src/a.cpp", "-o", "build/a.o"},
         "\"-DX\" added"},
        {{"c++", "-DX", "-c"}, {"c++", "-c"}, "\"-DX\" removed"},
        {{"c++"}, {"g++"}, "\"c++\" became \"g++\""},
        {{}, {"c++", "-c"}, "\"c++\" \"-c\" added"},
        {{"c++", "a", "a"}, {"c++", "a"}, "\"a\" removed"},
        {{"c++", "x"},
         {"c++", "a", "b", "c", "d", "e"},
         "\"x\" became \"a\" \"b\" \"c\" and 2 more"},
        {{"c++", "-DQ=\"a\\b\"", "-c"},
         {"c++", "-D\n\t\x7f", "-c"},
         "\"-DQ=\\\"a\\\\b\\\"\" became \"-D\\x0a\\x09\\x7f\""},
        {{"c++", ""}, {"c++"}, "\"\" removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, BuildRecord::Difference(c.before, c.after));
    }
}

}  // namespace
