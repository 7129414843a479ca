#ifndef KIVBUILD_RUNNER_H
#define KIVBUILD_RUNNER_H

#include <string>

#include "kivbuild/Compiler.h"

namespace kivbuild {

// Runs the children of a build for the Builder, several at once. The
// Builder decides what starts and when; a runner only starts, waits and
// passes interrupts on, so tests can put a scripted one in its place.
class Runner {
public:
    struct Finished {
        int id = -1;
        int status = -1;     // 0 for success; 128 + n for a child killed by n
        std::string output;  // standard output and error, together
    };

    virtual ~Runner();
    // Starts command under id. False, with the reason in error, when it
    // cannot be started.
    virtual bool Start(int id, const Compiler::Command& command,
                       std::string& error) = 0;
    // Waits for one started command to end. False when an interrupt
    // arrived first.
    virtual bool WaitForOne(Finished& finished) = 0;
    // The interrupt (a signal number) that has arrived, or 0.
    virtual int Interrupt() = 0;
    // Sends signal to every command still running.
    virtual void PassOn(int signal) = 0;
};

}  // namespace kivbuild

#endif
