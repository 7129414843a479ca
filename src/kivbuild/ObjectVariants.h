#ifndef KIVBUILD_OBJECTVARIANTS_H
#define KIVBUILD_OBJECTVARIANTS_H

#include <vector>

namespace kivbuild {

class Binary;

// Which object each module's compile writes. A module that every target
// linking it compiles alike keeps its one object, build/U.o; one that the
// targets compile with different flags gets one object per distinct set of
// flags, build/U-XXXXXXXX.o, so that each target links what its flags say
// and no build undoes another's. All targets of the build files count,
// whichever are built, so the names do not change with the selection.
class ObjectVariants {
public:
    ObjectVariants() = delete;

    static void Assign(const std::vector<Binary*>& targets);
};

}  // namespace kivbuild

#endif
