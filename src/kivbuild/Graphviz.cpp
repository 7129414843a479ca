/*
 * Collects targets, packages, modules and headers as finished DOT statements, then writes them
 * out. AddTarget starts a walk that goes through AddItem into AddPackage or AddModule, and each
 * adds its node before it descends. AddNode's answer steers the walk: a node already there is not
 * descended into again, so shared items are expanded once. Nodes and edges keep the order in which
 * they were first added, and Write prints the nodes before the edges.
 */
#include "kivbuild/Graphviz.h"

#include "kivbuild/Binary.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Module.h"
#include "kivbuild/Package.h"

namespace kivbuild {

namespace {

// The slash at the end keeps a path such as srcs/a.h from counting as a project file.
const char* const PROJECT_DIRECTORY = "src/";

const char* TargetKind(const Binary& target) {
    if (target.IsStaticLibrary()) return "static_library";
    if (target.IsLibrary()) return "library";
    return target.IsNonKiv() ? "nonkiv_executable" : "executable";
}

// Two lines of a label; the line break stays outside the quoting, which
// would escape its backslash.
std::string QuoteLines(const std::string& first, const std::string& second) {
    std::string quotedFirst = Graphviz::Quote(first);
    // The closing quote goes here and the opening one of the second line below, so that both lines
    // form one quoted string.
    quotedFirst.pop_back();
    return quotedFirst + "\\n" + Graphviz::Quote(second).substr(1);
}

bool IsProjectFile(const std::string& path) {
    return path.compare(0, std::string(PROJECT_DIRECTORY).size(),
                        PROJECT_DIRECTORY) == 0;
}

}  // namespace

std::string Graphviz::TargetId(Binary* target) {
    return std::string(TargetKind(*target)) + " " + target->GetName();
}

void Graphviz::AddLibraryLink(Binary* target, Binary* library) {
    AddTarget(target);
    AddTarget(library);
    AddEdge(TargetId(target), TargetId(library), "label=links");
}

void Graphviz::AddTarget(Binary* target) {
    std::string id = TargetId(target);
    std::string label = QuoteLines(id, target->GetOutputFile());
    if (!AddNode(id, "label=" + label + ", shape=box3d")) return;
    Buildable* main = target->GetMainObject();
    // The main object goes first: AddEdge keeps the first edge between two nodes, so a later plain
    // edge to the same item can't displace the label.
    if (main) AddEdge(id, AddItem(main), "label=main");
    for (Buildable* item : target->GetObjectItems())
        AddEdge(id, AddItem(item), "");
}

void Graphviz::Write(std::ostream& out) const {
    out << "digraph kivbuild {\n";
    for (const std::string& node : mNodes) out << "    " << node << ";\n";
    for (const std::string& edge : mEdges) out << "    " << edge << ";\n";
    out << "}\n";
}

std::string Graphviz::Quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Graphviz::AddItem(Buildable* item) {
    if (Package* package = dynamic_cast<Package*>(item)) {
        std::string id = "package " + package->GetName();
        AddPackage(id, package);
        return id;
    }
    // An item must be a Package or a Module: what isn't the first is taken as the second.
    Module* module = dynamic_cast<Module*>(item);
    std::string id = "module " + module->GetName();
    AddModule(id, module);
    return id;
}

void Graphviz::AddPackage(const std::string& id, Package* package) {
    if (!AddNode(id, "label=" + Quote(package->GetName()) + ", shape=folder"))
        return;
    for (Buildable* child : package->GetChildren())
        AddEdge(id, AddItem(child), "");
}

void Graphviz::AddModule(const std::string& id, Module* module) {
    if (!AddNode(id, "label=" + Quote(module->GetName()) + ", shape=box"))
        return;
    std::vector<std::string> dependencies;
    Compiler::GetDependencies(dependencies, module->GetObjectFile());
    for (const std::string& path : dependencies) {
        // The module's own source is left out, as its box already stands for it.
        if (!IsProjectFile(path) || path == module->SourceFile()) continue;
        std::string header = "file " + path;
        // The result is ignored because a header that another module added still needs an edge
        // from this one.
        AddNode(header, "label=" + Quote(path) + ", shape=note");
        AddEdge(id, header, "");
    }
}

bool Graphviz::AddNode(const std::string& id, const std::string& attributes) {
    // Ids begin with the kind of node, so a package and a module of the same name stay two nodes.
    if (!mNodeIds.insert(id).second) return false;
    mNodes.push_back(Quote(id) + " [" + attributes + "]");
    return true;
}

// A target may name an item twice, or as main and again with include; the
// first edge stands for all of them.
void Graphviz::AddEdge(const std::string& from, const std::string& to,
                       const std::string& attributes) {
    if (!mEdgeKeys.insert({from, to}).second) return;
    std::string edge = Quote(from) + " -> " + Quote(to);
    if (!attributes.empty()) edge += " [" + attributes + "]";
    mEdges.push_back(edge);
}

}  // namespace kivbuild
