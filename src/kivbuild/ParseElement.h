#ifndef KIVBUILD_PARSEELEMENT_H
#define KIVBUILD_PARSEELEMENT_H

#include <string>
#include <vector>

namespace kivbuild {

// The interface through which the parser hands declarations, statements and
// public/private labels to whatever gives the build-file language meaning.
// The parser knows only the block structure; elements know the keywords.
class ParseElement {
public:
    // Fixed numeric values: tests and tools may rely on them.
    enum TokenType {
        IDENTIFIER = 0,
        STRING = 1,
        NUMBER = 2,
        OPEN_BRACE = 3,
        CLOSE_BRACE = 4,
        DOUBLE_COLON = 5,
        COLON = 6,
        SEMICOLON = 7,
        EQUALS = 8,
        HASH = 9,
        NEWLINE = 10,
        // A word that names something but is not an identifier: one with a
        // '-' after its first character, or one that starts with a digit
        // and is not a number ("format-test", "3d", "my-lib").
        NAME = 11
    };

    struct Token {
        TokenType type = IDENTIFIER;
        std::string text;
        int value = 0;  // the decimal value of a NUMBER, else meaningless
        // Where the token ends, for messages given long after the parse.
        std::string file;
        int line = 0;

        // Whether the token may stand where the language expects a name:
        // a word, a number or a quoted string. Names become file names,
        // which need not be identifiers.
        bool IsName() const {
            return type == IDENTIFIER || type == NAME || type == NUMBER ||
                   type == STRING;
        }
    };

    // Thrown by an element to reject what it was given; the parser adds the
    // build file and line when it reports the message, and to the detail,
    // when there is one, on a line of its own after it: what was read there
    // and what was expected.
    class ParseException {
    public:
        explicit ParseException(std::string message, std::string detail = "");
        std::string GetErrorMessage() const;
        std::string GetDetail() const;

    private:
        std::string mMessage;
        std::string mDetail;
    };

    // The tokens as they would be written: strings quoted, names joined by
    // "::" without blanks, everything else separated by one blank.
    static std::string Spell(const std::vector<Token>& tokens);

    virtual ~ParseElement();
    virtual void InPublic(bool isPublic) = 0;
    // Returns the element for the new block, or null to have it skipped.
    virtual ParseElement* StartSubElement(std::string type, std::string name,
                                          const std::vector<Token>& params,
                                          std::string file, int line) = 0;
    // Takes ownership of child, an element this element returned earlier.
    virtual void EndSubElement(ParseElement* child) = 0;
    virtual void ProcessCodeLine(const std::vector<Token>& tokens) = 0;
};

}  // namespace kivbuild

#endif
