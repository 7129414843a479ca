#include <exception>
#include <iostream>

#include "kivbuild/Filesystem.h"
#include "kivbuild/KivBuild.h"

// Failures the program does not recover from (a program that cannot be
// started, a pipe that cannot be made, a copy that fails) arrive here as
// exceptions: the console gets its standard error back and the run ends
// with status 1 instead of aborting.
int main(int argc, char** argv) {
    // A run looks at each file's time once: the whole plan is made before
    // the first child starts.
    kivbuild::Filesystem::StatCache statCache;
    try {
        return kivbuild::KivBuild::Main(argc, argv);
    } catch (const std::exception& error) {
        kivbuild::Filesystem::RestoreStderr();
        std::cout.flush();
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
