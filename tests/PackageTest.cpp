/*
 * Builds trees of packages and modules in memory and checks how they are named, looked up, walked,
 * checked, cleaned and built. A test starts from an unnamed root, adds children through it, and
 * keeps that root alive while it uses the raw pointers the Add calls return. Tests that depend on
 * files put them in a TempProject, and the build tests at the end run the compiler through a
 * fixture that records its command lines. A tree remembers what was already checked, cleaned or
 * built, so a test that stands for a new run makes a new tree.
 */
#include "kivbuild/Package.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KivFramework.h"
#include "TestSupport.h"
#include "ToolchainFixture.h"
#include "kivbuild/Module.h"

namespace {

using kivbuild::Buildable;
using kivbuild::Module;
using kivbuild::Package;
using kivbuild_test::TempProject;
using kivbuild_test::ToolchainFixture;
using kivbuild_test::WriteDeclaredProcessModule;
using Strings = std::vector<std::string>;

// The root package as the build-file root element makes it.
std::unique_ptr<Package> MakeRoot() { return std::make_unique<Package>("", true, "", 0); }

// The text is the return value, so the outcome of Check goes out through result, which holds
// nothing useful until this call has returned. Googletest allows one stderr capture at a time, so
// a caller must not have its own capture open.
std::string CheckMessages(Buildable& item, bool& result) {
    testing::internal::CaptureStderr();
    result = item.Check();
    return testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------- the tree

TEST(PackageTreeTest, ChildrenAreQualifiedWithTheirParentsName) {
    // The root's name is empty and adds no leading "::", which is why top is plain "top". Names
    // with underscores replace each "::" by one underscore, so a::b::m becomes a_b_m, the stem
    // used for files under build.
    auto root = MakeRoot();
    Package* a = root->AddSubPackage("a", true, "f", 1);
    Package* b = a->AddSubPackage("b", true, "f", 2);
    Module* m = b->AddModule("m", true, false, "f", 3);
    Module* top = root->AddModule("top", true, false, "f", 4);
    EXPECT_EQ("", root->GetName());
    EXPECT_EQ("a", a->GetName());
    EXPECT_EQ("a", a->GetNameWithUnderscores());
    EXPECT_EQ("a::b", b->GetName());
    EXPECT_EQ("a_b", b->GetNameWithUnderscores());
    EXPECT_EQ("a::b::m", m->GetName());
    EXPECT_EQ("a_b_m", m->GetNameWithUnderscores());
    EXPECT_EQ("top", top->GetName());
}

TEST(PackageTreeTest, RepeatedDeclarationsAddToTheFirstPackage) {
    auto root = MakeRoot();
    Package* first = root->AddSubPackage("a", true, "src/KivBuildfile", 3);
    first->AddModule("m1", true, false, "src/KivBuildfile", 4);
    // The same pointer comes back although the visibility, file and line differ, so build files in
    // different directories can add to one package.
    Package* second = root->AddSubPackage("a", false, "src/x/KivBuildfile", 9);
    EXPECT_EQ(first, second);
    second->AddModule("m2", true, false, "src/x/KivBuildfile", 10);

    // Both modules must be listed from the root, which shows that m2 joined the existing package
    // and not a second one of the same name.
    Strings objects;
    root->GetObjects(objects, kivbuild::Compiler::Settings());
    EXPECT_EQ(Strings({"build/a_m1.o", "build/a_m2.o"}), objects);

    // The first declaration's file and line stay.
    TempProject project;
    // With sources and headers present the two modules have nothing to report, and the package's
    // own message is left alone in the output.
    for (const char* file : {"src/a/m1.cpp", "src/a/m1.h", "src/a/m2.cpp", "src/a/m2.h"})
        project.Write(file, "");
    first->SetExecutable(true);
    bool result;
    EXPECT_EQ(
        "src/KivBuildfile:3: Package a set executable or testable but no "
        "main module was given.\n",
        CheckMessages(*first, result));
    EXPECT_FALSE(result);
}

TEST(PackageTreeTest, QualifiedPackageNamesCreateTheChain) {
    auto root = MakeRoot();
    // Neither a nor a::b exists yet; adding the innermost package makes them on the way.
    Package* c = root->AddSubPackage("a::b::c", false, "F", 9);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("a::b::c", c->GetName());
    Package* a = dynamic_cast<Package*>(root->GetBuildable("a"));
    Package* b = dynamic_cast<Package*>(root->GetBuildable("a::b"));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c, root->GetBuildable("a::b::c"));
    // A qualified name is read from the package it is given to: "b::c" under a is the existing
    // a::b::c. The new file and line, G and 1, are dropped, as the messages below still say F:9.
    EXPECT_EQ(c, a->AddSubPackage("b::c", true, "G", 1));

    // Every link of the chain carries the given file and line.
    TempProject project;
    // Without a main module, being testable is an error, so setting the flag makes every package
    // in the chain print the place it recorded.
    for (Package* package : {a, b, c}) package->SetTestable(true);
    bool result;
    // The innermost package reports first, because a package checks its children before it looks
    // at its own main module.
    EXPECT_EQ(
        "F:9: Package a::b::c set executable or testable but no main module was given.\n"
        "F:9: Package a::b set executable or testable but no main module was given.\n"
        "F:9: Package a set executable or testable but no main module was given.\n",
        CheckMessages(*a, result));
}

TEST(PackageTreeTest, QualifiedModuleNamesLandInTheirPackage) {
    auto root = MakeRoot();
    Module* m = root->AddModule("a::b::m", true, true, "F", 2);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ("a::b::m", m->GetName());
    EXPECT_EQ(m, root->GetBuildable("a::b::m"));
    Package* b = dynamic_cast<Package*>(root->GetBuildable("a::b"));
    ASSERT_NE(nullptr, b);
    // Declaring the module again without the main flag returns the same module and does not
    // withdraw the flag: the check below still finds a main module.
    EXPECT_EQ(m, b->AddModule("m", false, false, "G", 5));

    // a::b recorded its main module, so its glue can be made.
    TempProject project;
    project.Write("src/a/b/m.cpp", "");
    project.Write("src/a/b/m.h", "");
    b->SetExecutable(true);
    bool result;
    EXPECT_EQ("", CheckMessages(*b, result));
    EXPECT_TRUE(result);
}

TEST(PackageTreeTest, LaterMainDeclarationMakesAnExistingModuleMain) {
    TempProject project;
    project.Write("src/p/m.cpp", "");
    project.Write("src/p/m.h", "");
    auto root = MakeRoot();
    Package* p = root->AddSubPackage("p", true, "F", 1);
    Module* m = p->AddModule("m", true, false, "F", 2);
    // The second declaration finds the module already there, yet its main flag must still reach
    // the package. If it were lost, the check below would report that no main module was given.
    EXPECT_EQ(m, p->AddModule("m", true, true, "F", 3));
    p->SetExecutable(true);
    bool result;
    EXPECT_EQ("", CheckMessages(*p, result));
    EXPECT_TRUE(result);
}

TEST(PackageTreeTest, ModulesAndPackagesShareOneNameSpace) {
    auto root = MakeRoot();
    Module* m = root->AddModule("m", true, false, "F", 1);
    Package* p = root->AddSubPackage("p", true, "F", 2);
    // A name held by a module cannot become a package, nor can a module serve as a parent, so both
    // "m" and "m::x" give null. The same holds the other way for the module name "p".
    EXPECT_EQ(nullptr, root->AddSubPackage("m", true, "F", 3));
    EXPECT_EQ(nullptr, root->AddSubPackage("m::x", true, "F", 3));
    EXPECT_EQ(nullptr, root->AddModule("p", true, false, "F", 4));
    EXPECT_EQ(nullptr, root->AddModule("m::x", true, false, "F", 4));
    EXPECT_EQ(m, root->GetBuildable("m"));
    EXPECT_EQ(p, root->GetBuildable("p"));
    // The refused declarations leave nothing behind: the one object is that of m, and the empty
    // package p adds none.
    Strings objects;
    root->GetObjects(objects, kivbuild::Compiler::Settings());
    EXPECT_EQ(Strings({"build/m.o"}), objects);
}

TEST(PackageTreeTest, LookupsNeverCreate) {
    auto root = MakeRoot();
    Package* a = root->AddSubPackage("a", true, "F", 1);
    Module* m = a->AddModule("m", true, false, "F", 2);
    EXPECT_EQ(a, root->GetBuildable("a"));
    EXPECT_EQ(m, root->GetBuildable("a::m"));
    EXPECT_EQ(m, a->GetBuildable("m"));
    // Lookup does not search downwards. The module is a::m from the root and "m" from a, so "m"
    // asked of the root is null.
    EXPECT_EQ(nullptr, root->GetBuildable("m"));
    // The path leads to a module and then asks for a child of it, which has to end in null and not
    // in a cast to Package.
    EXPECT_EQ(nullptr, root->GetBuildable("a::m::x"));
    EXPECT_EQ(nullptr, root->GetBuildable("x"));
    EXPECT_EQ(nullptr, root->GetBuildable("x::y"));
    EXPECT_EQ(nullptr, root->GetBuildable("a::zz"));
    // Had one of the failed lookups made a module, it would turn up in this list beside m.
    std::vector<Module*> modules;
    root->GetAllModules(modules);
    EXPECT_EQ(std::vector<Module*>({m}), modules);
}

TEST(PackageTreeTest, PrivatePackagesMakeTheirDescendantsPrivate) {
    TempProject project;
    auto root = MakeRoot();
    // The second argument is the public flag. Everything under hidden is declared public, and
    // still counts as private because this ancestor is not.
    Package* hidden = root->AddSubPackage("hidden", false, "F", 1);
    Package* inner = hidden->AddSubPackage("inner", true, "F", 2);
    Module* direct = hidden->AddModule("direct", true, false, "F", 3);
    Module* deep = inner->AddModule("deep", true, false, "F", 4);
    Module* open = root->AddModule("open", true, false, "F", 5);
    // A module cleans its published header only when it is public.
    for (const char* header :
         {"include/hidden/direct.h", "include/hidden/inner/deep.h", "include/open.h"})
        project.Write(header, "");
    // The progress lines are captured just to keep them out of the test's output; the files left
    // under include are what is judged.
    testing::internal::CaptureStdout();
    direct->Clean();
    deep->Clean();
    open->Clean();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(project.Exists("include/hidden/direct.h"));
    EXPECT_TRUE(project.Exists("include/hidden/inner/deep.h"));
    EXPECT_FALSE(project.Exists("include/open.h"));
}

TEST(PackageTreeTest, ObjectsInLinkOrder) {
    auto root = MakeRoot();
    Package* a = root->AddSubPackage("a", true, "F", 1);
    a->SetExecutable(true);
    // Being executable gives the module a glue object of its own, apart from the package's. The
    // link order is therefore a_m1.o, a_m1__autogen.o, the objects of the subpackage, and last
    // a__autogen.o for the package itself.
    a->AddModule("m1", true, true, "F", 2)->SetExecutable(true);
    a->AddSubPackage("p", true, "F", 3)->AddModule("m2", true, false, "F", 4);
    // The entry already in the list must survive, since GetObjects appends and does not clear.
    // That lets one list be filled from several items.
    Strings objects = {"kept"};
    a->GetObjects(objects, kivbuild::Compiler::Settings());
    EXPECT_EQ(Strings({"kept", "build/a_m1.o", "build/a_m1__autogen.o", "build/a_p_m2.o",
                       "build/a__autogen.o"}),
              objects);
}

TEST(PackageTreeTest, AllModulesInDeclarationOrder) {
    auto root = MakeRoot();
    Module* x = root->AddModule("x", true, false, "F", 1);
    Package* a = root->AddSubPackage("a", true, "F", 2);
    Module* m1 = a->AddModule("m1", true, false, "F", 3);
    // The qualified name creates the package p between m1 and m3. The walk goes down into p at
    // that point, so m2 comes before m3 although it lies one level deeper.
    Module* m2 = a->AddModule("p::m2", true, false, "F", 4);
    Module* m3 = a->AddModule("m3", true, false, "F", 5);
    Module* y = root->AddModule("y", true, false, "F", 6);
    // The null entry marks what the caller had in the list before; GetAllModules must add after
    // it.
    std::vector<Module*> modules = {nullptr};
    root->GetAllModules(modules);
    EXPECT_EQ(std::vector<Module*>({nullptr, x, m1, m2, m3, y}), modules);
}

TEST(PackageTreeTest, RequiredListsOwnFirstThenChildren) {
    auto root = MakeRoot();
    Package* a = root->AddSubPackage("a", true, "F", 1);
    a->AddRequiredHeader("pa");
    a->AddRequiredLibrary("la");
    Module* m = a->AddModule("m", true, false, "F", 2);
    m->AddRequiredHeader("hm");
    m->AddRequiredLibrary("lm");
    a->AddSubPackage("q", true, "F", 3)->AddRequiredHeader("pq");
    // Headers start with an entry and libraries with none, so both cases of appending are covered.
    // The package's own "pa" comes before "hm" of its module and "pq" of its subpackage.
    Strings headers = {"kept"}, libraries;
    a->GetRequiredHeaders(headers);
    a->GetRequiredLibraries(libraries);
    EXPECT_EQ(Strings({"kept", "pa", "hm", "pq"}), headers);
    EXPECT_EQ(Strings({"la", "lm"}), libraries);
    EXPECT_FALSE(a->Document());
}

TEST(PackageTreeTest, CheckVisitsEveryChildOnce) {
    TempProject project;
    auto root = MakeRoot();
    Package* a = root->AddSubPackage("a", true, "src/KivBuildfile", 2);
    // The package asks for glue but gets no main module, so it adds its own error after those of
    // its children.
    a->SetExecutable(true);
    a->AddModule("m1", true, false, "src/KivBuildfile", 3);
    a->AddModule("m2", true, false, "src/KivBuildfile", 4);
    project.Write("src/a/m2.h", "");  // header-only, which passes
    bool result;
    EXPECT_EQ(
        "src/KivBuildfile:3: Source file missing for module a::m1.\n"
        "src/KivBuildfile:3: looked for src/a/m1.cpp\n"
        "src/KivBuildfile:3: Header file missing for module a::m1.\n"
        "src/KivBuildfile:3: looked for src/a/m1.h\n"
        "src/KivBuildfile:2: Package a set executable or testable but no main "
        "module was given.\n",
        CheckMessages(*root, result));
    EXPECT_FALSE(result);
    // The root's check has already reached a. Asking a again prints nothing, so errors are not
    // repeated, but the answer is still false, so the failure is not lost.
    EXPECT_EQ("", CheckMessages(*a, result));
    EXPECT_FALSE(result);
}

// A package's glue is named after it and calls its main module's class.
TEST(PackageTreeTest, GlueNeedsPackageAndMainModuleNamesOfIdentifiers) {
    TempProject project;
    for (const char* path : {"src/my-app/App", "src/app/3d", "src/tool/3d"}) {
        project.Write(std::string(path) + ".cpp", "");
        project.Write(std::string(path) + ".h", "");
    }
    Package root("", true, "", 0);
    root.AddModule("my-app::App", false, true, "src/KivBuildfile", 2);
    root.AddModule("app::3d", false, true, "src/KivBuildfile", 3);
    // This main module has the same unusable name as app::3d, but tool is neither executable nor
    // testable. With no glue to write, the name never has to appear in C++ code.
    root.AddModule("tool::3d", false, true, "src/KivBuildfile", 4);
    // The result is dereferenced at once, so the lambda is to be called just with names of
    // packages declared above; any other name gives null.
    auto package = [&](const char* name) {
        return dynamic_cast<Package*>(root.GetBuildable(name));
    };
    package("my-app")->SetExecutable(true);
    package("app")->SetTestable(true);
    // One capture spans the three checks, so the expected text also shows that tool printed
    // nothing.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(package("my-app")->Check());
    EXPECT_FALSE(package("app")->Check());
    EXPECT_TRUE(package("tool")->Check()) << "no glue, any names";
    EXPECT_EQ(
        "src/KivBuildfile:2: Package my-app is executable or testable, so its name "
        "must be made of C++ identifiers, and \"my-app\" is not one.\n"
        "src/KivBuildfile:3: Module app::3d is executable or testable, so its name "
        "must be made of C++ identifiers, and \"3d\" is not one.\n",
        testing::internal::GetCapturedStderr());
}

TEST(PackageTreeTest, CleanPrintsThePackageBeforeItsChildren) {
    TempProject project;
    project.Write("build/a__autogen.cpp", "");
    project.Write("build/a__autogen.o", "");
    project.Write("build/q__autogen.o", "");
    project.Write("build/keep", "");
    auto root = MakeRoot();
    Package* a = root->AddSubPackage("a", true, "F", 1);
    a->SetTestable(true);
    a->AddModule("m", true, false, "F", 2);
    a->AddSubPackage("p", true, "F", 3)->AddModule("n", true, false, "F", 4);
    root->AddSubPackage("q", true, "F", 5);  // not executable: keeps the file
    testing::internal::CaptureStdout();
    // q is neither executable nor testable, so it has no glue of its own to clean, and the file
    // that happens to bear its glue name stays.
    EXPECT_TRUE(root->GetBuildable("q")->Clean());
    EXPECT_TRUE(a->Clean());
    // The second call succeeds but prints nothing and does not go through the children again: the
    // expected text holds the lines of a and its children once.
    EXPECT_TRUE(a->Clean());
    EXPECT_EQ(
        "Cleaning q...\nCleaning a...\nCleaning a::m...\nCleaning a::p...\n"
        "Cleaning a::p::n...\n",
        testing::internal::GetCapturedStdout());
    EXPECT_FALSE(project.Exists("build/a__autogen.cpp"));
    EXPECT_FALSE(project.Exists("build/a__autogen.o"));
    EXPECT_TRUE(project.Exists("build/q__autogen.o"));
}

// ---------------------------------------------------------------- building

// Packages whose modules the real compiler compiles.
class PackageBuildTest : public ToolchainFixture {
protected:
    // path has no extension and is relative to src. The header is left empty, as the sources given
    // here do not include it; it exists so that the module has both of its files.
    void WritePlainModule(const std::string& path, const std::string& source) {
        mProject.Write("src/" + path + ".h", "");
        mProject.Write("src/" + path + ".cpp", source);
    }

    // Package a::b, executable, with its main module a::b::m.
    std::unique_ptr<Package> MakeExecutablePackage() {
        // The caller gets the root and builds from there. Both the package and its main module are
        // executable, so a full build makes two glue objects, a_b_m__autogen.o and a_b__autogen.o.
        auto root = MakeRoot();
        Package* b = root->AddSubPackage("a::b", true, "F", 1);
        b->SetExecutable(true);
        b->AddModule("m", true, true, "F", 2)->SetExecutable(true);
        return root;
    }
};

TEST_F(PackageBuildTest, EmptyPackageHasNothingToDo) {
    auto root = MakeRoot();
    Package* empty = root->AddSubPackage("empty", true, "F", 1);
    std::string console;
    int result;
    console = BuildQuietly(*empty, result);
    // Build results are told apart by number: 0 when something was built, 1 on failure, and 2 when
    // there was nothing to do, as for this package without children.
    EXPECT_EQ(2, result);
    EXPECT_EQ("", console);
}

TEST_F(PackageBuildTest, FailedChildStopsTheBuild) {
    WritePlainModule("a/m1", "int m1() { return 1; }\n");
    // The return without an expression or semicolon is a syntax error, so the failure comes in the
    // middle of the three modules.
    WritePlainModule("a/m2", "int m2() { return }\n");
    WritePlainModule("a/m3", "int m3() { return 3; }\n");
    auto root = MakeRoot();
    Package* a = root->AddSubPackage("a", true, "F", 1);
    a->SetExecutable(true);
    a->AddModule("m1", true, true, "F", 2);
    a->AddModule("m2", true, false, "F", 3);
    a->AddModule("m3", true, false, "F", 4);
    std::string console;
    int result;
    console = BuildQuietly(*a, result);
    EXPECT_EQ(1, result);
    EXPECT_EQ("Compiling a::m1...\nCompiling a::m2...\n", console);
    // Two compiler runs mean that m3 was not started after m2 failed, and the missing glue source
    // shows that the package did not go on to its own step.
    EXPECT_EQ(2u, Calls().size());
    EXPECT_FALSE(mProject.Exists("build/a__autogen.cpp"));
    // The same tree is built again on purpose. It still answers 1 but stays silent and does not
    // try m2 again, so a package reached twice in one run reports its failure once.
    console = BuildQuietly(*a, result);
    EXPECT_EQ(1, result);
    EXPECT_EQ("", console);
}

TEST_F(PackageBuildTest, GlueIsMadeByTheMainModuleUnderThePackagesName) {
    WriteDeclaredProcessModule(mProject, "a/b/m", "a::b::m");
    auto root = MakeExecutablePackage();
    std::string console;
    int result;
    console = BuildQuietly(*root, result);
    EXPECT_EQ(0, result) << mStderr;
    // There are two progress lines for three compiler runs, because the module's object and its
    // own glue share one line.
    EXPECT_EQ("Compiling a::b::m...\nCompiling a::b...\n", console);
    // The functions carry the package's name, a_b, but call the class of the module, a::b::m.
    // There is a Main function and no Test function because the module is executable and not
    // testable.
    EXPECT_EQ(
        "#include <a/b/m.h>\n"
        "\n"
        "namespace kiv\n"
        "{\n"
        "   int KIV__StartProcess(KProcessPtr (*makeProcess)(), int argc, char** argv);\n"
        "}\n"
        "\n"
        "extern \"C\" {\n"
        "   kiv::KProcessPtr a_b__New()\n"
        "      { return a::b::m::New(); }\n"
        "   int a_b__Main(int argc, char* argv[])\n"
        "      { return kiv::KIV__StartProcess(a_b__New, argc, argv); }\n"
        "}\n",
        mProject.Read("build/a_b__autogen.cpp"));
    // Only the module's own source is compiled with -MD to write a dependency file; the two glue
    // compiles have none. The package's glue comes last, once its main module is done.
    EXPECT_EQ(Strings({"c++ -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/a_b_m.d "
                       "-c src/a/b/m.cpp -o build/a_b_m.o",
                       "c++ -O2 -DNDEBUG -fPIC -I./src "
                       "-c build/a_b_m__autogen.cpp -o build/a_b_m__autogen.o",
                       "c++ -O2 -DNDEBUG -fPIC -I./src "
                       "-c build/a_b__autogen.cpp -o build/a_b__autogen.o"}),
              Calls());
}

TEST_F(PackageBuildTest, GlueFollowsTheMainModulesFlags) {
    WriteDeclaredProcessModule(mProject, "p/m", "p::m");
    auto root = MakeRoot();
    Package* p = root->AddSubPackage("p", true, "F", 1);
    p->SetExecutable(true);
    // The flags differ on purpose: the package is executable and its main module testable. The
    // glue gets p__Test and no p__Main, so the module's flags decide what is written.
    p->AddModule("m", true, true, "F", 2)->SetTestable(true);
    std::string console;
    int result;
    console = BuildQuietly(*p, result);
    EXPECT_EQ(0, result) << mStderr;
    std::string glue = mProject.Read("build/p__autogen.cpp");
    EXPECT_NE(std::string::npos, glue.find("   bool p__Test()\n      { return p::m::Test(); }\n"));
    EXPECT_EQ(std::string::npos, glue.find("p__Main"));
}

TEST_F(PackageBuildTest, GlueIsRemadeOnlyWhenAChildBuiltOrItIsMissing) {
    WriteDeclaredProcessModule(mProject, "a/b/m", "a::b::m");
    std::string console;
    int result;
    auto first = MakeExecutablePackage();
    console = BuildQuietly(*first, result);
    ASSERT_EQ(0, result) << mStderr;

    // Clearing the log drops the three calls of the first build, so the Calls checks that follow
    // count later compiler runs alone.
    mWrappers->ClearLog();
    // A new tree stands for a new run of the program. The first one would answer from the result
    // it remembers, without looking at the files.
    auto current = MakeExecutablePackage();
    console = BuildQuietly(*current, result);
    EXPECT_EQ(2, result);
    EXPECT_EQ("", console);
    EXPECT_TRUE(Calls().empty());

    // Just the object is removed. The module is still up to date, so the package's glue is the one
    // thing compiled, and the log, empty until now, holds that single command.
    std::remove((mProject.Path() + "/build/a_b__autogen.o").c_str());
    auto missing = MakeExecutablePackage();
    console = BuildQuietly(*missing, result);
    EXPECT_EQ(0, result);
    EXPECT_EQ("Compiling a::b...\n", console);
    EXPECT_EQ(Strings({"c++ -O2 -DNDEBUG -fPIC -I./src "
                       "-c build/a_b__autogen.cpp -o build/a_b__autogen.o"}),
              Calls());

    // A rebuilt child remakes the package's glue although it exists.
    mProject.Write("src/a/b/m.cpp", "#include <a/b/m.h>\nint changed;\n");
    // The glue object was made again a moment ago and is present, so nothing but the rebuilt
    // module can be the reason for the second progress line.
    auto changed = MakeExecutablePackage();
    console = BuildQuietly(*changed, result);
    EXPECT_EQ(0, result);
    EXPECT_EQ("Compiling a::b::m...\nCompiling a::b...\n", console);
}

TEST_F(PackageBuildTest, GlueLinesWhileLogging) {
    WriteDeclaredProcessModule(mProject, "a/b/m", "a::b::m");
    std::string console;
    int result;
    auto first = MakeExecutablePackage();
    // This build brings everything up to date. After the glue object is removed, the logged build
    // below has exactly one thing to make, and the log can be compared as a whole.
    console = BuildQuietly(*first, result);
    ASSERT_EQ(0, result) << mStderr;
    std::remove((mProject.Path() + "/build/a_b__autogen.o").c_str());

    auto root = MakeExecutablePackage();
    console = BuildLogged(*root, result);
    EXPECT_EQ(0, result);
    EXPECT_EQ("Compiling a::b...\n", console);
    // The progress line goes to both the console and the log, and in the log a blank line follows
    // it.
    EXPECT_EQ("Compiling a::b...\n\n", mProject.Read("kivbuild.log"));
}

TEST_F(PackageBuildTest, GlueFailureFailsThePackage) {
    // The source compiles by itself but defines no class p::m, so the error appears only when the
    // package's glue tries to call it.
    WritePlainModule("p/m", "int m() { return 1; }\n");
    auto root = MakeRoot();
    Package* p = root->AddSubPackage("p", true, "F", 1);
    p->SetExecutable(true);
    p->AddModule("m", true, true, "F", 2);  // not executable: no glue of its own
    std::string console;
    int result;
    console = BuildQuietly(*p, result);
    EXPECT_EQ(1, result);
    // The second line is printed before the glue is compiled, so it shows although that step
    // fails. The module's own success does not save the package, whose result is 1.
    EXPECT_EQ("Compiling p::m...\nCompiling p...\n", console);
    // Besides the compiler's own errors, stderr must hold a hint that the main module has to
    // implement the interface, since those errors point into generated code.
    EXPECT_NE(std::string::npos, mStderr.find("module implements the kiv::KProcess interface!\n"));
}

}  // namespace
