/*
 * Keeps a file system in memory, as a sorted map from physical path to node, and acts as the
 * program's disk while the object lives. An operation turns its path into a key with Resolve or
 * PlaceFor, works on the node behind it and, where it can fail, mostly returns 0 or an errno
 * value. Time stands still until Tick moves it, so changes between two ticks carry equal stamps.
 * Errors set with Fail come before the lookup of that path in the operations that heed them; the
 * calls that prepare files for a test pass them by.
 */
#include "VirtualFileSystem.h"

#include <errno.h>

#include <algorithm>
#include <deque>

#include "kivbuild/Filesystem.h"

namespace kivbuild_test {

using kivbuild::Filesystem;
using kivbuild::Timestamp;

namespace {

// Timestamps count nanoseconds.
const Timestamp SECOND = 1000000000u;
// The clock starts at a plausible time, 2023-11-14 22:13:20 UTC.
const Timestamp START = 1700000000u * SECOND;
// As Linux's MAXSYMLINKS.
const int MOST_LINKS = 40;
const std::size_t READ_PIECE_SIZE = 65536;

// Empty and "." parts are dropped while ".." is kept: "/a//./b/../c/" gives a, b, .. and c.
std::deque<std::string> PartsOf(const std::string& path) {
    std::deque<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        // The last part has no slash behind it. Taking the end of the path instead moves start
        // past the end, which stops the loop.
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

// The root is its own parent, so ".." cannot climb above it. The parent of "/project/src" is
// "/project", that of "/project" is "/".
std::string ParentOf(const std::string& physical) {
    std::string::size_type slash = physical.rfind('/');
    return slash == 0 ? "/" : physical.substr(0, slash);
}

std::string Join(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// A final "/" or "/." asks for a directory.
bool AsksForDirectory(const std::string& path) {
    // This has to be asked of the path as given, because PartsOf loses the ending.
    return !path.empty() && (path.back() == '/' ||
                             (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0));
}

// The path from the root with "." parts and repeated slashes gone; ".."
// stays, as it may follow a link.
std::string Lexical(const std::string& path) {
    // The result is the key for Fail, so "build//./a.o" and "/project/build/a.o" name the same
    // failure. Links are not followed: the failure belongs to the name, not to the file behind it.
    std::string absolute =
        path.empty() || path[0] != '/' ? std::string(VirtualFileSystem::ROOT) + "/" + path : path;
    std::string joined;
    for (const std::string& part : PartsOf(absolute)) joined += "/" + part;
    return joined.empty() ? "/" : joined;
}

}  // namespace

const char* const VirtualFileSystem::ROOT = "/project";

VirtualFileSystem::VirtualFileSystem() : mNow(START) {
    mNodes["/"] = NewNode(Status::DIRECTORY, 0755);
    MakeDirectories(ROOT);
    // The program's file access comes here from now on, so the root and the project directory are
    // made first. The disk that was in use is kept for the destructor; nested objects must end in
    // reverse order.
    mPrevious = Filesystem::UseDisk(this);
}

VirtualFileSystem::~VirtualFileSystem() { Filesystem::UseDisk(mPrevious); }

Timestamp VirtualFileSystem::Tick() { return mNow += SECOND; }

VirtualFileSystem::NodePtr VirtualFileSystem::NewNode(Status::Type type, unsigned mode) {
    NodePtr node = std::make_shared<Node>();
    node->type = type;
    node->modified = node->changed = mNow;
    // Numbers are not used again, so a file that is removed and then created anew can be told from
    // the old one.
    node->inode = mNextInode++;
    node->mode = mode & ~mUmask;
    return node;
}

VirtualFileSystem::NodePtr VirtualFileSystem::Find(const std::string& physical) const {
    auto found = mNodes.find(physical);
    return found == mNodes.end() ? nullptr : found->second;
}

// Walks the path with current as the physical place reached and rest as the parts still to come.
// On success physical is the key of an existing node. When only the last part is missing, the
// result is ENOENT but physical holds the place where it would go, and PlaceFor, Put and Rename
// use that to create it. With any other error physical stays empty.
int VirtualFileSystem::Resolve(const std::string& path, bool followLast,
                               std::string& physical) const {
    physical.clear();
    if (path.empty()) return ENOENT;
    bool wantsDirectory = AsksForDirectory(path);
    // "link/" means the directory behind the link, even for a caller that wants the link itself.
    followLast = followLast || wantsDirectory;
    std::deque<std::string> rest = PartsOf(path);
    // Relative paths start at the project, whatever the real working directory is.
    std::string current = path[0] == '/' ? "/" : ROOT;
    int links = 0;
    while (!rest.empty()) {
        std::string part = rest.front();
        rest.pop_front();
        if (part == "..") {
            // Links before this part are already resolved, so ".." leaves the target's directory:
            // with l pointing to /data/x, "l/.." is /data and not /project.
            current = ParentOf(current);
            continue;
        }
        std::string candidate = Join(current, part);
        NodePtr node = Find(candidate);
        if (!node) {
            // A missing directory on the way leaves no place for the file, so physical stays
            // empty.
            if (!rest.empty()) return ENOENT;
            physical = candidate;
            return ENOENT;
        }
        // A link in the middle of a path is followed in every case; followLast decides about the
        // last part only.
        if (node->type == Status::LINK && (followLast || !rest.empty())) {
            // A link that leads back to itself would otherwise never end; the 41st link followed
            // gives ELOOP.
            if (++links > MOST_LINKS) return ELOOP;
            std::deque<std::string> target = PartsOf(node->data);
            // The target's parts go before the rest, and current has not moved, so a relative
            // target counts from the link's directory. With /project/lib pointing to ../ext,
            // "lib/a.h" goes on as "..", "ext", "a.h" and ends at /ext/a.h.
            rest.insert(rest.begin(), target.begin(), target.end());
            if (!node->data.empty() && node->data[0] == '/') current = "/";
            continue;
        }
        // A file can be neither passed through nor named with a final slash.
        if (node->type != Status::DIRECTORY && (!rest.empty() || wantsDirectory)) return ENOTDIR;
        current = candidate;
    }
    physical = current;
    return 0;
}

// Finds the key for a new name. The last link is not followed, so even a link without a target
// occupies its name and gives EEXIST. ENOENT turns into 0 when only the name itself is missing.
int VirtualFileSystem::PlaceFor(const std::string& path, std::string& physical) const {
    int error = Resolve(path, false, physical);
    if (error == 0) return EEXIST;
    return physical.empty() ? error : 0;
}

// A directory's times change when a name in it comes or goes, not when one of its files is
// rewritten.
void VirtualFileSystem::Touch(const std::string& physical) {
    if (NodePtr parent = Find(ParentOf(physical))) parent->modified = parent->changed = mNow;
}

bool VirtualFileSystem::Failing(const std::string& path) const {
    return mFailing.count(Lexical(path)) > 0;
}

kivbuild::Disk::Status VirtualFileSystem::StatusOf(const NodePtr& node) const {
    Status status;
    status.type = node->type;
    status.modified = node->modified;
    status.changed = node->changed;
    status.size = node->type == Status::DIRECTORY ? 4096 : node->data.size();
    status.inode = node->inode;
    // All nodes share one device, so the inode alone tells files apart, and two hard links show
    // the same one.
    status.device = 42;
    status.mode = node->mode;
    return status;
}

kivbuild::Disk::Status VirtualFileSystem::Stat(const std::string& path) {
    // Lookups of missing paths are counted too. Any error gives a default Status, and failures set
    // with Fail are not considered here.
    ++mStats;
    std::string physical;
    if (Resolve(path, true, physical) != 0) return Status();
    return StatusOf(Find(physical));
}

kivbuild::Disk::Status VirtualFileSystem::LinkStat(const std::string& path) {
    ++mStats;
    std::string physical;
    if (Resolve(path, false, physical) != 0) return Status();
    return StatusOf(Find(physical));
}

int VirtualFileSystem::MakeDirectory(const std::string& path) {
    // The lookup with [] would add an entry for an unknown path, so Failing is asked first.
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    int error = PlaceFor(path, physical);
    if (error != 0) return error;
    mNodes[physical] = NewNode(Status::DIRECTORY, 0777);
    Touch(physical);
    return 0;
}

int VirtualFileSystem::RemoveFile(const std::string& path) {
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    int error = Resolve(path, false, physical);
    if (error != 0) return error;
    // The last link was not followed, so a link to a directory is removed like a file.
    if (Find(physical)->type == Status::DIRECTORY) return EISDIR;
    mNodes.erase(physical);
    Touch(physical);
    mRemoved.push_back(path);
    return 0;
}

int VirtualFileSystem::RemoveDirectory(const std::string& path) {
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    int error = Resolve(path, false, physical);
    if (error != 0) return error;
    if (Find(physical)->type != Status::DIRECTORY) return ENOTDIR;
    // The root and the project directory have to stay, since relative paths start there.
    if (physical == "/" || physical == ROOT) return EBUSY;
    auto next = mNodes.upper_bound(physical);
    if (next != mNodes.end() && next->first.compare(0, physical.size() + 1, physical + "/") == 0)
        return ENOTEMPTY;
    mNodes.erase(physical);
    Touch(physical);
    mRemoved.push_back(path);
    return 0;
}

int VirtualFileSystem::ListDirectory(const std::string& path, Status& directory,
                                     std::vector<Entry>& entries) {
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    int error = Resolve(path, true, physical);
    if (error != 0) return error;
    NodePtr node = Find(physical);
    if (node->type != Status::DIRECTORY) return ENOTDIR;
    directory = StatusOf(node);
    // The slash at the end keeps out neighbours such as "src2" when "src" is listed.
    std::string prefix = physical == "/" ? "/" : physical + "/";
    for (auto entry = mNodes.upper_bound(prefix);
         entry != mNodes.end() && entry->first.compare(0, prefix.size(), prefix) == 0; ++entry) {
        std::string name = entry->first.substr(prefix.size());
        // The range also covers everything deeper down. A slash left in the name marks such an
        // entry: for "src", "a.cpp" is listed and "sub/b.cpp" is not. The flag is true for plain
        // files only, so a link has false even when it points to a file.
        if (name.find('/') == std::string::npos)
            entries.push_back({name, entry->second->type == Status::FILE});
    }
    return 0;
}

int VirtualFileSystem::ReadFile(
    const std::string& path,
    const std::function<void(const char* data, std::size_t size)>& consume) {
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    int error = Resolve(path, true, physical);
    if (error != 0) return error;
    NodePtr node = Find(physical);
    if (node->type == Status::DIRECTORY) return EISDIR;
    mRead.push_back(path);
    const std::string& data = node->data;
    // Large files arrive in pieces, as from a real read: 100000 bytes come as 65536 and 34464. An
    // empty file gives no call at all.
    for (std::size_t at = 0; at < data.size(); at += READ_PIECE_SIZE)
        consume(data.data() + at, std::min(READ_PIECE_SIZE, data.size() - at));
    return 0;
}

// Writes through links: when a link's target is missing, the target is created and the link stays.
// The mode counts only for a new file; an existing one keeps its mode and inode.
int VirtualFileSystem::Put(const std::string& path, const std::string& text, int mode) {
    std::string physical;
    int error = Resolve(path, true, physical);
    if (error != 0 && physical.empty()) return error;
    NodePtr node = Find(physical);
    if (node && node->type == Status::DIRECTORY) return EISDIR;
    if (!node) {
        node = NewNode(Status::FILE, static_cast<unsigned>(mode));
        mNodes[physical] = node;
        Touch(physical);
    }
    // The node is changed in place, so every hard link to it shows the new text.
    node->data = text;
    node->modified = node->changed = mNow;
    return 0;
}

int VirtualFileSystem::WriteFile(const std::string& path, const std::string& text, int mode) {
    if (Failing(path)) return mFailing[Lexical(path)];
    int error = Put(path, text, mode);
    // Only successful writes are recorded, under the path as the caller gave it.
    if (error == 0) mWritten.push_back(path);
    return error;
}

int VirtualFileSystem::AppendFile(const std::string& path, const std::string& text) {
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    // The error is not needed here, as Put resolves the path again and reports it. A missing file
    // counts as empty, so appending creates it.
    Resolve(path, true, physical);
    NodePtr node = physical.empty() ? nullptr : Find(physical);
    int error = Put(path, (node ? node->data : "") + text, 0666);
    if (error == 0) mWritten.push_back(path);
    return error;
}

int VirtualFileSystem::Copy(const std::string& from, const std::string& to, int mode,
                            CopyStage& stage) {
    // The stage is set before each step, so after an error the caller knows which step failed.
    stage = OPEN_INPUT;
    std::string physical;
    int error = Failing(from) ? mFailing[Lexical(from)] : Resolve(from, true, physical);
    if (error != 0) return error;
    NodePtr input = Find(physical);
    stage = OPEN_OUTPUT;
    if (Failing(to)) return mFailing[Lexical(to)];
    // A directory opens for reading, and fails only when it is read.
    error = Put(to, input->type == Status::DIRECTORY ? "" : input->data, mode);
    if (error != 0) return error;
    // For a directory the empty output has been made by now and is recorded as written, although
    // the copy ends with EISDIR.
    stage = input->type == Status::DIRECTORY ? READ_INPUT : COPIED;
    mWritten.push_back(to);
    return stage == COPIED ? 0 : EISDIR;
}

int VirtualFileSystem::Rename(const std::string& from, const std::string& to) {
    if (Failing(from) || Failing(to)) return mFailing[Lexical(Failing(from) ? from : to)];
    std::string source, target;
    // The last link is not followed on either side, so a link is itself moved or replaced and its
    // target stays untouched.
    int error = Resolve(from, false, source);
    if (error != 0) return error;
    error = Resolve(to, false, target);
    // A missing target is fine as long as its directory exists; then target already holds the new
    // key.
    if (error != 0 && target.empty()) return error;
    NodePtr moved = Find(source);
    NodePtr replaced = Find(target);
    if (replaced && replaced->type == Status::DIRECTORY && moved->type != Status::DIRECTORY)
        return EISDIR;
    if (moved->type == Status::DIRECTORY) return EXDEV;  // not needed by the program
    mNodes.erase(source);
    // The same node goes under the new name, so inode, contents and modification time survive and
    // only the change time moves. A file that had this name loses it.
    mNodes[target] = moved;
    moved->changed = mNow;
    Touch(source);
    Touch(target);
    mWritten.push_back(to);
    return 0;
}

int VirtualFileSystem::MakeSymbolicLink(const std::string& target, const std::string& path) {
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    int error = PlaceFor(path, physical);
    if (error != 0) return error;
    NodePtr node = NewNode(Status::LINK, 0777);
    // NewNode has applied the umask, which does not count for links.
    node->mode = 0777;
    // The target is stored as given and need not exist.
    node->data = target;
    mNodes[physical] = node;
    Touch(physical);
    mWritten.push_back(path);
    return 0;
}

int VirtualFileSystem::ReadLink(const std::string& path, std::string& target) {
    if (Failing(path)) return mFailing[Lexical(path)];
    std::string physical;
    int error = Resolve(path, false, physical);
    if (error != 0) return error;
    NodePtr node = Find(physical);
    if (node->type != Status::LINK) return EINVAL;
    target = node->data;
    return 0;
}

int VirtualFileSystem::SetMode(const std::string& path, unsigned mode) {
    std::string physical;
    int error = Resolve(path, true, physical);
    if (error != 0) return error;
    NodePtr node = Find(physical);
    // The umask does not apply to an explicit mode. The contents are the same as before, so only
    // the change time moves.
    node->mode = mode & 07777;
    node->changed = mNow;
    return 0;
}

std::string VirtualFileSystem::RealPath(const std::string& path) {
    std::string physical;
    return Resolve(path, true, physical) == 0 ? physical : "";
}

Timestamp VirtualFileSystem::Now() { return mNow; }

Timestamp VirtualFileSystem::FileTime() { return mNow; }

void VirtualFileSystem::MakeDirectories(const std::string& path) {
    std::string physical;
    if (Resolve(path, true, physical) == 0) return;
    // The search starts before the last character, so a final slash is passed over: the parent of
    // "a/b/" is "a".
    std::string::size_type slash = path.find_last_of('/', path.size() - 2);
    if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash));
    if (PlaceFor(path, physical) == 0) mNodes[physical] = NewNode(Status::DIRECTORY, 0777);
}

// Prepares a file for a test. It ignores failures set with Fail and leaves no record, so the
// recorded writes are those made through the disk operations.
void VirtualFileSystem::Create(const std::string& path, const std::string& contents) {
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash));
    Put(path, contents, 0666);
}

void VirtualFileSystem::Link(const std::string& target, const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash));
    std::string physical;
    // A name that is already taken is left as it is.
    if (PlaceFor(path, physical) != 0) return;
    NodePtr node = NewNode(Status::LINK, 0777);
    node->mode = 0777;
    node->data = target;
    mNodes[physical] = node;
}

void VirtualFileSystem::HardLink(const std::string& existing, const std::string& path) {
    std::string source, physical;
    if (Resolve(existing, false, source) != 0 || PlaceFor(path, physical) != 0) return;
    NodePtr node = Find(source);
    if (!node) return;
    // One more name for the file: its link count, and so its change time.
    node->changed = mNow;
    // Both names now share one node: a write through one shows in the other, and removing one
    // leaves the other in place.
    mNodes[physical] = node;
}

void VirtualFileSystem::Remove(const std::string& path) {
    std::string physical;
    if (Resolve(path, false, physical) != 0) return;
    auto next = mNodes.upper_bound(physical);
    bool empty =
        next == mNodes.end() || next->first.compare(0, physical.size() + 1, physical + "/") != 0;
    if (empty) mNodes.erase(physical);
}

void VirtualFileSystem::SetTime(const std::string& path, Timestamp time) {
    std::string physical;
    // The change time stays, so a test can give a file an old modification time that its change
    // time contradicts.
    if (Resolve(path, true, physical) == 0) Find(physical)->modified = time;
}

std::string VirtualFileSystem::Contents(const std::string& path) const {
    std::string physical;
    // A missing file looks like an empty one here; Exists tells them apart.
    if (Resolve(path, true, physical) != 0) return "";
    return Find(physical)->data;
}

bool VirtualFileSystem::Exists(const std::string& path) const {
    std::string physical;
    // A link counts as existing even when its target does not.
    return Resolve(path, false, physical) == 0;
}

std::string VirtualFileSystem::LinkTarget(const std::string& path) const {
    std::string physical;
    if (Resolve(path, false, physical) != 0) return "";
    NodePtr node = Find(physical);
    return node->type == Status::LINK ? node->data : "";
}

void VirtualFileSystem::Fail(const std::string& path, int error) {
    mFailing[Lexical(path)] = error;
}

// Lists names relative to the project in the map's order, such as "src/" and then "src/a.cpp". The
// project directory itself is left out, and links carry no mark.
std::vector<std::string> VirtualFileSystem::Tree() const {
    std::vector<std::string> tree;
    std::string prefix = std::string(ROOT) + "/";
    for (const auto& node : mNodes)
        if (node.first.compare(0, prefix.size(), prefix) == 0)
            tree.push_back(node.first.substr(prefix.size()) +
                           (node.second->type == Status::DIRECTORY ? "/" : ""));
    return tree;
}

}  // namespace kivbuild_test
