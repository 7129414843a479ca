#include "kivbuild/BuildMemory.h"

#include "kivbuild/Filesystem.h"

namespace kivbuild {

// A missing or damaged file only means that what it held is made again.
BuildMemory::BuildMemory() {
    record.Load();
    dependencies.Load();
    // Taken before any file is looked at for this build.
    Timestamp moment = Filesystem::FileSystemTime();
    record.Files().SetMoment(moment);
    dependencies.SetMoment(moment);
}

}  // namespace kivbuild
