#include "kivbuild/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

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

// Starts program along PATH with childStdin/childStdout (when not -1) on the
// child's descriptors 0 and 1. The parent's own descriptors never change.
// Returns 0 or the error number of the failed start.
int Spawn(const std::string& program, const std::vector<std::string>& args,
          int childStdin, int childStdout, pid_t* pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (childStdin != -1) posix_spawn_file_actions_adddup2(&actions, childStdin, 0);
    if (childStdout != -1) posix_spawn_file_actions_adddup2(&actions, childStdout, 1);
    int error = posix_spawnp(pid, program.c_str(), &actions, nullptr,
                             argv.data(), environ);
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

Process::Process() : mInput(-1), mOutput(-1), mPid(-1) {}

Process::~Process() {
    if (mPid != -1) Wait();
}

void Process::Run(std::string program, const std::vector<std::string>& args,
                  bool usePipes) {
    if (mPid != -1) return;
    if (mEcho) std::cout << CommandLine(program, args) << '\n';
    FlushStandardOutput();

    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (usePipes) MakePipes(toChild, fromChild);
    pid_t pid;
    int error = Spawn(program, args, toChild[0], fromChild[1], &pid);
    CloseDescriptor(toChild[0]);
    CloseDescriptor(fromChild[1]);
    if (error != 0) {
        CloseDescriptor(toChild[1]);
        CloseDescriptor(fromChild[0]);
        errno = error;
        perror("spawnvp");
        throw std::runtime_error("Process::Run(): fork() failed");
    }
    mPid = pid;
    mInput = fromChild[0];
    mOutput = toChild[1];
}

int Process::Read(void* buffer, int size) {
    if (mInput == -1) return -1;
    ssize_t count;
    do count = read(mInput, buffer, size);
    while (count < 0 && errno == EINTR);
    return static_cast<int>(count);
}

int Process::Write(const void* data, int size) {
    if (mOutput == -1) return -1;
    return static_cast<int>(WriteWithoutSigpipe(mOutput, data, size));
}

void Process::CloseOutput() {
    CloseDescriptor(mOutput);
}

int Process::Wait() {
    if (mPid == -1) return -1;
    CloseOutput();
    int result = WaitForExit(mPid);
    mPid = -1;
    CloseDescriptor(mInput);
    return result;
}

}  // namespace kivbuild
