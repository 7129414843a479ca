#include <cstdlib>

#include "kivbuild/Filesystem.h"
#include "kivbuild/KivBuild.h"
#include "kivbuild/RunContext.h"

int main(int argc, char** argv) {
    kivbuild::RunContext run;
    // A run looks at each file's time once: the whole plan is made before
    // the first child starts.
    kivbuild::Filesystem::StatCache statCache;
    // What the run kept (the model, the record, the stat cache) goes with
    // the process: freeing a large project's piece by piece would cost a
    // build with nothing to do a tenth of its time. std::exit leaves the
    // objects of this function as they are and flushes the output.
    std::exit(kivbuild::KivBuild::Main(argc, argv));
}
