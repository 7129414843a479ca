#include "kivbuild/Fingerprint.h"

namespace kivbuild {

Fingerprint Fingerprint::Of(const Disk::Status& status) {
    Fingerprint fingerprint;
    fingerprint.modified = status.modified;
    fingerprint.size = status.size;
    fingerprint.inode = status.inode;
    fingerprint.device = status.device;
    fingerprint.changed = status.changed;
    return fingerprint;
}

bool Fingerprint::operator==(const Fingerprint& other) const {
    return modified == other.modified && size == other.size &&
           inode == other.inode && device == other.device &&
           changed == other.changed;
}

// The change time moves on every write too, so it is never older than the
// modification time of the same write.
bool Fingerprint::IsRacy(Timestamp moment) const {
    return modified >= moment || changed >= moment;
}

}  // namespace kivbuild
