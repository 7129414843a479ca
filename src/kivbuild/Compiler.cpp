#include "kivbuild/Compiler.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "kivbuild/Filesystem.h"
#include "kivbuild/Process.h"

namespace kivbuild {

const char* const COMPILER_PROGRAM = "c++";
const char* const LINKER_PROGRAM = "c++";
const char* const DLLWRAP_PROGRAM = "dllwrap";
const char* const DLLTOOL_PROGRAM = "dlltool";

namespace {

bool gDebug = false;
std::vector<std::string> gParams;
std::vector<std::string> gLibraries;
std::vector<std::string> gLinkerParams;
Compiler::Target gTarget = Compiler::TARGET_UNKNOWN;

// The shared object finds the libraries beside it, and an executable those
// in its own directory, wherever the program is started from.
const char* const RPATH_ARGUMENT = "-Wl,-rpath,$ORIGIN";

Compiler::Target HostTarget() {
#ifdef _WIN32
    return Compiler::TARGET_WINDOWS;
#else
    return Compiler::TARGET_ELF;
#endif
}

bool IsElf() { return Compiler::GetTarget() == Compiler::TARGET_ELF; }

const char* LinkOptimisationFlag() { return gDebug ? "-g" : "-O2"; }

void Append(std::vector<std::string>& list,
            const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

void AppendLibraries(std::vector<std::string>& args) {
    args.push_back("-L./lib");
    for (const std::string& library : gLibraries) args.push_back("-l" + library);
}

bool RunTool(const char* program, const std::vector<std::string>& args) {
    Process process;
    process.Run(program, args, false);
    return process.Wait() == 0;
}

// The object path with its extension replaced by ".d".
std::string DependencyFileFor(const std::string& object, const char* caller) {
    std::string::size_type dot = object.rfind('.');
    if (dot == std::string::npos) {
        std::cerr << "Invalid object file: " << object << std::endl;
        throw std::runtime_error(std::string(caller) +
                                 "(): invalid object file specified");
    }
    return object.substr(0, dot) + ".d";
}

// What "c++ -dumpmachine" prints, or nothing when it cannot be asked.
bool QueryMachine(std::string& machine) {
    Process process;
    try {
        process.Run(COMPILER_PROGRAM, {"-dumpmachine"}, true);
    } catch (const std::runtime_error&) {
        return false;
    }
    char buffer[512];
    int count;
    while ((count = process.Read(buffer, sizeof buffer)) > 0)
        machine.append(buffer, count);
    return process.Wait() == 0;
}

bool LinkElfLibrary(const std::vector<std::string>& objects,
                    const std::string& name) {
    std::string soname = "lib" + name + ".so";
    std::vector<std::string> args = {"-shared", "-o", "bin/" + soname};
    Append(args, objects);
    AppendLibraries(args);
    args.push_back(LinkOptimisationFlag());
    args.push_back("-Wl,-soname," + soname);
    args.push_back(RPATH_ARGUMENT);
    Append(args, gLinkerParams);
    if (!RunTool(LINKER_PROGRAM, args)) return false;
    // Linking against lib/ keeps "-L./lib -lN" working on both platforms.
    std::string link = Compiler::GetLibraryFileForName(name);
    std::string reason;
    if (Filesystem::MakeSymbolicLink("../bin/" + soname, link, reason))
        return true;
    std::cerr << "Cannot make link " << link << ": " << reason << std::endl;
    return false;
}

bool LinkWindowsLibrary(const std::vector<std::string>& objects,
                        const std::string& name) {
    std::string dllName = name + ".dll";
    std::string definitions = "build/" + name + ".def";

    std::vector<std::string> exports = {"--output-def", definitions,
                                        "--export-all-symbols", "--kill-at"};
    Append(exports, objects);
    if (!RunTool(DLLTOOL_PROGRAM, exports)) return false;

    std::vector<std::string> dll = {"--driver-name", LINKER_PROGRAM, "--def",
                                    definitions, "-o", "bin/" + dllName};
    Append(dll, objects);
    AppendLibraries(dll);
    dll.push_back(LinkOptimisationFlag());
    Append(dll, gLinkerParams);
    bool ok = RunTool(DLLWRAP_PROGRAM, dll) &&
              RunTool(DLLTOOL_PROGRAM,
                      {"--dllname", dllName, "--def", definitions,
                       "--output-lib", Compiler::GetLibraryFileForName(name)});
    Filesystem::Delete(definitions);
    return ok;
}

}  // namespace

bool Compiler::Compile(std::string source, std::string object,
                       bool withDependencies) {
    std::vector<std::string> args = gParams;
    if (gDebug)
        Append(args, {"-g", "-DDEBUG"});
    else
        Append(args, {"-O2", "-DNDEBUG"});
    if (IsElf()) args.push_back("-fPIC");
    args.push_back("-I./src");
    if (withDependencies)
        args.push_back("-Wp,-MD," +
                       DependencyFileFor(object, "Compiler::Compile"));
    Append(args, {"-c", source, "-o", object});
    return RunTool(COMPILER_PROGRAM, args);
}

bool Compiler::GetDependencies(std::vector<std::string>& out,
                               std::string object) {
    std::string text;
    if (!Filesystem::ReadFile(
            DependencyFileFor(object, "Compiler::GetDependencies"), text))
        return false;
    std::istringstream words(text);
    std::string word;
    words >> word;  // the make target with its colon
    while (words >> word)
        if (word != "\\") out.push_back(word);
    return true;
}

bool Compiler::LinkExecutable(const std::vector<std::string>& objects,
                              std::string name) {
    std::vector<std::string> args = {LinkOptimisationFlag(), "-o",
                                     "bin/" + name};
    Append(args, objects);
    AppendLibraries(args);
    if (IsElf()) args.push_back(RPATH_ARGUMENT);
    Append(args, gLinkerParams);
    return RunTool(LINKER_PROGRAM, args);
}

bool Compiler::LinkLibrary(const std::vector<std::string>& objects,
                           std::string name) {
    return IsElf() ? LinkElfLibrary(objects, name)
                   : LinkWindowsLibrary(objects, name);
}

std::string Compiler::GetExecutableFileForName(std::string name) {
    // The Windows linker driver adds ".exe" to the name given after "-o".
    return "bin/" + name + (IsElf() ? "" : ".exe");
}

std::string Compiler::GetDllFileForName(std::string name) {
    return IsElf() ? "bin/lib" + name + ".so" : "bin/" + name + ".dll";
}

std::string Compiler::GetLibraryFileForName(std::string name) {
    return "lib/lib" + name + (IsElf() ? ".so" : ".a");
}

void Compiler::SetDebug(bool debug) { gDebug = debug; }

void Compiler::AddParameter(std::string parameter) {
    gParams.push_back(parameter);
}

void Compiler::AddParameters(const std::vector<std::string>& parameters) {
    Append(gParams, parameters);
}

void Compiler::ClearParameters() { gParams.clear(); }

void Compiler::AddLibrary(std::string library) { gLibraries.push_back(library); }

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

Compiler::Target Compiler::GetTarget() {
    if (gTarget == TARGET_UNKNOWN) {
        std::string machine;
        gTarget = QueryMachine(machine) ? TargetForMachine(machine)
                                        : HostTarget();
    }
    return gTarget;
}

void Compiler::SetTarget(Target target) { gTarget = target; }

Compiler::Target Compiler::TargetForMachine(const std::string& machine) {
    std::string lower = machine;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* windows : {"mingw", "cygwin", "windows"})
        if (lower.find(windows) != std::string::npos) return TARGET_WINDOWS;
    return TARGET_ELF;
}

}  // namespace kivbuild
