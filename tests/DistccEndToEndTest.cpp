// End-to-end run of the real kivbuild binary with distcc's masquerade
// directory first on PATH: kivbuild starts c++ by its plain name, so each
// compile goes through distcc to the hosts of DISTCC_HOSTS. The hosts are
// distccd daemons that the test starts, each in a network namespace of its
// own, or one daemon on the loopback address where namespaces cannot be
// made. Fallback to local compiles is off, so a build that succeeds has
// compiled on the hosts, and each daemon's log tells which files it took.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KivFramework.h"
#include "TestSupport.h"

extern char** environ;

using kivbuild_test::KivFrameworkHeader;
using kivbuild_test::KProcessPointer;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::StartProcess;
using kivbuild_test::TempProject;

namespace {

typedef std::vector<std::string> Strings;

const std::string MASQUERADE_DIRECTORY = "/usr/lib/distcc";

// The test network lives inside the namespaces the test makes: the client
// namespace holds the bridge and the subnet's first address, each host
// namespace one address behind a veth pair on that bridge.
const std::string SUBNET = "10.213.57.0/24";
const std::string CLIENT_ADDRESS = "10.213.57.1/24";
const int HOST_COUNT = 3;
const int DISTCC_PORT = 3632;

// The parts of the program, each a module of its own, so that a parallel
// build has many compiles in flight at once.
const int PART_COUNT = 18;
// The parts, the main module, its glue and the generated main().
const int COMPILE_COUNT = PART_COUNT + 3;
const int JOBS = 12;

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

bool OnPath(const std::string& tool) {
    return RunShell("/", "command -v " + tool).status == 0;
}

// How many times text occurs in the file at path.
int Occurrences(const std::string& path, const std::string& text) {
    RunResult grep = RunShell("/", "grep -c " + Quoted(text) + " " + Quoted(path));
    return grep.out.empty() ? 0 : std::stoi(grep.out);
}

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

// One distccd, started in the foreground of its own process so that the
// test holds its pid, and ended by that pid.
class DistccDaemon {
public:
    // prefix goes before distccd on its command line (ip netns exec NS).
    DistccDaemon(const Strings& prefix, const std::string& address, int port,
                 const std::string& allow, const std::string& logFile)
        : mAddress(address), mPort(port), mLogFile(logFile) {
        Strings words = prefix;
        Strings daemon = {"distccd", "--daemon", "--no-detach", "--listen", address,
                          "--port", std::to_string(port), "--allow", allow, "--jobs", "4",
                          "--log-file", logFile, "--log-level", "info"};
        words.insert(words.end(), daemon.begin(), daemon.end());
        // distccd will not run as root; nobody can write the log directory.
        if (geteuid() == 0) words.insert(words.end(), {"--user", "nobody"});
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        if (posix_spawnp(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            mPid = -1;
    }
    ~DistccDaemon() {
        if (mPid <= 0) return;
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
    DistccDaemon(const DistccDaemon&) = delete;
    DistccDaemon& operator=(const DistccDaemon&) = delete;

    // Waits, a bounded while, for the daemon to say that it listens.
    bool WaitUntilListening() const {
        for (int attempt = 0; attempt < 200 && mPid > 0; ++attempt) {
            if (Occurrences(mLogFile, "listening on") > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The files it compiled, one line of its log each.
    int Compiles() const { return Occurrences(mLogFile, "COMPILE_OK"); }
    std::string HostSpecification() const {
        return mAddress + ":" + std::to_string(mPort) + "/4";
    }
    const std::string& LogFile() const { return mLogFile; }

private:
    std::string mAddress;
    int mPort;
    std::string mLogFile;
    pid_t mPid = -1;
};

// The distcc hosts: three daemons in network namespaces where the test may
// make them, one on the loopback address otherwise. Daemons end before
// their namespaces go.
class DistccCluster {
public:
    DistccCluster() {
        // The daemons, running as nobody, write their logs here.
        chmod(mLogs.Path().c_str(), 0777);
        if (geteuid() == 0 && OnPath("ip") && MakeNamespace(ClientNamespace()))
            StartNamespaceHosts();
        else
            StartLoopbackHost();
    }
    ~DistccCluster() {
        mDaemons.clear();
        for (const std::string& name : mNamespaces) RunShell("/", "ip netns del " + name);
    }
    DistccCluster(const DistccCluster&) = delete;
    DistccCluster& operator=(const DistccCluster&) = delete;

    bool InNamespaces() const { return !mNamespaces.empty(); }
    // What goes before a command that has to reach the hosts.
    std::string ClientPrefix() const {
        return InNamespaces() ? "ip netns exec " + ClientNamespace() + " " : "";
    }
    std::string Hosts() const {
        std::string hosts;
        for (const auto& daemon : mDaemons)
            hosts += (hosts.empty() ? "" : " ") + daemon->HostSpecification();
        return hosts;
    }
    const std::vector<std::unique_ptr<DistccDaemon>>& Daemons() const { return mDaemons; }
    // Anything that went wrong while the hosts were set up.
    const std::string& Problems() const { return mProblems; }

private:
    std::string Name(const std::string& role) const {
        return "kivbuild-distcc-" + std::to_string(getpid()) + "-" + role;
    }
    std::string ClientNamespace() const { return Name("client"); }

    bool MakeNamespace(const std::string& name) {
        if (RunShell("/", "ip netns add " + name).status != 0) return false;
        mNamespaces.push_back(name);
        return true;
    }
    void Setup(const std::string& command) {
        RunResult result = RunShell("/", command);
        if (result.status != 0) mProblems += command + ": " + result.err;
    }
    void StartNamespaceHosts() {
        std::string client = ClientNamespace();
        Setup("ip -n " + client + " link set lo up");
        Setup("ip -n " + client + " link add bridge0 type bridge");
        Setup("ip -n " + client + " addr add " + CLIENT_ADDRESS + " dev bridge0");
        Setup("ip -n " + client + " link set bridge0 up");
        for (int host = 1; host <= HOST_COUNT; ++host) {
            std::string name = Name("host" + std::to_string(host));
            std::string address = "10.213.57." + std::to_string(10 + host);
            std::string veth = "host" + std::to_string(host);
            if (!MakeNamespace(name)) {
                mProblems += "ip netns add " + name + " failed\n";
                return;
            }
            Setup("ip -n " + client + " link add " + veth +
                  " type veth peer name eth0 netns " + name);
            Setup("ip -n " + client + " link set " + veth + " master bridge0 up");
            Setup("ip -n " + name + " addr add " + address + "/24 dev eth0");
            Setup("ip -n " + name + " link set eth0 up");
            Setup("ip -n " + name + " link set lo up");
            StartDaemon({"ip", "netns", "exec", name}, address, DISTCC_PORT, SUBNET);
        }
    }
    void StartLoopbackHost() {
        StartDaemon({}, "127.0.0.1", FreeLoopbackPort(), "127.0.0.1/32");
    }
    void StartDaemon(const Strings& prefix, const std::string& address, int port,
                     const std::string& allow) {
        std::string log =
            mLogs.Path() + "/distccd-" + std::to_string(mDaemons.size() + 1) + ".log";
        mDaemons.push_back(std::make_unique<DistccDaemon>(prefix, address, port, allow, log));
        if (!mDaemons.back()->WaitUntilListening())
            mProblems += "distccd on " + address + " did not start; see " + log + "\n";
    }

    TempProject mLogs{false};
    std::vector<std::string> mNamespaces;
    std::vector<std::unique_ptr<DistccDaemon>> mDaemons;
    std::string mProblems;
};

// Part i returns i; the program prints the sum of all parts.
void WritePartsProject(const TempProject& project) {
    project.Write("src/kiv/KProcess.h", KivFrameworkHeader("KIV_KPROCESS_H", KProcessPointer::UNIQUE,
                                                           StartProcess::INLINE));
    std::string modules, includes, sum = "0";
    for (int i = 0; i < PART_COUNT; ++i) {
        std::string name = "Part" + std::to_string(i);
        modules += "    module " + name + " { }\n";
        includes += "#include \"parts/" + name + ".h\"\n";
        sum += " + parts::" + name + "()";
        project.Write("src/parts/" + name + ".h", "namespace parts { int " + name + "(); }\n");
        project.Write("src/parts/" + name + ".cpp",
                      "#include \"parts/" + name + ".h\"\n"
                      "namespace parts { int " + name + "() { return " + std::to_string(i) + "; } }\n");
    }
    project.Write("src/KivBuildfile",
                  "package parts\n{\npublic:\n" + modules + "}\n"
                  "package app\n{\n    main module Core { executable; }\n}\n"
                  "executable app\n{\n    main app::Core;\n    include parts;\n}\n");
    project.Write("src/app/Core.h",
                  "#include \"kiv/KProcess.h\"\n"
                  "namespace app {\n"
                  "class Core : public kiv::KProcess {\n"
                  "public:\n"
                  "    static kiv::KProcessPtr New() { return kiv::KProcessPtr(new Core); }\n"
                  "    static bool Test() { return true; }\n"
                  "    int Run(int, char**) override;\n"
                  "};\n}\n");
    project.Write("src/app/Core.cpp",
                  "#include \"app/Core.h\"\n" + includes +
                  "#include <cstdio>\n"
                  "int app::Core::Run(int, char**) { std::printf(\"%d\\n\", " + sum + "); return 0; }\n");
}

// kivbuild, started the way a distcc user starts it: the masquerade
// directory first on PATH, the hosts in DISTCC_HOSTS and no local fallback.
RunResult KivbuildOnCluster(const TempProject& project, const DistccCluster& cluster) {
    // distcc keeps its lock and state files there instead of in the home.
    project.MakeDirectory(".distcc");
    std::string environment =
        "DISTCC_HOSTS=" + Quoted(cluster.Hosts()) + " DISTCC_FALLBACK=0 DISTCC_SKIP_LOCAL_RETRY=1" +
        " DISTCC_DIR=" + Quoted(project.Path() + "/.distcc");
    return RunShell(project.Path(),
                    environment + " " + cluster.ClientPrefix() + Quoted(KIVBUILD_BINARY) +
                        " -j " + std::to_string(JOBS),
                    MASQUERADE_DIRECTORY + ":" + kivbuild_test::CurrentPath());
}

TEST(DistccEndToEnd, ParallelBuildCompilesOnEveryHostAndTheProgramRuns) {
    if (!OnPath("distcc") || !OnPath("distccd") ||
        access((MASQUERADE_DIRECTORY + "/c++").c_str(), X_OK) != 0)
        GTEST_SKIP() << "distcc, distccd or " << MASQUERADE_DIRECTORY << "/c++ is not installed";
    TempProject project(false);
    WritePartsProject(project);
    DistccCluster cluster;
    ASSERT_EQ("", cluster.Problems());

    RunResult build = KivbuildOnCluster(project, cluster);
    ASSERT_EQ(0, build.status) << build.out << build.err << project.Read("kivbuild.log");
    EXPECT_EQ("build succeeded.", Lines(build.out).back());
    RunResult program = RunShell(project.Path(), "bin/app");
    EXPECT_EQ(0, program.status);
    EXPECT_EQ(std::to_string(PART_COUNT * (PART_COUNT - 1) / 2) + "\n", program.out);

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

}  // namespace
