/*
 * Answers whether a system package is installed and with which flags, asking the program at most
 * once per package and run. Find looks first in the answers of this run, then in the build record,
 * and last runs the tool through Ask. A kept entry is a flat list of strings: the tagged inputs
 * from Inputs, the word found or missing, then two counted lists of flags. FindKept rebuilds the
 * inputs with present times and takes the entry only when they are equal string for string, so
 * what Find writes and what FindKept reads must change together.
 */
#include "kivbuild/PkgConfig.h"

#include "kivbuild/BuildRecord.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/LogFile.h"
#include "kivbuild/Process.h"

namespace kivbuild {

const char* const PKG_CONFIG_PROGRAM = "pkg-config";

namespace {

// The name under which the record keeps the answer for a package.
std::string KeyFor(const std::string& package) {
    // The package zlib has the key "pkg-config zlib".
    return std::string(PKG_CONFIG_PROGRAM) + " " + package;
}

// The tags of the inputs in a kept entry, each followed by its values.
const char* const PROGRAM_TAG = "program";
// Of the tags, this one is followed by a single value; the others are followed by a path and its
// time. FindKept relies on that when it steps through an entry.
const char* const ENVIRONMENT_TAG = "env";
const char* const DIRECTORY_TAG = "dir";
const char* const FILE_TAG = "file";
const char* const FOUND = "found";
const char* const MISSING = "missing";

// The non-empty parts of text between separators.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // The last part ends at the end of the text, which moves start one past the size and ends the
    // loop. "a::b" gives "a" and "b"; an empty text gives no parts.
    while (start <= text.size()) {
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string TimeOf(const std::string& path) {
    return std::to_string(Filesystem::GetTimestamp(path));
}

// The value of the variable name among NAME=value entries; false when it is
// not set.
bool Variable(const std::vector<std::string>& entries, const std::string& name,
              std::string& value) {
    for (const std::string& entry : entries) {
        // The "=" is compared too, so that PKG_CONFIG_PATH does not match a longer name that
        // begins the same way. A variable set to nothing counts as set, with an empty value.
        if (entry.compare(0, name.size() + 1, name + "=") != 0) continue;
        value = entry.substr(name.size() + 1);
        return true;
    }
    return false;
}

// The nodes of "pkg-config --digraph": lines of the form "NAME" [...].
std::vector<std::string> DigraphNodes(const std::string& text) {
    std::vector<std::string> nodes;
    for (const std::string& line : SplitAt(text, '\n')) {
        // SplitAt leaves out empty lines, so line[0] exists. An edge such as "a" -> "b" also
        // begins with a quoted name, but lacks the " [" after it and is passed over.
        std::string::size_type close = line.find('"', 1);
        if (line[0] != '"' || close == std::string::npos ||
            line.compare(close + 1, 2, " [") != 0)
            continue;
        std::string name = line.substr(1, close - 1);
        if (name != "virtual:world") nodes.push_back(name);
    }
    return nodes;
}

// The count in front lets two lists stand one after the other whatever their values are: {"-lz",
// "-lm"} is written as "2", "-lz", "-lm", and an empty list as "0".
void AppendCounted(std::vector<std::string>& out,
                   const std::vector<std::string>& list) {
    out.push_back(std::to_string(list.size()));
    out.insert(out.end(), list.begin(), list.end());
}

// Reads a list written by AppendCounted at position; false when the entry
// is damaged.
bool ReadCounted(const std::vector<std::string>& in, size_t& position,
                 std::vector<std::string>& list) {
    // Only one to nine digits are accepted, so stoul below can neither throw nor overflow.
    if (position >= in.size() || in[position].empty() ||
        in[position].size() > 9 ||
        in[position].find_first_not_of("0123456789") != std::string::npos)
        return false;
    size_t count = std::stoul(in[position++]);
    // position is already past the count and at most in.size(), so the subtraction cannot wrap
    // around.
    if (count > in.size() - position) return false;
    list.assign(in.begin() + position, in.begin() + position + count);
    position += count;
    return true;
}

}  // namespace

PkgConfig::Tool::~Tool() {}

std::string PkgConfig::ProcessTool::Location() {
    return Process::FindProgram(PKG_CONFIG_PROGRAM);
}

bool PkgConfig::ProcessTool::Run(const std::vector<std::string>& args,
                                 std::string& output) {
    std::vector<std::string> command = {PKG_CONFIG_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return Process::Capture(command, output);
}

std::vector<std::string> PkgConfig::ProcessTool::Environment() {
    return Process::EnvironmentEntries("PKG_CONFIG_");
}

// Only a reference to the tool and a pointer to the record are held; both must outlive this
// object.
PkgConfig::PkgConfig(Tool& tool, BuildRecord* record)
    : mTool(tool), mRecord(record), mHaveDirectories(false) {}

const PkgConfig::Answer& PkgConfig::Find(const std::string& package) {
    auto known = mAnswers.find(package);
    if (known != mAnswers.end()) return known->second;
    // The entry is made before the outcome is known, so a failed question is not repeated in this
    // run either. References into a std::map stay valid when others are added, so callers may hold
    // on to the answer.
    Answer& answer = mAnswers[package];
    if (FindKept(package, answer)) return answer;
    // FindKept may have filled in part of the answer before it met damage further on, so it starts
    // afresh.
    answer = Answer();
    std::vector<std::string> files;
    if (!Ask(package, answer, files) || !mRecord) return answer;
    std::vector<std::string> command = Inputs(SearchDirectories(), files);
    // This word ends the inputs; FindKept reads tags until it meets it.
    command.push_back(answer.found ? FOUND : MISSING);
    AppendCounted(command, answer.cflags);
    AppendCounted(command, answer.libs);
    mRecord->KeepAnswer(KeyFor(package), {}, LogFile::Tail(command));
    return answer;
}

std::string PkgConfig::SearchPath() {
    std::string path;
    for (const std::string& directory : SearchDirectories())
        path += (path.empty() ? "" : ":") + directory;
    return path;
}

std::vector<std::string> PkgConfig::SplitFlags(const std::string& text) {
    std::vector<std::string> flags;
    std::string flag;
    bool inFlag = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            flag += text[++i];
            inFlag = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inFlag) flags.push_back(flag);
            flag.clear();
            inFlag = false;
        } else {
            flag += c;
            inFlag = true;
        }
    }
    if (inFlag) flags.push_back(flag);
    return flags;
}

// The order is part of the result, because FindKept compares whole lists. The program and the
// variables are read anew on each call; the directories and files come from the caller, and only
// their times are looked up.
std::vector<std::string> PkgConfig::Inputs(
    const std::vector<std::string>& directories,
    const std::vector<std::string>& files) {
    std::string program = mTool.Location();
    std::vector<std::string> inputs = {PROGRAM_TAG, program, TimeOf(program)};
    for (const std::string& entry : mTool.Environment())
        inputs.insert(inputs.end(), {ENVIRONMENT_TAG, entry});
    for (const std::string& directory : directories)
        inputs.insert(inputs.end(),
                      {DIRECTORY_TAG, directory, TimeOf(directory)});
    for (const std::string& file : files)
        inputs.insert(inputs.end(), {FILE_TAG, file, TimeOf(file)});
    return inputs;
}

// PKG_CONFIG_PATH comes first, then PKG_CONFIG_LIBDIR, or pkg-config's own
// directories when that is not set.
const std::vector<std::string>& PkgConfig::SearchDirectories() {
    if (mHaveDirectories) return mDirectories;
    // Set before the tool is asked, so that an empty list is not asked for again.
    mHaveDirectories = true;
    std::vector<std::string> environment = mTool.Environment();
    std::string value;
    if (Variable(environment, "PKG_CONFIG_PATH", value))
        mDirectories = SplitAt(value, ':');
    if (!Variable(environment, "PKG_CONFIG_LIBDIR", value)) {
        // value may still hold the text of PKG_CONFIG_PATH, which would otherwise be added a
        // second time if the query left it untouched.
        value.clear();
        mTool.Run({"--variable", "pc_path", PKG_CONFIG_PROGRAM}, value);
        value = value.substr(0, value.find('\n'));
    }
    for (const std::string& directory : SplitAt(value, ':'))
        mDirectories.push_back(directory);
    return mDirectories;
}

// The kept entry holds the inputs, then the answer. The search directories
// are taken as kept: they follow from the program and the variables, which
// are compared too.
bool PkgConfig::FindKept(const std::string& package, Answer& answer) {
    std::string text;
    std::vector<std::string> kept;
    if (!mRecord || !mRecord->FindAnswer(KeyFor(package), {}, text) ||
        !LogFile::SplitTail(text, kept))
        return false;
    std::vector<std::string> directories, files;
    size_t position = 0;
    while (position < kept.size() && kept[position] != FOUND &&
           kept[position] != MISSING) {
        const std::string& tag = kept[position];
        // An unknown tag is taken to have two values; the comparison below then rejects the entry,
        // as Inputs writes no such tag.
        size_t values = tag == ENVIRONMENT_TAG ? 1 : 2;
        // The last value must still lie inside the entry: a directory tag at position 3 needs
        // positions 4 and 5.
        if (position + values >= kept.size()) return false;
        if (tag == DIRECTORY_TAG) directories.push_back(kept[position + 1]);
        if (tag == FILE_TAG) files.push_back(kept[position + 1]);
        // The values are stepped over unread, so a directory named "found" does not end the
        // inputs.
        position += 1 + values;
    }
    if (position == kept.size() ||
        std::vector<std::string>(kept.begin(), kept.begin() + position) !=
            Inputs(directories, files))
        return false;
    answer.found = kept[position++] == FOUND;
    // Nothing may be left after the second list; an entry with leftovers counts as damaged.
    return ReadCounted(kept, position, answer.cflags) &&
           ReadCounted(kept, position, answer.libs) && position == kept.size();
}

// A package that is not there is kept as such: what would make it appear
// changes a directory of the search path.
bool PkgConfig::Ask(const std::string& package, Answer& answer,
                    std::vector<std::string>& files) {
    // Without the program the package counts as not found for this run, but nothing is recorded.
    if (mTool.Location().empty()) return false;
    std::string cflags, libs;
    answer.found =
        mTool.Run({"--silence-errors", "--cflags", package}, cflags) &&
        mTool.Run({"--silence-errors", "--libs", package}, libs);
    // No files are listed for a missing package, so its entry depends on the program, the
    // variables and the directories alone.
    if (!answer.found) return true;
    answer.cflags = SplitFlags(cflags);
    answer.libs = SplitFlags(libs);
    return FilesRead(package, files);
}

// "--digraph" and "--path" are pkgconf's; without them nothing tells which
// files an answer came from, and it is not kept.
bool PkgConfig::FilesRead(const std::string& package,
                          std::vector<std::string>& files) {
    std::string digraph, paths;
    if (!mTool.Run({"--digraph", package}, digraph)) return false;
    std::vector<std::string> args = {"--path"};
    for (const std::string& node : DigraphNodes(digraph)) args.push_back(node);
    // With no node found, "--path" would be run without a package.
    if (args.size() == 1 || !mTool.Run(args, paths)) return false;
    files = SplitAt(paths, '\n');
    // An answer without files is not kept, since a later change to its .pc files would go
    // unnoticed.
    return !files.empty();
}

}  // namespace kivbuild
