#ifndef KIVBUILD_MODULEFILES_H
#define KIVBUILD_MODULEFILES_H

#include <string>
#include <vector>

namespace kivbuild {

// The files a module is made of: a source, a header, or both, named like
// the module. Sources ending in .cpp, .cc or .cxx are C++, those ending in
// .c are C; headers end in .h, .hpp, .hh or .hxx. Where several exist for
// one name, the first in these orders counts, so a tree of .cpp and .h
// files is read as it always was.
class ModuleFiles {
public:
    // A module found in a directory, with the file names it is made of ("").
    struct Found {
        std::string name;
        std::string source;
        std::string header;
        // Why the files cannot make one module: two sources or two headers
        // of this name; "" when they can.
        std::string problem;
    };

    ModuleFiles() = delete;

    static const std::vector<std::string>& SourceExtensions();
    static const std::vector<std::string>& HeaderExtensions();
    static bool IsCSource(const std::string& path);
    // base with the first of extensions for which a file exists; "" when
    // there is none.
    static std::string FirstExisting(
        const std::string& base, const std::vector<std::string>& extensions);
    // The modules made of the files directly in directory, in byte-wise
    // order of their names; files of other kinds and hidden files are
    // passed over. False, with the reason in problem, when the directory
    // cannot be listed.
    static bool InDirectory(const std::string& directory,
                            std::vector<Found>& out, std::string& problem);
};

}  // namespace kivbuild

#endif
