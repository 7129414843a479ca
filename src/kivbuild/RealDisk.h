/*
 * Declares the disk that works on the real file system behind the Disk interface, so that code
 * holding a Disk need not know which one it has. The class adds no fields of its own: a call gets
 * what it needs through its parameters and answers by its return value or through references such
 * as directory, entries and target.
 */
#ifndef KIVBUILD_REALDISK_H
#define KIVBUILD_REALDISK_H

#include "kivbuild/Disk.h"

namespace kivbuild {

// The disk of a run: each operation one or a few POSIX calls. Every file
// it opens is closed on exec, so no tool inherits one.
class RealDisk : public Disk {
public:
    Status Stat(const std::string& path) override;
    Status LinkStat(const std::string& path) override;
    int MakeDirectory(const std::string& path) override;
    int RemoveFile(const std::string& path) override;
    int RemoveDirectory(const std::string& path) override;
    int ListDirectory(const std::string& path, Status& directory,
                      std::vector<Entry>& entries) override;
    // The contents reach the caller through consume, which must go by size and not by a
    // terminating null.
    int ReadFile(const std::string& path,
                 const std::function<void(const char* data, std::size_t size)>&
                     consume) override;
    int WriteFile(const std::string& path, const std::string& text,
                  int mode) override;
    int AppendFile(const std::string& path, const std::string& text) override;
    int Copy(const std::string& from, const std::string& to, int mode,
             CopyStage& stage) override;
    int Rename(const std::string& from, const std::string& to) override;
    int MakeSymbolicLink(const std::string& target,
                         const std::string& path) override;
    int ReadLink(const std::string& path, std::string& target) override;
    int SetMode(const std::string& path, unsigned mode) override;
    std::string RealPath(const std::string& path) override;
    Timestamp Now() override;
    Timestamp FileTime() override;
};

}  // namespace kivbuild

#endif
