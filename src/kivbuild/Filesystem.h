#ifndef KIVBUILD_FILESYSTEM_H
#define KIVBUILD_FILESYSTEM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivbuild/Disk.h"
#include "kivbuild/Fingerprint.h"

namespace kivbuild {

// Every file-system operation of the program. Paths use "/" and are
// relative to the project root, the working directory of the run. What
// touches the project tree goes to the disk in use (UseDisk), the real one
// unless a test put a stand-in in its place.
class Filesystem {
public:
    Filesystem() = delete;

    // Sends every later operation on the project tree to disk (the real
    // one for null) and returns the disk used before. What the stat cache
    // knew is dropped.
    static Disk* UseDisk(Disk* disk);

    // What the operations keep for one run of the program: what the stat
    // cache saw, the files Delete refuses and the refusals named so far.
    struct RunState {
        bool caching = false;
        // Which stat cache is caching, one number for each.
        std::uint64_t cache = 0;
        std::unordered_map<std::string, Disk::Status> statuses;
        // By device and inode, with the path each was kept under.
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> kept;
        std::set<std::string> refused;
    };
    // Keeps every later operation's state in state (the program's own for
    // null) and returns the one used before.
    static RunState* UseRunState(RunState* state);

    static bool Exists(const std::string& path);
    // path without "." components and repeated slashes, the one spelling
    // under which the stat cache knows it ("./src//a.h" is "src/a.h").
    static std::string PlainSpelling(const std::string& path);
    // The same, without a copy: path itself when it is spelt plainly, else
    // the plain spelling put in storage.
    static const std::string& PlainSpelling(const std::string& path,
                                            std::string& storage);
    // What a stat of path tells (links followed), from the stat cache while
    // one lives.
    static Disk::Status GetStatus(const std::string& path);
    // Creates the directory and every missing ancestor; a failure is named
    // with its reason on standard error, and what needs the directory fails
    // later.
    static void MakeDirectory(std::string path);
    static void MakeContainingDirectory(std::string path);
    // Whether path lies below the project root: relative, not climbing
    // above the root through "..", and where its directory exists, below
    // the root also after following symbolic links. bin, lib, build and
    // include may be links the user made; what lies in them counts as inside.
    static bool IsInsideProject(std::string path);
    // Whether path, once the symbolic links on the way to its last component
    // are followed, lies in directory (or is it).
    static bool LiesIn(std::string path, std::string directory);
    // From now on Delete refuses the files at these paths (the same device
    // and inode), under whatever name; replaces the files kept before.
    static void KeepFiles(const std::vector<std::string>& paths);
    // Removes a file, or a symbolic link but never what it points to, then
    // every containing directory left empty; true unless something is left
    // at path. Refuses, naming path and reason on standard error, a path
    // outside the project, one through a symbolic link to a directory other
    // than bin, lib, build and include themselves, and a kept file.
    static bool Delete(std::string path);
    // As Delete, for a file kivbuild made: refuses in addition a path that
    // lies in src/, under whatever name it is reached, where only the user's
    // own files are.
    static bool DeleteOutput(std::string path);
    // Removes a file and nothing else: what a failed step leaves behind
    // goes without taking the directories that later steps write into.
    static void Remove(std::string path);
    // Removes an empty directory, then every ancestor left empty, within the
    // project root and never the root itself or through a directory link.
    static void RemoveDirectory(std::string path);
    // Removes a file, or a directory with everything below it, then every
    // containing directory left empty. Symbolic links are removed, never
    // followed.
    static void DeleteTree(std::string path);
    // Appends dir and every directory below it, parents first. False when a
    // directory could not be listed, each named with the system's reason on
    // standard error.
    static bool GetDirectoryTree(std::vector<std::string>& out,
                                 std::string dir);
    // The names of the files directly in dir (symbolic links to files
    // included, directories not), in byte-wise order; false, with the
    // system's reason, when dir cannot be listed.
    static bool ListFiles(std::string dir, std::vector<std::string>& names,
                          std::string& reason);
    // Whether dir or a directory below it holds an entry called name. A
    // directory that cannot be listed is passed over, without a message.
    static bool TreeHolds(std::string dir, const std::string& name);
    // Creates a missing destination with mode, less the umask. Throws
    // std::runtime_error when either side cannot be opened or written,
    // after a line on standard error naming the path and the system's reason.
    static void Copy(std::string from, std::string to, int mode = 0666);
    // True when both files exist and hold the same bytes.
    static bool SameContents(std::string a, std::string b);
    // Writes text to path, creating (with mode, less the umask) or truncating
    // it; false on failure, with the system's reason.
    static bool WriteFile(std::string path, const std::string& text,
                          std::string& reason, int mode = 0666);
    // Writes text to a temporary file beside path ("<path>.tmp"), then
    // renames it over path, so that a reader finds the old contents or the
    // new, never a part of them; false, with path untouched and no temporary
    // file left, on failure.
    static bool WriteFileAtomically(std::string path, const std::string& text);
    // The temporary file WriteFileAtomically uses for path.
    static std::string TemporaryFileFor(const std::string& path);
    // Adds text at the end of path (creating it) in one write, so that a
    // run killed meanwhile leaves at most the end of it cut short; false on
    // failure.
    static bool AppendToFile(std::string path, const std::string& text);
    // Reads the whole file into text; false when it cannot be read.
    static bool ReadFile(std::string path, std::string& text);
    // Hands the file's bytes to consume piece by piece, so that a file of
    // any size is read in bounded memory; false when it cannot be opened or
    // read to its end.
    static bool ReadFilePieces(
        std::string path,
        const std::function<void(const char* data, std::size_t size)>& consume);
    // Makes a relative symbolic link at path pointing to target, replacing
    // whatever was at path; false on failure, with the system's reason.
    static bool MakeSymbolicLink(std::string target, std::string path,
                                 std::string& reason);
    // Where the symbolic link at path points; false when path is not one.
    static bool ReadSymbolicLink(std::string path, std::string& target);
    static Timestamp GetTimestamp(const std::string& path);
    // What a stat tells of path's contents (GetStatus); false when nothing
    // is there.
    static bool GetFingerprint(const std::string& path,
                               Fingerprint& fingerprint);
    // The current time by the clock of the disk, on the scale of
    // GetTimestamp.
    static Timestamp Now();
    // The time the project's file system gives a file written now
    // (Disk::FileTime).
    static Timestamp FileSystemTime();
    // Takes the advisory lock of the project (on the working directory
    // itself, so no file is left behind) for the rest of the process; the
    // tools it starts do not hold it. False, without waiting, when wait is
    // false and another process holds it. Where the directory cannot be
    // locked at all the answer is true: the run goes on unguarded.
    static bool LockProjectDirectory(bool wait);
    // Lets everyone who may read the file also execute it; false on failure.
    static bool MakeExecutable(std::string path);
    // The absolute path of the working directory, "" when it cannot be told.
    static std::string GetWorkingDirectory();
    // Makes path (absolute) the working directory, and PWD with it; false,
    // with the system's reason, when it cannot.
    static bool ChangeDirectory(const std::string& path, std::string& reason);
    // The working directory as the compiler names it in debug information:
    // $PWD while that names the same directory (a shell keeps the path it
    // went through, symbolic links and all), otherwise the absolute path.
    static std::string GetCompilersWorkingDirectory();

    // While an object of this class lives, GetStatus, Exists and
    // GetTimestamp look at each path once and answer again from what they
    // saw: a no-op build of a large project would otherwise read every
    // header's time once for every module that includes it. What this class
    // changes (writes, deletes, copies, links, directories made or removed)
    // it forgets by itself; whatever changes a path otherwise, above all a
    // child such as the compiler, must be followed by Forget(path) before
    // the path is asked about again. "./src/a.h", "src//a.h" and "src/a.h" are
    // one path here; a path ending in "/" or "/." is never remembered. One at a
    // time.
    class StatCache {
    public:
        StatCache();
        ~StatCache();
        StatCache(const StatCache&) = delete;
        StatCache& operator=(const StatCache&) = delete;
    };
    // Drops what the cache knows of path, so that the next question reads
    // the file system again; nothing happens while no cache lives.
    static void Forget(std::string path);
    // Room in the living cache for about count paths, made at once rather
    // than grown step by step; nothing happens while no cache lives.
    static void ReserveStatCache(std::size_t count);
    // The number of the stat cache that lives now, one of its own for each,
    // or 0: answers found while it lives stand while it lives.
    static std::uint64_t CacheNumber();
    // A new empty directory of this process's own in the system's temporary
    // directory (TMPDIR, else /tmp), its name beginning with prefix; "" when
    // none can be made.
    static std::string MakeTemporaryDirectory(
        const std::string& prefix = "kivbuild-cpp");
    // Removes the files in a directory of MakeTemporaryDirectory, then the
    // directory itself; never its ancestors.
    static void RemoveTemporaryDirectory(std::string path);

    // Sends descriptor 2 into a fresh (truncated) file; false, with the
    // system's reason and standard error left alone, when it cannot be opened.
    static bool RedirectStderrToFile(std::string path, std::string& reason);
    // Puts the previous standard error back; -1 when not redirected.
    static int RestoreStderr();
    static bool IsStderrRedirected();
    // Writes text on the console's standard error, also while descriptor 2
    // goes into the log, for what the user must see at once.
    static void WriteConsoleError(const std::string& text);

    // Whether standard output is a terminal, and how wide it is (80 when
    // it cannot tell).
    static bool IsStdoutTerminal();
    // Whether the console's standard error (also while descriptor 2 goes
    // into the log) is a terminal.
    static bool IsConsoleErrorTerminal();
    static int TerminalWidth();

    // A duplicate of the former descriptor 2 while redirected, else -1.
    static int mStderrBackup;

private:
    // Deletes path unless refusal says why not, which is then named once.
    static bool DeleteUnless(const std::string& path,
                             const std::string& refusal);
};

}  // namespace kivbuild

#endif
