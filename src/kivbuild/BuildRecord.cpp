/*
 * Keeps in memory, and in a line-based log file, what earlier runs knew: an entry per output, a
 * state per hashed file and an answer per name. Load feeds the file's lines through ReadLine into
 * the maps, where a later line replaces an earlier one. Set, Forget and KeepAnswer change a map
 * and hand the matching line to mFile at once, while file states become lines only in Flush, from
 * the list of updated paths. The first Flush after a Load may replace the whole file with lines
 * made from the maps. Difference stands apart and words the change between two commands.
 */
#include "kivbuild/BuildRecord.h"

#include <algorithm>
#include <map>
#include <utility>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

const char* const BUILD_RECORD_FILE = "build/.kivbuild_record";

namespace {

// A change to the fields ReadLine expects needs a new number here, so that a record in the old
// form counts as another version and is not misread.
const char* const HEADER_LINE = "kivbuild record 2";
const char* const HEX_DIGITS = "0123456789abcdef";

std::string HashField(const ContentHash& hash) {
    return hash.IsNone() ? "" : hash.Hex();
}

// An empty field is a valid "none", so a caller that needs a hash tests IsNone itself, as the file
// lines do. False means that the line ended early or that FromHex refused the digits.
bool ReadHash(LogFile::Fields& fields, ContentHash& hash) {
    const char* digits;
    std::size_t size;
    if (!fields.NextRaw(digits, size)) return false;
    hash = ContentHash();
    return size == 0 || ContentHash::FromHex(digits, size, hash);
}

// The fields stand in the order ReadLine takes them. The arguments come last because their number
// varies: everything after the duration is the command.
std::vector<std::string> OutputLine(const std::string& output,
                                    const BuildRecord::Entry& entry) {
    std::vector<std::string> fields = {"o",
                                       output,
                                       HashField(entry.hash),
                                       HashField(entry.inputs),
                                       entry.machine,
                                       std::to_string(entry.durationMs)};
    Compiler::Command arguments = entry.Command();
    fields.insert(fields.end(), arguments.begin(), arguments.end());
    return fields;
}

std::vector<std::string> FileLine(const std::string& path,
                                  const HashStore::State& state) {
    const Fingerprint& f = state.fingerprint;
    return {"f",
            path,
            std::to_string(f.modified),
            std::to_string(f.size),
            std::to_string(f.inode),
            std::to_string(f.device),
            std::to_string(f.changed),
            HashField(state.hash),
            state.racy ? "1" : "0"};
}

// The cast to unsigned matters where char is signed: a byte of a UTF-8 character would be negative
// there, pass for a control character and give a negative index into HEX_DIGITS. A newline, byte
// 10, becomes \x0a (10 >> 4 is 0, 10 & 15 is 10, the digit a).
std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            quoted += "\\x";
            quoted += HEX_DIGITS[byte >> 4];
            quoted += HEX_DIGITS[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Five arguments show as the first three, quoted, and then "and 2 more".
std::string QuotedList(const Compiler::Command& arguments) {
    std::string list;
    for (std::size_t i = 0;
         i < arguments.size() && i < BuildRecord::MAX_SHOWN_ARGUMENTS; ++i)
        list += (i ? " " : "") + Quoted(arguments[i]);
    if (arguments.size() > BuildRecord::MAX_SHOWN_ARGUMENTS)
        list += " and " +
                std::to_string(arguments.size() -
                               BuildRecord::MAX_SHOWN_ARGUMENTS) +
                " more";
    return list;
}

}  // namespace

// Splits the text anew at each call, so a comparison of commands is cheaper on commandText.
Compiler::Command BuildRecord::Entry::Command() const {
    Compiler::Command arguments;
    LogFile::SplitTail(commandText, arguments);
    return arguments;
}

bool BuildRecord::Entry::operator==(const Entry& other) const {
    return commandText == other.commandText && machine == other.machine &&
           inputs == other.inputs && hash == other.hash &&
           durationMs == other.durationMs;
}

std::string BuildRecord::CommandText(const Compiler::Command& command) {
    return LogFile::Tail(command);
}

BuildRecord::BuildRecord(const std::string& path) : mFile(path, HEADER_LINE) {}

bool BuildRecord::Load() {
    mCompacted = false;
    mEntries.clear();
    // A fresh store drops whatever was set on the old one, which is why BuildMemory calls
    // SetMoment only after Load.
    mFiles = HashStore();
    mAnswers.clear();
    // Room made at once for about as many outputs and files as the file's
    // size tells, rather than grown time and again while tens of thousands
    // are read. A record holds about 300 bytes for each output and 230 for
    // each file (their own lines and their shares of the others), and room
    // a little short costs a rehash of every file at the end.
    const std::size_t BYTES_PER_OUTPUT = 256;
    const std::size_t BYTES_PER_FILE = 200;
    std::size_t bytes = mFile.Bytes();
    // Both estimates take the size of the whole file, since the bytes per output and per file each
    // include a share of the other lines. A record of 1,024,000 bytes makes room for 4000 outputs
    // and 5120 files.
    mEntries.reserve(bytes / BYTES_PER_OUTPUT);
    mFiles.Reserve(bytes / BYTES_PER_FILE);
    return mFile.Load(
        [this](LogFile::Fields& fields) { return ReadLine(fields); });
}

// False for a line that does not fit its kind. The kinds o, f and k are stored only after their
// last field has passed, so a damaged line leaves standing what an earlier one said of the same
// name.
bool BuildRecord::ReadLine(LogFile::Fields& fields) {
    char kind;
    std::string name;
    if (!fields.NextByte(kind) || !fields.Next(name) || name.empty())
        return false;
    if (kind == 'o') {
        Entry entry;
        if (!ReadHash(fields, entry.hash) || !ReadHash(fields, entry.inputs) ||
            !fields.Next(entry.machine) || !fields.NextNumber(entry.durationMs))
            return false;
        // Read as it stands, and split only where it is shown.
        entry.commandText = fields.Rest();
        if (!LogFile::IsTail(entry.commandText)) return false;
        mEntries.insert_or_assign(std::move(name), std::move(entry));
        return true;
    }
    if (kind == 'x') {
        mEntries.erase(name);
        return fields.AtEnd();
    }
    if (kind == 'f') {
        HashStore::State state;
        Fingerprint& f = state.fingerprint;
        char racy;
        // A file line without a hash is refused: AddLines and AddFileLines write none, as a
        // fingerprint alone tells nothing of the contents.
        if (!fields.NextNumber(f.modified) || !fields.NextNumber(f.size) ||
            !fields.NextNumber(f.inode) || !fields.NextNumber(f.device) ||
            !fields.NextNumber(f.changed) || !ReadHash(fields, state.hash) ||
            state.hash.IsNone() || !fields.NextByte(racy) ||
            (racy != '0' && racy != '1') || !fields.AtEnd())
            return false;
        state.racy = racy == '1';
        mFiles.Put(std::move(name), state);
        return true;
    }
    if (kind == 'k') {
        Answer answer;
        if (!fields.Next(answer.value)) return false;
        std::string part;
        // All fields after the value are the key, in order; with none left the key is empty, which
        // is valid.
        while (!fields.AtEnd()) {
            if (!fields.Next(part)) return false;
            answer.key.push_back(std::move(part));
        }
        mAnswers[name] = std::move(answer);
        return true;
    }
    return false;
}

// In byte-wise order of the names, so that the file is the same whatever
// order the maps keep.
void BuildRecord::AddLines(LogFile::Text& text) const {
    for (const std::string& output : Outputs())
        text.Add(OutputLine(output, mEntries.at(output)));
    // Pointers into the store are sorted rather than copies of the states; they hold because
    // nothing here changes the store.
    std::vector<const std::pair<const std::string, HashStore::State>*> states;
    for (const auto& state : mFiles.States())
        if (!state.second.hash.IsNone() && Filesystem::Exists(state.first))
            states.push_back(&state);
    std::sort(states.begin(), states.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* state : states)
        text.Add(FileLine(state->first, state->second));
    std::map<std::string, Answer> answers(mAnswers.begin(), mAnswers.end());
    for (const auto& answer : answers) {
        std::vector<std::string> fields = {"k", answer.first,
                                           answer.second.value};
        fields.insert(fields.end(), answer.second.key.begin(),
                      answer.second.key.end());
        text.Add(fields);
    }
}

// TakeUpdated hands over the paths changed since it was last called. A path whose state is gone or
// has no hash by now gets no line.
void BuildRecord::AddFileLines() {
    for (const std::string& path : mFiles.TakeUpdated())
        if (const HashStore::State* state = mFiles.Find(path))
            if (!state->hash.IsNone()) mFile.Add(FileLine(path, *state));
}

bool BuildRecord::Compact() {
    // The sum is the number of lines that say something current, one for each output, file and
    // answer, for mFile to weigh against what it holds.
    if (!mFile.NeedsRewrite(mEntries.size() + mFiles.States().size() +
                            mAnswers.size()))
        return true;
    // Every state is in the new file; none needs adding again.
    mFiles.TakeUpdated();
    LogFile::Text text = mFile.NewText();
    AddLines(text);
    return mFile.Rewrite(text);
}

// The file is written anew, where it needs it, instead of adding the first
// lines of the run to it: the new file holds what they say.
bool BuildRecord::Flush() {
    // Comes before Compact, which empties the list of updated files and whose NeedsRewrite is to
    // count these lines too.
    AddFileLines();
    if (!mCompacted) {
        // Set before the attempt, so a rewrite that fails is not tried again by later Flushes
        // until the next Load; they go on to mFile.Flush.
        mCompacted = true;
        if (!Compact()) return false;
    }
    return mFile.Flush();
}

// The pointer stays good while other outputs are added, as an unordered_map does not move its
// elements. Forget of this output or a Load ends it, and Set changes the entry it points to.
const BuildRecord::Entry* BuildRecord::Find(const std::string& output) const {
    auto found = mEntries.find(output);
    return found == mEntries.end() ? nullptr : &found->second;
}

// An entry equal in every field, the duration included, adds no line, so repeating what is known
// does not make the file grow.
void BuildRecord::Set(const std::string& output, const Entry& entry) {
    auto known = mEntries.find(output);
    if (known != mEntries.end() && known->second == entry) return;
    mEntries[output] = entry;
    mFile.Add(OutputLine(output, entry));
}

void BuildRecord::Forget(const std::string& output) {
    if (mEntries.erase(output) > 0) mFile.Add({"x", output});
}

std::vector<std::string> BuildRecord::Outputs() const {
    std::vector<std::string> outputs;
    for (const auto& entry : mEntries) outputs.push_back(entry.first);
    std::sort(outputs.begin(), outputs.end());
    return outputs;
}

// value is left as it was when the answer is not found or was kept with another key.
bool BuildRecord::FindAnswer(const std::string& name,
                             const std::vector<std::string>& key,
                             std::string& value) const {
    auto found = mAnswers.find(name);
    if (found == mAnswers.end() || found->second.key != key) return false;
    value = found->second.value;
    return true;
}

// One answer is kept per name: a new key replaces the old key and its value, rather than standing
// beside them.
void BuildRecord::KeepAnswer(const std::string& name,
                             const std::vector<std::string>& key,
                             const std::string& value) {
    std::string known;
    if (FindAnswer(name, key, known) && known == value) return;
    mAnswers[name] = Answer{key, value};
    std::vector<std::string> fields = {"k", name, value};
    fields.insert(fields.end(), key.begin(), key.end());
    mFile.Add(fields);
}

// From "c++ -O2 -c a.cpp" to "c++ -g -c a.cpp", start stops at 1 and end at 2, which leaves "-O2"
// became "-g".
std::string BuildRecord::Difference(const Compiler::Command& before,
                                    const Compiler::Command& after) {
    std::size_t start = 0;
    while (start < before.size() && start < after.size() &&
           before[start] == after[start])
        ++start;
    // Bounded by what the common beginning left over, so no argument counts twice. From "-a -a" to
    // "-a", start is 1 and nothing of after remains, so end stays 0 and one "-a" is removed.
    std::size_t end = 0;
    while (end < before.size() - start && end < after.size() - start &&
           before[before.size() - 1 - end] == after[after.size() - 1 - end])
        ++end;
    Compiler::Command removed(before.begin() + start, before.end() - end);
    Compiler::Command added(after.begin() + start, after.end() - end);
    if (removed.empty() && added.empty()) return "";
    if (removed.empty()) return QuotedList(added) + " added";
    if (added.empty()) return QuotedList(removed) + " removed";
    return QuotedList(removed) + " became " + QuotedList(added);
}

}  // namespace kivbuild
