#ifndef KIVBUILD_COMPILATIONDATABASE_H
#define KIVBUILD_COMPILATIONDATABASE_H

#include <string>
#include <vector>

#include "kivbuild/Compiler.h"

namespace kivbuild {

// clangd looks for it in "build" below every directory above a source.
extern const char* const COMPILATION_DATABASE_FILE;

// The compile commands of a build in the JSON form that clangd and other
// tools read: an array of objects with "directory", "arguments", "file" and
// "output", in the order added.
//
// Strings are written as JSON wants them: a quote and a backslash escaped,
// control characters (0x00 to 0x1f) as \u00XX, well-formed UTF-8 as it is.
// A byte that does not start a well-formed UTF-8 sequence (a stray
// continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a sequence cut short) becomes one \ufffd: such a path cannot be
// named in JSON at all, and the file must stay readable for every other
// entry.
class CompilationDatabase {
public:
    struct Entry {
        std::string directory;  // absolute
        Compiler::Command arguments;
        std::string file;
        std::string output;
    };

    // A project's database holds tens of thousands of entries, and most
    // builds only compare it with the one written last: they are kept in
    // one string, as they are, and written as JSON only for Text.
    void Add(const Entry& entry);
    void Add(const std::string& directory, const Compiler::Command& arguments,
             const std::string& file, const std::string& output);
    std::string Text() const;
    // A short text that changes whenever an entry does.
    std::string Fingerprint() const;
    // Written atomically, so that a tool reading it meanwhile finds a whole
    // database, old or new.
    bool Save(const std::string& path) const;

private:
    // Each entry's directory, file, output, the count of its arguments and
    // the arguments, every one after its length, in pieces of about 64 kB
    // that hold whole entries: one string grown to megabytes would be copied
    // each time it doubled and keep up to twice the room it needs.
    std::vector<std::string> mPieces;
    std::size_t mBytes = 0;
    std::size_t mSize = 0;
};

}  // namespace kivbuild

#endif
