#include "kivbuild/IncludedNames.h"

#include <algorithm>

namespace kivbuild {

namespace {

const char* const DIRECTIVES[] = {"include", "include_next", "import"};
const char* const TESTS[] = {"__has_include", "__has_include_next"};
// Their values come from the clock or from a file's time, not its bytes.
const char* const CLOCK_MACROS[] = {"__DATE__", "__TIME__", "__TIMESTAMP__"};

template <std::size_t N>
bool IsOneOf(const std::string& word, const char* const (&words)[N]) {
    return std::any_of(words, words + N, [&](const char* candidate) {
        return word == candidate;
    });
}

bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsIdentifierPart(char c) {
    return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

// Lines joined where a backslash ends them, as the preprocessor joins them
// before it looks at anything else.
std::string Spliced(const std::string& text) {
    std::string spliced;
    spliced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            std::size_t next = i + 1;
            if (next < text.size() && text[next] == '\r') ++next;
            if (next < text.size() && text[next] == '\n') {
                i = next;
                continue;
            }
        }
        spliced += text[i];
    }
    return spliced;
}

class Scanner {
public:
    explicit Scanner(std::string text) : mText(std::move(text)), mAt(0) {}

    bool Scan(std::vector<IncludedNames::Name>& names) {
        while (mAt < mText.size()) {
            char c = mText[mAt];
            if (StartsComment()) {
                SkipComment();
            } else if (c == '"' || c == '\'') {
                SkipLiteral(c);
            } else if (c == '#') {
                ++mAt;
                SkipBlanks();
                std::string word = Identifier();
                if (IsOneOf(word, DIRECTIVES) &&
                    !TakeName(names, word == "include_next"))
                    return false;
            } else if (IsIdentifierStart(c)) {
                std::string word = Identifier();
                if (IsOneOf(word, CLOCK_MACROS)) return false;
                if (IsOneOf(word, TESTS) &&
                    !TakeTestedName(names, word == "__has_include_next"))
                    return false;
            } else if (c >= '0' && c <= '9') {
                // A number, whose letters are no identifier.
                while (mAt < mText.size() &&
                       (IsIdentifierPart(mText[mAt]) || mText[mAt] == '.'))
                    ++mAt;
            } else {
                ++mAt;
            }
        }
        return true;
    }

private:
    bool StartsComment() const {
        return mText.compare(mAt, 2, "/*") == 0 ||
               mText.compare(mAt, 2, "//") == 0;
    }

    void SkipComment() {
        bool block = mText[mAt + 1] == '*';
        std::size_t end = mText.find(block ? "*/" : "\n", mAt + 2);
        mAt = end == std::string::npos ? mText.size() : end + (block ? 2 : 0);
    }

    // A string or character literal; one left open ends with its line.
    void SkipLiteral(char quote) {
        for (++mAt; mAt < mText.size() && mText[mAt] != '\n'; ++mAt) {
            if (mText[mAt] == '\\') {
                ++mAt;
            } else if (mText[mAt] == quote) {
                ++mAt;
                return;
            }
        }
    }

    // Blanks and block comments, up to the end of the line.
    void SkipBlanks() {
        while (mAt < mText.size()) {
            char c = mText[mAt];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r')
                ++mAt;
            else if (mText.compare(mAt, 2, "/*") == 0)
                SkipComment();
            else
                return;
        }
    }

    std::string Identifier() {
        std::size_t start = mAt;
        if (mAt < mText.size() && IsIdentifierStart(mText[mAt]))
            while (mAt < mText.size() && IsIdentifierPart(mText[mAt])) ++mAt;
        return mText.substr(start, mAt - start);
    }

    // A "name" or <name> at the current place; false for anything else.
    bool TakeName(std::vector<IncludedNames::Name>& names, bool next) {
        SkipBlanks();
        if (mAt >= mText.size() || (mText[mAt] != '"' && mText[mAt] != '<'))
            return false;
        bool angled = mText[mAt] == '<';
        std::size_t end = mText.find_first_of(angled ? ">\n" : "\"\n", mAt + 1);
        if (end == std::string::npos || mText[end] == '\n' || end == mAt + 1)
            return false;
        IncludedNames::Name name{mText.substr(mAt + 1, end - mAt - 1), angled,
                                 next};
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        mAt = end + 1;
        return true;
    }

    // __has_include only asks for a file when a parenthesis follows; on
    // its own it tests whether the operator exists.
    bool TakeTestedName(std::vector<IncludedNames::Name>& names, bool next) {
        SkipBlanks();
        if (mAt >= mText.size() || mText[mAt] != '(') return true;
        ++mAt;
        return TakeName(names, next);
    }

    const std::string mText;
    std::size_t mAt;
};

}  // namespace

bool IncludedNames::Find(const std::string& text, std::vector<Name>& names) {
    return Scanner(Spliced(text)).Scan(names);
}

}  // namespace kivbuild
