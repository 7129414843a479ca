/*
 * Holds each started command in a map under the caller's id until WaitForOne reports its end. An
 * id must stay unique while its child runs, since storing a second Process under it destroys the
 * first. PassOn only signals, so the children still have to be collected afterwards.
 */
#include "kivbuild/ProcessRunner.h"

#include <vector>

namespace kivbuild {

bool ProcessRunner::Start(int id, const Compiler::Command& command,
                          std::string& error) {
    std::unique_ptr<Process> process = std::make_unique<Process>();
    if (!process->Start(command)) {
        error = process->Output();
        return false;
    }
    mRunning[id] = std::move(process);
    return true;
}

bool ProcessRunner::WaitForOne(Finished& finished) {
    std::vector<Process*> running;
    for (auto& entry : mRunning) running.push_back(entry.second.get());
    Process* ended = Process::WaitForAny(running);
    // No timeout is passed, so null means an interrupt; the children stay registered.
    if (!ended) return false;
    for (auto entry = mRunning.begin(); entry != mRunning.end(); ++entry) {
        if (entry->second.get() != ended) continue;
        finished.id = entry->first;
        finished.status = ended->Wait();
        finished.output = ended->Output();
        mRunning.erase(entry);
        break;
    }
    return true;
}

int ProcessRunner::Interrupt() { return Process::InterruptSignal(); }

void ProcessRunner::PassOn(int signal) {
    for (auto& entry : mRunning) entry.second->SendSignal(signal);
}

}  // namespace kivbuild
