#ifndef KIVBUILD_BUILDMEMORY_H
#define KIVBUILD_BUILDMEMORY_H

#include "kivbuild/BuildRecord.h"
#include "kivbuild/DependencyLog.h"

namespace kivbuild {

// What earlier builds left in build/ for this one: the record and the
// dependency log, loaded and told the moment this build began on the
// project's file-system clock, before which a file's times must lie for its
// fingerprint to be trusted later. Nothing is written before the build
// writes its first lines (a build whose checks fail, and a dry run, write
// nothing).
struct BuildMemory {
    BuildMemory();

    BuildRecord record;
    DependencyLog dependencies;
};

}  // namespace kivbuild

#endif
