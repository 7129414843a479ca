#ifndef KIVBUILD_COMPILER_H
#define KIVBUILD_COMPILER_H

#include <string>
#include <vector>

namespace kivbuild {

extern const char* const COMPILER_PROGRAM;
// The C driver, for sources ending in .c: found and started like c++.
extern const char* const C_COMPILER_PROGRAM;
extern const char* const LINKER_PROGRAM;
extern const char* const DLLWRAP_PROGRAM;
extern const char* const DLLTOOL_PROGRAM;
extern const char* const ARCHIVER_PROGRAM;

// The only front end to the toolchain: compiles, reads dependency files,
// links, and names output files. Every compile and link goes through here
// and every child through Process, so the model never builds a command line.
//
// Two rule sets: the Windows rules (MinGW: dlltool/dllwrap, bin/N.exe,
// bin/N.dll, lib/libN.a) and the ELF rules (bin/N, bin/libN.so with the
// symbolic link lib/libN.so; with a version X.Y.Z bin/libN.so.X.Y.Z, whose
// soname is libN.so.X, and the links lib/libN.so.X.Y.Z, lib/libN.so.X and
// lib/libN.so). Static libraries are lib/libN.a archives made by "ar" under
// both. Which one applies is decided once per run by
// asking the compiler driver for its target ("c++ -dumpmachine") the first
// time a compile, a link or an output name needs it.
//
// Platform arguments never disturb the order of the documented ones: on ELF
// "-fPIC" follows the optimisation flags of every compile, and the rpath
// (and for libraries the soname) come just before the linker parameters, so
// a target's own ldflags stay last.
class Compiler {
public:
    enum Target { TARGET_UNKNOWN, TARGET_ELF, TARGET_WINDOWS };

    // An argument vector, the program first.
    typedef std::vector<std::string> Command;

    // What goes into a compile's command line without being part of the
    // command that is recorded and written to the compilation database, so
    // that switching it on or off rebuilds nothing: how the compile is
    // started, and what keeps its object the same wherever the project is.
    struct Unrecorded {
        // Programs put in front of the compiler (ccache, distcc, icecc).
        std::vector<std::string> launcher;
        // Mapped to "." in what a debug compile writes, "" for no map.
        std::string projectRoot;
        // The compiler's diagnostics in colour, for a console that shows
        // them; they come through a pipe, where the compiler would leave
        // colours out by itself.
        bool colour = false;
    };

    // Everything a command depends on besides its files: the flags and
    // libraries of the target being built, the debug setting and the rule
    // set. A step takes a copy when it is planned, so a later target's
    // settings never reach it.
    struct Settings {
        // First on every compile, C and C++.
        std::vector<std::string> parameters;
        // After them, on C++ compiles only.
        std::vector<std::string> cxxParameters;
        // Searched after src/, in order.
        std::vector<std::string> includeDirectories;
        std::vector<std::string> libraries;
        std::vector<std::string> linkerParameters;
        bool debug = false;
        Target target = TARGET_UNKNOWN;
        Unrecorded unrecorded;
    };

    // A symbolic link at path whose contents are target, relative to the
    // link's own directory.
    struct SymbolicLink {
        std::string path;
        std::string target;
    };

    // The tool runs of one link, in order, and what they make: each run's
    // outputs (the symbolic links among them), the symbolic links made after
    // the last run (ELF libraries), the files removed before the first run
    // (an archive, which "ar" would otherwise add to) and the intermediate
    // files removed afterwards (the Windows definition file).
    struct Link {
        std::vector<Command> commands;
        std::vector<std::string> outputs;
        std::vector<SymbolicLink> links;
        std::vector<std::string> staleOutputs;
        std::vector<std::string> temporaries;
    };

    Compiler() = delete;

    // The process-wide settings; the rule set is left unknown.
    static Settings CurrentSettings();
    // With c++, or with cc for a source ending in .c.
    static Command CompileCommand(const Settings& settings,
                                  const std::string& source,
                                  const std::string& object,
                                  bool withDependencies);
    // The command line that runs the compile recorded as recorded: the
    // launcher in front of it, and in a debug compile the map of the
    // project root right after the compiler's name.
    static Command RunCommand(const Settings& settings,
                              const Command& recorded);
    // The files a compile writes: the object and, with dependencies, the
    // dependency file.
    static std::vector<std::string> CompileOutputs(const std::string& object,
                                                   bool withDependencies);
    static Link ExecutableLink(const Settings& settings,
                               const std::vector<std::string>& objects,
                               const std::string& name);
    // version: "X.Y.Z", or "" for none; the Windows rules ignore it.
    static Link LibraryLink(const Settings& settings,
                            const std::vector<std::string>& objects,
                            const std::string& name,
                            const std::string& version = "");
    // The archive lib/libN.a of the objects, under either rule set.
    static Link StaticLibraryLink(const std::vector<std::string>& objects,
                                  const std::string& name);
    // Whether version is X.Y.Z: three decimal numbers.
    static bool IsLibraryVersion(const std::string& version);
    // The library names after "-l" in linker flags, joined ("-lgreet") or
    // as the next flag ("-l", "greet").
    static std::vector<std::string> LibrariesNamedIn(
        const std::vector<std::string>& flags);
    // command without the options that write a dependency file ("-Wp,-MD,F"
    // as kivbuild gives it, "-MD", "-MMD", "-MF F", "-MT T", "-MQ T"): a tool
    // that runs a compile from the compilation database (clangd,
    // clang-tidy) would write its own view of the includes over kivbuild's.
    static Command WithoutDependencyOutput(const Command& command);
    // "program arg1 arg2", as an echoed command line reads.
    static std::string CommandLine(const Command& command);

    static bool Compile(std::string source, std::string object,
                        bool withDependencies);
    // Appends the files named in the object's dependency file; false (and
    // nothing appended) when that file is missing, unreadable or incomplete,
    // or its rule is not about this object.
    static bool GetDependencies(std::vector<std::string>& out,
                                std::string object);

    static bool LinkExecutable(const std::vector<std::string>& objects,
                               std::string name);
    static bool LinkLibrary(const std::vector<std::string>& objects,
                            std::string name);
    static std::string GetExecutableFileForName(std::string name);
    static std::string GetDllFileForName(std::string name);
    static std::string GetLibraryFileForName(std::string name);
    static std::string GetStaticLibraryFileForName(std::string name);
    // What programs link against for the library name under the rule set
    // of target.
    static std::string LibraryFileForName(Target target,
                                          const std::string& name);

    static void SetDebug(bool debug);
    static void SetLauncher(const std::vector<std::string>& launcher);
    static void SetProjectRoot(const std::string& root);
    static void SetColour(bool colour);
    static void AddParameter(std::string parameter);
    static void AddParameters(const std::vector<std::string>& parameters);
    static void ClearParameters();
    static void AddLibrary(std::string library);
    static void AddLibraries(const std::vector<std::string>& libraries);
    static void ClearLibraries();
    static void AddLinkerParameter(std::string parameter);
    static void AddLinkerParameters(const std::vector<std::string>& parameters);
    static void ClearLinkerParameters();

    // The rule set of one run and the compiler driver's answer that decided
    // it, or was remembered from an earlier run.
    struct RuleSet {
        Target target = TARGET_UNKNOWN;
        std::string machine;
    };
    // Keeps the rule set of every later question in rules (the program's
    // own for null) and returns the one used before.
    static RuleSet* UseRuleSet(RuleSet* rules);

    // The rule set in force, asking the compiler driver on first use.
    static Target GetTarget();
    static bool IsTargetKnown();
    // Asks for the rule set like GetTarget, without echoing the query;
    // returns the query's command line when it ran, "" when it was known.
    static std::string GetTargetQuietly();
    // The compiler driver's answer that decided the rule set, "" when none.
    static std::string GetMachine();
    // What the answer of "c++ -dumpmachine" depends on besides the bytes
    // of the program that gives it: the search path and the program found
    // on it, which comes last. Empty when there is no c++.
    static std::vector<std::string> MachineAnswerKey();
    // Takes the rule set from an answer known already, without asking.
    static void UseMachine(const std::string& machine);
    // Fixes the rule set without asking (TARGET_UNKNOWN asks again).
    static void SetTarget(Target target);
    // Maps an answer of "c++ -dumpmachine" to a rule set.
    static Target TargetForMachine(const std::string& machine);

private:
    // Asks "c++ -dumpmachine", its command line echoed when echo; the host's
    // rule set when there is no answer.
    static void AskForTarget(bool echo);
};

}  // namespace kivbuild

#endif
