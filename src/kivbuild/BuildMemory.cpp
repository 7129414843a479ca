#include "kivbuild/BuildMemory.h"

#include "kivbuild/Filesystem.h"

namespace kivbuild {

// A missing or damaged file only means that what it held is made again.
BuildMemory::BuildMemory() {
    record.Load();
    dependencies.Load();
    // A build looks at about every file the record keeps a hash of, and
    // about as many again beside them (dependency files, outputs, published
    // copies): room for them made at once, rather than a stat cache grown
    // to tens of thousands by rehashing, which walks every entry each time.
    Filesystem::ReserveStatCache(2 * record.Files().States().size());
    // Taken before any file is looked at for this build.
    Timestamp moment = Filesystem::FileSystemTime();
    record.Files().SetMoment(moment);
    dependencies.SetMoment(moment);
}

}  // namespace kivbuild
