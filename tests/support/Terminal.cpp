/*
 * Runs the program in a child process behind a pseudo-terminal and collects what it writes.
 * ReadSome is the one place that reads the terminal, and it appends to mWritten, which WaitFor
 * searches and Wait returns. Wait ends the object's use: it reaps the child and closes the
 * terminal, and the destructor does the same by force if that has not happened. Screen is separate
 * and turns such raw output into the lines a viewer would see.
 */
#include "Terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace kivbuild_test {

KivbuildOnTerminal::KivbuildOnTerminal(const std::string& directory,
                                       const std::vector<std::string>& args, int columns,
                                       const std::vector<std::string>& environment,
                                       const std::string& path)
    : mMaster(-1), mPid(-1) {
    // Handed to forkpty, so that the width already holds when the program first asks for it.
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = static_cast<unsigned short>(columns);
    mPid = forkpty(&mMaster, nullptr, nullptr, &size);
    if (mPid < 0) throw std::runtime_error("forkpty failed");
    if (mPid == 0) {
        setenv("TERM", "xterm", 1);
        unsetenv("NO_COLOR");
        // putenv keeps the pointer instead of copying, so the strings must stay alive in the
        // child. Coming after the two lines above, the entries can override both.
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        BecomeKivbuild(directory, args, path);
    }
}

KivbuildOnTerminal::~KivbuildOnTerminal() {
    if (mPid > 0) {
        // Killed first, because Wait reads until the terminal closes and a program still running
        // could hold it open.
        kill(mPid, SIGKILL);
        Wait();
    }
}

bool KivbuildOnTerminal::ReadSome(int milliseconds) {
    struct pollfd descriptor = {mMaster, POLLIN, 0};
    // True on a timeout as well: it means the end was not seen, not that something was read.
    if (poll(&descriptor, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    ssize_t count = read(mMaster, buffer, sizeof buffer);
    // The terminal's end reads EIO once the program and its children have
    // closed it.
    if (count <= 0) return false;
    mWritten.append(buffer, static_cast<size_t>(count));
    return true;
}

bool KivbuildOnTerminal::WaitFor(const std::string& text, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // All output so far is searched, so text that came before the call counts.
    while (mWritten.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !ReadSome(100)) return false;
    }
    return true;
}

void KivbuildOnTerminal::Resize(int columns) {
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(mMaster, TIOCSWINSZ, &size);
}

RunResult KivbuildOnTerminal::Wait() {
    RunResult result;
    // Emptied before waitpid: a program blocked on a full terminal would never exit.
    while (mMaster != -1 && ReadSome(1000)) {
    }
    int raw;
    if (mPid > 0 && waitpid(mPid, &raw, 0) == mPid) {
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }
    // Marks the child as reaped, so neither a second Wait nor the destructor goes after a pid that
    // may have been reused.
    mPid = -1;
    if (mMaster != -1) close(mMaster);
    mMaster = -1;
    result.out = mWritten;
    return result;
}

std::vector<std::string> Screen(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && !(text[end] >= '@' && text[end] <= '~')) ++end;
            // Erases from the cursor on: "abc\rx" followed by ESC [K first becomes "xbc", then
            // "x".
            if (end < text.size() && text[end] == 'K') line.erase(std::min(column, line.size()));
            // Left on the sequence's final byte, which the loop's own step then passes.
            i = end;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace kivbuild_test
