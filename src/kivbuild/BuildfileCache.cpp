#include "kivbuild/BuildfileCache.h"

#include "kivbuild/Checksum.h"

#include <cstdint>

namespace kivbuild {

namespace {

// The first line names the format and carries the checksum of everything
// after it; a file of another version, or one that was cut short or
// damaged, is not used.
const char* const HEADER = "kivbuild buildfile cache 1 ";

// Strings are stored as their length, ":" and their bytes, so they may hold
// any byte, line feeds included.
void AppendString(std::string& out, const std::string& text) {
    out += std::to_string(text.size()) + ":" + text;
}

void AppendCount(std::string& out, const char* keyword, std::size_t count) {
    out += std::string(keyword) + " " + std::to_string(count) + "\n";
}

void AppendEntry(std::string& out, const BuildfileCache::Entry& entry) {
    out += "buildfile ";
    AppendString(out, entry.buildfile);
    out += "\n";
    AppendCount(out, "arguments", entry.arguments.size());
    for (const std::string& argument : entry.arguments) {
        AppendString(out, argument);
        out += "\n";
    }
    AppendCount(out, "inputs", entry.inputs.size());
    for (const BuildfileCache::Input& input : entry.inputs) {
        out += std::to_string(input.time) + " ";
        AppendString(out, input.path);
        out += "\n";
    }
    out += "text ";
    AppendString(out, entry.text);
    out += "\n";
}

// Reads the stored form back; the first mismatch makes every later read
// fail too, so callers check Complete() once at the end.
class Reader {
public:
    Reader(const std::string& text, std::size_t start)
        : mText(text), mPosition(start), mGood(true) {}

    // Nothing failed to match so far.
    bool Ok() const { return mGood; }
    // Everything matched, up to the last byte.
    bool Complete() const { return mGood && mPosition == mText.size(); }

    void Keyword(const char* word) {
        std::string expected = std::string(word) + " ";
        Take(mText.compare(mPosition, expected.size(), expected) == 0,
             expected.size());
    }

    std::uint64_t Number() {
        std::uint64_t value = 0;
        std::size_t start = mPosition;
        while (mGood && mPosition < mText.size() && mText[mPosition] >= '0' &&
               mText[mPosition] <= '9' && mPosition - start < 20)
            value = value * 10 +
                    static_cast<std::uint64_t>(mText[mPosition++] - '0');
        if (mPosition == start) mGood = false;
        return value;
    }

    std::string String() {
        std::uint64_t length = Number();
        Character(':');
        if (!mGood || length > mText.size() - mPosition) {
            mGood = false;
            return std::string();
        }
        std::string text = mText.substr(mPosition, length);
        mPosition += length;
        return text;
    }

    void Character(char c) {
        Take(mPosition < mText.size() && mText[mPosition] == c, 1);
    }

private:
    void Take(bool matches, std::size_t length) {
        if (!matches) mGood = false;
        if (mGood) mPosition += length;
    }

    const std::string& mText;
    std::size_t mPosition;
    bool mGood;
};

std::size_t ReadCount(Reader& reader, const char* keyword) {
    reader.Keyword(keyword);
    std::size_t count = reader.Number();
    reader.Character('\n');
    return count;
}

BuildfileCache::Entry ReadEntry(Reader& reader) {
    BuildfileCache::Entry entry;
    reader.Keyword("buildfile");
    entry.buildfile = reader.String();
    reader.Character('\n');
    for (std::size_t i = ReadCount(reader, "arguments"); i > 0 && reader.Ok();
         --i) {
        entry.arguments.push_back(reader.String());
        reader.Character('\n');
    }
    for (std::size_t i = ReadCount(reader, "inputs"); i > 0 && reader.Ok();
         --i) {
        BuildfileCache::Input input;
        input.time = reader.Number();
        reader.Character(' ');
        input.path = reader.String();
        reader.Character('\n');
        entry.inputs.push_back(input);
    }
    reader.Keyword("text");
    entry.text = reader.String();
    reader.Character('\n');
    return entry;
}

bool SameFilesAndArguments(const BuildfileCache::Entry& stored,
                           const BuildfileCache::Entry& expected) {
    return stored.buildfile == expected.buildfile &&
           stored.arguments == expected.arguments;
}

bool InputsUnchanged(const BuildfileCache::Entry& entry) {
    for (const BuildfileCache::Input& input : entry.inputs)
        if (Filesystem::GetTimestamp(input.path) != input.time) return false;
    return true;
}

}  // namespace

BuildfileCache::BuildfileCache() : mProgramTime(0) {}

bool BuildfileCache::Load(const std::string& path) {
    mProgram.clear();
    mProgramTime = 0;
    mEntries.clear();
    std::string file, body;
    if (!Filesystem::ReadFile(path, file) ||
        !Checksum::Unseal(file, HEADER, body))
        return false;
    Reader reader(body, 0);
    reader.Keyword("program");
    Timestamp programTime = reader.Number();
    reader.Character(' ');
    std::string program = reader.String();
    reader.Character('\n');
    std::vector<Entry> entries;
    for (std::size_t i = ReadCount(reader, "buildfiles"); i > 0 && reader.Ok();
         --i)
        entries.push_back(ReadEntry(reader));
    if (!reader.Complete()) return false;
    mProgram = program;
    mProgramTime = programTime;
    mEntries = entries;
    return true;
}

bool BuildfileCache::Save(const std::string& path) const {
    std::string body = "program " + std::to_string(mProgramTime) + " ";
    AppendString(body, mProgram);
    body += "\n";
    AppendCount(body, "buildfiles", mEntries.size());
    for (const Entry& entry : mEntries) AppendEntry(body, entry);
    return Filesystem::WriteFileAtomically(path,
                                           Checksum::Sealed(HEADER, body));
}

bool BuildfileCache::IsCurrent(const std::string& program,
                               const std::vector<Entry>& expected) const {
    if (program.empty() || program != mProgram ||
        Filesystem::GetTimestamp(program) != mProgramTime ||
        expected.size() != mEntries.size())
        return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!SameFilesAndArguments(mEntries[i], expected[i])) return false;
    for (const Entry& entry : mEntries)
        if (!InputsUnchanged(entry)) return false;
    return true;
}

}  // namespace kivbuild
