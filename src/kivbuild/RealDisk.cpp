#include "kivbuild/RealDisk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace kivbuild {

namespace {

const std::size_t COPY_CHUNK_SIZE = 512;
const std::size_t READ_PIECE_SIZE = 65536;

Timestamp Nanoseconds(const struct timespec& time) {
    return static_cast<Timestamp>(time.tv_sec) * 1000000000u +
           static_cast<Timestamp>(time.tv_nsec);
}

Disk::Status::Type TypeOf(mode_t mode) {
    if (S_ISREG(mode)) return Disk::Status::FILE;
    if (S_ISDIR(mode)) return Disk::Status::DIRECTORY;
    if (S_ISLNK(mode)) return Disk::Status::LINK;
    return Disk::Status::OTHER;
}

Disk::Status StatusOf(const struct stat& status) {
    Disk::Status result;
    result.type = TypeOf(status.st_mode);
    result.modified = Nanoseconds(status.st_mtim);
    result.changed = Nanoseconds(status.st_ctim);
    result.size = static_cast<std::uint64_t>(status.st_size);
    result.inode = status.st_ino;
    result.device = status.st_dev;
    result.mode = status.st_mode & 07777;
    return result;
}

// Every file this program writes is created afresh or truncated, and never
// inherited by the tools it starts.
int CreateOrTruncate(const std::string& path, int mode) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                static_cast<mode_t>(mode));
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

// 0, or the error number of the system call that returned result.
int ErrorOf(int result) { return result == 0 ? 0 : errno; }

}  // namespace

Disk::Status RealDisk::Stat(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return Status();
    return StatusOf(status);
}

Disk::Status RealDisk::LinkStat(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return Status();
    return StatusOf(status);
}

int RealDisk::MakeDirectory(const std::string& path) {
    return ErrorOf(mkdir(path.c_str(), 0777));
}

int RealDisk::RemoveFile(const std::string& path) {
    return ErrorOf(unlink(path.c_str()));
}

int RealDisk::RemoveDirectory(const std::string& path) {
    return ErrorOf(rmdir(path.c_str()));
}

int RealDisk::ListDirectory(const std::string& path, Status& directory,
                            std::vector<Entry>& entries) {
    DIR* listing = opendir(path.c_str());
    if (!listing) return errno;
    // The status of what was opened, not of whatever the path names by now.
    struct stat status;
    if (fstat(dirfd(listing), &status) != 0) {
        int error = errno;
        closedir(listing);
        return error;
    }
    directory = StatusOf(status);
    int error = 0;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(listing);
        if (!entry) {
            error = errno;
            break;
        }
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({name, entry->d_type == DT_REG});
    }
    closedir(listing);
    return error;
}

int RealDisk::ReadFile(
    const std::string& path,
    const std::function<void(const char* data, std::size_t size)>& consume) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Left uninitialised: clearing 64 KiB for every file read would cost a
    // no-op build more than the reading itself.
    std::unique_ptr<char[]> buffer(new char[READ_PIECE_SIZE]);
    ssize_t count;
    while ((count = ReadSome(fd, buffer.get(), READ_PIECE_SIZE)) > 0)
        consume(buffer.get(), static_cast<std::size_t>(count));
    int error = count < 0 ? errno : 0;
    close(fd);
    return error;
}

int RealDisk::WriteFile(const std::string& path, const std::string& text,
                        int mode) {
    int fd = CreateOrTruncate(path, mode);
    if (fd < 0) return errno;
    bool written = WriteAll(fd, text.data(), text.size());
    int error = written ? 0 : errno;
    // Some file systems only report a failed write when the file is closed.
    if (close(fd) != 0 && written) error = errno;
    return error;
}

int RealDisk::AppendFile(const std::string& path, const std::string& text) {
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    bool written = WriteAll(fd, text.data(), text.size());
    int error = written ? 0 : errno;
    if (close(fd) != 0 && written) error = errno;
    return error;
}

// A read error is a failure too: it would otherwise leave a truncated copy
// that looks complete.
int RealDisk::Copy(const std::string& from, const std::string& to, int mode,
                   CopyStage& stage) {
    int input = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        stage = OPEN_INPUT;
        return errno;
    }
    int output = CreateOrTruncate(to, mode);
    if (output < 0) {
        int error = errno;
        close(input);
        stage = OPEN_OUTPUT;
        return error;
    }
    stage = COPIED;
    char buffer[COPY_CHUNK_SIZE];
    ssize_t count;
    while ((count = ReadSome(input, buffer, sizeof buffer)) > 0) {
        if (!WriteAll(output, buffer, static_cast<std::size_t>(count))) {
            stage = WRITE_OUTPUT;
            break;
        }
    }
    if (count < 0) stage = READ_INPUT;
    int error = stage == COPIED ? 0 : errno;
    close(input);
    // Some file systems only report a failed write when the file is closed.
    if (close(output) != 0 && stage == COPIED) {
        stage = WRITE_OUTPUT;
        error = errno;
    }
    return error;
}

int RealDisk::Rename(const std::string& from, const std::string& to) {
    return ErrorOf(rename(from.c_str(), to.c_str()));
}

int RealDisk::MakeSymbolicLink(const std::string& target,
                               const std::string& path) {
    return ErrorOf(symlink(target.c_str(), path.c_str()));
}

int RealDisk::ReadLink(const std::string& path, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(length));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int RealDisk::SetMode(const std::string& path, unsigned mode) {
    return ErrorOf(chmod(path.c_str(), static_cast<mode_t>(mode)));
}

std::string RealDisk::RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string result = real;
    std::free(real);
    return result;
}

Timestamp RealDisk::Now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// A file without a name, made in the project root and gone when closed,
// carries the file system's own time; the directory does not change. Where
// such files cannot be made, the kernel's coarse clock, from which local
// file systems take their times, is rounded down to whole seconds and taken
// two seconds back: never later than what a file system with times in steps
// of two seconds gives.
Timestamp RealDisk::FileTime() {
    int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat status;
        bool stated = fstat(fd, &status) == 0;
        close(fd);
        if (stated) return Nanoseconds(status.st_mtim);
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const Timestamp SECOND = 1000000000u;
    Timestamp seconds = static_cast<Timestamp>(now.tv_sec);
    return seconds > 2 ? (seconds - 2) * SECOND : 0;
}

}  // namespace kivbuild
