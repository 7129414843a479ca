#include "kivbuild/LogFile.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kivbuild/Checksum.h"

using kivbuild::Checksum;
using kivbuild::LogFile;
using kivbuild_test::TempProject;
using Fields = std::vector<std::string>;
using namespace std::string_literals;

namespace {

const char* const VERSION = "kivbuild test log 1";
const std::string HEADER = std::string(VERSION) + "\n";

std::string ChecksumOf(const std::string& text) {
    return Checksum::Hex(Checksum::Of(text.data(), text.size()));
}

// A line as the file holds it, made by hand from its escaped text.
std::string Line(const std::string& text) { return ChecksumOf(text) + "\t" + text + "\n"; }

std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

class LogFileTest : public testing::Test {
protected:
    // Every line Load hands over, as its fields; read takes those whose first
    // field is not "refuse".
    std::vector<Fields> Loaded(const std::string& text, bool expectedResult) {
        project.Write("log", text);
        return LoadAgain(expectedResult);
    }
    std::vector<Fields> LoadAgain(bool expectedResult) {
        std::vector<Fields> lines;
        EXPECT_EQ(expectedResult, log.Load([&lines](LogFile::Fields& fields) {
            Fields line;
            std::string field;
            while (!fields.AtEnd()) {
                if (!fields.Next(field)) return false;
                line.push_back(field);
            }
            if (!line.empty() && line[0] == "refuse") return false;
            lines.push_back(line);
            return true;
        }));
        return lines;
    }
    static bool Rewrite(LogFile& file, const std::vector<Fields>& lines) {
        LogFile::Text text = file.NewText();
        for (const Fields& fields : lines) text.Add(fields);
        return file.Rewrite(text);
    }

    TempProject project;
    LogFile log{"log", VERSION};
};

TEST_F(LogFileTest, LinesAreChecksummedAndEscaped) {
    EXPECT_EQ(Line("o\tbuild/a.o\t42"), LogFile::Line({"o", "build/a.o", "42"}));
    EXPECT_EQ(Line("tab\\there\tback\\\\slash\tnul\\0\tline\\nfeed\\r\t"),
              LogFile::Line({"tab\there", "back\\slash", "nul\0"s, "line\nfeed\r", ""}));
}

TEST_F(LogFileTest, EveryByteOfEveryFieldRoundTrips) {
    const std::vector<Fields> lines = {
        {AllBytes(), "", "\\", "\\t", "\\\\n", "\t\n\r\0"s, "a\\"}, {"\n"}, {""}, {"\t", "\0"s}};
    ASSERT_TRUE(Rewrite(log, lines));
    EXPECT_EQ(lines, LoadAgain(true));
    EXPECT_FALSE(log.NeedsRewrite(lines.size()));
}

// Only the forms the writer writes are read; a field written otherwise costs
// its line, never the lines around it.
TEST_F(LogFileTest, MalformedFieldsCostTheirLineOnly) {
    const std::string bad[] = {"bad\\escape", "trailing\\", "raw\rreturn", "raw\0nul"s};
    for (const std::string& field : bad) {
        SCOPED_TRACE(field);
        std::vector<Fields> lines =
            Loaded(HEADER + Line("a") + Line("x\t" + field) + Line("b"), true);
        EXPECT_EQ((std::vector<Fields>{{"a"}, {"b"}}), lines);
        EXPECT_TRUE(log.NeedsRewrite(2)) << "a dropped line is written away";
    }
    EXPECT_EQ((std::vector<Fields>{{"a"}}), Loaded(HEADER + Line("a") + Line("refuse"), true))
        << "a line the owner cannot use is dropped too";
}

TEST_F(LogFileTest, LinesWithAWrongOrMisspelledChecksumAreDropped) {
    const std::string fields = "x\t1";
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
        EXPECT_EQ((std::vector<Fields>{{"b"}}), Loaded(HEADER + line + Line("b"), true));
    }
}

// A file that is not of this version is not read at all, whatever follows.
TEST_F(LogFileTest, FilesOfAnotherVersionOrNoneAreNotRead) {
    const std::string entry = Line("a");
    const std::string cases[] = {
        "",
        VERSION,
        "kivbuild test log 2\n" + entry,
        std::string(VERSION) + " \n" + entry,
        std::string(VERSION) + "\r\n" + entry,
        "\n" + HEADER + entry,
        entry + HEADER + entry,
        std::string(LogFile::MAX_LINE_LENGTH + 1, 'k') + "\n" + HEADER + entry,
        AllBytes() + "\n" + entry,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_TRUE(Loaded(text, false).empty());
        EXPECT_TRUE(log.NeedsRewrite(0));
    }
    project.Write("log", "");
    EXPECT_TRUE(LoadAgain(false).empty());
    LogFile missing("no/such/log", VERSION);
    EXPECT_FALSE(missing.Load([](LogFile::Fields&) { return true; }));
}

// What a run killed in a write leaves: the whole lines are all read, and a
// line cut short is dropped and makes the file due to be written anew, since
// a line added after it would run into it.
TEST_F(LogFileTest, CutShortAtEveryByteKeepsExactlyTheWholeLines) {
    const std::vector<Fields> lines = {{"o", "build/a.o"}, {"f", "src/odd\n\\.h", "1"}, {"k"}};
    std::string text = HEADER;
    std::vector<std::size_t> ends;
    for (const Fields& line : lines) {
        text += LogFile::Line(line);
        ends.push_back(text.size());
    }
    for (std::size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        std::vector<Fields> loaded = Loaded(text.substr(0, length), length >= HEADER.size());
        std::vector<Fields> whole;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (ends[i] <= length) whole.push_back(lines[i]);
        EXPECT_EQ(whole, loaded);
        bool cut = length < HEADER.size() || (length > HEADER.size() && text[length - 1] != '\n');
        EXPECT_EQ(cut, log.NeedsRewrite(whole.size()));
    }
}

// A changed byte costs the line it is in (and the next one, when it was the
// line feed between them), the whole file when it is in the version line, and
// never turns into other fields.
TEST_F(LogFileTest, AChangedByteAnywhereCostsOnlyItsLine) {
    const std::vector<Fields> lines = {{"o", "build/a.o", "c++"}, {"x", "1"}, {"f", "\t"}};
    ASSERT_TRUE(Rewrite(log, lines));
    const std::string text = project.Read("log");
    std::vector<std::size_t> starts = {HEADER.size()};
    for (const Fields& line : lines) starts.push_back(starts.back() + LogFile::Line(line).size());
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
            std::vector<Fields> loaded = Loaded(version, at >= HEADER.size());
            std::vector<Fields> intact;
            for (std::size_t i = 0; i < lines.size() && at >= HEADER.size(); ++i) {
                bool merged = i > 0 && at == starts[i] - 1;
                if ((at < starts[i] || at >= starts[i + 1]) && !merged) intact.push_back(lines[i]);
            }
            EXPECT_EQ(intact, loaded);
        }
    }
}

TEST_F(LogFileTest, OverlongLinesAreDroppedAndTheRestIsRead) {
    const std::size_t limit = LogFile::MAX_LINE_LENGTH;
    // The checksum and its tab come before the field.
    const std::size_t fits = limit - kivbuild::Checksum::DIGITS - 1;
    std::string longest = LogFile::Line({std::string(fits, 'a')});
    ASSERT_EQ(limit + 1, longest.size());
    std::string tooLong = LogFile::Line({std::string(fits + 1, 'a')});
    EXPECT_EQ((std::vector<Fields>{{std::string(fits, 'a')}, {"b"}}),
              Loaded(HEADER + longest + Line("b"), true));
    EXPECT_EQ((std::vector<Fields>{{"b"}}), Loaded(HEADER + tooLong + Line("b"), true));
    EXPECT_EQ((std::vector<Fields>{{"b"}}),
              Loaded(HEADER + std::string(3 * limit, '\t') + "\n" + Line("b"), true));
    EXPECT_EQ((std::vector<Fields>{{"b"}}),
              Loaded(HEADER + Line("b") + std::string(3 * limit, 'z'), true));
}

TEST_F(LogFileTest, NumbersAreDecimalWithoutSignOrLeadingZero) {
    struct Case {
        std::string field;
        bool read;
        std::uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"12345678", true, 12345678},
        {"1766358000123456789", true, 1766358000123456789u},
        {"18446744073709551615", true, 18446744073709551615u},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"01", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"", false, 0},
        {"1 ", false, 0},
        // Just outside the digits, also inside a group of eight read at once.
        {"1234567/", false, 0},
        {"123456789:12345", false, 0},
        {"1234567890123456\xff", false, 0},
        {"0x1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::string line = c.field + "\tnext";
        LogFile::Fields fields(line.data(), line.size());
        std::uint64_t value = 7;
        EXPECT_EQ(c.read, fields.NextNumber(value));
        if (c.read) {
            EXPECT_EQ(c.value, value);
        }
    }
}

// Lines added go to the end in one write; a file that is missing or not of
// this version is begun anew with its version line, never added to.
TEST_F(LogFileTest, FlushAddsTheKeptLinesAtTheEnd) {
    log.Add({"a"});
    EXPECT_TRUE(log.HasPending());
    ASSERT_TRUE(log.Flush()) << "no file yet: it is made";
    EXPECT_FALSE(log.HasPending());
    EXPECT_EQ(HEADER + Line("a"), project.Read("log"));
    log.Add({"b"});
    log.Add({"c", "d"});
    ASSERT_TRUE(log.Flush());
    EXPECT_EQ(HEADER + Line("a") + Line("b") + Line("c\td"), project.Read("log"));
    EXPECT_TRUE(log.Flush()) << "nothing kept, nothing written";
    EXPECT_EQ((std::vector<Fields>{{"a"}, {"b"}, {"c", "d"}}), LoadAgain(true));

    project.Write("log", "kivbuild test log 0\n" + Line("old"));
    LoadAgain(false);
    log.Add({"new"});
    ASSERT_TRUE(log.Flush());
    EXPECT_EQ(HEADER + Line("new"), project.Read("log"));

    LogFile unwritable("no/such/directory/log", VERSION);
    unwritable.Add({"a"});
    EXPECT_FALSE(unwritable.Flush());
    EXPECT_FALSE(unwritable.HasPending());
}

TEST_F(LogFileTest, RewriteReplacesTheFileAndDropsTheKeptLines) {
    project.Write("log", HEADER + Line("old") + Line("older"));
    LoadAgain(true);
    log.Add({"kept"});
    ASSERT_TRUE(Rewrite(log, {{"new"}}));
    EXPECT_EQ(HEADER + Line("new"), project.Read("log"));
    EXPECT_FALSE(log.HasPending());
    EXPECT_FALSE(project.Exists("log.tmp"));
    LogFile unwritable("no/such/directory/log", VERSION);
    EXPECT_FALSE(Rewrite(unwritable, {{"a"}}));
}

// A command is compared with the record's text of it without being written
// out: the answer is the one a comparison of the texts gives.
TEST(LogFileTailTest, IsTailOfAnswersAsTheTextsCompare) {
    const std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"", ""},
        {"c++", "-O2", "-c", "src/a.cpp"},
        {"c++", "-O2", "-c", "src/a.cpp", ""},
        {"c++", "-O2"},
        {"c++ -O2"},
        {"a\tb", "c\\d", std::string("e\0f", 3), "g\nh\ri"},
        {"a\tb", "c\\d", std::string("e\0f", 3), "g\nh\r"},
        {"a", "tb"},
        {"\\t"},
        {"\t"},
    };
    for (const auto& fields : lists)
        for (const auto& other : lists)
            EXPECT_EQ(LogFile::Tail(fields) == LogFile::Tail(other),
                      LogFile::IsTailOf(LogFile::Tail(fields), other))
                << testing::PrintToString(fields) << " against " << testing::PrintToString(other);
}

// Written anew once the lines that stand for nothing, those read and those
// about to be added, are more than a quarter of those in use and a hundred.
TEST_F(LogFileTest, NeedsRewriteOnceManyLinesAreReplaced) {
    std::string text = HEADER;
    for (int i = 0; i < 2000; ++i) text += Line("line");
    Loaded(text, true);
    EXPECT_FALSE(log.NeedsRewrite(2000));
    EXPECT_FALSE(log.NeedsRewrite(1520));
    EXPECT_TRUE(log.NeedsRewrite(1519));
    EXPECT_TRUE(log.NeedsRewrite(1));
    // The lines a build adds about the same things count as they would.
    for (int i = 0; i < 800; ++i) log.Add({"line"});
    EXPECT_TRUE(log.NeedsRewrite(2000));
    EXPECT_FALSE(log.NeedsRewrite(2200));
    ASSERT_TRUE(log.Flush());
    EXPECT_TRUE(log.NeedsRewrite(2000)) << "added lines are in the file";
    Loaded(HEADER + Line("a") + Line("a"), true);
    EXPECT_FALSE(log.NeedsRewrite(1)) << "a small file is not worth it";
}

}  // namespace
