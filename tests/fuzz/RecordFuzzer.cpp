// Feeds arbitrary bytes to the build record's reader, once as they are and
// once with a correct checksum put before every line, so that the reading of
// the fields behind the checksum is reached too. Traps when the record,
// written anew, holds a line that was not in what it read (it made something
// up), when what it wrote does not read back the same, or when Difference
// calls equal commands different.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "kivbuild/BuildRecord.h"
#include "kivbuild/Checksum.h"

namespace {

using kivbuild::BuildRecord;

const std::string HEADER = "kivbuild record 2\n";

std::string gDirectory;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void RemoveDirectory() {
    unlink((gDirectory + "/record").c_str());
    unlink((gDirectory + "/record.tmp").c_str());
    rmdir(gDirectory.c_str());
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
        repaired += kivbuild::Checksum::Hex(kivbuild::Checksum::Of(fields.data(), fields.size())) +
                    "\t" + fields + "\n";
    }
    return repaired + text.substr(start);
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckSame(const BuildRecord& a, const BuildRecord& b) {
    Check(a.Outputs() == b.Outputs());
    for (const std::string& output : a.Outputs()) Check(*a.Find(output) == *b.Find(output));
}

void CheckDifferences(const BuildRecord& record) {
    const BuildRecord::Entry* previous = nullptr;
    for (const std::string& output : record.Outputs()) {
        const BuildRecord::Entry* entry = record.Find(output);
        Check(BuildRecord::Difference(entry->Command(), entry->Command()).empty());
        // The text that is compared tells commands apart as their
        // arguments do.
        Check(BuildRecord::CommandText(entry->Command()) == entry->commandText);
        if (previous) {
            Check(BuildRecord::Difference(previous->Command(), entry->Command()).empty() ==
                  (previous->commandText == entry->commandText));
        }
        previous = entry;
    }
}

void LoadAndCheck(const std::string& text) {
    std::string path = gDirectory + "/record";
    Write(path, text);
    BuildRecord record(path);
    bool current = record.Load();
    Check(current == (text.compare(0, HEADER.size(), HEADER) == 0));
    Check(current || record.Outputs().empty());

    Check(record.Compact());
    std::string written = Read(path);
    Check(written.compare(0, HEADER.size(), HEADER) == 0);
    // Every line written was in the file: nothing is made up.
    std::set<std::string> given = WholeLines(text);
    for (const std::string& line : WholeLines(written.substr(HEADER.size()))) {
        Check(given.count(line) == 1);
    }
    BuildRecord reloaded(path);
    Check(reloaded.Load());
    CheckSame(record, reloaded);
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
