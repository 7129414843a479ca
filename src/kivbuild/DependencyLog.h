#ifndef KIVBUILD_DEPENDENCYLOG_H
#define KIVBUILD_DEPENDENCYLOG_H

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivbuild/Fingerprint.h"
#include "kivbuild/LogFile.h"

namespace kivbuild {

extern const char* const DEPENDENCY_LOG_FILE;

// The lists of files the compiler's dependency files name, each kept with
// the fingerprint its dependency file had when it was read, so that a build
// with nothing to do reads no dependency file, as ninja's deps log does.
// Every path is written once and named by its number after that: the system
// headers stand in thousands of lists.
//
// A LogFile with the version line "kivbuild dependencies 2" and lines
//     p NUMBER PATH
//     d FILE MODIFIED SIZE INODE DEVICE CHANGED RACY(0 or 1) [NUMBER]...
// a path's number, and a dependency file (by number) with its fingerprint
// and the numbers of what it names. A list whose line or whose paths' lines
// were damaged is not known: its dependency file is read again.
class DependencyLog {
public:
    // The files of a list, each by its number (Path).
    typedef std::vector<std::uint32_t> Numbers;

    explicit DependencyLog(const std::string& path = DEPENDENCY_LOG_FILE);

    // False, with nothing known, when the file is missing or not of this
    // version.
    bool Load();
    // Writes the file anew when Load found it missing, damaged, of another
    // version or mostly made of lines that later ones replaced (the first
    // Flush does so too).
    bool Compact();
    // Adds the lists set since the last Flush to the file, in one write.
    bool Flush();

    // The moment on the project's file-system clock before which a
    // dependency file's times must lie for its list to be trusted by its
    // fingerprint at the next run (see HashStore); until it is given,
    // none is.
    void SetMoment(Timestamp moment) { mMoment = moment; }

    // The list recorded for dependencyFile while it has the fingerprint
    // given, unless that fingerprint was racy.
    bool Find(const std::string& dependencyFile, const Fingerprint& fingerprint,
              std::vector<std::string>& out) const;
    // Keeps files as the list of dependencyFile, read with fingerprint;
    // returns it by number (Path).
    const Numbers& Set(const std::string& dependencyFile,
                       const Fingerprint& fingerprint,
                       const std::vector<std::string>& files);
    // As Find, with the files by number (Path), without a copy of them.
    const Numbers* FindNumbers(const std::string& dependencyFile,
                               const Fingerprint& fingerprint) const;
    const std::string& Path(std::size_t number) const { return mPaths[number]; }

private:
    struct Entry {
        Fingerprint fingerprint;
        bool racy = false;
        Numbers files;
    };

    std::uint32_t Number(const std::string& path);
    // The number of a path known, or none (UINT32_MAX).
    std::uint32_t Known(std::string_view path) const;
    std::uint32_t Add(std::string path);
    bool ReadLine(LogFile::Fields& fields, std::vector<std::uint32_t>& numbers);
    std::vector<std::string> EntryLine(
        std::uint32_t dependencyFile, const Entry& entry,
        const std::vector<std::uint32_t>& renumber) const;

    LogFile mFile;
    bool mCompacted = false;
    // Every path once: tens of thousands of them, the headers of a large
    // project. The numbers look them up in place, since a deque keeps its
    // elements where they are; the lists are kept by their dependency
    // file's number.
    std::deque<std::string> mPaths;
    std::unordered_map<std::string_view, std::uint32_t> mNumbers;
    std::unordered_map<std::uint32_t, Entry> mEntries;
    Timestamp mMoment = 0;
    // Whether the file's numbers differ from this object's.
    bool mRenumbered = false;
    // The numbers of a list as its line holds them, while it is read.
    std::vector<std::uint64_t> mListed;
};

}  // namespace kivbuild

#endif
