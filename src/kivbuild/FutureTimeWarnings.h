#ifndef KIVBUILD_FUTURETIMEWARNINGS_H
#define KIVBUILD_FUTURETIMEWARNINGS_H

#include <string>

namespace kivbuild {

// A file dated after the current time (a skewed clock, a copy from another
// machine) stays newer than every object made from it, so its modules
// compile on every run. The user is told on the console, once per file and
// run however many modules depend on it, also while the build is logged.
class FutureTimeWarnings {
public:
    FutureTimeWarnings() = delete;

    // Warns about path unless it was named before in this run.
    static void Warn(const std::string& path);
};

}  // namespace kivbuild

#endif
