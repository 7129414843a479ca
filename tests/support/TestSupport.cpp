/*
 * Gives tests real directories, real child processes and tools whose calls are logged. Files live
 * in a temporary project, wrapper scripts append each call to calls.log before passing it on, and
 * the binary under test runs either through a shell line or through fork and exec. Both ways write
 * the streams to files and read them back into a RunResult. PATH and the working directory belong
 * to the whole process, so the objects that change them keep the old value and restore it in their
 * destructor; nested ones must therefore end in reverse order.
 */
#include "TestSupport.h"

#include "kivbuild/Filesystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kivbuild_test {

namespace {

// A file that cannot be opened reads as "", so a calls.log that no wrapper has written yet simply
// means no calls.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real program behind a wrapper, found before the wrappers go on PATH.
std::string FindOnPath(const std::string& tool) {
    std::stringstream dirs(CurrentPath());
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH stands for the working directory: "/usr/bin::/bin" is searched as
        // /usr/bin, then ".", then /bin.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

}  // namespace

// Within single quotes the shell takes every character literally except the quote itself, so a
// quote closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty word becomes '' and still counts as an argument.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string CurrentPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

TempProject::TempProject(bool enter) {
    std::string pattern = (fs::temp_directory_path() / "kivbuild-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
    if (enter) {
        // Stays empty when the directory is not entered, which tells the destructor that there is
        // nothing to go back to.
        mPreviousDirectory = fs::current_path().string();
        fs::current_path(mPath);
    }
}

TempProject::~TempProject() {
    // Going back comes first, so that the process is not left in a directory that no longer
    // exists.
    if (!mPreviousDirectory.empty()) fs::current_path(mPreviousDirectory);
    std::error_code ignored;
    // A test may have taken write permission from the project directory, and without it the
    // entries could not be deleted. Errors are dropped because a destructor must not throw.
    fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(mPath, ignored);
}

void TempProject::Write(const std::string& relative, const std::string& text) const {
    fs::path target = fs::path(mPath) / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string TempProject::Read(const std::string& relative) const {
    return ReadWhole((fs::path(mPath) / relative).string());
}

bool TempProject::Exists(const std::string& relative) const {
    std::error_code ignored;
    // The status of the link itself is asked for, so a link whose target is missing still exists.
    return fs::exists(fs::symlink_status(fs::path(mPath) / relative, ignored));
}

void TempProject::MakeDirectory(const std::string& relative) const {
    fs::create_directories(fs::path(mPath) / relative);
}

void TempProject::SetTime(const std::string& relative, long long nanoseconds) const {
    // Access and modification time get the same value, split into seconds and the rest: 1500000000
    // becomes 1 s and 500000000 ns.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = nanoseconds / 1000000000LL;
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds % 1000000000LL;
    std::string path = (fs::path(mPath) / relative).string();
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed for " + path);
}

void TempProject::Backdate(const std::string& relative) const {
    long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    SetTime(relative, now - 10000000000LL);
}

ToolWrappers::ToolWrappers(const std::string& directory, const std::vector<std::string>& tools)
    : mDirectory(directory) {
    fs::create_directories(mDirectory);
    for (const std::string& tool : tools) {
        // The path found here is written into the script. A lookup by name at run time would find
        // the wrapper again, as its directory is then first on PATH. The script logs before it
        // looks for the .fail file, so a call that is made to fail is recorded too. Arguments are
        // joined by single blanks, so one that contains a blank looks like two in the log.
        std::string real = FindOnPath(tool);
        // The lines of the script as it comes out, kept as they are.
        // clang-format off
        std::string script =
            "#!/bin/sh\n"
            // The line is written at once: tools run side by side append
            // to the same log.
            "line=$(printf '%s' " + ShellQuote(tool) + "; for a in \"$@\"; do printf ' %s' \"$a\"; done)\n"
            "printf '%s\\n' \"$line\" >> " + ShellQuote(mDirectory + "/calls.log") + "\n"
            "if [ -e " + ShellQuote(mDirectory + "/" + tool + ".fail") + " ]; then exit 1; fi\n" +
            (real.empty() ? std::string("echo " + ShellQuote(tool + ": not installed") + " >&2; exit 127\n")
                          : "exec " + ShellQuote(real) + " \"$@\"\n");
        // clang-format on
        std::string path = mDirectory + "/" + tool;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it becomes executable.
        std::ofstream(path) << script;
        chmod(path.c_str(), 0755);
    }
}

void ToolWrappers::Fail(const std::string& tool) const {
    // Only the existence of the file counts, and the script checks it on each call, so this works
    // on wrappers that are already in place.
    std::ofstream(mDirectory + "/" + tool + ".fail") << "";
}

void ToolWrappers::StopFailing(const std::string& tool) const {
    std::error_code ignored;
    fs::remove(mDirectory + "/" + tool + ".fail", ignored);
}

std::vector<std::string> ToolWrappers::Calls() const {
    return Lines(ReadWhole(mDirectory + "/calls.log"));
}

std::vector<std::string> ToolWrappers::Calls(const std::string& tool) const {
    std::vector<std::string> selected;
    // The blank after the name keeps longer names out: asking for "c" does not select "cpp -E
    // a.cpp". A call without arguments is the bare name.
    for (const std::string& call : Calls())
        if (call == tool || call.rfind(tool + " ", 0) == 0) selected.push_back(call);
    return selected;
}

void ToolWrappers::ClearLog() const {
    std::error_code ignored;
    fs::remove(mDirectory + "/calls.log", ignored);
}

std::string ToolWrappers::PathValue() const { return mDirectory + ":" + CurrentPath(); }

ScopedPathPrefix::ScopedPathPrefix(const std::string& directory) : mPrevious(CurrentPath()) {
    setenv("PATH", (directory + ":" + mPrevious).c_str(), 1);
}

ScopedPathPrefix::~ScopedPathPrefix() { setenv("PATH", mPrevious.c_str(), 1); }

RunResult RunShell(const std::string& directory, const std::string& command,
                   const std::string& path) {
    // The names depend on the pid alone, so one process can have only one such run at a time.
    std::string outFile = fs::temp_directory_path() / ("kivbuild-out-" + std::to_string(getpid()));
    std::string errFile = outFile + ".err";
    // The PATH assignment and the redirections bind to a single simple command. In "a; b" the
    // assignment would reach only a and the redirections only b.
    std::string line = "cd " + ShellQuote(directory) + " && ";
    if (!path.empty()) line += "PATH=" + ShellQuote(path) + " ";
    line += command + " >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile) + " </dev/null";
    int raw = std::system(line.c_str());
    RunResult result;
    // system returns a wait status, not the exit code: on Linux an exit with 3 arrives as 768.
    // When the shell itself was killed, status is -1.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadWhole(outFile);
    result.err = ReadWhole(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return result;
}

std::string KivbuildBinary() {
    const char* binary = std::getenv("KIVBUILD_TEST_BINARY");
    // A variable that is set but empty counts as not set.
    return binary && *binary ? binary : KIVBUILD_BINARY;
}

RunResult RunKivbuild(const std::string& directory, const std::vector<std::string>& args,
                      const std::string& path) {
    std::string command = ShellQuote(KivbuildBinary());
    // Each argument is quoted by itself, so blanks, quotes and dollar signs reach the program
    // unchanged.
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    return RunShell(directory, command, path);
}

KivbuildInBackground::KivbuildInBackground(const std::string& directory,
                                           const std::vector<std::string>& args,
                                           const std::string& path) {
    // Counts the runs of this process, so that several background programs keep their output
    // apart.
    static int started = 0;
    mOutFile = fs::temp_directory_path() /
               ("kivbuild-bg-" + std::to_string(getpid()) + "-" + std::to_string(started++));
    mPid = fork();
    // In the child the streams are redirected first, since exec keeps open descriptors.
    // BecomeKivbuild does not return, so the child never goes on with the test. A failed fork
    // leaves -1 in mPid, which Signal and Wait check for.
    if (mPid == 0) {
        int out = open(mOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((mOutFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        BecomeKivbuild(directory, args, path);
    }
}

void BecomeKivbuild(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& path) {
    // _exit skips the exit handlers and the unflushed stdio buffers that a forked child has
    // inherited from the test.
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (!path.empty()) setenv("PATH", path.c_str(), 1);
    std::vector<std::string> argv = {KivbuildBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The pointers refer into argv, which must not change from here on.
    for (std::string& arg : argv) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached only when execv fails; 127 is also what a shell reports for a command it cannot
    // find.
    _exit(127);
}

KivbuildInBackground::~KivbuildInBackground() {
    // Without this the child would stay a zombie and its output files would be left behind.
    if (mPid > 0) Wait();
}

void KivbuildInBackground::Signal(int signal) const {
    if (mPid > 0) kill(mPid, signal);
}

RunResult KivbuildInBackground::Wait() {
    RunResult result;
    int raw;
    if (mPid > 0 && waitpid(mPid, &raw, 0) == mPid) {
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }
    // The system may give the pid to another process once it has been waited for, so a later
    // Signal or Wait must not use it. A second Wait returns status -1 and empty output.
    mPid = -1;
    result.out = ReadWhole(mOutFile);
    result.err = ReadWhole(mOutFile + ".err");
    std::error_code ignored;
    fs::remove(mOutFile, ignored);
    fs::remove(mOutFile + ".err", ignored);
    return result;
}

void LetTheFileSystemClockMove() {
    kivbuild::Timestamp before = kivbuild::Filesystem::FileSystemTime();
    // The clock moves in ticks, so only a strictly later reading proves that a new tick has begun.
    while (kivbuild::Filesystem::FileSystemTime() <= before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A final line feed does not start another line: "a\nb\n" gives two lines, "a\n\nb" three and ""
// none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> TreeWithModes(const std::string& root) {
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        struct stat status;
        if (lstat(entry.path().c_str(), &status) != 0)
            throw std::runtime_error("lstat failed for " + entry.path().string());
        std::ostringstream line;
        // The mask drops the file type but keeps the set-id and sticky bits: 0100755 is printed as
        // 755.
        line << fs::relative(entry.path(), root).string() << (S_ISDIR(status.st_mode) ? "/ " : " ")
             << std::oct << (status.st_mode & 07777);
        entries.push_back(line.str());
    }
    // The iterator promises no order, so sorting is what makes two trees comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace kivbuild_test
