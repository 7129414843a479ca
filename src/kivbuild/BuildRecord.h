#ifndef KIVBUILD_BUILDRECORD_H
#define KIVBUILD_BUILDRECORD_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"

namespace kivbuild {

extern const char* const BUILD_RECORD_FILE;

// What the program made in earlier runs: for every output (object, program,
// library) the command that made it, the output's time when that step
// finished and how long the step took. A later run compares commands, so
// that a changed flag rebuilds what it affects, and clean removes what the
// record lists.
//
// The file is text: the line "kivbuild record 1", then one line per output,
//     checksum TAB output TAB time TAB duration [TAB argument]...
// time in nanoseconds, duration in milliseconds, both decimal; in the output
// and the arguments a backslash, tab, line feed, carriage return and NUL are
// written as \\ \t \n \r \0, every other byte as it is. The checksum, 16
// lower-case hex digits, is the 64-bit FNV-1a hash of the bytes after its
// tab up to the line feed, so that a damaged line is dropped rather than
// read as another command or time.
class BuildRecord {
public:
    struct Entry {
        Compiler::Command command;  // the step that made the output
        Timestamp time = 0;         // the output's, when the step finished
        std::uint64_t durationMs = 0;
    };

    // Replaces the record with what the file holds. Whatever cannot be read
    // (a missing or damaged file, a damaged line, another version, a line
    // over MAX_LINE_LENGTH) is simply not known; false when the file could
    // not be read or is not of this version.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    // Whether the record differs from the file it was loaded from.
    bool Changed() const;

    // Null when nothing is known of output.
    const Entry* Find(const std::string& output) const;
    void Set(const std::string& output, const Compiler::Command& command,
             Timestamp time, std::uint64_t durationMs);
    void Forget(const std::string& output);
    // Every output known, in byte-wise order.
    std::vector<std::string> Outputs() const;
    // The file's contents.
    std::string Text() const;

    // What changed from before to after, for a line that explains a
    // rebuild ("-O2" became "-g", "-DX" added, "-DX" removed): the
    // arguments between the longest common beginning and end, at most
    // MAX_SHOWN_ARGUMENTS of each side. "" when the two are equal.
    static std::string Difference(const Compiler::Command& before,
                                  const Compiler::Command& after);

    // A longer line is not kept while it is read, so that a garbage file
    // costs bounded memory; an entry that long is not known after a reload.
    static const std::size_t MAX_LINE_LENGTH = std::size_t(16) * 1024 * 1024;
    static const std::size_t MAX_SHOWN_ARGUMENTS = 3;

private:
    void ReadLine(const std::string& line);

    std::map<std::string, Entry> mEntries;
    bool mChanged = true;
};

}  // namespace kivbuild

#endif
