#ifndef KIVBUILD_TESTS_TESTNETWORK_H
#define KIVBUILD_TESTS_TESTNETWORK_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace kivbuild_test {

// Whether a tool is found on PATH.
bool OnPath(const std::string& tool);
// How many lines of the file at path hold text (0 when there is no file).
int Occurrences(const std::string& path, const std::string& text);

// A server or daemon of a test, started in the foreground of its own
// process so that the test holds its pid, and ended by that pid (SIGTERM,
// then waited for) when the object goes.
class TestDaemon {
public:
    explicit TestDaemon(const std::vector<std::string>& argv);
    ~TestDaemon();
    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    bool Started() const { return mPid > 0; }

private:
    pid_t mPid = -1;
};

// Network namespaces on a private bridge, as a cluster test needs them and
// talking to nothing else: the first namespace holds the bridge and the
// subnet's first address, every host added later a namespace of its own
// with the next address, behind a veth pair on the bridge. The names hold
// the test's pid and a role, so that two suites can run at once. Everything
// goes when the object does; daemons running in the namespaces must have
// ended before.
class TestNetwork {
public:
    // Namespaces need root and ip; Possible() says whether the bridge is up.
    explicit TestNetwork(const std::string& role);
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    bool Possible() const { return !mNamespaces.empty(); }
    // The namespace that holds the bridge, and its address.
    const std::string& BridgeNamespace() const { return mNamespaces.front(); }
    std::string BridgeAddress() const { return AddressOf(0); }
    // A namespace for one more host; its address in address. "" (and a
    // problem noted) when it cannot be made.
    std::string AddHost(std::string& address);
    // The addresses of the subnet, for servers that check their clients.
    std::string Subnet() const;
    // What goes before a command that is to run in namespace.
    static std::vector<std::string> Exec(const std::string& name);
    static std::string ExecLine(const std::string& name);
    // Anything that went wrong while the namespaces were set up.
    const std::string& Problems() const { return mProblems; }

private:
    std::string AddressOf(int index) const;
    bool MakeNamespace(const std::string& name);
    void Setup(const std::string& command);

    std::string mRole;
    std::vector<std::string> mNamespaces;
    std::string mProblems;
};

// A program of count modules, parts::PartI returning I, in package parts,
// and the program app whose main module prints their sum.
void WritePartsProject(const TempProject& project, int count);
// What that program prints.
std::string PartsProgramOutput(int count);

}  // namespace kivbuild_test

#endif
