#include "kivbuild/ParseElement.h"

#include <utility>

namespace kivbuild {

ParseElement::ParseException::ParseException(std::string message)
    : mMessage(std::move(message)) {}

std::string ParseElement::ParseException::GetErrorMessage() const {
    return mMessage;
}

ParseElement::~ParseElement() {}

}  // namespace kivbuild
