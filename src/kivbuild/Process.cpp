#include "kivbuild/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "kivbuild/StartError.h"

extern char** environ;

namespace kivbuild {

bool Process::mEcho = false;

namespace {

void CloseDescriptor(int& fd) {
    if (fd == -1) return;
    close(fd);
    fd = -1;
}

// The child writes to our descriptor 1 directly, so anything still sitting
// in our buffers would otherwise show up after the child's output.
void FlushStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

std::string CommandLine(const std::string& program,
                        const std::vector<std::string>& args) {
    std::string line = program;
    for (const std::string& arg : args) line += " " + arg;
    return line;
}

// Both pipes are close-on-exec: a child only gets the two ends that the
// spawn places on its descriptors 0 and 1, never the parent's ends of its
// own or of another child's pipes.
void MakePipes(int toChild[2], int fromChild[2]) {
    if (pipe2(toChild, O_CLOEXEC) == 0) {
        if (pipe2(fromChild, O_CLOEXEC) == 0) return;
        int error = errno;
        CloseDescriptor(toChild[0]);
        CloseDescriptor(toChild[1]);
        errno = error;
    }
    perror("pipe");
    throw std::runtime_error("Process::Run(): pipe() failed");
}

// Interrupts noted while they are caught. The handler only counts, so that
// a wait can tell that a signal arrived during it.
volatile sig_atomic_t gFirstInterrupt = 0;
volatile sig_atomic_t gInterruptCount = 0;
bool gCatching = false;
// A reader that closed the program's output (kivbuild | head) interrupts
// the run like Ctrl-C: its children are stopped, not left running.
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
const int INTERRUPT_COUNT = sizeof INTERRUPTS / sizeof INTERRUPTS[0];
struct sigaction gPreviousActions[INTERRUPT_COUNT];
sigset_t gPreviousMask;
// The mask during a wait: the interrupts get through, and only there.
sigset_t gWaitMask;

// Set when the terminal's window changed size, so that the width is read
// again; taken by TakeWindowChange.
volatile sig_atomic_t gWindowChanged = 0;
struct sigaction gPreviousWindowAction;

void NoteWindowChange(int) { gWindowChanged = 1; }

void NoteInterrupt(int signal) {
    if (gFirstInterrupt == 0) gFirstInterrupt = signal;
    gInterruptCount = gInterruptCount + 1;
}

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : INTERRUPTS) sigaddset(&set, signal);
    return set;
}

// Lets an interrupt that arrived while blocked reach its handler now.
void DeliverPendingInterrupts() {
    sigset_t pending;
    sigpending(&pending);
    for (int signal : INTERRUPTS) {
        if (!sigismember(&pending, signal)) continue;
        const struct timespec noWait = {0, 0};
        ppoll(nullptr, 0, &noWait, &gWaitMask);
        return;
    }
}

// A child starts with the signal state the program had before it caught
// interrupts, so that an interrupt ends the child as it would end a tool
// started from the shell.
void SetChildSignals(posix_spawnattr_t* attributes) {
    sigset_t mask, defaults = InterruptSet();
    if (gCatching)
        mask = gPreviousMask;
    else
        sigprocmask(SIG_SETMASK, nullptr, &mask);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(attributes, &mask);
    posix_spawnattr_setsigdefault(attributes, &defaults);
}

// The search path of posix_spawnp when PATH is not set.
const char* const DEFAULT_SEARCH_PATH = "/bin:/usr/bin";

bool IsExecutableFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// Whether an "name=value" entry sets one of the variables of entries.
bool IsOverridden(const char* entry, const std::vector<std::string>& entries) {
    for (const std::string& own : entries) {
        std::size_t nameLength = own.find('=') + 1;
        if (std::strncmp(entry, own.c_str(), nameLength) == 0) return true;
    }
    return false;
}

// The inherited environment with the entries of extra put over it.
std::vector<char*> MakeEnvironment(const std::vector<std::string>& extra) {
    std::vector<char*> entries;
    for (char** entry = environ; *entry; ++entry)
        if (!IsOverridden(*entry, extra)) entries.push_back(*entry);
    for (const std::string& own : extra)
        entries.push_back(const_cast<char*>(own.c_str()));
    entries.push_back(nullptr);
    return entries;
}

// Starts program along PATH with childStdin/childStdout/childStderr (when
// not -1) on the child's descriptors 0, 1 and 2 and the environment extra
// put over the inherited one. The parent's own descriptors never change.
// Returns 0 or the error number of the failed start.
int Spawn(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& extra, int childStdin,
          int childStdout, int childStderr, pid_t* pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (childStdin != -1)
        posix_spawn_file_actions_adddup2(&actions, childStdin, 0);
    if (childStdout != -1)
        posix_spawn_file_actions_adddup2(&actions, childStdout, 1);
    if (childStderr != -1)
        posix_spawn_file_actions_adddup2(&actions, childStderr, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    SetChildSignals(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> environment;
    if (!extra.empty()) environment = MakeEnvironment(extra);
    int error =
        posix_spawnp(pid, program.c_str(), &actions, &attributes, argv.data(),
                     extra.empty() ? environ : environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// A child that has closed its input must not kill the whole build with
// SIGPIPE; the write fails with EPIPE instead and the signal is dropped.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
    sigset_t sigpipe, previous;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &sigpipe, &previous);
    ssize_t written;
    do written = write(fd, data, size);
    while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE) {
        const struct timespec noWait = {0, 0};
        sigtimedwait(&sigpipe, nullptr, &noWait);
        errno = EPIPE;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

std::string SystemError(const std::string& prefix, int error) {
    return prefix + ": " + std::strerror(error) + "\n";
}

// The child of Start: input from /dev/null, output and errors on one pipe,
// a process group of its own, and the signal state of a fresh program; the
// environment extra put over the inherited one, and the working directory
// directory unless it is "".
int SpawnCaptured(const std::vector<std::string>& command,
                  const std::vector<std::string>& extra,
                  const std::string& directory, int output, pid_t* pid) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    SetChildSignals(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);
    std::vector<char*> environment;
    if (!extra.empty()) environment = MakeEnvironment(extra);
    int error = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(),
                             extra.empty() ? environ : environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// The time from now until deadline (on the monotonic clock); false once
// it has passed.
bool TimeLeft(const struct timespec& deadline, struct timespec& left) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanoseconds = (deadline.tv_sec - now.tv_sec) * 1000000000LL +
                            (deadline.tv_nsec - now.tv_nsec);
    if (nanoseconds <= 0) return false;
    left.tv_sec = nanoseconds / 1000000000LL;
    left.tv_nsec = nanoseconds % 1000000000LL;
    return true;
}

int WaitForExit(pid_t pid) {
    int status;
    pid_t waited;
    do waited = waitpid(pid, &status, 0);
    while (waited == -1 && errno == EINTR);
    if (waited == -1) {
        perror("waitpid");
        return -1;
    }
    // Shell convention, so that a crashed tool never looks like success.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

Process::Process()
    : mInput(-1),
      mOutput(-1),
      mErrorInput(-1),
      mPid(-1),
      mCaptureErrors(false) {}

Process::~Process() {
    if (mPid != -1) Wait();
}

void Process::Run(std::string program, const std::vector<std::string>& args,
                  bool usePipes, bool echo) {
    if (mPid != -1) return;
    if (echo) std::cout << CommandLine(program, args) << '\n';
    FlushStandardOutput();

    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    int errorsFromChild[2] = {-1, -1};
    if (usePipes) MakePipes(toChild, fromChild);
    if (usePipes && mCaptureErrors && pipe2(errorsFromChild, O_CLOEXEC) != 0) {
        for (int* end :
             {&toChild[0], &toChild[1], &fromChild[0], &fromChild[1]})
            CloseDescriptor(*end);
        perror("pipe");
        throw std::runtime_error("Process::Run(): pipe() failed");
    }
    pid_t pid;
    int error = Spawn(program, args, mEnvironment, toChild[0], fromChild[1],
                      errorsFromChild[1], &pid);
    CloseDescriptor(toChild[0]);
    CloseDescriptor(fromChild[1]);
    CloseDescriptor(errorsFromChild[1]);
    if (error != 0) {
        CloseDescriptor(toChild[1]);
        CloseDescriptor(fromChild[0]);
        CloseDescriptor(errorsFromChild[0]);
        throw StartError(program, error);
    }
    mPid = pid;
    mInput = fromChild[0];
    mOutput = toChild[1];
    mErrorInput = errorsFromChild[0];
    mErrors.clear();
}

int Process::Read(void* buffer, int size) {
    if (mInput == -1) return -1;
    CollectErrorsUntilOutput();
    ssize_t count;
    do count = read(mInput, buffer, size);
    while (count < 0 && errno == EINTR);
    // The child's messages are whole once its output has ended.
    if (count <= 0)
        while (CollectErrors()) {
        }
    return static_cast<int>(count);
}

// Reads what arrives on the error pipe until the output pipe has something
// to read too, so that a child writing many messages never blocks on a
// full pipe while its output is awaited.
void Process::CollectErrorsUntilOutput() {
    while (mErrorInput != -1) {
        struct pollfd descriptors[2] = {{mInput, POLLIN, 0},
                                        {mErrorInput, POLLIN, 0}};
        if (poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (descriptors[1].revents != 0) CollectErrors();
        if (descriptors[0].revents != 0) return;
    }
}

bool Process::CollectErrors() {
    if (mErrorInput == -1) return false;
    char buffer[4096];
    ssize_t count;
    do count = read(mErrorInput, buffer, sizeof buffer);
    while (count < 0 && errno == EINTR);
    if (count > 0) {
        mErrors.append(buffer, static_cast<size_t>(count));
        return true;
    }
    CloseDescriptor(mErrorInput);
    return false;
}

void Process::CaptureErrors() { mCaptureErrors = true; }

const std::string& Process::Errors() const { return mErrors; }

int Process::Write(const void* data, int size) {
    if (mOutput == -1) return -1;
    return static_cast<int>(WriteWithoutSigpipe(mOutput, data, size));
}

void Process::CloseOutput() { CloseDescriptor(mOutput); }

bool Process::Start(const std::vector<std::string>& command) {
    if (mPid != -1) return false;
    mCollected.clear();
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        mCollected = SystemError("pipe", errno);
        return false;
    }
    pid_t pid;
    int error =
        SpawnCaptured(command, mEnvironment, mDirectory, output[1], &pid);
    close(output[1]);
    if (error != 0) {
        close(output[0]);
        mCollected = StartError::Describe(command[0], error) + "\n";
        return false;
    }
    mPid = pid;
    mInput = output[0];
    return true;
}

const std::string& Process::Output() const { return mCollected; }

void Process::SendSignal(int signal) {
    if (mPid != -1) kill(-mPid, signal);
}

bool Process::Collect() {
    char buffer[4096];
    ssize_t count = read(mInput, buffer, sizeof buffer);
    if (count > 0) mCollected.append(buffer, static_cast<size_t>(count));
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (count > 0) return true;
    CloseDescriptor(mInput);
    return false;
}

Process* Process::WaitForAny(const std::vector<Process*>& running,
                             int timeoutMs) {
    int interruptsBefore = gInterruptCount;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        std::vector<struct pollfd> descriptors;
        std::vector<Process*> owners;
        for (Process* process : running) {
            if (process->mInput == -1) return process;
            descriptors.push_back({process->mInput, POLLIN, 0});
            owners.push_back(process);
        }
        if (descriptors.empty()) return nullptr;
        struct timespec left;
        if (timeoutMs >= 0 && !TimeLeft(deadline, left)) return nullptr;
        int ready = ppoll(descriptors.data(), descriptors.size(),
                          timeoutMs >= 0 ? &left : nullptr,
                          gCatching ? &gWaitMask : nullptr);
        if (gInterruptCount != interruptsBefore) return nullptr;
        if (ready < 0) {
            if (errno == EINTR) continue;
            perror("ppoll");
            throw std::runtime_error("Process::WaitForAny(): poll() failed");
        }
        for (size_t i = 0; i < descriptors.size(); ++i)
            if (descriptors[i].revents != 0 && !owners[i]->Collect())
                return owners[i];
    }
}

void Process::CatchInterrupts() {
    if (gCatching) return;
    gFirstInterrupt = 0;
    gInterruptCount = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < INTERRUPT_COUNT; ++i)
        sigaction(INTERRUPTS[i], &action, &gPreviousActions[i]);
    // Not an interrupt: whatever it interrupts goes on.
    struct sigaction windowAction;
    std::memset(&windowAction, 0, sizeof windowAction);
    windowAction.sa_handler = NoteWindowChange;
    windowAction.sa_flags = SA_RESTART;
    sigemptyset(&windowAction.sa_mask);
    sigaction(SIGWINCH, &windowAction, &gPreviousWindowAction);
    sigset_t interrupts = InterruptSet();
    sigprocmask(SIG_BLOCK, &interrupts, &gPreviousMask);
    gWaitMask = gPreviousMask;
    for (int signal : INTERRUPTS) sigdelset(&gWaitMask, signal);
    gCatching = true;
}

void Process::ReleaseInterrupts() {
    if (!gCatching) return;
    // Unblocked while the handler is still in place, so that an interrupt
    // waiting to be delivered is noted instead of ending the program.
    sigprocmask(SIG_SETMASK, &gPreviousMask, nullptr);
    for (int i = 0; i < INTERRUPT_COUNT; ++i)
        sigaction(INTERRUPTS[i], &gPreviousActions[i], nullptr);
    sigaction(SIGWINCH, &gPreviousWindowAction, nullptr);
    // What is printed after the run, the final line, goes nowhere when the
    // reader has gone, and must not end the program with SIGPIPE instead of
    // its status.
    signal(SIGPIPE, SIG_IGN);
    gCatching = false;
}

bool Process::TakeWindowChange() {
    bool changed = gWindowChanged != 0;
    gWindowChanged = 0;
    return changed;
}

int Process::InterruptSignal() {
    if (gCatching && gFirstInterrupt == 0) DeliverPendingInterrupts();
    return gFirstInterrupt;
}

std::vector<std::string> Process::EnvironmentEntries(
    const std::string& prefix) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0)
            entries.push_back(*entry);
    std::sort(entries.begin(), entries.end());
    return entries;
}

int Process::AvailableCpus() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

int Process::Wait() {
    if (mPid == -1) return -1;
    CloseOutput();
    // Nobody reads the messages of a child that is abandoned; it must not
    // wait for a reader.
    CloseDescriptor(mErrorInput);
    int result = WaitForExit(mPid);
    mPid = -1;
    CloseDescriptor(mInput);
    return result;
}

void Process::SetWorkingDirectory(const std::string& directory) {
    mDirectory = directory;
}

void Process::SetEnvironment(const std::string& name,
                             const std::string& value) {
    std::string entry = name + "=" + value;
    for (std::string& own : mEnvironment) {
        if (IsOverridden(own.c_str(), {entry})) {
            own = entry;
            return;
        }
    }
    mEnvironment.push_back(entry);
}

std::string Process::FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? program : "";
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : DEFAULT_SEARCH_PATH;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type colon = directories.find(':', start);
        std::string directory = directories.substr(start, colon - start);
        // An empty entry stands for the working directory.
        std::string candidate =
            (directory.empty() ? "." : directory) + "/" + program;
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
}

int Process::WhyNotStartable(const std::string& program) {
    if (!FindProgram(program).empty()) return 0;
    struct stat status;
    bool present = program.find('/') != std::string::npos &&
                   stat(program.c_str(), &status) == 0;
    return present ? EACCES : ENOENT;
}

bool Process::Capture(const std::vector<std::string>& command,
                      std::string& output, bool echo) {
    Process process;
    try {
        process.Run(
            command[0],
            std::vector<std::string>(command.begin() + 1, command.end()), true,
            echo);
    } catch (const std::runtime_error&) {
        return false;
    }
    char buffer[512];
    int count;
    while ((count = process.Read(buffer, sizeof buffer)) > 0)
        output.append(buffer, count);
    return process.Wait() == 0;
}

bool Process::GetVariable(const std::string& name, std::string& value) {
    const char* set = std::getenv(name.c_str());
    if (!set) return false;
    value = set;
    return true;
}

}  // namespace kivbuild
