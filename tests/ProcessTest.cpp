/*
 * Runs small shell commands through Process and checks exit codes, data passed through the pipes,
 * collected messages, the environment and what is left behind after a failure. Two ways of
 * starting a child are covered: Run, with or without pipes, is followed by Read, Write and Wait
 * and throws when it cannot start. Start reports failure by its result, gathers the child's output
 * by itself and is paired with WaitForAny before Wait. Several tests compare this program's open
 * descriptors before and after, so a leaked pipe end shows up as a difference. Tests that change
 * signal handling, limits, PATH or variables put them back, because the whole test program shares
 * them.
 */
#include "kivbuild/Process.h"
#include "kivbuild/StartError.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "TestSupport.h"

using kivbuild::Process;
using kivbuild_test::ReadToEnd;
using kivbuild_test::TempProject;

namespace {

class ProcessTest : public testing::Test {
protected:
    // The echo switch is static and so shared by every Process; left on, it would add command
    // lines to the output that later tests capture.
    void TearDown() override { Process::mEcho = false; }

    TempProject project;
};

std::string LinkTarget(const std::string& path) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink does not end its result with a null byte, so the string is built from the returned
    // length. A link that cannot be read gives an empty string.
    return length < 0 ? std::string() : std::string(target, length);
}

// Descriptor number -> what it refers to ("pipe:[1234]", "/dev/null", ...).
std::map<int, std::string> OwnDescriptors() {
    std::map<int, std::string> descriptors;
    DIR* listing = opendir("/proc/self/fd");
    // Reading the directory takes a descriptor of its own. It is left out below, since it is
    // closed again before the result is used and would differ from one snapshot to the next.
    int listingFd = dirfd(listing);
    while (struct dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != listingFd) descriptors[fd] = LinkTarget("/proc/self/fd/" + std::to_string(fd));
    }
    closedir(listing);
    return descriptors;
}

// Parses lines of "<fd> <target>".
std::map<int, std::string> ParseDescriptors(const std::string& text) {
    std::map<int, std::string> descriptors;
    for (const std::string& line : kivbuild_test::Lines(text)) {
        std::istringstream words(line);
        int fd;
        std::string target;
        // For the line "5 pipe:[1234]" this stores "pipe:[1234]" under 5, the same form
        // OwnDescriptors gives, so the two maps can be compared.
        words >> fd >> target;
        descriptors[fd] = target;
    }
    return descriptors;
}

// Device and inode together name one open file. They tell whether descriptor 0 or 1 still refers
// to the same file, which the number alone cannot.
struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode;
    }
};

Identity IdentityOf(int fd) {
    struct stat status;
    EXPECT_EQ(0, fstat(fd, &status));
    return {status.st_dev, status.st_ino};
}

TEST_F(ProcessTest, WaitReturnsTheExitCode) {
    struct Case {
        std::vector<std::string> args;
        int expected;
    } cases[] = {
        {{"-c", "exit 0"}, 0},
        {{"-c", "exit 3"}, 3},
        {{"-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"-c", "kill -KILL $$"}, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Process process;
        process.Run("sh", c.args, false);
        // A child ended by a signal is reported as a shell would do it: 128 plus the signal's
        // number, so 143 for SIGTERM (15) and 137 for SIGKILL (9).
        EXPECT_EQ(c.expected, process.Wait());
        // The first Wait has used up the child, so a second one finds none and does not repeat the
        // status.
        EXPECT_EQ(-1, process.Wait());
    }
}

TEST_F(ProcessTest, WaitOnIdleProcessReturnsMinusOne) {
    Process process;
    EXPECT_EQ(-1, process.Wait());
}

TEST_F(ProcessTest, FailingWaitReportsAndReturnsMinusOne) {
    // With SIGCHLD ignored the kernel reaps the child itself, so there is
    // nothing left to wait for.
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &previous));
    Process process;
    process.Run("true", {}, true);
    testing::internal::CaptureStderr();
    int status = process.Wait();
    std::string errors = testing::internal::GetCapturedStderr();
    // Put back before the checks, because with SIGCHLD still ignored every later test would lose
    // its exit codes as well.
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(-1, status);
    EXPECT_EQ(std::string("waitpid: ") + std::strerror(ECHILD) + "\n", errors);
    char buffer[16];
    // An open pipe from the ended child would give 0 here. The -1 shows that the failed wait has
    // closed the pipes, and the next line that it has dropped the child.
    EXPECT_EQ(-1, process.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, process.Wait());
}

TEST_F(ProcessTest, ReadsTheChildOutputThroughThePipe) {
    Process process;
    // Far more than a pipe holds, so the child blocks until we read.
    process.Run("head", {"-c", "200000", "/dev/zero"}, true);
    EXPECT_EQ(std::string(200000, '\0'), ReadToEnd(process));
    // Status 0 also shows that head wrote everything and was not cut short by a closed pipe.
    EXPECT_EQ(0, process.Wait());
}

// Collected messages far larger than a pipe holds neither block the child
// nor hold back its output, and are whole once the output has ended.
TEST_F(ProcessTest, CapturedErrorsArriveWholeBesideTheOutput) {
    Process process;
    // Set before Run, which is where the extra pipe for the messages is made.
    process.CaptureErrors();
    process.Run("sh", {"-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo out; echo late >&2"},
                true);
    EXPECT_EQ("out\n", ReadToEnd(process));
    // The shell keeps its output open until it exits, so the end of output comes after "late" was
    // written. All 200005 bytes must be there by then, including those sent after "out".
    EXPECT_EQ(std::string(200000, 'e') + "late\n", process.Errors());
    EXPECT_EQ(0, process.Wait());
}

// A child whose output nobody reads any more is waited for without waiting
// for someone to read its messages.
TEST_F(ProcessTest, AbandonedChildWithCapturedErrorsIsWaitedFor) {
    Process process;
    process.CaptureErrors();
    process.Run("sh", {"-c", "head -c 200000 /dev/zero >&2"}, true);
    // The child cannot finish its 200000 bytes once nobody takes them, so it ends with a failure.
    // A status of 0 would mean that Wait had read the messages after all.
    EXPECT_NE(0, process.Wait());
}

TEST_F(ProcessTest, ChildWritingNothingGivesEndAtFirstRead) {
    Process process;
    process.Run("true", {}, true);
    char buffer[16];
    // 0 means the end of a pipe that exists; -1 is kept for having no pipe to read.
    EXPECT_EQ(0, process.Read(buffer, sizeof buffer));
    EXPECT_EQ(0, process.Wait());
}

TEST_F(ProcessTest, WrittenInputComesBackFromCat) {
    Process process;
    process.Run("cat", {}, true);
    EXPECT_EQ(11, process.Write("hello\nworld", 11));
    // cat ends only when its input does. Without this call it would wait for more input while
    // ReadToEnd waits for cat to finish.
    process.CloseOutput();
    EXPECT_EQ("hello\nworld", ReadToEnd(process));
    EXPECT_EQ(0, process.Wait());
}

TEST_F(ProcessTest, WriteToAChildThatClosedItsInputFailsWithoutKillingUs) {
    Process process;
    process.Run("sh", {"-c", "exec 0<&-; echo closed"}, true);
    // Reading "closed" to the end proves that the child has already given up its input; a write
    // before that could still succeed into the pipe's buffer.
    EXPECT_EQ("closed\n", ReadToEnd(process));
    EXPECT_EQ(-1, process.Write("x", 1));
    // EPIPE is reported only if SIGPIPE did not end this program, so arriving here at all is part
    // of the test.
    EXPECT_EQ(EPIPE, errno);
    EXPECT_EQ(0, process.Wait());
}

TEST_F(ProcessTest, ReadAndWriteWithoutPipesReturnMinusOne) {
    Process process;
    char buffer[16];
    // Checked in two states: with no child at all, and below with a running child that was given
    // no pipes.
    EXPECT_EQ(-1, process.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, process.Write("x", 1));
    process.Run("true", {}, false);
    EXPECT_EQ(-1, process.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, process.Write("x", 1));
    EXPECT_EQ(0, process.Wait());
}

TEST_F(ProcessTest, EchoesTheCommandLineUnquotedBeforeTheChildWrites) {
    Process::mEcho = true;
    Process process;
    testing::internal::CaptureStdout();
    // The echoed line joins the arguments with blanks and adds no quotes, so "echo child" and "two
    // words" look like four separate words. The shell takes "two words" as its $0 and prints only
    // "child".
    process.Run("sh", {"-c", "echo child", "two words"}, false);
    process.Wait();
    EXPECT_EQ("sh -c echo child two words\nchild\n", testing::internal::GetCapturedStdout());
}

TEST_F(ProcessTest, OwnBufferedOutputPrecedesTheChildOutput) {
    Process process;
    testing::internal::CaptureStdout();
    std::cout << "from cout\n";
    std::printf("from stdio\n");
    // The child writes straight to descriptor 1, past this program's buffers. Run has to empty
    // those of both cout and stdio first, or the two lines would come out after the child's.
    process.Run("echo", {"from child"}, false);
    process.Wait();
    EXPECT_EQ("from cout\nfrom stdio\nfrom child\n", testing::internal::GetCapturedStdout());
}

TEST_F(ProcessTest, RunWhileAChildIsRegisteredDoesNothing) {
    Process process;
    process.Run("sh", {"-c", "exit 4"}, false);
    // Switched on only after the first Run, so any echo in the capture would have to come from the
    // second one.
    Process::mEcho = true;
    testing::internal::CaptureStdout();
    process.Run("sh", {"-c", "echo second > second.txt"}, false);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // 4 is the first child's code: the ignored Run neither replaced it nor started anything that
    // could write second.txt.
    EXPECT_EQ(4, process.Wait());
    EXPECT_FALSE(project.Exists("second.txt"));
}

TEST_F(ProcessTest, DestructorWaitsForTheChild) {
    {
        Process process;
        // The delay makes a missing wait visible: a destructor that returned at once would leave
        // no marker file to read yet.
        process.Run("sh", {"-c", "sleep 0.2; echo done > marker"}, false);
    }
    EXPECT_EQ("done\n", project.Read("marker"));
}

TEST_F(ProcessTest, MissingProgramReportsAndLeavesDescriptorsIntact) {
    for (bool usePipes : {false, true}) {
        SCOPED_TRACE(usePipes ? "with pipes" : "without pipes");
        std::map<int, std::string> before = OwnDescriptors();
        // The descriptor map compares link targets; these two also catch standard input or output
        // having been exchanged for another file during the failed start.
        Identity input = IdentityOf(0), output = IdentityOf(1);
        Process process;
        testing::internal::CaptureStderr();
        try {
            process.Run("kivbuild-no-such-program", {"x"}, usePipes);
            ADD_FAILURE() << "no exception";
        } catch (const kivbuild::StartError& error) {
            EXPECT_EQ("kivbuild: cannot run kivbuild-no-such-program: " +
                          std::string(std::strerror(ENOENT)) +
                          " (is kivbuild-no-such-program installed and on PATH?)",
                      error.what());
        }
        // The message is the exception's alone, printed once by whoever
        // ends the run.
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(before, OwnDescriptors());
        EXPECT_TRUE(input == IdentityOf(0));
        EXPECT_TRUE(output == IdentityOf(1));
        EXPECT_EQ(-1, process.Wait());
        // The same object must be usable again after the exception, with no child left registered
        // that would make this Run do nothing.
        process.Run("true", {}, usePipes);
        EXPECT_EQ(0, process.Wait());
    }
}

// Lowers the descriptor limit so that only `spare` more descriptors can be
// made, until the object goes away.
class DescriptorLimit {
public:
    // dup hands out the lowest free number, so the last of spare + 1 probes is the first number to
    // forbid. With 2 spare and 5, 6 and 7 free, the limit becomes 7: 5 and 6 can still be opened,
    // 7 cannot.
    explicit DescriptorLimit(int spare) {
        EXPECT_EQ(0, getrlimit(RLIMIT_NOFILE, &mPrevious));
        std::vector<int> probes;
        for (int i = 0; i <= spare; ++i) probes.push_back(dup(0));
        for (int fd : probes) close(fd);
        struct rlimit lowered = mPrevious;
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor may
        // raise the soft limit again without special rights.
        lowered.rlim_cur = probes.back();
        EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
    }
    ~DescriptorLimit() { EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &mPrevious)); }

private:
    struct rlimit mPrevious;
};

TEST_F(ProcessTest, PipeFailureReportsAndLeaksNothing) {
    // 0 spare: the first pipe fails; 2 spare: the second one does; 4 spare:
    // the one for collected messages.
    for (int spare : {0, 2, 4}) {
        SCOPED_TRACE(spare);
        std::map<int, std::string> before = OwnDescriptors();
        Process process;
        // The third pipe is wanted only when messages are collected; each pipe takes two
        // descriptors, so four are just enough for the first two.
        if (spare == 4) process.CaptureErrors();
        testing::internal::CaptureStderr();
        // Run flushes standard output first. The stream's first flush makes
        // the undefined-behaviour sanitizer check its type, which opens a
        // file: done now, before the limit would refuse it.
        std::cout.flush();
        try {
            // Declared inside the try block so that the exception's unwinding restores the limit
            // before OwnDescriptors runs, which needs a free descriptor to open its directory.
            DescriptorLimit limit(spare);
            process.Run("true", {}, true);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("Process::Run(): pipe() failed", error.what());
        }
        EXPECT_EQ(std::string("pipe: ") + std::strerror(EMFILE) + "\n",
                  testing::internal::GetCapturedStderr());
        EXPECT_EQ(before, OwnDescriptors());
        EXPECT_EQ(-1, process.Wait());
    }
}

TEST_F(ProcessTest, ChildGetsNoPipeEndsButItsOwn) {
    for (bool usePipes : {false, true}) {
        SCOPED_TRACE(usePipes ? "with pipes" : "without pipes");
        std::map<int, std::string> before = OwnDescriptors();
        Process other;
        // This cat stays alive with its pipes open while the second child starts, so that a
        // descriptor wrongly passed on would be in that child's list.
        other.Run("cat", {}, true);
        Process lister;
        // find lists its own descriptors as "number target" lines. They go to a file rather than
        // to standard output, so the same command works with and without pipes.
        lister.Run("find", {"/proc/self/fd", "-mindepth", "1", "-fprintf", "fds.txt", "%f %l\\n"},
                   usePipes);
        std::set<std::string> newPipeEnds;
        // Taken before lister.Wait(), while its pipes are still held here. A descriptor that is
        // new since the first snapshot has no entry in before, so [] gives an empty string and its
        // target is added.
        for (const auto& [fd, target] : OwnDescriptors())
            if (before[fd] != target) newPipeEnds.insert(target);
        if (usePipes) {
            EXPECT_EQ("", ReadToEnd(lister));
        }
        EXPECT_EQ(0, lister.Wait());
        other.CloseOutput();
        EXPECT_EQ(0, other.Wait());

        // Both ends of a pipe have the same target, so the set counts pipes: two for cat, and two
        // more when the second child has pipes as well.
        EXPECT_EQ(usePipes ? 4u : 2u, newPipeEnds.size());
        std::map<int, std::string> child = ParseDescriptors(project.Read("fds.txt"));
        EXPECT_EQ(before[2], child[2]);
        for (const auto& [fd, target] : child) {
            // Above 2 the child may hold files of its own or inherited ones, but none of the new
            // pipes, not even its own under a second number.
            if (fd > 2) {
                EXPECT_EQ(0u, newPipeEnds.count(target)) << "descriptor " << fd;
            }
        }
        if (usePipes) {
            EXPECT_EQ(1u, newPipeEnds.count(child[0]));
            EXPECT_EQ(1u, newPipeEnds.count(child[1]));
            EXPECT_NE(child[0], child[1]);
        } else {
            EXPECT_EQ(before[0], child[0]);
            EXPECT_EQ(before[1], child[1]);
        }
    }
}

// The child sees its own value of a variable, set once or replaced, and
// every other variable as inherited; another object's children see none.
TEST_F(ProcessTest, EnvironmentEntriesGoToThisObjectsChildrenOnly) {
    setenv("KIVBUILD_TEST_OWN", "inherited", 1);
    setenv("KIVBUILD_TEST_KEPT", "kept", 1);
    // The order of variables in an environment is not fixed, hence the sort; the grep leaves out
    // everything not set by this test.
    const std::vector<std::string> show = {"-c", "env | grep '^KIVBUILD_TEST_' | sort"};
    Process own;
    own.SetEnvironment("KIVBUILD_TEST_OWN", "first");
    own.SetEnvironment("KIVBUILD_TEST_OWN", "second value");
    // An empty value is still a value: the child must see the variable as "KIVBUILD_TEST_NEW=" and
    // not as missing.
    own.SetEnvironment("KIVBUILD_TEST_NEW", "");
    own.Run("sh", show, true);
    EXPECT_EQ("KIVBUILD_TEST_KEPT=kept\nKIVBUILD_TEST_NEW=\nKIVBUILD_TEST_OWN=second value\n",
              ReadToEnd(own));
    EXPECT_EQ(0, own.Wait());
    Process plain;
    plain.Run("sh", show, true);
    EXPECT_EQ("KIVBUILD_TEST_KEPT=kept\nKIVBUILD_TEST_OWN=inherited\n", ReadToEnd(plain));
    EXPECT_EQ(0, plain.Wait());
    unsetenv("KIVBUILD_TEST_OWN");
    unsetenv("KIVBUILD_TEST_KEPT");
}

// A started child works where it is told, with its own variables over the
// inherited ones; a later Start of another object keeps this program's.
TEST_F(ProcessTest, StartedChildGetsItsDirectoryAndEnvironment) {
    project.MakeDirectory("work dir");
    setenv("KIVBUILD_TEST_KEPT", "kept", 1);
    Process child;
    child.SetWorkingDirectory(project.Path() + "/work dir");
    child.SetEnvironment("KIVBUILD_TEST_OWN", "own value");
    ASSERT_TRUE(child.Start({"sh", "-c", "pwd; echo $KIVBUILD_TEST_OWN $KIVBUILD_TEST_KEPT"}));
    // WaitForAny returns the object whose child has ended, and Wait then hands over its exit code.
    // Output() holds what the child printed, without any Read by the caller.
    ASSERT_EQ(&child, Process::WaitForAny({&child}));
    EXPECT_EQ(0, child.Wait());
    EXPECT_EQ(project.Path() + "/work dir\nown value kept\n", child.Output());

    Process plain;
    // The brackets make an unset variable visible: the output is "[]" if nothing of the first
    // object's environment has leaked into this one.
    ASSERT_TRUE(plain.Start({"sh", "-c", "pwd; echo \"[$KIVBUILD_TEST_OWN]\""}));
    ASSERT_EQ(&plain, Process::WaitForAny({&plain}));
    EXPECT_EQ(0, plain.Wait());
    EXPECT_EQ(project.Path() + "\n[]\n", plain.Output());
    unsetenv("KIVBUILD_TEST_KEPT");

    // A directory that is not there is a start that failed.
    Process lost;
    lost.SetWorkingDirectory(project.Path() + "/missing");
    // Unlike Run, Start does not throw here: it returns false and leaves the reason in Output().
    EXPECT_FALSE(lost.Start({"true"}));
    EXPECT_NE(std::string::npos, lost.Output().find("No such file or directory")) << lost.Output();
}

// A wait with a timeout gives up without the child, which then still ends
// as usual; killing its process group ends what it started too.
TEST_F(ProcessTest, WaitWithATimeoutGivesUpAndTheGroupCanBeKilled) {
    Process sleeper;
    // The shell puts a long sleep in the background, prints its process number and waits, which
    // gives a child and a grandchild in one group.
    ASSERT_TRUE(sleeper.Start({"sh", "-c", "sleep 30 & echo $!; wait"}));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, Process::WaitForAny({&sleeper}, 200));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    // A generous bound for a slow machine, yet far below the 30 seconds that waiting for the child
    // itself would take.
    EXPECT_LT(waited, std::chrono::seconds(5));
    // The output so far can be read while the child is still running; here it is the grandchild's
    // process number and a newline, which stoi drops below.
    std::string grandchild = sleeper.Output();
    ASSERT_FALSE(grandchild.empty());
    sleeper.SendSignal(SIGKILL);
    ASSERT_EQ(&sleeper, Process::WaitForAny({&sleeper}, 5000));
    EXPECT_EQ(128 + SIGKILL, sleeper.Wait());
    // The grandchild is gone with the group: no process, or a zombie that
    // its new parent has yet to reap.
    std::string pid = std::to_string(std::stoi(grandchild));
    auto alive = [&] {
        std::string stat = kivbuild_test::RunShell("/", "cat /proc/" + pid + "/stat").out;
        // In /proc's stat line the state follows the name in parentheses, as in "(sleep) Z " for a
        // zombie. An empty text means that the process no longer exists.
        return !stat.empty() && stat.find(") Z ") == std::string::npos;
    };
    // The kill and the reaping happen on their own time, so this checks up to 100 times, 10 ms
    // apart, about a second in all.
    for (int i = 0; i < 100 && alive(); ++i) usleep(10000);
    EXPECT_FALSE(alive());
}

// Sets PATH, or unsets it for nullptr, for the object's lifetime.
class ScopedPath {
public:
    // The old value is saved before the body changes PATH, and the destructor sets it again.
    explicit ScopedPath(const char* path) : mPrevious(kivbuild_test::CurrentPath()) {
        if (path)
            setenv("PATH", path, 1);
        else
            unsetenv("PATH");
    }
    ~ScopedPath() { setenv("PATH", mPrevious.c_str(), 1); }

private:
    std::string mPrevious;
};

TEST_F(ProcessTest, FindProgramTakesTheFirstExecutableFileAlongPath) {
    // "dir/tool" is a directory with the program's name. Its execute bits must not make it pass
    // for a program, so the search has to check for a file too.
    for (const char* dir : {"plain", "dir/tool", "exec", "later"}) project.MakeDirectory(dir);
    for (const char* file : {"plain/tool", "exec/tool", "later/tool", "here"}) {
        project.Write(file, "#!/bin/sh\n");
        if (std::string(file) != "plain/tool") chmod(file, 0755);
    }
    // The first case passes over plain/tool (not executable) and dir/tool (a directory) and stops
    // at exec/tool before reaching later. A name with a slash is tried as it stands, whatever PATH
    // says. An empty entry, as at the end of "exec:", means the current directory and gives
    // "./here". With PATH unset a default path still finds sh.
    struct Case {
        const char* path;
        const char* program;
        std::string found;
    } cases[] = {
        {"plain:dir:exec:later", "tool", "exec/tool"},
        {"plain:dir", "tool", ""},
        {"plain", "exec/tool", "exec/tool"},
        {"exec", "plain/tool", ""},
        {"exec:", "here", "./here"},
        {":exec", "tool", "exec/tool"},
        {nullptr, "sh", "/bin/sh"},
    };
    for (const Case& c : cases) {
        // A std::string must not be made from a null pointer, so the unset case gets a text of its
        // own.
        SCOPED_TRACE(std::string(c.path ? c.path : "(unset)") + " " + c.program);
        ScopedPath path(c.path);
        EXPECT_EQ(c.found, Process::FindProgram(c.program));
    }
}

}  // namespace
