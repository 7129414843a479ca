#include "kivbuild/Binary.h"

#include <iostream>

#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Module.h"
#include "kivbuild/Package.h"

namespace kivbuild {

Binary::Binary(std::string name, bool isLibrary, bool nonKiv, std::string file,
               int line)
    : mName(name),
      mIsLibrary(isLibrary),
      mNonKiv(nonKiv),
      mMain(nullptr),
      mFile(file),
      mLine(line),
      mChecked(true) {}

void Binary::AddObject(Buildable* item, bool isMain) {
    mObjects.push_back(item);
    if (isMain) mMain = item;
}

void Binary::AddCFlag(std::string flag) { mFlags.cflags.push_back(flag); }

CompileFlags& Binary::Flags() { return mFlags; }

void Binary::AddLdFlag(std::string flag) { mLdFlags.push_back(flag); }

bool Binary::IsLibrary() const { return mIsLibrary; }

const std::vector<std::string>& Binary::GetLdFlags() const { return mLdFlags; }

const char* Binary::KindWord() const {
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
    return mIsLibrary ? Compiler::GetLibraryFileForName(mName)
                      : Compiler::GetExecutableFileForName(mName);
}

std::string Binary::GetOutputFile() const {
    return mIsLibrary ? Compiler::GetDllFileForName(mName)
                      : Compiler::GetExecutableFileForName(mName);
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

Compiler::Settings Binary::OwnSettings() const {
    Compiler::Settings settings;
    settings.linkerParameters = mLdFlags;
    Compiler::Settings current = Compiler::CurrentSettings();
    settings.debug = current.debug;
    settings.unrecorded = current.unrecorded;
    return WithFlags(settings, mFlags);
}

std::string Binary::OutOfDateReason(
    const std::vector<std::string>& objects) const {
    std::string output = OutputFile();
    if (!Filesystem::Exists(output)) return output + " is missing";
    Timestamp outputTime = Filesystem::GetTimestamp(output);
    for (const std::string& object : objects)
        if (Filesystem::GetTimestamp(object) > outputTime)
            return object + " is newer than " + output;
    return "";
}

std::string Binary::MainText(const std::string& entryBase) {
    return "extern \"C\" {\n"
           "   int " + entryBase + "__Main(int argc, char* argv[]);\n"
           "}\n"
           "int main(int argc, char* argv[])\n"
           "   { return " + entryBase + "__Main(argc, argv); }\n";
}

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
    return step;
}

void Binary::AddLinkSteps(Plan::Item& item, const Compiler::Settings& settings,
                          const std::vector<std::string>& objects) const {
    Compiler::Link link = mIsLibrary
                              ? Compiler::LibraryLink(settings, objects, mName)
                              : Compiler::ExecutableLink(settings, objects, mName);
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
    Plan::Step& last = item.steps.back();
    last.linkName = link.linkName;
    last.linkTarget = link.linkTarget;
    last.recordedOutput = link.outputs.front();
    last.recordedCommand = all;
    item.temporaries = link.temporaries;
}

// The target links once its own compiles have succeeded, and after the
// libraries planned before it have linked, since it may link them.
const Plan::Work& Binary::AddToPlan(Plan& plan, const Compiler::Settings&) {
    return mPlanned.Do([&] { return PlanWork(plan); });
}

Plan::Work Binary::PlanWork(Plan& plan) {
    Compiler::Settings settings = OwnSettings();
    Plan::Work work = PlanAll(mObjects, plan, settings);
    std::vector<std::string> objects;
    GetObjects(objects);
    Plan::ItemPtr link;
    if (work.result == BUILT) link = plan.AddLink(KindWord(), mName, mIsLibrary);
    settings.target = plan.NeedTarget(link.get());
    // The link's steps, made before it is known whether the link runs, so
    // that its command can be compared with the record's.
    Plan::Item steps;
    if (HasGeneratedMain()) {
        steps.steps.push_back(MainStep(settings));
        steps.freeSteps = 1;
        plan.AddCompileCommand(steps.steps.back());
    }
    AddLinkSteps(steps, settings, objects);
    std::string reason = link ? "an item of " + mName + " is remade"
                              : OutOfDateReason(objects);
    if (reason.empty()) reason = plan.RecordedChange(steps.steps.back());
    if (reason.empty()) return work;
    if (!link) link = plan.AddLink(KindWord(), mName, mIsLibrary);
    link->steps = steps.steps;
    link->freeSteps = steps.freeSteps;
    link->temporaries = steps.temporaries;
    link->steps.back().explanation = reason;
    link->prerequisites = work.items;
    work.Add(link);
    return work;
}

bool Binary::Clean() {
    return mCleaned.Do([this] {
        std::cout << "Cleaning " << KindWord() << mName << "..." << std::endl;
        if (mIsLibrary) {
            Filesystem::Delete(Compiler::GetDllFileForName(mName));
            Filesystem::Delete(Compiler::GetLibraryFileForName(mName));
        } else {
            Filesystem::Delete(Compiler::GetExecutableFileForName(mName));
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

void Binary::GetObjects(std::vector<std::string>& out) {
    for (Buildable* item : mObjects) item->GetObjects(out);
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
