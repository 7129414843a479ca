#ifndef KIVBUILD_MODULE_H
#define KIVBUILD_MODULE_H

#include <map>
#include <string>
#include <vector>

#include "kivbuild/Buildable.h"
#include "kivbuild/CompileFlags.h"
#include "kivbuild/ModuleFiles.h"
#include "kivbuild/Once.h"

namespace kivbuild {

class Package;

// One translation unit: src/P.cpp and src/P.h compiled into build/U.o,
// where P is the name with "/" and U the name with "_" for "::". Either
// file may be missing (a program's main file, header-only code), and the
// source may end in .cc, .cxx or .c, the header in .hpp, .hh or .hxx: see
// ModuleFiles.
class Module : public Buildable {
public:
    Module(std::string name, bool isPublic, std::string file, int line);

    // The package that declared the module; its flags reach the module's
    // compiles.
    void SetParent(Package* parent);
    // What this module's own block adds to its compiles.
    CompileFlags& Flags();
    // The flags of the enclosing packages, outermost first, then its own.
    CompileFlags AllFlags() const;

    void SetExecutable(bool executable);
    void SetTestable(bool testable);
    void AddRequiredHeader(std::string header);
    void AddRequiredLibrary(std::string library);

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

    // The step that writes and compiles build/<symbolBase>__autogen.cpp,
    // the C-linkage entry points of this module's process object. Packages
    // plan it on their main module with their own underscore name.
    // tag: that of the target's settings, see Tag. The plan tells whether
    // the module's source read its header (SourceReadsHeader).
    Plan::Step GlueStep(const Plan& plan, const Compiler::Settings& settings,
                        const std::string& symbolBase,
                        const std::string& tag) const;

    // The flags by which targets that link the module may compile it
    // differently: the target's, the packages' and its own, without the
    // cxxflags for a C source.
    std::string VariantKey(const Compiler::Settings& targetSettings) const;
    // Makes the module compile into one object per key, for the targets
    // whose settings give that key; firstUserByKey names the first such
    // target, for the progress line.
    void SetVariants(const std::map<std::string, std::string>& firstUserByKey);
    // What the names of the objects that a target of these settings links
    // carry: "" while the module has one object for all.
    std::string Tag(const Compiler::Settings& targetSettings) const;

    std::string GetFile() const;
    int GetLine() const;
    bool IsPublic() const;
    // Where a build publishes the header of a public module: its path below
    // the deepest directory it is included through (src/ or an include
    // directory of its packages), below include/; "" without a header.
    std::string PublishedHeaderFile() const;
    // A public module's header is published on every build (rewritten only
    // when it changed), before anything of the build is compiled. Every
    // module of the targets is planned so before the first of them is
    // planned, so that none decides against an old copy.
    void PlanPublishing(Plan& plan) const;
    // The module's own files under src/, which no clean may delete; ""
    // for one that does not exist.
    std::string SourceFile() const;
    std::string HeaderFile() const;
    // The object whose dependency file tells what the module includes.
    std::string GetObjectFile() const;

    // The glue written by CompileAutogenStuff(symbolBase), and its object.
    static std::string GlueSourceFile(const std::string& symbolBase);
    static std::string GlueObjectFile(const std::string& symbolBase,
                                      const std::string& tag = "");
    // Written by the glue's compile when the module has no source.
    static std::string GlueDependencyFile(const std::string& symbolBase,
                                          const std::string& tag = "");
    // Whether the module's source read its header when it was last
    // compiled, by its dependency file; while that is not known, a source is
    // taken to read it, as a module's source does.
    bool SourceReadsHeader(const Plan& plan, const std::string& tag) const;
    // Why glue, a step of GlueStep, must be compiled although the module's
    // object is not remade: "" when it is current.
    std::string GlueOutOfDateReason(Plan& plan, const Plan::Step& glue) const;

private:
    // The source and header that exist; for a module with neither, the
    // .cpp and .h a check asks for.
    const ModuleFiles::Found& BuiltFiles() const;
    // The work of AddToPlan, done once.
    Plan::Work PlanWork(Plan& plan, const Compiler::Settings& settings,
                        const std::string& tag);
    std::string ObjectFile(const std::string& tag = "") const;
    std::string DependencyFile(const std::string& tag = "") const;
    static std::string WithTag(const std::string& base, const std::string& tag);
    static std::string TagOf(const std::string& key);
    // The progress line's name of the compile of the object of tag.
    std::string ItemName(const std::string& tag) const;
    bool HasGlue() const;
    // Why the object step makes from source must be compiled: it is
    // missing; its dependency file is missing, incomplete or does not name
    // the source; or the record says it is not what the compile makes of
    // today's files (Plan::RecordedChange), a header the plan publishes anew
    // included. "" when it is current. Warns about listed files dated in
    // the future.
    std::string OutOfDateReason(Plan& plan, const Plan::Step& step,
                                const std::string& source) const;
    // The item that compiles source, if the object must be made; fills in
    // the rule set of settings.
    Plan::ItemPtr PlanCompile(Plan& plan, Compiler::Settings& settings,
                              const std::string& source,
                              const std::string& tag);
    // The compile as it is recorded; the command that runs it is made only
    // once it is to run.
    Plan::Step CompileStep(const Compiler::Settings& settings,
                           const std::string& source,
                           const std::string& tag) const;
    std::string GlueText(const std::string& symbolBase) const;
    // Finds the source and header once for each stat cache, and the copy
    // of the header published.
    void FindFiles() const;
    std::string PublishedHeaderOf(const std::string& header) const;

    std::string mName;
    std::string mPath;
    std::string mNameWithUnderscores;
    bool mPublic;
    bool mExecutable;
    bool mTestable;
    std::vector<std::string> mRequiredHeaders;
    std::vector<std::string> mRequiredLibraries;
    std::string mFile;
    int mLine;
    Package* mParent;
    CompileFlags mFlags;
    // The first target of each object's tag, when there are several.
    std::map<std::string, std::string> mVariantUsers;
    // Each object is planned once.
    std::map<std::string, Once<Plan::Work>> mPlanned;
    // A check that meets itself on the way counts as passed.
    Once<bool> mChecked;
    Once<bool> mCleaned;
    Once<bool> mDocumented;
    // What FindFiles found, and under which stat cache (0: none).
    mutable std::string mSource;
    mutable std::string mHeader;
    mutable ModuleFiles::Found mBuiltFiles;
    mutable std::string mPublished;
    mutable std::uint64_t mFilesFound = 0;
};

}  // namespace kivbuild

#endif
