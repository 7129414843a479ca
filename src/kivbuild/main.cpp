#include "kivbuild/Filesystem.h"
#include "kivbuild/KivBuild.h"
#include "kivbuild/RunContext.h"

int main(int argc, char** argv) {
    kivbuild::RunContext run;
    // A run looks at each file's time once: the whole plan is made before
    // the first child starts.
    kivbuild::Filesystem::StatCache statCache;
    return kivbuild::KivBuild::Main(argc, argv);
}
