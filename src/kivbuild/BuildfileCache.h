#ifndef KIVBUILD_BUILDFILECACHE_H
#define KIVBUILD_BUILDFILECACHE_H

#include <string>
#include <vector>

#include "kivbuild/ContentHash.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Fingerprint.h"
#include "kivbuild/Preprocessor.h"

namespace kivbuild {

// The preprocessed text of every build file together with everything that
// text depends on: the preprocessor program, its arguments, the variables
// of the environment it reads, every file it read (each with its
// fingerprint and the hash of its bytes) and whether each place it looked
// in for a named file held one. While none of them changed, the stored
// text is what cpp would print again.
class BuildfileCache {
public:
    struct Input {
        std::string path;
        Fingerprint fingerprint;
        ContentHash hash;
    };

    // A place where a named file was looked for, and whether one was there.
    struct Probe {
        std::string path;
        bool exists;
    };

    struct Entry {
        std::string buildfile;
        std::vector<std::string> arguments;
        // The build file itself first, then what it included.
        std::vector<Input> inputs;
        std::vector<Probe> probes;
        std::string text;
    };

    BuildfileCache();

    // Replaces the contents with those stored at path; false, leaving the
    // cache empty, when the file is missing, truncated or corrupt.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    // Whether mProgram, as found on disk now, and mEnvironment are program
    // and environment: then mSearchPath is still the program's answer. The
    // program is judged by its bytes, as the inputs are: a hard link made
    // to it (perf's build-id cache makes them) changes its stat only.
    bool SameProgram(const std::string& program,
                     const std::vector<std::string>& environment);
    // Whether the stored text stands for the build files and arguments of
    // expected (in that order) preprocessed by program in environment, as
    // found on disk now. An input whose fingerprint changed while its
    // bytes did not gets the new fingerprint, and Refreshed() tells so.
    bool IsCurrent(const std::string& program,
                   const std::vector<std::string>& environment,
                   const std::vector<Entry>& expected);
    // Whether IsCurrent renewed a fingerprint, so that the file on disk
    // holds an older form worth writing again.
    bool Refreshed() const { return mRefreshed; }

    // Keeps program as mProgram, with its fingerprint and the hash of its
    // bytes as they are now.
    void UseProgram(const std::string& program);

    Input mProgram;
    // As Preprocessor::Environment gives it.
    std::vector<std::string> mEnvironment;
    // The program's search path, when it was asked for.
    bool mSearchPathKnown;
    SearchPath mSearchPath;
    std::vector<Entry> mEntries;

private:
    bool InputUnchanged(Input& input);

    bool mRefreshed;
    // The file system's time, taken when IsCurrent first needs it.
    bool mNowKnown;
    Timestamp mNow;
};

}  // namespace kivbuild

#endif
