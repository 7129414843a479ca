#include "kivbuild/Module.h"

#include <algorithm>
#include <iostream>

#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Package.h"

namespace kivbuild {

Module::Module(std::string name, bool isPublic, std::string file, int line)
    : mName(name),
      mPath(WithSeparator(name, "/")),
      mNameWithUnderscores(WithSeparator(name, "_")),
      mPublic(isPublic),
      mExecutable(false),
      mTestable(false),
      mFile(file),
      mLine(line),
      mParent(nullptr),
      mChecked(true) {}

void Module::SetExecutable(bool executable) { mExecutable = executable; }

void Module::SetTestable(bool testable) { mTestable = testable; }

void Module::AddRequiredHeader(std::string header) {
    mRequiredHeaders.push_back(header);
}

void Module::AddRequiredLibrary(std::string library) {
    mRequiredLibraries.push_back(library);
}

void Module::SetParent(Package* parent) { mParent = parent; }

CompileFlags& Module::Flags() { return mFlags; }

CompileFlags Module::AllFlags() const {
    CompileFlags flags = mParent ? mParent->AllFlags() : CompileFlags();
    flags.Add(mFlags);
    return flags;
}

std::string Module::SourceFile() const { return "src/" + mPath + ".cpp"; }

std::string Module::HeaderFile() const { return "src/" + mPath + ".h"; }

std::string Module::ObjectFile() const {
    return "build/" + mNameWithUnderscores + ".o";
}

std::string Module::DependencyFile() const {
    return "build/" + mNameWithUnderscores + ".d";
}

std::string Module::PublishedHeaderFile() const {
    std::string header = HeaderFile();
    std::string below = header.substr(std::string("src/").size());
    for (const std::string& directory : AllFlags().includeDirectories) {
        std::string prefix = directory + "/";
        if (header.compare(0, prefix.size(), prefix) == 0 &&
            header.size() - prefix.size() < below.size())
            below = header.substr(prefix.size());
    }
    return "include/" + below;
}

std::string Module::GlueSourceFile(const std::string& symbolBase) {
    return "build/" + symbolBase + "__autogen.cpp";
}

std::string Module::GlueObjectFile(const std::string& symbolBase) {
    return "build/" + symbolBase + "__autogen.o";
}

bool Module::HasGlue() const { return mExecutable || mTestable; }

bool Module::Check() {
    return mChecked.Do([this] {
        bool passed = true;
        const struct {
            std::string path;
            const char* kind;
        } files[] = {{SourceFile(), "Source"}, {HeaderFile(), "Header"}};
        for (const auto& file : files) {
            if (Filesystem::Exists(file.path)) continue;
            std::string location = mFile + ":" + std::to_string(mLine) + ": ";
            std::cerr << location << file.kind << " file missing for module " << mName << ".\n"
                      << location << "looked for " << file.path << std::endl;
            passed = false;
        }
        if (HasGlue() && !CheckSymbolName("Module", mName, mFile, mLine)) passed = false;
        return passed;
    });
}

std::string Module::OutOfDateReason(Plan& plan) const {
    std::string object = ObjectFile();
    if (!Filesystem::Exists(object)) return object + " is missing";
    std::vector<std::string> dependencies;
    // Without a whole dependency file that names the source, nothing tells
    // what the object was made from: a compile cut short leaves such a file
    // beside an object made from older sources.
    if (!plan.GetDependencies(object, DependencyFile(), dependencies) ||
        std::find(dependencies.begin(), dependencies.end(), SourceFile()) ==
            dependencies.end())
        return DependencyFile() + " is missing or incomplete";
    Timestamp objectTime = Filesystem::GetTimestamp(object);
    Timestamp now = Filesystem::Now();
    // Every file is looked at, so that each one dated in the future is
    // named in this run.
    std::string reason;
    for (const std::string& dependency : dependencies) {
        // One look at each file: a missing one has the time 0.
        Timestamp time = Filesystem::GetTimestamp(dependency);
        // Such a file stays newer than every object made from it, so its
        // modules would compile on every run without a word.
        if (time > now)
            plan.WarnOncePerRun("kivbuild: warning: " + dependency +
                                " has a modification time in the future");
        if (!reason.empty()) continue;
        if (plan.Remakes(dependency))
            reason = dependency + " is remade";
        else if (time == 0)
            reason = dependency + " is missing";
        else if (time > objectTime)
            reason = dependency + " is newer than " + object;
    }
    return reason;
}

Plan::Step Module::CompileStep(const Compiler::Settings& settings) const {
    Plan::Step step;
    step.role = Plan::Step::MODULE_COMPILE;
    step.recordedCommand =
        Compiler::CompileCommand(settings, SourceFile(), ObjectFile(), true);
    step.command = Compiler::RunCommand(settings, step.recordedCommand);
    step.outputs = Compiler::CompileOutputs(ObjectFile(), true);
    step.dependencyFile = DependencyFile();
    step.recordedOutput = ObjectFile();
    return step;
}

void Module::PlanPublishing(Plan& plan) const {
    if (mPublic) plan.Publish(HeaderFile(), PublishedHeaderFile());
}

const Plan::Work& Module::AddToPlan(Plan& plan,
                                    const Compiler::Settings& settings) {
    return mPlanned.Do([&] { return PlanWork(plan, settings); });
}

Plan::Work Module::PlanWork(Plan& plan, const Compiler::Settings& settings) {
    PlanPublishing(plan);
    std::string reason = OutOfDateReason(plan);
    Plan::ItemPtr item;
    if (!reason.empty()) item = plan.AddCompile(mName);
    Compiler::Settings own = WithFlags(settings, AllFlags());
    own.target = plan.NeedTarget(item.get());
    Plan::Step compile = CompileStep(own);
    plan.AddCompileCommand(compile);
    if (!item) {
        reason = plan.RecordedChange(compile);
        if (!reason.empty()) item = plan.AddCompile(mName);
    }
    if (item) {
        compile.explanation = reason;
        item->steps.push_back(compile);
    }
    if (HasGlue()) {
        Plan::Step glue = GlueStep(own, mNameWithUnderscores);
        plan.AddCompileCommand(glue);
        glue.explanation =
            item ? ObjectFile() + " is remade" : plan.RecordedChange(glue);
        if (!glue.explanation.empty()) {
            if (!item) item = plan.AddCompile(mName);
            item->steps.push_back(glue);
        }
    }
    Plan::Work work;
    if (item) work.Add(item);
    return work;
}

std::string Module::GlueText(const std::string& symbolBase) const {
    const std::string& s = symbolBase;
    std::string text = "#include <" + mPath + ".h>\n"
                       "\n"
                       "namespace kiv\n"
                       "{\n"
                       "   int KIV__StartProcess(KProcessPtr (*makeProcess)(), "
                       "int argc, char** argv);\n"
                       "}\n"
                       "\n"
                       "extern \"C\" {\n";
    if (mExecutable)
        text += "   kiv::KProcessPtr " + s + "__New()\n"
                "      { return " + mName + "::New(); }\n"
                "   int " + s + "__Main(int argc, char* argv[])\n"
                "      { return kiv::KIV__StartProcess(" + s +
                "__New, argc, argv); }\n";
    if (mTestable)
        text += "   bool " + s + "__Test()\n"
                "      { return " + mName + "::Test(); }\n";
    return text + "}\n";
}

Plan::Step Module::GlueStep(const Compiler::Settings& settings,
                            const std::string& symbolBase) const {
    Plan::Step step;
    step.role = Plan::Step::GLUE_COMPILE;
    // The glue reads only the module's header, not its object.
    step.waitsForPrevious = false;
    step.generatedFile = GlueSourceFile(symbolBase);
    step.generatedText = GlueText(symbolBase);
    step.recordedCommand = Compiler::CompileCommand(
        settings, step.generatedFile, GlueObjectFile(symbolBase), false);
    step.command = Compiler::RunCommand(settings, step.recordedCommand);
    step.outputs = {GlueObjectFile(symbolBase)};
    // An old glue object must not stand in for one that failed to compile.
    step.staleOutputs = step.outputs;
    step.recordedOutput = GlueObjectFile(symbolBase);
    return step;
}

bool Module::Clean() {
    return mCleaned.Do([this] {
        std::cout << "Cleaning " << mName << "..." << std::endl;
        Filesystem::Delete(ObjectFile());
        Filesystem::Delete(DependencyFile());
        if (HasGlue()) {
            Filesystem::Delete(GlueSourceFile(mNameWithUnderscores));
            Filesystem::Delete(GlueObjectFile(mNameWithUnderscores));
        }
        if (mPublic) Filesystem::Delete(PublishedHeaderFile());
        return true;
    });
}

void Module::KeepFromClean() {
    mCleaned.Settle(true);
}

bool Module::Document() {
    return mDocumented.Do([] { return false; });
}

void Module::GetRequiredHeaders(std::vector<std::string>& out) {
    out.insert(out.end(), mRequiredHeaders.begin(), mRequiredHeaders.end());
}

void Module::GetRequiredLibraries(std::vector<std::string>& out) {
    out.insert(out.end(), mRequiredLibraries.begin(), mRequiredLibraries.end());
}

void Module::GetObjects(std::vector<std::string>& out) {
    out.push_back(ObjectFile());
    if (HasGlue()) out.push_back(GlueObjectFile(mNameWithUnderscores));
}

std::string Module::GetName() { return mName; }

std::string Module::GetNameWithUnderscores() { return mNameWithUnderscores; }

std::string Module::GetFile() const { return mFile; }

int Module::GetLine() const { return mLine; }

bool Module::IsPublic() const { return mPublic; }

}  // namespace kivbuild
