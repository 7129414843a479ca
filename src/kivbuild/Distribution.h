#ifndef KIVBUILD_DISTRIBUTION_H
#define KIVBUILD_DISTRIBUTION_H

#include <string>
#include <vector>

namespace kivbuild {

class Binary;

// The source and the binary distribution of a project, named after the
// directory of the project root (NAME) and packed by the system's tar:
//
// - sourcedist/NAME-src.tar.gz holds NAME/src/ and NAME/KivBuildfile,
//   everything a build needs and nothing a build makes;
// - bindist/NAME/ holds the programs, libraries and published headers laid
//   out as below an installation prefix (bin/, lib/, include/), with
//   install.sh and uninstall.sh, and bindist/NAME.tar.gz holds bindist/NAME/
//   as NAME/.
class Distribution {
public:
    Distribution() = delete;

    static bool MakeSource();
    // The targets must have been built.
    static bool MakeBinary(const std::vector<Binary*>& targets);
    // Deletes the install scripts and both distribution directories,
    // printing "Deleting '<path>'" for each that is there; false if one was
    // left behind.
    static bool Clean();
    // The name of the project root's directory.
    static std::string ProjectName();
};

}  // namespace kivbuild

#endif
