/*
 * Plays the build's commands without starting a process. Start takes a snapshot of what a command
 * reads and puts it among the running ones; WaitForOne later picks one of these, settles its
 * status and message, and writes its outputs from the snapshot. The output text is the command
 * line followed by the bytes read, so a changed option, source or header shows up in what is made.
 * Without a disk nothing is read or written, and just the order, statuses and messages are played.
 */
#include "ScriptedRunner.h"

#include <signal.h>

#include <algorithm>

#include "VirtualFileSystem.h"

namespace kivbuild_test {

namespace {

const std::string DEPENDENCY_OPTION = "-Wp,-MD,";

// The argument after option, or "".
std::string After(const kivbuild::Compiler::Command& command, const std::string& option) {
    // The option has to be an argument of its own: "-o x" is found, "-ox" is not.
    auto found = std::find(command.begin(), command.end(), option);
    return found == command.end() || found + 1 == command.end() ? "" : *(found + 1);
}

// The names that text includes between open and close: '"' and '"' for
// quoted includes, '<' and '>' for the others.
std::vector<std::string> Includes(const std::string& text, char open, char close) {
    std::vector<std::string> names;
    const std::string directive = std::string("#include ") + open;
    // A plain text search with exactly one space after "#include": conditionals are not evaluated,
    // so an include in a branch not taken counts too.
    for (std::string::size_type at = text.find(directive); at != std::string::npos;
         at = text.find(directive, at + 1)) {
        std::string::size_type start = at + directive.size();
        std::string::size_type end = text.find(close, start);
        if (end != std::string::npos) names.push_back(text.substr(start, end - start));
    }
    return names;
}

// The directories of the command's "-I" options, in order.
std::vector<std::string> IncludeDirectories(const kivbuild::Compiler::Command& command) {
    std::vector<std::string> directories;
    for (const std::string& argument : command)
        if (argument.compare(0, 2, "-I") == 0) directories.push_back(argument.substr(2));
    return directories;
}

// Where the preprocessor finds a quoted include of the file at from: beside
// it, else in the first include directory that has it; the last one tried
// when none has.
std::string Found(const VirtualFileSystem& disk, const std::string& from, const std::string& name,
                  const std::vector<std::string>& directories) {
    std::string::size_type slash = from.rfind('/');
    std::string found = slash == std::string::npos ? name : from.substr(0, slash + 1) + name;
    // Existence is tested before each step, so the loop stops at the first hit. For "a.h" included
    // by src/app/Core.h it tries src/app/a.h, then a.h in each directory in turn.
    for (auto directory = directories.begin();
         !disk.Exists(found) && directory != directories.end(); ++directory)
        found = *directory + "/" + name;
    return found;
}

// The source and every header it includes, directly or not, each once, in
// the order the preprocessor meets them; the first one missing, if any.
void Read(const VirtualFileSystem& disk, const std::string& path,
          const std::vector<std::string>& directories, std::vector<std::string>& read,
          std::string& missing) {
    // Besides keeping the list free of duplicates, this ends the recursion when headers include
    // each other.
    if (std::find(read.begin(), read.end(), path) != read.end()) return;
    if (!disk.Exists(path)) {
        if (missing.empty()) missing = path;
        return;
    }
    // Entered before its includes are followed, so the source comes first in the list and a cycle
    // finds itself already there.
    read.push_back(path);
    std::string text = disk.Contents(path);
    for (const std::string& name : Includes(text, '"', '"'))
        Read(disk, Found(disk, path, name, directories), directories, read, missing);
    // Searched in the include directories only; one found in none is the
    // system's, which no dependency file of the stand-in lists.
    for (const std::string& name : Includes(text, '<', '>'))
        for (const std::string& directory : directories)
            if (disk.Exists(directory + "/" + name)) {
                Read(disk, directory + "/" + name, directories, read, missing);
                break;
            }
}

// The preprocessor names the rule after the source's file name, with ".o".
std::string RuleTarget(const std::string& source) {
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
    // src/app/Core.cpp becomes Core.o.
    std::string name = source.substr(source.rfind('/') + 1);
    return name.substr(0, name.rfind('.')) + ".o";
}

}  // namespace

ScriptedRunner::ScriptedRunner(Order order, VirtualFileSystem* disk) : mOrder(order), mDisk(disk) {}

bool ScriptedRunner::Start(int id, const kivbuild::Compiler::Command& command, std::string& error) {
    // Looked up by the last argument alone. A command refused here is not recorded as started, so
    // it is missing from mStarted, mCommands and Made.
    auto unstartable = mUnstartable.find(command.back());
    if (unstartable != mUnstartable.end()) {
        error = unstartable->second;
        return false;
    }
    Running running{id, command, {}, kivbuild::Compiler::CommandLine(command) + "\n", ""};
    // Read now rather than when the command ends, so a file changed on the disk in between does
    // not alter the output. Without a disk the list is empty, and the loop below never touches
    // mDisk.
    running.read = Inputs(command, running.missing);
    for (const std::string& input : running.read) running.text += mDisk->Contents(input);
    mRunning.push_back(running);
    mStarted.push_back(command.back());
    mCommands.push_back(command);
    mMostAtOnce = std::max(mMostAtOnce, mRunning.size());
    return true;
}

// Needs at least one running command unless the interrupt is due, since Choose has nothing to
// point at in an empty list.
bool ScriptedRunner::WaitForOne(Finished& finished) {
    // Happens once, as mSignal stays set afterwards. It returns false with finished untouched and
    // no command ended; the next calls end the commands still running. With mInterruptAfter at 0
    // it comes before the first command ends, with -1 never.
    if (mInterruptAfter >= 0 && mEnded == static_cast<std::size_t>(mInterruptAfter) &&
        mSignal == 0) {
        mSignal = SIGINT;
        return false;
    }
    auto chosen = Choose();
    // Named by its last argument, or by what it makes.
    std::string name = chosen->command.back();
    std::string made = After(chosen->command, "-o");
    // What the command makes counts as its name only if none of the three tables knows the last
    // argument.
    if (!mFailing.count(name) && !mKilledBy.count(name) && !mMessages.count(name)) name = made;
    finished.id = chosen->id;
    const std::string& missing = chosen->missing;
    bool failing = mFailing.count(name) > 0 || !missing.empty();
    auto killed = mKilledBy.find(name);
    // An interrupt outranks a scripted signal, and that outranks a plain failure. A death by
    // signal is reported as a shell does, as 128 plus the number: SIGINT, 2, gives 130.
    finished.status = mSignal                     ? 128 + mSignal
                      : killed != mKilledBy.end() ? 128 + killed->second
                      : failing                   ? 1
                                                  : 0;
    // Tested with count first, because operator[] alone would add an empty entry to mMessages.
    finished.output = mMessages.count(name) ? mMessages[name] : "";
    if (!missing.empty())
        finished.output += missing + ": No such file or directory\n";
    else if (failing && finished.output.empty())
        finished.output = name + ": error\n";
    // Has to come before the erase below, since chosen and missing refer into the list of running
    // commands.
    if (mDisk) WriteOutputs(*chosen, finished.status == 0);
    mEnded++;
    mRunning.erase(chosen);
    return true;
}

int ScriptedRunner::Interrupt() { return mSignal; }

void ScriptedRunner::PassOn(int signal) { mPassedOn.push_back(signal); }

std::vector<std::string> ScriptedRunner::Made() const {
    std::vector<std::string> made;
    // A command without "-o" still takes its place, as "", so the positions match those in
    // mCommands.
    for (const kivbuild::Compiler::Command& command : mCommands)
        made.push_back(After(command, "-o"));
    return made;
}

// Start appends and erasing keeps the order, so the front is the oldest command and the back the
// newest. Of equal names max_element gives the one started first.
std::vector<ScriptedRunner::Running>::iterator ScriptedRunner::Choose() {
    if (mOrder == Order::FIRST_STARTED) return mRunning.begin();
    if (mOrder == Order::LAST_STARTED) return mRunning.end() - 1;
    return std::max_element(
        mRunning.begin(), mRunning.end(),
        [](const Running& a, const Running& b) { return a.command.back() < b.command.back(); });
}

std::vector<std::string> ScriptedRunner::Inputs(const kivbuild::Compiler::Command& command,
                                                std::string& missing) const {
    std::vector<std::string> read;
    if (!mDisk) return read;
    // A source after "-c" marks a compile and returns early, so the object it is to make is not
    // taken for an input by the search for ".o" below.
    std::string source = After(command, "-c");
    if (!source.empty()) {
        Read(*mDisk, source, IncludeDirectories(command), read, missing);
        return read;
    }
    for (const std::string& argument : command) {
        if (argument.size() <= 2 || argument.compare(argument.size() - 2, 2, ".o") != 0) continue;
        if (!mDisk->Exists(argument) && missing.empty()) missing = argument;
        read.push_back(argument);
    }
    return read;
}

void ScriptedRunner::WriteOutputs(const Running& running, bool whole) {
    const kivbuild::Compiler::Command& command = running.command;
    std::string source = After(command, "-c");
    // Cut to the first half after a failure: 101 characters leave 50.
    std::string text = whole ? running.text : running.text.substr(0, running.text.size() / 2);
    for (const char* option : {"-o", "--output-def", "--output-lib"}) {
        std::string output = After(command, option);
        if (!output.empty()) mDisk->Create(output, text);
    }
    for (const std::string& argument : command) {
        if (argument.compare(0, DEPENDENCY_OPTION.size(), DEPENDENCY_OPTION) != 0) continue;
        // As the preprocessor writes it: one name a line, without "./".
        std::string rule = RuleTarget(source) + ":";
        // Comparing addresses tells the first name from the rest, which go on a continued line
        // each. Core.cpp with one header gives "Core.o: src/app/Core.cpp \", then "
        // src/app/Core.h" on the next line.
        for (const std::string& input : running.read)
            rule += (&input == &running.read.front() ? " " : " \\\n ") +
                    (input.compare(0, 2, "./") == 0 ? input.substr(2) : input);
        mDisk->Create(argument.substr(DEPENDENCY_OPTION.size()),
                      whole ? rule + "\n" : rule.substr(0, rule.size() / 2));
    }
}

}  // namespace kivbuild_test
