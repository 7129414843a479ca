#ifndef KIVBUILD_TARGETSTATEMENTS_H
#define KIVBUILD_TARGETSTATEMENTS_H

#include <string>
#include <vector>

#include "kivbuild/ParseElement.h"

namespace kivbuild {

class Binary;

// The statements of a target block that say what the target links and uses
// and how it is tested, beyond what it is made of:
//     version "1.2.3";                a shared library's version
//     link NAME...;                   project libraries, linked by name
//     pkgconfig "NAME"...;            system packages, found by pkg-config
//     pkgconfig optional "NAME"...;   the same; without them no target
//     test ["ARGUMENT"...];           the program is a test
//     test_directory "DIR";           where it runs, below the project root
//     test_environment "NAME" "VALUE";
//     test_timeout SECONDS;
//     test_cases googletest;          each googletest case a test of its own
// In a library block, what stands after "public:" reaches the library's
// users as well.
class TargetStatements {
public:
    TargetStatements() = delete;

    // The keywords of these statements, for the message about a statement
    // that is none of a target block's.
    static const std::vector<std::string>& Keywords();

    // Applies the statement to binary; false when it is none of these.
    // Throws ParseException when it is one, written wrong.
    static bool Apply(Binary* binary, bool isPublic,
                      const std::vector<ParseElement::Token>& tokens);
    // Once every build file is read: finds the library that each link
    // statement names, and reports (as file:line: message) each name that
    // is no library of the project and each library that links itself,
    // directly or through others; false if there was one.
    static bool ResolveLibraries(const std::vector<Binary*>& all);
};

}  // namespace kivbuild

#endif
