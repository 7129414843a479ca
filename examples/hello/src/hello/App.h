#ifndef HELLO_APP_H
#define HELLO_APP_H

#include "kiv/KProcess.h"

namespace hello {

// The example program. kivbuild's generated glue calls New() to start it
// and Test() for its self-test, because its module is marked executable
// and testable.
class App : public kiv::KProcess {
public:
    static kiv::KProcessPtr New();
    static bool Test();

    int Run(int argc, char** argv) override;
};

}  // namespace hello

#endif
