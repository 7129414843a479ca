/*
 * Ties module names to files by the extensions a source or header may have. FirstExisting goes
 * from a name to a file on disk, and InDirectory goes the other way, from a directory's listing to
 * one Found for each name.
 */
#include "kivbuild/ModuleFiles.h"

#include <map>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    // The strict comparison refuses a file that is nothing but an extension, so a module name is
    // never empty.
    return text.size() > end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The extension of file among extensions, "" when it has none of them.
std::string ExtensionAmong(const std::string& file,
                           const std::vector<std::string>& extensions) {
    for (const std::string& extension : extensions)
        if (EndsWith(file, extension)) return extension;
    return "";
}

// Puts file into slot, or says which two files want it.
void Take(std::string& slot, const std::string& file,
          const std::string& directory, std::string& problem) {
    // The first file keeps the slot, and only the first clash is described.
    if (slot.empty())
        slot = file;
    else if (problem.empty())
        problem = "Files " + directory + "/" + slot + " and " + directory +
                  "/" + file + " would both belong to one module";
}

}  // namespace

const std::vector<std::string>& ModuleFiles::SourceExtensions() {
    // The order is a preference: FirstExisting takes P.cpp before P.cc.
    static const std::vector<std::string> extensions = {".cpp", ".cc", ".cxx",
                                                        ".c"};
    return extensions;
}

const std::vector<std::string>& ModuleFiles::HeaderExtensions() {
    static const std::vector<std::string> extensions = {".h", ".hpp", ".hh",
                                                        ".hxx"};
    return extensions;
}

bool ModuleFiles::IsCSource(const std::string& path) {
    return EndsWith(path, ".c");
}

std::string ModuleFiles::FirstExisting(
    const std::string& base, const std::vector<std::string>& extensions) {
    for (const std::string& extension : extensions)
        if (Filesystem::Exists(base + extension)) return base + extension;
    return "";
}

bool ModuleFiles::InDirectory(const std::string& directory,
                              std::vector<Found>& out, std::string& problem) {
    std::vector<std::string> files;
    std::string reason;
    if (!Filesystem::ListFiles(directory, files, reason)) {
        problem = "Cannot read directory " + directory + ": " + reason;
        return false;
    }
    std::map<std::string, Found> byName;
    for (const std::string& file : files) {
        if (file[0] == '.') continue;
        std::string source = ExtensionAmong(file, SourceExtensions());
        std::string header = ExtensionAmong(file, HeaderExtensions());
        if (source.empty() && header.empty()) continue;
        // One of the two is empty, so their sum is the file's extension: Foo.cpp has 7 - 4 = 3
        // characters of name, Foo.
        std::string name =
            file.substr(0, file.size() - (source + header).size());
        Found& found = byName[name];
        found.name = name;
        // A clash is noted in the entry itself; the function still answers true.
        Take(source.empty() ? found.header : found.source, file, directory,
             found.problem);
    }
    // The map hands the entries out sorted by name, whatever the order of the listing.
    for (auto& entry : byName) out.push_back(entry.second);
    return true;
}

}  // namespace kivbuild
