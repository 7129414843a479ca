#ifndef KIVBUILD_PROCESS_H
#define KIVBUILD_PROCESS_H

#include <string>
#include <vector>

namespace kivbuild {

// One child process at a time, optionally with pipes on its standard input
// and output. Standard error is inherited unless the caller collects it, so
// while the build is logged the child's messages land in the log file.
class Process {
public:
    Process();
    // Waits for a child that is still registered.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts program (looked up along PATH) with args, its command line
    // echoed first when echo. Does nothing while a child is registered.
    // Throws std::runtime_error when the pipes cannot be made, and a
    // StartError when the program cannot be started.
    void Run(std::string program, const std::vector<std::string>& args,
             bool usePipes, bool echo = mEcho);
    // Reads the child's standard output: the count read, 0 at its end, a
    // negative value on error, -1 when there is no pipe.
    int Read(void* buffer, int size);
    // Writes to the child's standard input; -1 when there is no pipe.
    int Write(const void* data, int size);
    void CloseOutput();
    // The child's exit code; a child killed by a signal gives 128 + the
    // signal number, never 0. -1 when no child is registered.
    int Wait();
    // Gives every later child that Run or Start starts for this object the
    // variable name=value on top of (or instead of) what it inherits.
    void SetEnvironment(const std::string& name, const std::string& value);
    // From now on a child that Run starts with pipes writes its standard
    // error into a pipe too, which Read collects while it reads the output.
    void CaptureErrors();
    // What the child wrote on its standard error, whole once Read has
    // reported the end of its output.
    const std::string& Errors() const;
    // Every later child that Start starts for this object works in
    // directory; "" (the default) keeps this program's.
    void SetWorkingDirectory(const std::string& directory);

    // The file that starting program would run, found along PATH as the
    // start itself does; "" when there is none.
    static std::string FindProgram(const std::string& program);
    // Why starting program would fail, as the system's error number: 0
    // when FindProgram finds it, ENOENT when there is no such file on PATH
    // (or at the path given), EACCES when what is there cannot be run.
    static int WhyNotStartable(const std::string& program);
    // Runs command (command[0] looked up along PATH) to its end with its
    // standard output in output; false when it cannot be started or ends
    // with another status than 0. Echoed like Run.
    static bool Capture(const std::vector<std::string>& command,
                        std::string& output, bool echo = mEcho);
    // The value of a variable of the environment kivbuild was started in;
    // false when it is not set.
    static bool GetVariable(const std::string& name, std::string& value);

    // Starts a child for the build engine: command[0] looked up along PATH,
    // standard input from /dev/null, standard output and error together on
    // one pipe that WaitForAny collects, and a process group of its own, so
    // that an interrupt reaches the child only through SendSignal. Never
    // echoes. False, with the reason in the output (a StartError's message
    // when the program could not be started), when the child cannot be
    // started.
    bool Start(const std::vector<std::string>& command);
    // What the started child has written so far.
    const std::string& Output() const;
    // Sends a signal to the child's process group.
    void SendSignal(int signal);

    // Waits until one of the started children has ended, collecting what
    // every one of them writes meanwhile. Returns the ended child, whose
    // Wait() then answers at once, or null when an interrupt arrived first
    // or, with a timeout (in milliseconds, not negative), once it passed.
    static Process* WaitForAny(const std::vector<Process*>& running,
                               int timeoutMs = -1);

    // From CatchInterrupts until ReleaseInterrupts, SIGINT, SIGTERM, SIGHUP
    // and SIGPIPE (a reader of the output that went away) no longer end the
    // program: they are noted, and WaitForAny returns when one arrives. The
    // first one noted is kept. After ReleaseInterrupts SIGPIPE is ignored,
    // so that writing to a reader that went away only fails.
    static void CatchInterrupts();
    static void ReleaseInterrupts();
    // The interrupt noted since CatchInterrupts, or 0.
    static int InterruptSignal();
    // Whether the terminal's window changed size (SIGWINCH, noted from
    // CatchInterrupts until ReleaseInterrupts) since the last call.
    static bool TakeWindowChange();

    // The NAME=value entries of this program's environment whose names
    // begin with prefix, in byte-wise order.
    static std::vector<std::string> EnvironmentEntries(
        const std::string& prefix);

    // How many CPUs this process may run on.
    static int AvailableCpus();

    // Echo every command line on standard output before it runs.
    static bool mEcho;

private:
    // Reads what the child wrote; false at the end of its output.
    bool Collect();
    void CollectErrorsUntilOutput();
    // Reads once from the error pipe; false at its end.
    bool CollectErrors();

    int mInput;       // parent's end of the pipe carrying the child's stdout
    int mOutput;      // parent's end of the pipe carrying the child's stdin
    int mErrorInput;  // parent's end of the pipe carrying the child's stderr
    int mPid;
    bool mCaptureErrors;
    std::string mCollected;
    std::string mErrors;
    std::vector<std::string> mEnvironment;  // "name=value" entries
    std::string mDirectory;
};

}  // namespace kivbuild

#endif
