/*
 * Finds the project root from path strings and a few file system checks. Find builds the chain of
 * directories from start up to "/" and searches it nearest first, preferring a project whose src/
 * contains start over start itself.
 */
#include "kivbuild/ProjectRoot.h"

#include <vector>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

namespace {

const char* const BUILDFILE_NAME = "KivBuildfile";

std::string Join(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// start, then each directory above it up to "/".
std::vector<std::string> Chain(const std::string& start) {
    std::vector<std::string> chain;
    std::string directory = start;
    // "/a/b//" becomes "/a/b", while "/" stays.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    for (;;) {
        chain.push_back(directory);
        if (directory == "/") return chain;
        std::string::size_type slash = directory.rfind('/');
        // Needs an absolute path: without a slash, directory would never shrink to "/".
        directory = slash == 0 ? "/" : directory.substr(0, slash);
    }
}

bool IsWithin(const std::string& path, const std::string& directory) {
    // The added slash keeps "/p/src2" from counting as inside "/p/src".
    return path == directory ||
           path.compare(0, directory.size() + 1, directory + "/") == 0;
}

}  // namespace

bool ProjectRoot::IsProject(const std::string& directory) {
    return Filesystem::Exists(Join(directory, BUILDFILE_NAME)) ||
           Filesystem::TreeHolds(Join(directory, "src"), BUILDFILE_NAME);
}

std::string ProjectRoot::Find(const std::string& start) {
    std::vector<std::string> chain = Chain(start);
    // From "/p/src/a", "/p/src" is passed over unless it has a src/ holding start, and "/p" is
    // taken if it is a project.
    for (size_t i = 1; i < chain.size(); ++i)
        if (IsWithin(chain[0], Join(chain[i], "src")) && IsProject(chain[i]))
            return chain[i];
    if (Filesystem::Exists(Join(chain[0], "src")) ||
        Filesystem::Exists(Join(chain[0], BUILDFILE_NAME)))
        return chain[0];
    for (size_t i = 1; i < chain.size(); ++i)
        if (IsProject(chain[i])) return chain[i];
    return chain[0];
}

}  // namespace kivbuild
