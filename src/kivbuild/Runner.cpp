#include "kivbuild/Runner.h"

namespace kivbuild {

Runner::~Runner() {}

}  // namespace kivbuild
