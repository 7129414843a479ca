#ifndef KIVBUILD_PACKAGE_H
#define KIVBUILD_PACKAGE_H

#include <map>
#include <string>
#include <vector>

#include "kivbuild/Buildable.h"
#include "kivbuild/Once.h"

namespace kivbuild {

class Module;

// A named container of modules and packages. Owns its children; modules and
// sub-packages share one name space per package.
class Package : public Buildable {
public:
    Package(std::string name, bool isPublic, std::string file, int line);
    ~Package() override;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    void SetExecutable(bool executable);
    void SetTestable(bool testable);
    // Marked executable or testable: it then has glue of its own.
    bool HasGlue() const;
    // Find or create; null when the name is held by a module.
    Package* AddSubPackage(std::string name, bool isPublic, std::string file,
                           int line);
    // Find or create; null when the name is held by a package.
    Module* AddModule(std::string name, bool isPublic, bool isMain,
                      std::string file, int line);
    // Looks up a child or descendant by unqualified or qualified name.
    Buildable* GetBuildable(std::string name);
    // Appends every module of this package and its descendants, in
    // declaration order.
    void GetAllModules(std::vector<Module*>& out);
    // The qualified names of every package and module below this package,
    // parents before their children.
    std::vector<std::string> GetAllNames();
    void AddRequiredHeader(std::string header);
    void AddRequiredLibrary(std::string library);
    // What this package's blocks add to the compiles of its modules and of
    // those of its sub-packages.
    CompileFlags& Flags();
    // The flags of the enclosing packages, outermost first, then its own.
    CompileFlags AllFlags() const;
    // package's AllFlags (none for null), then inner's.
    static CompileFlags WithAllFlags(const Package* package,
                                     const CompileFlags& inner);
    // Where its modules' files are: src/ and the path form of its name.
    std::string Directory() const;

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

    // Sub-packages and modules, in creation order.
    const std::vector<Buildable*>& GetChildren() const { return mChildren; }

private:
    // The work of AddToPlan, done once.
    Plan::Work PlanWork(Plan& plan, const Compiler::Settings& settings);
    // Children of the root package carry their plain names.
    std::string QualifiedName(const std::string& childName) const;
    Buildable* FindChild(const std::string& name) const;
    void AddChild(const std::string& name, Buildable* child);
    std::string GlueSourceFile() const;
    std::string GlueObjectFile(const std::string& tag = "") const;

    std::string mName;
    std::string mNameWithUnderscores;
    bool mPublic;
    bool mExecutable;
    bool mTestable;
    Module* mMainModule;
    std::map<std::string, Buildable*> mChildrenByName;
    std::vector<Buildable*> mChildren;  // owning, in creation order
    std::vector<std::string> mRequiredHeaders;
    std::vector<std::string> mRequiredLibraries;
    std::string mFile;
    int mLine;
    Package* mParent;  // null for the root package
    CompileFlags mFlags;
    // Once for each set of flags the targets compile its modules with.
    std::map<std::string, Once<Plan::Work>> mPlanned;
    // A check that meets itself on the way counts as passed.
    Once<bool> mChecked;
    Once<bool> mCleaned;
    Once<bool> mDocumented;
};

}  // namespace kivbuild

#endif
