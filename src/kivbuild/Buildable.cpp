#include "kivbuild/Buildable.h"

#include <iostream>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

Buildable::~Buildable() {}

std::string Buildable::WithSeparator(std::string name,
                                     const std::string& separator) {
    std::string::size_type colon;
    while ((colon = name.find(':')) != std::string::npos)
        name.replace(colon, 2, separator);
    return name;
}

void Buildable::StartProgressLine(const std::string& text) {
    std::cout << text;
    if (Filesystem::IsStderrRedirected())
        std::cerr << text << std::endl;
    else
        std::cout << std::endl;
    std::cout << std::flush;
}

void Buildable::EndProgressLine() {
    if (!Filesystem::IsStderrRedirected()) return;
    std::cout << std::endl;
    std::cerr << std::endl;
}

}  // namespace kivbuild
