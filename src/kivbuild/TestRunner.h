#ifndef KIVBUILD_TESTRUNNER_H
#define KIVBUILD_TESTRUNNER_H

#include <chrono>
#include <string>

#include "kivbuild/TestCase.h"

namespace kivbuild {

// Runs the processes of a test run for TestRun, several at once, each in a
// fresh temporary directory of its own. TestRun decides what starts, and
// when a test has run too long; a runner only starts, waits, kills and
// passes interrupts on, so that tests can put a scripted one with a clock
// of its own in its place.
class TestRunner {
public:
    typedef std::chrono::steady_clock Clock;

    struct Ended {
        int id = -1;
        int status = -1;     // 0 for success; 128 + n for one killed by n
        std::string output;  // standard output and error, together
    };

    virtual ~TestRunner();
    // Starts test under id. False, with the reason in error, when it
    // cannot be started.
    virtual bool Start(int id, const TestCase& test, std::string& error) = 0;
    // Waits for a started test to end, at most until deadline. False when
    // the deadline passed or an interrupt arrived first.
    virtual bool WaitForOne(Clock::time_point deadline, Ended& ended) = 0;
    // Ends the test and everything it started at once; WaitForOne still
    // reports its end.
    virtual void Kill(int id) = 0;
    // Sends signal to every test still running, and what they started.
    virtual void PassOn(int signal) = 0;
    // The interrupt (a signal number) that has arrived, or 0.
    virtual int Interrupt() = 0;
    virtual Clock::time_point Now() = 0;
};

}  // namespace kivbuild

#endif
