/*
 * Turns settings into argument vectors for the compiler, linker, archiver and DLL tools, and runs
 * them as child processes. The builders that take a Settings only return a Command or a Link, so a
 * caller can plan, record or compare a step without starting it. Compile, LinkExecutable and
 * LinkLibrary copy the process-wide flags into a Settings, pass it to those same builders and run
 * the result at once. The flags pile up in file-level variables until cleared, so they must be set
 * before the call that is to see them. The rule set, ELF or Windows, is reached through one
 * pointer and is settled by the first question that needs it.
 */
#include "kivbuild/Compiler.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

#include "kivbuild/CompileFlags.h"
#include "kivbuild/DependencyRule.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/ModuleFiles.h"
#include "kivbuild/Process.h"

namespace kivbuild {

const char* const COMPILER_PROGRAM = "c++";
const char* const C_COMPILER_PROGRAM = "cc";
const char* const LINKER_PROGRAM = "c++";
const char* const DLLWRAP_PROGRAM = "dllwrap";
const char* const DLLTOOL_PROGRAM = "dlltool";
const char* const ARCHIVER_PROGRAM = "ar";

namespace {

// The process-wide settings that CurrentSettings copies. A later change to them does not reach a
// Settings taken earlier.
bool gDebug = false;
Compiler::Unrecorded gUnrecorded;
std::vector<std::string> gParams;
std::vector<std::string> gLibraries;
std::vector<std::string> gLinkerParams;
Compiler::RuleSet gProgramRules;
// Never null: UseRuleSet puts the address of gProgramRules here when it is given null, so the
// functions below follow the pointer without a check.
Compiler::RuleSet* gRules = &gProgramRules;

// Executables and shared objects find the project's libraries beside them
// in bin/, wherever the program is started from, and once installed in the
// lib/ next to their bin/.
const char* const RPATH_ARGUMENT = "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib";

// The fallback for a compiler driver that gives no answer: the platform kivbuild itself was
// compiled for, fixed at that time.
Compiler::Target HostTarget() {
#ifdef _WIN32
    return Compiler::TARGET_WINDOWS;
#else
    return Compiler::TARGET_ELF;
#endif
}

// TARGET_UNKNOWN counts as not ELF, so a Settings whose target was never filled in gets the
// Windows rules without any error.
bool IsElf(Compiler::Target target) { return target == Compiler::TARGET_ELF; }

const char* LinkOptimisationFlag(const Compiler::Settings& settings) {
    return settings.debug ? "-g" : "-O2";
}

// more must be a different vector from list: inserting a vector's own range into itself is
// undefined.
void Append(std::vector<std::string>& list,
            const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

// Called after the objects are in args: a linker takes from a static archive only the members that
// something before it on the command line still needs.
void AppendLibraries(std::vector<std::string>& args,
                     const Compiler::Settings& settings) {
    args.push_back("-L./lib");
    for (const std::string& library : settings.libraries)
        args.push_back("-l" + library);
}

// The settings of a compile or link run on its own, with the rule set.
Compiler::Settings ResolvedSettings() {
    Compiler::Settings settings = Compiler::CurrentSettings();
    settings.target = Compiler::GetTarget();
    return settings;
}

// command must hold at least the program, as its first element is read unchecked. Any exit status
// other than 0 counts as failure.
bool RunTool(const Compiler::Command& command) {
    Process process;
    process.Run(command[0],
                std::vector<std::string>(command.begin() + 1, command.end()),
                false);
    return process.Wait() == 0;
}

// The object path with its extension replaced by ".d".
std::string DependencyFileFor(const std::string& object, const char* caller) {
    // The last dot of the whole path is the one that counts: "build/main.o" gives "build/main.d".
    // A path without any dot throws, and caller goes into the message to tell which public
    // function was given it.
    std::string::size_type dot = object.rfind('.');
    if (dot == std::string::npos) {
        std::cerr << "Invalid object file: " << object << std::endl;
        throw std::runtime_error(std::string(caller) +
                                 "(): invalid object file specified");
    }
    return object.substr(0, dot) + ".d";
}

// Told only where to write the dependency file, the compiler's preprocessor
// names the rule after the source's file name with ".o" for its extension;
// told of the object, after the object.
bool NamesObject(const DependencyRule& rule, const std::string& object) {
    // The second form is worked out from the first prerequisite, the source itself:
    // "src/app/main.cpp" is cut to "main.cpp" and then to "main.o". Without a "/" rfind gives
    // npos, and npos + 1 is 0, so the whole string is the name. A rule without prerequisites has
    // no source to compare and is refused.
    if (rule.GetTarget() == object) return true;
    if (rule.GetPrerequisites().empty()) return false;
    std::string source = rule.GetPrerequisites().front();
    std::string name = source.substr(source.rfind('/') + 1);
    return rule.GetTarget() == name.substr(0, name.rfind('.')) + ".o";
}

std::string ExecutableFile(Compiler::Target target, const std::string& name) {
    // The Windows linker driver adds ".exe" to the name given after "-o".
    return "bin/" + name + (IsElf(target) ? "" : ".exe");
}

// For "greet", bin/libgreet.so or bin/greet.dll. This is the unversioned name; a versioned ELF
// library has its file in bin/ under the longer name that ElfLibraryLink makes.
std::string DllFile(Compiler::Target target, const std::string& name) {
    return IsElf(target) ? "bin/lib" + name + ".so" : "bin/" + name + ".dll";
}

// What "-lN" finds in lib/: under ELF a symbolic link to the shared object, under Windows the
// import library that dlltool writes. The latter has the same path as StaticLibraryFile gives for
// that name.
std::string LibraryFile(Compiler::Target target, const std::string& name) {
    return "lib/lib" + name + (IsElf(target) ? ".so" : ".a");
}

std::string StaticLibraryFile(const std::string& name) {
    return "lib/lib" + name + ".a";
}

Compiler::Link ElfLibraryLink(const Compiler::Settings& settings,
                              const std::vector<std::string>& objects,
                              const std::string& name,
                              const std::string& version) {
    // Programs and libraries record the soname and look for it at run time
    // (in lib/, through the rpath); they are linked against lib/libN.so.
    std::string unversioned = "lib" + name + ".so";
    // With name "greet" and version "1.2.3" the file is libgreet.so.1.2.3 and the soname
    // libgreet.so.1, cut at the version's first dot. Without a version both are libgreet.so.
    std::string file =
        version.empty() ? unversioned : unversioned + "." + version;
    std::string soname =
        version.empty()
            ? unversioned
            : unversioned + "." + version.substr(0, version.find('.'));
    Compiler::Command command = {LINKER_PROGRAM, "-shared", "-o",
                                 "bin/" + file};
    Append(command, objects);
    AppendLibraries(command, settings);
    command.push_back(LinkOptimisationFlag(settings));
    command.push_back("-Wl,-soname," + soname);
    command.push_back(RPATH_ARGUMENT);
    Append(command, settings.linkerParameters);
    Compiler::Link link;
    link.commands.push_back(command);
    link.outputs.push_back("bin/" + file);
    // Linking against lib/ keeps "-L./lib -lN" working on both platforms.
    std::string target = "../bin/" + file;
    // Each link points to the one made before it, and the first to the real file. For version
    // 1.2.3: lib/libgreet.so.1.2.3 to ../bin/libgreet.so.1.2.3, lib/libgreet.so.1 to
    // libgreet.so.1.2.3, lib/libgreet.so to libgreet.so.1. Without a version the three names are
    // equal and one link remains. Equal names stand next to each other, so comparing with the last
    // link is enough.
    for (const std::string& linkName : {file, soname, unversioned}) {
        if (!link.links.empty() && link.links.back().path == "lib/" + linkName)
            continue;
        link.links.push_back({"lib/" + linkName, target});
        link.outputs.push_back("lib/" + linkName);
        // Set only after the link is stored: the later links lie in lib/ beside their target and
        // need no "../bin/".
        target = linkName;
    }
    return link;
}

// Plans three runs that feed each other: dlltool lists the objects' symbols in a definition file,
// dllwrap links the DLL with it, and dlltool makes the import library from it.
Compiler::Link WindowsLibraryLink(const Compiler::Settings& settings,
                                  const std::vector<std::string>& objects,
                                  const std::string& name) {
    std::string dllName = name + ".dll";
    std::string definitions = "build/" + name + ".def";
    Compiler::Command exports = {DLLTOOL_PROGRAM, "--output-def", definitions,
                                 "--export-all-symbols", "--kill-at"};
    Append(exports, objects);
    Compiler::Command dll = {DLLWRAP_PROGRAM, "--driver-name", LINKER_PROGRAM,
                             "--def",         definitions,     "-o",
                             "bin/" + dllName};
    Append(dll, objects);
    AppendLibraries(dll, settings);
    dll.push_back(LinkOptimisationFlag(settings));
    Append(dll, settings.linkerParameters);
    // "--dllname" takes the bare file name, without "bin/": the import library passes it on to
    // every program linked with it, and Windows searches for the DLL under that name.
    Compiler::Command importLibrary = {DLLTOOL_PROGRAM,
                                       "--dllname",
                                       dllName,
                                       "--def",
                                       definitions,
                                       "--output-lib",
                                       LibraryFile(settings.target, name)};
    Compiler::Link link;
    // The order matters, as the second and third run both read the definition file of the first.
    // That file is listed as a temporary and not as an output, since it is gone when the link is
    // done.
    link.commands = {exports, dll, importLibrary};
    link.outputs = {"bin/" + dllName, LibraryFile(settings.target, name)};
    link.temporaries = {definitions};
    return link;
}

// Runs the tool runs of a link one after the other, up to the first that
// fails, then makes the symbolic links; the intermediate files go either
// way once the first run has made them.
bool RunLink(const Compiler::Link& link) {
    // Must come before the first run, which creates these files anew. If that run then fails, the
    // old ones are gone too.
    for (const std::string& stale : link.staleOutputs)
        Filesystem::Remove(stale);
    if (!RunTool(link.commands.front())) return false;
    bool ok = true;
    for (size_t i = 1; i < link.commands.size() && ok; ++i)
        ok = RunTool(link.commands[i]);
    for (const std::string& temporary : link.temporaries)
        Filesystem::Delete(temporary);
    for (const Compiler::SymbolicLink& symbolicLink : link.links) {
        std::string reason;
        // Catches both a failed tool run, after which no link is made at all, and a link that
        // failed in the pass before.
        if (!ok) break;
        if (Filesystem::MakeSymbolicLink(symbolicLink.target, symbolicLink.path,
                                         reason))
            continue;
        std::cerr << "Cannot make link " << symbolicLink.path << ": " << reason
                  << std::endl;
        ok = false;
    }
    return ok;
}

}  // namespace

// Leaves cxxParameters and includeDirectories empty, as no process-wide setting feeds them. The
// target stays TARGET_UNKNOWN and has to be filled in before the result goes to a builder that
// depends on it; ResolvedSettings does so.
Compiler::Settings Compiler::CurrentSettings() {
    Settings settings;
    settings.parameters = gParams;
    settings.libraries = gLibraries;
    settings.linkerParameters = gLinkerParams;
    settings.debug = gDebug;
    settings.unrecorded = gUnrecorded;
    return settings;
}

Compiler::Command Compiler::CompileCommand(const Settings& settings,
                                           const std::string& source,
                                           const std::string& object,
                                           bool withDependencies) {
    bool isC = ModuleFiles::IsCSource(source);
    Command command = {isC ? C_COMPILER_PROGRAM : COMPILER_PROGRAM};
    Append(command, settings.parameters);
    if (!isC) Append(command, settings.cxxParameters);
    // These follow the parameters, and the compiler obeys the last "-O" it is given: an "-O0"
    // among the parameters of a release compile gives way to "-O2".
    if (settings.debug)
        Append(command, {"-g", "-DDEBUG"});
    else
        Append(command, {"-O2", "-DNDEBUG"});
    // The same object may go into a program or a shared library, and the latter needs
    // position-independent code on ELF.
    if (IsElf(settings.target)) command.push_back("-fPIC");
    command.push_back("-I./src");
    for (const std::string& directory : settings.includeDirectories)
        command.push_back(CompileFlags::IncludeArgument(directory));
    if (withDependencies)
        command.push_back("-Wp,-MD," +
                          DependencyFileFor(object, "Compiler::Compile"));
    Append(command, {"-c", source, "-o", object});
    return command;
}

// recorded must not be empty and is left as it is. With the launcher ccache, colour on and a debug
// compile in /work/p, "c++ -g -c a.c" runs as "ccache c++ -fdiagnostics-color=always
// -ffile-prefix-map=/work/p=. -g -c a.c".
Compiler::Command Compiler::RunCommand(const Settings& settings,
                                       const Command& recorded) {
    Command command = settings.unrecorded.launcher;
    command.push_back(recorded.front());
    if (settings.unrecorded.colour)
        command.push_back("-fdiagnostics-color=always");
    const std::string& root = settings.unrecorded.projectRoot;
    // Debug information names the working directory. The map cannot name
    // a directory with "=" in it, and "/" would map every absolute path.
    if (settings.debug && !root.empty() && root != "/" &&
        root.find('=') == std::string::npos)
        command.push_back("-ffile-prefix-map=" + root + "=.");
    // The recorded arguments come last, so that a colour option among a target's own flags
    // overrides the one added above.
    command.insert(command.end(), recorded.begin() + 1, recorded.end());
    return command;
}

// Uses the same DependencyFileFor as CompileCommand, so the path listed here is the one the
// compiler is told to write. The two calls must agree on withDependencies.
std::vector<std::string> Compiler::CompileOutputs(const std::string& object,
                                                  bool withDependencies) {
    std::vector<std::string> outputs = {object};
    if (withDependencies)
        outputs.push_back(DependencyFileFor(object, "Compiler::Compile"));
    return outputs;
}

Compiler::Link Compiler::ExecutableLink(const Settings& settings,
                                        const std::vector<std::string>& objects,
                                        const std::string& name) {
    Command command = {LINKER_PROGRAM, LinkOptimisationFlag(settings), "-o",
                       "bin/" + name};
    Append(command, objects);
    AppendLibraries(command, settings);
    // Windows needs no such argument: it looks for DLLs in the program's own directory, and both
    // are in bin/.
    if (IsElf(settings.target)) command.push_back(RPATH_ARGUMENT);
    Append(command, settings.linkerParameters);
    Link link;
    link.commands.push_back(command);
    // Under the Windows rules this differs from the name after "-o": the command says bin/tool,
    // the output is bin/tool.exe.
    link.outputs.push_back(ExecutableFile(settings.target, name));
    return link;
}

Compiler::Link Compiler::LibraryLink(const Settings& settings,
                                     const std::vector<std::string>& objects,
                                     const std::string& name,
                                     const std::string& version) {
    return IsElf(settings.target)
               ? ElfLibraryLink(settings, objects, name, version)
               : WindowsLibraryLink(settings, objects, name);
}

// Takes no Settings: neither flags nor the rule set change an archive, so this can be planned
// before the target is known.
Compiler::Link Compiler::StaticLibraryLink(
    const std::vector<std::string>& objects, const std::string& name) {
    std::string archive = StaticLibraryFile(name);
    Command command = {ARCHIVER_PROGRAM, "rcs", archive};
    Append(command, objects);
    Link link;
    link.commands.push_back(command);
    link.outputs = {archive};
    // "ar r" replaces and adds members; one no longer listed would stay.
    link.staleOutputs = {archive};
    return link;
}

bool Compiler::IsLibraryVersion(const std::string& version) {
    int numbers = 0;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type dot = version.find('.', start);
        // For the last part dot is npos; the length is then far too large, and substr cuts it at
        // the end of the string.
        std::string number = version.substr(start, dot - start);
        if (number.empty() ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        ++numbers;
        if (dot == std::string::npos) return numbers == 3;
        start = dot + 1;
    }
}

// {"-l", "greet", "-O2", "-lm"} gives "greet" and "m". Order and duplicates are kept.
std::vector<std::string> Compiler::LibrariesNamedIn(
    const std::vector<std::string>& flags) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // The increment consumes the name, so it is not looked at as a flag itself. A "-l" at the
        // very end has no name and matches neither branch.
        if (flags[i] == "-l" && i + 1 < flags.size())
            names.push_back(flags[++i]);
        else if (flags[i].size() > 2 && flags[i].compare(0, 2, "-l") == 0)
            names.push_back(flags[i].substr(2));
    }
    return names;
}

// {"c++", "-Wp,-MD,a.d", "-MF", "x.d", "-c", "a.cpp"} becomes {"c++", "-c", "a.cpp"}. The order of
// what stays is unchanged.
Compiler::Command Compiler::WithoutDependencyOutput(const Command& command) {
    auto startsWith = [](const std::string& argument, const char* start) {
        return argument.compare(0, std::char_traits<char>::length(start),
                                start) == 0;
    };
    Command kept;
    kept.reserve(command.size());
    for (std::size_t i = 0; i < command.size(); ++i) {
        const std::string& argument = command[i];
        // Every compile's arguments pass through here; only "-M..." and
        // "-Wp,-M..." can be about a dependency file.
        if (!startsWith(argument, "-M") && !startsWith(argument, "-Wp,-M")) {
            kept.push_back(argument);
            continue;
        }
        if (argument == "-MD" || argument == "-MMD" ||
            startsWith(argument, "-Wp,-MD,") ||
            startsWith(argument, "-Wp,-MMD,"))
            continue;
        // The exact forms must be tested before the joined ones below: "-MF" also starts with
        // "-MF", and taken for a joined option it would leave its value behind as a stray
        // argument. When no value follows, the extra step just ends the loop.
        bool withValue =
            argument == "-MF" || argument == "-MT" || argument == "-MQ";
        if (withValue) {
            ++i;
            continue;
        }
        if (startsWith(argument, "-MF") || startsWith(argument, "-MT") ||
            startsWith(argument, "-MQ"))
            continue;
        // Reached by the remaining "-M" options, such as "-MP", which name no file.
        kept.push_back(argument);
    }
    return kept;
}

// Nothing is quoted, so an argument with a space in it reads like two: this is text to show, not
// to split or run again. command must not be empty.
std::string Compiler::CommandLine(const Command& command) {
    std::string line = command.front();
    for (size_t i = 1; i < command.size(); ++i) line += " " + command[i];
    return line;
}

bool Compiler::Compile(std::string source, std::string object,
                       bool withDependencies) {
    Settings settings = ResolvedSettings();
    return RunTool(RunCommand(
        settings, CompileCommand(settings, source, object, withDependencies)));
}

// The steps run in this order, each relying on the one before, and out is touched only after all
// have passed. An object path without a dot throws instead of returning false.
bool Compiler::GetDependencies(std::vector<std::string>& out,
                               std::string object) {
    std::string text;
    DependencyRule rule;
    if (!Filesystem::ReadFile(
            DependencyFileFor(object, "Compiler::GetDependencies"), text) ||
        !rule.Read(text) || !NamesObject(rule, object))
        return false;
    rule.TakePrerequisites(out);
    return true;
}

bool Compiler::LinkExecutable(const std::vector<std::string>& objects,
                              std::string name) {
    return RunLink(ExecutableLink(ResolvedSettings(), objects, name));
}

// Passes no version, so on ELF it makes bin/libN.so and the single link lib/libN.so.
bool Compiler::LinkLibrary(const std::vector<std::string>& objects,
                           std::string name) {
    return RunLink(LibraryLink(ResolvedSettings(), objects, name));
}

// Like the next two, this asks GetTarget, so the first call of a run may start the compiler
// driver.
std::string Compiler::GetExecutableFileForName(std::string name) {
    return ExecutableFile(GetTarget(), name);
}

std::string Compiler::GetDllFileForName(std::string name) {
    return DllFile(GetTarget(), name);
}

std::string Compiler::GetLibraryFileForName(std::string name) {
    return LibraryFile(GetTarget(), name);
}

std::string Compiler::GetStaticLibraryFileForName(std::string name) {
    return StaticLibraryFile(name);
}

// Works from the given target alone and so never starts the compiler driver.
std::string Compiler::LibraryFileForName(Target target,
                                         const std::string& name) {
    return LibraryFile(target, name);
}

void Compiler::SetDebug(bool debug) { gDebug = debug; }

// Replaces the launcher as a whole, unlike the Add functions below, which append.
void Compiler::SetLauncher(const std::vector<std::string>& launcher) {
    gUnrecorded.launcher = launcher;
}

void Compiler::SetColour(bool colour) { gUnrecorded.colour = colour; }

void Compiler::SetProjectRoot(const std::string& root) {
    gUnrecorded.projectRoot = root;
}

void Compiler::AddParameter(std::string parameter) {
    gParams.push_back(parameter);
}

void Compiler::AddParameters(const std::vector<std::string>& parameters) {
    Append(gParams, parameters);
}

void Compiler::ClearParameters() { gParams.clear(); }

void Compiler::AddLibrary(std::string library) {
    gLibraries.push_back(library);
}

void Compiler::AddLibraries(const std::vector<std::string>& libraries) {
    Append(gLibraries, libraries);
}

void Compiler::ClearLibraries() { gLibraries.clear(); }

void Compiler::AddLinkerParameter(std::string parameter) {
    gLinkerParams.push_back(parameter);
}

void Compiler::AddLinkerParameters(const std::vector<std::string>& parameters) {
    Append(gLinkerParams, parameters);
}

void Compiler::ClearLinkerParameters() { gLinkerParams.clear(); }

// A null result stands for the program's own rule set, so handing it back to a second call
// restores what was in force: old = UseRuleSet(&mine), then UseRuleSet(old). The pointer is kept,
// not the contents: rules must outlive its use here.
Compiler::RuleSet* Compiler::UseRuleSet(RuleSet* rules) {
    RuleSet* previous = gRules == &gProgramRules ? nullptr : gRules;
    gRules = rules ? rules : &gProgramRules;
    return previous;
}

// AskForTarget always leaves ELF or Windows behind, even when the driver fails, so one rule set is
// asked about once unless SetTarget makes it unknown again.
Compiler::Target Compiler::GetTarget() {
    if (!IsTargetKnown()) AskForTarget(Process::mEcho);
    return gRules->target;
}

void Compiler::AskForTarget(bool echo) {
    std::string machine;
    if (Process::Capture({COMPILER_PROGRAM, "-dumpmachine"}, machine, echo)) {
        // Drops the line end: "x86_64-linux-gnu\n" loses its last character. For a blank answer
        // find_last_not_of gives npos, npos + 1 is 0, and the machine becomes "", which maps to
        // ELF.
        UseMachine(machine.substr(0, machine.find_last_not_of(" \n\r\t") + 1));
    } else {
        // Cleared so that GetMachine does not report an earlier answer beside a target that came
        // from the host.
        gRules->machine.clear();
        gRules->target = HostTarget();
    }
}

std::string Compiler::GetMachine() { return gRules->machine; }

std::vector<std::string> Compiler::MachineAnswerKey() {
    std::string program = Process::FindProgram(COMPILER_PROGRAM);
    if (program.empty()) return {};
    std::string path;
    bool pathSet = Process::GetVariable("PATH", path);
    // An unset PATH and an empty one give different keys, "no PATH" and "PATH=".
    return {pathSet ? "PATH=" + path : "no PATH", program};
}

// Sets both fields together, so that the machine text is the one the target was derived from. It
// is kept in its own spelling.
void Compiler::UseMachine(const std::string& machine) {
    gRules->machine = machine;
    gRules->target = TargetForMachine(machine);
}

bool Compiler::IsTargetKnown() { return gRules->target != TARGET_UNKNOWN; }

std::string Compiler::GetTargetQuietly() {
    if (IsTargetKnown()) return "";
    AskForTarget(false);
    // Returned whether or not the driver gave an answer: it tells that the query was tried.
    return CommandLine({COMPILER_PROGRAM, "-dumpmachine"});
}

void Compiler::SetTarget(Target target) {
    gRules->target = target;
    // No answer decided this target, so none may be reported for it.
    gRules->machine.clear();
}

// Looks for the words anywhere, in any case: "x86_64-w64-mingw32" is Windows, "x86_64-linux-gnu"
// is ELF. Whatever matches none, the empty string included, is ELF.
Compiler::Target Compiler::TargetForMachine(const std::string& machine) {
    std::string lower = machine;
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char may have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* windows : {"mingw", "cygwin", "windows"})
        if (lower.find(windows) != std::string::npos) return TARGET_WINDOWS;
    return TARGET_ELF;
}

}  // namespace kivbuild
