#include "kivbuild/KivBuild.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <set>

#include "kivbuild/Binary.h"
#include "kivbuild/BuildMemory.h"
#include "kivbuild/BuildRecord.h"
#include "kivbuild/Builder.h"
#include "kivbuild/BuildfileReader.h"
#include "kivbuild/CompilationDatabase.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Distribution.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Graphviz.h"
#include "kivbuild/InstallScript.h"
#include "kivbuild/JUnitReport.h"
#include "kivbuild/Launcher.h"
#include "kivbuild/Module.h"
#include "kivbuild/Names.h"
#include "kivbuild/ObjectVariants.h"
#include "kivbuild/Parser.h"
#include "kivbuild/PkgConfig.h"
#include "kivbuild/Process.h"
#include "kivbuild/ProcessTestRunner.h"
#include "kivbuild/ProjectRoot.h"
#include "kivbuild/Reporter.h"
#include "kivbuild/RunContext.h"
#include "kivbuild/Spelling.h"
#include "kivbuild/TargetOrder.h"
#include "kivbuild/TestReporter.h"
#include "kivbuild/TestRun.h"
#include "kivbuild/TestSelection.h"

namespace kivbuild {

std::vector<std::string> KivBuild::mCommandParams;
BuildfileElement* KivBuild::mBuildfile = nullptr;

namespace {

const char* const BUILDFILE_NAME = "KivBuildfile";
const char* const LOG_FILE = "kivbuild.log";
// The name under which the record keeps the compiler driver's answer to
// "-dumpmachine".
const char* const MACHINE_ANSWER = "machine";
const char* const OUTPUT_DIRECTORIES[] = {"bin", "lib", "build"};
// What the test action keeps: the output of each test, and the report.
const char* const TEST_LOG_DIRECTORY = "build/test-logs";
const char* const JUNIT_REPORT = "build/test-results.xml";

struct ActionWord {
    const char* word;
    KivBuild::Action action;
    const char* displayName;
};

// The clean variants share the display name "clean" in the final line.
const ActionWord ACTION_WORDS[] = {
    {"build", KivBuild::ACTION_BUILD, "build"},
    {"rebuild", KivBuild::ACTION_REBUILD, "rebuild"},
    {"clean", KivBuild::ACTION_CLEAN, "clean"},
    {"distclean", KivBuild::ACTION_DISTCLEAN, "clean"},
    {"cvsclean", KivBuild::ACTION_CVSCLEAN, "clean"},
    {"installscript", KivBuild::ACTION_INSTALLSCRIPT, "installscript"},
    {"sourcedist", KivBuild::ACTION_SOURCEDIST, "sourcedist"},
    {"bindist", KivBuild::ACTION_BINDIST, "bindist"},
    {"test", KivBuild::ACTION_TEST, "test"},
};

// Word for word, typos included: the text is part of the interface.
const char* const USAGE_TEXT = R"(usage:
kivbuild [build|rebuild|clean|installscript|sourcedist|bindist]
The parameter specifies the action to perform.  If none is specified,
the default of 'build' will be used.  The result of each action is
as follows:
    build          Builds all packages and modules.
    clean          Deletes all files and executables output by a
                   build.  This just removes the 'bin', 'lib', 'include',
                   and 'build' directories, even if there is stuff in
                   them which was not created by zaridud (so don't
                   put stuff there!).
    rebuild        Equivalent to 'clean' followed by 'build'.
    installscript  Generates an installation script and an uninstall
                   script.  These can be used to install and uninstall
                   the binaries once they have been built.
    sourcedist     Builds a source code distribution of the program and
                   places it in the directory 'sourcedist'.
    bindist        Builds a binary distribution of the pragram and places
                   it in the directoly 'bindist'.  This will include all
                   binaries, an install script, and an uninstall script,
                   but no source code.)";

// What follows the usage text, in --help and after a bad option alike, one
// line per option.
const char* const OPTIONS_TEXT = R"(options:
  -v, --verbose        echo every command line; no log file is written
  -d, --debug          compile with -g -DDEBUG and link with -g, not with -O2
  -j N, --jobs=N       run N children at once (default: CPUs, or the cluster's)
  -D NAME[=VALUE]      define a macro for cpp as it reads the build files
  --launcher=PROGRAMS  run every compile through PROGRAMS ($KIVBUILD_LAUNCHER)
  -k, --keep-going     after a failed compile, build all that does not need it
  -n, --dry-run        show what a build would do; run no tool, change no file
  --explain            say on standard error why each step runs
  -h, --help           print this text and exit
  --version            print the version and exit
  --graph [target...]  write the model as a Graphviz graph instead of building
  --junit FILE         write the test action's JUnit report to FILE)";

void SetVerbose(KivBuild::CommandLine& commandLine) {
    Process::mEcho = true;
    commandLine.logToFile = false;
}

// The arguments of the command line, taken one after the other; an option
// that takes a value may take the next one.
class Arguments {
public:
    Arguments(int argc, char** argv) : mArgc(argc), mArgv(argv), mNext(1) {}
    bool More() const { return mNext < mArgc; }
    std::string Take() { return mArgv[mNext++]; }

private:
    int mArgc;
    char** mArgv;
    int mNext;
};

// A job count is a positive decimal number; anything else is refused,
// naming the option as it was written and the value it was given.
int ReadJobs(const std::string& value, const std::string& option) {
    bool digits = !value.empty() && value.size() <= 9 &&
                  value.find_first_not_of("0123456789") == std::string::npos;
    int jobs = digits ? std::atoi(value.c_str()) : 0;
    if (jobs < 1)
        KivBuild::PrintUsage("kivbuild: " + option +
                             " needs a whole number of 1 or more" +
                             (value.empty() ? "" : ", not \"" + value + "\""));
    return jobs;
}

// A file named by an option, which must name one.
std::string ReadFileName(const std::string& value, const std::string& option) {
    if (value.empty())
        KivBuild::PrintUsage("kivbuild: " + option + " needs a file name");
    return value;
}

// A job count given as the next argument ("-j 4").
int ReadJobsArgument(const std::string& option, Arguments& arguments) {
    return ReadJobs(arguments.More() ? arguments.Take() : "", option);
}

void SetLauncher(KivBuild::CommandLine& commandLine, const std::string& text) {
    commandLine.launcher = Launcher::Split(text);
    Compiler::SetLauncher(commandLine.launcher);
}

// The launcher's programs as the next argument ("--launcher ccache"); an
// empty one switches the environment's launcher off.
void ReadLauncherArgument(const std::string& option, Arguments& arguments,
                          KivBuild::CommandLine& commandLine) {
    if (!arguments.More())
        KivBuild::PrintUsage("kivbuild: " + option + " needs a program name");
    SetLauncher(commandLine, arguments.Take());
}

void ReadLongOption(const std::string& option, Arguments& arguments,
                    KivBuild::CommandLine& commandLine, bool& launcherGiven) {
    const std::string JOBS = "--jobs=";
    const std::string LAUNCHER = "--launcher=";
    const std::string JUNIT = "--junit=";
    if (option == "--verbose") {
        SetVerbose(commandLine);
    } else if (option == "--debug") {
        Compiler::SetDebug(true);
    } else if (option == "--keep-going") {
        commandLine.keepGoing = true;
    } else if (option == "--dry-run") {
        commandLine.dryRun = true;
    } else if (option == "--explain") {
        commandLine.explain = true;
    } else if (option == "--help") {
        commandLine.help = true;
    } else if (option == "--version") {
        commandLine.version = true;
    } else if (option == "--graph") {
        commandLine.graph = true;
    } else if (option.compare(0, JOBS.size(), JOBS) == 0) {
        commandLine.jobs = ReadJobs(option.substr(JOBS.size()), "--jobs");
    } else if (option == "--jobs") {
        commandLine.jobs = ReadJobsArgument(option, arguments);
    } else if (option.compare(0, LAUNCHER.size(), LAUNCHER) == 0) {
        SetLauncher(commandLine, option.substr(LAUNCHER.size()));
        launcherGiven = true;
    } else if (option == "--launcher") {
        ReadLauncherArgument(option, arguments, commandLine);
        launcherGiven = true;
    } else if (option.compare(0, JUNIT.size(), JUNIT) == 0) {
        commandLine.junitFile =
            ReadFileName(option.substr(JUNIT.size()), "--junit");
    } else if (option == "--junit") {
        commandLine.junitFile =
            ReadFileName(arguments.More() ? arguments.Take() : "", "--junit");
    } else {
        KivBuild::PrintUsage("Unrecognized parameter: " + option);
    }
}

// A macro for the build files: NAME or NAME=VALUE, NAME an identifier.
std::string ReadDefinition(const std::string& definition) {
    if (!Names::IsIdentifier(definition.substr(0, definition.find('='))))
        KivBuild::PrintUsage(
            "kivbuild: -D needs NAME or NAME=VALUE, NAME an identifier" +
            std::string(definition.empty() ? ""
                                           : ", not \"" + definition + "\""));
    return definition;
}

// Characters are taken in order, so "-vx" has set verbose before it fails.
// "j" and "D" take the rest of the group as their value ("-vj4",
// "-DSHARED=1"), or else the next argument ("-dj 8", "-D SHARED").
void ReadShortOptions(const std::string& group, Arguments& arguments,
                      KivBuild::CommandLine& commandLine) {
    for (size_t i = 1; i < group.size(); ++i) {
        if (group[i] == 'v') {
            SetVerbose(commandLine);
        } else if (group[i] == 'd') {
            Compiler::SetDebug(true);
        } else if (group[i] == 'k') {
            commandLine.keepGoing = true;
        } else if (group[i] == 'n') {
            commandLine.dryRun = true;
        } else if (group[i] == 'h') {
            commandLine.help = true;
        } else if (group[i] == 'j') {
            commandLine.jobs = i + 1 < group.size()
                                   ? ReadJobs(group.substr(i + 1), "-j")
                                   : ReadJobsArgument("-j", arguments);
            return;
        } else if (group[i] == 'D') {
            commandLine.definitions.push_back(
                ReadDefinition(i + 1 < group.size() ? group.substr(i + 1)
                               : arguments.More()   ? arguments.Take()
                                                    : ""));
            return;
        } else {
            KivBuild::PrintUsage(std::string("Unrecognized parameter: -") +
                                 group[i]);
        }
    }
}

// The first word names the action if it is an action word; any other word
// names a target. A graph has no action, so after --graph every word is a
// target name.
void ReadWord(const std::string& word, bool& actionTaken,
              KivBuild::CommandLine& commandLine) {
    if (!actionTaken && !commandLine.graph) {
        actionTaken = true;
        for (const ActionWord& entry : ACTION_WORDS) {
            if (word == entry.word) {
                commandLine.action = entry.action;
                commandLine.displayName = entry.displayName;
                return;
            }
        }
        commandLine.firstNameMayBeAction = true;
    }
    KivBuild::mCommandParams.push_back(word);
}

// What a name that no target has may have meant: another target's name, or
// for the first word of the command line an action word as well.
std::string SuggestTarget(const std::string& name,
                          const std::vector<Binary*>& targets,
                          bool mayBeAction) {
    std::vector<std::string> candidates;
    candidates.reserve(targets.size());
    for (Binary* target : targets) candidates.push_back(target->GetName());
    if (mayBeAction)
        for (const ActionWord& entry : ACTION_WORDS)
            candidates.push_back(entry.word);
    return Spelling::Suggestion(name, candidates);
}

// Started below a project's root, a run works in the root, and says so as
// make does, so that editors and people read the paths of its messages
// against it. (With a graph on standard output, on standard error.)
bool EnterProjectRoot(const KivBuild::CommandLine& commandLine) {
    std::string start = Filesystem::GetCompilersWorkingDirectory();
    std::string root = ProjectRoot::Find(start);
    if (root == start) return true;
    std::ostream& stream = commandLine.graph ? std::cerr : std::cout;
    stream << "kivbuild: Entering directory '" << root << "'" << std::endl;
    std::string reason;
    if (Filesystem::ChangeDirectory(root, reason)) return true;
    std::cerr << "kivbuild: cannot enter " << root << ": " << reason
              << std::endl;
    return false;
}

// Two runs in one tree would write the same objects and outputs at once,
// so a run waits for the one before it.
// The compiler's colours reach a console that shows them, unless the user
// asked for none (NO_COLOR, as no-color.org has it) or the terminal cannot.
bool ConsoleShowsColours() {
    std::string value;
    if (Process::GetVariable("NO_COLOR", value) && !value.empty()) return false;
    if (Process::GetVariable("TERM", value) && value == "dumb") return false;
    return Filesystem::IsConsoleErrorTerminal();
}

// A terminal that can move back on its line gets the status line; a dumb
// one gets plain lines, as ninja gives it.
bool ShowsStatusLine() {
    std::string term;
    return Filesystem::IsStdoutTerminal() &&
           !(Process::GetVariable("TERM", term) && term == "dumb");
}

// The outputs of the steps that ran in this build, whichever way they ended.
std::set<std::string> MadeNow(const Plan& plan, const BuildStates& states) {
    std::set<std::string> made;
    for (const Plan::Item* item : plan.Items())
        for (size_t i = 0; i < item->steps.size(); ++i)
            if (states.StepOf(*item, i).finished)
                made.insert(item->steps[i].recordedOutput);
    return made;
}

void WaitForProjectLock() {
    if (Filesystem::LockProjectDirectory(false)) return;
    std::cerr << "Waiting for another kivbuild in this project..." << std::endl;
    Filesystem::LockProjectDirectory(true);
}

}  // namespace

int KivBuild::Main(int argc, char** argv) {
    CommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.help) {
        PrintHelp();
        return 0;
    }
    if (commandLine.version) {
        PrintVersion();
        return 0;
    }
    // Standard output carries the graph alone, so no command is echoed.
    if (commandLine.graph) Process::mEcho = false;
    if (!EnterProjectRoot(commandLine)) return 1;
    WaitForProjectLock();
    // An interrupt from here on ends the run in order: it is noted, the
    // build stops its children and removes what they were making, and the
    // run fails with its final line. (While waiting for the lock it still
    // ends the run at once.)
    Process::CatchInterrupts();
    bool succeeded = ReadAndRun(commandLine);
    // Standard output carries the graph alone, without a final line.
    if (commandLine.graph) return succeeded ? 0 : 1;
    Process::ReleaseInterrupts();
    if (Process::InterruptSignal() != 0) {
        std::cerr << "Interrupted." << std::endl;
        succeeded = false;
    }
    std::cout << FinalLine(commandLine, succeeded) << std::endl;
    return succeeded ? 0 : 1;
}

std::string KivBuild::FinalLine(const CommandLine& commandLine,
                                bool succeeded) {
    return commandLine.displayName + (succeeded ? " succeeded." : " failed.");
}

// Failures the program does not recover from (a program that cannot be
// started, a pipe that cannot be made, a copy that fails) arrive here as
// exceptions: the console gets its standard error back, and the run ends
// with its final line like every other failure.
bool KivBuild::ReadAndRun(const CommandLine& commandLine) {
    try {
        return ReadProject(commandLine) && Process::InterruptSignal() == 0 &&
               (commandLine.graph ? WriteGraph() : RunAction(commandLine));
    } catch (const std::exception& error) {
        Filesystem::RestoreStderr();
        std::cout.flush();
        std::cerr << error.what() << std::endl;
        return false;
    }
}

bool KivBuild::ReadProject(const CommandLine& commandLine) {
    RunContext::Current().Buildfiles().SetDefinitions(commandLine.definitions);
    std::vector<std::string> buildfiles;
    if (!FindBuildfiles(buildfiles)) return false;
    if (buildfiles.empty()) {
        std::cerr << "No KivBuildfile's found." << std::endl;
        return false;
    }
    if (!ReadBuildfiles(buildfiles)) {
        std::cerr << "Errors in build files." << std::endl;
        return false;
    }
    return true;
}

KivBuild::CommandLine KivBuild::ReadCommandLine(int argc, char** argv) {
    CommandLine commandLine;
    bool actionTaken = false;
    bool launcherGiven = false;
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        std::string argument = arguments.Take();
        if (argument.compare(0, 2, "--") == 0)
            ReadLongOption(argument, arguments, commandLine, launcherGiven);
        else if (argument.compare(0, 1, "-") == 0)
            ReadShortOptions(argument, arguments, commandLine);
        else
            ReadWord(argument, actionTaken, commandLine);
    }
    std::string launcher;
    if (!launcherGiven && Process::GetVariable(LAUNCHER_VARIABLE, launcher))
        SetLauncher(commandLine, launcher);
    return commandLine;
}

bool KivBuild::FindBuildfiles(std::vector<std::string>& buildfiles) {
    std::vector<std::string> directories;
    // A directory that cannot be listed may hold a build file, and a run
    // without it would build a different project.
    if (!Filesystem::GetDirectoryTree(directories, "src")) return false;
    for (const std::string& directory : directories) {
        std::string path = directory + "/" + BUILDFILE_NAME;
        if (Filesystem::Exists(path)) buildfiles.push_back(path);
    }
    if (Filesystem::Exists(BUILDFILE_NAME))
        buildfiles.push_back(BUILDFILE_NAME);
    return true;
}

void KivBuild::PrintUsage(std::string message) {
    std::cout.flush();
    std::cerr << message << '\n' << USAGE_TEXT << '\n' << OPTIONS_TEXT << '\n';
    std::cerr.flush();
    std::exit(1);
}

void KivBuild::PrintHelp() {
    std::cout << USAGE_TEXT << '\n' << OPTIONS_TEXT << std::endl;
}

void KivBuild::PrintVersion() {
    std::cout << "kivbuild " << KIVBUILD_VERSION << std::endl;
}

bool KivBuild::WriteGraph() {
    std::vector<Binary*> targets;
    if (!SelectTargets(targets)) return false;
    std::vector<Binary*> all;
    mBuildfile->GetAllBinaries(all);
    TargetOrder order(all);
    Graphviz graph;
    for (Binary* target : targets) {
        graph.AddTarget(target);
        for (Binary* library : order.LibrariesNamedBy(target))
            graph.AddLibraryLink(target, library);
    }
    graph.Write(std::cout);
    return true;
}

bool KivBuild::Build(bool logToFile) {
    CommandLine commandLine;
    commandLine.logToFile = logToFile;
    commandLine.jobs = 1;
    return Build(commandLine);
}

bool KivBuild::Build(const CommandLine& commandLine,
                     std::vector<Binary*>* built) {
    // A dry run changes no file, not even the log's.
    bool logToFile = commandLine.logToFile && !commandLine.dryRun;
    for (const char* directory : OUTPUT_DIRECTORIES)
        if (!commandLine.dryRun && !Filesystem::Exists(directory))
            Filesystem::MakeDirectory(directory);
    std::vector<Binary*> targets;
    bool selected =
        commandLine.action == ACTION_TEST
            ? SelectTests(targets)
            : SelectTargets(targets, commandLine.firstNameMayBeAction);
    // A missing or damaged record only means that its outputs are made
    // again.
    BuildMemory& memory = RunContext::Current().LoadMemory();
    if (!selected || !FindPackages(targets, memory.record) ||
        !CheckTargets(targets))
        return false;
    if (built) *built = targets;
    if (!commandLine.dryRun) RunContext::Current().Buildfiles().SaveCache();
    if (logToFile) {
        std::string reason;
        if (!Filesystem::RedirectStderrToFile(LOG_FILE, reason)) {
            std::cerr << "Cannot open log file " << LOG_FILE << ": " << reason
                      << std::endl;
            return false;
        }
        std::cout << "Logging build to file " << LOG_FILE << std::endl;
    }
    KeptDiagnostics::Summary kept;
    int result = BuildTargets(targets, commandLine, memory, kept);
    if (logToFile) {
        std::cerr << kept.log;
        WriteLogSummary(result);
        Filesystem::RestoreStderr();
    }
    if (result == Buildable::NOTHING_TO_DO)
        std::cout << "Nothing needed to be built." << std::endl;
    if (logToFile && !kept.line.empty()) std::cout << kept.line << std::endl;
    return result != Buildable::FAILED;
}

bool KivBuild::Clean(BuildfileElement::CleanLevel level) {
    KeepModuleFiles();
    AssignObjectVariants();
    if (!mCommandParams.empty()) return CleanNamedTargets();
    std::vector<Binary*> targets;
    mBuildfile->GetAllBinaries(targets);
    // Every target gets its chance to clean, so one failure hides no other.
    bool succeeded = true;
    for (Binary* target : targets)
        if (!target->Clean()) succeeded = false;
    CleanRecordedOutputs();
    if (!succeeded || !mBuildfile->Clean(level)) return false;
    if (level >= BuildfileElement::CLEAN_DIST && !Distribution::Clean())
        return false;
    Filesystem::DeleteTree(TEST_LOG_DIRECTORY);
    Filesystem::Delete(JUNIT_REPORT);
    // Only directories left empty go; anything still inside keeps them.
    for (const char* directory : OUTPUT_DIRECTORIES)
        if (Filesystem::Exists(directory))
            Filesystem::RemoveDirectory(directory);
    return true;
}

// Only what the named targets made goes, and of their packages and modules
// only what no other target needs; the clean lists, the record and the
// kept build files stay, for they belong to the whole project. An unknown
// name deletes nothing.
bool KivBuild::CleanNamedTargets() {
    std::vector<Binary*> named;
    if (!LookUpNamedTargets(named, false)) return false;
    std::vector<Binary*> all;
    mBuildfile->GetAllBinaries(all);
    for (Binary* target : all)
        if (std::find(named.begin(), named.end(), target) == named.end())
            target->KeepFromClean();
    bool succeeded = true;
    for (Binary* target : named)
        if (!target->Clean()) succeeded = false;
    for (const char* directory : OUTPUT_DIRECTORIES)
        if (Filesystem::Exists(directory))
            Filesystem::RemoveDirectory(directory);
    return succeeded;
}

// Every target of the build files counts, so that the objects keep their
// names whichever targets a run builds.
void KivBuild::AssignObjectVariants() {
    std::vector<Binary*> all;
    mBuildfile->GetAllBinaries(all);
    ObjectVariants::Assign(all);
}

// Whatever name reaches them (include/ may be a link to src/), the files
// the modules are made of are the user's work, not output.
void KivBuild::KeepModuleFiles() {
    std::vector<Module*> modules;
    mBuildfile->GetRootPackage()->GetAllModules(modules);
    std::vector<std::string> files;
    for (const Module* module : modules)
        for (const std::string& file :
             {module->SourceFile(), module->HeaderFile()})
            if (!file.empty()) files.push_back(file);
    Filesystem::KeepFiles(files);
}

// The targets a build would make: those left out for want of an optional
// package install nothing.
bool KivBuild::MakeInstallScript() {
    std::vector<Binary*> targets;
    BuildRecord record;
    record.Load();
    if (!SelectTargets(targets) || !FindPackages(targets, record)) return false;
    return InstallScript(Distribution::ProjectName(),
                         InstallScript::FilesOf(targets))
        .Write("");
}

bool KivBuild::MakeSourceDistribution() { return Distribution::MakeSource(); }

// Distributes the targets that the build before it selected and built.
bool KivBuild::MakeBinaryDistribution() {
    std::vector<Binary*> targets;
    return SelectTargets(targets) && Distribution::MakeBinary(targets);
}

bool KivBuild::ReadBuildfiles(const std::vector<std::string>& buildfiles) {
    Parser parser;
    mBuildfile = new BuildfileElement();
    parser.Start(mBuildfile);
    // One parser for all files: they form one token stream and one model.
    bool readCleanly = RunContext::Current().Buildfiles().Read(
        buildfiles,
        [&parser](const char* data, int size) { parser.Parse(data, size); });
    parser.Finish();
    // Also after errors, so that one run reports every unknown name.
    bool resolved = mBuildfile->ResolveNames();
    return readCleanly && !parser.HadErrors() && resolved;
}

bool KivBuild::RunAction(const CommandLine& commandLine) {
    if (commandLine.dryRun && commandLine.action != ACTION_BUILD) {
        std::cerr << "A dry run (-n) can only show what a build would do."
                  << std::endl;
        return false;
    }
    if (!commandLine.junitFile.empty() && commandLine.action != ACTION_TEST) {
        std::cerr << "--junit names the report of the test action."
                  << std::endl;
        return false;
    }
    // Found out before a clean or a compile, not at the first compile.
    bool builds = commandLine.action == ACTION_BUILD ||
                  commandLine.action == ACTION_REBUILD ||
                  commandLine.action == ACTION_BINDIST ||
                  commandLine.action == ACTION_TEST;
    std::string problem = Launcher::Problem(commandLine.launcher);
    if (builds && !problem.empty()) {
        std::cerr << problem << std::endl;
        return false;
    }
    switch (commandLine.action) {
        case ACTION_BUILD:
            return Build(commandLine);
        case ACTION_REBUILD:
            return Clean(BuildfileElement::CLEAN_NORMAL) && Build(commandLine);
        case ACTION_CLEAN:
            return Clean(BuildfileElement::CLEAN_NORMAL);
        case ACTION_DISTCLEAN:
            return Clean(BuildfileElement::CLEAN_DIST);
        case ACTION_CVSCLEAN:
            return Clean(BuildfileElement::CLEAN_CVS);
        case ACTION_INSTALLSCRIPT:
            return MakeInstallScript();
        case ACTION_SOURCEDIST:
            return MakeSourceDistribution();
        case ACTION_BINDIST:
            return Build(commandLine) && MakeBinaryDistribution();
        case ACTION_TEST:
            return Test(commandLine);
    }
    return false;
}

bool KivBuild::Test(const CommandLine& commandLine) {
    std::vector<Binary*> all, programs;
    mBuildfile->GetAllBinaries(all);
    if (std::none_of(all.begin(), all.end(),
                     [](Binary* b) { return b->IsTest(); })) {
        std::cout << "No tests defined in build files." << std::endl;
        return true;
    }
    std::vector<Binary*> built;
    if (!Build(commandLine, &built)) return false;
    for (Binary* target : built)
        if (target->IsTest()) programs.push_back(target);
    BuildMemory memory;
    BuildRecord& record = memory.record;
    ProcessTestRunner runner;
    TestSelection selection(runner, &record, Filesystem::GetWorkingDirectory());
    Reporter::ConsoleOutput console;
    TestReporter::Options options;
    options.statusLine = ShowsStatusLine();
    TestReporter reporter(console, options);
    TestRun::Options runOptions;
    runOptions.jobs =
        commandLine.jobs > 0 ? commandLine.jobs : Process::AvailableCpus();
    TestRun run(selection.CasesOf(programs), runner, reporter, runOptions);
    bool uninterrupted = run.Run();
    WriteTestReports(run, commandLine);
    if (!record.Flush())
        std::cerr << "Cannot write " << BUILD_RECORD_FILE << std::endl;
    const std::vector<TestCase::Result>& results = run.Results();
    return uninterrupted &&
           std::all_of(results.begin(), results.end(),
                       [](const TestCase::Result& result) {
                           return result.status == TestCase::PASS ||
                                  result.status == TestCase::SKIP;
                       });
}

// A test's log is named after the test, "/" written as "%2F" (and "%" as
// "%25"), so that every test has a file of its own directly in the
// directory. The directory holds the logs of the last run alone.
void KivBuild::WriteTestReports(const TestRun& run,
                                const CommandLine& commandLine) {
    Filesystem::DeleteTree(TEST_LOG_DIRECTORY);
    Filesystem::MakeDirectory(TEST_LOG_DIRECTORY);
    const std::vector<TestCase>& tests = run.Tests();
    for (size_t i = 0; i < tests.size(); ++i) {
        if (!run.Ran()[i]) continue;
        std::string name;
        for (char c : tests[i].name)
            name += c == '/' ? "%2F" : c == '%' ? "%25" : std::string(1, c);
        std::string path =
            std::string(TEST_LOG_DIRECTORY) + "/" + name + ".log";
        std::string reason;
        if (!Filesystem::WriteFile(path, run.Results()[i].output, reason))
            std::cerr << "Cannot write " << path << ": " << reason << std::endl;
    }
    std::string report =
        commandLine.junitFile.empty() ? JUNIT_REPORT : commandLine.junitFile;
    std::string reason;
    if (!Filesystem::WriteFile(
            report,
            JUnitReport::Text(tests, run.Results(), run.Ran(), run.Seconds()),
            reason))
        std::cerr << "Cannot write " << report << ": " << reason << std::endl;
}

bool KivBuild::SelectTests(std::vector<Binary*>& targets) {
    std::vector<Binary*> all, tests;
    mBuildfile->GetAllBinaries(all);
    bool allFound = true;
    if (mCommandParams.empty()) {
        for (Binary* target : all)
            if (target->IsTest()) tests.push_back(target);
    }
    for (const std::string& name : mCommandParams) {
        Binary* target = mBuildfile->GetBinary(name);
        if (target && target->IsTest()) {
            tests.push_back(target);
            continue;
        }
        std::cerr << (target
                          ? "\"" + name + "\" is not a test."
                          : "Could not find any test called \"" + name + "\".")
                  << std::endl;
        allFound = false;
    }
    targets = TargetOrder(all).Arrange(tests);
    return allFound;
}

// Every target's packages are asked for, also those of targets not built:
// an object is named after the flags of all the targets that compile it.
bool KivBuild::FindPackages(std::vector<Binary*>& targets,
                            BuildRecord& record) {
    PkgConfig::ProcessTool tool;
    PkgConfig pkgConfig(tool, &record);
    std::vector<Binary*> all;
    mBuildfile->GetAllBinaries(all);
    for (Binary* target : all) target->FindPackages(pkgConfig);
    bool found = true;
    std::vector<Binary*> available;
    for (Binary* target : targets) {
        for (const Binary::PackageUse& use : target->GetPackageUses()) {
            if (use.found || use.optional) continue;
            std::cerr << use.file << ":" << use.line << ": ";
            if (tool.Location().empty())
                std::cerr << "Cannot look for package \"" << use.name
                          << "\": pkg-config is not installed." << std::endl;
            else
                std::cerr << "Package \"" << use.name
                          << "\" not found by pkg-config in its search path "
                          << pkgConfig.SearchPath() << std::endl;
            found = false;
        }
        const Binary::PackageUse* missing = target->MissingOptionalPackage();
        if (!missing) {
            available.push_back(target);
            continue;
        }
        std::cout << "Leaving out "
                  << (target->IsLibrary() ? "library " : "executable ")
                  << target->GetName() << ": its optional package \""
                  << missing->name << "\" is not installed." << std::endl;
    }
    targets = available;
    return found;
}

bool KivBuild::SelectTargets(std::vector<Binary*>& targets,
                             bool firstNameMayBeAction) {
    std::vector<Binary*> all;
    mBuildfile->GetAllBinaries(all);
    if (mCommandParams.empty()) {
        if (all.empty()) {
            std::cerr << "No executables or libraries defined in build file."
                      << std::endl;
            return false;
        }
        targets = TargetOrder(all).Arrange(all);
        return true;
    }
    std::vector<Binary*> named;
    bool allFound = LookUpNamedTargets(named, firstNameMayBeAction);
    targets = TargetOrder(all).Arrange(named);
    return allFound;
}

bool KivBuild::LookUpNamedTargets(std::vector<Binary*>& named,
                                  bool firstNameMayBeAction) {
    std::vector<Binary*> all;
    mBuildfile->GetAllBinaries(all);
    // Every name is looked up, so each unknown one gets its own line.
    bool allFound = true;
    for (size_t i = 0; i < mCommandParams.size(); ++i) {
        const std::string& name = mCommandParams[i];
        Binary* target = mBuildfile->GetBinary(name);
        if (target) {
            named.push_back(target);
            continue;
        }
        std::cerr << "Could not find any executable or library called \""
                  << name << "\"." << std::endl;
        std::string suggestion =
            SuggestTarget(name, all, i == 0 && firstNameMayBeAction);
        if (!suggestion.empty()) std::cerr << suggestion << std::endl;
        allFound = false;
    }
    return allFound;
}

// All checks run, also after a failure, so that one run reports every
// problem.
bool KivBuild::CheckTargets(const std::vector<Binary*>& targets) {
    bool passed = Buildable::CheckAll(targets);
    if (!mBuildfile->CheckModuleFileClashes()) passed = false;
    return passed;
}

int KivBuild::BuildTargets(const std::vector<Binary*>& targets,
                           const CommandLine& commandLine, BuildMemory& memory,
                           KeptDiagnostics::Summary& kept) {
    Plan plan;
    BuildRecord& record = memory.record;
    DependencyLog& dependencies = memory.dependencies;
    plan.UseRecord(&record);
    plan.UseDependencyLog(&dependencies);
    KeptDiagnostics diagnostics;
    diagnostics.Load(DIAGNOSTICS_FILE);
    plan.UseDiagnostics(&diagnostics);
    std::vector<std::string> machineKey = MachineKey(record);
    UseRememberedMachine(record, machineKey);
    Compiler::SetProjectRoot(Filesystem::GetCompilersWorkingDirectory());
    Compiler::SetColour(ConsoleShowsColours());
    plan.ResolveRuleSet(Process::mEcho);
    AssignObjectVariants();
    for (Binary* target : targets) target->PlanPublishing(plan);
    Plan::Work work;
    for (Binary* target : targets)
        work.Add(target->AddToPlan(plan, Compiler::Settings()));
    RememberMachine(record, machineKey);

    Runner& runner = RunContext::Current().Commands();
    Reporter::ConsoleOutput console;
    Reporter::Options options;
    options.logged = Filesystem::IsStderrRedirected();
    options.echo = Process::mEcho;
    options.statusLine = ShowsStatusLine();
    options.keepGoing = commandLine.keepGoing;
    options.explain = commandLine.explain;
    Reporter reporter(console, options);
    Builder::Options builderOptions;
    builderOptions.jobs = Jobs(commandLine, plan);
    builderOptions.keepGoing = commandLine.keepGoing;
    builderOptions.dryRun = commandLine.dryRun;
    BuildStates& states = RunContext::Current().States();
    bool interrupted =
        !Builder(plan, states, runner, reporter, builderOptions).Run();
    // Also after a failure or an interrupt: what did finish is known.
    if (!commandLine.dryRun) {
        WriteCompilationDatabase(plan, record);
        if (!record.Flush())
            std::cerr << "Cannot write " << BUILD_RECORD_FILE << std::endl;
        if (!dependencies.Flush())
            std::cerr << "Cannot write " << DEPENDENCY_LOG_FILE << std::endl;
        if (diagnostics.Changed() && !diagnostics.Save(DIAGNOSTICS_FILE))
            std::cerr << "Cannot write " << DIAGNOSTICS_FILE << std::endl;
        kept = diagnostics.Summarise(plan.Considered(), MadeNow(plan, states),
                                     LOG_FILE);
    }
    return interrupted ? Buildable::FAILED : work.Outcome(states);
}

// The compiler driver's answer to "-dumpmachine" is kept in the record under
// everything it depends on: the program that gave it and the search path
// that found it and whatever that program finds on it in turn (a masquerade
// directory's c++ is ccache or distcc, which runs the compiler after it on
// PATH). The program counts by its bytes, hashed only when its stat
// changed, as every input does: its stat changes without them too (a hard
// link made to it, as perf's build-id cache makes, moves its change time).
std::vector<std::string> KivBuild::MachineKey(BuildRecord& record) {
    std::vector<std::string> key = Compiler::MachineAnswerKey();
    ContentHash program;
    if (key.empty() || !record.Files().Hash(key.back(), program)) return {};
    key.push_back(program.Hex());
    return key;
}

void KivBuild::UseRememberedMachine(const BuildRecord& record,
                                    const std::vector<std::string>& key) {
    std::string machine;
    if (Compiler::IsTargetKnown() || key.empty() ||
        !record.FindAnswer(MACHINE_ANSWER, key, machine))
        return;
    Compiler::UseMachine(machine);
}

void KivBuild::RememberMachine(BuildRecord& record,
                               const std::vector<std::string>& key) {
    std::string machine = Compiler::GetMachine();
    if (machine.empty() || key.empty()) return;
    record.KeepAnswer(MACHINE_ANSWER, key, machine);
}

// Rewritten only when its commands changed or the file is not the one
// written last, which the record keeps under a fingerprint of the commands.
void KivBuild::WriteCompilationDatabase(const Plan& plan, BuildRecord& record) {
    const CompilationDatabase& database = plan.CompileCommands();
    BuildRecord::Entry written;
    written.commandText = BuildRecord::CommandText({database.Fingerprint()});
    const BuildRecord::Entry* known = record.Find(COMPILATION_DATABASE_FILE);
    if (known && known->commandText == written.commandText &&
        record.Files().Hash(COMPILATION_DATABASE_FILE, written.hash) &&
        written.hash == known->hash)
        return;
    if (!database.Save(COMPILATION_DATABASE_FILE)) {
        std::cerr << "Cannot write " << COMPILATION_DATABASE_FILE << std::endl;
        return;
    }
    record.Files().Hash(COMPILATION_DATABASE_FILE, written.hash);
    record.Set(COMPILATION_DATABASE_FILE, written);
}

// What the record says kivbuild made goes, also what no module or target of
// today's build files names any more, but only while it is what kivbuild
// made: a file written over since (a hand-written header where a published
// one was) stays, and so does whatever lies in src/, under whatever name it
// is reached. kivbuild's own files in build/ go in any case.
void KivBuild::CleanRecordedOutputs() {
    BuildRecord record;
    record.Load();
    record.Files().SetMoment(Filesystem::FileSystemTime());
    for (const std::string& output : record.Outputs()) {
        std::string target;
        if (!Filesystem::Exists(output) &&
            !Filesystem::ReadSymbolicLink(output, target))
            continue;
        if (!IsAsMade(record, output))
            std::cerr << "Not deleting '" << output
                      << "': it changed since kivbuild made it." << std::endl;
        else
            Filesystem::DeleteOutput(output);
    }
    DeleteOwnFiles();
}

// A symbolic link kivbuild made is known by where it points, any other
// file by its bytes.
bool KivBuild::IsAsMade(BuildRecord& record, const std::string& output) {
    const BuildRecord::Entry* entry = record.Find(output);
    std::string target;
    ContentHash hash;
    if (Filesystem::ReadSymbolicLink(output, target))
        hash = ContentHash::Of(target);
    else
        record.Files().Hash(output, hash);
    return !hash.IsNone() && entry->hash == hash;
}

void KivBuild::DeleteOwnFiles() {
    for (const char* file :
         {BUILD_RECORD_FILE, COMPILATION_DATABASE_FILE, DEPENDENCY_LOG_FILE,
          DIAGNOSTICS_FILE, BUILDFILE_CACHE_FILE})
        for (const std::string& path :
             {std::string(file), Filesystem::TemporaryFileFor(file)})
            if (Filesystem::Exists(path)) Filesystem::Delete(path);
}

int KivBuild::Jobs(const CommandLine& commandLine, const Plan& plan) {
    if (commandLine.jobs > 0) return commandLine.jobs;
    if (plan.StepCount() == 0) return 1;
    return Launcher::DefaultJobs(
        commandLine.launcher, Process::AvailableCpus(),
        [](const std::vector<std::string>& command, std::string& output) {
            return Process::Capture(command, output);
        });
}

void KivBuild::WriteLogSummary(int result) {
    if (result == Buildable::BUILT)
        std::cerr << "build succeeded." << std::endl;
    else if (result == Buildable::FAILED)
        // After an empty line, so the summary stands apart from the
        // toolchain's last message.
        std::cerr << "\nbuild failed." << std::endl;
    else
        std::cerr << "Nothing needed to be built.\nbuild succeeded."
                  << std::endl;
}

}  // namespace kivbuild
