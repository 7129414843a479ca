#include "kivbuild/DependencyLog.h"

#include <algorithm>

namespace kivbuild {

const char* const DEPENDENCY_LOG_FILE = "build/.kivbuild_dependencies";

namespace {

const char* const HEADER_LINE = "kivbuild dependencies 2";
// No path's number.
const std::uint32_t NONE = UINT32_MAX;

}  // namespace

DependencyLog::DependencyLog(const std::string& path)
    : mFile(path, HEADER_LINE) {}

bool DependencyLog::Load() {
    mRenumbered = false;
    mPaths.clear();
    mNumbers.clear();
    mEntries.clear();
    // Room made at once for about as many paths and lists as the file's
    // size tells, rather than grown while they are read.
    const std::size_t BYTES_PER_LINE = 128;
    std::size_t bytes = mFile.Bytes();
    mNumbers.reserve(bytes / BYTES_PER_LINE);
    mEntries.reserve(bytes / BYTES_PER_LINE / 2);
    // The file's numbers, which need not be this object's.
    std::vector<std::uint32_t> numbers;
    return mFile.Load([this, &numbers](LogFile::Fields& fields) {
        return ReadLine(fields, numbers);
    });
}

bool DependencyLog::ReadLine(LogFile::Fields& fields,
                             std::vector<std::uint32_t>& numbers) {
    // A file that does not number its paths one after the other has lost
    // lines; a number far beyond them is no number of a path at all.
    const std::size_t FURTHEST_GAP = 1000000;
    auto own = [&numbers](std::uint64_t number) {
        return number < numbers.size() ? numbers[number] : NONE;
    };
    char kind;
    std::uint64_t number;
    if (!fields.NextByte(kind) || !fields.NextNumber(number)) return false;
    if (kind == 'p') {
        std::string path;
        if (!fields.Next(path) || !fields.AtEnd() || Known(path) != NONE ||
            number > mPaths.size() + FURTHEST_GAP || own(number) != NONE)
            return false;
        // Lines added later use this object's numbers, which are the file's
        // only while no line was lost.
        if (number != mPaths.size()) mRenumbered = true;
        if (number >= numbers.size()) numbers.resize(number + 1, NONE);
        numbers[number] = Add(std::move(path));
        return true;
    }
    std::uint32_t file = own(number);
    Entry entry;
    Fingerprint& f = entry.fingerprint;
    char racy;
    if (kind != 'd' || file == NONE || !fields.NextNumber(f.modified) ||
        !fields.NextNumber(f.size) || !fields.NextNumber(f.inode) ||
        !fields.NextNumber(f.device) || !fields.NextNumber(f.changed) ||
        !fields.NextByte(racy) || (racy != '0' && racy != '1'))
        return false;
    entry.racy = racy == '1';
    // A list that misses a file would hide a change of it. The numbers are
    // read into one vector for every line.
    std::vector<std::uint64_t>& listed = mListed;
    bool whole = fields.RestNumbers(listed);
    entry.files.reserve(listed.size());
    for (std::size_t i = 0; whole && i < listed.size(); ++i) {
        entry.files.push_back(own(listed[i]));
        whole = entry.files.back() != NONE;
    }
    if (!whole) {
        mEntries.erase(file);
        return false;
    }
    mEntries[file] = std::move(entry);
    return true;
}

// Numbered as renumber says, or with this object's numbers when it is empty.
std::vector<std::string> DependencyLog::EntryLine(
    std::uint32_t dependencyFile, const Entry& entry,
    const std::vector<std::uint32_t>& renumber) const {
    auto number = [&renumber](std::uint32_t own) {
        return std::to_string(renumber.empty() ? own : renumber[own]);
    };
    const Fingerprint& f = entry.fingerprint;
    std::vector<std::string> fields = {"d",
                                       number(dependencyFile),
                                       std::to_string(f.modified),
                                       std::to_string(f.size),
                                       std::to_string(f.inode),
                                       std::to_string(f.device),
                                       std::to_string(f.changed),
                                       entry.racy ? "1" : "0"};
    for (std::uint32_t file : entry.files) fields.push_back(number(file));
    return fields;
}

bool DependencyLog::Compact() {
    if (!mRenumbered && !mFile.NeedsRewrite(mEntries.size() + mPaths.size()))
        return true;
    // Renumbered, so that paths no list names any more go, and in byte-wise
    // order of the dependency files, so that the file is the same whatever
    // order the map keeps.
    std::vector<const std::pair<const std::uint32_t, Entry>*> entries;
    for (const auto& entry : mEntries) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [this](const auto* a, const auto* b) {
                  return mPaths[a->first] < mPaths[b->first];
              });
    std::vector<std::uint32_t> numbers(mPaths.size(), 0);
    std::vector<bool> written(mPaths.size(), false);
    LogFile::Text text = mFile.NewText();
    std::uint32_t next = 0;
    auto name = [&](std::uint32_t path) {
        if (written[path]) return;
        written[path] = true;
        numbers[path] = next++;
        text.Add({"p", std::to_string(numbers[path]), mPaths[path]});
    };
    for (const auto* entry : entries) {
        name(entry->first);
        for (std::uint32_t file : entry->second.files) name(file);
        text.Add(EntryLine(entry->first, entry->second, numbers));
    }
    if (!mFile.Rewrite(text)) return false;
    // The new file numbers its paths otherwise: start again from it.
    return Load();
}

// The file is written anew, where it needs it, instead of adding the first
// lines of the run to it: the new file holds what they say.
bool DependencyLog::Flush() {
    if (!mCompacted) {
        mCompacted = true;
        if (!Compact()) return false;
    }
    return mFile.Flush();
}

bool DependencyLog::Find(const std::string& dependencyFile,
                         const Fingerprint& fingerprint,
                         std::vector<std::string>& out) const {
    const Numbers* files = FindNumbers(dependencyFile, fingerprint);
    if (!files) return false;
    for (std::uint32_t file : *files) out.push_back(mPaths[file]);
    return true;
}

const DependencyLog::Numbers* DependencyLog::FindNumbers(
    const std::string& dependencyFile, const Fingerprint& fingerprint) const {
    auto found = mEntries.find(Known(dependencyFile));
    if (found == mEntries.end() || found->second.racy ||
        found->second.fingerprint != fingerprint)
        return nullptr;
    return &found->second.files;
}

const DependencyLog::Numbers& DependencyLog::Set(
    const std::string& dependencyFile, const Fingerprint& fingerprint,
    const std::vector<std::string>& files) {
    Entry entry;
    entry.fingerprint = fingerprint;
    entry.racy = fingerprint.IsRacy(mMoment);
    for (const std::string& file : files) entry.files.push_back(Number(file));
    std::uint32_t number = Number(dependencyFile);
    auto known = mEntries.find(number);
    if (known != mEntries.end() &&
        known->second.fingerprint == entry.fingerprint &&
        known->second.racy == entry.racy && known->second.files == entry.files)
        return known->second.files;
    Entry& kept = mEntries[number];
    kept = entry;
    mFile.Add(EntryLine(number, kept, {}));
    return kept.files;
}

std::uint32_t DependencyLog::Known(std::string_view path) const {
    auto found = mNumbers.find(path);
    return found == mNumbers.end() ? NONE : found->second;
}

std::uint32_t DependencyLog::Add(std::string path) {
    std::uint32_t number = static_cast<std::uint32_t>(mPaths.size());
    mPaths.push_back(std::move(path));
    mNumbers.emplace(mPaths.back(), number);
    return number;
}

std::uint32_t DependencyLog::Number(const std::string& path) {
    std::uint32_t known = Known(path);
    if (known != NONE) return known;
    std::uint32_t number = Add(path);
    mFile.Add({"p", std::to_string(number), path});
    return number;
}

}  // namespace kivbuild
