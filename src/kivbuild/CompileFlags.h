#ifndef KIVBUILD_COMPILEFLAGS_H
#define KIVBUILD_COMPILEFLAGS_H

#include <string>
#include <vector>

namespace kivbuild {

// What a target, a package or a module adds to the compiles of the modules
// it holds: flags for every compile, flags for C++ compiles only, and
// directories to search for headers besides src/.
struct CompileFlags {
    std::vector<std::string> cflags;
    std::vector<std::string> cxxflags;
    // Relative to the project root, without "." components or a trailing
    // "/": "src/include".
    std::vector<std::string> includeDirectories;

    void Add(const CompileFlags& more);
    // Keeps path in the form described above; an absolute path stays one.
    void AddIncludeDirectory(const std::string& path);
    // The compiler's argument for one of includeDirectories:
    // "-I./src/include", "-I/opt/x/include".
    static std::string IncludeArgument(const std::string& directory);
};

}  // namespace kivbuild

#endif
