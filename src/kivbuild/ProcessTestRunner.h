#ifndef KIVBUILD_PROCESSTESTRUNNER_H
#define KIVBUILD_PROCESSTESTRUNNER_H

#include <map>
#include <memory>
#include <string>

#include "kivbuild/Process.h"
#include "kivbuild/TestRunner.h"

namespace kivbuild {

// The runner of a real test run: every test a child process in a process
// group of its own, with TMPDIR set to a new directory in the system's
// temporary directory that is removed with everything in it once the test
// has ended; a test that names no directory of its own works there too.
class ProcessTestRunner : public TestRunner {
public:
    ~ProcessTestRunner() override;

    bool Start(int id, const TestCase& test, std::string& error) override;
    bool WaitForOne(Clock::time_point deadline, Ended& ended) override;
    void Kill(int id) override;
    void PassOn(int signal) override;
    int Interrupt() override;
    Clock::time_point Now() override;

private:
    struct Running {
        std::unique_ptr<Process> process;
        std::string temporaryDirectory;
    };

    std::map<int, Running> mRunning;
};

}  // namespace kivbuild

#endif
