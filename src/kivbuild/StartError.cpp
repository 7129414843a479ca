/*
 * Builds the one-line message of a program that failed to start, joining the system's reason with
 * a hint looked up by file name. Describe is static because the constructor needs its text for the
 * base class, before the object itself exists.
 */
#include "kivbuild/StartError.h"

#include <cstring>

namespace kivbuild {

namespace {

// What to check, by the program's file name. The toolchain's programs are
// started by these plain names.
const struct {
    const char* program;
    const char* hint;
} HINTS[] = {
    {"c++", "is a C++ compiler installed and on PATH?"},
    {"cpp", "is the C preprocessor installed and on PATH?"},
    {"dlltool", "are the MinGW-w64 binutils installed and on PATH?"},
    {"dllwrap", "are the MinGW-w64 binutils installed and on PATH?"},
};

std::string HintFor(const std::string& program) {
    // "/usr/bin/c++" gives "c++". Without a slash rfind returns npos, and npos + 1 wraps to 0,
    // which keeps the whole name.
    std::string name = program.substr(program.rfind('/') + 1);
    for (const auto& entry : HINTS)
        if (name == entry.program) return entry.hint;
    return "is " + name + " installed and on PATH?";
}

}  // namespace

StartError::StartError(const std::string& program, int errorNumber)
    : std::runtime_error(Describe(program, errorNumber)) {}

std::string StartError::Describe(const std::string& program, int errorNumber) {
    return "kivbuild: cannot run " + program + ": " +
           std::strerror(errorNumber) + " (" + HintFor(program) + ")";
}

}  // namespace kivbuild
