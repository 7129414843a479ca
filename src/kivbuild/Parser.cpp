#include "kivbuild/Parser.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "kivbuild/Names.h"

namespace kivbuild {

namespace {

using Token = ParseElement::Token;

// Explicit ranges rather than <cctype>: the locale must not turn bytes above
// 127 into letters.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWordCharacter(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '_';
}

// A name may go on with '-' (format-test, my-lib), but never start with it.
bool ContinuesWord(char c, const std::string& word) {
    return IsWordCharacter(c) || (c == '-' && !word.empty());
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsAllDigits(const std::string& word) {
    for (char c : word) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

int NumberValue(const std::string& digits) {
    long value = std::strtol(digits.c_str(), nullptr, 10);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::string ParseErrorBefore(const std::string& text) {
    return "Parse error before \"" + text + "\"";
}

// "the declaration reads: x { (why)": what the parser was given, as the
// preprocessor left it.
std::string Reads(const std::string& what, const std::vector<Token>& tokens,
                  const std::string& end, const std::string& why) {
    return "the " + what + " reads: " + ParseElement::Spell(tokens) + end +
           " (" + why + ")";
}

// The second line of a declaration that is not a type and a name.
std::string DeclarationDetail(const std::vector<Token>& declaration) {
    return Reads("declaration", declaration, " {",
                 "a declaration is a type and a name, as in package NAME {");
}

std::string Position(const std::string& file, int line) {
    return file + ":" + std::to_string(line);
}

}  // namespace

void Parser::IgnoreElement::InPublic(bool) {}

ParseElement* Parser::IgnoreElement::StartSubElement(std::string, std::string,
                                                     const std::vector<Token>&,
                                                     std::string, int) {
    return new IgnoreElement;
}

void Parser::IgnoreElement::EndSubElement(ParseElement*) {}

void Parser::IgnoreElement::ProcessCodeLine(const std::vector<Token>&) {}

Parser::Parser()
    : mColonPending(false),
      mInString(false),
      mEscapePending(false),
      mAtLineStart(true),
      mInLineMarker(false),
      mLineMarkerState(0),
      mLine(0),
      mHadErrors(false) {}

Parser::~Parser() { DeleteOpenElements(); }

void Parser::Start(ParseElement* root) { mStack.push_back(root); }

void Parser::Parse(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        ProcessCharacter(text[i]);
    }
}

// The state is updated before a token is emitted, so that an element throwing
// something other than a ParseException leaves the tokenizer consistent.
void Parser::ProcessCharacter(char c) {
    if (mInString) {
        ProcessStringCharacter(c);
        return;
    }
    if (mColonPending && c != ':') {
        mColonPending = false;
        EmitToken(ParseElement::COLON, ":");
    }
    if (ContinuesWord(c, mWord)) {
        mWord += c;
        return;
    }
    if (!mWord.empty()) {
        EndWord();
    }
    if (!IsBlank(c)) {
        ProcessPunctuation(c);
    }
}

// Only \" and \\ are escapes; any other backslash is an ordinary
// character, so that a string such as "C:\dir" keeps its meaning.
void Parser::ProcessStringCharacter(char c) {
    if (mEscapePending) {
        mEscapePending = false;
        if (c != '"' && c != '\\') {
            mWord += '\\';
        }
        mWord += c;
        return;
    }
    if (c == '\\') {
        mEscapePending = true;
    } else if (c != '"') {
        mWord += c;
    } else {
        mInString = false;
        std::string text;
        text.swap(mWord);
        EmitToken(ParseElement::STRING, std::move(text));
    }
}

void Parser::EndWord() {
    std::string word;
    word.swap(mWord);
    if (Names::IsIdentifier(word)) {
        EmitToken(ParseElement::IDENTIFIER, std::move(word));
    } else if (IsAllDigits(word)) {
        int value = NumberValue(word);
        EmitToken(ParseElement::NUMBER, std::move(word), value);
    } else {
        EmitToken(ParseElement::NAME, std::move(word));
    }
}

void Parser::ProcessPunctuation(char c) {
    switch (c) {
        case ';':
            EmitToken(ParseElement::SEMICOLON, ";");
            break;
        case '{':
            EmitToken(ParseElement::OPEN_BRACE, "{");
            break;
        case '}':
            EmitToken(ParseElement::CLOSE_BRACE, "}");
            break;
        case '=':
            EmitToken(ParseElement::EQUALS, "=");
            break;
        case '#':
            EmitToken(ParseElement::HASH, "#");
            break;
        case '\n':
            EmitToken(ParseElement::NEWLINE, "\n");
            break;
        case ':':
            if (mColonPending) {
                mColonPending = false;
                EmitToken(ParseElement::DOUBLE_COLON, "::");
            } else {
                mColonPending = true;
            }
            break;
        case '"':
            mInString = true;
            mStringOpenedAt = Position(mFile, mLine);
            break;
        default:
            PrintError(std::string("Bad character: ") + c);
            break;
    }
}

void Parser::EmitToken(ParseElement::TokenType type, std::string text,
                       int value) {
    Token token;
    token.type = type;
    token.text = std::move(text);
    token.value = value;
    token.file = mFile;
    token.line = mLine;
    ProcessToken(std::move(token));
}

void Parser::ProcessToken(Token token) {
    if (TrackPosition(token)) {
        return;
    }
    switch (token.type) {
        case ParseElement::SEMICOLON:
            EndStatement();
            break;
        case ParseElement::OPEN_BRACE:
            OpenBlock();
            break;
        case ParseElement::CLOSE_BRACE:
            CloseBlock();
            break;
        case ParseElement::COLON:
            ProcessColon();
            break;
        default:
            mTokens.push_back(std::move(token));
            break;
    }
}

bool Parser::TrackPosition(const Token& token) {
    if (token.type == ParseElement::NEWLINE) {
        // The line feed ending a marker line belongs to the marker, whose
        // number already names the line that follows.
        if (mInLineMarker) {
            mInLineMarker = false;
        } else if (mLine < INT_MAX) {
            // A marker may set the largest line number; counting on from
            // there must not overflow.
            ++mLine;
        }
        mAtLineStart = true;
        return true;
    }
    if (mAtLineStart) {
        mAtLineStart = false;
        if (token.type == ParseElement::HASH) {
            mInLineMarker = true;
            mLineMarkerState = 0;
            return true;
        }
    }
    if (!mInLineMarker) {
        return false;
    }
    ReadLineMarker(token);
    return true;
}

// Marker lines look like `# 12 "src/KivBuildfile" 2`: the flags after the
// file name, and lines such as #pragma, are passed over.
void Parser::ReadLineMarker(const Token& token) {
    if (mLineMarkerState == 0 && token.type == ParseElement::NUMBER) {
        mLine = token.value;
        mLineMarkerState = 1;
    } else if (mLineMarkerState == 1 && token.type == ParseElement::STRING) {
        mFile = token.text;
        mLineMarkerState = 2;
    }
}

// Each structural rule takes the pending tokens out first, so they are gone
// whatever the element does with them.
void Parser::EndStatement() {
    if (mTokens.empty()) {
        return;
    }
    std::vector<Token> statement;
    statement.swap(mTokens);
    try {
        Innermost()->ProcessCodeLine(statement);
    } catch (const ParseElement::ParseException& e) {
        Report(e);
    }
}

void Parser::OpenBlock() {
    std::vector<Token> declaration;
    declaration.swap(mTokens);
    ParseElement* element = StartBlock(std::move(declaration));
    mStack.push_back(element);
    mOpenedAt.push_back(Position(mFile, mLine));
}

// Returns the element for the new block; an IgnoreElement keeps the braces
// of a block that cannot be opened paired up.
ParseElement* Parser::StartBlock(std::vector<Token> declaration) {
    size_t count = declaration.size();
    if (count == 0) {
        PrintError("Open brace with no preceeding declaration.");
        return new IgnoreElement;
    }
    if (count == 1) {
        Report(ParseElement::ParseException("Missing object type.",
                                            DeclarationDetail(declaration)));
        return new IgnoreElement;
    }
    const Token& last = declaration[count - 1];
    const Token& beforeLast = declaration[count - 2];
    // The elements decide what a name can stand for.
    if (!last.IsName() || beforeLast.type != ParseElement::IDENTIFIER) {
        const Token& wrong = !last.IsName() ? last : beforeLast;
        Report(ParseElement::ParseException(ParseErrorBefore(wrong.text),
                                            DeclarationDetail(declaration)));
        return new IgnoreElement;
    }
    Token name = std::move(declaration[count - 1]);
    Token type = std::move(declaration[count - 2]);
    declaration.resize(count - 2);  // what is left are the modifiers
    ParseElement* element = nullptr;
    try {
        element = Innermost()->StartSubElement(std::move(type.text),
                                               std::move(name.text),
                                               declaration, mFile, mLine);
    } catch (const ParseElement::ParseException& e) {
        Report(e);
    }
    return element ? element : new IgnoreElement;
}

void Parser::CloseBlock() {
    if (!mTokens.empty()) {
        std::string detail =
            Reads("statement", mTokens, " }", "a statement ends with \";\"");
        mTokens.clear();
        Report(ParseElement::ParseException(
            "Missing semicolon before close brace", detail));
    }
    // The root belongs to the caller and has no creator to hand it to.
    if (mStack.size() == 1) {
        PrintError("Close brace with no open block.");
        return;
    }
    ParseElement* closed = mStack.back();
    mStack.pop_back();
    mOpenedAt.pop_back();
    if (dynamic_cast<IgnoreElement*>(closed)) {
        delete closed;
    } else {
        Innermost()->EndSubElement(closed);
    }
}

void Parser::ProcessColon() {
    if (mTokens.size() == 1 && mTokens[0].type == ParseElement::IDENTIFIER) {
        const std::string& word = mTokens[0].text;
        if (word == "public" || word == "private") {
            SwitchVisibility(word == "public");
        }
        // Any other word stays to begin the next statement or declaration.
        return;
    }
    if (!mTokens.empty()) {
        std::string detail = Reads("statement", mTokens, ":",
                                   "only public: and private: end in a colon");
        mTokens.clear();
        Report(ParseElement::ParseException(ParseErrorBefore(":"), detail));
    }
}

void Parser::SwitchVisibility(bool isPublic) {
    mTokens.clear();
    try {
        Innermost()->InPublic(isPublic);
    } catch (const ParseElement::ParseException& e) {
        Report(e);
    }
}

ParseElement* Parser::Innermost() const { return mStack.back(); }

void Parser::Finish() {
    // A string left open swallowed the rest of the input: the text after its
    // quote never reached any element, so the run must not go on as if the
    // build files were read cleanly.
    if (mInString) {
        Report(ParseElement::ParseException(
            "Unexpected EOF in the middle of a string.",
            "the string that opens at " + mStringOpenedAt +
                " has no closing quote"));
    } else if (!mTokens.empty()) {
        Report(ParseElement::ParseException(
            "Unexpected EOF in the middle of a command.",
            Reads("statement", mTokens, "", "no \";\" follows")));
    } else if (mStack.size() > 1) {
        Report(ParseElement::ParseException(
            "Unexpected EOF in the middle of an element.",
            "the block that opens at " + mOpenedAt.back() + " has no \"}\""));
    }
    DeleteOpenElements();
}

// Elements of blocks that never closed were never handed to their creators,
// so nobody else will delete them.
void Parser::DeleteOpenElements() {
    while (mStack.size() > 1) {
        ParseElement* element = mStack.back();
        mStack.pop_back();
        mOpenedAt.pop_back();
        delete element;
    }
}

void Parser::PrintError(std::string message) {
    std::cerr << mFile << ":" << mLine << ": " << message << std::endl;
    mHadErrors = true;
}

void Parser::Report(const ParseElement::ParseException& error) {
    PrintError(error.GetErrorMessage());
    if (!error.GetDetail().empty()) PrintError(error.GetDetail());
}

bool Parser::HadErrors() const { return mHadErrors; }

}  // namespace kivbuild
