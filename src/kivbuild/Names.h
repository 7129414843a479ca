#ifndef KIVBUILD_NAMES_H
#define KIVBUILD_NAMES_H

#include <string>

namespace kivbuild {

// What the build files may call things. A package, module or target name
// becomes a file or directory name, so it may be any word that one can be
// (format-test, 3d, "my lib"); only where it also becomes a C++ symbol (the
// glue of an executable or testable item) must it be an identifier.
class Names {
public:
    Names() = delete;

    // Letters, digits and underscores, not starting with a digit.
    static bool IsIdentifier(const std::string& name);
    // Why name cannot name a package, module or target ("" when it can):
    // it must not be empty, "." or "..", nor hold "/", ":" or a control
    // character, since it becomes one component of a path and "::" joins
    // the parts of a qualified name.
    static std::string Problem(const std::string& name);
    // Whether name matches pattern, in which each "*" stands for any run of
    // characters, the empty one included.
    static bool Matches(const std::string& pattern, const std::string& name);
    // The first part of a qualified name (a::b::c) that is not an
    // identifier, "" when all are.
    static std::string FirstNonIdentifierPart(const std::string& qualified);
};

}  // namespace kivbuild

#endif
