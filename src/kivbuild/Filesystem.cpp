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

#include <cstdio>
#include <iostream>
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

[[noreturn]] void FailCopy(const char* prefix, const char* message) {
    perror(prefix);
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

typedef std::pair<dev_t, ino_t> DirectoryIdentity;

// Symbolic links to directories are followed, so a link back up the tree
// (src/loop -> ..) would list the same directories again and again; each
// directory is listed once, under the first path that reaches it.
void ListDirectoryTree(std::vector<std::string>& out, const std::string& dir,
                       std::set<DirectoryIdentity>& visited) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return;
    struct stat status;
    if (fstat(dirfd(listing), &status) != 0 ||
        !visited.insert(DirectoryIdentity(status.st_dev, status.st_ino)).second) {
        closedir(listing);
        return;
    }
    out.push_back(dir);
    while (struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ListDirectoryTree(out, dir + "/" + name, visited);
    }
    closedir(listing);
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
    key.clear();
    if (path[0] == '/') key = "/";
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!key.empty() && key.back() != '/') key += '/';
            key += part;
        }
        start = end + 1;
    }
    return true;
}

PathStatus StatusOf(const std::string& path) {
    std::string key;
    if (!gCaching || !CacheKey(path, key)) return ReadStatus(path);
    auto known = gStatuses.find(key);
    if (known != gStatuses.end()) return known->second;
    PathStatus status = ReadStatus(path);
    gStatuses.emplace(key, status);
    return status;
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
    if (slash != std::string::npos && slash > 0)
        MakeDirectory(path.substr(0, slash));
    mkdir(path.c_str(), 0777);
    Forget(path);
}

void Filesystem::MakeContainingDirectory(std::string path) {
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeDirectory(path.substr(0, slash));
}

void Filesystem::Delete(std::string path) {
    unlink(path.c_str());
    Forget(path);
    // Pruned even when the file was already gone, so that a half-cleaned
    // tree still loses its empty directories.
    if (path.find('/') != std::string::npos) RemoveDirectory(ParentOf(path));
}

void Filesystem::Remove(std::string path) {
    unlink(path.c_str());
    Forget(path);
}

void Filesystem::RemoveDirectory(std::string path) {
    if (rmdir(path.c_str()) != 0) return;
    Forget(path);
    if (path.find('/') != std::string::npos) RemoveDirectory(ParentOf(path));
}

void Filesystem::DeleteTree(std::string path) {
    // Whatever was known below the tree is gone with it.
    gStatuses.clear();
    DeleteTreeBelow(path);
    if (path.find('/') != std::string::npos) RemoveDirectory(ParentOf(path));
}

void Filesystem::GetDirectoryTree(std::vector<std::string>& out,
                                  std::string dir) {
    std::set<DirectoryIdentity> visited;
    ListDirectoryTree(out, dir, visited);
}

void Filesystem::Copy(std::string from, std::string to, int mode) {
    int input = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        FailCopy("open input", "Filesystem::Copy(): couldn't open input");
    // Forgotten first: a failed copy may still have changed the destination.
    Forget(to);
    int output = CreateOrTruncate(to, static_cast<mode_t>(mode));
    if (output < 0) {
        int error = errno;
        close(input);
        errno = error;
        FailCopy("open output", "Filesystem::Copy(): couldn't open output");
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
        FailCopy("read input", "Filesystem::Copy(): couldn't read input");
    if (result == WRITE_FAILED)
        FailCopy("write output", "Filesystem::Copy(): couldn't write output");
}

bool Filesystem::SameContents(std::string a, std::string b) {
    std::string first, second;
    return ReadFile(a, first) && ReadFile(b, second) && first == second;
}

bool Filesystem::WriteFile(std::string path, const std::string& text,
                           int mode) {
    Forget(path);
    int fd = CreateOrTruncate(path, static_cast<mode_t>(mode));
    if (fd < 0) return false;
    bool written = WriteAll(fd, text.data(), text.size());
    return close(fd) == 0 && written;
}

bool Filesystem::WriteFileAtomically(std::string path, const std::string& text) {
    std::string temporary = path + TEMPORARY_SUFFIX;
    Forget(path);
    if (WriteFile(temporary, text) && rename(temporary.c_str(), path.c_str()) == 0)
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
    text = contents;
    return true;
}

bool Filesystem::ReadFilePieces(
    std::string path,
    const std::function<void(const char* data, std::size_t size)>& consume) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buffer(READ_PIECE_SIZE);
    ssize_t count;
    while ((count = ReadSome(fd, buffer.data(), buffer.size())) > 0)
        consume(buffer.data(), static_cast<std::size_t>(count));
    close(fd);
    return count == 0;
}

bool Filesystem::MakeSymbolicLink(std::string target, std::string path) {
    Forget(path);
    unlink(path.c_str());
    return symlink(target.c_str(), path.c_str()) == 0;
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

void Filesystem::RedirectStderrToFile(std::string path) {
    if (IsStderrRedirected()) RestoreStderr();
    Forget(path);
    int log = CreateOrTruncate(path, 0666);
    if (log < 0) return;
    // The backup is close-on-exec so that children only see the log.
    mStderrBackup = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (mStderrBackup != -1) dup2(log, STDERR_FILENO);
    close(log);
}

bool Filesystem::CheckStderr() {
    static off_t lastPos = 0;
    if (!IsStderrRedirected()) return false;
    off_t position = lseek(STDERR_FILENO, 0, SEEK_CUR);
    if (position == lastPos) return false;
    lastPos = position;
    return true;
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
