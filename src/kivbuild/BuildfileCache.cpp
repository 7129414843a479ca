/*
 * Keeps what was made of each buildfile (its text) together with the inputs, probes, arguments,
 * environment and program it came from, and tells whether that may be used again. Save turns the
 * members into a text body sealed under a checksum, and Load parses such a body into a separate
 * object that replaces this one only if every byte matched. IsCurrent then compares the loaded
 * state with the caller's expectations and the file system, and may renew stored fingerprints on
 * the way. The Append functions and the Read functions mirror each other field by field, so a
 * change to the layout has to be made in both.
 */
#include "kivbuild/BuildfileCache.h"

#include "kivbuild/Checksum.h"

#include <cstdint>

namespace kivbuild {

namespace {

// The first line names the format and carries the checksum of everything
// after it; a file of another version, or one that was cut short or
// damaged, is not used.
const char* const HEADER = "kivbuild buildfile cache 3 ";

// Strings are stored as their length, ":" and their bytes, so they may hold
// any byte, line feeds included.
void AppendString(std::string& out, const std::string& text) {
    // The length counts bytes, so "a b" is stored as "3:a b" and the reader needs no escapes to
    // find the end.
    out += std::to_string(text.size()) + ":" + text;
}

void AppendCount(std::string& out, const char* keyword, std::size_t count) {
    out += std::string(keyword) + " " + std::to_string(count) + "\n";
}

// The count goes first so that the reader knows how many strings follow: "arguments" with -a and
// "b c" gives the lines "arguments 2", "2:-a" and "3:b c".
void AppendStrings(std::string& out, const char* keyword,
                   const std::vector<std::string>& strings) {
    AppendCount(out, keyword, strings.size());
    for (const std::string& text : strings) {
        AppendString(out, text);
        out += "\n";
    }
}

// ReadFingerprint takes the five numbers in this same order. Each is followed by a space, the last
// one too, which also parts the fingerprint from the hash that comes next.
void AppendFingerprint(std::string& out, const Fingerprint& fingerprint) {
    for (std::uint64_t number :
         {fingerprint.modified, fingerprint.size, fingerprint.inode,
          fingerprint.device, fingerprint.changed})
        out += std::to_string(number) + " ";
}

void AppendInput(std::string& out, const BuildfileCache::Input& input) {
    AppendFingerprint(out, input.fingerprint);
    out += input.hash.Hex() + " ";
    AppendString(out, input.path);
    out += "\n";
}

void AppendEntry(std::string& out, const BuildfileCache::Entry& entry) {
    out += "buildfile ";
    AppendString(out, entry.buildfile);
    out += "\n";
    AppendStrings(out, "arguments", entry.arguments);
    AppendCount(out, "inputs", entry.inputs.size());
    for (const BuildfileCache::Input& input : entry.inputs)
        AppendInput(out, input);
    AppendCount(out, "probes", entry.probes.size());
    for (const BuildfileCache::Probe& probe : entry.probes) {
        out += probe.exists ? "1 " : "0 ";
        AppendString(out, probe.path);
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
    // The text is held by reference and must outlive the reader. With a start inside the text, the
    // position never passes its end, which the subtractions and the compare below rely on.
    Reader(const std::string& text, std::size_t start)
        : mText(text), mPosition(start), mGood(true) {}

    // Nothing failed to match so far.
    bool Ok() const { return mGood; }
    // Everything matched, up to the last byte.
    bool Complete() const { return mGood && mPosition == mText.size(); }

    void Keyword(const char* word) {
        // The space belongs to the match, so a longer word with the same beginning fails. Near the
        // end of the text compare sees fewer characters and reports a difference.
        std::string expected = std::string(word) + " ";
        Take(mText.compare(mPosition, expected.size(), expected) == 0,
             expected.size());
    }

    // Reads digits up to the first other character: "12:ab" gives 12 and leaves the position at
    // the colon. The limit of 20 digits is the length of the largest 64-bit value. No digit at all
    // is a mismatch and gives 0, as does a call after an earlier failure.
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
        // The length is compared with what is left instead of being added to the position, because
        // a huge length from the file could make that sum wrap around and pass the test.
        if (!mGood || length > mText.size() - mPosition) {
            mGood = false;
            return std::string();
        }
        std::string text = mText.substr(mPosition, length);
        mPosition += length;
        return text;
    }

    Fingerprint ReadFingerprint() {
        Fingerprint fingerprint;
        for (std::uint64_t* number :
             {&fingerprint.modified, &fingerprint.size, &fingerprint.inode,
              &fingerprint.device, &fingerprint.changed}) {
            *number = Number();
            Character(' ');
        }
        return fingerprint;
    }

    ContentHash Hash() {
        ContentHash hash;
        // The remaining size is tested before FromHex, which gets a bare pointer and would
        // otherwise be asked to read beyond the end of the text.
        bool read = mGood &&
                    mText.size() - mPosition >= ContentHash::HEX_DIGITS &&
                    ContentHash::FromHex(mText.data() + mPosition,
                                         ContentHash::HEX_DIGITS, hash);
        Take(read, ContentHash::HEX_DIGITS);
        return hash;
    }

    void Character(char c) {
        Take(mPosition < mText.size() && mText[mPosition] == c, 1);
    }

private:
    // A failure sticks here: nothing sets mGood back to true, and the position stays put from then
    // on, so later reads cannot fall into step again by chance.
    void Take(bool matches, std::size_t length) {
        if (!matches) mGood = false;
        if (mGood) mPosition += length;
    }

    const std::string& mText;
    std::size_t mPosition;
    bool mGood;
};

// The count can be other than 0 even though the line feed after it failed to match, so loops over
// it test Ok() as well.
std::size_t ReadCount(Reader& reader, const char* keyword) {
    reader.Keyword(keyword);
    std::size_t count = reader.Number();
    reader.Character('\n');
    return count;
}

std::vector<std::string> ReadStrings(Reader& reader, const char* keyword) {
    std::vector<std::string> strings;
    // Nothing is reserved from the count, so one far larger than the data ends at the first failed
    // read. The string of that failed read is still added; Load discards it with everything else.
    for (std::size_t i = ReadCount(reader, keyword); i > 0 && reader.Ok();
         --i) {
        strings.push_back(reader.String());
        reader.Character('\n');
    }
    return strings;
}

BuildfileCache::Input ReadInput(Reader& reader) {
    BuildfileCache::Input input;
    input.fingerprint = reader.ReadFingerprint();
    input.hash = reader.Hash();
    reader.Character(' ');
    input.path = reader.String();
    reader.Character('\n');
    return input;
}

BuildfileCache::Entry ReadEntry(Reader& reader) {
    BuildfileCache::Entry entry;
    reader.Keyword("buildfile");
    entry.buildfile = reader.String();
    reader.Character('\n');
    entry.arguments = ReadStrings(reader, "arguments");
    for (std::size_t i = ReadCount(reader, "inputs"); i > 0 && reader.Ok(); --i)
        entry.inputs.push_back(ReadInput(reader));
    for (std::size_t i = ReadCount(reader, "probes"); i > 0 && reader.Ok();
         --i) {
        BuildfileCache::Probe probe;
        // Only 1 counts as existing; another number reads as missing.
        probe.exists = reader.Number() == 1;
        reader.Character(' ');
        probe.path = reader.String();
        reader.Character('\n');
        entry.probes.push_back(probe);
    }
    reader.Keyword("text");
    entry.text = reader.String();
    reader.Character('\n');
    return entry;
}

// Only the buildfile and its arguments are compared; the inputs, probes and text of the expected
// entry play no part.
bool SameFilesAndArguments(const BuildfileCache::Entry& stored,
                           const BuildfileCache::Entry& expected) {
    return stored.buildfile == expected.buildfile &&
           stored.arguments == expected.arguments;
}

// A path that has appeared since is as much a change as one that has gone, since either could have
// led to another result.
bool ProbesUnchanged(const BuildfileCache::Entry& entry) {
    for (const BuildfileCache::Probe& probe : entry.probes)
        if (Filesystem::Exists(probe.path) != probe.exists) return false;
    return true;
}

}  // namespace

BuildfileCache::BuildfileCache()
    : mSearchPathKnown(false), mRefreshed(false), mNowKnown(false), mNow(0) {}

// The cache is emptied before anything is read, so after a false return it holds no entries and no
// program path, and SameProgram refuses it.
bool BuildfileCache::Load(const std::string& path) {
    *this = BuildfileCache();
    std::string file, body;
    if (!Filesystem::ReadFile(path, file) ||
        !Checksum::Unseal(file, HEADER, body))
        return false;
    Reader reader(body, 0);
    BuildfileCache loaded;
    reader.Keyword("program");
    loaded.mProgram = ReadInput(reader);
    loaded.mEnvironment = ReadStrings(reader, "environment");
    // The count serves as a flag here: the three lists follow only when it is 1, as Save writes
    // them.
    loaded.mSearchPathKnown = ReadCount(reader, "search") == 1;
    if (loaded.mSearchPathKnown) {
        loaded.mSearchPath.quoted = ReadStrings(reader, "quoted");
        loaded.mSearchPath.angled = ReadStrings(reader, "angled");
        loaded.mSearchPath.missing = ReadStrings(reader, "missing");
    }
    for (std::size_t i = ReadCount(reader, "buildfiles"); i > 0 && reader.Ok();
         --i)
        loaded.mEntries.push_back(ReadEntry(reader));
    // Complete() rather than Ok(), so bytes left over after the last entry also refuse the whole
    // cache.
    if (!reader.Complete()) return false;
    *this = loaded;
    return true;
}

bool BuildfileCache::Save(const std::string& path) const {
    std::string body = "program ";
    AppendInput(body, mProgram);
    AppendStrings(body, "environment", mEnvironment);
    AppendCount(body, "search", mSearchPathKnown ? 1 : 0);
    if (mSearchPathKnown) {
        AppendStrings(body, "quoted", mSearchPath.quoted);
        AppendStrings(body, "angled", mSearchPath.angled);
        AppendStrings(body, "missing", mSearchPath.missing);
    }
    AppendCount(body, "buildfiles", mEntries.size());
    for (const Entry& entry : mEntries) AppendEntry(body, entry);
    return Filesystem::WriteFileAtomically(path,
                                           Checksum::Sealed(HEADER, body));
}

// The comparisons in memory come first, so the program is looked up on disk only when its path and
// the environment agree. The environment must match in order too.
bool BuildfileCache::SameProgram(const std::string& program,
                                 const std::vector<std::string>& environment) {
    return !program.empty() && program == mProgram.path &&
           environment == mEnvironment && InputUnchanged(mProgram);
}

// A program that cannot be read is judged by its stat alone. One written in
// the tick of its fingerprint may change unseen by it: it is hashed again at
// the next run.
void BuildfileCache::UseProgram(const std::string& program) {
    mProgram = Input{program, Fingerprint(), ContentHash()};
    if (!Filesystem::GetFingerprint(program, mProgram.fingerprint)) return;
    // The hash is taken after the fingerprint. A write between the two then leaves an old
    // fingerprint beside new bytes, which leads to another look later; the other order could pair
    // a new fingerprint with old bytes and hide the change.
    ContentHash::OfFile(program, mProgram.hash);
    if (mProgram.fingerprint.IsRacy(Filesystem::FileSystemTime()))
        mProgram.fingerprint = Fingerprint();
}

// Entries are paired by position, so the same buildfiles in another order are not current. A false
// result may still leave some fingerprints renewed, which is harmless because each was checked
// against its own bytes.
bool BuildfileCache::IsCurrent(const std::string& program,
                               const std::vector<std::string>& environment,
                               const std::vector<Entry>& expected) {
    if (!SameProgram(program, environment) ||
        expected.size() != mEntries.size())
        return false;
    // All entries are compared in memory before the first input is looked up, so a changed command
    // line costs no walk over their files.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!SameFilesAndArguments(mEntries[i], expected[i])) return false;
    for (Entry& entry : mEntries) {
        for (Input& input : entry.inputs)
            if (!InputUnchanged(input)) return false;
        if (!ProbesUnchanged(entry)) return false;
    }
    return true;
}

// A file whose fingerprint changed is read: the same bytes are no change.
// Its new fingerprint is kept only once the file system's clock has moved
// past it, since a later write in the same tick would leave it as it is.
bool BuildfileCache::InputUnchanged(Input& input) {
    Fingerprint now;
    // An input that has gone, or cannot be looked up, counts as changed.
    if (!Filesystem::GetFingerprint(input.path, now)) return false;
    if (now == input.fingerprint) return true;
    std::string text;
    if (!Filesystem::ReadFile(input.path, text) ||
        ContentHash::Of(text) != input.hash)
        return false;
    // The clock is asked at most once for a loaded cache, at the first input that had to be read
    // and proved the same; Load starts this over.
    if (!mNowKnown) {
        mNow = Filesystem::FileSystemTime();
        mNowKnown = true;
    }
    // A file rewritten with the same bytes gets its new fingerprint here and need not be read at
    // the next check. While the fingerprint is racy the old one stays, so the answer is still true
    // but the bytes are compared again next time.
    if (!now.IsRacy(mNow)) {
        input.fingerprint = now;
        mRefreshed = true;
    }
    return true;
}

}  // namespace kivbuild
