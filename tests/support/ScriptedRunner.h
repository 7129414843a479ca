#ifndef KIVBUILD_TESTS_SCRIPTEDRUNNER_H
#define KIVBUILD_TESTS_SCRIPTEDRUNNER_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kivbuild/Runner.h"

namespace kivbuild_test {

class VirtualFileSystem;

// Which running command a wait ends: the one started first, the one started
// last, or the one whose name sorts last.
enum class Order { FIRST_STARTED, LAST_STARTED, BY_NAME };

// A runner for the build engine in-process. It ends commands in a chosen
// order; a command is named by its last argument, or by what it makes (its
// argument after "-o"). Commands named in mFailing
// end with status 1, those in mKilledBy as killed by their signal; once
// mInterruptAfter commands have ended, an interrupt arrives, and every
// command still running then ends as killed by it.
//
// Given a file-system stand-in it also plays the toolchain: a command reads
// its inputs when it starts, and when it ends writes the files named after
// "-o", "--output-def" and "--output-lib" (their text names the command and
// holds the bytes it read: the source and the headers it includes, or the
// objects it links) and after
// "-Wp,-MD," the dependency file that lists, one a line as the preprocessor
// writes it, the source after "-c" with every header it includes, found by
// its "#include \"...\"" lines beside the including file or in the
// command's "-I" directories (and by its "#include <...>" lines in those
// directories alone); a source, header
// or object that is missing fails the command. A
// failed or killed command leaves its outputs half written, as a compiler
// cut short does.
class ScriptedRunner : public kivbuild::Runner {
public:
    explicit ScriptedRunner(Order order = Order::FIRST_STARTED, VirtualFileSystem* disk = nullptr);

    bool Start(int id, const kivbuild::Compiler::Command& command, std::string& error) override;
    bool WaitForOne(Finished& finished) override;
    int Interrupt() override;
    void PassOn(int signal) override;

    // What each command that started was to make (its argument after "-o"),
    // in the order they started.
    std::vector<std::string> Made() const;

    std::set<std::string> mFailing;
    // Commands by name that die of a signal, with the signal.
    std::map<std::string, int> mKilledBy;
    // Commands by name that cannot start, with the reason they give.
    std::map<std::string, std::string> mUnstartable;
    std::map<std::string, std::string> mMessages;
    int mInterruptAfter = -1;
    std::vector<std::string> mStarted;
    // Every command that started, whole.
    std::vector<kivbuild::Compiler::Command> mCommands;
    std::size_t mMostAtOnce = 0;
    std::vector<int> mPassedOn;

private:
    struct Running {
        int id;
        kivbuild::Compiler::Command command;
        // What it read as it started, and the first input missing then.
        std::vector<std::string> read;
        std::string text;
        std::string missing;
    };

    std::vector<Running>::iterator Choose();
    // What the command reads on the stand-in: a compile's source and the
    // headers it includes, a link's objects; missing names the first that
    // is not there, which fails the command.
    std::vector<std::string> Inputs(const kivbuild::Compiler::Command& command,
                                    std::string& missing) const;
    // What the command writes, as the toolchain would.
    void WriteOutputs(const Running& running, bool whole);

    Order mOrder;
    VirtualFileSystem* mDisk;
    std::vector<Running> mRunning;
    std::size_t mEnded = 0;
    int mSignal = 0;
};

}  // namespace kivbuild_test

#endif
