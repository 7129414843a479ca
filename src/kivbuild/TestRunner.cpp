#include "kivbuild/TestRunner.h"

namespace kivbuild {

TestRunner::~TestRunner() {}

}  // namespace kivbuild
