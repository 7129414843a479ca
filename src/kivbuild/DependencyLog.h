#ifndef KIVBUILD_DEPENDENCYLOG_H
#define KIVBUILD_DEPENDENCYLOG_H

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

extern const char* const DEPENDENCY_LOG_FILE;

// The lists of files the compiler's dependency files name, kept in one
// file with the time each dependency file had, so that a build with
// nothing to do reads no dependency file, as ninja's deps log does. Every
// path is written once and named by its number after that: the system
// headers stand in thousands of lists.
//
// The file is "kivbuild dependencies 1 " and the 16-digit checksum of the
// rest (Checksum), a line feed, then lines
//     p LENGTH:PATH          the next path's number is the count so far
//     d FILE TIME NUMBER...  a dependency file (by number), its time in
//                            nanoseconds, and the numbers of what it names
// A damaged, cut-short or foreign file is not used: every dependency file
// is then read again.
class DependencyLog {
public:
    // False, with nothing known, when the file is missing or not whole.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    bool Changed() const;

    // The list recorded for dependencyFile while it has the time given.
    bool Find(const std::string& dependencyFile, Timestamp time,
              std::vector<std::string>& out) const;
    void Set(const std::string& dependencyFile, Timestamp time,
             const std::vector<std::string>& files);
    void Forget(const std::string& dependencyFile);

private:
    struct Entry {
        Timestamp time = 0;
        std::vector<std::size_t> files;
    };

    std::size_t Number(const std::string& path);
    bool Parse(const std::string& body);

    std::vector<std::string> mPaths;
    std::unordered_map<std::string, std::size_t> mNumbers;
    std::map<std::string, Entry> mEntries;
    bool mChanged = true;
};

}  // namespace kivbuild

#endif
