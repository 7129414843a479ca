/*
 * Keeps the paths already warned about in one process-wide set, whose insert result decides
 * whether the console line is written.
 */
#include "kivbuild/FutureTimeWarnings.h"

#include <set>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

namespace {

std::set<std::string> gWarned;

}  // namespace

void FutureTimeWarnings::Warn(const std::string& path) {
    if (!gWarned.insert(path).second) return;
    Filesystem::WriteConsoleError("kivbuild: warning: " + path +
                                  " has a modification time in the future\n");
}

}  // namespace kivbuild
