/*
 * Checks the text, the fingerprint and the saving of a compilation database. The first tests build
 * a database from a list of entries and compare exact JSON text, so a change of spacing or key
 * order fails them. The later ones save it and let python3 parse it, which tests what the JSON
 * means apart from its layout. There both the expected and the read values are written as hex
 * lines, so control characters and replaced bytes cannot blur the comparison.
 */
#include "kivbuild/CompilationDatabase.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

using kivbuild::CompilationDatabase;
using kivbuild_test::TempProject;
using namespace std::string_literals;

namespace {

const std::string REPLACEMENT = "\xef\xbf\xbd";

// The file doubles as the last argument while directory and output stay fixed, so entries made
// here differ by one string.
CompilationDatabase::Entry Entry(const std::string& file) {
    return {"/home/user/project", {"c++", "-c", file}, file, "build/a.o"};
}

std::string TextOf(const std::vector<CompilationDatabase::Entry>& entries) {
    CompilationDatabase database;
    for (const CompilationDatabase::Entry& entry : entries) database.Add(entry);
    return database.Text();
}

TEST(CompilationDatabaseTest, TextIsAnArrayOfOneObjectPerCompile) {
    EXPECT_EQ("[\n]\n", TextOf({}));
    EXPECT_EQ(
        "[\n"
        "  {\n"
        "    \"directory\": \"/home/user/project\",\n"
        "    \"arguments\": [\"c++\", \"-O2\", \"-c\", \"src/a.cpp\", \"-o\", \"build/a.o\"],\n"
        "    \"file\": \"src/a.cpp\",\n"
        "    \"output\": \"build/a.o\"\n"
        "  },\n"
        "  {\n"
        "    \"directory\": \"/p\",\n"
        "    \"arguments\": [],\n"
        "    \"file\": \"\",\n"
        "    \"output\": \"b.o\"\n"
        "  }\n"
        "]\n",
        TextOf({{"/home/user/project",
                 {"c++", "-O2", "-c", "src/a.cpp", "-o", "build/a.o"},
                 "src/a.cpp",
                 "build/a.o"},
                {"/p", {}, "", "b.o"}}));
}

TEST(CompilationDatabaseTest, StringsAreEscapedAsJsonWantsThem) {
    struct Case {
        std::string text, json;
    } cases[] = {
        {"plain/path.cpp", "\"plain/path.cpp\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"/", "\"/\""},
        {"\n\t\r\b\f", "\"\\u000a\\u0009\\u000d\\u0008\\u000c\""},
        {"nul\0one\x1f"s, "\"nul\\u0000one\\u001f\""},
        {"del\x7f", "\"del\x7f\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"\x80", "\"\\ufffd\""},
        {"\xc0\x80", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"a\xe2\x82", "\"a\\ufffd\\ufffd\""},
        {"\xc3\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The key in front and the comma behind pin both ends of the value, so a longer or partly
        // escaped one cannot match.
        EXPECT_NE(std::string::npos, TextOf({Entry(c.text)}).find("\"file\": " + c.json + ",\n"));
    }
}

// A project's database runs to megabytes, kept in pieces: every entry comes
// out once, in order, an entry larger than a piece too, and the fingerprint
// sees a change in any of them.
TEST(CompilationDatabaseTest, LargeDatabaseKeepsEveryEntryAndItsFingerprintSeesEachChange) {
    const int COUNT = 30000;
    const std::string HUGE_FILE = "src/" + std::string(200 << 10, 'h') + ".cpp";
    // An index of -1 matches no entry and gives the unchanged list. The huge entry follows number
    // 15000, which makes 30001 entries.
    auto make = [&](int changed) {
        std::vector<CompilationDatabase::Entry> entries;
        for (int i = 0; i < COUNT; ++i) {
            entries.push_back(Entry("src/m" + std::to_string(i) + ".cpp"));
            // Has to happen before the huge entry is pushed: for changed == COUNT / 2, back()
            // would otherwise be the huge one.
            if (i == changed) entries.back().output = "build/b.o";  // of the same length
            if (i == COUNT / 2) entries.push_back(Entry(HUGE_FILE));
        }
        return entries;
    };
    auto fingerprint = [&](int changed) {
        CompilationDatabase database;
        for (const CompilationDatabase::Entry& entry : make(changed)) database.Add(entry);
        return database.Fingerprint();
    };

    std::string text = TextOf(make(-1));
    // Each entry as a database of its own writes it, between "[\n" and
    // "\n]\n", and joined by ",\n".
    std::string expected;
    for (const CompilationDatabase::Entry& entry : make(-1)) {
        std::string alone = TextOf({entry});
        // The 5 is the two bytes of "[\n" in front plus the three of "\n]\n" behind.
        expected += (expected.empty() ? "[\n" : ",\n") + alone.substr(2, alone.size() - 5);
    }
    expected += "\n]\n";
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, megabytes long, on a
    // failure.
    EXPECT_TRUE(text == expected) << "the text differs from its entries' texts in order";

    EXPECT_EQ(fingerprint(-1), fingerprint(-1));
    for (int changed : {0, COUNT / 2, COUNT - 1})
        EXPECT_NE(fingerprint(-1), fingerprint(changed)) << changed;
}

TEST(CompilationDatabaseTest, SaveWritesTheFileAtomically) {
    TempProject project;
    // An older file is in place, so the save has to replace its content and not just create a
    // file.
    project.Write("build/compile_commands.json", "[]");
    CompilationDatabase database;
    database.Add(Entry("src/a.cpp"));
    ASSERT_TRUE(database.Save(kivbuild::COMPILATION_DATABASE_FILE));
    EXPECT_EQ(database.Text(), project.Read("build/compile_commands.json"));
    EXPECT_FALSE(project.Exists("build/compile_commands.json.tmp"));
    EXPECT_FALSE(database.Save("missing/compile_commands.json"));
}

std::string Hex(const std::string& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
    // index outside the digits. 0xc3 gives 12 and 3, hence "c3".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Decodes the file strictly as UTF-8, reads it with the json module (which
// refuses raw control characters in strings) and prints every field's UTF-8
// bytes in hex.
const char* const READER = R"(import json, sys
with open(sys.argv[1], 'rb') as f:
    entries = json.loads(f.read().decode('utf-8'))
for entry in entries:
    assert sorted(entry) == ['arguments', 'directory', 'file', 'output'], entry
    for key in ('directory', 'file', 'output'):
        print(key, entry[key].encode('utf-8').hex())
    print('arguments', len(entry['arguments']))
    for argument in entry['arguments']:
        print(argument.encode('utf-8').hex())
)";

// Must print the same lines in the same order as READER. An entry with directory "/" and nothing
// else gives "directory 2f", then "file " and "output " with their trailing blank, as Python's
// print leaves it, then "arguments 0".
std::string Expected(const std::vector<CompilationDatabase::Entry>& entries) {
    std::string lines;
    for (const CompilationDatabase::Entry& entry : entries) {
        lines += "directory " + Hex(entry.directory) + "\nfile " + Hex(entry.file) + "\noutput " +
                 Hex(entry.output) + "\n";
        lines += "arguments " + std::to_string(entry.arguments.size()) + "\n";
        for (const std::string& argument : entry.arguments) lines += Hex(argument) + "\n";
    }
    return lines;
}

class PythonReadsTheDatabaseTest : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running.
        if (kivbuild_test::RunShell(".", "command -v python3").status != 0)
            GTEST_SKIP() << "python3 is not installed";
        project.Write("reader.py", READER);
    }

    // What python3 reads from the saved database.
    std::string Read(const std::vector<CompilationDatabase::Entry>& entries) {
        CompilationDatabase database;
        for (const CompilationDatabase::Entry& entry : entries) database.Add(entry);
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_TRUE(database.Save("compile_commands.json"));
        kivbuild_test::RunResult result =
            kivbuild_test::RunShell(project.Path(), "python3 reader.py compile_commands.json");
        EXPECT_EQ(0, result.status) << result.err;
        return result.out;
    }

    TempProject project;
};

TEST_F(PythonReadsTheDatabaseTest, WellFormedTextComesBackByteForByte) {
    std::string ascii;
    // Covers NUL, the other control characters, the quote and the backslash in one string.
    for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
    // The first and last code points of every length, and around the
    // surrogates.
    const std::string boundaries =
        "\xc2\x80|\xdf\xbf|\xe0\xa0\x80|\xed\x9f\xbf|\xee\x80\x80|\xef\xbf\xbd|\xef\xbf\xbf|"
        "\xf0\x90\x80\x80|\xf4\x8f\xbf\xbf";
    const std::vector<CompilationDatabase::Entry> entries = {
        {"/home/\xc3\xbc ser/\"q\"\\",
         {"c++", ascii, "", "-DX=\"a b\"", boundaries},
         ascii,
         boundaries},
        {"/", {}, "", ""},
        {"/p", {"c++", "-c", "src/\xe2\x82\xac \xf0\x9f\x98\x80.cpp"}, "\\\\server\\share", "\n"},
    };
    EXPECT_EQ(Expected(entries), Read(entries));
    EXPECT_EQ("", Read({}));
}

TEST_F(PythonReadsTheDatabaseTest, EveryMalformedByteBecomesOneReplacementCharacter) {
    const std::string R = REPLACEMENT;
    // The cases cover stray continuation bytes, overlong forms, surrogates, values above U+10FFFF
    // and characters cut short. One literal is split before its "a" because a hex escape takes as
    // many digits as follow, so "\x82a" would be read as a single escape.
    struct Case {
        std::string written, read;
    } cases[] = {
        {"\x80", R},
        {"\xbf", R},
        {"\xc0\x80", R + R},
        {"\xc1\xbf", R + R},
        {"\xe0\x80\x80", R + R + R},
        {"\xed\xa0\x80", R + R + R},
        {"\xed\xbf\xbf", R + R + R},
        {"\xf0\x80\x80\x80", R + R + R + R},
        {"\xf4\x90\x80\x80", R + R + R + R},
        {"\xf5\x80\x80\x80", R + R + R + R},
        {"\xfe\xff", R + R},
        {"a\xe2\x82", "a" + R + R},
        {"\xe2\x82"
         "a",
         R + R + "a"},
        {"\xf0\x9f\x98x", R + R + R + "x"},
        {"\xc3\xc3\xa9", R + "\xc3\xa9"},
        {"\"\x80\\", "\"" + R + "\\"},
    };
    std::vector<CompilationDatabase::Entry> written, read;
    for (const Case& c : cases) {
        // The same bytes go into all four fields, so a field written without the replacement would
        // show up.
        written.push_back({"/" + c.written, {c.written, "-c"}, c.written, c.written});
        read.push_back({"/" + c.read, {c.read, "-c"}, c.read, c.read});
    }
    EXPECT_EQ(Expected(read), Read(written));
}

}  // namespace
