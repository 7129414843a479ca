#include "kivbuild/BuildfileReader.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "kivbuild/IncludedNames.h"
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

// A name a read file asked cpp to look for, with that file's directory,
// where a "name" is looked for first.
struct Lookup {
    std::string directory;
    IncludedNames::Name name;
};

std::string DirectoryOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Fills in the files the run of entry read, with their fingerprints and
// hashes, and adds the names they ask for to lookups; false when that list
// cannot be trusted: it is missing, names a missing file, a file changed
// after the runs began and so perhaps after cpp read it, or a file's output
// may differ with the same files.
bool RecordInputs(BuildfileCache::Entry& entry, const std::string& listFile,
                  Timestamp runsBegan, std::vector<Lookup>& lookups) {
    std::string rule;
    if (!Filesystem::ReadFile(listFile, rule)) return false;
    std::vector<std::string> paths = ReadPrerequisites(rule);
    paths.insert(paths.begin(), entry.buildfile);
    for (const std::string& path : paths) {
        // Read first: a fingerprint from before the runs, taken after the
        // read, shows that cpp and this read saw the same bytes.
        std::string text;
        if (!Filesystem::ReadFile(path, text)) return false;
        Filesystem::Forget(path);
        Fingerprint fingerprint;
        if (!Filesystem::GetFingerprint(path, fingerprint) ||
            fingerprint.IsRacy(runsBegan))
            return false;
        entry.inputs.push_back(
            BuildfileCache::Input{path, fingerprint, ContentHash::Of(text)});
        std::vector<IncludedNames::Name> names;
        if (!IncludedNames::Find(text, names)) return false;
        for (const IncludedNames::Name& name : names)
            lookups.push_back(Lookup{DirectoryOf(path), name});
    }
    return true;
}

// Whether the place shows no sign of a change since the runs began: the
// file there, or else the nearest directory above it that exists, was
// stamped before.
bool StillSinceTheRuns(std::string place, Timestamp runsBegan) {
    for (;;) {
        Fingerprint fingerprint;
        Filesystem::Forget(place);
        if (Filesystem::GetFingerprint(place, fingerprint))
            return !fingerprint.IsRacy(runsBegan);
        if (place == "/" || place == ".") return true;
        place = DirectoryOf(place);
    }
}

std::string PlaceIn(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Adds to an entry, for each name looked up, whether each place that cpp
// looked in held a file: in search order up to the first that does, and
// every directory cpp left out as missing, whose place in that order it
// does not tell. A "name" beside the including file is found first, before
// any search path, which is asked for only when it is needed.
class ProbeRecorder {
public:
    ProbeRecorder(BuildfileCache::Entry& entry, Timestamp runsBegan,
                  std::function<const SearchPath*()> searchPath)
        : mEntry(entry),
          mRunsBegan(runsBegan),
          mSearchPath(std::move(searchPath)),
          mTrusted(true) {}

    // False when a place may have changed while cpp ran, or the search
    // path is not known.
    bool Record(const std::vector<Lookup>& lookups) {
        for (const Lookup& lookup : lookups) {
            const IncludedNames::Name& name = lookup.name;
            if (name.name[0] == '/') {
                Probe(name.name);
            } else if (name.angled || name.next ||
                       !Probe(PlaceIn(lookup.directory, name.name))) {
                const SearchPath* path = mSearchPath();
                if (!path) return false;
                // #include_next starts after the directory where the
                // including file was found: every place may count.
                bool found = false;
                if (!name.angled)
                    for (const std::string& directory : path->quoted)
                        found =
                            found || (Probe(PlaceIn(directory, name.name)) &&
                                      !name.next);
                for (const std::string& directory : path->angled)
                    found = found || (Probe(PlaceIn(directory, name.name)) &&
                                      !name.next);
                for (const std::string& directory : path->missing)
                    Probe(PlaceIn(directory, name.name));
            }
        }
        return mTrusted;
    }

private:
    // Whether a file is at place.
    bool Probe(const std::string& place) {
        for (const BuildfileCache::Probe& probe : mEntry.probes)
            if (probe.path == place) return probe.exists;
        if (!StillSinceTheRuns(place, mRunsBegan)) mTrusted = false;
        bool exists = Filesystem::Exists(place);
        mEntry.probes.push_back(BuildfileCache::Probe{place, exists});
        return exists;
    }

    BuildfileCache::Entry& mEntry;
    const Timestamp mRunsBegan;
    const std::function<const SearchPath*()> mSearchPath;
    bool mTrusted;
};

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
            buildfile, NewPreprocessor()->Arguments(buildfile), {}, {}, ""});
    std::string program = Process::FindProgram(PREPROCESSOR_PROGRAM);
    std::vector<std::string> environment = Preprocessor::Environment();
    bool loaded = mCache.Load(mCacheFile);
    if (loaded && mCache.IsCurrent(program, environment, expected)) {
        mCacheUsable = true;
        mCacheStored = !mCache.Refreshed();
        FeedCachedText(parse);
        return true;
    }
    // The search path is the program's answer in that environment.
    bool searchPathKnown = loaded && mCache.mSearchPathKnown &&
                           mCache.SameProgram(program, environment);
    SearchPath searchPath = mCache.mSearchPath;
    mCache = BuildfileCache();
    mCacheStored = false;
    mCache.UseProgram(program);
    mCache.mEnvironment = environment;
    mCache.mSearchPathKnown = searchPathKnown;
    if (searchPathKnown) mCache.mSearchPath = searchPath;
    mCache.mEntries = expected;
    return Preprocess(parse);
}

void BuildfileReader::SaveCache() {
    if (!mCacheUsable || (mCacheStored && Filesystem::Exists(mCacheFile)))
        return;
    mCacheStored = mCache.Save(mCacheFile);
}

bool BuildfileReader::KnowSearchPath() {
    if (!mCache.mSearchPathKnown)
        mCache.mSearchPathKnown =
            NewPreprocessor()->AskSearchPath(mCache.mSearchPath);
    return mCache.mSearchPathKnown;
}

void BuildfileReader::FeedCachedText(const Parse& parse) const {
    for (const BuildfileCache::Entry& entry : mCache.mEntries)
        Feed(entry.text, parse);
}

bool BuildfileReader::Preprocess(const Parse& parse) {
    ListDirectory lists;
    const std::string& listDirectory = lists.Path();
    mCacheUsable = CanHoldLists(listDirectory) && !mCache.mProgram.path.empty();
    // Read from the clock of the file system of the project, whose files
    // cpp reads.
    Timestamp runsBegan = mCacheUsable ? Filesystem::FileSystemTime() : 0;
    std::vector<BuildfileCache::Entry>& entries = mCache.mEntries;
    std::vector<std::vector<Lookup>> lookups(entries.size());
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
            !RecordInputs(entries[i], ListFile(listDirectory, i), runsBegan,
                          lookups[i]))
            mCacheUsable = false;
    }
    if (failed) mCacheUsable = false;
    auto searchPath = [this]() -> const SearchPath* {
        return KnowSearchPath() ? &mCache.mSearchPath : nullptr;
    };
    for (std::size_t i = 0; i < entries.size() && mCacheUsable; ++i)
        mCacheUsable =
            ProbeRecorder(entries[i], runsBegan, searchPath).Record(lookups[i]);
    return !failed;
}

}  // namespace kivbuild
