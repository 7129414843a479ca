#ifndef KIVBUILD_LOGFILE_H
#define KIVBUILD_LOGFILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivbuild {

// An append-only file of lines, each carrying a checksum of its own, in
// which kivbuild keeps what it learns during a build (the record, the
// dependency log): what a finished step taught is added at once, so that a
// run killed at any moment loses at most the line it was writing, and a
// damaged line costs that line only. Later lines about the same thing stand
// in for earlier ones; when too many lines stand for nothing any more, the
// owner writes the file anew (Rewrite), as ninja does with its log.
//
// The first line names the format and its version. Every other line is
//     checksum TAB field [TAB field]...
// where a backslash, tab, line feed, carriage return and NUL in a field are
// written as \\ \t \n \r \0, every other byte as it is, and the checksum is
// the Checksum of the bytes after its tab up to the line feed, in
// Checksum::DIGITS lower-case hexadecimal digits.
class LogFile {
public:
    // The fields of one line, read one after the other in place: a log
    // holds tens of thousands of them.
    class Fields {
    public:
        Fields(const char* line, std::size_t size)
            : mNext(line), mEnd(line + size) {}
        // False at the end of the line or for a field that is not written
        // as Line writes it.
        bool Next(std::string& field);
        // A field of decimal digits without a leading zero (but "0"), no
        // larger than 2^64 - 1.
        bool NextNumber(std::uint64_t& value);
        // A field of one byte that needs no escape (a kind of line, a flag),
        // read without a string of its own.
        bool NextByte(char& byte);
        // The rest of the line, each field a number as NextNumber reads it.
        bool RestNumbers(std::vector<std::uint64_t>& values);
        // A field as it stands in the line, escapes and all (what Line
        // makes of a field without the bytes it escapes is the field).
        bool NextRaw(const char*& data, std::size_t& size);
        // The rest of the line as Tail writes it: each field after a tab,
        // escaped. AtEnd after it.
        std::string Rest();
        bool AtEnd() const { return !mNext; }

    private:
        // The start of the next field, null past the end.
        const char* mNext;
        const char* mEnd;
    };

    LogFile(std::string path, std::string header);

    // The file's size as it stands, 0 when it is missing: room for what
    // Load reads is made from it.
    std::size_t Bytes() const;

    // Hands the fields of every whole line with a good checksum to read, in
    // file order; read answers false for a line it cannot use. False, with
    // nothing read, when the file is missing or not of this version.
    bool Load(const std::function<bool(Fields& fields)>& read);
    // Whether the file, as Load found it and with the lines kept to add,
    // should be written anew: it is missing or of another version, some of
    // its lines could not be used (a line cut short at the end would join
    // the next one added), or many of them would stand for nothing, given
    // how many are still of use.
    bool NeedsRewrite(std::size_t linesInUse) const;

    // Keeps a line to add with the next Flush.
    void Add(const std::vector<std::string>& fields);
    bool HasPending() const { return !mPending.empty(); }
    // Adds the kept lines to the file in one write; false when they could
    // not be written (they are kept no more).
    bool Flush();
    // The text of a file written anew, from its version line on, each line
    // made into what it ends as when it is added, so that a file of a
    // hundred thousand lines is never held as fields as well.
    class Text {
    public:
        void Add(const std::vector<std::string>& fields);

    private:
        friend class LogFile;
        explicit Text(const std::string& header) : mText(header + "\n") {}
        std::string mText;
        std::size_t mLines = 0;
    };
    Text NewText() const { return Text(mHeader); }
    // Replaces the file, atomically, with text, and drops the kept lines;
    // false when it could not be written.
    bool Rewrite(const Text& text);

    // A line as the file holds it, with its checksum and line feed.
    static std::string Line(const std::vector<std::string>& fields);
    // Fields as the end of a line holds them: each escaped, after a tab.
    static std::string Tail(const std::vector<std::string>& fields);
    // The fields of a text that Tail made; false when it holds what Tail
    // never writes.
    static bool SplitTail(const std::string& tail,
                          std::vector<std::string>& fields);
    // Whether SplitTail would read tail, without splitting it.
    static bool IsTail(const std::string& tail);
    // Whether tail is what Tail makes of fields, without making it: a
    // build compares every output's command so.
    static bool IsTailOf(const std::string& tail,
                         const std::vector<std::string>& fields);

    // A longer line is not kept while it is read, so that a garbage file
    // costs bounded memory; an entry that long is not known after a reload.
    static const std::size_t MAX_LINE_LENGTH = std::size_t(16) * 1024 * 1024;

private:
    void ReadLine(const char* line, std::size_t size,
                  const std::function<bool(Fields& fields)>& read);

    std::string mPath;
    std::string mHeader;
    std::string mPending;
    bool mOfThisVersion = false;
    std::size_t mLinesRead = 0;  // in the file, also those added since
    std::size_t mLinesDropped = 0;
    std::size_t mLinesPending = 0;
};

}  // namespace kivbuild

#endif
