#include "kivbuild/Filesystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivbuild {

int Filesystem::mStderrBackup = -1;

namespace {

const std::size_t COPY_CHUNK_SIZE = 512;
const std::size_t READ_PIECE_SIZE = 65536;
const char* const TEMPORARY_SUFFIX = ".tmp";

// What one stat tells about a path: a file whose time is 0 still exists.
struct PathStatus {
    bool exists;
    Timestamp time;
};

bool gCaching = false;
std::unordered_map<std::string, PathStatus> gStatuses;

// The open project directory that carries the run's lock, or -1.
int gProjectLock = -1;

// The output directories of the root, which the user may make links to
// directories elsewhere.
const char* const OUTPUT_ROOTS[] = {"bin", "lib", "build", "include"};

typedef std::pair<dev_t, ino_t> FileIdentity;

// The files Delete refuses, with the path each was kept under.
std::map<FileIdentity, std::string> gKeptFiles;

// The part of path before its last "/", or "" when there is none.
std::string ParentOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Every file this program writes is created afresh or truncated, and never
// inherited by the tools it starts.
int CreateOrTruncate(const std::string& path, mode_t mode) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
    ssize_t count;
    do count = read(fd, buffer, size);
    while (count < 0 && errno == EINTR);
    return count;
}

// A system-error line naming the operation, its path and errno's reason.
void ReportFailure(const std::string& operation, const std::string& path) {
    std::string reason = std::strerror(errno);
    std::cerr << operation << " " << path << ": " << reason << std::endl;
}

[[noreturn]] void FailCopy(const char* operation, const std::string& path,
                           const char* message) {
    ReportFailure(operation, path);
    throw std::runtime_error(message);
}

enum CopyResult { COPIED, READ_FAILED, WRITE_FAILED };

// Copies the bytes of input to output. A read error is a failure too: it
// would otherwise leave a truncated copy that looks complete.
CopyResult CopyBytes(int input, int output) {
    char buffer[COPY_CHUNK_SIZE];
    ssize_t count;
    while ((count = ReadSome(input, buffer, sizeof buffer)) > 0) {
        if (!WriteAll(output, buffer, static_cast<std::size_t>(count)))
            return WRITE_FAILED;
    }
    return count < 0 ? READ_FAILED : COPIED;
}

// Symbolic links to directories are followed, so a link back up the tree
// (src/loop -> ..) would list the same directories again and again; each
// directory is listed once, under the first path that reaches it. Files
// and missing entries are met on every walk and are not directories; any
// other failure leaves part of the tree unseen.
bool ListDirectoryTree(std::vector<std::string>& out, const std::string& dir,
                       std::set<FileIdentity>& visited) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) {
        if (errno == ENOTDIR || errno == ENOENT) return true;
        ReportFailure("Cannot read directory", dir);
        return false;
    }
    struct stat status;
    if (fstat(dirfd(listing), &status) != 0) {
        ReportFailure("Cannot read directory", dir);
        closedir(listing);
        return false;
    }
    if (!visited.insert(FileIdentity(status.st_dev, status.st_ino)).second) {
        closedir(listing);
        return true;
    }
    out.push_back(dir);
    bool complete = true;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(listing);
        if (!entry) break;
        std::string name = entry->d_name;
        if (name == "." || name == ".." || entry->d_type == DT_REG) continue;
        if (!ListDirectoryTree(out, dir + "/" + name, visited))
            complete = false;
    }
    if (errno != 0) {
        ReportFailure("Cannot read directory", dir);
        complete = false;
    }
    closedir(listing);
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

// The absolute path with every link followed, or "" when there is none.
std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string result = real;
    std::free(real);
    return result;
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
        if (prefix.empty() || (outputRootsMayBeLinks && Normalise(prefix, normal) &&
                               IsOutputRoot(normal)))
            continue;
        struct stat status;
        if (lstat(prefix.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            return prefix;
    }
    return "";
}

// The identity of what is at path itself: a link's own, not its target's.
bool IdentityOf(const std::string& path, FileIdentity& identity) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return false;
    identity = FileIdentity(status.st_dev, status.st_ino);
    return true;
}

// Why Delete must leave path alone, or "" when it may delete it.
std::string DeletionRefusal(const std::string& path) {
    if (!Filesystem::IsInsideProject(path)) return "it is outside the project";
    std::string link = LinkOnTheWay(path, true);
    if (!link.empty()) return "'" + link + "' is a symbolic link";
    FileIdentity identity;
    if (!IdentityOf(path, identity)) return "";
    auto kept = gKeptFiles.find(identity);
    if (kept == gKeptFiles.end()) return "";
    return "it is the module file '" + kept->second + "'";
}

// Removes path and everything below it, without pruning.
void DeleteTreeBelow(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        unlink(path.c_str());
        return;
    }
    if (DIR* listing = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (struct dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(listing);
        for (const std::string& name : names) DeleteTreeBelow(path + "/" + name);
    }
    rmdir(path.c_str());
}

PathStatus ReadStatus(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return PathStatus{false, 0};
    return PathStatus{true,
                      static_cast<Timestamp>(status.st_mtim.tv_sec) * 1000000000u +
                          static_cast<Timestamp>(status.st_mtim.tv_nsec)};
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
    if (path.empty() || path == "." || EndsWith(path, "/") || EndsWith(path, "/."))
        return false;
    // ".." stays: after a link it leads elsewhere than the text says.
    key = (path[0] == '/' ? "/" : "") + JoinedAtSlashes(PartsOf(path));
    return true;
}

// Whether path is written the way the cache knows it: no "." component,
// no repeated or final slash. Nearly every path is, so it is looked up as
// it stands, without making a key.
bool IsPlain(const std::string& path) {
    if (path.empty() || path.back() == '/') return false;
    char before = '/';  // as if a slash stood before the first character
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        bool dotComponent = c == '.' && before == '/' &&
                            (i + 1 == path.size() || path[i + 1] == '/');
        if (dotComponent || (c == '/' && before == '/' && i > 0)) return false;
        before = c;
    }
    return true;
}

PathStatus Cached(const std::string& key, const std::string& path) {
    auto known = gStatuses.find(key);
    if (known != gStatuses.end()) return known->second;
    PathStatus status = ReadStatus(path);
    gStatuses.emplace(key, status);
    return status;
}

PathStatus StatusOf(const std::string& path) {
    if (!gCaching) return ReadStatus(path);
    if (IsPlain(path)) return Cached(path, path);
    std::string key;
    if (!CacheKey(path, key)) return ReadStatus(path);
    return Cached(key, path);
}

}  // namespace

Filesystem::StatCache::StatCache() {
    gStatuses.clear();
    gCaching = true;
}

Filesystem::StatCache::~StatCache() {
    gCaching = false;
    gStatuses.clear();
}

void Filesystem::Forget(std::string path) {
    std::string key;
    if (gCaching && CacheKey(path, key)) gStatuses.erase(key);
}

bool Filesystem::Exists(std::string path) { return StatusOf(path).exists; }

void Filesystem::MakeDirectory(std::string path) {
    if (Exists(path)) return;
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string parent = path.substr(0, slash);
        MakeDirectory(parent);
        if (!Exists(parent)) return;  // its failure is named already
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        ReportFailure("Cannot make directory", path);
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
    std::string real = RealPath(directory.empty() ? "." : directory);
    if (real.empty()) return true;  // nothing can exist there
    std::string first = normal.substr(0, normal.find('/'));
    bool inOutputRoot = first != normal && IsOutputRoot(first);
    return IsAtOrBelow(real, RealPath(inOutputRoot ? first : "."));
}

void Filesystem::KeepFiles(const std::vector<std::string>& paths) {
    gKeptFiles.clear();
    for (const std::string& path : paths) {
        FileIdentity identity;
        if (IdentityOf(path, identity)) gKeptFiles.emplace(identity, path);
    }
}

bool Filesystem::Delete(std::string path) {
    std::string refusal = DeletionRefusal(path);
    if (!refusal.empty()) {
        // Once per path, however many cleans ask for it.
        static std::set<std::string> refused;
        if (refused.insert(path).second)
            std::cerr << "Not deleting '" << path << "': " << refusal << "."
                      << std::endl;
        return false;
    }
    // A missing path, or one through a file, leaves nothing to delete.
    bool gone = unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
    Forget(path);
    if (!gone) ReportFailure("Cannot delete", path);
    // Pruned even when the file was already gone, so that a half-cleaned
    // tree still loses its empty directories.
    std::string normal;
    Normalise(path, normal);
    if (normal.find('/') != std::string::npos) RemoveDirectory(ParentOf(normal));
    return gone;
}

void Filesystem::Remove(std::string path) {
    unlink(path.c_str());
    Forget(path);
}

void Filesystem::RemoveDirectory(std::string path) {
    std::string normal;
    if (!IsInsideProject(path) || !LinkOnTheWay(path, true).empty()) return;
    Normalise(path, normal);
    if (rmdir(normal.c_str()) != 0) return;
    Forget(normal);
    if (normal.find('/') != std::string::npos) RemoveDirectory(ParentOf(normal));
}

void Filesystem::DeleteTree(std::string path) {
    // Whatever was known below the tree is gone with it.
    gStatuses.clear();
    DeleteTreeBelow(path);
    if (path.find('/') != std::string::npos) RemoveDirectory(ParentOf(path));
}

bool Filesystem::GetDirectoryTree(std::vector<std::string>& out,
                                  std::string dir) {
    std::set<FileIdentity> visited;
    return ListDirectoryTree(out, dir, visited);
}

void Filesystem::Copy(std::string from, std::string to, int mode) {
    int input = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        FailCopy("open input", from, "Filesystem::Copy(): couldn't open input");
    // Forgotten first: a failed copy may still have changed the destination.
    Forget(to);
    int output = CreateOrTruncate(to, static_cast<mode_t>(mode));
    if (output < 0) {
        int error = errno;
        close(input);
        errno = error;
        FailCopy("open output", to, "Filesystem::Copy(): couldn't open output");
    }
    CopyResult result = CopyBytes(input, output);
    int error = errno;
    close(input);
    // Some file systems only report a failed write when the file is closed.
    if (close(output) != 0 && result == COPIED) {
        result = WRITE_FAILED;
        error = errno;
    }
    errno = error;
    if (result == READ_FAILED)
        FailCopy("read input", from, "Filesystem::Copy(): couldn't read input");
    if (result == WRITE_FAILED)
        FailCopy("write output", to, "Filesystem::Copy(): couldn't write output");
}

bool Filesystem::SameContents(std::string a, std::string b) {
    std::string first, second;
    return ReadFile(a, first) && ReadFile(b, second) && first == second;
}

bool Filesystem::WriteFile(std::string path, const std::string& text,
                           std::string& reason, int mode) {
    Forget(path);
    int fd = CreateOrTruncate(path, static_cast<mode_t>(mode));
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    bool written = WriteAll(fd, text.data(), text.size());
    int error = errno;
    // Some file systems only report a failed write when the file is closed.
    if (close(fd) == 0 && written) return true;
    reason = std::strerror(written ? errno : error);
    return false;
}

bool Filesystem::WriteFileAtomically(std::string path, const std::string& text) {
    std::string temporary = path + TEMPORARY_SUFFIX;
    Forget(path);
    std::string reason;
    if (WriteFile(temporary, text, reason) &&
        rename(temporary.c_str(), path.c_str()) == 0)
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
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Left uninitialised: clearing 64 KiB for every file read would cost a
    // no-op build more than the reading itself.
    std::unique_ptr<char[]> buffer(new char[READ_PIECE_SIZE]);
    ssize_t count;
    while ((count = ReadSome(fd, buffer.get(), READ_PIECE_SIZE)) > 0)
        consume(buffer.get(), static_cast<std::size_t>(count));
    close(fd);
    return count == 0;
}

bool Filesystem::MakeSymbolicLink(std::string target, std::string path,
                                  std::string& reason) {
    Forget(path);
    // What stands in the way explains a failure better than the link's
    // "File exists" would.
    if ((unlink(path.c_str()) == 0 || errno == ENOENT) &&
        symlink(target.c_str(), path.c_str()) == 0)
        return true;
    reason = std::strerror(errno);
    return false;
}

Timestamp Filesystem::GetTimestamp(std::string path) {
    return StatusOf(path).time;
}

Timestamp Filesystem::Now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<Timestamp>(now.tv_sec) * 1000000000u +
           static_cast<Timestamp>(now.tv_nsec);
}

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
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    mode_t readable = status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    return chmod(path.c_str(), (status.st_mode & 07777) | readable >> 2) == 0;
}

std::string Filesystem::GetWorkingDirectory() {
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string Filesystem::MakeTemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivbuild-cpp-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

void Filesystem::RemoveTemporaryDirectory(std::string path) {
    DeleteTreeBelow(path);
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

bool Filesystem::IsStderrRedirected() {
    return mStderrBackup != -1;
}

bool Filesystem::IsStdoutTerminal() { return isatty(STDOUT_FILENO) == 1; }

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
