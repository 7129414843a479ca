#ifndef KIVBUILD_PARSER_H
#define KIVBUILD_PARSER_H

#include <string>
#include <vector>

#include "kivbuild/ParseElement.h"

namespace kivbuild {

// Turns preprocessed build-file text, fed in chunks of any size, into calls
// on parse elements. All state lives here, so tokens may be split across
// chunks and one statement or block may span two build files. Errors are
// printed with file and line and never stop the parse.
class Parser {
public:
    // Stands for a block whose contents are skipped, nested blocks included.
    class IgnoreElement : public ParseElement {
    public:
        void InPublic(bool isPublic) override;
        ParseElement* StartSubElement(std::string type, std::string name,
                                      const std::vector<Token>& params,
                                      std::string file, int line) override;
        void EndSubElement(ParseElement* child) override;
        void ProcessCodeLine(const std::vector<Token>& tokens) override;
    };

    Parser();
    // Deletes the elements of blocks still open; never the root.
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void Start(ParseElement* root);
    void Parse(const char* text, int length);
    void ProcessToken(ParseElement::Token token);
    void Finish();
    void PrintError(std::string message);
    // The message, then its detail on a line of its own, both with the
    // current file and line.
    void Report(const ParseElement::ParseException& error);
    bool HadErrors() const;

private:
    void ProcessCharacter(char c);
    void ProcessStringCharacter(char c);
    void EndWord();
    void ProcessPunctuation(char c);
    void EmitToken(ParseElement::TokenType type, std::string text,
                   int value = 0);
    // True when the token only moves the current file and line.
    bool TrackPosition(const ParseElement::Token& token);
    void ReadLineMarker(const ParseElement::Token& token);
    void EndStatement();
    void OpenBlock();
    ParseElement* StartBlock(std::vector<ParseElement::Token> declaration);
    void CloseBlock();
    void ProcessColon();
    void SwitchVisibility(bool isPublic);
    ParseElement* Innermost() const;
    void DeleteOpenElements();

    std::vector<ParseElement*> mStack;  // root at the bottom
    // "file:line" of the open brace of each block above the root.
    std::vector<std::string> mOpenedAt;
    std::string mStringOpenedAt;  // "file:line" of the open string's quote
    std::vector<ParseElement::Token> mTokens;
    std::string mWord;
    bool mColonPending;
    bool mInString;
    // A backslash was read inside a string and its partner is awaited.
    bool mEscapePending;
    bool mAtLineStart;
    bool mInLineMarker;
    int mLineMarkerState;
    int mLine;
    std::string mFile;
    bool mHadErrors;
};

}  // namespace kivbuild

#endif
