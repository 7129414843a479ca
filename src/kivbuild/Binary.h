#ifndef KIVBUILD_BINARY_H
#define KIVBUILD_BINARY_H

#include <string>
#include <vector>

#include "kivbuild/Buildable.h"
#include "kivbuild/Once.h"

namespace kivbuild {

class Module;
class PkgConfig;

// One executable or library: the packages and modules linked into it, the
// one that provides the entry point, and its own compiler and linker flags.
//
// What a library declares public (flags, system packages, other project
// libraries) its users need as well: every target that links it by name
// gets it, and so on through the public libraries of those libraries. A
// static library has no link of its own, so its users' links also get its
// private linker flags, packages and libraries.
class Binary : public Buildable {
public:
    // A project library that the target links by name.
    struct LibraryUse {
        std::string name;
        bool isPublic = false;
        std::string file;
        int line = 0;
        Binary* library = nullptr;  // once the names are resolved
    };

    // A system package that the target uses through pkg-config; without an
    // optional one the target is not built.
    struct PackageUse {
        std::string name;
        bool isPublic = false;
        bool optional = false;
        std::string file;
        int line = 0;
        bool found = false;  // once pkg-config has been asked
        std::vector<std::string> cflags;
        std::vector<std::string> libs;
    };

    // How "kivbuild test" runs a program that is a test.
    struct TestSettings {
        bool isTest = false;
        std::vector<std::string> arguments;
        // Relative to the project root, "" for the root itself.
        std::string directory;
        std::vector<std::pair<std::string, std::string>> environment;
        int timeoutSeconds = 0;  // 0 for the default
        // Each case of a googletest program is a test of its own.
        bool googletestCases = false;
    };

    Binary(std::string name, bool isLibrary, bool nonKiv, std::string file,
           int line);

    // Not owned; repeats are kept.
    void AddObject(Buildable* item, bool isMain);
    // A library becomes an archive, lib/libNAME.a, that programs link in.
    void MakeStatic();
    // A shared library's version, X.Y.Z; "" for none.
    void SetVersion(std::string version);
    void AddCFlag(std::string flag);
    void AddLdFlag(std::string flag);
    // What the target adds to every compile of its modules: its cflags, its
    // cxxflags and its include directories.
    CompileFlags& Flags();
    // What of the library's own compiles and link reaches its users too.
    CompileFlags& PublicFlags();
    void AddPublicCFlag(std::string flag);
    void AddPublicLdFlag(std::string flag);
    void AddLibraryUse(LibraryUse use);
    void AddPackageUse(PackageUse use);
    std::vector<LibraryUse>& GetLibraryUses() { return mLibraryUses; }
    std::vector<PackageUse>& GetPackageUses() { return mPackageUses; }
    TestSettings& GetTestSettings() { return mTest; }
    const TestSettings& GetTestSettings() const { return mTest; }
    bool IsTest() const { return mTest.isTest; }
    // Asks pkg-config for the packages the target uses.
    void FindPackages(PkgConfig& pkgConfig);
    // The first optional package of this target or of a library it links
    // that is not installed, or null: the target is left out of the build.
    const PackageUse* MissingOptionalPackage() const;
    // The project libraries that the target's link gets, each once and
    // before the libraries it needs; and those whose public compile flags
    // its compiles get.
    std::vector<Binary*> LinkedLibraries() const;
    std::vector<Binary*> CompileLibraries() const;
    // What the target's compiles and link get: its own flags, those of its
    // packages, and what the libraries it uses give their users, whatever
    // the target built before used.
    Compiler::Settings GetSettings() const;
    bool IsLibrary() const;
    bool IsStaticLibrary() const { return mIsLibrary && mStatic; }
    const std::string& GetVersion() const { return mVersion; }
    const std::vector<std::string>& GetLdFlags() const;

    const Plan::Work& AddToPlan(Plan& plan,
                                const Compiler::Settings& settings) override;
    bool Check() override;
    bool Clean() override;
    void KeepFromClean() override;
    bool Document() override;
    void GetRequiredHeaders(std::vector<std::string>& out) override;
    void GetRequiredLibraries(std::vector<std::string>& out) override;
    void GetObjects(std::vector<std::string>& out,
                    const Compiler::Settings& settings) override;
    std::string GetName() override;
    std::string GetNameWithUnderscores() override;

    // Appends every module linked into this target, packages expanded.
    void GetModules(std::vector<Module*>& out) const;
    // Plans the headers its modules publish. A build does so for all its
    // targets before it plans the first, so that a module that includes a
    // published copy knows whether the build rewrites it.
    void PlanPublishing(Plan& plan) const;
    bool IsNonKiv() const { return mNonKiv; }
    // The packages and modules named by main and include statements, in
    // statement order.
    const std::vector<Buildable*>& GetObjectItems() const { return mObjects; }
    Buildable* GetMainObject() const { return mMain; }
    // The program or shared library in bin/ that the link makes, or the
    // static library in lib/.
    std::string GetOutputFile() const;
    // What the link makes under the rule set in force, without the
    // objects it takes: its outputs and symbolic links.
    Compiler::Link OutputLink() const;

private:
    // The work of AddToPlan, done once.
    Plan::Work PlanWork(Plan& plan);
    const char* KindWord() const;
    // Ordinary executables get a main() that calls their main item's entry.
    bool HasGeneratedMain() const;
    std::string MainSourceFile() const;
    std::string MainObjectFile() const;
    std::string OutputFile() const;
    // The libraries reached from this target, users first; at a library
    // the public uses are followed, and for static ones in a link all.
    std::vector<Binary*> Closure(bool forLink) const;
    // What of this library reaches a user's compiles, and its link.
    void AppendUserFlags(CompileFlags& flags) const;
    void AppendUserLdFlags(std::vector<std::string>& flags) const;
    std::vector<std::string> LinkedFiles(
        const Compiler::Settings& settings) const;
    // Why the target must be linked for a library its -l names: "" when
    // none of them is linked in this run.
    std::string RelinkedLibrary(const Plan& plan) const;
    static std::string MainText(const std::string& entryBase);
    Plan::Step MainStep(const Compiler::Settings& settings) const;
    Compiler::Link LinkOf(const Compiler::Settings& settings,
                          const std::vector<std::string>& objects) const;
    // inputs: what the link reads, for the record.
    void AddLinkSteps(Plan::Item& item, const Compiler::Settings& settings,
                      const std::vector<std::string>& objects,
                      const std::vector<std::string>& inputs) const;

    std::string mName;
    bool mIsLibrary;
    bool mNonKiv;
    bool mStatic;
    std::string mVersion;
    std::vector<Buildable*> mObjects;
    Buildable* mMain;
    std::string mFile;
    int mLine;
    CompileFlags mFlags;
    std::vector<std::string> mLdFlags;
    CompileFlags mPublicFlags;
    std::vector<std::string> mPublicLdFlags;
    std::vector<LibraryUse> mLibraryUses;
    std::vector<PackageUse> mPackageUses;
    TestSettings mTest;
    Once<Plan::Work> mPlanned;
    // A check that meets itself on the way counts as passed.
    Once<bool> mChecked;
    Once<bool> mCleaned;
    Once<bool> mDocumented;
};

}  // namespace kivbuild

#endif
