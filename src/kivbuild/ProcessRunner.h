#ifndef KIVBUILD_PROCESSRUNNER_H
#define KIVBUILD_PROCESSRUNNER_H

#include <map>
#include <memory>

#include "kivbuild/Process.h"
#include "kivbuild/Runner.h"

namespace kivbuild {

// The runner of a real build: every command a child process, whose output
// is collected on a pipe of its own while all of them are waited for at once.
class ProcessRunner : public Runner {
public:
    bool Start(int id, const Compiler::Command& command,
               std::string& error) override;
    bool WaitForOne(Finished& finished) override;
    int Interrupt() override;
    void PassOn(int signal) override;

private:
    std::map<int, std::unique_ptr<Process>> mRunning;
};

}  // namespace kivbuild

#endif
