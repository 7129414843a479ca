/*
 * Runs tests as child processes, each paired in a map with the temporary directory made for it.
 * Start fills an entry and WaitForOne removes it along with the directory, while Kill and PassOn
 * only send signals. A killed test is therefore still reported through WaitForOne like one that
 * ended by itself.
 */
#include "kivbuild/ProcessTestRunner.h"

#include <signal.h>

#include <vector>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

namespace {

// The value of a variable of this program's environment, "" when unset.
std::string InheritedVariable(const std::string& name) {
    std::string value;
    Process::GetVariable(name, value);
    return value;
}

}  // namespace

// Waits for each killed test before removing its directory, so that the test is no longer writing
// there.
ProcessTestRunner::~ProcessTestRunner() {
    for (auto& entry : mRunning) {
        entry.second.process->SendSignal(SIGKILL);
        entry.second.process->Wait();
        Filesystem::RemoveTemporaryDirectory(entry.second.temporaryDirectory);
    }
}

// The test's variables name TMPDIR and each other, in their order, and
// otherwise what this program inherited.
bool ProcessTestRunner::Start(int id, const TestCase& test,
                              std::string& error) {
    std::string directory = Filesystem::MakeTemporaryDirectory("kivbuild-test");
    if (directory.empty()) {
        error = "Cannot make a temporary directory for " + test.name + "\n";
        return false;
    }
    std::map<std::string, std::string> own = {{"TMPDIR", directory}};
    auto lookup = [&](const std::string& name) {
        auto found = own.find(name);
        // A variable that refers to itself is not yet in own, so it extends the inherited value;
        // one defined later in the test also still gives its inherited value.
        return found != own.end() ? found->second : InheritedVariable(name);
    };
    std::unique_ptr<Process> process = std::make_unique<Process>();
    process->SetEnvironment("TMPDIR", directory);
    for (const auto& variable : test.environment) {
        std::string value = TestCase::ExpandVariables(variable.second, lookup);
        own[variable.first] = value;
        process->SetEnvironment(variable.first, value);
    }
    process->SetWorkingDirectory(test.directory.empty() ? directory
                                                        : test.directory);
    if (!process->Start(test.command)) {
        error = process->Output();
        // The directory is not in mRunning yet, so nothing else would remove it.
        Filesystem::RemoveTemporaryDirectory(directory);
        return false;
    }
    mRunning[id] = {std::move(process), directory};
    return true;
}

bool ProcessTestRunner::WaitForOne(Clock::time_point deadline, Ended& ended) {
    std::vector<Process*> running;
    for (auto& entry : mRunning) running.push_back(entry.second.process.get());
    int timeoutMs = -1;
    if (deadline != Clock::time_point::max()) {
        // Rounded up so that the wait does not end before the deadline: 0.4 ms left becomes 1,
        // where truncation would give 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 Clock::now());
        // A deadline already passed gives 0, which polls once; a negative number such as -1 would
        // mean waiting without limit.
        timeoutMs = static_cast<int>(std::max<long long>(0, left.count()));
    }
    Process* process = Process::WaitForAny(running, timeoutMs);
    if (!process) return false;
    for (auto entry = mRunning.begin(); entry != mRunning.end(); ++entry) {
        if (entry->second.process.get() != process) continue;
        ended.id = entry->first;
        ended.status = process->Wait();
        ended.output = process->Output();
        Filesystem::RemoveTemporaryDirectory(entry->second.temporaryDirectory);
        mRunning.erase(entry);
        break;
    }
    return true;
}

void ProcessTestRunner::Kill(int id) {
    auto found = mRunning.find(id);
    // An id that has already ended is ignored.
    if (found != mRunning.end()) found->second.process->SendSignal(SIGKILL);
}

void ProcessTestRunner::PassOn(int signal) {
    for (auto& entry : mRunning) entry.second.process->SendSignal(signal);
}

int ProcessTestRunner::Interrupt() { return Process::InterruptSignal(); }

TestRunner::Clock::time_point ProcessTestRunner::Now() { return Clock::now(); }

}  // namespace kivbuild
