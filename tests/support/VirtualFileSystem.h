#ifndef KIVBUILD_TESTS_VIRTUALFILESYSTEM_H
#define KIVBUILD_TESTS_VIRTUALFILESYSTEM_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kivbuild/Disk.h"

namespace kivbuild_test {

// A disk in memory, for deciding tests that need no compiler: files,
// directories, symbolic and hard links with the error numbers of the real
// calls, and a clock that moves only when the test says so (Tick), so that
// "newer", "same time" and "in the future" are the test's choice. While it
// lives, every Filesystem operation on the project tree goes to it; the
// project root, the working directory, is /project.
//
// The helpers below (Create, Contents, ...) act behind the program's back,
// as an editor or a compiler would: a stat cache that lives meanwhile must
// be told with Filesystem::Forget.
class VirtualFileSystem : public kivbuild::Disk {
public:
    static const char* const ROOT;

    VirtualFileSystem();
    ~VirtualFileSystem() override;
    VirtualFileSystem(const VirtualFileSystem&) = delete;
    VirtualFileSystem& operator=(const VirtualFileSystem&) = delete;

    // Moves the clock on by one second and returns the new time.
    kivbuild::Timestamp Tick();
    kivbuild::Timestamp Time() const { return mNow; }

    // Writes a file (and the directories on its way), stamped with the
    // current time.
    void Create(const std::string& path, const std::string& contents);
    void MakeDirectories(const std::string& path);
    // A symbolic link at path (directories on its way made), as ln -s.
    void Link(const std::string& target, const std::string& path);
    // A second name of the file at existing, as ln.
    void HardLink(const std::string& existing, const std::string& path);
    // Removes the file or link at path, or the directory when it is empty.
    void Remove(const std::string& path);
    // Sets the modification time of what path leads to.
    void SetTime(const std::string& path, kivbuild::Timestamp time);
    // The bytes of the file path leads to; "" when there is none.
    std::string Contents(const std::string& path) const;
    // Whether anything is at path itself, a link too, dangling or not.
    bool Exists(const std::string& path) const;
    // What the symbolic link at path points to; "" when it is none.
    std::string LinkTarget(const std::string& path) const;
    // From now on every operation that would read, write or remove path
    // fails with error (an errno value).
    void Fail(const std::string& path, int error);
    // Every path under the root, sorted, directories ending in "/".
    std::vector<std::string> Tree() const;

    // What the program asked of the disk: paths as it gave them.
    std::vector<std::string> mRead;
    std::vector<std::string> mWritten;
    std::vector<std::string> mRemoved;
    std::size_t mStats = 0;

    Status Stat(const std::string& path) override;
    Status LinkStat(const std::string& path) override;
    int MakeDirectory(const std::string& path) override;
    int RemoveFile(const std::string& path) override;
    int RemoveDirectory(const std::string& path) override;
    int ListDirectory(const std::string& path, Status& directory,
                      std::vector<Entry>& entries) override;
    int ReadFile(const std::string& path,
                 const std::function<void(const char* data, std::size_t size)>& consume) override;
    int WriteFile(const std::string& path, const std::string& text, int mode) override;
    int AppendFile(const std::string& path, const std::string& text) override;
    int Copy(const std::string& from, const std::string& to, int mode, CopyStage& stage) override;
    int Rename(const std::string& from, const std::string& to) override;
    int MakeSymbolicLink(const std::string& target, const std::string& path) override;
    int ReadLink(const std::string& path, std::string& target) override;
    int SetMode(const std::string& path, unsigned mode) override;
    std::string RealPath(const std::string& path) override;
    kivbuild::Timestamp Now() override;
    kivbuild::Timestamp FileTime() override;

private:
    struct Node {
        Status::Type type = Status::FILE;
        std::string data;  // a file's bytes, a link's target
        kivbuild::Timestamp modified = 0;
        kivbuild::Timestamp changed = 0;
        std::uint64_t inode = 0;
        unsigned mode = 0;
    };
    typedef std::shared_ptr<Node> NodePtr;

    // Where path leads: 0 with the physical path (every link on the way
    // followed, the last one too when followLast) of what is there; ENOENT
    // with the physical path where it would be when only the last part is
    // missing; any other error, or ENOENT with physical empty, when the way
    // itself is broken.
    int Resolve(const std::string& path, bool followLast, std::string& physical) const;
    NodePtr Find(const std::string& physical) const;
    NodePtr NewNode(Status::Type type, unsigned mode);
    // Where a new entry for path goes: 0 when its directory exists and
    // nothing is at path itself.
    int PlaceFor(const std::string& path, std::string& physical) const;
    // Creates or truncates the file path leads to.
    int Put(const std::string& path, const std::string& text, int mode);
    void Touch(const std::string& physicalParentOf);
    bool Failing(const std::string& path) const;
    Status StatusOf(const NodePtr& node) const;

    std::map<std::string, NodePtr> mNodes;  // by physical path
    std::map<std::string, int> mFailing;
    kivbuild::Timestamp mNow;
    std::uint64_t mNextInode = 2;
    unsigned mUmask = 022;
    kivbuild::Disk* mPrevious;
};

}  // namespace kivbuild_test

#endif
