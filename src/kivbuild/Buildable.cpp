#include "kivbuild/Buildable.h"

namespace kivbuild {

Buildable::~Buildable() {}

}  // namespace kivbuild
