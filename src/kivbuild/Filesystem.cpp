#include "kivbuild/Filesystem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivbuild/RealDisk.h"

namespace kivbuild {

int Filesystem::mStderrBackup = -1;

namespace {

const char* const TEMPORARY_SUFFIX = ".tmp";

// The temporary directories of cpp's lists are always on it, whatever disk
// the project tree is on.
RealDisk gRealDisk;
Disk* gDisk = &gRealDisk;

Filesystem::RunState gProgramState;
Filesystem::RunState* gRun = &gProgramState;

// The open project directory that carries the run's lock, or -1.
int gProjectLock = -1;

// The output directories of the root, which the user may make links to
// directories elsewhere.
const char* const OUTPUT_ROOTS[] = {"bin", "lib", "build", "include"};
// Where the user's sources are.
const char* const SOURCE_DIRECTORY = "src";

typedef std::pair<std::uint64_t, std::uint64_t> FileIdentity;

FileIdentity IdentityOf(const Disk::Status& status) {
    return FileIdentity(status.device, status.inode);
}

// The part of path before its last "/", or "" when there is none.
std::string ParentOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The descriptors of the program's own files (the log) are never inherited
// by the tools it starts.
int CreateOrTruncate(const std::string& path, mode_t mode) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// A system-error line naming the operation, its path and the reason.
void ReportFailure(const std::string& operation, const std::string& path,
                   int error) {
    std::string reason = std::strerror(error);
    std::cerr << operation << " " << path << ": " << reason << std::endl;
}

[[noreturn]] void FailCopy(const char* operation, const std::string& path,
                           int error, const char* message) {
    ReportFailure(operation, path, error);
    throw std::runtime_error(message);
}

// Symbolic links to directories are followed, so a link back up the tree
// (src/loop -> ..) would list the same directories again and again; each
// directory is listed once, under the first path that reaches it. Files
// and missing entries are met on every walk and are not directories; any
// other failure leaves part of the tree unseen.
// Without report, a directory that cannot be listed is passed over
// silently.
bool ListDirectoryTree(std::vector<std::string>& out, const std::string& dir,
                       std::set<FileIdentity>& visited, bool report) {
    Disk::Status status;
    std::vector<Disk::Entry> entries;
    int error = gDisk->ListDirectory(dir, status, entries);
    if (!status.Exists()) {
        if (error == ENOTDIR || error == ENOENT) return true;
        if (report) ReportFailure("Cannot read directory", dir, error);
        return false;
    }
    if (!visited.insert(IdentityOf(status)).second) return true;
    out.push_back(dir);
    bool complete = true;
    for (const Disk::Entry& entry : entries) {
        if (entry.isFile) continue;
        if (!ListDirectoryTree(out, dir + "/" + entry.name, visited, report))
            complete = false;
    }
    if (error != 0) {
        if (report) ReportFailure("Cannot read directory", dir, error);
        complete = false;
    }
    return complete;
}

std::string JoinedAtSlashes(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

// The components of path, without empty and "." ones.
std::vector<std::string> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

// path with "." and empty components dropped and each ".." taking away the
// component before it; false for an absolute path or one that climbs above
// the root.
bool Normalise(const std::string& path, std::string& normal) {
    if (!path.empty() && path[0] == '/') return false;
    std::vector<std::string> parts;
    for (const std::string& part : PartsOf(path)) {
        if (part != "..") {
            parts.push_back(part);
        } else if (parts.empty()) {
            return false;
        } else {
            parts.pop_back();
        }
    }
    normal = JoinedAtSlashes(parts);
    return true;
}

bool IsOutputRoot(const std::string& normal) {
    for (const char* root : OUTPUT_ROOTS)
        if (normal == root) return true;
    return false;
}

bool IsAtOrBelow(const std::string& real, const std::string& base) {
    return base == "/" || real == base ||
           real.compare(0, base.size() + 1, base + "/") == 0;
}

// The first directory on the way to path that is a symbolic link, passing
// over the output roots themselves if they may be; "" when there is none.
std::string LinkOnTheWay(const std::string& path, bool outputRootsMayBeLinks) {
    for (std::string::size_type slash = path.find('/');
         slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        std::string normal;
        if (prefix.empty() ||
            (outputRootsMayBeLinks && Normalise(prefix, normal) &&
             IsOutputRoot(normal)))
            continue;
        if (gDisk->LinkStat(prefix).type == Disk::Status::LINK) return prefix;
    }
    return "";
}

// The identity of what is at path itself: a link's own, not its target's.
bool IdentityOf(const std::string& path, FileIdentity& identity) {
    Disk::Status status = gDisk->LinkStat(path);
    if (!status.Exists()) return false;
    identity = IdentityOf(status);
    return true;
}

// Why Delete must leave path alone, or "" when it may delete it.
std::string DeletionRefusal(const std::string& path) {
    if (!Filesystem::IsInsideProject(path)) return "it is outside the project";
    std::string link = LinkOnTheWay(path, true);
    if (!link.empty()) return "'" + link + "' is a symbolic link";
    FileIdentity identity;
    if (!IdentityOf(path, identity)) return "";
    auto kept = gRun->kept.find(identity);
    if (kept == gRun->kept.end()) return "";
    return "it is the module file '" + kept->second + "'";
}

// Removes path and everything below it on disk, without pruning.
void DeleteTreeBelow(Disk& disk, const std::string& path) {
    Disk::Status status = disk.LinkStat(path);
    if (!status.Exists()) return;
    if (status.type != Disk::Status::DIRECTORY) {
        disk.RemoveFile(path);
        return;
    }
    Disk::Status listed;
    std::vector<Disk::Entry> entries;
    disk.ListDirectory(path, listed, entries);
    for (const Disk::Entry& entry : entries)
        DeleteTreeBelow(disk, path + "/" + entry.name);
    disk.RemoveDirectory(path);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The spelling under which the cache knows a path, without "." components
// and repeated slashes: the dependency files name headers through
// "-I./src" while the model names the same files from the project root.
// A final "/" or "/." asks for a directory where the bare path accepts a
// file too, so such a path gets no key and is always read afresh.
bool CacheKey(const std::string& path, std::string& key) {
    if (path.empty() || path == "." || EndsWith(path, "/") ||
        EndsWith(path, "/."))
        return false;
    // ".." stays: after a link it leads elsewhere than the text says.
    key = (path[0] == '/' ? "/" : "") + JoinedAtSlashes(PartsOf(path));
    return true;
}

// Whether path is written the way the cache knows it: no "." component,
// no repeated or final slash. Nearly every path is, so it is looked up as
// it stands, without making a key. Every lookup asks this, so only what
// follows each slash is looked at.
bool IsPlain(const std::string& path) {
    if (path.empty() || path.back() == '/') return false;
    const char* at = path.data();
    const char* end = at + path.size();
    if (at[0] == '.' && (path.size() == 1 || at[1] == '/')) return false;
    // No slash is last, so one character follows each.
    while ((at = static_cast<const char*>(std::memchr(at, '/', end - at)))) {
        ++at;
        bool dotComponent = at[0] == '.' && (at + 1 == end || at[1] == '/');
        if (at[0] == '/' || dotComponent) return false;
    }
    return true;
}

const Disk::Status& Cached(const std::string& key, const std::string& path) {
    auto known = gRun->statuses.find(key);
    if (known != gRun->statuses.end()) return known->second;
    return gRun->statuses.emplace(key, gDisk->Stat(path)).first->second;
}

Disk::Status StatusOf(const std::string& path) {
    if (!gRun->caching) return gDisk->Stat(path);
    if (IsPlain(path)) return Cached(path, path);
    std::string key;
    if (!CacheKey(path, key)) return gDisk->Stat(path);
    return Cached(key, path);
}

}  // namespace

Disk* Filesystem::UseDisk(Disk* disk) {
    Disk* previous = gDisk == &gRealDisk ? nullptr : gDisk;
    gDisk = disk ? disk : &gRealDisk;
    gRun->statuses.clear();
    return previous;
}

Filesystem::RunState* Filesystem::UseRunState(RunState* state) {
    RunState* previous = gRun == &gProgramState ? nullptr : gRun;
    gRun = state ? state : &gProgramState;
    return previous;
}

Filesystem::StatCache::StatCache() {
    static std::uint64_t made = 0;
    gRun->statuses.clear();
    gRun->caching = true;
    gRun->cache = ++made;
}

std::uint64_t Filesystem::CacheNumber() {
    return gRun->caching ? gRun->cache : 0;
}

Filesystem::StatCache::~StatCache() {
    gRun->caching = false;
    gRun->statuses.clear();
}

void Filesystem::ReserveStatCache(std::size_t count) {
    if (gRun->caching) gRun->statuses.reserve(count);
}

void Filesystem::Forget(std::string path) {
    std::string key;
    if (gRun->caching && CacheKey(path, key)) gRun->statuses.erase(key);
}

bool Filesystem::Exists(const std::string& path) {
    return StatusOf(path).Exists();
}

std::string Filesystem::PlainSpelling(const std::string& path) {
    std::string storage;
    return PlainSpelling(path, storage);
}

const std::string& Filesystem::PlainSpelling(const std::string& path,
                                             std::string& storage) {
    if (IsPlain(path) || !CacheKey(path, storage)) return path;
    return storage;
}

Disk::Status Filesystem::GetStatus(const std::string& path) {
    return StatusOf(path);
}

void Filesystem::MakeDirectory(std::string path) {
    if (Exists(path)) return;
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string parent = path.substr(0, slash);
        MakeDirectory(parent);
        if (!Exists(parent)) return;  // its failure is named already
    }
    int error = gDisk->MakeDirectory(path);
    if (error != 0 && error != EEXIST)
        ReportFailure("Cannot make directory", path, error);
    Forget(path);
}

void Filesystem::MakeContainingDirectory(std::string path) {
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeDirectory(path.substr(0, slash));
}

bool Filesystem::IsInsideProject(std::string path) {
    std::string normal;
    if (!Normalise(path, normal) || normal.empty()) return false;
    // Without a link on the way the path is where it is written.
    if (LinkOnTheWay(path, false).empty()) return true;
    // The directory as written, so that ".." after a link goes where the
    // system would go.
    std::string directory = ParentOf(path);
    std::string real = gDisk->RealPath(directory.empty() ? "." : directory);
    if (real.empty()) return true;  // nothing can exist there
    std::string first = normal.substr(0, normal.find('/'));
    bool inOutputRoot = first != normal && IsOutputRoot(first);
    return IsAtOrBelow(real, gDisk->RealPath(inOutputRoot ? first : "."));
}

void Filesystem::KeepFiles(const std::vector<std::string>& paths) {
    gRun->kept.clear();
    for (const std::string& path : paths) {
        FileIdentity identity;
        if (IdentityOf(path, identity)) gRun->kept.emplace(identity, path);
    }
}

bool Filesystem::LiesIn(std::string path, std::string directory) {
    std::string parent = ParentOf(path);
    std::string real = gDisk->RealPath(parent.empty() ? "." : parent);
    std::string base = gDisk->RealPath(directory);
    if (real.empty() || base.empty()) return false;
    std::string name = path.substr(path.rfind('/') + 1);
    if (!name.empty() && name != "." && name != "..") real += "/" + name;
    return IsAtOrBelow(real, base);
}

bool Filesystem::Delete(std::string path) {
    return DeleteUnless(path, DeletionRefusal(path));
}

bool Filesystem::DeleteOutput(std::string path) {
    std::string refusal = DeletionRefusal(path);
    if (refusal.empty() && LiesIn(path, SOURCE_DIRECTORY))
        refusal = "it lies in src/";
    return DeleteUnless(path, refusal);
}

bool Filesystem::DeleteUnless(const std::string& path,
                              const std::string& refusal) {
    if (!refusal.empty()) {
        // Once per path, however many cleans ask for it.
        if (gRun->refused.insert(path).second)
            std::cerr << "Not deleting '" << path << "': " << refusal << "."
                      << std::endl;
        return false;
    }
    // A missing path, or one through a file, leaves nothing to delete.
    int error = gDisk->RemoveFile(path);
    bool gone = error == 0 || error == ENOENT || error == ENOTDIR;
    Forget(path);
    if (!gone) ReportFailure("Cannot delete", path, error);
    // Pruned even when the file was already gone, so that a half-cleaned
    // tree still loses its empty directories.
    std::string normal;
    Normalise(path, normal);
    if (normal.find('/') != std::string::npos)
        RemoveDirectory(ParentOf(normal));
    return gone;
}

void Filesystem::Remove(std::string path) {
    gDisk->RemoveFile(path);
    Forget(path);
}

void Filesystem::RemoveDirectory(std::string path) {
    std::string normal;
    if (!IsInsideProject(path) || !LinkOnTheWay(path, true).empty()) return;
    Normalise(path, normal);
    if (gDisk->RemoveDirectory(normal) != 0) return;
    Forget(normal);
    if (normal.find('/') != std::string::npos)
        RemoveDirectory(ParentOf(normal));
}

void Filesystem::DeleteTree(std::string path) {
    // Whatever was known below the tree is gone with it.
    gRun->statuses.clear();
    DeleteTreeBelow(*gDisk, path);
    if (path.find('/') != std::string::npos) RemoveDirectory(ParentOf(path));
}

bool Filesystem::GetDirectoryTree(std::vector<std::string>& out,
                                  std::string dir) {
    std::set<FileIdentity> visited;
    return ListDirectoryTree(out, dir, visited, true);
}

bool Filesystem::TreeHolds(std::string dir, const std::string& name) {
    std::vector<std::string> directories;
    std::set<FileIdentity> visited;
    ListDirectoryTree(directories, dir, visited, false);
    for (const std::string& directory : directories)
        if (Exists(directory + "/" + name)) return true;
    return false;
}

bool Filesystem::ListFiles(std::string dir, std::vector<std::string>& names,
                           std::string& reason) {
    Disk::Status status;
    std::vector<Disk::Entry> entries;
    int error = gDisk->ListDirectory(dir, status, entries);
    if (error != 0 || !status.Exists()) {
        reason = std::strerror(error != 0 ? error : ENOENT);
        return false;
    }
    std::vector<std::string> found;
    for (const Disk::Entry& entry : entries)
        if (entry.isFile ||
            gDisk->Stat(dir + "/" + entry.name).type == Disk::Status::FILE)
            found.push_back(entry.name);
    std::sort(found.begin(), found.end());
    names.insert(names.end(), found.begin(), found.end());
    return true;
}

void Filesystem::Copy(std::string from, std::string to, int mode) {
    // Forgotten first: a failed copy may still have changed the destination.
    Forget(to);
    Disk::CopyStage stage = Disk::COPIED;
    int error = gDisk->Copy(from, to, mode, stage);
    switch (stage) {
        case Disk::COPIED:
            return;
        case Disk::OPEN_INPUT:
            FailCopy("open input", from, error,
                     "Filesystem::Copy(): couldn't open input");
        case Disk::OPEN_OUTPUT:
            FailCopy("open output", to, error,
                     "Filesystem::Copy(): couldn't open output");
        case Disk::READ_INPUT:
            FailCopy("read input", from, error,
                     "Filesystem::Copy(): couldn't read input");
        case Disk::WRITE_OUTPUT:
            FailCopy("write output", to, error,
                     "Filesystem::Copy(): couldn't write output");
    }
}

bool Filesystem::SameContents(std::string a, std::string b) {
    std::string first, second;
    return ReadFile(a, first) && ReadFile(b, second) && first == second;
}

bool Filesystem::WriteFile(std::string path, const std::string& text,
                           std::string& reason, int mode) {
    Forget(path);
    int error = gDisk->WriteFile(path, text, mode);
    if (error == 0) return true;
    reason = std::strerror(error);
    return false;
}

std::string Filesystem::TemporaryFileFor(const std::string& path) {
    return path + TEMPORARY_SUFFIX;
}

bool Filesystem::AppendToFile(std::string path, const std::string& text) {
    Forget(path);
    return gDisk->AppendFile(path, text) == 0;
}

bool Filesystem::WriteFileAtomically(std::string path,
                                     const std::string& text) {
    std::string temporary = TemporaryFileFor(path);
    Forget(path);
    std::string reason;
    if (WriteFile(temporary, text, reason) &&
        gDisk->Rename(temporary, path) == 0)
        return true;
    Remove(temporary);
    return false;
}

bool Filesystem::ReadFile(std::string path, std::string& text) {
    std::string contents;
    if (!ReadFilePieces(path, [&contents](const char* data, std::size_t size) {
            contents.append(data, size);
        }))
        return false;
    text.swap(contents);
    return true;
}

bool Filesystem::ReadFilePieces(
    std::string path,
    const std::function<void(const char* data, std::size_t size)>& consume) {
    return gDisk->ReadFile(path, consume) == 0;
}

bool Filesystem::MakeSymbolicLink(std::string target, std::string path,
                                  std::string& reason) {
    Forget(path);
    // What stands in the way explains a failure better than the link's
    // "File exists" would.
    int error = gDisk->RemoveFile(path);
    if (error == 0 || error == ENOENT)
        error = gDisk->MakeSymbolicLink(target, path);
    if (error == 0) return true;
    reason = std::strerror(error);
    return false;
}

bool Filesystem::ReadSymbolicLink(std::string path, std::string& target) {
    return gDisk->ReadLink(path, target) == 0;
}

Timestamp Filesystem::GetTimestamp(const std::string& path) {
    return StatusOf(path).modified;
}

bool Filesystem::GetFingerprint(const std::string& path,
                                Fingerprint& fingerprint) {
    Disk::Status status = StatusOf(path);
    fingerprint = Fingerprint::Of(status);
    return status.Exists();
}

Timestamp Filesystem::Now() { return gDisk->Now(); }

Timestamp Filesystem::FileSystemTime() { return gDisk->FileTime(); }

bool Filesystem::LockProjectDirectory(bool wait) {
    if (gProjectLock == -1)
        gProjectLock = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (gProjectLock == -1) return true;
    int result;
    do result = flock(gProjectLock, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    return result == 0 || errno != EWOULDBLOCK;
}

bool Filesystem::MakeExecutable(std::string path) {
    Disk::Status status = gDisk->Stat(path);
    if (!status.Exists()) return false;
    Forget(path);
    unsigned readable = status.mode & 0444;
    return gDisk->SetMode(path, status.mode | readable >> 2) == 0;
}

std::string Filesystem::GetWorkingDirectory() {
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool Filesystem::ChangeDirectory(const std::string& path, std::string& reason) {
    if (chdir(path.c_str()) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // As a shell's cd: the tools started later, and the compilers' name of
    // the directory, go by PWD.
    setenv("PWD", path.c_str(), 1);
    return true;
}

std::string Filesystem::GetCompilersWorkingDirectory() {
    const char* pwd = std::getenv("PWD");
    if (!pwd || pwd[0] != '/') return GetWorkingDirectory();
    Disk::Status named = gRealDisk.Stat(pwd);
    Disk::Status working = gRealDisk.Stat(".");
    bool same = named.Exists() && named.device == working.device &&
                named.inode == working.inode;
    return same ? pwd : GetWorkingDirectory();
}

std::string Filesystem::MakeTemporaryDirectory(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

void Filesystem::RemoveTemporaryDirectory(std::string path) {
    DeleteTreeBelow(gRealDisk, path);
}

bool Filesystem::RedirectStderrToFile(std::string path, std::string& reason) {
    if (IsStderrRedirected()) RestoreStderr();
    Forget(path);
    int log = CreateOrTruncate(path, 0666);
    if (log < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // The backup is close-on-exec so that children only see the log.
    mStderrBackup = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (mStderrBackup == -1)
        reason = std::strerror(errno);
    else
        dup2(log, STDERR_FILENO);
    close(log);
    return IsStderrRedirected();
}

int Filesystem::RestoreStderr() {
    if (!IsStderrRedirected()) return -1;
    dup2(mStderrBackup, STDERR_FILENO);
    int result = close(mStderrBackup);
    mStderrBackup = -1;
    return result;
}

bool Filesystem::IsStderrRedirected() { return mStderrBackup != -1; }

bool Filesystem::IsStdoutTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool Filesystem::IsConsoleErrorTerminal() {
    return isatty(IsStderrRedirected() ? mStderrBackup : STDERR_FILENO) == 1;
}

int Filesystem::TerminalWidth() {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void Filesystem::WriteConsoleError(const std::string& text) {
    std::cerr.flush();
    WriteAll(IsStderrRedirected() ? mStderrBackup : STDERR_FILENO, text.data(),
             text.size());
}

}  // namespace kivbuild
