/*
 * Feeds build file text to Parser and compares what comes out with an expected transcript. Run
 * gives the parser a Recorder as its root, and the recorders opened below it write each call they
 * get into one Transcript. The parser's messages on cerr go to the same stream, so an expected
 * string fixes the order of calls and errors together. ExpectTranscripts repeats each input whole,
 * byte by byte and cut at every inner position, because a chunk border must not change the result.
 * The later tests drive Parser directly to check error state, deletion and foreign exceptions, and
 * CountingElement replaces the log with totals for inputs of up to a million tokens.
 */
#include "kivbuild/Parser.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CerrRedirect.h"

namespace {

using kivbuild::ParseElement;
using kivbuild::Parser;
using Token = ParseElement::Token;
using kivbuild_test::CerrRedirect;

// Most inputs start with the line marker the preprocessor writes first.
#define MARK "# 1 \"src/KivBuildfile\"\n"

const char* TypeName(ParseElement::TokenType type) {
    // Indexed by the enum value, so the order here must be that of ParseElement::TokenType. A new
    // enumerator needs its name at the same position, or the tokens after it are misnamed and the
    // last one reads past the end of the array.
    static const char* const NAMES[] = {"IDENTIFIER",  "STRING",       "NUMBER",  "OPEN_BRACE",
                                        "CLOSE_BRACE", "DOUBLE_COLON", "COLON",   "SEMICOLON",
                                        "EQUALS",      "HASH",         "NEWLINE", "NAME"};
    return NAMES[type];
}

// Keeps every recorded call on one line.
std::string Visible(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The line feed is the one character replaced, by a backslash and an n: a string token
        // holding a, line feed, b is shown in four characters. Other bytes, control characters and
        // backslashes among them, go through as they are, so expected strings must contain them
        // raw.
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// Gives the type name and then the text. Strings are put in quotes, which makes an empty one
// visible as STRING "". Numbers show their text and their value, since the two can differ: 007
// becomes NUMBER 007=7, and 2147483648 becomes NUMBER 2147483648=2147483647.
std::string Describe(const Token& token) {
    std::string out = std::string(TypeName(token.type)) + " ";
    if (token.type == ParseElement::STRING) {
        return out + "\"" + Visible(token.text) + "\"";
    }
    out += Visible(token.text);
    if (token.type == ParseElement::NUMBER) {
        out += "=" + std::to_string(token.value);
    }
    return out;
}

// Joins the tokens with a comma and a space. No tokens give an empty string, which is why a
// declaration without extra words is logged with [] for its parameters.
std::string Describe(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& token : tokens) {
        out += (out.empty() ? "" : ", ") + Describe(token);
    }
    return out;
}

// What a run shows: element calls and the parser's error lines, interleaved
// in the order they happened, plus which elements are alive.
struct Transcript {
    std::ostringstream text;
    // Holds the addresses of the recorders that are constructed and not yet destroyed. The root is
    // one of them, so a size of 1 means that the parser left nothing behind.
    std::set<const ParseElement*> live;
    // The names in the order of destruction, which shows that inner elements go before the ones
    // around them.
    std::vector<std::string> deleted;
};

// Logs every call. The input picks the reactions: a block named null is
// refused with null and one named throw with a ParseException, as is a
// statement starting with throw; an element named sealed refuses labels.
// The word abort makes the element throw something else.
class Recorder : public ParseElement {
public:
    // The transcript is kept by reference and is written again in the destructor, so it must
    // outlive the recorder.
    Recorder(Transcript& transcript, std::string name)
        : mTranscript(transcript), mName(std::move(name)) {
        mTranscript.live.insert(this);
    }

    ~Recorder() override {
        // erase returns how many entries it removed. Zero means that this address was already
        // taken out by an earlier destruction, and the extra line then makes the transcript differ
        // from the expected one.
        if (mTranscript.live.erase(this) == 0) {
            mTranscript.text << "deleted twice: " << mName << "\n";
        }
        mTranscript.deleted.push_back(mName);
    }

    // The call is logged before anything is thrown, so in the transcript it stands ahead of the
    // error message that the parser prints for the exception.
    void InPublic(bool isPublic) override {
        Log(std::string("InPublic(") + (isPublic ? "true" : "false") + ")");
        if (mName == "sealed") {
            throw ParseException("Labels are not allowed in sealed.");
        }
        // A runtime_error instead of a ParseException: the parser must let it pass through Parse,
        // as OnlyParseExceptionsAreCaught checks.
        if (mName == "abort") {
            throw std::runtime_error("abort");
        }
    }

    // Returns a child on the heap that the parser holds until it hands it back to EndSubElement
    // or, when the input ends first, deletes it itself. A null return or a ParseException leaves
    // no child, and the parser then skips the block up to its closing brace.
    ParseElement* StartSubElement(std::string type, std::string name,
                                  const std::vector<Token>& params, std::string file,
                                  int line) override {
        Log("StartSubElement(" + type + ", " + name + ", [" + Describe(params) + "], " + file +
            ":" + std::to_string(line) + ")");
        if (name == "throw") {
            throw ParseException("Cannot open throw.");
        }
        // The type must be crash as well, so that "package abort {" still opens a block. Its
        // public: label can then reach InPublic and throw from there.
        if (name == "abort" && type == "crash") {
            throw std::runtime_error("abort");
        }
        return name == "null" ? nullptr : new Recorder(mTranscript, name);
    }

    // Receives the child back when its closing brace is read, and the parent deletes it here.
    // Blocks still open at the end of the input do not come this way, so their transcripts have no
    // EndSubElement line.
    void EndSubElement(ParseElement* child) override {
        Recorder* recorder = dynamic_cast<Recorder*>(child);
        // The name has to be read before the delete below. The cast gives null for a null pointer
        // or another kind of element, and the log then says so instead of crashing.
        Log("EndSubElement(" + (recorder ? recorder->mName : "not a recorder") + ")");
        delete child;
    }

    void ProcessCodeLine(const std::vector<Token>& tokens) override {
        Log("ProcessCodeLine(" + Describe(tokens) + ")");
        // front() needs at least one token. The parser keeps to that by dropping empty statements:
        // "executable;;" followed by a lone ";" makes one call, not three. The text alone is
        // compared, whatever the token's type.
        if (tokens.front().text == "throw") {
            throw ParseException("Cannot process throw.");
        }
        if (tokens.front().text == "abort") {
            throw std::runtime_error("abort");
        }
    }

private:
    // Puts the element's own name in front, so a transcript shows which element on the open path
    // received the call, as in app.EndSubElement(core).
    void Log(const std::string& call) { mTranscript.text << mName << "." << call << "\n"; }

    Transcript& mTranscript;
    std::string mName;
};

// How Run hands over the input. SPLIT is the one that uses the cut position.
enum class Feed { WHOLE, SPLIT, BYTES };

// Parses text (whole, cut in two at `cut`, or byte by byte with empty and
// negative-length calls in between), finishes, and returns the transcript,
// with a line for any element other than the root still alive after Finish.
std::string Run(const std::string& text, Feed feed, size_t cut = 0) {
    // Declared outside the inner scopes because the recorders and the redirected cerr write into
    // it until those scopes end. Its text is read only after that.
    Transcript transcript;
    {
        CerrRedirect redirect(transcript.text);
        // The root is on the stack and belongs to this function, so the parser must not delete it.
        // It is declared before the parser and therefore outlives it.
        Recorder root(transcript, "root");
        {
            Parser parser;
            parser.Start(&root);
            const char* data = text.data();
            int size = static_cast<int>(text.size());
            if (feed == Feed::WHOLE) {
                parser.Parse(data, size);
            } else if (feed == Feed::SPLIT) {
                parser.Parse(data, static_cast<int>(cut));
                // The second piece begins where the first ended: with 10 bytes and a cut of 3, the
                // calls get 3 and 7 bytes. The cut must not exceed the size.
                parser.Parse(data + cut, size - static_cast<int>(cut));
            } else {
                for (int i = 0; i < size; ++i) {
                    parser.Parse(data + i, 1);
                    // Calls with a length of zero or less must change nothing. They are made after
                    // each byte, so they also fall inside words, strings and line markers.
                    parser.Parse(data + i, 0);
                    parser.Parse(data + i, -1);
                }
            }
            parser.Finish();
            // Checked while the parser still exists, so it is Finish that must have deleted the
            // open elements, not the parser's destructor. The root accounts for the expected 1 and
            // is subtracted from the number reported.
            if (transcript.live.size() != 1) {
                transcript.text << "alive after Finish: " << transcript.live.size() - 1 << "\n";
            }
        }
    }
    return transcript.text.str();
}

struct Case {
    std::string input;
    // The whole transcript, calls and error messages in order, each ended by a line feed.
    std::string expected;
};

// Checks the transcript of each case, and that every way of cutting the
// input into chunks gives the same transcript.
void ExpectTranscripts(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("input: " + Visible(c.input));
        EXPECT_EQ(c.expected, Run(c.input, Feed::WHOLE));
        EXPECT_EQ(c.expected, Run(c.input, Feed::BYTES)) << "byte by byte";
        // Cuts at 0 and at the full size would only repeat the whole input with an empty piece, so
        // they are left out. An input of n bytes is parsed n - 1 times here, which is a reason to
        // keep the cases short.
        for (size_t cut = 1; cut < c.input.size(); ++cut) {
            std::string split = Run(c.input, Feed::SPLIT, cut);
            // Compared by hand first so that the loop can stop at the first cut that differs.
            // Otherwise one mistake could print a failure for nearly every position of the input.
            if (split != c.expected) {
                EXPECT_EQ(c.expected, split) << "split at " << cut;
                break;
            }
        }
    }
}

TEST(ParserTest, StatementsAndDeclarations) {
    ExpectTranscripts({
        {MARK "cflags \"-O2\";\n", "root.ProcessCodeLine(IDENTIFIER cflags, STRING \"-O2\")\n"},
        {MARK "main app::start;\n",
         "root.ProcessCodeLine(IDENTIFIER main, IDENTIFIER app, DOUBLE_COLON "
         "::, IDENTIFIER start)\n"},
        {MARK "level = 42;\n", "root.ProcessCodeLine(IDENTIFIER level, EQUALS =, NUMBER 42=42)\n"},
        {MARK "executable;;\n;\n", "root.ProcessCodeLine(IDENTIFIER executable)\n"},
        {MARK "package util {\n}\n",
         "root.StartSubElement(package, util, [], src/KivBuildfile:1)\n"
         "root.EndSubElement(util)\n"},
        {MARK "package\napp\n{ }\n",
         "root.StartSubElement(package, app, [], src/KivBuildfile:3)\n"
         "root.EndSubElement(app)\n"},
        {MARK "package app {\n  main module core {\n    executable;\n  }\n}\n",
         "root.StartSubElement(package, app, [], src/KivBuildfile:1)\n"
         "app.StartSubElement(module, core, [IDENTIFIER main], "
         "src/KivBuildfile:2)\n"
         "core.ProcessCodeLine(IDENTIFIER executable)\n"
         "app.EndSubElement(core)\n"
         "root.EndSubElement(app)\n"},
        {MARK "\"x\" 3 = a::b # type name {}\n",
         "root.StartSubElement(type, name, [STRING \"x\", NUMBER 3=3, EQUALS =, "
         "IDENTIFIER a, DOUBLE_COLON ::, IDENTIFIER b, HASH #], "
         "src/KivBuildfile:1)\n"
         "root.EndSubElement(name)\n"},
        {MARK "executable app {\n  cflags \"-g -Wall\";\n  main app::core;\n}\n"
              "clean normal { \"x.txt\"; }\n",
         "root.StartSubElement(executable, app, [], src/KivBuildfile:1)\n"
         "app.ProcessCodeLine(IDENTIFIER cflags, STRING \"-g -Wall\")\n"
         "app.ProcessCodeLine(IDENTIFIER main, IDENTIFIER app, DOUBLE_COLON "
         "::, IDENTIFIER core)\n"
         "root.EndSubElement(app)\n"
         "root.StartSubElement(clean, normal, [], src/KivBuildfile:5)\n"
         "normal.ProcessCodeLine(STRING \"x.txt\")\n"
         "root.EndSubElement(normal)\n"},
    });
}

// A label is the single word public or private before a colon, with spaces or line feeds allowed
// between them. After one other word, or with nothing before it, the colon is dropped without a
// message and the word is kept. After two or more tokens it is an error that discards them, so
// "public public: a;" leaves just the statement a.
TEST(ParserTest, PublicAndPrivateLabels) {
    ExpectTranscripts({
        {MARK "public:\nprivate:\n", "root.InPublic(true)\nroot.InPublic(false)\n"},
        {MARK "public \t:\nprivate\n\n  :\n", "root.InPublic(true)\nroot.InPublic(false)\n"},
        {MARK "package p {\npublic: a;\nprivate: module m {}\n}\n",
         "root.StartSubElement(package, p, [], src/KivBuildfile:1)\n"
         "p.InPublic(true)\n"
         "p.ProcessCodeLine(IDENTIFIER a)\n"
         "p.InPublic(false)\n"
         "p.StartSubElement(module, m, [], src/KivBuildfile:3)\n"
         "p.EndSubElement(m)\n"
         "root.EndSubElement(p)\n"},
        // Only the exact words are labels; any other word stays in front of
        // the next statement or declaration.
        {MARK "Public: a;\n", "root.ProcessCodeLine(IDENTIFIER Public, IDENTIFIER a)\n"},
        {MARK "lib\n: x;\n", "root.ProcessCodeLine(IDENTIFIER lib, IDENTIFIER x)\n"},
        {MARK "main: module core {}\n",
         "root.StartSubElement(module, core, [IDENTIFIER main], "
         "src/KivBuildfile:1)\n"
         "root.EndSubElement(core)\n"},
        {MARK ": a;\n", "root.ProcessCodeLine(IDENTIFIER a)\n"},
        {MARK "public public: a;\n",
         "src/KivBuildfile:1: Parse error before \":\"\n"
         "src/KivBuildfile:1: the statement reads: public public: (only public: and private: end "
         "in a colon)\n"
         "root.ProcessCodeLine(IDENTIFIER a)\n"},
    });
}

TEST(ParserTest, RefusedAndSkippedBlocks) {
    ExpectTranscripts({
        // Nested blocks of a skipped block are skipped silently.
        {MARK "x {\n  a b {\n    c;\n  }\n  d;\n}\ne;\n",
         "src/KivBuildfile:1: Missing object type.\n"
         "src/KivBuildfile:1: the declaration reads: x { (a declaration is a type and a name, as "
         "in package NAME {)\n"
         "root.ProcessCodeLine(IDENTIFIER e)\n"},
        {MARK "package null {\n  a b {\n    c;\n  }\n}\nd;\n",
         "root.StartSubElement(package, null, [], src/KivBuildfile:1)\n"
         "root.ProcessCodeLine(IDENTIFIER d)\n"},
        {MARK "package throw {\n  x;\n}\ny;\n",
         "root.StartSubElement(package, throw, [], src/KivBuildfile:1)\n"
         "src/KivBuildfile:1: Cannot open throw.\n"
         "root.ProcessCodeLine(IDENTIFIER y)\n"},
        {MARK "throw it;\nok;\n",
         "root.ProcessCodeLine(IDENTIFIER throw, IDENTIFIER it)\n"
         "src/KivBuildfile:1: Cannot process throw.\n"
         "root.ProcessCodeLine(IDENTIFIER ok)\n"},
        {MARK "package sealed {\n  public:\n  a;\n  private: b;\n}\n",
         "root.StartSubElement(package, sealed, [], src/KivBuildfile:1)\n"
         "sealed.InPublic(true)\n"
         "src/KivBuildfile:2: Labels are not allowed in sealed.\n"
         "sealed.ProcessCodeLine(IDENTIFIER a)\n"
         "sealed.InPublic(false)\n"
         "src/KivBuildfile:4: Labels are not allowed in sealed.\n"
         "sealed.ProcessCodeLine(IDENTIFIER b)\n"
         "root.EndSubElement(sealed)\n"},
        // Structural errors are still reported inside a skipped block.
        {MARK "x {\n  {\n  }\n  a\n}\n",
         "src/KivBuildfile:1: Missing object type.\n"
         "src/KivBuildfile:1: the declaration reads: x { (a declaration is a type and a name, as "
         "in package NAME {)\n"
         "src/KivBuildfile:2: Open brace with no preceeding declaration.\n"
         "src/KivBuildfile:5: Missing semicolon before close brace\n"
         "src/KivBuildfile:5: the statement reads: a } (a statement ends with \";\")\n"},
    });
}

// After an error the collected tokens are discarded and parsing goes on, so that later text is
// still read. Type and name are the last two tokens: in a "s" b {} the string stands where the
// type belongs and is the token named. At the end of the input one problem is reported, an open
// string before an unfinished statement, and that before an open block. A final "a }" at the top
// level gives two errors, since the brace lacks both a semicolon before it and a block to close.
TEST(ParserTest, StructuralErrors) {
    ExpectTranscripts({
        {MARK "{\n}\na;\n",
         "src/KivBuildfile:1: Open brace with no preceeding declaration.\n"
         "root.ProcessCodeLine(IDENTIFIER a)\n"},
        {MARK "\nx {\n}\n",
         "src/KivBuildfile:2: Missing object type.\n"
         "src/KivBuildfile:2: the declaration reads: x { (a declaration is a type and a name, as "
         "in package NAME {)\n"},
        // The name may be any word, a number or a string; the type must be
        // an identifier.
        {MARK "a 42 {}\n",
         "root.StartSubElement(a, 42, [], src/KivBuildfile:1)\nroot.EndSubElement(42)\n"},
        {MARK "a 3d-x {}\n",
         "root.StartSubElement(a, 3d-x, [], src/KivBuildfile:1)\n"
         "root.EndSubElement(3d-x)\n"},
        {MARK "main a \"my lib\" {}\n",
         "root.StartSubElement(a, my lib, [IDENTIFIER main], src/KivBuildfile:1)\n"
         "root.EndSubElement(my lib)\n"},
        {MARK "42 a {}\n",
         "src/KivBuildfile:1: Parse error before \"42\"\n"
         "src/KivBuildfile:1: the declaration reads: 42 a { (a declaration is a type and a name, "
         "as in package NAME {)\n"},
        {MARK "my-type a {}\n",
         "src/KivBuildfile:1: Parse error before \"my-type\"\n"
         "src/KivBuildfile:1: the declaration reads: my-type a { (a declaration is a type and a "
         "name, as in package NAME {)\n"},
        {MARK "a \"s\" b {}\n",
         "src/KivBuildfile:1: Parse error before \"s\"\n"
         "src/KivBuildfile:1: the declaration reads: a \"s\" b { (a declaration is a type and a "
         "name, as in package NAME {)\n"},
        {MARK "a :: {}\n",
         "src/KivBuildfile:1: Parse error before \"::\"\n"
         "src/KivBuildfile:1: the declaration reads: a:: { (a declaration is a type and a name, as "
         "in package NAME {)\n"},
        {MARK "a = b {}\n",
         "src/KivBuildfile:1: Parse error before \"=\"\n"
         "src/KivBuildfile:1: the declaration reads: a = b { (a declaration is a type and a name, "
         "as in package NAME {)\n"},
        {MARK "package p {\n  a b\n}\n",
         "root.StartSubElement(package, p, [], src/KivBuildfile:1)\n"
         "src/KivBuildfile:3: Missing semicolon before close brace\n"
         "src/KivBuildfile:3: the statement reads: a b } (a statement ends with \";\")\n"
         "root.EndSubElement(p)\n"},
        {MARK "a b : c;\n",
         "src/KivBuildfile:1: Parse error before \":\"\n"
         "src/KivBuildfile:1: the statement reads: a b: (only public: and private: end in a "
         "colon)\n"
         "root.ProcessCodeLine(IDENTIFIER c)\n"},
        {MARK "42: c;\n",
         "src/KivBuildfile:1: Parse error before \":\"\n"
         "src/KivBuildfile:1: the statement reads: 42: (only public: and private: end in a colon)\n"
         "root.ProcessCodeLine(IDENTIFIER c)\n"},
        {MARK "a\nb\n",
         "src/KivBuildfile:3: Unexpected EOF in the middle of a command.\n"
         "src/KivBuildfile:3: the statement reads: a b (no \";\" follows)\n"},
        // The line feeds inside the string are not counted.
        {MARK "a \"b;\n}\n",
         "src/KivBuildfile:1: Unexpected EOF in the middle of a string.\n"
         "src/KivBuildfile:1: the string that opens at src/KivBuildfile:1 has no closing quote\n"},
        {MARK "package p {\n \"x\n",
         "root.StartSubElement(package, p, [], src/KivBuildfile:1)\n"
         "src/KivBuildfile:2: Unexpected EOF in the middle of a string.\n"
         "src/KivBuildfile:2: the string that opens at src/KivBuildfile:2 has no closing quote\n"},
        // The block named is the innermost one left open.
        {MARK "package p {\n  q r {\n",
         "root.StartSubElement(package, p, [], src/KivBuildfile:1)\n"
         "p.StartSubElement(q, r, [], src/KivBuildfile:2)\n"
         "src/KivBuildfile:3: Unexpected EOF in the middle of an element.\n"
         "src/KivBuildfile:3: the block that opens at src/KivBuildfile:2 has no \"}\"\n"},
        {MARK "package p {\n  a\n",
         "root.StartSubElement(package, p, [], src/KivBuildfile:1)\n"
         "src/KivBuildfile:3: Unexpected EOF in the middle of a command.\n"
         "src/KivBuildfile:3: the statement reads: a (no \";\" follows)\n"},
        // Only the byte after a word ends it; the preprocessor always ends
        // its output with a line feed.
        {MARK "package p {\n  a",
         "root.StartSubElement(package, p, [], src/KivBuildfile:1)\n"
         "src/KivBuildfile:2: Unexpected EOF in the middle of an element.\n"
         "src/KivBuildfile:2: the block that opens at src/KivBuildfile:1 has no \"}\"\n"},
        {MARK "x {\n",
         "src/KivBuildfile:1: Missing object type.\n"
         "src/KivBuildfile:1: the declaration reads: x { (a declaration is a type and a name, as "
         "in package NAME {)\n"
         "src/KivBuildfile:2: Unexpected EOF in the middle of an element.\n"
         "src/KivBuildfile:2: the block that opens at src/KivBuildfile:1 has no \"}\"\n"},
        // The root stays open for what follows.
        {MARK "}\na;\n",
         "src/KivBuildfile:1: Close brace with no open block.\n"
         "root.ProcessCodeLine(IDENTIFIER a)\n"},
        {MARK "a }\n",
         "src/KivBuildfile:1: Missing semicolon before close brace\n"
         "src/KivBuildfile:1: the statement reads: a } (a statement ends with \";\")\n"
         "src/KivBuildfile:1: Close brace with no open block.\n"},
    });
}

// Two adjacent colons are taken as one token before a single colon is considered. Numbers too
// large for an int stop at 2147483647 and keep their text. A bad character is reported and
// dropped, yet it ends the word before it, so a and b around one stay two identifiers. The input
// with a zero byte passes its length of 5, because a plain literal would end at that byte. The
// literal after \x01 is split because b would be read as another hex digit.
TEST(ParserTest, Tokens) {
    ExpectTranscripts({
        {MARK "a::b;\n", "root.ProcessCodeLine(IDENTIFIER a, DOUBLE_COLON ::, IDENTIFIER b)\n"},
        // A colon after one word is dropped: the words join one statement.
        {MARK "a : b;\n", "root.ProcessCodeLine(IDENTIFIER a, IDENTIFIER b)\n"},
        {MARK "a:b;\n", "root.ProcessCodeLine(IDENTIFIER a, IDENTIFIER b)\n"},
        // Two colons apart: the second comes after the error cleared the
        // tokens, so it is dropped silently.
        {MARK "x y : : z;\n",
         "src/KivBuildfile:1: Parse error before \":\"\n"
         "src/KivBuildfile:1: the statement reads: x y: (only public: and private: end in a "
         "colon)\n"
         "root.ProcessCodeLine(IDENTIFIER z)\n"},
        // Three colons: "::" first, then ":" after two tokens.
        {MARK "x::: z;\n",
         "src/KivBuildfile:1: Parse error before \":\"\n"
         "src/KivBuildfile:1: the statement reads: x::: (only public: and private: end in a "
         "colon)\n"
         "root.ProcessCodeLine(IDENTIFIER z)\n"},
        // A word with a '-' after its start, or a digit first and not all
        // digits, is a name; a '-' cannot start one.
        {MARK "12ab format-test my-lib a-- 3d 3-2 -b;\n",
         "src/KivBuildfile:1: Bad character: -\n"
         "root.ProcessCodeLine(NAME 12ab, NAME format-test, NAME my-lib, NAME a--, "
         "NAME 3d, NAME 3-2, IDENTIFIER b)\n"},
        {MARK "a-::b-c::d;\n",
         "root.ProcessCodeLine(NAME a-, DOUBLE_COLON ::, NAME b-c, DOUBLE_COLON ::, "
         "IDENTIFIER d)\n"},
        // Only \\" and \\\\ are escapes; any other backslash stays.
        {MARK "\"a\\\"b\" \"c\\\\d\" \"e\\f\\n\" \"\\\\\" \"\\\"\";\n",
         "root.ProcessCodeLine(STRING \"a\"b\", STRING \"c\\d\", STRING \"e\\f\\n\", "
         "STRING \"\\\", STRING \"\"\")\n"},
        {MARK "007 x_1 _x1 a1b2;\n",
         "root.ProcessCodeLine(NUMBER 007=7, IDENTIFIER x_1, IDENTIFIER _x1, "
         "IDENTIFIER a1b2)\n"},
        {MARK "2147483647 2147483648 99999999999999999999999;\n",
         "root.ProcessCodeLine(NUMBER 2147483647=2147483647, NUMBER "
         "2147483648=2147483647, NUMBER 99999999999999999999999=2147483647)\n"},
        {MARK "\"a b;{\" \"\" \"}:\";\n",
         "root.ProcessCodeLine(STRING \"a b;{\", STRING \"\", STRING \"}:\")\n"},
        {MARK "a\"b\"c;\n", "root.ProcessCodeLine(IDENTIFIER a, STRING \"b\", IDENTIFIER c)\n"},
        {MARK "a\tb\r\n\vc\fd;\n",
         "root.ProcessCodeLine(IDENTIFIER a, IDENTIFIER b, IDENTIFIER c, "
         "IDENTIFIER d)\n"},
        {MARK "a % b;\n",
         "src/KivBuildfile:1: Bad character: %\n"
         "root.ProcessCodeLine(IDENTIFIER a, IDENTIFIER b)\n"},
        {MARK "a\xff\x01"
              "b;\n",
         "src/KivBuildfile:1: Bad character: \xff\n"
         "src/KivBuildfile:1: Bad character: \x01\n"
         "root.ProcessCodeLine(IDENTIFIER a, IDENTIFIER b)\n"},
        {MARK + std::string("a\0b;\n", 5),
         "src/KivBuildfile:1: Bad character: " + std::string(1, '\0') +
             "\n"
             "root.ProcessCodeLine(IDENTIFIER a, IDENTIFIER b)\n"},
        {MARK "a # b;\n", "root.ProcessCodeLine(IDENTIFIER a, HASH #, IDENTIFIER b)\n"},
    });
}

TEST(ParserTest, FilesAndLines) {
    ExpectTranscripts({
        {"%\n", ":0: Bad character: %\n"},
        {"a;\n%\n", "root.ProcessCodeLine(IDENTIFIER a)\n:1: Bad character: %\n"},
        // Flags after the file name are passed over.
        {"# 7 \"src/a/KivBuildfile\" 1 3\n{}\n",
         "src/a/KivBuildfile:7: Open brace with no preceeding declaration.\n"},
        {"  # 7 \"f\"\n%\n", "f:7: Bad character: %\n"},
        {"#line 9 \"g\"\n%\n", "g:9: Bad character: %\n"},
        {MARK "#pragma once\n%\n", "src/KivBuildfile:1: Bad character: %\n"},
        {MARK "# 5\n%\n", "src/KivBuildfile:5: Bad character: %\n"},
        {MARK "# \"other\" 5\n%\n", "src/KivBuildfile:5: Bad character: %\n"},
        // Everything on a marker line is consumed, but still read.
        {MARK "# 3 \"f\" { } ; : %\n{}\n",
         "f:3: Bad character: %\n"
         "f:3: Open brace with no preceeding declaration.\n"},
        {MARK "a # 5 \"x\";\n",
         "root.ProcessCodeLine(IDENTIFIER a, HASH #, NUMBER 5=5, STRING \"x\")\n"},
        // The line feed inside the string is not counted.
        {MARK "\"a\nb\" x;\n%\n",
         "root.ProcessCodeLine(STRING \"a\\nb\", IDENTIFIER x)\n"
         "src/KivBuildfile:2: Bad character: %\n"},
        // A word or colon ended by a line feed belongs to the line before it.
        {MARK "x-\n-y\n",
         "src/KivBuildfile:2: Bad character: -\n"
         "src/KivBuildfile:3: Unexpected EOF in the middle of a command.\n"
         "src/KivBuildfile:3: the statement reads: x- y (no \";\" follows)\n"},
        {MARK "a b :\n",
         "src/KivBuildfile:1: Parse error before \":\"\n"
         "src/KivBuildfile:1: the statement reads: a b: (only public: and private: end in a "
         "colon)\n"},
        {MARK "# 2147483647 \"f\"\n\n\n%\n", "f:2147483647: Bad character: %\n"},
    });
}

// A marker changes the position for later messages but leaves collected tokens and open blocks as
// they are. A block opened in a/KivBuildfile can thus be closed in b/KivBuildfile, and an error at
// that brace names b. Inside an open string a marker is plain text, so the file stays a and, as
// line feeds in strings are not counted, the % is reported at a:2.
TEST(ParserTest, StatementsAndBlocksSpanBuildFiles) {
    ExpectTranscripts({
        {"# 1 \"a/KivBuildfile\"\npackage p {\n  x;\n"
         "# 1 \"b/KivBuildfile\"\n  y;\n}\n",
         "root.StartSubElement(package, p, [], a/KivBuildfile:1)\n"
         "p.ProcessCodeLine(IDENTIFIER x)\n"
         "p.ProcessCodeLine(IDENTIFIER y)\n"
         "root.EndSubElement(p)\n"},
        {"# 1 \"a/KivBuildfile\"\nmain\n# 1 \"b/KivBuildfile\"\napp::core;\n",
         "root.ProcessCodeLine(IDENTIFIER main, IDENTIFIER app, DOUBLE_COLON "
         "::, IDENTIFIER core)\n"},
        {"# 1 \"a/KivBuildfile\"\npackage p {\n  x\n# 1 \"b/KivBuildfile\"\n}\n",
         "root.StartSubElement(package, p, [], a/KivBuildfile:1)\n"
         "b/KivBuildfile:1: Missing semicolon before close brace\n"
         "b/KivBuildfile:1: the statement reads: x } (a statement ends with \";\")\n"
         "root.EndSubElement(p)\n"},
        // An unterminated string swallows the next file's marker up to the
        // marker's own double quote.
        {"# 1 \"a\"\nx \"open;\n# 9 \"b\" \";\n%\n",
         "root.ProcessCodeLine(IDENTIFIER x, STRING \"open;\\n# 9 \", "
         "IDENTIFIER b, STRING \" \")\n"
         "a:2: Bad character: %\n"},
        // The marker's closing quote opens a string that never ends.
        {"# 1 \"a\"\nx \"open;\n# 9 \"b\"\n};\n",
         "a:1: Unexpected EOF in the middle of a string.\n"
         "a:1: the string that opens at a:1 has no closing quote\n"},
    });
}

// The failing inputs cover three sources of an error: a bad character, an exception from an
// element, and a statement left open at the end.
TEST(ParserTest, HadErrorsAfterAnyReportedError) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {MARK "package p {\n  public:\n  a;\n}\n", false},
        {MARK "%\na;\n", true},
        {MARK "package throw {}\n", true},
        {MARK "a\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Visible(c.first));
        std::ostringstream errors;
        // Keeps the expected messages out of the test's own output. Their text is compared in the
        // transcript tests, not here.
        CerrRedirect redirect(errors);
        Transcript transcript;
        Recorder root(transcript, "root");
        Parser parser;
        parser.Start(&root);
        parser.Parse(c.first.data(), static_cast<int>(c.first.size()));
        parser.Finish();
        // Asked after Finish, because the input with a lone word is not known to be wrong until
        // the end is reached.
        EXPECT_EQ(c.second, parser.HadErrors());
    }
}

TEST(ParserTest, OpenElementsAreDeletedOnceNeverTheRoot) {
    // Leaves b and d open, while f is opened and closed. That gives one element deleted through
    // EndSubElement and two that the parser has to delete itself.
    const std::string input = MARK "a b {\n  c d {\n    e f {}\n";
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "with Finish" : "without Finish");
        std::ostringstream errors;
        CerrRedirect redirect(errors);
        Transcript transcript;
        Recorder root(transcript, "root");
        {
            Parser parser;
            parser.Start(&root);
            parser.Parse(input.data(), static_cast<int>(input.size()));
            // f went when its closing brace was read, and the open elements must still exist at
            // this point.
            EXPECT_EQ((std::vector<std::string>{"f"}), transcript.deleted);
            if (finish) {
                parser.Finish();
                // The innermost element goes first, so a parent outlives its children.
                EXPECT_EQ((std::vector<std::string>{"f", "d", "b"}), transcript.deleted);
            }
        }
        // Without Finish the parser's destructor has to delete d and b. With Finish it must not
        // delete them again, so both runs end with the same list.
        EXPECT_EQ((std::vector<std::string>{"f", "d", "b"}), transcript.deleted);
        EXPECT_EQ(1u, transcript.live.size());
    }
}

TEST(ParserTest, OnlyParseExceptionsAreCaught) {
    // The three inputs throw from the three callbacks that can do so: a statement from
    // ProcessCodeLine, a declaration from StartSubElement, and a label from InPublic. None needs a
    // call to Finish, as the exception leaves Parse directly.
    for (std::string input : {"abort;", "crash abort {", "package abort { public:\n"}) {
        SCOPED_TRACE(input);
        std::ostringstream log;
        CerrRedirect redirect(log);
        Transcript transcript;
        Recorder root(transcript, "root");
        Parser parser;
        parser.Start(&root);
        EXPECT_THROW(parser.Parse(input.data(), static_cast<int>(input.size())),
                     std::runtime_error);
        // The exception was passed on and not reported as an error in the build file, so the error
        // state stays unset.
        EXPECT_FALSE(parser.HadErrors());
    }
}

// Counts what reaches the elements, for inputs too large to log.
struct Counts {
    int started = 0;
    int ended = 0;
    int statements = 0;
    // Statement tokens and declaration tokens together, with type and name included.
    size_t tokens = 0;
    // Goes up in the constructor and down in the destructor, so it is 1 when the root alone is
    // left.
    int live = 0;
};

class CountingElement : public ParseElement {
public:
    explicit CountingElement(Counts& counts) : mCounts(counts) { ++mCounts.live; }
    ~CountingElement() override { --mCounts.live; }
    void InPublic(bool) override {}
    ParseElement* StartSubElement(std::string, std::string name, const std::vector<Token>& params,
                                  std::string, int) override {
        ++mCounts.started;
        // Type and name arrive apart from the parameters, so 2 is added to get the number of words
        // in the source. A declaration of a million words arrives with 999998 parameters and
        // counts as a million.
        mCounts.tokens += params.size() + 2;
        // The name null makes the parser skip the block. Nothing inside it may change the counts.
        return name == "null" ? nullptr : new CountingElement(mCounts);
    }
    void EndSubElement(ParseElement* child) override {
        ++mCounts.ended;
        delete child;
    }
    void ProcessCodeLine(const std::vector<Token>& tokens) override {
        ++mCounts.statements;
        mCounts.tokens += tokens.size();
    }

private:
    Counts& mCounts;
};

std::string Repeat(const std::string& text, int times) {
    std::string out;
    // Reserves the final size at once, 500000 bytes for 100000 copies of "a b {", so that the
    // string does not grow step by step.
    out.reserve(text.size() * times);
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Nesting depth and statement length come from the input, so neither may
// cost stack.
TEST(ParserTest, DeepNestingAndHugeStatements) {
    // A parser that called itself for each open block would need 100000 nested calls here and
    // could run out of stack.
    const int DEPTH = 100000;
    const int TOKENS = 1000000;
    struct HugeCase {
        std::string name;
        std::string input;
        std::string errors;
        // Declarations that reach an element, blocks handed back through EndSubElement, and
        // statements.
        int started, ended, statements;
        size_t tokens;
    };
    const std::string EOF_IN_ELEMENT =
        "src/KivBuildfile:2: Unexpected EOF in the middle of an element.\n"
        "src/KivBuildfile:2: the block that opens at src/KivBuildfile:1 has no \"}\"\n";
    // Blocks left open count as started but not ended, since the parser deletes them without
    // EndSubElement. In the skipped cases only "a null" reaches the root, hence 1 started and 2
    // tokens whatever the depth. The closed one needs DEPTH + 1 closing braces, one of them for
    // the null block.
    const std::vector<HugeCase> cases = {
        {"nested blocks", MARK + Repeat("a b {", DEPTH) + Repeat("}", DEPTH) + "\n", "", DEPTH,
         DEPTH, 0, 2u * DEPTH},
        {"unclosed nested blocks", MARK + Repeat("a b {", DEPTH) + "\n", EOF_IN_ELEMENT, DEPTH, 0,
         0, 2u * DEPTH},
        {"nested skipped blocks",
         MARK "a null {" + Repeat("a b {", DEPTH) + Repeat("}", DEPTH + 1) + "\n", "", 1, 0, 0, 2},
        {"unclosed nested skipped blocks", MARK "a null {" + Repeat("a b {", DEPTH) + "\n",
         EOF_IN_ELEMENT, 1, 0, 0, 2},
        {"long statement", MARK + Repeat("w ", TOKENS) + ";\n", "", 0, 0, 1, size_t(TOKENS)},
        {"long declaration", MARK + Repeat("w ", TOKENS) + "{}\n", "", 1, 1, 0, size_t(TOKENS)},
        {"long string", MARK "\"" + std::string(TOKENS, 'x') + "\";\n", "", 0, 0, 1, 1},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream errors;
        CerrRedirect redirect(errors);
        Counts counts;
        {
            CountingElement root(counts);
            Parser parser;
            parser.Start(&root);
            // Chunks of 512 bytes do not line up with the 5 bytes of "a b {", so borders fall
            // inside declarations too, and the long string is carried over nearly two thousand
            // calls.
            for (size_t at = 0; at < c.input.size(); at += 512) {
                // The last chunk is what remains, which may be less than 512 bytes.
                size_t length = std::min<size_t>(512, c.input.size() - at);
                parser.Parse(c.input.data() + at, static_cast<int>(length));
            }
            parser.Finish();
            // Checked before the parser is destroyed, so Finish itself must have deleted up to
            // 100000 open elements and left the root.
            EXPECT_EQ(1, counts.live);
        }
        EXPECT_EQ(c.errors, errors.str());
        EXPECT_EQ(c.started, counts.started);
        EXPECT_EQ(c.ended, counts.ended);
        EXPECT_EQ(c.statements, counts.statements);
        EXPECT_EQ(c.tokens, counts.tokens);
    }
}

}  // namespace
