/*
 * Collects compile commands and writes them out as a JSON array, in the order they were added. Add
 * packs each entry into large byte buffers as length-prefixed fields, which Fingerprint can hash
 * without building any JSON. Text decodes the same buffers with FieldReader, so it must take the
 * fields in exactly the order Add stores them. Save hands that text to an atomic file write.
 */
#include "kivbuild/CompilationDatabase.h"

#include <algorithm>
#include <cstdint>

#include "kivbuild/Checksum.h"
#include "kivbuild/Filesystem.h"

namespace kivbuild {

const char* const COMPILATION_DATABASE_FILE = "build/compile_commands.json";

namespace {

const char* const HEX_DIGITS = "0123456789abcdef";

bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xbf; }

// The length of the well-formed UTF-8 sequence at text[at], 0 when there
// is none. The second byte's range rules out overlong forms, surrogates and
// code points above U+10FFFF.
std::size_t SequenceLength(const std::string& text, std::size_t at) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // For example, ed a0 80 would encode the surrogate U+D800; its second byte a0 is above 9f,
        // so it is refused.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end when a sequence is
    // cut short.
    if (text.size() - at < length) return 0;
    unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(static_cast<unsigned char>(text[at + i]))) return 0;
    return length;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        std::size_t length = SequenceLength(text, at);
        // Replaces one byte and tries again at the next, so a valid character after a bad byte
        // survives. A lone e2 82 at the end of the text gives two replacement characters.
        if (length == 0) {
            quoted += "\\ufffd";
            length = 1;
        } else if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += text[at];
        } else if (byte < 0x20) {
            quoted += "\\u00";
            quoted += HEX_DIGITS[byte >> 4];
            quoted += HEX_DIGITS[byte & 15];
        } else {
            quoted.append(text, at, length);
        }
        at += length;
    }
    return quoted + "\"";
}

std::string ArgumentList(const Compiler::Command& arguments) {
    std::string list = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i)
        list += (i ? ", " : "") + Quoted(arguments[i]);
    return list + "]";
}

const std::size_t PIECE_BYTES = 64 << 10;
const std::size_t LENGTH_BYTES = sizeof(std::uint64_t);

// The length prefix lets a field hold any bytes, zero bytes included, and keeps "ab", "c" distinct
// from "a", "bc" in the hash. It is stored in the machine's own byte order, so the pieces are not
// a portable format.
void AddField(std::string& fields, const std::string& field) {
    std::uint64_t size = field.size();
    fields.append(reinterpret_cast<const char*>(&size), sizeof size);
    fields += field;
}

// Reads the fields AddField wrote, one after the other.
class FieldReader {
public:
    // Keeps a reference, so the string must outlive the reader and stay unchanged while it is
    // read.
    explicit FieldReader(const std::string& fields) : mFields(fields) {}
    // Does no bounds checking: call it only while a whole field is left.
    std::string Next() {
        std::uint64_t size;
        mFields.copy(reinterpret_cast<char*>(&size), sizeof size, mAt);
        mAt += sizeof size;
        std::string field = mFields.substr(mAt, size);
        mAt += size;
        return field;
    }
    bool AtEnd() const { return mAt == mFields.size(); }

private:
    const std::string& mFields;
    std::size_t mAt = 0;
};

}  // namespace

void CompilationDatabase::Add(const Entry& entry) {
    Add(entry.directory, entry.arguments, entry.file, entry.output);
}

void CompilationDatabase::Add(const std::string& directory,
                              const Compiler::Command& arguments,
                              const std::string& file,
                              const std::string& output) {
    const std::string count = std::to_string(arguments.size());
    std::size_t bytes = 0;
    // This sum must match what AddField appends byte for byte, since it decides whether the entry
    // fits and feeds the totals. With 8-byte lengths, a count of "2" takes 9 bytes.
    for (const std::string* field : {&directory, &file, &output, &count})
        bytes += LENGTH_BYTES + field->size();
    for (const std::string& argument : arguments)
        bytes += LENGTH_BYTES + argument.size();
    // An entry is never split between pieces, which lets Text read each piece on its own. One
    // larger than PIECE_BYTES gets a piece reserved at its full size.
    if (mPieces.empty() ||
        mPieces.back().capacity() - mPieces.back().size() < bytes) {
        mPieces.emplace_back();
        mPieces.back().reserve(std::max(PIECE_BYTES, bytes));
    }
    std::string& piece = mPieces.back();
    for (const std::string* field : {&directory, &file, &output, &count})
        AddField(piece, *field);
    for (const std::string& argument : arguments) AddField(piece, argument);
    mBytes += bytes;
    ++mSize;
}

// The same entries make the same pieces, so the checksums of the pieces
// stand for the whole.
std::string CompilationDatabase::Fingerprint() const {
    // Joins 16 digits for each piece in order, then hashes the result, so adding the same entries
    // in another order normally changes the fingerprint too.
    std::string sums;
    for (const std::string& piece : mPieces)
        sums += Checksum::Hex(Checksum::Of(piece.data(), piece.size()));
    return std::to_string(mSize) + "-" + std::to_string(mBytes) + "-" +
           Checksum::Hex(Checksum::Of(sums.data(), sums.size()));
}

// The lines of the text as it comes out, kept as they are.
// clang-format off
std::string CompilationDatabase::Text() const {
    // Room for the fields and what JSON puts around each entry (a little
    // more than their lengths take in the pieces), so that megabytes of
    // text are not copied again and again as they grow.
    std::string text;
    // Just an estimate: escapes or many arguments can need more, and the string then grows as
    // usual.
    text.reserve(mBytes + mSize * 96);
    text += "[\n";
    // Counts across all pieces rather than within one, as the comma is left out only after the
    // very last entry. With three entries, written is 2 at the last, and 2 + 1 < 3 is false.
    std::size_t written = 0;
    for (const std::string& piece : mPieces) {
        for (FieldReader fields(piece); !fields.AtEnd(); ++written) {
            Entry entry;
            entry.directory = fields.Next();
            entry.file = fields.Next();
            entry.output = fields.Next();
            // The argument count was stored as decimal text in a field of its own; it tells where
            // this entry ends and the next begins.
            std::size_t count = std::stoul(fields.Next());
            for (std::size_t argument = 0; argument < count; ++argument)
                entry.arguments.push_back(fields.Next());
            text += "  {\n"
                    "    \"directory\": " + Quoted(entry.directory) + ",\n"
                    "    \"arguments\": " + ArgumentList(entry.arguments) + ",\n"
                    "    \"file\": " + Quoted(entry.file) + ",\n"
                    "    \"output\": " + Quoted(entry.output) + "\n"
                    "  }" + (written + 1 < mSize ? ",\n" : "\n");
        }
    }
    text += "]\n";
    return text;
}
// clang-format on

bool CompilationDatabase::Save(const std::string& path) const {
    return Filesystem::WriteFileAtomically(path, Text());
}

}  // namespace kivbuild
