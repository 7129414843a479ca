#include "kivbuild/Binary.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Module.h"
#include "kivbuild/Package.h"
#include "kivbuild/PkgConfig.h"

namespace kivbuild {

Binary::Binary(std::string name, bool isLibrary, bool nonKiv, std::string file,
               int line)
    : mName(name),
      mIsLibrary(isLibrary),
      mNonKiv(nonKiv),
      mStatic(false),
      mMain(nullptr),
      mFile(file),
      mLine(line),
      mChecked(true) {}

void Binary::AddObject(Buildable* item, bool isMain) {
    mObjects.push_back(item);
    if (isMain) mMain = item;
}

void Binary::MakeStatic() { mStatic = true; }

void Binary::SetVersion(std::string version) { mVersion = version; }

void Binary::AddCFlag(std::string flag) { mFlags.cflags.push_back(flag); }

CompileFlags& Binary::Flags() { return mFlags; }

void Binary::AddLdFlag(std::string flag) { mLdFlags.push_back(flag); }

CompileFlags& Binary::PublicFlags() { return mPublicFlags; }

void Binary::AddPublicCFlag(std::string flag) {
    mPublicFlags.cflags.push_back(flag);
}

void Binary::AddPublicLdFlag(std::string flag) {
    mPublicLdFlags.push_back(flag);
}

void Binary::AddLibraryUse(LibraryUse use) { mLibraryUses.push_back(use); }

void Binary::AddPackageUse(PackageUse use) { mPackageUses.push_back(use); }

void Binary::FindPackages(PkgConfig& pkgConfig) {
    for (PackageUse& use : mPackageUses) {
        const PkgConfig::Answer& answer = pkgConfig.Find(use.name);
        use.found = answer.found;
        use.cflags = answer.cflags;
        use.libs = answer.libs;
    }
}

const Binary::PackageUse* Binary::MissingOptionalPackage() const {
    std::vector<const Binary*> users = {this};
    for (const Binary* library : LinkedLibraries()) users.push_back(library);
    for (const Binary* user : users)
        for (const PackageUse& use : user->mPackageUses)
            if (use.optional && !use.found) return &use;
    return nullptr;
}

std::vector<Binary*> Binary::LinkedLibraries() const { return Closure(true); }

std::vector<Binary*> Binary::CompileLibraries() const { return Closure(false); }

// A depth-first walk that visits the uses in reverse and reverses what it
// finished: every library comes before the libraries it needs, and
// otherwise in the order the uses were declared.
std::vector<Binary*> Binary::Closure(bool forLink) const {
    std::set<const Binary*> seen = {this};
    std::vector<Binary*> finished;
    std::function<void(const Binary*)> visit = [&](const Binary* user) {
        bool all = user == this || (forLink && user->IsStaticLibrary());
        for (auto use = user->mLibraryUses.rbegin();
             use != user->mLibraryUses.rend(); ++use) {
            if (!use->library || (!all && !use->isPublic) ||
                !seen.insert(use->library).second)
                continue;
            visit(use->library);
            finished.push_back(use->library);
        }
    };
    visit(this);
    std::reverse(finished.begin(), finished.end());
    return finished;
}

void Binary::AppendUserFlags(CompileFlags& flags) const {
    flags.Add(mPublicFlags);
    for (const PackageUse& use : mPackageUses)
        if (use.isPublic)
            flags.cflags.insert(flags.cflags.end(), use.cflags.begin(),
                                use.cflags.end());
}

void Binary::AppendUserLdFlags(std::vector<std::string>& flags) const {
    bool all = IsStaticLibrary();
    const std::vector<std::string>& own = all ? mLdFlags : mPublicLdFlags;
    flags.insert(flags.end(), own.begin(), own.end());
    for (const PackageUse& use : mPackageUses)
        if (all || use.isPublic)
            flags.insert(flags.end(), use.libs.begin(), use.libs.end());
}

bool Binary::IsLibrary() const { return mIsLibrary; }

const std::vector<std::string>& Binary::GetLdFlags() const { return mLdFlags; }

const char* Binary::KindWord() const {
    if (IsStaticLibrary()) return "static library ";
    return mIsLibrary ? "library " : "executable ";
}

bool Binary::HasGeneratedMain() const { return !mIsLibrary && !mNonKiv; }

std::string Binary::MainSourceFile() const {
    return "build/" + mName + "__main.cpp";
}

std::string Binary::MainObjectFile() const {
    return "build/" + mName + "__main.o";
}

std::string Binary::OutputFile() const {
    if (IsStaticLibrary()) return Compiler::GetStaticLibraryFileForName(mName);
    return mIsLibrary ? Compiler::GetLibraryFileForName(mName)
                      : Compiler::GetExecutableFileForName(mName);
}

std::string Binary::GetOutputFile() const {
    return OutputLink().outputs.front();
}

Compiler::Link Binary::OutputLink() const {
    Compiler::Settings settings;
    settings.target = Compiler::GetTarget();
    return LinkOf(settings, {});
}

bool Binary::Check() {
    return mChecked.Do([this] {
        bool passed = true;
        // A library is entered through whatever it exports, not one entry.
        if (!mMain && !mIsLibrary) {
            std::cout << mFile << ":" << mLine << ": "
                      << "Executable " << mName
                      << " has no main package or module." << std::endl;
            passed = false;
        }
        if (!CheckAll(mObjects)) passed = false;
        return passed;
    });
}

// The target's own flags come first, then those of its packages, then
// what the libraries it uses give their users, in link order.
Compiler::Settings Binary::GetSettings() const {
    CompileFlags flags = mFlags;
    Compiler::Settings settings;
    settings.linkerParameters = mLdFlags;
    for (const PackageUse& use : mPackageUses) {
        flags.cflags.insert(flags.cflags.end(), use.cflags.begin(),
                            use.cflags.end());
        settings.linkerParameters.insert(settings.linkerParameters.end(),
                                         use.libs.begin(), use.libs.end());
    }
    for (const Binary* library : CompileLibraries())
        library->AppendUserFlags(flags);
    for (const Binary* library : LinkedLibraries()) {
        settings.libraries.push_back(library->mName);
        library->AppendUserLdFlags(settings.linkerParameters);
    }
    Compiler::Settings current = Compiler::CurrentSettings();
    settings.debug = current.debug;
    settings.unrecorded = current.unrecorded;
    return WithFlags(settings, flags);
}

// What the link reads: the objects, and the libraries of the project that
// the linker flags name, as lib/ holds them (a name of a system library
// finds nothing there, and stays so).
// What a program's link reads besides its objects: the libraries of the
// project it uses by name, and those its linker flags name with -l as lib/
// holds them (a system library's name finds nothing there, and stays so).
std::vector<std::string> Binary::LinkedFiles(
    const Compiler::Settings& settings) const {
    std::vector<std::string> files;
    for (Binary* library : LinkedLibraries())
        files.push_back(library->OutputFile());
    for (const std::string& name : Compiler::LibrariesNamedIn(mLdFlags)) {
        files.push_back(Compiler::LibraryFileForName(settings.target, name));
        std::string archive = Compiler::GetStaticLibraryFileForName(name);
        if (archive != files.back()) files.push_back(archive);
    }
    return files;
}

// A library of the project linked again in this run may have lost or moved
// a symbol: the link that uses it must show that now, not the program when
// it starts.
std::string Binary::RelinkedLibrary(const Plan& plan) const {
    for (const std::string& library : Compiler::LibrariesNamedIn(mLdFlags))
        if (library != mName && plan.LinksLibrary(library))
            return "library " + library + " is relinked";
    return "";
}

// The lines of the text as it comes out, kept as they are.
// clang-format off
std::string Binary::MainText(const std::string& entryBase) {
    return "extern \"C\" {\n"
           "   int " + entryBase + "__Main(int argc, char* argv[]);\n"
           "}\n"
           "int main(int argc, char* argv[])\n"
           "   { return " + entryBase + "__Main(argc, argv); }\n";
}
// clang-format on

Plan::Step Binary::MainStep(const Compiler::Settings& settings) const {
    Plan::Step step;
    step.role = Plan::Step::MAIN_COMPILE;
    // A check has made sure there is a main item.
    step.generatedFile = MainSourceFile();
    step.generatedText = MainText(mMain->GetNameWithUnderscores());
    step.generatedMode = 0664;
    step.recordedCommand = Compiler::CompileCommand(settings, MainSourceFile(),
                                                    MainObjectFile(), false);
    step.command = Compiler::RunCommand(settings, step.recordedCommand);
    step.outputs = {MainObjectFile()};
    step.recordedOutput = MainObjectFile();
    step.inputs = {MainSourceFile()};
    return step;
}

Compiler::Link Binary::LinkOf(const Compiler::Settings& settings,
                              const std::vector<std::string>& objects) const {
    if (IsStaticLibrary()) return Compiler::StaticLibraryLink(objects, mName);
    return mIsLibrary
               ? Compiler::LibraryLink(settings, objects, mName, mVersion)
               : Compiler::ExecutableLink(settings, objects, mName);
}

void Binary::AddLinkSteps(Plan::Item& item, const Compiler::Settings& settings,
                          const std::vector<std::string>& objects,
                          const std::vector<std::string>& inputs) const {
    Compiler::Link link = LinkOf(settings, objects);
    Compiler::Command all;
    for (const Compiler::Command& command : link.commands) {
        Plan::Step step;
        step.role = Plan::Step::LINK;
        step.command = command;
        // Whichever run fails, nothing of what the link makes stays.
        step.outputs = link.outputs;
        item.steps.push_back(step);
        if (!all.empty()) all.push_back("&&");
        all.insert(all.end(), command.begin(), command.end());
    }
    item.steps[item.steps.size() - link.commands.size()].staleOutputs =
        link.staleOutputs;
    Plan::Step& last = item.steps.back();
    last.links = link.links;
    last.recordedOutput = link.outputs.front();
    last.recordedCommand = all;
    last.inputs = inputs;
    item.temporaries = link.temporaries;
}

// The target links once its own compiles have succeeded, and after the
// libraries planned before it have linked, since it may link them.
const Plan::Work& Binary::AddToPlan(Plan& plan, const Compiler::Settings&) {
    return mPlanned.Do([&] { return PlanWork(plan); });
}

Plan::Work Binary::PlanWork(Plan& plan) {
    Compiler::Settings settings = GetSettings();
    Plan::Work work = PlanAll(mObjects, plan, settings);
    std::vector<std::string> objects;
    GetObjects(objects, settings);
    // The libraries linked by name must have been made first; what their
    // link makes is part of the program's.
    Plan::Work libraries;
    std::string remade;
    for (Binary* library : LinkedLibraries()) {
        const Plan::Work& its = library->AddToPlan(plan, Compiler::Settings());
        libraries.Add(its);
        if (!IsStaticLibrary() && its.result == BUILT && remade.empty())
            remade = library->OutputFile();
    }
    Plan::ItemPtr link;
    if (work.result == BUILT || !remade.empty())
        link = plan.AddLink(KindWord(), mName, mIsLibrary);
    settings.target = plan.NeedTarget(link.get());
    // An archive links nothing: what it is made of is its objects.
    std::vector<std::string> inputs = objects;
    if (!IsStaticLibrary()) {
        std::vector<std::string> files = LinkedFiles(settings);
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    // The link's steps, made before it is known whether the link runs, so
    // that its command can be compared with the record's.
    Plan::Item steps;
    if (HasGeneratedMain()) {
        steps.steps.push_back(MainStep(settings));
        steps.freeSteps = 1;
        plan.AddCompileCommand(steps.steps.back());
    }
    AddLinkSteps(steps, settings, objects, inputs);
    plan.Consider(steps.steps.back());
    // The generated main() is compiled with every link, so its own record
    // decides as much as the link's: another main module is another text.
    std::string change;
    if (HasGeneratedMain()) change = plan.RecordedChange(steps.steps.front());
    if (change.empty()) change = plan.RecordedChange(steps.steps.back());
    // What this run remakes of what the link reads may come out with the
    // bytes it had; then the link is decided once that has been made.
    std::string remadeInput = work.result == BUILT
                                  ? "an item of " + mName + " is remade"
                              : link ? remade + " is remade"
                                     : RelinkedLibrary(plan);
    if (change.empty() && remadeInput.empty()) return work;
    if (!link) link = plan.AddLink(KindWord(), mName, mIsLibrary);
    link->steps = steps.steps;
    // Even a change seen now may be one of those inputs, missing until
    // it is made again; at the start every reason is looked at anew.
    link->decidedAtStart = !remadeInput.empty();
    // A link decided at its start compiles its main() only if it runs.
    link->freeSteps = link->decidedAtStart ? 0 : steps.freeSteps;
    link->temporaries = steps.temporaries;
    link->steps.back().explanation = change.empty() ? remadeInput : change;
    link->prerequisites = work.items;
    link->prerequisites.insert(link->prerequisites.end(),
                               libraries.items.begin(), libraries.items.end());
    work.Add(link);
    return work;
}

bool Binary::Clean() {
    return mCleaned.Do([this] {
        std::cout << "Cleaning " << KindWord() << mName << "..." << std::endl;
        for (const std::string& output : OutputLink().outputs)
            Filesystem::Delete(output);
        if (!mIsLibrary) {
            Filesystem::Delete(MainSourceFile());
            Filesystem::Delete(MainObjectFile());
        }
        return CleanInOrder(mObjects);
    });
}

void Binary::KeepFromClean() {
    for (Buildable* item : mObjects) item->KeepFromClean();
}

bool Binary::Document() {
    return mDocumented.Do([] { return false; });
}

void Binary::GetRequiredHeaders(std::vector<std::string>& out) {
    for (Buildable* item : mObjects) item->GetRequiredHeaders(out);
}

void Binary::GetRequiredLibraries(std::vector<std::string>& out) {
    for (Buildable* item : mObjects) item->GetRequiredLibraries(out);
}

// Its own settings decide which objects of its modules it links, whatever
// it is given.
void Binary::GetObjects(std::vector<std::string>& out,
                        const Compiler::Settings&) {
    Compiler::Settings settings = GetSettings();
    for (Buildable* item : mObjects) item->GetObjects(out, settings);
    if (HasGeneratedMain()) out.push_back(MainObjectFile());
}

std::string Binary::GetName() { return mName; }

std::string Binary::GetNameWithUnderscores() { return mName; }

void Binary::PlanPublishing(Plan& plan) const {
    std::vector<Module*> modules;
    GetModules(modules);
    for (const Module* module : modules) module->PlanPublishing(plan);
}

void Binary::GetModules(std::vector<Module*>& out) const {
    for (Buildable* item : mObjects) {
        if (Module* module = dynamic_cast<Module*>(item))
            out.push_back(module);
        else if (Package* package = dynamic_cast<Package*>(item))
            package->GetAllModules(out);
    }
}

}  // namespace kivbuild
