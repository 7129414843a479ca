#ifndef KIVBUILD_GRAPHVIZ_H
#define KIVBUILD_GRAPHVIZ_H

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivbuild {

class Binary;
class Buildable;
class Module;
class Package;

// The model as a Graphviz (DOT) digraph: every target, the packages and
// modules it links, the sub-packages and modules of those packages, and the
// project headers (files under src/) each module included when it was last
// compiled, as its dependency file records. Nothing is built for it; a
// module without a dependency file shows no headers.
class Graphviz {
public:
    // Adds the target and everything it links; items shared by several
    // targets appear once.
    void AddTarget(Binary* target);
    // An edge from target to a project library that it links (by name or
    // through -lNAME), both added as targets.
    void AddLibraryLink(Binary* target, Binary* library);
    void Write(std::ostream& out) const;

    // The node of a target, as AddTarget names it.
    static std::string TargetId(Binary* target);

    // The text as a DOT quoted string. File names may hold quotes and
    // backslashes, and a backslash would otherwise escape the character
    // after it.
    static std::string Quote(const std::string& text);

private:
    // The node of a package or module, added with its contents on first use.
    std::string AddItem(Buildable* item);
    void AddPackage(const std::string& id, Package* package);
    void AddModule(const std::string& id, Module* module);
    // False when the node was there already.
    bool AddNode(const std::string& id, const std::string& attributes);
    void AddEdge(const std::string& from, const std::string& to,
                 const std::string& attributes);

    std::set<std::string> mNodeIds;
    std::set<std::pair<std::string, std::string>> mEdgeKeys;
    std::vector<std::string> mNodes;
    std::vector<std::string> mEdges;
};

}  // namespace kivbuild

#endif
