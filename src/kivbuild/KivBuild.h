#ifndef KIVBUILD_KIVBUILD_H
#define KIVBUILD_KIVBUILD_H

#include <string>
#include <vector>

#include "kivbuild/BuildfileElement.h"
#include "kivbuild/KeptDiagnostics.h"

namespace kivbuild {

struct BuildMemory;

class Binary;
class BuildRecord;
class Plan;
class TestRun;

// The driver: command line, reading every build file into one model, the
// build and clean runs, the final line and the exit status.
class KivBuild {
public:
    enum Action {
        ACTION_BUILD,
        ACTION_REBUILD,
        ACTION_CLEAN,
        ACTION_DISTCLEAN,
        ACTION_CVSCLEAN,
        ACTION_INSTALLSCRIPT,
        ACTION_SOURCEDIST,
        ACTION_BINDIST,
        ACTION_TEST
    };

    // What the command line asked for.
    struct CommandLine {
        Action action = ACTION_BUILD;
        std::string displayName = "build";
        bool logToFile = true;
        int jobs = 0;  // children at once; 0 for the default
        // Put in front of every compile; from the environment unless
        // --launcher names it.
        std::vector<std::string> launcher;
        bool keepGoing = false;
        bool dryRun = false;   // say what a build would do, and do nothing
        bool explain = false;  // say why each step runs
        // Macros for cpp as it reads the build files: NAME or NAME=VALUE.
        std::vector<std::string> definitions;
        // Where the test action writes its JUnit report; "" for its place
        // in build/.
        std::string junitFile;
        // The first target name stood where the action word goes, so it
        // may be a misspelt action word.
        bool firstNameMayBeAction = false;
        // Each of these replaces the action.
        bool help = false;
        bool version = false;
        bool graph = false;
    };

    KivBuild() = delete;

    static int Main(int argc, char** argv);
    // Reads options and words: sets Process::mEcho and the debug setting,
    // appends names to mCommandParams. An unrecognised option ends the
    // process through PrintUsage.
    static CommandLine ReadCommandLine(int argc, char** argv);
    // Appends the build files in reading order: src, its sub-directories
    // parents first, then the root KivBuildfile. False when a directory
    // under src could not be listed (each is named on standard error).
    static bool FindBuildfiles(std::vector<std::string>& buildfiles);
    [[noreturn]] static void PrintUsage(std::string message);
    // The usage text and a line for every option, on standard output.
    static void PrintHelp();
    static void PrintVersion();
    // The Graphviz graph of the selected targets on standard output; false
    // when a named target does not exist.
    static bool WriteGraph();
    // One child at a time, stopping at the first failure.
    static bool Build(bool logToFile);
    // built, when given, receives the targets built (or found current).
    static bool Build(const CommandLine& commandLine,
                      std::vector<Binary*>* built = nullptr);
    // Builds the test programs, all or the named ones, then runs their
    // tests; false when one did not pass or the run was interrupted.
    static bool Test(const CommandLine& commandLine);
    static bool Clean(BuildfileElement::CleanLevel level);
    static bool MakeInstallScript();
    static bool MakeSourceDistribution();
    static bool MakeBinaryDistribution();
    // Runs the action on the model read already into mBuildfile; false on
    // any failure.
    static bool RunAction(const CommandLine& commandLine);
    // "build succeeded." and the like, the run's last line.
    static std::string FinalLine(const CommandLine& commandLine,
                                 bool succeeded);

    static std::vector<std::string> mCommandParams;
    static BuildfileElement* mBuildfile;

private:
    // Reads the project and runs the action; false on any failure.
    static bool ReadAndRun(const CommandLine& commandLine);
    // Finds and parses the build files, reporting why when it cannot.
    static bool ReadProject(const CommandLine& commandLine);
    // Parses every build file into a new mBuildfile, then resolves the names
    // its targets use; false on any error.
    static bool ReadBuildfiles(const std::vector<std::string>& buildfiles);
    // All targets in name order, or the named ones in command-line order,
    // then arranged so that each is built after the project libraries it
    // links; false when a name is unknown, which is named with the target
    // (or, for firstNameMayBeAction, the action word) it may have meant.
    static bool SelectTargets(std::vector<Binary*>& targets,
                              bool firstNameMayBeAction = false);
    // The targets of mCommandParams, in command-line order; false when a
    // name is unknown, each named as SelectTargets does.
    static bool LookUpNamedTargets(std::vector<Binary*>& named,
                                   bool firstNameMayBeAction);
    // The clean of names given on the command line.
    static bool CleanNamedTargets();
    // As SelectTargets, for the test programs (all in name order, or the
    // named ones) and the libraries they need.
    static bool SelectTests(std::vector<Binary*>& targets);
    // Asks pkg-config for the packages that every target uses. A target
    // without one of its optional packages is left out of targets, with a
    // line that says so; a missing package of one of targets that is not
    // optional is an error in the build file.
    static bool FindPackages(std::vector<Binary*>& targets,
                             BuildRecord& record);
    static bool CheckTargets(const std::vector<Binary*>& targets);
    // Hands the sources and headers of every module to Filesystem::KeepFiles.
    static void KeepModuleFiles();
    // Gives every module an object per distinct set of flags it is
    // compiled with (see ObjectVariants).
    static void AssignObjectVariants();
    // Plans the targets in order and runs the plan; the folded result.
    // kept: what the build has to say of the kept messages of what is
    // current.
    static int BuildTargets(const std::vector<Binary*>& targets,
                            const CommandLine& commandLine, BuildMemory& memory,
                            KeptDiagnostics::Summary& kept);
    // The output of every test in build/test-logs/, and the JUnit report.
    static void WriteTestReports(const TestRun& run,
                                 const CommandLine& commandLine);
    // The job count of -j, or the one that fits the launcher's cluster
    // (asked only when the plan has something to run).
    static int Jobs(const CommandLine& commandLine, const Plan& plan);
    static void WriteLogSummary(int result);
    static void WriteCompilationDatabase(const Plan& plan, BuildRecord& record);
    // The key the answer of "c++ -dumpmachine" is kept under (empty when
    // there is none): Compiler::MachineAnswerKey() and the program's bytes.
    static std::vector<std::string> MachineKey(BuildRecord& record);
    static void UseRememberedMachine(const BuildRecord& record,
                                     const std::vector<std::string>& key);
    static void RememberMachine(BuildRecord& record,
                                const std::vector<std::string>& key);
    static void CleanRecordedOutputs();
    // Whether output is still what kivbuild made, as the record says.
    static bool IsAsMade(BuildRecord& record, const std::string& output);
    // The record, the dependency log, the kept build files and the
    // compilation database, with any temporary file of theirs.
    static void DeleteOwnFiles();
};

}  // namespace kivbuild

#endif
