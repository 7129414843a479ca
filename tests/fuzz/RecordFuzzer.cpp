// Feeds arbitrary bytes to the build record's reader, once as they are and
// once with a correct checksum put before every line, so that the reading of
// the fields behind the checksum is reached too. Traps when the reader takes
// in a line that it would not write itself, when a saved record does not
// read back the same, or when Difference calls equal commands different.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "kivbuild/BuildRecord.h"

namespace {

using kivbuild::BuildRecord;

const std::string HEADER = "kivbuild record 1\n";

std::string gDirectory;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void RemoveDirectory() {
    unlink((gDirectory + "/record").c_str());
    unlink((gDirectory + "/saved").c_str());
    rmdir(gDirectory.c_str());
}

std::string ChecksumOf(const std::string& fields) {
    std::uint64_t hash = 14695981039346656037u;
    for (unsigned char c : fields) {
        hash = (hash ^ c) * 1099511628211u;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

// The lines of text that end in a line feed, with it.
std::set<std::string> WholeLines(const std::string& text) {
    std::set<std::string> lines;
    for (size_t start = 0, feed; (feed = text.find('\n', start)) != std::string::npos;
         start = feed + 1) {
        lines.insert(text.substr(start, feed + 1 - start));
    }
    return lines;
}

std::string WithChecksums(const std::string& text) {
    std::string repaired = HEADER;
    size_t start = 0;
    for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
        std::string fields = text.substr(start, feed - start);
        repaired += ChecksumOf(fields) + "\t" + fields + "\n";
    }
    return repaired + text.substr(start);
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void CheckSame(const BuildRecord& a, const BuildRecord& b) {
    Check(a.Outputs() == b.Outputs());
    for (const std::string& output : a.Outputs()) {
        const BuildRecord::Entry* first = a.Find(output);
        const BuildRecord::Entry* second = b.Find(output);
        Check(first && second && first->command == second->command && first->time == second->time &&
              first->durationMs == second->durationMs);
    }
}

void CheckDifferences(const BuildRecord& record) {
    const BuildRecord::Entry* previous = nullptr;
    for (const std::string& output : record.Outputs()) {
        const BuildRecord::Entry* entry = record.Find(output);
        Check(BuildRecord::Difference(entry->command, entry->command).empty());
        if (previous) {
            Check(BuildRecord::Difference(previous->command, entry->command).empty() ==
                  (previous->command == entry->command));
        }
        previous = entry;
    }
}

void LoadAndCheck(const std::string& text) {
    std::string path = gDirectory + "/record";
    Write(path, text);
    BuildRecord record;
    bool current = record.Load(path);
    Check(current == (text.compare(0, HEADER.size(), HEADER) == 0));
    Check(current || record.Outputs().empty());

    // Every line the record would write was in the file: nothing is made up.
    std::string written = record.Text();
    std::set<std::string> given = WholeLines(text);
    for (const std::string& line : WholeLines(written.substr(HEADER.size()))) {
        Check(given.count(line) == 1);
    }

    std::string saved = gDirectory + "/saved";
    Check(record.Save(saved));
    BuildRecord reloaded;
    Check(reloaded.Load(saved));
    CheckSame(record, reloaded);
    Check(reloaded.Text() == written);
    CheckDifferences(record);
}

}  // namespace

// In memory where the machine has it: on a disk every input would wait for
// the renames of the atomic saves.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char inMemory[] = "/dev/shm/kivbuild-record-fuzz-XXXXXX";
    char onDisk[] = "/tmp/kivbuild-record-fuzz-XXXXXX";
    const char* directory = mkdtemp(inMemory);
    if (!directory) directory = mkdtemp(onDisk);
    Check(directory != nullptr);
    gDirectory = directory;
    atexit(RemoveDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    LoadAndCheck(text);
    LoadAndCheck(WithChecksums(text));
    return 0;
}
