/*
 * Turns one module, a source and header pair, into compile steps of a build plan, and names,
 * checks and cleans the files that belong to it. AddToPlan picks a tag for the target's settings
 * and runs PlanWork once for each tag; PlanWork publishes the header, lets PlanCompile decide
 * about the object and then adds the glue, the generated entry points of an executable or testable
 * module. A step is run only when a reason text for it is not empty, and that text becomes its
 * explanation. FindFiles sits below nearly all of this and keeps its answers in mutable members.
 * Flags, parent and SetVariants have to be settled before planning, since commands, tags and the
 * published path are derived from them.
 */
#include "kivbuild/Module.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "kivbuild/Checksum.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/ModuleFiles.h"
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
    return Package::WithAllFlags(mParent, mFlags);
}

// While a stat cache lives its answers stand, and a plan asks for the
// module's files many times.
void Module::FindFiles() const {
    // Zero means that no stat cache is alive, so the files are then looked up on every call. The
    // test for zero also makes the first call look, as mFilesFound starts at 0.
    std::uint64_t cache = Filesystem::CacheNumber();
    if (cache != 0 && cache == mFilesFound) return;
    mSource = ModuleFiles::FirstExisting("src/" + mPath,
                                         ModuleFiles::SourceExtensions());
    mHeader = ModuleFiles::FirstExisting("src/" + mPath,
                                         ModuleFiles::HeaderExtensions());
    mBuiltFiles.source = mSource;
    mBuiltFiles.header = mHeader;
    // Only a module with neither file gets made-up names. Filling a single gap would make PlanWork
    // compile a source for a header-only module.
    if (mSource.empty() && mHeader.empty()) {
        mBuiltFiles.source = "src/" + mPath + ".cpp";
        mBuiltFiles.header = "src/" + mPath + ".h";
    }
    // Comes after the names are filled in, so that a module without files has a published path
    // too. The path depends on AllFlags and is kept with the rest: include directories added later
    // do not move it while the same stat cache lives.
    mPublished = PublishedHeaderOf(mBuiltFiles.header);
    mFilesFound = cache;
}

std::string Module::SourceFile() const {
    FindFiles();
    return mSource;
}

std::string Module::HeaderFile() const {
    FindFiles();
    return mHeader;
}

// A module with neither file keeps the names a check asks for, so that it
// is described whole until it is checked.
const ModuleFiles::Found& Module::BuiltFiles() const {
    FindFiles();
    return mBuiltFiles;
}

std::string Module::ObjectFile(const std::string& tag) const {
    return "build/" + WithTag(mNameWithUnderscores, tag) + ".o";
}

std::string Module::DependencyFile(const std::string& tag) const {
    return "build/" + WithTag(mNameWithUnderscores, tag) + ".d";
}

// Base a_B with tag 0123abcd gives a_B-0123abcd; an empty tag leaves a_B, the name used while the
// module has one object for all targets.
std::string Module::WithTag(const std::string& base, const std::string& tag) {
    return tag.empty() ? base : base + "-" + tag;
}

std::string Module::VariantKey(const Compiler::Settings& targetSettings) const {
    Compiler::Settings own = WithFlags(targetSettings, AllFlags());
    // A C source is not compiled with the cxxflags, so targets that differ in nothing else get the
    // same key and share one object.
    if (ModuleFiles::IsCSource(BuiltFiles().source)) own.cxxParameters.clear();
    return FlagsKey(own);
}

void Module::SetVariants(
    const std::map<std::string, std::string>& firstUserByKey) {
    // The keys must come from VariantKey: Tag hashes such a key in the same way, and ItemName
    // looks the result up here. An empty map takes the module back to a single untagged object.
    mVariantUsers.clear();
    for (const auto& entry : firstUserByKey)
        mVariantUsers[TagOf(entry.first)] = entry.second;
}

std::string Module::Tag(const Compiler::Settings& targetSettings) const {
    return mVariantUsers.empty() ? "" : TagOf(VariantKey(targetSettings));
}

std::string Module::TagOf(const std::string& key) {
    // Eight hexadecimal digits keep the file names short while the key itself may be a long text
    // of flags.
    return Checksum::Hex(Checksum::Of(key.data(), key.size())).substr(0, 8);
}

std::string Module::GetObjectFile() const {
    // With several variants the one whose tag sorts first stands for all of them, so the answer
    // does not depend on the order of the targets.
    return ObjectFile(mVariantUsers.empty() ? ""
                                            : mVariantUsers.begin()->first);
}

std::string Module::PublishedHeaderFile() const {
    FindFiles();
    return mPublished;
}

std::string Module::PublishedHeaderOf(const std::string& header) const {
    if (header.empty()) return "";
    std::string below = header.substr(std::string("src/").size());
    for (const std::string& directory : AllFlags().includeDirectories) {
        // The slash keeps a directory src/a from matching a header below src/ab.
        std::string prefix = directory + "/";
        if (header.compare(0, prefix.size(), prefix) == 0 &&
            header.size() - prefix.size() < below.size())
            below = header.substr(prefix.size());
    }
    return "include/" + below;
}

// Carries no tag because the generated text does not depend on the settings: the variants share
// one glue source and differ in the object compiled from it.
std::string Module::GlueSourceFile(const std::string& symbolBase) {
    return "build/" + symbolBase + "__autogen.cpp";
}

std::string Module::GlueObjectFile(const std::string& symbolBase,
                                   const std::string& tag) {
    return "build/" + WithTag(symbolBase + "__autogen", tag) + ".o";
}

std::string Module::GlueDependencyFile(const std::string& symbolBase,
                                       const std::string& tag) {
    return "build/" + WithTag(symbolBase + "__autogen", tag) + ".d";
}

bool Module::HasGlue() const { return mExecutable || mTestable; }

bool Module::Check() {
    return mChecked.Do([this] {
        bool hasSource = !SourceFile().empty();
        bool hasHeader = !HeaderFile().empty();
        // Either file may be missing, but not both; the glue includes the
        // header for the class it calls.
        const struct {
            bool missing;
            const char* kind;
            const char* extension;
        } files[] = {{!hasSource && !hasHeader, "Source", ".cpp"},
                     {!hasHeader && (!hasSource || HasGlue()), "Header", ".h"}};
        bool passed = true;
        // Both rows are looked at, so a module with neither file gets two messages. A source alone
        // passes unless there is glue, and a header alone passes in either case.
        for (const auto& file : files) {
            if (!file.missing) continue;
            std::string location = mFile + ":" + std::to_string(mLine) + ": ";
            std::cerr << location << file.kind << " file missing for module "
                      << mName << ".\n"
                      << location << "looked for src/" << mPath
                      << file.extension << std::endl;
            passed = false;
        }
        // The glue makes C function names out of the module's name, so only a module with glue is
        // held to this rule. It is tested even after a missing file, to report everything in one
        // run.
        if (HasGlue() && !CheckSymbolName("Module", mName, mFile, mLine))
            passed = false;
        return passed;
    });
}

std::string Module::OutOfDateReason(Plan& plan, const Plan::Step& step,
                                    const std::string& source) const {
    const std::string& object = step.recordedOutput;
    if (!Filesystem::Exists(object)) return object + " is missing";
    // Without a whole dependency file that names the source, nothing tells
    // what the object was made from: a compile cut short leaves such a file
    // beside an object made from older sources.
    ContentHash digest;
    if (!plan.ListedDigest(step, source, digest))
        return step.dependencyFile + " is missing or incomplete";
    return plan.RecordedChange(step, &digest);
}

Plan::Step Module::CompileStep(const Compiler::Settings& settings,
                               const std::string& source,
                               const std::string& tag) const {
    Plan::Step step;
    step.role = Plan::Step::MODULE_COMPILE;
    // The last argument asks for a dependency file and has to agree with the one given to
    // CompileOutputs below. The command member stays empty here; PlanCompile fills it in.
    step.recordedCommand =
        Compiler::CompileCommand(settings, source, ObjectFile(tag), true);
    step.outputs = Compiler::CompileOutputs(ObjectFile(tag), true);
    step.dependencyFile = DependencyFile(tag);
    step.recordedOutput = ObjectFile(tag);
    return step;
}

void Module::PlanPublishing(Plan& plan) const {
    const std::string& header = BuiltFiles().header;
    // PlanWork comes here once for each tag, so the plan can be handed the same pair of files more
    // than once.
    if (mPublic && !header.empty()) plan.Publish(header, PublishedHeaderFile());
}

const Plan::Work& Module::AddToPlan(Plan& plan,
                                    const Compiler::Settings& settings) {
    std::string tag = Tag(settings);
    // Targets whose settings give the same tag share one entry, planned with the settings of the
    // first that asked. A std::map keeps its entries in place when others are added, so references
    // to them stay good.
    return mPlanned[tag].Do([&] { return PlanWork(plan, settings, tag); });
}

// A header-only module compiles nothing but its glue, if it has any.
Plan::Work Module::PlanWork(Plan& plan, const Compiler::Settings& settings,
                            const std::string& tag) {
    PlanPublishing(plan);
    // A copy, because the target is filled in below and the caller's settings must stay as they
    // are for other modules.
    Compiler::Settings own = WithFlags(settings, AllFlags());
    std::string source = BuiltFiles().source;
    Plan::ItemPtr item;
    // Both branches set own.target, PlanCompile through its reference parameter, so the glue step
    // has to be built after them.
    if (!source.empty())
        item = PlanCompile(plan, own, source, tag);
    else
        own.target = plan.NeedTarget(nullptr);
    if (HasGlue()) {
        Plan::Step glue = GlueStep(plan, own, mNameWithUnderscores, tag);
        // Handed over whether or not the glue has to be compiled, as PlanCompile does for the
        // module's own compile.
        plan.AddCompileCommand(glue);
        // An item means that the object is being remade, and the glue then goes along without a
        // look at its own state. It may have no dependency list of its own and lean on the one
        // this compile is about to replace.
        glue.explanation = item ? ObjectFile(tag) + " is remade"
                                : GlueOutOfDateReason(plan, glue);
        // The glue joins the item of the module's compile when there is one. If the object is
        // current and only the glue is not, the item holds the glue step alone.
        if (!glue.explanation.empty()) {
            if (!item) item = plan.AddCompile(ItemName(tag));
            item->steps.push_back(std::move(glue));
        }
    }
    Plan::Work work;
    if (item) work.Add(item);
    return work;
}

// A missing object needs no look at the record: the query for the rule set
// then goes with this item, where a build of one step at a time ran it.
Plan::ItemPtr Module::PlanCompile(Plan& plan, Compiler::Settings& settings,
                                  const std::string& source,
                                  const std::string& tag) {
    Plan::ItemPtr item;
    if (!Filesystem::Exists(ObjectFile(tag)))
        item = plan.AddCompile(ItemName(tag));
    // Has to come before CompileStep, which builds the command from settings. The item is null
    // here when the object exists, since it is not yet known whether anything will be compiled.
    settings.target = plan.NeedTarget(item.get());
    Plan::Step compile = CompileStep(settings, source, tag);
    plan.AddCompileCommand(compile);
    std::string reason = OutOfDateReason(plan, compile, source);
    if (!reason.empty() && !item) item = plan.AddCompile(ItemName(tag));
    // There is an item if the object was missing above or if a reason turned up just now. A null
    // result tells PlanWork that the object is current or was found so by the record.
    if (item) {
        // Made only for a compile that runs: most of a large project's are
        // current.
        compile.command =
            Compiler::RunCommand(settings, compile.recordedCommand);
        compile.explanation = reason;
        item->steps.push_back(std::move(compile));
    }
    return item;
}

std::string Module::GlueOutOfDateReason(Plan& plan,
                                        const Plan::Step& glue) const {
    // GlueStep leaves dependencyFile empty when the module's own list covers the glue; then there
    // is no list to look into and the record alone decides.
    if (glue.dependencyFile.empty()) return plan.RecordedChange(glue);
    return OutOfDateReason(plan, glue, glue.generatedFile);
}

// The lines of the text as it comes out, kept as they are.
// clang-format off
std::string Module::GlueText(const std::string& symbolBase) const {
    // For module a::B with symbolBase a_B and header src/a/B.h the text includes <a/B.h> and
    // defines a_B__New, a_B__Main and a_B__Test, as far as the module is executable or testable.
    // It needs a header, which Check demands of every module with glue. Changing this text changes
    // what the glue is compiled from.
    const std::string& s = symbolBase;
    std::string text = "#include <" + BuiltFiles().header.substr(std::string("src/").size()) +
                       ">\n"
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
// clang-format on

std::string Module::ItemName(const std::string& tag) const {
    // The at call throws for a tag that SetVariants did not store, so a tag has to come from Tag.
    // With variants the name reads like "a::B for a::App".
    return tag.empty() ? mName : mName + " for " + mVariantUsers.at(tag);
}

bool Module::SourceReadsHeader(const Plan& plan, const std::string& tag) const {
    const std::string& header = BuiltFiles().header;
    if (BuiltFiles().source.empty()) return false;
    std::vector<std::string> read;
    // True makes GlueStep rely on the module's list and give the glue none of its own.
    if (header.empty() ||
        !plan.GetDependencies(ObjectFile(tag), DependencyFile(tag), read))
        return true;
    return std::any_of(read.begin(), read.end(), [&](const std::string& path) {
        // The list may spell a path in another way than src/P.h, so it is brought to its plain
        // spelling before the comparison.
        return Filesystem::PlainSpelling(path) == header;
    });
}

Plan::Step Module::GlueStep(const Plan& plan,
                            const Compiler::Settings& settings,
                            const std::string& symbolBase,
                            const std::string& tag) const {
    Plan::Step step;
    step.role = Plan::Step::GLUE_COMPILE;
    // The glue reads only the module's header, not its object.
    step.waitsForPrevious = false;
    step.generatedFile = GlueSourceFile(symbolBase);
    step.generatedText = GlueText(symbolBase);
    // The glue is compiled again with its module, whose dependency list
    // then holds everything the glue reads (the header and what it
    // includes). Without a source, or with one that does not read the
    // header (the code is all in the header), the glue keeps a list of its
    // own.
    bool withDependencies = !SourceReadsHeader(plan, tag);
    std::string object = GlueObjectFile(symbolBase, tag);
    step.recordedCommand = Compiler::CompileCommand(
        settings, step.generatedFile, object, withDependencies);
    step.command = Compiler::RunCommand(settings, step.recordedCommand);
    step.outputs = Compiler::CompileOutputs(object, withDependencies);
    // Either dependencyFile or inputs is filled, not both. GlueOutOfDateReason tells the two cases
    // apart by the empty dependencyFile.
    if (withDependencies)
        step.dependencyFile = GlueDependencyFile(symbolBase, tag);
    else
        step.inputs = {step.generatedFile, BuiltFiles().header};
    // An old glue object must not stand in for one that failed to compile.
    step.staleOutputs = step.outputs;
    step.recordedOutput = object;
    return step;
}

bool Module::Clean() {
    return mCleaned.Do([this] {
        std::cout << "Cleaning " << mName << "..." << std::endl;
        // The untagged names are cleaned even when there are variants, so that objects left from a
        // time when the module had one object go too.
        std::vector<std::string> tags = {""};
        for (const auto& variant : mVariantUsers) tags.push_back(variant.first);
        for (const std::string& tag : tags) {
            Filesystem::Delete(ObjectFile(tag));
            Filesystem::Delete(DependencyFile(tag));
            if (!HasGlue()) continue;
            Filesystem::Delete(GlueObjectFile(mNameWithUnderscores, tag));
            Filesystem::Delete(GlueDependencyFile(mNameWithUnderscores, tag));
        }
        // Outside the loop, as the variants share this one file.
        if (HasGlue()) Filesystem::Delete(GlueSourceFile(mNameWithUnderscores));
        // If neither file exists any more, BuiltFiles still names src/P.h, so the copy published
        // from a header of that name is deleted as well.
        if (mPublic && !BuiltFiles().header.empty())
            Filesystem::Delete(PublishedHeaderFile());
        return true;
    });
}

void Module::KeepFromClean() { mCleaned.Settle(true); }

bool Module::Document() {
    return mDocumented.Do([] { return false; });
}

// Adds to what out already holds, in the order of declaration and with duplicates kept, so that
// one vector can collect from many modules.
void Module::GetRequiredHeaders(std::vector<std::string>& out) {
    out.insert(out.end(), mRequiredHeaders.begin(), mRequiredHeaders.end());
}

void Module::GetRequiredLibraries(std::vector<std::string>& out) {
    out.insert(out.end(), mRequiredLibraries.begin(), mRequiredLibraries.end());
}

void Module::GetObjects(std::vector<std::string>& out,
                        const Compiler::Settings& settings) {
    // The same Tag as in AddToPlan, so the names given to the link are those of the objects
    // planned for these settings. A header-only module without glue adds nothing.
    std::string tag = Tag(settings);
    if (!BuiltFiles().source.empty()) out.push_back(ObjectFile(tag));
    if (HasGlue()) out.push_back(GlueObjectFile(mNameWithUnderscores, tag));
}

std::string Module::GetName() { return mName; }

std::string Module::GetNameWithUnderscores() { return mNameWithUnderscores; }

std::string Module::GetFile() const { return mFile; }

int Module::GetLine() const { return mLine; }

bool Module::IsPublic() const { return mPublic; }

}  // namespace kivbuild
