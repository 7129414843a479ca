/*
 * Sets up what tests across several hosts need: a small network of Linux network namespaces,
 * background processes and a generated project. The first namespace holds a bridge, and AddHost
 * joins further ones to it by veth pairs. A setup command that fails does not stop the rest; its
 * message is gathered in mProblems. Namespaces and daemons are removed by their destructors.
 * WritePartsProject and PartsProgramOutput belong together, as the second gives what the program
 * written by the first prints.
 */
#include "TestNetwork.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KivFramework.h"

extern char** environ;

namespace kivbuild_test {

namespace {

const char* const SUBNET_PREFIX = "10.213.57.";
const int FIRST_HOST = 10;

}  // namespace

bool OnPath(const std::string& tool) {
    return RunShell("/", "command -v " + ShellQuote(tool)).status == 0;
}

int Occurrences(const std::string& path, const std::string& text) {
    // Counts the lines that hold the text, so two on one line are one. The output decides, not the
    // status, since grep prints 0 but exits with 1 when nothing matches; a file it cannot read
    // prints nothing and also gives 0.
    RunResult grep = RunShell("/", "grep -c -F " + ShellQuote(text) + " " + ShellQuote(path));
    return grep.out.empty() ? 0 : std::stoi(grep.out);
}

TestDaemon::TestDaemon(const std::vector<std::string>& argv) {
    // posix_spawnp wants writable strings and a null at the end. The pointers stay good because
    // words is not changed after they are taken.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    if (posix_spawnp(&mPid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        mPid = -1;
}

TestDaemon::~TestDaemon() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    // Waits without a limit, so the daemon has to end on SIGTERM.
    waitpid(mPid, nullptr, 0);
}

TestNetwork::TestNetwork(const std::string& role) : mRole(role) {
    // The role and the pid keep apart the namespaces of tests running at the same time.
    std::string bridge = "kivbuild-" + role + "-" + std::to_string(getpid()) + "-bridge";
    // Without root or the ip tool the network stays empty, and no problem is noted.
    if (geteuid() != 0 || !OnPath("ip") || !MakeNamespace(bridge)) return;
    Setup("ip -n " + bridge + " link set lo up");
    Setup("ip -n " + bridge + " link add bridge0 type bridge");
    Setup("ip -n " + bridge + " addr add " + BridgeAddress() + "/24 dev bridge0");
    Setup("ip -n " + bridge + " link set bridge0 up");
}

TestNetwork::~TestNetwork() {
    // The virtual interfaces go with their namespace, but the kernel keeps a namespace alive while
    // a process runs in it, so daemons inside should be destroyed first.
    for (const std::string& name : mNamespaces) RunShell("/", "ip netns del " + name);
}

std::string TestNetwork::AddHost(std::string& address) {
    // Taken before MakeNamespace adds to the list. The bridge has place 0, so the first host is
    // host1 at 10.213.57.11.
    int index = static_cast<int>(mNamespaces.size());
    std::string name =
        "kivbuild-" + mRole + "-" + std::to_string(getpid()) + "-host" + std::to_string(index);
    if (!Possible() || !MakeNamespace(name)) {
        // Here address is left as the caller had it; the empty name tells of the failure.
        mProblems += "ip netns add " + name + " failed\n";
        return "";
    }
    address = AddressOf(index);
    std::string veth = "host" + std::to_string(index);
    // One end of the pair stays beside the bridge, while the other is created right inside the
    // host's namespace as eth0. Both ends must be up before traffic passes.
    Setup("ip -n " + BridgeNamespace() + " link add " + veth + " type veth peer name eth0 netns " +
          name);
    Setup("ip -n " + BridgeNamespace() + " link set " + veth + " master bridge0 up");
    Setup("ip -n " + name + " addr add " + address + "/24 dev eth0");
    Setup("ip -n " + name + " link set eth0 up");
    Setup("ip -n " + name + " link set lo up");
    return name;
}

std::string TestNetwork::Subnet() const { return SUBNET_PREFIX + std::string("0/24"); }

std::vector<std::string> TestNetwork::Exec(const std::string& name) {
    return {"ip", "netns", "exec", name};
}

std::string TestNetwork::ExecLine(const std::string& name) { return "ip netns exec " + name + " "; }

std::string TestNetwork::AddressOf(int index) const {
    // Index 0, the bridge, gets .1 and host 5 gets .15. An index above 244 would leave the usable
    // addresses of the /24.
    return SUBNET_PREFIX + std::to_string(index == 0 ? 1 : FIRST_HOST + index);
}

bool TestNetwork::MakeNamespace(const std::string& name) {
    if (RunShell("/", "ip netns add " + name).status != 0) return false;
    // Recorded after success alone, so the destructor does not delete a namespace of that name
    // that it did not make.
    mNamespaces.push_back(name);
    return true;
}

void TestNetwork::Setup(const std::string& command) {
    RunResult result = RunShell("/", command);
    if (result.status != 0) mProblems += command + ": " + result.err;
}

void WritePartsProject(const TempProject& project, int count) {
    project.Write(
        "src/kiv/KProcess.h",
        KivFrameworkHeader("KIV_KPROCESS_H", KProcessPointer::UNIQUE, StartProcess::INLINE));
    // Starting at "0" keeps the sum valid C++ for a count of 0; a count of 2 gives "0 +
    // parts::Part0() + parts::Part1()".
    std::string modules, includes, sum = "0";
    for (int i = 0; i < count; ++i) {
        std::string name = "Part" + std::to_string(i);
        modules += "    module " + name + " { }\n";
        includes += "#include \"parts/" + name + ".h\"\n";
        sum += " + parts::" + name + "()";
        project.Write("src/parts/" + name + ".h", "namespace parts { int " + name + "(); }\n");
        // Each part returns its own number, so the printed sum depends on the parts linked in.
        project.Write("src/parts/" + name + ".cpp", "#include \"parts/" + name +
                                                        ".h\"\n"
                                                        "namespace parts { int " +
                                                        name + "() { return " + std::to_string(i) +
                                                        "; } }\n");
    }
    project.Write("src/KivBuildfile",
                  "package parts\n{\npublic:\n" + modules +
                      "}\n"
                      "package app\n{\n    main module Core { executable; }\n}\n"
                      "executable app\n{\n    main app::Core;\n    include parts;\n}\n");
    project.Backdate("src/KivBuildfile");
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
                      "int app::Core::Run(int, char**) { std::printf(\"%d\\n\", " +
                      sum + "); return 0; }\n");
}

// The sum of 0 to count - 1: for 4 parts 4 * 3 / 2 is 6, as 0 + 1 + 2 + 3.
std::string PartsProgramOutput(int count) { return std::to_string(count * (count - 1) / 2) + "\n"; }

}  // namespace kivbuild_test
