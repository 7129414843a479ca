// End-to-end run of the real kivbuild binary with ccache as its launcher
// and a cache shared through ccache's remote storage: a redis-server in a
// network namespace of its own on a private bridge, and two checkouts of one
// project in different directories, each with a local cache directory of
// its own, built in the bridge's namespace. ccache keeps its default
// settings (no base_dir, hash_dir on), as the manual page says a team may.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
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

const int PART_COUNT = 30;
// The parts, the main module, its glue and the generated main().
const int COMPILE_COUNT = PART_COUNT + 3;
const int REDIS_PORT = 6379;

// A redis-server that keeps nothing on disk, in a namespace of its own.
class CacheServer {
public:
    CacheServer() {
        if (!mNetwork.Possible()) return;
        std::string name = mNetwork.AddHost(mAddress);
        if (name.empty()) return;
        std::string log = mHome.Path() + "/redis.log";
        Strings words = TestNetwork::Exec(name);
        words.insert(words.end(),
                     {"redis-server", "--bind", mAddress, "--port", std::to_string(REDIS_PORT),
                      "--save", "", "--appendonly", "no", "--protected-mode", "no", "--dir",
                      mHome.Path(), "--logfile", log});
        mServer = std::make_unique<TestDaemon>(words);
        for (int attempt = 0; attempt < 100 && mServer->Started(); ++attempt) {
            if (Occurrences(log, "Ready to accept connections") > 0) {
                mReady = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~CacheServer() { mServer.reset(); }
    CacheServer(const CacheServer&) = delete;
    CacheServer& operator=(const CacheServer&) = delete;

    std::string Problems() const {
        return mNetwork.Problems() + (mReady ? "" : "redis-server did not start\n");
    }
    std::string Url() const { return "redis://" + mAddress + ":" + std::to_string(REDIS_PORT); }
    // What goes before a command that has to reach the server.
    std::string ClientPrefix() const { return TestNetwork::ExecLine(mNetwork.BridgeNamespace()); }

private:
    TempProject mHome{false};
    TestNetwork mNetwork{"ccache"};
    std::string mAddress;
    std::unique_ptr<TestDaemon> mServer;
    bool mReady = false;
};

// One checkout and its own local cache, with ccache's settings kept apart
// from the machine's (an empty configuration file).
struct Checkout {
    std::string root;
    std::string cache;

    std::string Environment(const CacheServer& server) const {
        return "CCACHE_DIR=" + ShellQuote(cache) +
               " CCACHE_CONFIGPATH=" + ShellQuote(cache + ".conf") +
               " CCACHE_REMOTE_STORAGE=" + server.Url() + " ";
    }
    RunResult Build(const CacheServer& server, const Strings& args) const {
        std::string command = Environment(server) + server.ClientPrefix() +
                              ShellQuote(kivbuild_test::KivbuildBinary()) + " --launcher=ccache";
        for (const std::string& arg : args) command += " " + ShellQuote(arg);
        return RunShell(root, command);
    }
    // ccache's counters for this checkout's cache.
    std::map<std::string, long> Statistics(const CacheServer& server) const {
        RunResult stats = RunShell(root, Environment(server) + "ccache --print-stats");
        std::map<std::string, long> counters;
        for (const std::string& line : Lines(stats.out)) {
            std::istringstream fields(line);
            std::string name;
            long value;
            if (fields >> name >> value) counters[name] = value;
        }
        return counters;
    }
};

struct BuildCase {
    const char* name;
    Strings args;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class SharedCacheEndToEnd : public testing::TestWithParam<BuildCase> {};

TEST_P(SharedCacheEndToEnd, SecondCheckoutIsServedFromTheSharedCache) {
    for (const char* tool : {"ccache", "redis-server"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (geteuid() != 0 || !OnPath("ip"))
        GTEST_SKIP() << "the server's network namespace needs root and ip";
    TempProject first(false), second(false), caches(false);
    WritePartsProject(first, PART_COUNT);
    // The second checkout is deeper down, so its paths differ in length too.
    std::string nested = second.Path() + "/work/checkout";
    ASSERT_EQ(0, RunShell("/", "mkdir -p " + ShellQuote(nested) + " && cp -a " +
                                   ShellQuote(first.Path() + "/.") + " " + ShellQuote(nested))
                     .status);
    Checkout checkouts[] = {{first.Path(), caches.Path() + "/first"},
                            {nested, caches.Path() + "/second"}};
    CacheServer server;
    ASSERT_EQ("", server.Problems());

    for (const Checkout& checkout : checkouts) {
        RunResult build = checkout.Build(server, GetParam().args);
        ASSERT_EQ(0, build.status) << build.out << build.err << checkout.root;
        EXPECT_EQ(PartsProgramOutput(PART_COUNT), RunShell(checkout.root, "bin/app").out);
    }

    std::map<std::string, long> stats = checkouts[1].Statistics(server);
    long compiles =
        stats["direct_cache_hit"] + stats["preprocessed_cache_hit"] + stats["cache_miss"];
    EXPECT_EQ(COMPILE_COUNT, compiles);
    EXPECT_GE(stats["remote_storage_hit"] * 100, compiles * 95)
        << stats["remote_storage_hit"] << " remote hits of " << compiles << " compiles";
    EXPECT_EQ(0, stats["remote_storage_error"]);
    for (const char* output : {"bin/app", "build/app_Core.o", "build/parts_Part1.o"}) {
        std::string made = RunShell("/", "cat " + ShellQuote(first.Path() + "/" + output)).out;
        EXPECT_FALSE(made.empty()) << output;
        EXPECT_TRUE(made == RunShell("/", "cat " + ShellQuote(nested + "/" + output)).out)
            << output << " differs between the checkouts";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, SharedCacheEndToEnd,
                         testing::Values(BuildCase{"Release", {}}, BuildCase{"Debug", {"-d"}}),
                         [](const testing::TestParamInfo<BuildCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
