/*
 * Turns a factory function into an exit status: 1 for a null object, otherwise Run's result.
 */
#include "kiv/KProcess.h"

#include <iostream>

namespace kiv {

int KIV__StartProcess(KProcessPtr (*makeProcess)(), int argc, char** argv) {
    KProcessPtr process = makeProcess();
    if (!process) {
        std::cerr << "kiv: the program did not create its process object\n";
        return 1;
    }
    return process->Run(argc, argv);
}

}  // namespace kiv
