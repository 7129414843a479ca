/*
 * Keeps a tree of packages and modules and passes the build operations down it. Qualified names
 * are resolved one level at a time from the package that was asked, while flags are gathered from
 * the outermost package inward. Checking and planning deal with the children before the package's
 * own glue, and their results are kept, so a package reached by several paths does the work once.
 * A package with glue needs a main module before it is planned or asked for its objects; Check
 * reports when there is none.
 */
#include "kivbuild/Package.h"

#include <iostream>
#include <utility>

#include "kivbuild/Filesystem.h"
#include "kivbuild/Module.h"

namespace kivbuild {

Package::Package(std::string name, bool isPublic, std::string file, int line)
    : mName(name),
      mNameWithUnderscores(WithSeparator(name, "_")),
      mPublic(isPublic),
      mExecutable(false),
      mTestable(false),
      mMainModule(nullptr),
      mFile(file),
      mLine(line),
      mParent(nullptr),
      mChecked(true) {}

// Only mChildren owns. The name map and mMainModule point at the same objects or at nothing, so
// they must not be deleted as well.
Package::~Package() {
    for (Buildable* child : mChildren) delete child;
}

void Package::SetExecutable(bool executable) { mExecutable = executable; }

void Package::SetTestable(bool testable) { mTestable = testable; }

std::string Package::QualifiedName(const std::string& childName) const {
    return mName.empty() ? childName : mName + "::" + childName;
}

Buildable* Package::FindChild(const std::string& name) const {
    auto entry = mChildrenByName.find(name);
    return entry == mChildrenByName.end() ? nullptr : entry->second;
}

// Callers look the name up first. A second child of the same name would replace the map entry
// while both stayed in mChildren, and only one could then be found.
void Package::AddChild(const std::string& name, Buildable* child) {
    mChildrenByName[name] = child;
    mChildren.push_back(child);
}

Package* Package::AddSubPackage(std::string name, bool isPublic,
                                std::string file, int line) {
    // Nothing inside a private package can be public, whatever the caller asks for.
    if (!mPublic) isPublic = false;
    std::string::size_type colon = name.find(':');
    if (colon == std::string::npos) {
        Buildable* existing = FindChild(name);
        // The cast turns a module of this name into null, which tells the caller of the clash. A
        // package found here keeps the visibility and position of its first declaration.
        if (existing) return dynamic_cast<Package*>(existing);
        Package* package =
            new Package(QualifiedName(name), isPublic, file, line);
        package->mParent = this;
        AddChild(name, package);
        return package;
    }
    std::string head = name.substr(0, colon);
    std::string tail = name.substr(colon + 2);
    Buildable* existing = FindChild(head);
    // Enclosing packages that do not exist yet are made on the way down. From the root, "a::b::c"
    // makes "a", hands "b::c" to it, and ends with packages named "a", "a::b" and "a::b::c". The
    // true passed for the head is still lowered to private by a private parent.
    Package* package = existing ? dynamic_cast<Package*>(existing)
                                : AddSubPackage(head, true, file, line);
    return package ? package->AddSubPackage(tail, isPublic, file, line)
                   : nullptr;
}

Module* Package::AddModule(std::string name, bool isPublic, bool isMain,
                           std::string file, int line) {
    if (!mPublic) isPublic = false;
    // The last "::" splits the module from its package, so for "a::b::m" AddSubPackage gets "a::b"
    // and that package adds "m". The main module is therefore recorded in the innermost package,
    // not in this one.
    std::string::size_type separator = name.rfind("::");
    if (separator != std::string::npos) {
        Package* package =
            AddSubPackage(name.substr(0, separator), true, file, line);
        return package ? package->AddModule(name.substr(separator + 2),
                                            isPublic, isMain, file, line)
                       : nullptr;
    }
    Buildable* existing = FindChild(name);
    Module* module = existing ? dynamic_cast<Module*>(existing) : nullptr;
    if (existing && !module) return nullptr;
    if (!module) {
        module = new Module(QualifiedName(name), isPublic, file, line);
        module->SetParent(this);
        AddChild(name, module);
    }
    // A later main module replaces an earlier one, but declaring a module again without the mark
    // does not take it away.
    if (isMain) mMainModule = module;
    return module;
}

Buildable* Package::GetBuildable(std::string name) {
    std::string::size_type colon = name.find(':');
    if (colon == std::string::npos) return FindChild(name);
    // A missing child and a module both come out of the cast as null, so a name that goes on below
    // either of them is simply not found.
    Package* package = dynamic_cast<Package*>(FindChild(name.substr(0, colon)));
    return package ? package->GetBuildable(name.substr(colon + 2)) : nullptr;
}

void Package::GetAllModules(std::vector<Module*>& out) {
    for (Buildable* child : mChildren) {
        if (Module* module = dynamic_cast<Module*>(child))
            out.push_back(module);
        else if (Package* package = dynamic_cast<Package*>(child))
            package->GetAllModules(out);
    }
}

std::vector<std::string> Package::GetAllNames() {
    std::vector<std::string> names;
    for (Buildable* child : mChildren) {
        names.push_back(child->GetName());
        if (Package* package = dynamic_cast<Package*>(child)) {
            std::vector<std::string> below = package->GetAllNames();
            names.insert(names.end(), below.begin(), below.end());
        }
    }
    return names;
}

void Package::AddRequiredHeader(std::string header) {
    mRequiredHeaders.push_back(header);
}

void Package::AddRequiredLibrary(std::string library) {
    mRequiredLibraries.push_back(library);
}

CompileFlags& Package::Flags() { return mFlags; }

CompileFlags Package::AllFlags() const { return WithAllFlags(mParent, mFlags); }

CompileFlags Package::WithAllFlags(const Package* package,
                                   const CompileFlags& inner) {
    // AllFlags calls back here with its own parent, so the recursion reaches the root first and
    // the flags are added outermost to innermost on the way back.
    CompileFlags flags = package ? package->AllFlags() : CompileFlags();
    flags.Add(inner);
    return flags;
}

std::string Package::Directory() const {
    return mName.empty() ? "src" : "src/" + WithSeparator(mName, "/");
}

bool Package::HasGlue() const { return mExecutable || mTestable; }

// The package's glue is the main module's, under the package's name.
std::string Package::GlueSourceFile() const {
    return Module::GlueSourceFile(mNameWithUnderscores);
}

std::string Package::GlueObjectFile(const std::string& tag) const {
    return Module::GlueObjectFile(mNameWithUnderscores, tag);
}

bool Package::Check() {
    return mChecked.Do([this] {
        bool passed = true;
        // A failure does not end the check, so one run reports problems of the children and of the
        // package together.
        if (!CheckAll(mChildren)) passed = false;
        if (HasGlue() && !mMainModule) {
            std::cerr
                << mFile << ":" << mLine << ": Package " << mName
                << " set executable or testable but no main module was given."
                << std::endl;
            passed = false;
        }
        // The glue is named after the package and calls the main module's
        // class.
        if (HasGlue() &&
            (!CheckSymbolName("Package", mName, mFile, mLine) ||
             (mMainModule && !CheckSymbolName("Module", mMainModule->GetName(),
                                              mMainModule->GetFile(),
                                              mMainModule->GetLine()))))
            passed = false;
        return passed;
    });
}

// The glue is generated by the main module under this package's name; it
// is reported like a module's compile.
const Plan::Work& Package::AddToPlan(Plan& plan,
                                     const Compiler::Settings& settings) {
    // Targets that compile its modules differently each plan their objects.
    return mPlanned[FlagsKey(settings)].Do(
        [&] { return PlanWork(plan, settings); });
}

Plan::Work Package::PlanWork(Plan& plan, const Compiler::Settings& settings) {
    // The children are planned first because their result decides below whether the glue must be
    // remade.
    Plan::Work work = PlanAll(mChildren, plan, settings);
    if (!HasGlue()) return work;
    Compiler::Settings own = WithFlags(settings, mMainModule->AllFlags());
    own.target = plan.NeedTarget(nullptr);
    // The glue compiles with the main module's flags, but its tag is taken from the plain
    // settings, as in GetObjects. The two must agree, or a target would link an object under a
    // name that was not planned.
    Plan::Step glue = mMainModule->GlueStep(plan, own, mNameWithUnderscores,
                                            mMainModule->Tag(settings));
    // The command is recorded before the glue is judged, so it is there even when the glue turns
    // out to be up to date.
    plan.AddCompileCommand(glue);
    // A remade module is reason enough to remake the glue. Otherwise the main module is asked, and
    // an empty answer means the glue can stay, leaving the children's work as the whole result.
    glue.explanation = work.result == BUILT
                           ? "a module of " + mName + " is remade"
                           : mMainModule->GlueOutOfDateReason(plan, glue);
    if (glue.explanation.empty()) return work;
    Plan::ItemPtr item = plan.AddCompile(mName);
    item->steps.push_back(std::move(glue));
    work.Add(item);
    return work;
}

bool Package::Clean() {
    return mCleaned.Do([this] {
        std::cout << "Cleaning " << mName << "..." << std::endl;
        if (HasGlue()) {
            Filesystem::Delete(GlueSourceFile());
            Filesystem::Delete(GlueObjectFile());
            Filesystem::Delete(
                Module::GlueDependencyFile(mNameWithUnderscores));
        }
        return CleanInOrder(mChildren);
    });
}

void Package::KeepFromClean() {
    // A later Clean answers true without deleting or printing. The children are settled as well,
    // since each keeps its own record and could still be cleaned directly.
    mCleaned.Settle(true);
    for (Buildable* child : mChildren) child->KeepFromClean();
}

bool Package::Document() {
    return mDocumented.Do([] { return false; });
}

void Package::GetRequiredHeaders(std::vector<std::string>& out) {
    out.insert(out.end(), mRequiredHeaders.begin(), mRequiredHeaders.end());
    for (Buildable* child : mChildren) child->GetRequiredHeaders(out);
}

void Package::GetRequiredLibraries(std::vector<std::string>& out) {
    out.insert(out.end(), mRequiredLibraries.begin(), mRequiredLibraries.end());
    for (Buildable* child : mChildren) child->GetRequiredLibraries(out);
}

void Package::GetObjects(std::vector<std::string>& out,
                         const Compiler::Settings& settings) {
    // Objects of the children come first, in creation order, and the package's glue follows them.
    for (Buildable* child : mChildren) child->GetObjects(out, settings);
    if (HasGlue()) out.push_back(GlueObjectFile(mMainModule->Tag(settings)));
}

std::string Package::GetName() { return mName; }

std::string Package::GetNameWithUnderscores() { return mNameWithUnderscores; }

}  // namespace kivbuild
