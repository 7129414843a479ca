// End-to-end run of the real kivbuild binary on an icecream cluster of its
// own: a scheduler in the bridge's network namespace and three daemons, each
// in a namespace of its own on the bridge, and kivbuild with icecc as its
// launcher at -j of the cluster's slots, started in the first daemon's
// namespace so that its local daemon is the one it talks to.
//
// Every iceccd runs as root (it drops to the icecc user itself and needs to
// chroot into the compiler environment it receives) and listens on a
// socket of its own (ICECC_TEST_SOCKET), which the client is given too. All
// daemons run on this one machine, whose load from other work would make
// each of them report itself as busy; each therefore reads a copy of
// /proc/stat, bound over the real one in a mount namespace of its own,
// which shows an idle machine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestNetwork.h"
#include "TestSupport.h"

using kivbuild_test::Lines;
using kivbuild_test::Occurrences;
using kivbuild_test::OnPath;
using kivbuild_test::PartsProgramOutput;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::ShellQuote;
using kivbuild_test::TempProject;
using kivbuild_test::TestDaemon;
using kivbuild_test::TestNetwork;
using kivbuild_test::WritePartsProject;

namespace {

typedef std::vector<std::string> Strings;

const int HOST_COUNT = 3;
// Compiles each daemon runs at once (its -m).
const int SLOTS = 2;
const int PART_COUNT = 18;
// The parts, the main module, its glue and the generated main().
const int COMPILE_COUNT = PART_COUNT + 3;
// The scheduler's text interface listens on the port after its own.
const int SCHEDULER_TEXT_PORT = 8766;

// The log line of each compile a daemon ran, for its own client (a local
// job) or for another daemon's.
const char* const LOCAL_JOB_DONE = "handle_job_done";
const char* const REMOTE_JOB_DONE = "Remote compilation completed with exit code 0";

class IcecreamCluster {
public:
    IcecreamCluster() {
        // The daemons, running as icecc, reach their directories below it.
        chmod(mHome.Path().c_str(), 0755);
        if (!mNetwork.Possible()) {
            mProblems = "no network namespaces";
            return;
        }
        std::string schedulerLog = OwnedByIcecc("scheduler.log", false);
        Strings scheduler = TestNetwork::Exec(mNetwork.BridgeNamespace());
        scheduler.insert(scheduler.end(),
                         {"icecc-scheduler", "-l", schedulerLog, "-vv", "-u", "icecc", "-r"});
        mScheduler = std::make_unique<TestDaemon>(scheduler);
        for (int host = 1; host <= HOST_COUNT; ++host) StartDaemon(host);
        if (mProblems.empty() && !WaitUntilReady())
            mProblems = "the scheduler did not list " + std::to_string(HOST_COUNT) +
                        " idle hosts; see " + schedulerLog;
    }
    ~IcecreamCluster() {
        // The daemons first, then the scheduler they talk to.
        mDaemons.clear();
        mScheduler.reset();
    }
    IcecreamCluster(const IcecreamCluster&) = delete;
    IcecreamCluster& operator=(const IcecreamCluster&) = delete;

    std::string Problems() const { return mNetwork.Problems() + mProblems; }
    // What goes before a command that builds as the first daemon's client.
    std::string ClientPrefix() const {
        return "ICECC_TEST_SOCKET=" + ShellQuote(Directory(1) + "/socket") + " " +
               TestNetwork::ExecLine(mHostNamespaces.front());
    }
    // The compiles the daemon of host ran, from its log.
    int Compiles(int host) const {
        return Occurrences(LogFile(host), LOCAL_JOB_DONE) +
               Occurrences(LogFile(host), REMOTE_JOB_DONE);
    }
    std::string LogFile(int host) const { return Directory(host) + "/iceccd.log"; }

private:
    std::string Directory(int host) const { return mHome.Path() + "/host" + std::to_string(host); }
    // A file (or directory) below the home that the icecc user owns.
    std::string OwnedByIcecc(const std::string& relative, bool directory) {
        if (directory)
            mHome.MakeDirectory(relative);
        else
            mHome.Write(relative, "");
        std::string path = mHome.Path() + "/" + relative;
        if (RunShell("/", "chown icecc:icecc " + ShellQuote(path)).status != 0)
            mProblems += "cannot give " + path + " to icecc\n";
        return path;
    }
    void StartDaemon(int host) {
        std::string address;
        std::string name = mNetwork.AddHost(address);
        if (name.empty()) return;
        mHostNamespaces.push_back(name);
        std::string directory = "host" + std::to_string(host);
        OwnedByIcecc(directory, true);
        std::string environments = OwnedByIcecc(directory + "/env", true);
        std::string log = OwnedByIcecc(directory + "/iceccd.log", false);
        std::string stat = Directory(host) + "/stat";
        RunShell("/", "cp /proc/stat " + ShellQuote(stat));
        std::string daemon = "mount --bind " + ShellQuote(stat) + " /proc/stat && exec iceccd -s " +
                             mNetwork.BridgeAddress() + " -N host" + std::to_string(host) + " -m " +
                             std::to_string(SLOTS) + " -b " + ShellQuote(environments) + " -l " +
                             ShellQuote(log) + " -vvv -u icecc";
        Strings words = TestNetwork::Exec(name);
        words.insert(words.end(), {"env", "ICECC_TEST_SOCKET=" + Directory(host) + "/socket",
                                   "unshare", "--mount", "sh", "-c", daemon});
        mDaemons.push_back(std::make_unique<TestDaemon>(words));
    }
    // The hosts the scheduler lists with their load, through its text
    // interface.
    Strings ListedHosts() const {
        std::string query = "exec 3<>/dev/tcp/" + mNetwork.BridgeAddress() + "/" +
                            std::to_string(SCHEDULER_TEXT_PORT) +
                            " && printf 'listcs\\nquit\\n' >&3 && cat <&3";
        RunResult listing = RunShell("/", TestNetwork::ExecLine(mNetwork.BridgeNamespace()) +
                                              "timeout 5 bash -c " + ShellQuote(query));
        Strings hosts;
        for (const std::string& line : Lines(listing.out))
            if (line.find(" jobs=") != std::string::npos) hosts.push_back(line);
        return hosts;
    }
    // Daemons find the scheduler after some seconds, and report their load
    // a while later; until then they count as busy.
    bool WaitUntilReady() const {
        for (int attempt = 0; attempt < 120; ++attempt) {
            Strings hosts = ListedHosts();
            int idle = 0;
            for (const std::string& host : hosts) {
                std::string::size_type load = host.find(" load=");
                if (load != std::string::npos && std::stoi(host.substr(load + 6)) < 1000) ++idle;
            }
            if (idle == HOST_COUNT) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    TempProject mHome{false};
    TestNetwork mNetwork{"icecc"};
    std::unique_ptr<TestDaemon> mScheduler;
    std::vector<std::unique_ptr<TestDaemon>> mDaemons;
    Strings mHostNamespaces;
    std::string mProblems;
};

TEST(IcecreamEndToEnd, ClusterBuildCompilesOnEveryDaemonAndTheProgramRuns) {
    for (const char* tool : {"icecc", "iceccd", "icecc-scheduler", "unshare"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (geteuid() != 0 || !OnPath("ip"))
        GTEST_SKIP() << "the cluster's network namespaces need root and ip";
    if (RunShell("/", "id icecc").status != 0) GTEST_SKIP() << "there is no icecc user";
    TempProject project(false);
    WritePartsProject(project, PART_COUNT);
    IcecreamCluster cluster;
    ASSERT_EQ("", cluster.Problems());

    RunResult build = RunShell(
        project.Path(), cluster.ClientPrefix() + ShellQuote(kivbuild_test::KivbuildBinary()) +
                            " --launcher=icecc -j " + std::to_string(HOST_COUNT * SLOTS));
    ASSERT_EQ(0, build.status) << build.out << build.err << project.Read("kivbuild.log");
    EXPECT_EQ("build succeeded.", Lines(build.out).back());
    EXPECT_EQ(PartsProgramOutput(PART_COUNT), RunShell(project.Path(), "bin/app").out);

    // Every compile went through icecream, and each daemon ran some.
    int compiles = 0;
    for (int host = 1; host <= HOST_COUNT; ++host) {
        EXPECT_GE(cluster.Compiles(host), 1) << cluster.LogFile(host) << " shows no compile";
        compiles += cluster.Compiles(host);
    }
    EXPECT_EQ(COMPILE_COUNT, compiles);
}

}  // namespace
