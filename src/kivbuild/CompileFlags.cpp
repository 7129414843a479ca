#include "kivbuild/CompileFlags.h"

namespace kivbuild {

namespace {

void Append(std::vector<std::string>& list,
            const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

}  // namespace

void CompileFlags::Add(const CompileFlags& more) {
    Append(cflags, more.cflags);
    Append(cxxflags, more.cxxflags);
    Append(includeDirectories, more.includeDirectories);
}

// Published headers are named by their path below the directory they are
// found through, so the directories are compared as plain strings.
void CompileFlags::AddIncludeDirectory(const std::string& path) {
    std::string normal = !path.empty() && path[0] == '/' ? "/" : "";
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            normal += (normal.empty() || normal == "/" ? "" : "/") + part;
        start = slash + 1;
    }
    includeDirectories.push_back(normal.empty() ? "." : normal);
}

std::string CompileFlags::IncludeArgument(const std::string& directory) {
    if (directory == ".") return "-I.";
    return directory[0] == '/' ? "-I" + directory : "-I./" + directory;
}

}  // namespace kivbuild
