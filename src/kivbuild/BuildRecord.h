#ifndef KIVBUILD_BUILDRECORD_H
#define KIVBUILD_BUILDRECORD_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivbuild/Compiler.h"
#include "kivbuild/ContentHash.h"
#include "kivbuild/HashStore.h"
#include "kivbuild/LogFile.h"

namespace kivbuild {

extern const char* const BUILD_RECORD_FILE;

// What the program made in earlier runs and what it knew of the files it
// read: for every output (object, program, library, and each file a step
// wrote beside it) the command that made it, the compiler driver's answer
// that chose the rules it was made with, a digest of the inputs it was made
// from, the hash of its bytes when it was made and how long the step took;
// for every file hashed, its fingerprint and hash (HashStore); and answers
// kept from earlier runs, each under everything it depends on.
//
// A LogFile with the version line "kivbuild record 2" and lines of these
// forms (hashes as ContentHash::Hex, or empty for none; numbers decimal):
//     o OUTPUT HASH INPUTS MACHINE DURATION_MS [ARGUMENT]...
//     x OUTPUT                                   nothing is known of OUTPUT
//     f PATH MODIFIED SIZE INODE DEVICE CHANGED HASH RACY(0 or 1)
//     k NAME VALUE [KEY]...
// The last line about an output, a path or a name stands.
class BuildRecord {
public:
    struct Entry {
        // The command as the record holds it (CommandText), kept so because
        // a build compares it with today's and hardly ever reads it; empty
        // for a file the step wrote beside its main output.
        std::string commandText;
        std::string machine;
        ContentHash inputs;  // none when not known
        ContentHash hash;
        std::uint64_t durationMs = 0;

        // The command's arguments.
        Compiler::Command Command() const;
        bool operator==(const Entry& other) const;
    };
    static std::string CommandText(const Compiler::Command& command);

    explicit BuildRecord(const std::string& path = BUILD_RECORD_FILE);

    // Replaces what is known with what the file holds. Whatever cannot be
    // read (a missing or damaged file, a damaged line, another version) is
    // simply not known; false when the file could not be read or is not of
    // this version.
    bool Load();
    // Writes the file anew when Load found it missing, damaged, of another
    // version, or, with the lines to add, made of many that later ones
    // replace (the first Flush does so too); the states of files that are
    // gone are left out. False when it could not be written.
    bool Compact();
    // Adds to the file what changed since the last Flush, in one write.
    bool Flush();

    // Null when nothing is known of output.
    const Entry* Find(const std::string& output) const;
    void Set(const std::string& output, const Entry& entry);
    void Forget(const std::string& output);
    // Every output known, in byte-wise order.
    std::vector<std::string> Outputs() const;

    HashStore& Files() { return mFiles; }
    const HashStore& Files() const { return mFiles; }

    // The value kept under name while key is the one it was kept with.
    bool FindAnswer(const std::string& name,
                    const std::vector<std::string>& key,
                    std::string& value) const;
    void KeepAnswer(const std::string& name,
                    const std::vector<std::string>& key,
                    const std::string& value);

    // What changed from before to after, for a line that explains a
    // rebuild ("-O2" became "-g", "-DX" added, "-DX" removed): the
    // arguments between the longest common beginning and end, at most
    // MAX_SHOWN_ARGUMENTS of each side. "" when the two are equal.
    static std::string Difference(const Compiler::Command& before,
                                  const Compiler::Command& after);

    static const std::size_t MAX_SHOWN_ARGUMENTS = 3;

private:
    struct Answer {
        std::vector<std::string> key;
        std::string value;
    };

    bool ReadLine(LogFile::Fields& fields);
    void AddLines(LogFile::Text& text) const;
    void AddFileLines();

    LogFile mFile;
    bool mCompacted = false;
    std::unordered_map<std::string, Entry> mEntries;
    HashStore mFiles;
    std::unordered_map<std::string, Answer> mAnswers;
};

}  // namespace kivbuild

#endif
