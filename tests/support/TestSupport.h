#ifndef KIVBUILD_TESTS_TESTSUPPORT_H
#define KIVBUILD_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivbuild_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away. With enter = true the working
// directory is switched into it for the object's lifetime, which is what the
// program's relative paths (src/, build/, ...) need.
class TempProject {
public:
    explicit TempProject(bool enter = true);
    ~TempProject();
    TempProject(const TempProject&) = delete;
    TempProject& operator=(const TempProject&) = delete;

    const std::string& Path() const { return mPath; }
    // Writes a file below the project (creating directories).
    void Write(const std::string& relative, const std::string& text) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    void MakeDirectory(const std::string& relative) const;
    // Sets the modification time of a file, in nanoseconds since the epoch.
    void SetTime(const std::string& relative, long long nanoseconds) const;
    // Dates a file ten seconds back. A run keeps no reading of a build file
    // stamped in the same tick of the file-system clock as the run's start
    // (it may have changed after cpp read it), so a test whose next run is
    // to use the kept reading dates back the build files it just wrote.
    void Backdate(const std::string& relative) const;

private:
    std::string mPath;
    std::string mPreviousDirectory;
};

// Logging wrappers named like the toolchain programs, placed in a directory
// that goes first on PATH: each records its name and arguments, one line a
// call ("c++ -O2 -c src/a.cpp -o build/a.o"), then runs the real program.
// Pass a failing tool name to make that wrapper exit 1 without running it.
class ToolWrappers {
public:
    explicit ToolWrappers(const std::string& directory,
                          const std::vector<std::string>& tools = {"c++", "cpp", "dllwrap",
                                                                   "dlltool", "ar"});
    // Makes the wrapper of tool exit with status 1 instead of running it.
    void Fail(const std::string& tool) const;
    // Undoes Fail: the wrapper runs the real program again.
    void StopFailing(const std::string& tool) const;
    // Every recorded call, in order.
    std::vector<std::string> Calls() const;
    // The recorded calls of one tool.
    std::vector<std::string> Calls(const std::string& tool) const;
    void ClearLog() const;
    // A PATH value with the wrappers first.
    std::string PathValue() const;
    const std::string& Directory() const { return mDirectory; }

private:
    std::string mDirectory;
};

// PATH as it is, or the usual system directories when it is not set.
std::string CurrentPath();

// word as one shell word, single-quoted.
std::string ShellQuote(const std::string& word);

// Puts a directory first on PATH for the object's lifetime. PATH is
// process-wide, so a test that changes it has to give it back even when an
// assertion ends the test early.
class ScopedPathPrefix {
public:
    explicit ScopedPathPrefix(const std::string& directory);
    ~ScopedPathPrefix();
    ScopedPathPrefix(const ScopedPathPrefix&) = delete;
    ScopedPathPrefix& operator=(const ScopedPathPrefix&) = delete;

private:
    std::string mPrevious;
};

struct RunResult {
    int status = -1;
    // The signal that killed the program, 0 when it exited.
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs a shell command line in directory, capturing both streams. path, when
// not empty, replaces PATH for the command.
RunResult RunShell(const std::string& directory, const std::string& command,
                   const std::string& path = "");
// The kivbuild binary under test: KIVBUILD_TEST_BINARY when it is set (a
// kivbuild that built itself), else the one this build made.
std::string KivbuildBinary();
// Runs the real kivbuild binary with the given arguments in directory.
RunResult RunKivbuild(const std::string& directory, const std::vector<std::string>& args,
                      const std::string& path = "");

// In a child that is to become kivbuild: enters directory, puts path (when
// not empty) in PATH and runs the kivbuild binary under test with args.
[[noreturn]] void BecomeKivbuild(const std::string& directory, const std::vector<std::string>& args,
                                 const std::string& path);

// The real kivbuild binary started in the background, so that a test can
// signal it at a moment of its choosing; both streams go to files.
class KivbuildInBackground {
public:
    KivbuildInBackground(const std::string& directory, const std::vector<std::string>& args,
                         const std::string& path = "");
    ~KivbuildInBackground();
    KivbuildInBackground(const KivbuildInBackground&) = delete;
    KivbuildInBackground& operator=(const KivbuildInBackground&) = delete;

    void Signal(int signal) const;
    // Waits for the end; status -1 and the signal when the program was
    // killed.
    RunResult Wait();

private:
    int mPid;
    std::string mOutFile;
};

// Waits until the clock of the file system of the working directory has
// moved on: a build that begins then finds every file written before the
// call older than its beginning, and so none it reads racy.
void LetTheFileSystemClockMove();

// Splits text into lines (without line feeds).
std::vector<std::string> Lines(const std::string& text);

// Every path below root with its permissions in octal ("bin/app 755"),
// sorted; directories end in "/" ("bin/ 755"). Links are not followed.
std::vector<std::string> TreeWithModes(const std::string& root);

// Reads a child's output (a Process or a Preprocessor) to its end; the last
// Read must report the end with 0, not an error.
template <typename Source>
std::string ReadToEnd(Source& source) {
    std::string text;
    char buffer[512];
    int count;
    while ((count = source.Read(buffer, sizeof buffer)) > 0) text.append(buffer, count);
    EXPECT_EQ(0, count);
    return text;
}

}  // namespace kivbuild_test

#endif
