#include "kivbuild/Buildable.h"

namespace kivbuild {

Buildable::~Buildable() {}

int Buildable::FoldBuildResult(int folded, int result) {
    if (result == BUILT || result == FAILED) return result;
    return folded;
}

}  // namespace kivbuild
