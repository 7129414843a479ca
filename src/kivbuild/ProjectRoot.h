#ifndef KIVBUILD_PROJECTROOT_H
#define KIVBUILD_PROJECTROOT_H

#include <string>

namespace kivbuild {

// Where a run works when it is started somewhere in a project, as make -C
// or cargo do it from below a manifest: a build started in src/ or in one
// of its packages must not take src/KivBuildfile for a root build file,
// nor litter src/ with bin/, build/ and lib/.
class ProjectRoot {
public:
    ProjectRoot() = delete;

    // The root for a run started in start (an absolute path):
    // - the nearest directory above start whose src/ start lies in, if it is
    //   a project (a root KivBuildfile, or src/ holding a build file);
    // - else start itself, if it has a src/ or a root KivBuildfile;
    // - else the nearest project above it (started in bin/ or build/);
    // - else start, where the run then finds no build file.
    static std::string Find(const std::string& start);
    // Whether directory is a project: it has a root KivBuildfile, or a
    // build file somewhere below its src/.
    static bool IsProject(const std::string& directory);
};

}  // namespace kivbuild

#endif
