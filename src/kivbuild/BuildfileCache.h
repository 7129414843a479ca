#ifndef KIVBUILD_BUILDFILECACHE_H
#define KIVBUILD_BUILDFILECACHE_H

#include <string>
#include <vector>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

// The preprocessed text of every build file together with everything that
// text depends on: the preprocessor program, its arguments and every file it
// read, each with its modification time. While none of them changed, the
// stored text is what cpp would print again.
class BuildfileCache {
public:
    struct Input {
        std::string path;
        Timestamp time;
    };

    struct Entry {
        std::string buildfile;
        std::vector<std::string> arguments;
        // The build file itself first, then what it included.
        std::vector<Input> inputs;
        std::string text;
    };

    BuildfileCache();

    // Replaces the contents with those stored at path; false, leaving the
    // cache empty, when the file is missing, truncated or corrupt.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    // Whether the stored text stands for the build files and arguments of
    // expected (in that order) preprocessed by program, as found on disk now.
    bool IsCurrent(const std::string& program,
                   const std::vector<Entry>& expected) const;

    std::string mProgram;
    Timestamp mProgramTime;
    std::vector<Entry> mEntries;
};

}  // namespace kivbuild

#endif
