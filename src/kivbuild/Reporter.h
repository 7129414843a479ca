#ifndef KIVBUILD_REPORTER_H
#define KIVBUILD_REPORTER_H

#include <string>
#include <vector>

#include "kivbuild/BuildStates.h"
#include "kivbuild/Plan.h"

namespace kivbuild {

// Everything a build prints: the warnings of its plan before it starts,
// the progress lines on the console, the log with each child's messages under its item's line, the
// failed children's messages on the console's standard error, and on a
// terminal one status line at the bottom. Items are reported in plan order
// once they have ended, so the output is the same whatever the timing; with
// one job at a time it is what a one-at-a-time build printed as it went.
class Reporter {
public:
    // Where the reports go.
    class Output {
    public:
        virtual ~Output();
        virtual void Out(const std::string& text) = 0;    // standard output
        virtual void Log(const std::string& text) = 0;    // the log file
        virtual void Error(const std::string& text) = 0;  // console's stderr
    };

    // The real console: the log is standard error while it is redirected.
    class ConsoleOutput : public Output {
    public:
        void Out(const std::string& text) override;
        void Log(const std::string& text) override;
        void Error(const std::string& text) override;
    };

    struct Options {
        bool logged = false;      // messages go into the log, not the console
        bool echo = false;        // command lines are shown before their output
        bool statusLine = false;  // a live status line (on a terminal)
        int width = 80;           // of the terminal
        bool keepGoing = false;   // report every item, also after a failure
        bool explain = false;     // say on the console why each step runs
    };

    Reporter(Output& output, Options options);

    // The run of plan whose items states follows, as the Builder changes it.
    void Start(const Plan& plan, const BuildStates& states);
    void StepStarted(const Plan::Item& item);
    void StepFinished(const Plan::Item& item);
    // Prints the entries that are due, in plan order.
    void Update();
    // Prints what is left once nothing runs any more.
    void Finish();

private:
    void PrintEntry(const Plan::Entry& entry);
    void PrintItem(const Plan::Item& item);
    void PrintExplanations(const Plan::Item& item);
    void PrintLogged(const Plan::Item& item);
    void PrintOnConsole(const Plan::Item& item);
    void PrintLoggedCompile(const Plan::Step& step, const BuildStates::Step& ended);
    bool PrintLoggedLink(const BuildStates::Step& ended);
    void EraseStatus();
    void DrawStatus();

    Output& mOutput;
    Options mOptions;
    const Plan* mPlan;
    const BuildStates* mStates;
    size_t mNext;           // the first entry not yet reported
    bool mSilent;           // after a failure, only failures are reported
    size_t mTotal;
    size_t mFinished;
    std::vector<std::string> mRunning;  // names, in the order they started
    bool mStatusShown;
};

}  // namespace kivbuild

#endif
