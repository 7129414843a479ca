/*
 * Turns a list of targets into two shell scripts and writes them as executable files. FilesOf
 * gathers each target's link outputs and published headers and drops repeated paths; that list is
 * what the constructor expects. InstallText and UninstallText join fixed pieces of shell with one
 * generated call per file, and the order of the pieces matters: CommonText sets the variables and
 * fail() that the functions use, and the calls follow the functions. Both scripts derive the same
 * record path from prefix and project name, which is how uninstall.sh finds the directories
 * install.sh made.
 */
#include "kivbuild/InstallScript.h"

#include <iostream>
#include <set>

#include "kivbuild/Binary.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Module.h"

namespace kivbuild {

const char* const InstallScript::INSTALL_FILE = "install.sh";
const char* const InstallScript::UNINSTALL_FILE = "uninstall.sh";

namespace {

const int SCRIPT_MODE = 0777;

// The shell text is held in raw strings delimited by SH, because the shell
// writes )" itself. The project's name reaches the scripts only as a quoted
// word (never in a comment, where a line break in it would start a command).
const char* const COMMON_TEXT = R"SH(
prefix=${1:-/usr/local}
record=$prefix/share/kivbuild/$name.dirs
newline='
'

fail() {
    printf '%s: %s\n' "$script" "$1" >&2
    exit 1
}

if [ $# -gt 1 ]; then
    fail "usage: $script [PREFIX]"
fi
# The record names one directory a line, and DESTDIR goes before PREFIX.
case $prefix in
*"$newline"*) fail "PREFIX must not hold a line break" ;;
/*) ;;
*) fail "PREFIX must be an absolute path: $prefix" ;;
esac
)SH";

// The raw string opens directly with "#!", because the system honours an interpreter line only in
// the first two bytes of a file.
const char* const INSTALL_HEAD = R"SH(#!/bin/sh
# Written by kivbuild: installs the programs, libraries and headers of the
# project into "$DESTDIR$PREFIX", PREFIX being the argument or /usr/local,
# and records every directory it creates for uninstall.sh.
#
# usage: install.sh [PREFIX]
set -e
)SH";

// make_directory calls itself for the parent before it makes the child, so created lists parents
// first: with only /opt present, /opt/app/bin adds /opt/app, then /opt/app/bin. The recursion ends
// at an existing directory or at "/", where DESTDIR itself is made but not recorded, so
// uninstall.sh leaves it.
const char* const INSTALL_FUNCTIONS = R"SH(
# Files come from the same paths below this script's directory.
here=$(dirname -- "$0")
created=

check_file() {
    if [ ! -f "$here/$1" ]; then
        fail "missing file $here/$1"
    fi
}

# Makes the directory $1 (below DESTDIR) and its missing parents, and
# remembers each one made.
make_directory() {
    if [ -d "$DESTDIR$1" ]; then
        return 0
    fi
    if [ "$1" = / ]; then
        mkdir -p -- "$DESTDIR" || fail "cannot create directory $DESTDIR"
        return 0
    fi
    make_directory "$(dirname -- "$1")"
    mkdir -- "$DESTDIR$1" || fail "cannot create directory $DESTDIR$1"
    created=$created$1$newline
}

# Copies the file $2 to the same path below PREFIX, with the mode $1. What
# was there is removed first, so that a running program or a link to
# another file is replaced, not written into.
install_file() {
    target=$DESTDIR$prefix/$2
    printf 'Installing %s\n' "$target"
    rm -f -- "$target" || fail "cannot replace $target"
    cp -- "$here/$2" "$target" || fail "cannot copy $here/$2 to $target"
    chmod -- "$1" "$target" || fail "cannot set the mode of $target"
}

# Makes $2, a path below PREFIX, a symbolic link whose contents are $1.
install_link() {
    target=$DESTDIR$prefix/$2
    printf 'Installing %s\n' "$target"
    rm -f -- "$target" || fail "cannot replace $target"
    ln -s -- "$1" "$target" || fail "cannot make the link $target"
}

)SH";

// Goes after the other make_directory calls and before the first copy, so the directories are on
// record even when a copy fails. Its own directory is made first and so is in created too. The
// ">>" keeps what an earlier installation recorded; a repeated one that makes no directory adds
// nothing.
const char* const RECORD_TEXT = R"SH(make_directory "$prefix/share/kivbuild"
printf '%s' "$created" >> "$DESTDIR$record" ||
    fail "cannot write $DESTDIR$record"
)SH";

const char* const UNINSTALL_HEAD = R"SH(#!/bin/sh
# Written by kivbuild: removes what install.sh installed below
# "$DESTDIR$PREFIX" (give the same PREFIX and DESTDIR), then the directories
# that install.sh recorded as made by it, deepest first, as far as they are
# empty.
#
# usage: uninstall.sh [PREFIX]
set -e
)SH";

// "-e" follows a link and is false for a dangling one, which is what a library's links are once
// the library before them in the list is gone; "-h" catches those. The loop puts each line before
// the earlier ones, which turns the record's parents-first order round. It reads from a
// redirection, not a pipe, which could run it in a subshell and lose directories.
const char* const UNINSTALL_FUNCTIONS = R"SH(
# Removes $1, a path below PREFIX, when it is there.
remove_file() {
    target=$DESTDIR$prefix/$1
    if [ -e "$target" ] || [ -h "$target" ]; then
        printf 'Removing %s\n' "$target"
        rm -f -- "$target" || fail "cannot remove $target"
    fi
}

# The recorded directories, deepest first, read before the record goes.
directories=
if [ -f "$DESTDIR$record" ]; then
    while IFS= read -r directory; do
        directories=$directory$newline$directories
    done < "$DESTDIR$record" || fail "cannot read $DESTDIR$record"
fi

)SH";

// The record goes first, or share/kivbuild would never be found empty. "set -f" and the line break
// as IFS keep "*" and blanks in a directory name from being expanded or split. "ls -A" counts
// hidden files as contents.
const char* const UNINSTALL_TAIL = R"SH(remove_file "share/kivbuild/$name.dirs"

set -f
IFS=$newline
for directory in $directories; do
    if [ -d "$DESTDIR$directory" ] &&
        [ -z "$(ls -A -- "$DESTDIR$directory")" ]; then
        printf 'Removing %s\n' "$DESTDIR$directory"
        rmdir -- "$DESTDIR$directory" ||
            fail "cannot remove directory $DESTDIR$directory"
    fi
done
)SH";

// The part of path before its last "/".
std::string DirectoryOf(const std::string& path) {
    // lib/libgreet.so gives lib. A path without "/" comes back whole, since rfind then returns
    // npos, so the paths need a directory part.
    return path.substr(0, path.rfind('/'));
}

// With an empty directory the name stays relative; a "/" before it would lead to the root of the
// file system.
std::string PathIn(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + "/" + name;
}

// Chooses the files by the kind of target and whether the link step lists links. The modes follow
// from the flag: 755 for a program or shared library, 644 for a static library and for the outputs
// after the first in the last branch. A program or static library must have at least one output,
// as front() is read directly.
void AddTargetFiles(Binary* target, std::vector<InstallScript::File>& files) {
    std::string name = target->GetName();
    Compiler::Link link = target->OutputLink();
    if (!target->IsLibrary()) {
        files.push_back({link.outputs.front(), true});
    } else if (target->IsStaticLibrary()) {
        files.push_back({link.outputs.front(), false});
    } else if (!link.links.empty()) {
        // The first name in lib/ leads to the library itself; the others
        // are links, as in lib/ after a build.
        files.push_back({link.links.front().path, true});
        for (size_t i = 1; i < link.links.size(); ++i)
            files.push_back({link.links[i].path, false, link.links[i].target});
    } else {
        // A Windows program finds its DLLs beside it, not in lib/.
        for (const std::string& output : link.outputs)
            files.push_back({output, output == link.outputs.front()});
    }
}

// A module that several targets share may be added once for each; FilesOf drops the repeats
// afterwards.
void AddPublishedHeaders(Binary* target,
                         std::vector<InstallScript::File>& files) {
    std::vector<Module*> modules;
    target->GetModules(modules);
    for (Module* module : modules)
        if (module->IsPublic() && !module->PublishedHeaderFile().empty())
            files.push_back({module->PublishedHeaderFile(), false});
}

// Keeps the first of each path, in order.
std::vector<InstallScript::File> WithoutRepeats(
    const std::vector<InstallScript::File>& files) {
    std::vector<InstallScript::File> unique;
    std::set<std::string> seen;
    // insert() tells whether the path is new. Only the path is compared, so a later entry with
    // another mode or link target is dropped as well. The vector keeps the order, which the set
    // alone would lose to sorting.
    for (const InstallScript::File& file : files)
        if (seen.insert(file.path).second) unique.push_back(file);
    return unique;
}

bool WriteScript(const std::string& path, const std::string& text) {
    std::cout << "Writing '" << path << "'" << std::endl;
    // An older script keeps its mode when it is rewritten.
    std::string reason;
    // The mode is set only after a successful write. Only WriteFile is handed reason, so the
    // message below can do without one.
    if (Filesystem::WriteFile(path, text, reason, SCRIPT_MODE) &&
        Filesystem::MakeExecutable(path))
        return true;
    std::cerr << "Could not write file: " << path
              << (reason.empty() ? "" : ": " + reason) << std::endl;
    return false;
}

}  // namespace

InstallScript::InstallScript(std::string projectName, std::vector<File> files)
    : mProjectName(projectName), mFiles(files) {}

std::vector<InstallScript::File> InstallScript::FilesOf(
    const std::vector<Binary*>& targets) {
    std::vector<File> files;
    for (Binary* target : targets) AddTargetFiles(target, files);
    for (Binary* target : targets) AddPublishedHeaders(target, files);
    return WithoutRepeats(files);
}

// Between single quotes the shell treats only the quote itself as special. Each one therefore
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// becomes '', which still counts as an argument.
std::string InstallScript::ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Parents are not listed on their own: include/greet/Greeter.h gives only include/greet, and
// make_directory in the script adds include when it is missing.
std::vector<std::string> InstallScript::Directories() const {
    std::vector<std::string> directories;
    std::set<std::string> seen;
    for (const File& file : mFiles) {
        std::string directory = DirectoryOf(file.path);
        if (seen.insert(directory).second) directories.push_back(directory);
    }
    return directories;
}

// script and name must be set before COMMON_TEXT, which uses them in fail() and in the record's
// path. The line break that opens COMMON_TEXT ends the name assignment.
std::string InstallScript::CommonText(const std::string& scriptName) const {
    return "\nscript=" + ShellQuoted(scriptName) +
           "\nname=" + ShellQuoted(mProjectName) + COMMON_TEXT;
}

std::string InstallScript::InstallText() const {
    std::string text =
        INSTALL_HEAD + CommonText(INSTALL_FILE) + INSTALL_FUNCTIONS;
    // All checks come before the first change, so a missing file stops the script with nothing
    // installed. Links are skipped, since the script creates them and copies nothing for them.
    for (const File& file : mFiles)
        if (file.linkTarget.empty())
            text += "check_file " + ShellQuoted(file.path) + "\n";
    // The two quoted parts join into one shell word: "$prefix"/'lib' becomes /usr/local/lib by
    // default.
    for (const std::string& directory : Directories())
        text += "make_directory \"$prefix\"/" + ShellQuoted(directory) + "\n";
    text += RECORD_TEXT;
    for (const File& file : mFiles)
        if (file.linkTarget.empty())
            text += std::string("install_file ") +
                    (file.executable ? "755 " : "644 ") +
                    ShellQuoted(file.path) + "\n";
        else
            text += "install_link " + ShellQuoted(file.linkTarget) + " " +
                    ShellQuoted(file.path) + "\n";
    return text;
}

std::string InstallScript::UninstallText() const {
    std::string text =
        UNINSTALL_HEAD + CommonText(UNINSTALL_FILE) + UNINSTALL_FUNCTIONS;
    for (const File& file : mFiles)
        text += "remove_file " + ShellQuoted(file.path) + "\n";
    // The tail comes last because a directory can go only after the files in it.
    return text + UNINSTALL_TAIL;
}

bool InstallScript::Write(const std::string& directory) const {
    return WriteScript(PathIn(directory, INSTALL_FILE), InstallText()) &&
           WriteScript(PathIn(directory, UNINSTALL_FILE), UninstallText());
}

}  // namespace kivbuild
