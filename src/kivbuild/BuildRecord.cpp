#include "kivbuild/BuildRecord.h"

#include "kivbuild/Checksum.h"

#include <utility>

#include <cstring>
#include <functional>

namespace kivbuild {

const char* const BUILD_RECORD_FILE = "build/.kivbuild_record";

namespace {

const char* const HEADER_LINE = "kivbuild record 1";
const std::size_t CHECKSUM_DIGITS = Checksum::DIGITS;
const char* const HEX_DIGITS = "0123456789abcdef";

std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\0':
                escaped += "\\0";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Only the forms that Escaped writes are read, so a line that is read
// back is written out again byte for byte.
bool Unescape(const char* field, std::size_t size, std::string& text) {
    // Nearly every field holds nothing to unescape.
    bool plain = true;
    for (std::size_t i = 0; i < size; ++i)
        plain =
            plain && field[i] != '\\' && field[i] != '\r' && field[i] != '\0';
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

// Decimal digits without a leading zero (but "0"), no larger than 2^64 - 1.
bool ParseNumber(const std::string& digits, std::uint64_t& value) {
    if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool ParseChecksum(const std::string& line, std::uint64_t& checksum) {
    if (line.size() <= CHECKSUM_DIGITS || line[CHECKSUM_DIGITS] != '\t')
        return false;
    checksum = 0;
    for (std::size_t i = 0; i < CHECKSUM_DIGITS; ++i) {
        const char* digit = std::strchr(HEX_DIGITS, line[i]);
        if (line[i] == '\0' || !digit) return false;
        checksum =
            checksum << 4 | static_cast<std::uint64_t>(digit - HEX_DIGITS);
    }
    return true;
}

// The fields of a line, one after the other, without copying them first:
// a record holds tens of thousands of them.
class FieldReader {
public:
    FieldReader(const std::string& line, std::size_t start)
        : mLine(line), mStart(start) {}
    // False at the end of the line or for a field that cannot be read.
    bool Next(std::string& field) {
        if (mStart > mLine.size()) return false;
        std::size_t tab = mLine.find('\t', mStart);
        if (tab == std::string::npos) tab = mLine.size();
        bool read = Unescape(mLine.data() + mStart, tab - mStart, field);
        mStart = tab + 1;
        return read;
    }
    bool AtEnd() const { return mStart > mLine.size(); }

private:
    const std::string& mLine;
    std::size_t mStart;
};

// Cuts the bytes of a file into lines as they arrive. A line that grows
// beyond the limit is not kept and arrives as null, and a last line without
// its line feed, the end of a write cut short, does not arrive at all.
class LineReader {
public:
    explicit LineReader(const std::function<void(const std::string*)>& handle)
        : mHandle(handle) {}

    void Take(const char* data, std::size_t size) {
        for (;;) {
            const char* feed =
                static_cast<const char*>(std::memchr(data, '\n', size));
            std::size_t length =
                feed ? static_cast<std::size_t>(feed - data) : size;
            Append(data, length);
            if (!feed) return;
            mHandle(mOverlong ? nullptr : &mLine);
            mLine.clear();
            mOverlong = false;
            data = feed + 1;
            size -= length + 1;
        }
    }

private:
    void Append(const char* data, std::size_t size) {
        if (mOverlong) return;
        if (mLine.size() + size > BuildRecord::MAX_LINE_LENGTH) {
            mOverlong = true;
            std::string().swap(mLine);
            return;
        }
        mLine.append(data, size);
    }

    std::function<void(const std::string*)> mHandle;
    std::string mLine;
    bool mOverlong = false;
};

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

bool BuildRecord::Load(const std::string& path) {
    mEntries.clear();
    enum { AT_HEADER, CURRENT_VERSION, OTHER_VERSION } state = AT_HEADER;
    LineReader lines([this, &state](const std::string* line) {
        if (state == CURRENT_VERSION && line)
            ReadLine(*line);
        else if (state == AT_HEADER)
            state =
                line && *line == HEADER_LINE ? CURRENT_VERSION : OTHER_VERSION;
    });
    bool read = Filesystem::ReadFilePieces(
        path, [&lines](const char* data, std::size_t size) {
            lines.Take(data, size);
        });
    // A record that was not whole is written anew even when nothing changes.
    mChanged = !read || state != CURRENT_VERSION;
    return !mChanged;
}

bool BuildRecord::Changed() const { return mChanged; }

bool BuildRecord::Save(const std::string& path) const {
    return Filesystem::WriteFileAtomically(path, Text());
}

const BuildRecord::Entry* BuildRecord::Find(const std::string& output) const {
    auto found = mEntries.find(output);
    return found == mEntries.end() ? nullptr : &found->second;
}

void BuildRecord::Set(const std::string& output,
                      const Compiler::Command& command, Timestamp time,
                      std::uint64_t durationMs) {
    Entry& entry = mEntries[output];
    if (entry.command == command && entry.time == time &&
        entry.durationMs == durationMs)
        return;
    entry.command = command;
    entry.time = time;
    entry.durationMs = durationMs;
    mChanged = true;
}

void BuildRecord::Forget(const std::string& output) {
    if (mEntries.erase(output) > 0) mChanged = true;
}

std::vector<std::string> BuildRecord::Outputs() const {
    std::vector<std::string> outputs;
    for (const auto& entry : mEntries) outputs.push_back(entry.first);
    return outputs;
}

std::string BuildRecord::Text() const {
    std::string text = std::string(HEADER_LINE) + "\n";
    for (const auto& known : mEntries) {
        const Entry& entry = known.second;
        std::string fields = Escaped(known.first) + "\t" +
                             std::to_string(entry.time) + "\t" +
                             std::to_string(entry.durationMs);
        for (const std::string& argument : entry.command)
            fields += "\t" + Escaped(argument);
        text += Checksum::Hex(Checksum::Of(fields.data(), fields.size())) +
                "\t" + fields + "\n";
    }
    return text;
}

void BuildRecord::ReadLine(const std::string& line) {
    std::uint64_t checksum;
    if (!ParseChecksum(line, checksum) ||
        checksum != Checksum::Of(line.data() + CHECKSUM_DIGITS + 1,
                                 line.size() - CHECKSUM_DIGITS - 1))
        return;
    FieldReader fields(line, CHECKSUM_DIGITS + 1);
    std::string output, time, duration;
    Entry entry;
    if (!fields.Next(output) || output.empty() || !fields.Next(time) ||
        !ParseNumber(time, entry.time) || !fields.Next(duration) ||
        !ParseNumber(duration, entry.durationMs))
        return;
    std::string argument;
    while (!fields.AtEnd()) {
        if (!fields.Next(argument)) return;
        entry.command.push_back(std::move(argument));
    }
    mEntries[output] = std::move(entry);
}

std::string BuildRecord::Difference(const Compiler::Command& before,
                                    const Compiler::Command& after) {
    std::size_t start = 0;
    while (start < before.size() && start < after.size() &&
           before[start] == after[start])
        ++start;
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
