#include "kivbuild/BuildfileReader.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "kivbuild/Preprocessor.h"
#include "kivbuild/Process.h"

namespace kivbuild {

const char* const BUILDFILE_CACHE_FILE = "build/.kivbuild_buildfiles";

namespace {

const std::size_t READ_CHUNK_SIZE = 512;
// Each run holds two pipe descriptors until its output is read, so a
// project with very many build files must not start all of them at once.
const std::size_t MAX_CONCURRENT_RUNS = 32;

// The prerequisites of the one rule in a make-style dependency list:
// "KivBuildfile.o: a.kivinc b\ c.kivinc \<newline> ...". A name misread
// here names no file, and a missing file never makes the cache trusted.
std::vector<std::string> ReadPrerequisites(const std::string& rule) {
    std::vector<std::string> names;
    std::string name;
    std::size_t i = rule.find(':');
    if (i == std::string::npos) return names;
    for (++i; i < rule.size(); ++i) {
        char c = rule[i];
        bool escaped =
            i + 1 < rule.size() && ((c == '\\' && rule[i + 1] != '\n') ||
                                    (c == '$' && rule[i + 1] == '$'));
        if (escaped) {
            name += rule[++i];
        } else if (c == ' ' || c == '\n' || c == '\\') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty()) names.push_back(name);
    return names;
}

// Fills in the files the run of entry read, with their times; false when
// that list cannot be trusted: it is missing, names a missing file, or a
// file changed after the runs began and so perhaps after cpp read it.
bool RecordInputs(BuildfileCache::Entry& entry, const std::string& listFile,
                  Timestamp runsBegan) {
    std::string rule;
    if (!Filesystem::ReadFile(listFile, rule)) return false;
    std::vector<std::string> paths = ReadPrerequisites(rule);
    paths.insert(paths.begin(), entry.buildfile);
    for (const std::string& path : paths) {
        Timestamp time = Filesystem::GetTimestamp(path);
        if (time == 0 || time >= runsBegan) return false;
        entry.inputs.push_back(BuildfileCache::Input{path, time});
    }
    return true;
}

std::string ListFile(const std::string& listDirectory, std::size_t index) {
    return listDirectory + "/" + std::to_string(index) + ".d";
}

// cpp takes the list file's name up to the first blank.
bool CanHoldLists(const std::string& listDirectory) {
    return !listDirectory.empty() &&
           listDirectory.find(' ') == std::string::npos;
}

// The directory for the runs' lists of read files; it goes, with the lists,
// also when a run cannot be started.
class ListDirectory {
public:
    ListDirectory() : mPath(Filesystem::MakeTemporaryDirectory()) {}
    ~ListDirectory() {
        if (!mPath.empty()) Filesystem::RemoveTemporaryDirectory(mPath);
    }
    ListDirectory(const ListDirectory&) = delete;
    ListDirectory& operator=(const ListDirectory&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

void StartRun(Preprocessor& run, const std::string& buildfile,
              const std::string& listFile) {
    if (!listFile.empty()) run.ListReadFiles(listFile);
    run.CollectMessages();
    run.Preprocess(buildfile);
}

// Hands text to the parser in chunks, as the preprocessor's output arrives.
void Feed(const std::string& text, const BuildfileReader::Parse& parse) {
    for (std::size_t at = 0; at < text.size(); at += READ_CHUNK_SIZE)
        parse(text.data() + at,
              static_cast<int>(std::min(READ_CHUNK_SIZE, text.size() - at)));
}

// Reads the run's output into text, then prints its messages and parses
// the text: the runs go on at once, yet cpp's messages about a build file
// and the parser's come out together, in the order of the build files.
void ReadRun(Preprocessor& run, std::string& text,
             const BuildfileReader::Parse& parse) {
    char buffer[READ_CHUNK_SIZE];
    int count;
    while ((count = run.Read(buffer, READ_CHUNK_SIZE)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    std::cerr << run.Messages() << std::flush;
    Feed(text, parse);
}

}  // namespace

BuildfileReader::BuildfileReader(std::string cacheFile)
    : mCacheFile(std::move(cacheFile)),
      mCacheUsable(false),
      mCacheStored(false) {}

void BuildfileReader::SetDefinitions(std::vector<std::string> definitions) {
    mDefinitions = std::move(definitions);
}

std::unique_ptr<Preprocessor> BuildfileReader::NewPreprocessor() const {
    std::unique_ptr<Preprocessor> preprocessor(new Preprocessor());
    for (const std::string& definition : mDefinitions)
        preprocessor->AddDefine(definition);
    return preprocessor;
}

bool BuildfileReader::Read(const std::vector<std::string>& buildfiles,
                           const Parse& parse) {
    std::vector<BuildfileCache::Entry> expected;
    expected.reserve(buildfiles.size());
    for (const std::string& buildfile : buildfiles)
        expected.push_back(BuildfileCache::Entry{
            buildfile, NewPreprocessor()->Arguments(buildfile), {}, ""});
    std::string program = Process::FindProgram(PREPROCESSOR_PROGRAM);
    if (mCache.Load(mCacheFile) && mCache.IsCurrent(program, expected)) {
        mCacheUsable = mCacheStored = true;
        FeedCachedText(parse);
        return true;
    }
    mCacheStored = false;
    mCache.mProgram = program;
    mCache.mProgramTime = Filesystem::GetTimestamp(program);
    mCache.mEntries = expected;
    return Preprocess(parse);
}

void BuildfileReader::SaveCache() {
    if (!mCacheUsable || (mCacheStored && Filesystem::Exists(mCacheFile)))
        return;
    mCacheStored = mCache.Save(mCacheFile);
}

void BuildfileReader::FeedCachedText(const Parse& parse) const {
    for (const BuildfileCache::Entry& entry : mCache.mEntries)
        Feed(entry.text, parse);
}

bool BuildfileReader::Preprocess(const Parse& parse) {
    ListDirectory lists;
    const std::string& listDirectory = lists.Path();
    mCacheUsable = CanHoldLists(listDirectory) && !mCache.mProgram.empty();
    // Read from the clock of the file system that stamps the files read.
    Timestamp runsBegan =
        mCacheUsable ? Filesystem::GetTimestamp(listDirectory) : 0;
    std::vector<BuildfileCache::Entry>& entries = mCache.mEntries;
    std::vector<std::unique_ptr<Preprocessor>> runs(entries.size());
    auto start = [&](std::size_t i) {
        runs[i] = NewPreprocessor();
        StartRun(*runs[i], entries[i].buildfile,
                 mCacheUsable ? ListFile(listDirectory, i) : "");
    };
    for (std::size_t i = 0; i < entries.size() && i < MAX_CONCURRENT_RUNS; ++i)
        start(i);
    bool failed = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ReadRun(*runs[i], entries[i].text, parse);
        if (runs[i]->Failed()) failed = true;
        runs[i].reset();
        if (i + MAX_CONCURRENT_RUNS < entries.size())
            start(i + MAX_CONCURRENT_RUNS);
        if (mCacheUsable &&
            !RecordInputs(entries[i], ListFile(listDirectory, i), runsBegan))
            mCacheUsable = false;
    }
    if (failed) mCacheUsable = false;
    return !failed;
}

}  // namespace kivbuild
