#include "kivbuild/LogFile.h"

#include <cstring>
#include <utility>

#include "kivbuild/Checksum.h"
#include "kivbuild/Filesystem.h"

namespace kivbuild {

namespace {

// A file is written anew once the lines that later ones replace, those it
// holds and those about to be added, outnumber a quarter of the lines still
// in use, and this many besides: every line is read at every build, the one
// with nothing to do too, and a file that is a quarter too long costs every
// later build more than writing it once costs this one. A full build adds a
// second line for nearly every output (its fingerprint, racy when it was
// written, is trusted at the next build), so that build writes it anew.
const std::size_t COMPACTION_DIVISOR = 4;
const std::size_t COMPACTION_MINIMUM = 100;

// The bytes that AppendEscaped writes as escapes.
const char ESCAPED[] = {'\\', '\t', '\n', '\r', '\0'};

void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                out += c;
        }
    }
}

// Only the forms that AppendEscaped writes are read, so a line that is
// read back is written out again byte for byte.
bool Unescape(const char* field, std::size_t size, std::string& text) {
    // Nearly every field holds nothing to unescape, which three scans of
    // the whole field tell sooner than a look at each byte in turn.
    bool plain = !std::memchr(field, '\\', size) &&
                 !std::memchr(field, '\r', size) &&
                 !std::memchr(field, '\0', size);
    if (plain) {
        text.assign(field, size);
        return true;
    }
    text.clear();
    for (std::size_t i = 0; i < size; ++i) {
        char c = field[i];
        if (c == '\r' || c == '\0') return false;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == size) return false;
        switch (field[i]) {
            case '\\':
                text += '\\';
                break;
            case 't':
                text += '\t';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case '0':
                text += '\0';
                break;
            default:
                return false;
        }
    }
    return true;
}

// The value of eight decimal digits, the first at the lowest address;
// false when any of the eight is not a digit. Eight at a time, for the
// nanosecond times that nearly every line of the record and the dependency
// log holds: one load of eight bytes, the first digit in the lowest.
bool EightDigits(const char* digits, std::uint64_t& value) {
    std::uint64_t v;
    std::memcpy(&v, digits, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    // Each byte's high half is 3 and adding 6 leaves it 3: '0' to '9'.
    const std::uint64_t HIGH_HALVES = 0xF0F0F0F0F0F0F0F0u;
    if (((v & HIGH_HALVES) | (((v + 0x0606060606060606u) & HIGH_HALVES) >>
                              4)) != 0x3333333333333333u)
        return false;
    v -= 0x3030303030303030u;
    // Pairs of digits, then fours, then all eight.
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
    value = (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
    return true;
}

// Up to 19 digits cannot overflow; only a number of 20 is checked as it
// grows.
bool ParseNumber(const char* digits, std::size_t size, std::uint64_t& value) {
    const std::size_t SAFE_DIGITS = 19;
    if (size == 0 || size > SAFE_DIGITS + 1 || (digits[0] == '0' && size > 1))
        return false;
    value = 0;
    std::size_t safe = size < SAFE_DIGITS ? size : SAFE_DIGITS;
    std::size_t i = 0;
    for (std::uint64_t eight; i + 8 <= safe; i += 8) {
        if (!EightDigits(digits + i, eight)) return false;
        value = value * 100000000 + eight;
    }
    for (; i < safe; ++i) {
        unsigned digit =
            static_cast<unsigned char>(digits[i]) - static_cast<unsigned>('0');
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    if (size == safe) return true;
    unsigned last =
        static_cast<unsigned char>(digits[safe]) - static_cast<unsigned>('0');
    if (last > 9 || value > (UINT64_MAX - last) / 10) return false;
    value = value * 10 + last;
    return true;
}

bool ParseChecksum(const char* line, std::size_t size,
                   std::uint64_t& checksum) {
    return size > Checksum::DIGITS && line[Checksum::DIGITS] == '\t' &&
           Checksum::FromHex(line, Checksum::DIGITS, checksum);
}

// Cuts the bytes of a file into lines as they arrive, each handed over as
// it stands in the piece that holds it, and copied only when it runs over
// into the next piece. A line that grows beyond the limit is not kept and
// arrives as null, and a last line without its line feed, the end of a
// write cut short, arrives as null too once the file has ended.
class LineReader {
public:
    typedef std::function<void(const char* line, std::size_t size)> Handler;

    explicit LineReader(const Handler& handle) : mHandle(handle) {}

    void Take(const char* data, std::size_t size) {
        for (;;) {
            const char* feed =
                static_cast<const char*>(std::memchr(data, '\n', size));
            std::size_t length =
                feed ? static_cast<std::size_t>(feed - data) : size;
            if (!feed) {
                Keep(data, length);
                return;
            }
            if (!mStarted) {
                mHandle(data, length);
            } else {
                Keep(data, length);
                if (mOverlong)
                    mHandle(nullptr, 0);
                else
                    mHandle(mLine.data(), mLine.size());
                mLine.clear();
                mOverlong = false;
                mStarted = false;
            }
            data = feed + 1;
            size -= length + 1;
        }
    }

    void End() {
        if (mStarted) mHandle(nullptr, 0);
    }

private:
    void Keep(const char* data, std::size_t size) {
        if (size > 0) mStarted = true;
        if (mOverlong) return;
        if (mLine.size() + size > LogFile::MAX_LINE_LENGTH) {
            mOverlong = true;
            std::string().swap(mLine);
            return;
        }
        mLine.append(data, size);
    }

    Handler mHandle;
    std::string mLine;
    bool mOverlong = false;
    bool mStarted = false;
};

}  // namespace

bool LogFile::Fields::NextRaw(const char*& data, std::size_t& size) {
    if (!mNext) return false;
    const char* tab =
        static_cast<const char*>(std::memchr(mNext, '\t', mEnd - mNext));
    data = mNext;
    size = static_cast<std::size_t>((tab ? tab : mEnd) - mNext);
    mNext = tab ? tab + 1 : nullptr;
    return true;
}

bool LogFile::Fields::Next(std::string& field) {
    const char* data;
    std::size_t size;
    return NextRaw(data, size) && Unescape(data, size, field);
}

bool LogFile::Fields::NextByte(char& byte) {
    const char* data;
    std::size_t size;
    if (!NextRaw(data, size) || size != 1 || *data == '\\' || *data == '\r' ||
        *data == '\0')
        return false;
    byte = *data;
    return true;
}

bool LogFile::Fields::NextNumber(std::uint64_t& value) {
    const char* data;
    std::size_t size;
    return NextRaw(data, size) && ParseNumber(data, size, value);
}

// Read in one pass: a dependency list holds a hundred numbers and more.
bool LogFile::Fields::RestNumbers(std::vector<std::uint64_t>& values) {
    values.clear();
    if (!mNext) return true;
    const char* at = mNext;
    mNext = nullptr;
    values.reserve(static_cast<std::size_t>(mEnd - at) / 4 + 1);
    for (;;) {
        const char* start = at;
        while (at < mEnd && *at != '\t') ++at;
        std::uint64_t value;
        if (!ParseNumber(start, static_cast<std::size_t>(at - start), value))
            return false;
        values.push_back(value);
        if (at == mEnd) return true;
        ++at;
    }
}

// The tab before the next field is part of the line.
std::string LogFile::Fields::Rest() {
    std::string rest = mNext ? std::string(mNext - 1, mEnd) : std::string();
    mNext = nullptr;
    return rest;
}

LogFile::LogFile(std::string path, std::string header)
    : mPath(std::move(path)), mHeader(std::move(header)) {}

std::size_t LogFile::Bytes() const {
    Fingerprint file;
    return Filesystem::GetFingerprint(mPath, file) ? file.size : 0;
}

bool LogFile::Load(const std::function<bool(Fields& fields)>& read) {
    enum { AT_HEADER, CURRENT_VERSION, OTHER_VERSION } state = AT_HEADER;
    mLinesRead = mLinesDropped = mLinesPending = 0;
    mPending.clear();
    LineReader lines([this, &state, &read](const char* line, std::size_t size) {
        if (state == CURRENT_VERSION) {
            ++mLinesRead;
            if (line)
                ReadLine(line, size, read);
            else
                ++mLinesDropped;
        } else if (state == AT_HEADER) {
            state =
                line && mHeader.compare(0, std::string::npos, line, size) == 0
                    ? CURRENT_VERSION
                    : OTHER_VERSION;
        }
    });
    bool whole = Filesystem::ReadFilePieces(
        mPath, [&lines](const char* data, std::size_t size) {
            lines.Take(data, size);
        });
    lines.End();
    mOfThisVersion = whole && state == CURRENT_VERSION;
    return mOfThisVersion;
}

void LogFile::ReadLine(const char* line, std::size_t size,
                       const std::function<bool(Fields& fields)>& read) {
    std::uint64_t checksum;
    if (!ParseChecksum(line, size, checksum)) {
        ++mLinesDropped;
        return;
    }
    const char* text = line + Checksum::DIGITS + 1;
    std::size_t length = size - Checksum::DIGITS - 1;
    Fields fields(text, length);
    if (checksum != Checksum::Of(text, length) || !read(fields))
        ++mLinesDropped;
}

bool LogFile::NeedsRewrite(std::size_t linesInUse) const {
    return !mOfThisVersion || mLinesDropped > 0 ||
           mLinesRead + mLinesPending > linesInUse +
                                            linesInUse / COMPACTION_DIVISOR +
                                            COMPACTION_MINIMUM;
}

std::string LogFile::Tail(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) {
        text += '\t';
        AppendEscaped(text, field);
    }
    return text;
}

bool LogFile::SplitTail(const std::string& tail,
                        std::vector<std::string>& fields) {
    fields.clear();
    if (tail.empty()) return true;
    if (tail[0] != '\t') return false;
    Fields reader(tail.data() + 1, tail.size() - 1);
    std::string field;
    while (!reader.AtEnd()) {
        if (!reader.Next(field)) return false;
        fields.push_back(field);
    }
    return true;
}

// Each command in the record passes here at every build: the bytes that
// may not stand raw are looked for in whole scans, then each escape.
bool LogFile::IsTail(const std::string& tail) {
    if (!tail.empty() && tail[0] != '\t') return false;
    const char* at = tail.data();
    const char* end = at + tail.size();
    if (std::memchr(at, '\r', tail.size()) ||
        std::memchr(at, '\0', tail.size()))
        return false;
    while ((at = static_cast<const char*>(std::memchr(at, '\\', end - at)))) {
        if (at + 1 == end || !std::strchr("\\tnr0", at[1])) return false;
        at += 2;
    }
    return true;
}

bool LogFile::IsTailOf(const std::string& tail,
                       const std::vector<std::string>& fields) {
    std::size_t at = 0;
    for (const std::string& field : fields) {
        if (at == tail.size() || tail[at] != '\t') return false;
        ++at;
        // Nearly every field holds nothing to escape.
        if (field.find_first_of(ESCAPED, 0, sizeof ESCAPED) ==
            std::string::npos) {
            if (tail.compare(at, field.size(), field) != 0) return false;
            at += field.size();
            continue;
        }
        std::string escaped;
        AppendEscaped(escaped, field);
        if (tail.compare(at, escaped.size(), escaped) != 0) return false;
        at += escaped.size();
    }
    return at == tail.size();
}

std::string LogFile::Line(const std::vector<std::string>& fields) {
    std::string text = Tail(fields);
    if (!text.empty()) text.erase(0, 1);
    return Checksum::Hex(Checksum::Of(text.data(), text.size())) + "\t" + text +
           "\n";
}

void LogFile::Add(const std::vector<std::string>& fields) {
    mPending += Line(fields);
    ++mLinesPending;
}

bool LogFile::Flush() {
    if (mPending.empty()) return true;
    std::string pending;
    pending.swap(mPending);
    mLinesRead += mLinesPending;
    mLinesPending = 0;
    // Lines are only ever added to a file that begins with the version line.
    if (mOfThisVersion) return Filesystem::AppendToFile(mPath, pending);
    mOfThisVersion =
        Filesystem::WriteFileAtomically(mPath, mHeader + "\n" + pending);
    return mOfThisVersion;
}

void LogFile::Text::Add(const std::vector<std::string>& fields) {
    mText += Line(fields);
    ++mLines;
}

bool LogFile::Rewrite(const Text& text) {
    mPending.clear();
    mLinesPending = 0;
    mOfThisVersion = Filesystem::WriteFileAtomically(mPath, text.mText);
    mLinesRead = text.mLines;
    mLinesDropped = 0;
    return mOfThisVersion;
}

}  // namespace kivbuild
