#include "kivbuild/BuildRecord.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

using kivbuild::BuildRecord;
using kivbuild::Timestamp;
using kivbuild_test::TempProject;
using Command = std::vector<std::string>;
using namespace std::string_literals;

namespace {

const char* const HEADER = "kivbuild record 1\n";

// The file's checksum, computed here on its own so that hand-made lines
// reach the parts of the reader behind the checksum test.
std::string ChecksumOf(const std::string& fields) {
    std::uint64_t hash = 14695981039346656037u;
    for (unsigned char c : fields) hash = (hash ^ c) * 1099511628211u;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string Line(const std::string& fields) { return ChecksumOf(fields) + "\t" + fields + "\n"; }

std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

bool Same(const BuildRecord::Entry& a, const BuildRecord::Entry& b) {
    return a.command == b.command && a.time == b.time && a.durationMs == b.durationMs;
}

class BuildRecordTest : public testing::Test {
protected:
    BuildRecord Loaded(const std::string& text, bool expectedResult) {
        project.Write("record", text);
        BuildRecord record;
        EXPECT_EQ(expectedResult, record.Load("record"));
        return record;
    }

    // Every entry of original is in loaded with the same contents, and
    // loaded has nothing else.
    static void ExpectSame(const BuildRecord& original, const BuildRecord& loaded) {
        EXPECT_EQ(original.Outputs(), loaded.Outputs());
        for (const std::string& output : original.Outputs()) {
            SCOPED_TRACE(output);
            ASSERT_NE(nullptr, loaded.Find(output));
            EXPECT_TRUE(Same(*original.Find(output), *loaded.Find(output)));
        }
    }

    TempProject project;
};

TEST_F(BuildRecordTest, SetFindForgetAndOutputs) {
    BuildRecord record;
    EXPECT_EQ(nullptr, record.Find("build/a.o"));
    record.Set("build/b.o", {"c++", "-c", "src/b.cpp"}, 20, 3);
    record.Set("build/a.o", {"c++", "-O2"}, 10, 1);
    record.Set("build/a.o", {"c++", "-g"}, 11, 2);
    ASSERT_NE(nullptr, record.Find("build/a.o"));
    EXPECT_EQ(Command({"c++", "-g"}), record.Find("build/a.o")->command);
    EXPECT_EQ(11u, record.Find("build/a.o")->time);
    EXPECT_EQ(2u, record.Find("build/a.o")->durationMs);
    EXPECT_EQ(std::vector<std::string>({"build/a.o", "build/b.o"}), record.Outputs());
    record.Forget("build/a.o");
    record.Forget("build/never.o");
    EXPECT_EQ(nullptr, record.Find("build/a.o"));
    EXPECT_EQ(std::vector<std::string>({"build/b.o"}), record.Outputs());
}

TEST_F(BuildRecordTest, TextHasTheVersionLineAndOneChecksummedLinePerOutput) {
    BuildRecord record;
    record.Set("build/a.o", {"c++", "-c", "src/a.cpp"}, 1700000000123456789u, 42);
    record.Set("bin/x\ty", {"tab\there", "back\\slash", "nul\0"s, "line\nfeed\r", ""}, 0, 0);
    record.Set("bin/none", {}, 18446744073709551615u, 7);
    EXPECT_EQ(std::string(HEADER) + Line("bin/none\t18446744073709551615\t7") +
                  Line("bin/x\\ty\t0\t0\ttab\\there\tback\\\\slash\tnul\\0\tline\\nfeed\\r\t") +
                  Line("build/a.o\t1700000000123456789\t42\tc++\t-c\tsrc/a.cpp"),
              record.Text());
    EXPECT_STREQ("build/.kivbuild_record", kivbuild::BUILD_RECORD_FILE);
}

TEST_F(BuildRecordTest, EveryByteOfPathsAndArgumentsRoundTrips) {
    const std::string bytes = AllBytes();
    BuildRecord record;
    record.Set(bytes, {bytes, "", "\\", "\\t", "\\\\n", "\t\n\r\0"s, "a\\"}, 1, 2);
    record.Set("\n", {""}, 0, 0);
    record.Set("\\0", {}, 18446744073709551615u, 18446744073709551615u);
    record.Set("\t", {"\0"s}, 5, 6);
    project.MakeDirectory("build");
    ASSERT_TRUE(record.Save(kivbuild::BUILD_RECORD_FILE));
    BuildRecord loaded;
    ASSERT_TRUE(loaded.Load(kivbuild::BUILD_RECORD_FILE));
    ExpectSame(record, loaded);
    EXPECT_EQ(record.Text(), loaded.Text());
}

TEST_F(BuildRecordTest, SaveReplacesTheFileAndLeavesNoTemporary) {
    project.Write("build/.kivbuild_record", "an older record");
    BuildRecord record;
    record.Set("build/a.o", {"c++"}, 1, 1);
    ASSERT_TRUE(record.Save("build/.kivbuild_record"));
    EXPECT_EQ(record.Text(), project.Read("build/.kivbuild_record"));
    EXPECT_FALSE(project.Exists("build/.kivbuild_record.tmp"));
    EXPECT_FALSE(record.Save("missing/.kivbuild_record"));
    EXPECT_FALSE(project.Exists("missing"));
}

TEST_F(BuildRecordTest, LoadReplacesWhatWasKnownAndTheLastLineOfAnOutputWins) {
    BuildRecord record;
    record.Set("build/old.o", {"c++"}, 1, 1);
    project.Write("record", std::string(HEADER) + Line("build/a.o\t1\t1\tfirst") +
                                Line("build/a.o\t2\t2\tsecond"));
    ASSERT_TRUE(record.Load("record"));
    EXPECT_EQ(std::vector<std::string>({"build/a.o"}), record.Outputs());
    EXPECT_EQ(Command({"second"}), record.Find("build/a.o")->command);
    EXPECT_FALSE(record.Load("missing"));
    EXPECT_TRUE(record.Outputs().empty());
}

// A file that is not of this version is not read at all, whatever follows.
TEST_F(BuildRecordTest, FilesOfAnotherVersionOrNoneAreEmpty) {
    const std::string entry = Line("build/a.o\t1\t1\tc++");
    const std::string cases[] = {
        "",
        "kivbuild record 1",
        "kivbuild record 2\n" + entry,
        "kivbuild record 1 \n" + entry,
        "kivbuild record 10\n" + entry,
        "kivbuild record 1\r\n" + entry,
        "\n" + std::string(HEADER) + entry,
        entry + HEADER + entry,
        std::string(BuildRecord::MAX_LINE_LENGTH + 1, 'k') + "\n" + HEADER + entry,
        AllBytes() + "\n" + entry,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_TRUE(Loaded(text, false).Outputs().empty());
    }
}

// Lines that pass the checksum but do not read as the writer writes them.
TEST_F(BuildRecordTest, MalformedLinesAreDroppedAndTheirNeighboursKept) {
    const std::string good = "build/a.o\t1\t1\tc++";
    const std::string fields[] = {
        "build/x.o\t1\t1\tbad\\escape",
        "build/x.o\t1\t1\ttrailing\\",
        "build/x.o\t1\t1\traw\rreturn",
        "build/x\0.o\t1\t1\traw nul"s,
        "build/x.o\t01\t1\tc++",
        "build/x.o\t1\t18446744073709551616\tc++",
        "build/x.o\t99999999999999999999\t1\tc++",
        "build/x.o\t-1\t1\tc++",
        "build/x.o\t+1\t1\tc++",
        "build/x.o\t\t1\tc++",
        "build/x.o\t1 \t1\tc++",
        "build/x.o\t1",
        "\t1\t1\tc++",
    };
    for (const std::string& bad : fields) {
        SCOPED_TRACE(bad);
        BuildRecord record =
            Loaded(std::string(HEADER) + Line(good) + Line(bad) + Line("build/b.o\t2\t2"), true);
        EXPECT_EQ(std::vector<std::string>({"build/a.o", "build/b.o"}), record.Outputs());
    }
}

TEST_F(BuildRecordTest, LinesWithAWrongOrMisspelledChecksumAreDropped) {
    const std::string fields = "build/x.o\t1\t1\tc++";
    std::string upper = ChecksumOf(fields);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const std::string lines[] = {
        upper + "\t" + fields + "\n",
        ChecksumOf(fields).substr(1) + "\t" + fields + "\n",
        "0" + ChecksumOf(fields) + "\t" + fields + "\n",
        ChecksumOf(fields) + " " + fields + "\n",
        ChecksumOf(fields) + "\t" + fields + "\t\n",
        ChecksumOf(fields + "x") + "\t" + fields + "\n",
        ChecksumOf(fields) + "\n",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        BuildRecord record = Loaded(std::string(HEADER) + line + Line("build/b.o\t2\t2"), true);
        EXPECT_EQ(std::vector<std::string>({"build/b.o"}), record.Outputs());
    }
}

TEST_F(BuildRecordTest, BiggestNumbersAreRead) {
    BuildRecord record =
        Loaded(std::string(HEADER) + Line("build/x.o\t18446744073709551615\t0\tc++"), true);
    ASSERT_NE(nullptr, record.Find("build/x.o"));
    EXPECT_EQ(18446744073709551615u, record.Find("build/x.o")->time);
    EXPECT_EQ(0u, record.Find("build/x.o")->durationMs);
}

// A record of a few outputs and where each one's line ends in its text.
class DamagedRecordTest : public BuildRecordTest {
protected:
    void SetUp() override {
        original.Set("build/a.o", {"c++", "-O2", "-c", "src/a.cpp", "-o", "build/a.o"},
                     1700000000123456789u, 120);
        original.Set("bin/app", {"c++", "-o", "bin/app", "build/a.o", "build/b.o"}, 17, 950);
        original.Set("build/odd\n\\.o", {"c++", "-D\tX=\"\\\"", ""}, 0, 0);
        original.Set("build/b.o", {}, 3, 18446744073709551615u);
        text = original.Text();
        headerEnd = text.find('\n') + 1;
        for (std::size_t end = headerEnd; end < text.size(); end = text.find('\n', end) + 1)
            lineEnds.push_back(text.find('\n', end) + 1);
    }

    // The output whose line ends at lineEnds[i]; Outputs() and Text()
    // both go in byte-wise order.
    std::string OutputOfLine(std::size_t i) const { return original.Outputs()[i]; }

    void ExpectOnlyOriginals(const BuildRecord& loaded) const {
        for (const std::string& output : loaded.Outputs()) {
            SCOPED_TRACE(output);
            ASSERT_NE(nullptr, original.Find(output));
            EXPECT_TRUE(Same(*original.Find(output), *loaded.Find(output)));
        }
    }

    BuildRecord original;
    std::string text;
    std::size_t headerEnd = 0;
    std::vector<std::size_t> lineEnds;
};

TEST_F(DamagedRecordTest, TruncatedAtEveryByteKeepsExactlyTheWholeLines) {
    ASSERT_EQ(4u, lineEnds.size());
    for (std::size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        BuildRecord loaded = Loaded(text.substr(0, length), length >= headerEnd);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < lineEnds.size(); ++i)
            if (lineEnds[i] <= length) expected.push_back(OutputOfLine(i));
        EXPECT_EQ(expected, loaded.Outputs());
        ExpectOnlyOriginals(loaded);
    }
}

// A changed byte costs the line it is in (and the next one, when it was the
// line feed between them), the whole record when it is in the version line,
// and never turns into another command, time or duration.
TEST_F(DamagedRecordTest, AChangedByteAnywhereCostsOnlyItsLine) {
    const unsigned char flips[] = {0x01, 0x02, 0x10, 0x20, 0x80};
    const char replacements[] = {'\n', '\t', '\\', '\0', '0', 'n'};
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::vector<std::string> damaged;
        for (unsigned char flip : flips)
            damaged.push_back(text), damaged.back()[at] ^= static_cast<char>(flip);
        for (char replacement : replacements)
            if (text[at] != replacement) damaged.push_back(text), damaged.back()[at] = replacement;
        for (const std::string& version : damaged) {
            SCOPED_TRACE(std::to_string(at) + ": " + std::to_string(version[at]));
            BuildRecord loaded = Loaded(version, at >= headerEnd);
            ExpectOnlyOriginals(loaded);
            std::vector<std::string> intact;
            for (std::size_t i = 0; i < lineEnds.size() && at >= headerEnd; ++i) {
                std::size_t start = i == 0 ? headerEnd : lineEnds[i - 1];
                bool merged = i > 0 && at == start - 1;
                if ((at < start || at >= lineEnds[i]) && !merged) intact.push_back(OutputOfLine(i));
            }
            EXPECT_EQ(intact, loaded.Outputs());
        }
    }
}

TEST_F(BuildRecordTest, OverlongLinesAreDroppedAndTheRestIsRead) {
    const std::size_t limit = BuildRecord::MAX_LINE_LENGTH;
    // Checksum, tab, "x\t1\t1\t": 23 bytes before the argument.
    const std::size_t argumentFits = limit - 23;
    BuildRecord longest;
    longest.Set("x", {std::string(argumentFits, 'a')}, 1, 1);
    BuildRecord tooLong;
    tooLong.Set("x", {std::string(argumentFits + 1, 'a')}, 1, 1);
    const std::string tail = Line("build/b.o\t2\t2");
    std::string longestText = longest.Text();
    ASSERT_EQ(std::strlen(HEADER) + limit + 1, longestText.size());

    BuildRecord loaded = Loaded(longestText + tail, true);
    EXPECT_EQ(std::vector<std::string>({"build/b.o", "x"}), loaded.Outputs());
    loaded = Loaded(tooLong.Text() + tail, true);
    EXPECT_EQ(std::vector<std::string>({"build/b.o"}), loaded.Outputs());
    loaded = Loaded(std::string(HEADER) + std::string(3 * limit, '\t') + "\n" + tail, true);
    EXPECT_EQ(std::vector<std::string>({"build/b.o"}), loaded.Outputs());
    loaded = Loaded(std::string(HEADER) + tail + std::string(3 * limit, 'z'), true);
    EXPECT_EQ(std::vector<std::string>({"build/b.o"}), loaded.Outputs());
}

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
