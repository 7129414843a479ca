#ifndef KIVBUILD_FINGERPRINT_H
#define KIVBUILD_FINGERPRINT_H

#include <cstdint>

#include "kivbuild/Disk.h"

namespace kivbuild {

// What one stat tells about a file without reading it: while all of it is
// the same, the file is taken to hold the same bytes. A file restored with
// an older time, or replaced by another with the same time (a symbolic link
// switched, an archive unpacked), still differs in its inode or its change
// time, which no program can set.
struct Fingerprint {
    Timestamp modified = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    Timestamp changed = 0;

    static Fingerprint Of(const Disk::Status& status);

    bool operator==(const Fingerprint& other) const;
    bool operator!=(const Fingerprint& other) const {
        return !(*this == other);
    }
    // Whether the file may still change within the same tick of its file
    // system's clock as the moment given, which such a change would not
    // move: a file written at or after that moment cannot be trusted by
    // its fingerprint alone.
    bool IsRacy(Timestamp moment) const;
};

}  // namespace kivbuild

#endif
