#include "kivbuild/Disk.h"

namespace kivbuild {

Disk::~Disk() {}

}  // namespace kivbuild
