#include "kivbuild/Distribution.h"

#include <iostream>
#include <stdexcept>

#include "kivbuild/Filesystem.h"
#include "kivbuild/InstallScript.h"
#include "kivbuild/Process.h"

namespace kivbuild {

namespace {

const std::string SOURCE_DIRECTORY = "sourcedist";
const std::string BINARY_DIRECTORY = "bindist";
// What a build needs besides the tool itself.
const char* const SOURCE_PATHS[] = {"src", "KivBuildfile"};
const char* const TAR_PROGRAM = "tar";

// Packs members, paths relative to directory, into the gzipped archive; an
// archive that tar could not finish is removed.
bool Pack(const std::string& archive, const std::string& directory,
          const std::vector<std::string>& members) {
    std::cout << "Writing '" << archive << "'" << std::endl;
    // "--" keeps a project name that begins with "-" a member name.
    std::vector<std::string> args = {"-czf", archive, "-C", directory, "--"};
    args.insert(args.end(), members.begin(), members.end());
    Process tar;
    tar.Run(TAR_PROGRAM, args, false);
    if (tar.Wait() == 0) return true;
    Filesystem::Delete(archive);
    std::cerr << "Could not write file: " << archive << std::endl;
    return false;
}

// Throws like Filesystem::Copy when a file or link cannot be made.
void CopyInto(const std::string& tree, const InstallScript::File& file) {
    std::string copy = tree + "/" + file.path;
    std::cout << "Writing '" << copy << "'" << std::endl;
    Filesystem::MakeContainingDirectory(copy);
    std::string reason;
    if (!file.linkTarget.empty()) {
        if (Filesystem::MakeSymbolicLink(file.linkTarget, copy, reason)) return;
        std::cerr << "Cannot make link " << copy << ": " << reason << std::endl;
        throw std::runtime_error("Distribution::MakeBinary(): link failed");
    }
    // The library link in lib/ is followed: the copy is the library itself.
    Filesystem::Copy(file.path, copy, file.executable ? 0777 : 0666);
}

}  // namespace

bool Distribution::MakeSource() {
    std::string name = ProjectName();
    // Packed from the parent directory, so that every member lies below a
    // directory named like the project.
    std::vector<std::string> members;
    for (const char* path : SOURCE_PATHS)
        if (Filesystem::Exists(path)) members.push_back(name + "/" + path);
    Filesystem::MakeDirectory(SOURCE_DIRECTORY);
    return Pack(SOURCE_DIRECTORY + "/" + name + "-src.tar.gz", "..", members);
}

bool Distribution::MakeBinary(const std::vector<Binary*>& targets) {
    std::string name = ProjectName();
    std::string tree = BINARY_DIRECTORY + "/" + name;
    std::string archive = tree + ".tar.gz";
    // Nothing of an earlier distribution may linger in the new one.
    Filesystem::DeleteTree(tree);
    Filesystem::Delete(archive);
    Filesystem::MakeDirectory(tree);
    std::vector<InstallScript::File> files = InstallScript::FilesOf(targets);
    for (const InstallScript::File& file : files) CopyInto(tree, file);
    return InstallScript(name, files).Write(tree) &&
           Pack(archive, BINARY_DIRECTORY, {name});
}

bool Distribution::Clean() {
    bool result = true;
    for (const std::string& path : {std::string(InstallScript::INSTALL_FILE),
                                    std::string(InstallScript::UNINSTALL_FILE),
                                    SOURCE_DIRECTORY, BINARY_DIRECTORY}) {
        if (!Filesystem::Exists(path)) continue;
        std::cout << "Deleting '" << path << "'" << std::endl;
        Filesystem::DeleteTree(path);
        if (Filesystem::Exists(path)) {
            std::cerr << "Could not delete file: " << path << std::endl;
            result = false;
        }
    }
    return result;
}

std::string Distribution::ProjectName() {
    std::string directory = Filesystem::GetWorkingDirectory();
    return directory.substr(directory.rfind('/') + 1);
}

}  // namespace kivbuild
