#include "kivbuild/DependencyLog.h"

namespace kivbuild {

const char* const DEPENDENCY_LOG_FILE = "build/.kivbuild_dependencies";

namespace {

const char* const HEADER_LINE = "kivbuild dependencies 2";

}  // namespace

DependencyLog::DependencyLog(const std::string& path)
    : mFile(path, HEADER_LINE) {}

bool DependencyLog::Load() {
    mRenumbered = false;
    mPaths.clear();
    mNumbers.clear();
    mEntries.clear();
    // The file's numbers, which need not be this object's.
    std::vector<std::size_t> numbers;
    return mFile.Load([this, &numbers](LogFile::Fields& fields) {
        return ReadLine(fields, numbers);
    });
}

bool DependencyLog::ReadLine(LogFile::Fields& fields,
                             std::vector<std::size_t>& numbers) {
    // A file that does not number its paths one after the other has lost
    // lines; a number far beyond them is no number of a path at all.
    const std::size_t NONE = SIZE_MAX, FURTHEST_GAP = 1000000;
    auto own = [&numbers, NONE](std::uint64_t number) {
        return number < numbers.size() ? numbers[number] : NONE;
    };
    std::string kind;
    std::uint64_t number;
    if (!fields.Next(kind) || !fields.NextNumber(number)) return false;
    if (kind == "p") {
        std::string path;
        if (!fields.Next(path) || !fields.AtEnd() || mNumbers.count(path) ||
            number > mPaths.size() + FURTHEST_GAP || own(number) != NONE)
            return false;
        // Lines added later use this object's numbers, which are the file's
        // only while no line was lost.
        if (number != mPaths.size()) mRenumbered = true;
        if (number >= numbers.size()) numbers.resize(number + 1, NONE);
        numbers[number] = mPaths.size();
        mNumbers.emplace(path, mPaths.size());
        mPaths.push_back(path);
        return true;
    }
    std::size_t file = own(number);
    Entry entry;
    Fingerprint& f = entry.fingerprint;
    std::string racy;
    std::vector<std::uint64_t> listed;
    if (kind != "d" || file == NONE || !fields.NextNumber(f.modified) ||
        !fields.NextNumber(f.size) || !fields.NextNumber(f.inode) ||
        !fields.NextNumber(f.device) || !fields.NextNumber(f.changed) ||
        !fields.Next(racy) || (racy != "0" && racy != "1"))
        return false;
    entry.racy = racy == "1";
    // A list that misses a file would hide a change of it.
    bool whole = fields.RestNumbers(listed);
    for (std::size_t i = 0; whole && i < listed.size(); ++i) {
        entry.files.push_back(own(listed[i]));
        whole = entry.files.back() != NONE;
    }
    if (!whole) {
        mEntries.erase(mPaths[file]);
        return false;
    }
    mEntries[mPaths[file]] = std::move(entry);
    return true;
}

// Numbered as renumber says, or with this object's numbers when it is empty.
std::vector<std::string> DependencyLog::EntryLine(
    const std::string& dependencyFile, const Entry& entry,
    const std::vector<std::size_t>& renumber) const {
    auto number = [&renumber](std::size_t own) {
        return std::to_string(renumber.empty() ? own : renumber[own]);
    };
    const Fingerprint& f = entry.fingerprint;
    std::vector<std::string> fields = {"d",
                                       number(mNumbers.at(dependencyFile)),
                                       std::to_string(f.modified),
                                       std::to_string(f.size),
                                       std::to_string(f.inode),
                                       std::to_string(f.device),
                                       std::to_string(f.changed),
                                       entry.racy ? "1" : "0"};
    for (std::size_t file : entry.files) fields.push_back(number(file));
    return fields;
}

bool DependencyLog::Compact() {
    if (!mRenumbered && !mFile.NeedsRewrite(mEntries.size() + mPaths.size()))
        return true;
    // Renumbered, so that paths no list names any more go.
    std::vector<std::size_t> numbers(mPaths.size(), 0);
    std::vector<bool> written(mPaths.size(), false);
    std::vector<std::vector<std::string>> lines;
    std::size_t next = 0;
    auto name = [&](std::size_t path) {
        if (written[path]) return;
        written[path] = true;
        numbers[path] = next++;
        lines.push_back({"p", std::to_string(numbers[path]), mPaths[path]});
    };
    for (const auto& entry : mEntries) {
        name(mNumbers.at(entry.first));
        for (std::size_t file : entry.second.files) name(file);
        lines.push_back(EntryLine(entry.first, entry.second, numbers));
    }
    if (!mFile.Rewrite(lines)) return false;
    // The new file numbers its paths otherwise: start again from it.
    return Load();
}

// The file is written anew, where it needs it, before the first lines of
// the run are added to it.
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
    const std::vector<std::size_t>* files =
        FindNumbers(dependencyFile, fingerprint);
    if (!files) return false;
    for (std::size_t file : *files) out.push_back(mPaths[file]);
    return true;
}

const std::vector<std::size_t>* DependencyLog::FindNumbers(
    const std::string& dependencyFile, const Fingerprint& fingerprint) const {
    auto found = mEntries.find(dependencyFile);
    if (found == mEntries.end() || found->second.racy ||
        found->second.fingerprint != fingerprint)
        return nullptr;
    return &found->second.files;
}

const std::vector<std::size_t>& DependencyLog::Set(
    const std::string& dependencyFile, const Fingerprint& fingerprint,
    const std::vector<std::string>& files) {
    Entry entry;
    entry.fingerprint = fingerprint;
    entry.racy = fingerprint.IsRacy(mMoment);
    for (const std::string& file : files) entry.files.push_back(Number(file));
    Number(dependencyFile);
    auto known = mEntries.find(dependencyFile);
    if (known != mEntries.end() &&
        known->second.fingerprint == entry.fingerprint &&
        known->second.racy == entry.racy && known->second.files == entry.files)
        return known->second.files;
    Entry& kept = mEntries[dependencyFile];
    kept = entry;
    mFile.Add(EntryLine(dependencyFile, kept, {}));
    return kept.files;
}

std::size_t DependencyLog::Number(const std::string& path) {
    auto found = mNumbers.find(path);
    if (found != mNumbers.end()) return found->second;
    mNumbers.emplace(path, mPaths.size());
    mPaths.push_back(path);
    mFile.Add({"p", std::to_string(mPaths.size() - 1), path});
    return mPaths.size() - 1;
}

}  // namespace kivbuild
