#ifndef KIVBUILD_INSTALLSCRIPT_H
#define KIVBUILD_INSTALLSCRIPT_H

#include <string>
#include <vector>

namespace kivbuild {

class Binary;

// The install.sh and uninstall.sh of a project: POSIX shell scripts that
// install the programs, libraries and published headers of the targets into
// "$DESTDIR$PREFIX" and remove them again. The scripts take each file from
// the same path below their own directory as below PREFIX, so they work in
// the project root and in a binary distribution alike.
//
// install.sh records every directory it creates in the file
// share/kivbuild/NAME.dirs below PREFIX (itself installed, and removed by
// uninstall.sh); uninstall.sh removes exactly those directories, deepest
// first, and only when they are empty. A directory that was there before
// the installation therefore always stays, even when it is left empty.
class InstallScript {
public:
    // A file to install, by its path below both the scripts' directory and
    // PREFIX: bin/app, lib/libgreet.so, include/greet/Greeter.h. With a
    // link target, a symbolic link to be made there instead, whose contents
    // are the target (lib/libgreet.so.1 to libgreet.so.1.0.2).
    struct File {
        std::string path;
        bool executable;
        std::string linkTarget = "";
    };

    static const char* const INSTALL_FILE;
    static const char* const UNINSTALL_FILE;

    InstallScript(std::string projectName, std::vector<File> files);

    // The programs and libraries of the targets (on ELF a library by its
    // link name in lib/, a versioned one by its full name with the other
    // two names as links; on Windows a DLL in bin/ and its import library
    // in lib/; a static library by its archive), then the published headers
    // of their public modules; each once.
    static std::vector<File> FilesOf(const std::vector<Binary*>& targets);

    std::string InstallText() const;
    std::string UninstallText() const;
    // Writes both scripts, executable, into directory ("" for the project
    // root), printing "Writing '<path>'" for each; false, with a message on
    // standard error, when one could not be written.
    bool Write(const std::string& directory) const;

    // text as one shell word that the shell takes literally, whatever
    // quotes, blanks or "$" it holds.
    static std::string ShellQuoted(const std::string& text);

private:
    // The start both scripts share: PREFIX, the record, fail().
    std::string CommonText(const std::string& scriptName) const;
    // The directories below PREFIX that hold the files, each once.
    std::vector<std::string> Directories() const;

    std::string mProjectName;
    std::vector<File> mFiles;
};

}  // namespace kivbuild

#endif
