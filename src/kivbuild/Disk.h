#ifndef KIVBUILD_DISK_H
#define KIVBUILD_DISK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivbuild {

// Nanoseconds since the epoch; 0 for a path that does not exist, so a
// missing file is older than every existing one.
typedef std::uint64_t Timestamp;

// The file operations of the project tree, one system call's worth each,
// under Filesystem's rules (pruning, refusals, the stat cache): the real
// disk in a run, a stand-in in the tests. Paths are as Filesystem got them;
// a relative one is relative to the project root. Failures are answered
// with the system's error number (0 for success), so that Filesystem words
// every message the same way whichever disk is below it.
//
// What serves the program itself rather than the project tree stays outside:
// the log's descriptor, the terminal, the project lock, the working
// directory and the temporary directories of cpp's lists.
class Disk {
public:
    // What one stat tells about a path. A file whose time is 0 still exists.
    struct Status {
        enum Type { MISSING, FILE, DIRECTORY, LINK, OTHER };

        bool Exists() const { return type != MISSING; }

        Type type = MISSING;
        Timestamp modified = 0;
        Timestamp changed = 0;  // of the inode: a rename or chmod sets it too
        std::uint64_t size = 0;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;
        unsigned mode = 0;  // the permission bits, 07777
    };

    // Which part of a copy failed.
    enum CopyStage {
        COPIED,
        OPEN_INPUT,
        OPEN_OUTPUT,
        READ_INPUT,
        WRITE_OUTPUT
    };

    struct Entry {
        std::string name;
        // Only a hint: false also when the listing does not say.
        bool isFile = false;
    };

    virtual ~Disk();

    // Symbolic links followed; MISSING when nothing can be reached.
    virtual Status Stat(const std::string& path) = 0;
    // What is at path itself: a link's own status, not its target's.
    virtual Status LinkStat(const std::string& path) = 0;
    // One directory, whose parent must exist; permissions 0777 less the umask.
    virtual int MakeDirectory(const std::string& path) = 0;
    // A file or a link, never a directory.
    virtual int RemoveFile(const std::string& path) = 0;
    // An empty directory only.
    virtual int RemoveDirectory(const std::string& path) = 0;
    // The names in a directory, without "." and "..", in the listing's
    // order; the status of the directory itself tells which one was listed.
    // Entries read before an error are kept.
    virtual int ListDirectory(const std::string& path, Status& directory,
                              std::vector<Entry>& entries) = 0;
    // Hands the file's bytes over piece by piece.
    virtual int ReadFile(
        const std::string& path,
        const std::function<void(const char* data, std::size_t size)>&
            consume) = 0;
    // Creates (with mode, less the umask) or truncates path.
    virtual int WriteFile(const std::string& path, const std::string& text,
                          int mode) = 0;
    // Adds text at the end of path, created (0666 less the umask) if
    // missing, in one write.
    virtual int AppendFile(const std::string& path,
                           const std::string& text) = 0;
    // The bytes of from into to, created with mode or truncated; stage says
    // which side failed.
    virtual int Copy(const std::string& from, const std::string& to, int mode,
                     CopyStage& stage) = 0;
    // Replaces to, as one step.
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    virtual int MakeSymbolicLink(const std::string& target,
                                 const std::string& path) = 0;
    // Where the symbolic link at path points.
    virtual int ReadLink(const std::string& path, std::string& target) = 0;
    // Sets the permission bits.
    virtual int SetMode(const std::string& path, unsigned mode) = 0;
    // The absolute path with every link followed, "" when there is none.
    virtual std::string RealPath(const std::string& path) = 0;
    // The clock the files are stamped by.
    virtual Timestamp Now() = 0;
    // The time the file system of the project root gives a file written now:
    // its own clock at its own granularity (whole seconds on some), so that
    // a file changed later is never dated before it.
    virtual Timestamp FileTime() = 0;
};

}  // namespace kivbuild

#endif
