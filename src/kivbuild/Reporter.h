#ifndef KIVBUILD_REPORTER_H
#define KIVBUILD_REPORTER_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kivbuild/BuildStates.h"
#include "kivbuild/Plan.h"
#include "kivbuild/StatusLine.h"

namespace kivbuild {

// Everything a build prints: the warnings of its plan before it starts,
// the progress lines on the console, the log with each child's messages
// under its item's line, the children's messages on the console's standard
// error after the line, and on a terminal one status line at the bottom.
// Items are reported in plan order once they have ended, so that standard
// output and the log are those of a one-at-a-time build whatever the
// timing. Only on a terminal (with the status line) a failure reaches the
// console the moment it ends, above the status line, while the log keeps
// the order. With -k the build ends by naming what failed and what was
// therefore not linked.
class Reporter {
public:
    // Where the reports go, and what they need to know of the console.
    class Output {
    public:
        virtual ~Output();
        virtual void Out(const std::string& text) = 0;    // standard output
        virtual void Log(const std::string& text) = 0;    // the log file
        virtual void Error(const std::string& text) = 0;  // console's stderr
        // The terminal's width in columns.
        virtual int Width();
        // A steady clock, in milliseconds from any start.
        virtual std::uint64_t Milliseconds();
    };

    // The real console: the log is standard error while it is redirected.
    // The width is read again after the window changed.
    class ConsoleOutput : public Output {
    public:
        ConsoleOutput();
        void Out(const std::string& text) override;
        void Log(const std::string& text) override;
        void Error(const std::string& text) override;
        int Width() override;
        std::uint64_t Milliseconds() override;

    private:
        int mWidth;  // 0 until read
    };

    struct Options {
        bool logged = false;      // messages go into the log, not the console
        bool echo = false;        // command lines are shown before their output
        bool statusLine = false;  // a live status line (on a terminal)
        bool keepGoing = false;   // report every item, also after a failure
        bool explain = false;     // say on the console why each step runs
    };

    Reporter(Output& output, Options options);

    // The run of plan whose items states follows, as the Builder changes it.
    void Start(const Plan& plan, const BuildStates& states);
    void StepStarted(const Plan::Item& item);
    void StepFinished(const Plan::Item& item);
    // An item ended without a step: it counts as done.
    void ItemEnded(const Plan::Item& item);
    // Prints the entries that are due, in plan order.
    void Update();
    // Prints what is left once nothing runs any more.
    void Finish();

private:
    // What an item's report writes, stream by stream in the order written.
    enum Stream { OUT, LOG, ERROR };
    typedef std::vector<std::pair<Stream, std::string>> Report;

    void PrintEntry(const Plan::Entry& entry);
    // The item's report, the console's part and the log's as asked.
    void PrintItem(const Plan::Item& item, bool console, bool log);
    void Explanations(const Plan::Item& item, Report& report) const;
    void Logged(const Plan::Item& item, Report& report) const;
    void OnConsole(const Plan::Item& item, Report& report) const;
    void LoggedCompile(const Plan::Step& step, const BuildStates::Step& ended,
                       Report& report) const;
    bool LoggedLink(const BuildStates::Step& ended, Report& report) const;
    // Counts the items that ended since the last look, and on a terminal
    // shows the failures among them at once.
    void TakeEnded();
    // With -k: what failed, and which targets were not linked because of it.
    void PrintKeepGoingSummary();
    void EraseStatus();
    void DrawStatus();

    Output& mOutput;
    Options mOptions;
    const Plan* mPlan;
    const BuildStates* mStates;
    size_t mNext;   // the first entry not yet reported
    bool mSilent;   // after a failure, only failures are reported
    size_t mTotal;  // items, as many as progress lines
    size_t mFinished;
    size_t mFailed;
    std::uint64_t mStartMs;
    // Items with steps running, in the order they started, and how many.
    std::vector<std::pair<const Plan::Item*, int>> mRunning;
    std::vector<const Plan::Item*> mEnded;  // a step ended since the last look
    std::set<const Plan::Item*> mCounted;
    std::set<const Plan::Item*> mShownEarly;  // failures shown as they ended
    StatusLine mStatus;
};

}  // namespace kivbuild

#endif
