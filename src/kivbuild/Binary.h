#ifndef KIVBUILD_BINARY_H
#define KIVBUILD_BINARY_H

#include <string>
#include <vector>

#include "kivbuild/Buildable.h"
#include "kivbuild/Once.h"

namespace kivbuild {

class Module;

// One executable or library: the packages and modules linked into it, the
// one that provides the entry point, and its own compiler and linker flags.
class Binary : public Buildable {
public:
    Binary(std::string name, bool isLibrary, bool nonKiv, std::string file,
           int line);

    // Not owned; repeats are kept.
    void AddObject(Buildable* item, bool isMain);
    void AddCFlag(std::string flag);
    void AddLdFlag(std::string flag);
    // What the target adds to every compile of its modules: its cflags, its
    // cxxflags and its include directories.
    CompileFlags& Flags();
    bool IsLibrary() const;
    const std::vector<std::string>& GetLdFlags() const;

    const Plan::Work& AddToPlan(Plan& plan,
                                const Compiler::Settings& settings) override;
    bool Check() override;
    bool Clean() override;
    void KeepFromClean() override;
    bool Document() override;
    void GetRequiredHeaders(std::vector<std::string>& out) override;
    void GetRequiredLibraries(std::vector<std::string>& out) override;
    void GetObjects(std::vector<std::string>& out) override;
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
    // The program or shared library in bin/ that the link makes.
    std::string GetOutputFile() const;

private:
    // The work of AddToPlan, done once.
    Plan::Work PlanWork(Plan& plan);
    const char* KindWord() const;
    // Ordinary executables get a main() that calls their main item's entry.
    bool HasGeneratedMain() const;
    std::string MainSourceFile() const;
    std::string MainObjectFile() const;
    std::string OutputFile() const;
    // This target's own flags, whatever the target built before used.
    Compiler::Settings OwnSettings() const;
    // Why the target must be linked although none of its items is remade:
    // "" when its output exists and no object was written after it.
    std::string OutOfDateReason(const std::vector<std::string>& objects) const;
    static std::string MainText(const std::string& entryBase);
    Plan::Step MainStep(const Compiler::Settings& settings) const;
    void AddLinkSteps(Plan::Item& item, const Compiler::Settings& settings,
                      const std::vector<std::string>& objects) const;

    std::string mName;
    bool mIsLibrary;
    bool mNonKiv;
    std::vector<Buildable*> mObjects;
    Buildable* mMain;
    std::string mFile;
    int mLine;
    CompileFlags mFlags;
    std::vector<std::string> mLdFlags;
    Once<Plan::Work> mPlanned;
    // A check that meets itself on the way counts as passed.
    Once<bool> mChecked;
    Once<bool> mCleaned;
    Once<bool> mDocumented;
};

}  // namespace kivbuild

#endif
