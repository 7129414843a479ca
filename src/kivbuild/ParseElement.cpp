/*
 * Holds what the elements of the build-file language share: the exception that carries a message
 * with an optional detail, and the spelling of tokens back into text for such details.
 */
#include "kivbuild/ParseElement.h"

#include <utility>

namespace kivbuild {

ParseElement::ParseException::ParseException(std::string message,
                                             std::string detail)
    : mMessage(std::move(message)), mDetail(std::move(detail)) {}

std::string ParseElement::ParseException::GetErrorMessage() const {
    return mMessage;
}

std::string ParseElement::ParseException::GetDetail() const { return mDetail; }

namespace {

// A string as a build file writes it, with its escapes.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string ParseElement::Spell(const std::vector<Token>& tokens) {
    std::string text;
    for (size_t i = 0; i < tokens.size(); ++i) {
        // No blank goes on either side of "::", so the tokens package, a, ::, b are spelled
        // "package a::b".
        bool joined = i > 0 && (tokens[i].type == DOUBLE_COLON ||
                                tokens[i - 1].type == DOUBLE_COLON);
        if (i > 0 && !joined) text += " ";
        text +=
            tokens[i].type == STRING ? Quoted(tokens[i].text) : tokens[i].text;
    }
    return text;
}

ParseElement::~ParseElement() {}

}  // namespace kivbuild
