// The real kivbuild binary and the real compiler on a file system whose
// times are whole seconds (ext2 with 128-byte inodes, mounted through a loop
// device): two writes within one second leave a file with the same stat, so
// only a file hashed again when its stat was taken in the second it was
// written shows the second write. Needs root; skips otherwise.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;
using Files = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

namespace {

// A program tool that prints word::Text(); word::Word is a module of its
// own without glue, so that an edit of it compiles one small file.
const Files PROJECT = {
    {"src/KivBuildfile",
     "package kiv { public: module KProcess { } }\n"
     "package word { module Word { cflags \"-DWORD=\\\"one\\\"\"; } }\n"
     "package tool { main module Tool { executable; } }\n"
     "executable tool { main tool::Tool; include kiv::KProcess; include word::Word; }\n"},
    {"src/tool/Tool.h",
     "#include <cstdio>\n#include \"kiv/KProcess.h\"\n#include \"word/Word.h\"\n"
     "namespace tool {\n"
     "class Tool : public kiv::KProcess {\n"
     "public:\n"
     "    static kiv::KProcessPtr New() { return kiv::KProcessPtr(new Tool); }\n"
     "    int Run(int, char**) override { std::puts(word::Text()); return 0; }\n"
     "};\n"
     "}\n"},
    {"src/tool/Tool.cpp", "#include \"tool/Tool.h\"\n"},
    {"src/word/Word.h", "namespace word { const char* Text(); }\n"},
    {"src/word/Word.cpp", "#include \"word/Word.h\"\nconst char* word::Text() { return WORD; }\n"},
    {"src/word/a.h", "#define TEXT \"one\"\n"},
    {"src/word/b.h", "#define TEXT \"two\"\n"},
};

std::string WordSource(const std::string& body) { return "#include \"word/Word.h\"\n" + body; }

struct Stat {
    struct stat status = {};
    bool operator==(const Stat& other) const {
        const struct stat &a = status, &b = other.status;
        return a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }
};

Stat StatOf(const std::string& path) {
    Stat result;
    EXPECT_EQ(0, stat(path.c_str(), &result.status)) << path;
    return result;
}

// Returns just after the wall clock (and with it the file system's) has
// begun a new second, so that what follows has most of a second.
void WaitForTheStartOfASecond() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec rest = {0, 1000000000L - now.tv_nsec + 10000000L};
    nanosleep(&rest, nullptr);
}

// An ext2 image of whole-second times mounted below a temporary directory.
class CoarseTimeEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a file system with whole-second times needs root";
        RunResult made = RunShell(mHome.Path(),
                                  "truncate -s 32M image && mkfs.ext2 -q -F -I 128 image && "
                                  "mkdir mnt && mount -o loop image mnt",
                                  "/usr/sbin:/usr/bin:/sbin:/bin");
        if (made.status != 0)
            GTEST_SKIP() << "cannot mount an ext2 image through a loop device: " << made.err;
        mMounted = true;
        RunResult probe = RunShell(Mount(), "touch probe && stat -c %y probe");
        if (probe.out.find(".000000000 ") == std::string::npos)
            GTEST_SKIP() << "the mounted file system keeps times finer than seconds: " << probe.out;
    }
    void TearDown() override {
        if (!mMounted) return;
        // A program just ended may still hold the mount for a moment.
        RunShell(mHome.Path(), "umount mnt || { sleep 1; umount mnt; } || umount -l mnt",
                 "/usr/sbin:/usr/bin:/sbin:/bin");
    }
    std::string Mount() const { return mHome.Path() + "/mnt"; }

    TempProject mHome{false};
    bool mMounted = false;
};

struct Project {
    std::string root;

    // The project, with the example's kiv framework.
    void Create() const {
        Write(PROJECT);
        fs::copy(fs::path(KIVBUILD_SOURCE_DIR) / "examples" / "hello" / "src" / "kiv",
                 root + "/src/kiv");
    }
    void Write(const Files& files) const {
        for (const auto& file : files) {
            fs::create_directories(fs::path(root + "/" + file.first).parent_path());
            // Written in place, as an editor that keeps the inode does.
            std::ofstream(root + "/" + file.first, std::ios::binary | std::ios::trunc)
                << file.second;
        }
    }
    RunResult Kivbuild() const { return kivbuild_test::RunKivbuild(root, {"-j1"}); }
    std::string Program() const { return RunShell(root, "bin/tool").out; }
};

Strings Steps(const RunResult& run) {
    Strings steps;
    for (const std::string& line : Lines(run.out))
        if (line.compare(0, 10, "Compiling ") == 0 || line.compare(0, 8, "Linking ") == 0)
            steps.push_back(line);
    return steps;
}

TEST_F(CoarseTimeEndToEnd, SecondWritesInTheSecondOfABuildAreSeen) {
    const std::string once = WordSource("const char* word::Text() { return \"two\"; }\n");
    const std::string twice = WordSource("const char* word::Text() { return \"six\"; }\n");
    struct Case {
        const char* what;
        Files first;          // written in one second, then a build
        Files second;         // written in that second, then a build
        Files later;          // written in a later second, then a build ({} for none)
        std::string watched;  // the file whose stat both writes leave alike
        std::string printed;  // by the program at the end
    } cases[] = {
        {"a source edited twice in one second",
         {{"src/word/Word.cpp", once}},
         {{"src/word/Word.cpp", twice}},
         {},
         "src/word/Word.cpp",
         "six\n"},
        {"a build file edited twice in one second",
         {{"src/KivBuildfile", std::string(PROJECT.at("src/KivBuildfile"))
                                   .replace(PROJECT.at("src/KivBuildfile").find("one"), 3, "two")}},
         {{"src/KivBuildfile", std::string(PROJECT.at("src/KivBuildfile"))
                                   .replace(PROJECT.at("src/KivBuildfile").find("one"), 3, "six")}},
         {},
         "src/KivBuildfile",
         "six\n"},
        // The dependency files of both compiles have the same size; the
        // header only the second one read is edited later.
        {"two compiles in one second, the second reading another header",
         {{"src/word/Word.cpp",
           WordSource("#include \"word/a.h\"\nconst char* word::Text() { return TEXT; }\n")}},
         {{"src/word/Word.cpp",
           WordSource("#include \"word/b.h\"\nconst char* word::Text() { return TEXT; }\n")}},
         {{"src/word/b.h", "#define TEXT \"ten\"\n"}},
         "build/word_Word.d",
         "ten\n"},
    };
    const int ATTEMPTS = 6;
    Strings unmet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool inOneSecond = false;
        for (int attempt = 0; attempt < ATTEMPTS && !inOneSecond; ++attempt) {
            Project project{Mount() + "/" + std::to_string(&c - cases) + "-" +
                            std::to_string(attempt)};
            project.Create();
            RunResult built = project.Kivbuild();
            ASSERT_EQ(0, built.status) << built.out << built.err;
            WaitForTheStartOfASecond();
            project.Write(c.first);
            RunResult first = project.Kivbuild();
            ASSERT_EQ(0, first.status) << first.out;
            Stat before = StatOf(project.root + "/" + c.watched);
            project.Write(c.second);
            RunResult second = project.Kivbuild();
            ASSERT_EQ(0, second.status) << second.out;
            inOneSecond = StatOf(project.root + "/" + c.watched) == before;
            if (!c.later.empty()) {
                WaitForTheStartOfASecond();
                project.Write(c.later);
                RunResult later = project.Kivbuild();
                ASSERT_EQ(0, later.status) << later.out;
                EXPECT_EQ((Strings{"Compiling word::Word...", "Linking executable tool..."}),
                          Steps(later));
            }
            // Whether or not the writes fell in one second, the program
            // is that of the last texts, and up to date.
            EXPECT_EQ(c.printed, project.Program());
            EXPECT_EQ(Strings{}, Steps(project.Kivbuild()));
        }
        if (!inOneSecond) unmet.push_back(c.what);
    }
    if (!unmet.empty())
        GTEST_SKIP() << "in " << ATTEMPTS << " tries no two writes fell in one second (a busy "
                     << "machine), so these cases showed nothing: "
                     << testing::PrintToString(unmet);
}

}  // namespace
