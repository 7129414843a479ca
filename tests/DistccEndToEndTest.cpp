// End-to-end runs of the real kivbuild binary on distcc, in its two forms:
// distcc's masquerade directory first on PATH, where kivbuild's plain c++ is
// distcc, and distcc as the launcher; either way each compile goes through
// distcc to the hosts of DISTCC_HOSTS. The hosts are
// distccd daemons that the test starts, each in a network namespace of its
// own, or one daemon on the loopback address where namespaces cannot be
// made. Fallback to local compiles is off, so a build that succeeds has
// compiled on the hosts, and each daemon's log tells which files it took.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

const std::string MASQUERADE_DIRECTORY = "/usr/lib/distcc";

const int HOST_COUNT = 3;
const int DISTCC_PORT = 3632;

// The parts of the program, each a module of its own, so that a parallel
// build has many compiles in flight at once.
const int PART_COUNT = 18;
// The parts, the main module, its glue and the generated main().
const int COMPILE_COUNT = PART_COUNT + 3;
const int JOBS = 12;

// A free TCP port on the loopback address, for the one daemon that runs
// without a namespace of its own.
int FreeLoopbackPort() {
    int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(socketFd);
    return port;
}

// One distccd; prefix goes before it on its command line (ip netns exec NS).
class DistccDaemon {
public:
    DistccDaemon(const Strings& prefix, const std::string& address, int port,
                 const std::string& allow, const std::string& logFile)
        : mAddress(address), mPort(port), mLogFile(logFile), mDaemon(Words(prefix, allow)) {}

    // Waits, a bounded while, for the daemon to say that it listens.
    bool WaitUntilListening() const {
        for (int attempt = 0; attempt < 200 && mDaemon.Started(); ++attempt) {
            if (Occurrences(mLogFile, "listening on") > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The files it compiled, one line of its log each.
    int Compiles() const { return Occurrences(mLogFile, "COMPILE_OK"); }
    std::string HostSpecification() const { return mAddress + ":" + std::to_string(mPort) + "/4"; }
    const std::string& LogFile() const { return mLogFile; }

private:
    Strings Words(const Strings& prefix, const std::string& allow) const {
        Strings words = prefix;
        Strings daemon = {"distccd",
                          "--daemon",
                          "--no-detach",
                          "--listen",
                          mAddress,
                          "--port",
                          std::to_string(mPort),
                          "--allow",
                          allow,
                          "--jobs",
                          "4",
                          "--log-file",
                          mLogFile,
                          "--log-level",
                          "info"};
        words.insert(words.end(), daemon.begin(), daemon.end());
        // distccd will not run as root; nobody can write the log directory.
        if (geteuid() == 0) words.insert(words.end(), {"--user", "nobody"});
        return words;
    }

    std::string mAddress;
    int mPort;
    std::string mLogFile;
    TestDaemon mDaemon;
};

// The distcc hosts: three daemons in network namespaces of their own where
// the test may make them, reached from the bridge's namespace; one on the
// loopback address otherwise. Daemons end before their namespaces go.
class DistccCluster {
public:
    DistccCluster() {
        // The daemons, running as nobody, write their logs here.
        chmod(mLogs.Path().c_str(), 0777);
        if (mNetwork.Possible())
            StartNamespaceHosts();
        else
            StartLoopbackHost();
    }
    ~DistccCluster() { mDaemons.clear(); }
    DistccCluster(const DistccCluster&) = delete;
    DistccCluster& operator=(const DistccCluster&) = delete;

    bool InNamespaces() const { return mNetwork.Possible(); }
    // What goes before a command that has to reach the hosts.
    std::string ClientPrefix() const {
        return InNamespaces() ? TestNetwork::ExecLine(mNetwork.BridgeNamespace()) : "";
    }
    std::string Hosts() const {
        std::string hosts;
        for (const auto& daemon : mDaemons)
            hosts += (hosts.empty() ? "" : " ") + daemon->HostSpecification();
        return hosts;
    }
    const std::vector<std::unique_ptr<DistccDaemon>>& Daemons() const { return mDaemons; }
    // Anything that went wrong while the hosts were set up.
    std::string Problems() const { return mNetwork.Problems() + mProblems; }

private:
    void StartNamespaceHosts() {
        for (int host = 1; host <= HOST_COUNT; ++host) {
            std::string address;
            std::string name = mNetwork.AddHost(address);
            if (name.empty()) return;
            StartDaemon(TestNetwork::Exec(name), address, DISTCC_PORT, mNetwork.Subnet());
        }
    }
    void StartLoopbackHost() { StartDaemon({}, "127.0.0.1", FreeLoopbackPort(), "127.0.0.1/32"); }
    void StartDaemon(const Strings& prefix, const std::string& address, int port,
                     const std::string& allow) {
        std::string log = mLogs.Path() + "/distccd-" + std::to_string(mDaemons.size() + 1) + ".log";
        mDaemons.push_back(std::make_unique<DistccDaemon>(prefix, address, port, allow, log));
        if (!mDaemons.back()->WaitUntilListening())
            mProblems += "distccd on " + address + " did not start; see " + log + "\n";
    }

    TempProject mLogs{false};
    TestNetwork mNetwork{"distcc"};
    std::vector<std::unique_ptr<DistccDaemon>> mDaemons;
    std::string mProblems;
};

// The two ways of starting kivbuild on distcc: the masquerade directory
// first on PATH, or distcc as the launcher.
struct Form {
    const char* name;
    std::string path;
    Strings args;
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

// kivbuild, started the way a distcc user starts it: the hosts in
// DISTCC_HOSTS and no local fallback.
RunResult KivbuildOnCluster(const TempProject& project, const DistccCluster& cluster,
                            const Form& form) {
    // distcc keeps its lock and state files there instead of in the home.
    project.MakeDirectory(".distcc");
    std::string environment = "DISTCC_HOSTS=" + ShellQuote(cluster.Hosts()) +
                              " DISTCC_FALLBACK=0 DISTCC_SKIP_LOCAL_RETRY=1" +
                              " DISTCC_DIR=" + ShellQuote(project.Path() + "/.distcc");
    std::string command = environment + " " + cluster.ClientPrefix() +
                          ShellQuote(kivbuild_test::KivbuildBinary()) + " -j " +
                          std::to_string(JOBS);
    for (const std::string& arg : form.args) command += " " + ShellQuote(arg);
    return RunShell(project.Path(), command, form.path);
}

class DistccEndToEnd : public testing::TestWithParam<Form> {};

TEST_P(DistccEndToEnd, ParallelBuildCompilesOnEveryHostAndTheProgramRuns) {
    if (!OnPath("distcc") || !OnPath("distccd") ||
        access((MASQUERADE_DIRECTORY + "/c++").c_str(), X_OK) != 0)
        GTEST_SKIP() << "distcc, distccd or " << MASQUERADE_DIRECTORY << "/c++ is not installed";
    TempProject project(false);
    WritePartsProject(project, PART_COUNT);
    DistccCluster cluster;
    ASSERT_EQ("", cluster.Problems());

    RunResult build = KivbuildOnCluster(project, cluster, GetParam());
    ASSERT_EQ(0, build.status) << build.out << build.err << project.Read("kivbuild.log");
    EXPECT_EQ("build succeeded.", Lines(build.out).back());
    RunResult program = RunShell(project.Path(), "bin/app");
    EXPECT_EQ(0, program.status);
    EXPECT_EQ(PartsProgramOutput(PART_COUNT), program.out);

    // Every compile ran on a host, and with a dozen jobs in flight distcc
    // gave each host some of them.
    int compiles = 0;
    for (const auto& daemon : cluster.Daemons()) {
        EXPECT_GE(daemon->Compiles(), 1) << daemon->LogFile() << " shows no compile";
        compiles += daemon->Compiles();
    }
    EXPECT_EQ(COMPILE_COUNT, compiles);
    EXPECT_EQ(cluster.InNamespaces() ? HOST_COUNT : 1, static_cast<int>(cluster.Daemons().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DistccEndToEnd,
    testing::Values(
        Form{"Masquerade", MASQUERADE_DIRECTORY + ":" + kivbuild_test::CurrentPath(), {}},
        Form{"Launcher", "", {"--launcher=distcc"}}),
    [](const testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

}  // namespace
