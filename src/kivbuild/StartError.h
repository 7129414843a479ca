#ifndef KIVBUILD_STARTERROR_H
#define KIVBUILD_STARTERROR_H

#include <stdexcept>
#include <string>

namespace kivbuild {

// A tool that could not be started at all: not found on PATH, not
// executable, or its interpreter missing. Nothing it would have made can be
// made by trying again, so the run stops with one message that names the
// program, the system's reason and what to check:
// "kivbuild: cannot run c++: No such file or directory (is a C++ compiler
// installed and on PATH?)".
class StartError : public std::runtime_error {
public:
    StartError(const std::string& program, int errorNumber);

    // The message, without a line break.
    static std::string Describe(const std::string& program, int errorNumber);
};

}  // namespace kivbuild

#endif
