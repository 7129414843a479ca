// The real kivbuild binary with --graph: the model as a Graphviz digraph on
// standard output, read back with a small DOT reader and, where Graphviz is
// installed, with dot itself, while nothing is built.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::Lines;
using kivbuild_test::RunKivbuild;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;

namespace {

typedef std::vector<std::string> Strings;
typedef std::set<std::string> StringSet;

// A DOT text as Graphviz reads it: the label every node shows and the
// edges between them, written "from -> to" or "from -> to [label]" with
// the nodes' labels.
struct DotGraph {
    std::map<std::string, std::string> labels;  // by node ID
    StringSet edges;

    StringSet Labels() const {
        StringSet shown;
        for (const auto& node : labels) shown.insert(node.second);
        return shown;
    }
};

// Reads the subset of DOT that a digraph of node and edge statements with
// attribute lists uses, and throws on anything else, and on a node declared
// or an edge written twice. In a quoted ID only \"
// is an escape; a label then turns \\ into \ and \n into a line break.
class DotReader {
public:
    explicit DotReader(const std::string& text) : mText(text), mAt(0) {}

    DotGraph Read() {
        Expect("digraph");
        std::string token = Next();
        if (token != "{") Expect("{");
        std::vector<std::pair<std::string, std::string>> edges;
        std::map<std::pair<std::string, std::string>, std::string> edgeLabels;
        for (token = Next(); token != "}"; token = Next()) {
            std::string id = Id(token);
            std::map<std::string, std::string> attributes;
            if (Peek() == "->") {
                Next();
                std::string to = Id(Next());
                attributes = Attributes();
                edges.push_back({id, to});
                edgeLabels[{id, to}] = attributes["label"];
            } else {
                attributes = Attributes();
                if (!mGraph.labels.emplace(id, Shown(attributes["label"])).second)
                    throw std::runtime_error("node declared twice: " + id);
            }
            if (Peek() == ";") Next();
        }
        if (!Peek().empty()) throw std::runtime_error("text after the graph");
        for (const auto& edge : edges) {
            std::string label = edgeLabels[edge];
            if (!mGraph.edges
                     .insert(Label(edge.first) + " -> " + Label(edge.second) +
                             (label.empty() ? "" : " [" + label + "]"))
                     .second)
                throw std::runtime_error("edge written twice: " + edge.first + " -> " +
                                         edge.second);
        }
        return mGraph;
    }

private:
    std::string Next() {
        size_t end;
        std::string token = Scan(end);
        mAt = end;
        return token;
    }

    std::string Peek() const {
        size_t end;
        return Scan(end);
    }

    // The token at the reading position, and where it ends; "" at the end.
    std::string Scan(size_t& end) const {
        size_t at = mText.find_first_not_of(" \t\n", mAt);
        if (at == std::string::npos) {
            end = mText.size();
            return "";
        }
        if (mText[at] == '"') return Quoted(at, end);
        size_t length = 0;
        if (mText.compare(at, 2, "->") == 0)
            length = 2;
        else if (std::string("{}[]=;,").find(mText[at]) != std::string::npos)
            length = 1;
        else
            while (at + length < mText.size() &&
                   (std::isalnum(static_cast<unsigned char>(mText[at + length])) ||
                    mText[at + length] == '_'))
                ++length;
        if (length == 0) throw std::runtime_error("unexpected text " + mText.substr(at, 20));
        end = at + length;
        return mText.substr(at, length);
    }

    // Marks a quoted ID with a leading quote, so that "}" is not }. A
    // backslash before a backslash stays, so that the pair does not escape
    // the character after it.
    std::string Quoted(size_t at, size_t& end) const {
        std::string id = "\"";
        size_t i = at + 1;
        for (; i < mText.size() && mText[i] != '"'; ++i) {
            bool pair = mText[i] == '\\' && i + 1 < mText.size() &&
                        (mText[i + 1] == '"' || mText[i + 1] == '\\');
            if (pair && mText[i + 1] == '\\') id += '\\';
            id += pair ? mText[++i] : mText[i];
        }
        if (i == mText.size()) throw std::runtime_error("unterminated string");
        end = i + 1;
        return id;
    }

    static std::string Id(const std::string& token) {
        if (token.empty() || std::string("{}[]=;,-").find(token[0]) != std::string::npos)
            throw std::runtime_error("expected an ID, found '" + token + "'");
        return token[0] == '"' ? token.substr(1) : token;
    }

    std::map<std::string, std::string> Attributes() {
        std::map<std::string, std::string> attributes;
        if (Peek() != "[") return attributes;
        Next();
        for (std::string token = Next(); token != "]"; token = Next()) {
            if (token == ",") continue;
            std::string name = Id(token);
            Expect("=");
            attributes[name] = Id(Next());
        }
        return attributes;
    }

    static std::string Shown(const std::string& label) {
        std::string shown;
        for (size_t i = 0; i < label.size(); ++i) {
            if (label[i] == '\\' && i + 1 < label.size()) {
                ++i;
                shown += label[i] == 'n' ? '\n' : label[i];
            } else {
                shown += label[i];
            }
        }
        return shown;
    }

    std::string Label(const std::string& id) const {
        auto node = mGraph.labels.find(id);
        if (node == mGraph.labels.end()) throw std::runtime_error("edge to undeclared node " + id);
        return node->second;
    }

    void Expect(const std::string& token) {
        std::string found = Next();
        if (found != token) throw std::runtime_error("expected " + token + ", found " + found);
    }

    const std::string& mText;
    size_t mAt;
    DotGraph mGraph;
};

DotGraph ReadDot(const std::string& text) {
    try {
        return DotReader(text).Read();
    } catch (const std::runtime_error& error) {
        ADD_FAILURE() << "not a DOT digraph (" << error.what() << "):\n" << text;
        return DotGraph();
    }
}

// A library base made of the package util (with a module and a
// sub-package), and a program tool that names its own module as main and a
// module of util that base holds too, and links base. Nothing needs the kiv framework.
const char* const BUILDFILE =
    "package util\n"
    "{\n"
    "    module Strings { }\n"
    "    package text\n"
    "    {\n"
    "        module Format { }\n"
    "    }\n"
    "}\n"
    "package app\n"
    "{\n"
    "    module Main { }\n"
    "}\n"
    "library base\n"
    "{\n"
    "    main util;\n"
    "}\n"
    "nonkiv_executable tool\n"
    "{\n"
    "    include util::text::Format;\n"
    "    main app::Main;\n"
    "    ldflags \"-lbase\";\n"
    "}\n";

// Header names a build file never mentions; a graph has to quote them.
const std::string QUOTE_HEADER = "src/app/we\"ird.h";
const std::string BACKSLASH_HEADER = "src/app/back\\slash.h";

const std::string BASE = "library base\nbin/libbase.so";
const std::string TOOL = "nonkiv_executable tool\nbin/tool";

const StringSet HEADERS = {"src/util/Strings.h", "src/util/text/Format.h", "src/app/Main.h",
                           QUOTE_HEADER, BACKSLASH_HEADER};

const StringSet ALL_NODES = {BASE, "util",     "util::Strings", "util::text", "util::text::Format",
                             TOOL, "app::Main"};

const StringSet MODEL_EDGES = {
    BASE + " -> util [main]",
    "util -> util::Strings",
    "util -> util::text",
    "util::text -> util::text::Format",
    TOOL + " -> app::Main [main]",
    TOOL + " -> util::text::Format",
    TOOL + " -> " + BASE + " [links]",
};

const StringSet HEADER_EDGES = {
    "util::Strings -> src/util/Strings.h",
    "util::text::Format -> src/util/text/Format.h",
    "util::text::Format -> src/util/Strings.h",
    "app::Main -> src/app/Main.h",
    "app::Main -> src/util/text/Format.h",
    "app::Main -> src/util/Strings.h",
    "app::Main -> " + QUOTE_HEADER,
    "app::Main -> " + BACKSLASH_HEADER,
};

void WriteProject(const TempProject& project) {
    project.Write("src/KivBuildfile", BUILDFILE);
    project.Write("src/util/Strings.h",
                  "#ifndef UTIL_STRINGS_H\n#define UTIL_STRINGS_H\n"
                  "namespace util { int Length(const char* text); }\n#endif\n");
    project.Write("src/util/Strings.cpp",
                  "#include \"util/Strings.h\"\n#include <cstring>\n"
                  "int util::Length(const char* text) { return std::strlen(text); }\n");
    project.Write("src/util/text/Format.h",
                  "#ifndef UTIL_TEXT_FORMAT_H\n#define UTIL_TEXT_FORMAT_H\n"
                  "#include \"util/Strings.h\"\n"
                  "namespace util { namespace text { int Width(const char* text); } }\n#endif\n");
    project.Write("src/util/text/Format.cpp",
                  "#include \"util/text/Format.h\"\n"
                  "int util::text::Width(const char* text) { return Length(text) + 2; }\n");
    project.Write("src/app/Main.h", "// The program has no interface.\n");
    project.Write(QUOTE_HEADER, "#define QUOTED 1\n");
    project.Write(BACKSLASH_HEADER, "#define BACKSLASHED 2\n");
    project.Write(
        "src/app/Main.cpp",
        "#include \"app/Main.h\"\n"
        "#include \"util/text/Format.h\"\n"
        "#include <app/we\"ird.h>\n"
        "#include <app/back\\slash.h>\n"
        "#include <string>\n"
        "int main() { return util::text::Width(\"x\") - 3 + QUOTED * BACKSLASHED - 2; }\n");
}

StringSet Union(StringSet a, const StringSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Every file of the project with its modification time.
std::map<std::string, fs::file_time_type> Snapshot(const TempProject& project) {
    std::map<std::string, fs::file_time_type> files;
    for (const auto& entry : fs::recursive_directory_iterator(project.Path()))
        files[entry.path().string()] = fs::last_write_time(entry.path());
    return files;
}

class GraphEndToEnd : public testing::Test {
protected:
    void SetUp() override { WriteProject(mProject); }

    RunResult Run(const Strings& args) {
        return RunKivbuild(mProject.Path(), args, mTools.PathValue());
    }

    RunResult Build() {
        RunResult build = Run({});
        EXPECT_EQ(0, build.status) << build.out << mProject.Read("kivbuild.log");
        mTools.ClearLog();
        return build;
    }

    TempProject mProject{false};
    TempProject mToolHome{false};
    ToolWrappers mTools{mToolHome.Path()};
};

TEST_F(GraphEndToEnd, WithoutDependencyFilesShowsTargetsAndWhatTheyLink) {
    RunResult run = Run({"--graph"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    DotGraph graph = ReadDot(run.out);
    EXPECT_EQ(ALL_NODES, graph.Labels());
    EXPECT_EQ(MODEL_EDGES, graph.edges);
    // Naming bin/libbase.so and bin/tool needs the platform; nothing else
    // runs a tool.
    EXPECT_EQ(Strings{"c++ -dumpmachine"}, mTools.Calls("c++"));
    for (const char* made : {"bin", "lib", "build", "include", "kivbuild.log"})
        EXPECT_FALSE(mProject.Exists(made)) << made;
}

TEST_F(GraphEndToEnd, AfterABuildShowsTheProjectHeadersEachModuleIncluded) {
    Build();
    auto before = Snapshot(mProject);
    RunResult run = Run({"--graph"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    DotGraph graph = ReadDot(run.out);
    EXPECT_EQ(Union(ALL_NODES, HEADERS), graph.Labels());
    EXPECT_EQ(Union(MODEL_EDGES, HEADER_EDGES), graph.edges);
    EXPECT_EQ(Strings{"c++ -dumpmachine"}, mTools.Calls("c++"));
    EXPECT_EQ(before, Snapshot(mProject));
}

// Graphviz itself reads what the reader above reads: as many nodes and
// edges, so no quoted name ran into another.
TEST_F(GraphEndToEnd, DotReadsTheGraphWithItsQuotedFileNames) {
    if (RunShell(mProject.Path(), "command -v dot").status != 0)
        GTEST_SKIP() << "Graphviz (dot) is not installed";
    Build();
    RunResult run = Run({"--graph"});
    ASSERT_EQ(0, run.status);
    DotGraph graph = ReadDot(run.out);
    mProject.Write("graph.dot", run.out);
    RunResult dot = RunShell(mProject.Path(), "dot -Tplain graph.dot");
    ASSERT_EQ(0, dot.status) << dot.err;
    EXPECT_EQ("", dot.err);
    size_t nodes = 0, edges = 0;
    for (const std::string& line : Lines(dot.out)) {
        if (line.rfind("node ", 0) == 0) ++nodes;
        if (line.rfind("edge ", 0) == 0) ++edges;
    }
    EXPECT_EQ(graph.labels.size(), nodes);
    EXPECT_EQ(graph.edges.size(), edges);
    EXPECT_EQ(ALL_NODES.size() + HEADERS.size(), nodes);
}

struct SelectionCase {
    Strings args;
    StringSet targets;  // the target nodes shown; empty when the run fails
    std::string err;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << "kivbuild";
    for (const std::string& arg : c.args) *os << " " << arg;
}

class GraphSelectionEndToEnd : public GraphEndToEnd,
                               public testing::WithParamInterface<SelectionCase> {};

TEST_P(GraphSelectionEndToEnd, ShowsTheNamedTargetsOrNamesTheUnknownOnes) {
    RunResult run = Run(GetParam().args);
    EXPECT_EQ(GetParam().err, run.err);
    if (GetParam().targets.empty()) {
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        return;
    }
    EXPECT_EQ(0, run.status);
    StringSet targets;
    for (const std::string& label : ReadDot(run.out).Labels())
        if (label.find('\n') != std::string::npos) targets.insert(label);
    EXPECT_EQ(GetParam().targets, targets);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, GraphSelectionEndToEnd,
    testing::Values(SelectionCase{{"--graph", "base"}, {BASE}, ""},
                    SelectionCase{{"base", "--graph"}, {BASE}, ""},
                    // As in a build, the library that tool's ldflags name comes too.
                    SelectionCase{{"--graph", "tool"}, {TOOL, BASE}, ""},
                    SelectionCase{{"--graph", "tool", "base"}, {TOOL, BASE}, ""},
                    // The echo of --verbose would mix command lines into the graph.
                    SelectionCase{{"-v", "--graph"}, {TOOL, BASE}, ""},
                    // After --graph an action word is a target name like any other.
                    SelectionCase{{"--graph", "build"},
                                  {},
                                  "Could not find any executable or library called \"build\".\n"},
                    SelectionCase{{"--graph", "nope", "base", "other"},
                                  {},
                                  "Could not find any executable or library called \"nope\".\n"
                                  "Could not find any executable or library called \"other\".\n"}));

// An item named twice by one target, or reached through two targets, is
// one node, and each link one edge; the main statement's edge is marked.
TEST(GraphRepeatsEndToEnd, ItemsAndLinksNamedTwiceAppearOnce) {
    TempProject project(false);
    project.Write("src/KivBuildfile",
                  "package p { module m { } }\n"
                  "executable x { include p::m; main p::m; include p::m; include p; }\n"
                  "executable y { main p; include p; }\n");
    RunResult run = RunKivbuild(project.Path(), {"--graph"});
    EXPECT_EQ(0, run.status) << run.err;
    DotGraph graph = ReadDot(run.out);
    const std::string X = "executable x\nbin/x", Y = "executable y\nbin/y";
    EXPECT_EQ((StringSet{X, Y, "p", "p::m"}), graph.Labels());
    EXPECT_EQ((StringSet{X + " -> p::m [main]", X + " -> p", "p -> p::m", Y + " -> p [main]"}),
              graph.edges);
}

TEST(GraphBuildfileEndToEnd, ErrorsInBuildFilesStopTheGraph) {
    TempProject project(false);
    project.Write("src/KivBuildfile", "executable app { main nowhere; }\n");
    RunResult run = RunKivbuild(project.Path(), {"--graph"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(
        "src/KivBuildfile:1: No package or module \"nowhere\" defined.\n"
        "Errors in build files.\n",
        run.err);
}

}  // namespace
