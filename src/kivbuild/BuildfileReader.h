#ifndef KIVBUILD_BUILDFILEREADER_H
#define KIVBUILD_BUILDFILEREADER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivbuild/BuildfileCache.h"

namespace kivbuild {

class Preprocessor;

// Where a build keeps the preprocessed build files; in build/, so that it
// goes with the build's other files.
extern const char* const BUILDFILE_CACHE_FILE;

// Gets the preprocessed text of the build files to the parser: from the
// cache file when nothing that cpp reads or looks for has changed since it
// was written, else from cpp, run over several build files at once.
class BuildfileReader {
public:
    // What takes the text: the parser, a chunk at a time.
    typedef std::function<void(const char* data, int size)> Parse;

    explicit BuildfileReader(std::string cacheFile = BUILDFILE_CACHE_FILE);

    // Macros for cpp, NAME or NAME=VALUE each, given to every run; they are
    // part of what the kept text depends on.
    void SetDefinitions(std::vector<std::string> definitions);

    // Hands the text of every build file, in order and in chunks, to
    // parse; false when a preprocessor run failed.
    bool Read(const std::vector<std::string>& buildfiles, const Parse& parse);
    // Writes the cache file from the last Read, unless that text came from
    // it and it is still there, or could not be trusted. Meant for a read
    // that the parser found free of errors.
    void SaveCache();

private:
    void FeedCachedText(const Parse& parse) const;
    // A preprocessor with the definitions.
    std::unique_ptr<Preprocessor> NewPreprocessor() const;
    // Runs cpp over the build files of mCache.mEntries, filling in their
    // text and, where it can be trusted, the files each run read.
    bool Preprocess(const Parse& parse);
    // Asks cpp for its search path unless the cache knows it; false when
    // cpp gave no answer.
    bool KnowSearchPath();

    std::string mCacheFile;
    std::vector<std::string> mDefinitions;
    BuildfileCache mCache;
    // Whether mCache holds a complete, trustworthy read.
    bool mCacheUsable;
    // Whether the cache file held mCache when it was read.
    bool mCacheStored;
};

}  // namespace kivbuild

#endif
