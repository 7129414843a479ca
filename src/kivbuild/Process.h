#ifndef KIVBUILD_PROCESS_H
#define KIVBUILD_PROCESS_H

#include <string>
#include <vector>

namespace kivbuild {

// One child process at a time, optionally with pipes on its standard input
// and output. Standard error is always inherited, so while the build is
// logged the child's messages land in the log file.
class Process {
public:
    Process();
    // Waits for a child that is still registered.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts program (looked up along PATH) with args. Does nothing while a
    // child is registered. Throws std::runtime_error when the pipes cannot
    // be made or the program cannot be started.
    void Run(std::string program, const std::vector<std::string>& args,
             bool usePipes);
    // Reads the child's standard output: the count read, 0 at its end, a
    // negative value on error, -1 when there is no pipe.
    int Read(void* buffer, int size);
    // Writes to the child's standard input; -1 when there is no pipe.
    int Write(const void* data, int size);
    void CloseOutput();
    // The child's exit code; a child killed by a signal gives 128 + the
    // signal number, never 0. -1 when no child is registered.
    int Wait();

    // Echo every command line on standard output before it runs.
    static bool mEcho;

private:
    int mInput;   // parent's end of the pipe carrying the child's stdout
    int mOutput;  // parent's end of the pipe carrying the child's stdin
    int mPid;
};

}  // namespace kivbuild

#endif
