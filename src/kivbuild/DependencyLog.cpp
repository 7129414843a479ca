#include "kivbuild/DependencyLog.h"

#include "kivbuild/Checksum.h"

namespace kivbuild {

const char* const DEPENDENCY_LOG_FILE = "build/.kivbuild_dependencies";

namespace {

const std::string HEADER = "kivbuild dependencies 1 ";

// Reads the decimal number at text[position], leaving position after it.
bool ReadNumber(const std::string& text, std::size_t& position,
                std::uint64_t& value) {
    std::size_t start = position;
    value = 0;
    while (position < text.size() && text[position] >= '0' &&
           text[position] <= '9' && position - start < 20) {
        value = value * 10 + static_cast<std::uint64_t>(text[position] - '0');
        ++position;
    }
    return position > start && position - start < 20;
}

bool Expect(const std::string& text, std::size_t& position, char c) {
    if (position >= text.size() || text[position] != c) return false;
    ++position;
    return true;
}

}  // namespace

bool DependencyLog::Load(const std::string& path) {
    mPaths.clear();
    mNumbers.clear();
    mEntries.clear();
    mChanged = true;
    std::string file;
    if (!Filesystem::ReadFile(path, file)) return false;
    std::size_t bodyStart = HEADER.size() + Checksum::DIGITS + 1;
    if (file.size() < bodyStart ||
        file.compare(0, HEADER.size(), HEADER) != 0 ||
        file[bodyStart - 1] != '\n' ||
        file.compare(HEADER.size(), Checksum::DIGITS,
                     Checksum::Hex(Checksum::Of(file.data() + bodyStart,
                                                file.size() - bodyStart))) != 0)
        return false;
    if (!Parse(file.substr(bodyStart))) {
        mPaths.clear();
        mNumbers.clear();
        mEntries.clear();
        return false;
    }
    mChanged = false;
    return true;
}

bool DependencyLog::Parse(const std::string& body) {
    std::size_t position = 0;
    std::uint64_t number;
    while (position < body.size()) {
        char kind = body[position++];
        if (!Expect(body, position, ' ')) return false;
        if (kind == 'p') {
            if (!ReadNumber(body, position, number) ||
                !Expect(body, position, ':') || number > body.size() - position)
                return false;
            std::string path = body.substr(position, number);
            position += number;
            mNumbers.emplace(path, mPaths.size());
            mPaths.push_back(path);
        } else if (kind == 'd') {
            std::uint64_t file, time;
            if (!ReadNumber(body, position, file) || file >= mPaths.size() ||
                !Expect(body, position, ' ') ||
                !ReadNumber(body, position, time))
                return false;
            Entry entry;
            entry.time = time;
            while (Expect(body, position, ' ')) {
                if (!ReadNumber(body, position, number) ||
                    number >= mPaths.size())
                    return false;
                entry.files.push_back(number);
            }
            mEntries[mPaths[file]] = entry;
        } else {
            return false;
        }
        if (!Expect(body, position, '\n')) return false;
    }
    return true;
}

bool DependencyLog::Save(const std::string& path) const {
    // Written anew from the lists, so paths no list names any more go.
    DependencyLog compact;
    std::string body;
    auto name = [&compact, &body](const std::string& path) {
        std::size_t before = compact.mPaths.size();
        std::size_t number = compact.Number(path);
        if (compact.mPaths.size() > before)
            body += "p " + std::to_string(path.size()) + ":" + path + "\n";
        return std::to_string(number);
    };
    for (const auto& entry : mEntries) {
        std::string line =
            "d " + name(entry.first) + " " + std::to_string(entry.second.time);
        for (std::size_t file : entry.second.files)
            line += " " + name(mPaths[file]);
        body += line + "\n";
    }
    return Filesystem::WriteFileAtomically(
        path, HEADER + Checksum::Hex(Checksum::Of(body.data(), body.size())) +
                  "\n" + body);
}

bool DependencyLog::Changed() const { return mChanged; }

bool DependencyLog::Find(const std::string& dependencyFile, Timestamp time,
                         std::vector<std::string>& out) const {
    auto found = mEntries.find(dependencyFile);
    if (found == mEntries.end() || found->second.time != time) return false;
    for (std::size_t file : found->second.files) out.push_back(mPaths[file]);
    return true;
}

void DependencyLog::Set(const std::string& dependencyFile, Timestamp time,
                        const std::vector<std::string>& files) {
    Entry entry;
    entry.time = time;
    for (const std::string& file : files) entry.files.push_back(Number(file));
    Entry& known = mEntries[dependencyFile];
    if (known.time == entry.time && known.files == entry.files) return;
    known = entry;
    mChanged = true;
}

void DependencyLog::Forget(const std::string& dependencyFile) {
    if (mEntries.erase(dependencyFile) > 0) mChanged = true;
}

std::size_t DependencyLog::Number(const std::string& path) {
    auto found = mNumbers.find(path);
    if (found != mNumbers.end()) return found->second;
    mNumbers.emplace(path, mPaths.size());
    mPaths.push_back(path);
    return mPaths.size() - 1;
}

}  // namespace kivbuild
