#ifndef KIVBUILD_BUILDABLE_H
#define KIVBUILD_BUILDABLE_H

#include <string>
#include <vector>

#include "kivbuild/BuildResult.h"
#include "kivbuild/CompileFlags.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Plan.h"

namespace kivbuild {

// Anything in the build model that can be checked, built and cleaned:
// modules, packages, executables and libraries.
//
// Every implementation does the work of AddToPlan, Check, Clean and Document
// at most once per object (Once) and afterwards returns the stored result
// silently, so an item shared by several targets is built and reported once
// per run.
class Buildable {
public:
    // Results of Build().
    static constexpr int BUILT = BuildResult::BUILT;
    static constexpr int FAILED = BuildResult::FAILED;
    static constexpr int NOTHING_TO_DO = BuildResult::NOTHING_TO_DO;

    virtual ~Buildable();
    // Builds this item on its own, one child at a time, with the
    // process-wide compiler settings: 2: nothing needed to be done; 0:
    // something was made, all of it succeeded; 1: something failed.
    int Build();
    // Adds what this item needs done to plan, in the order of a
    // one-at-a-time build, with the settings of the target that builds it.
    // Up-to-date decisions are made here; nothing runs.
    virtual const Plan::Work& AddToPlan(Plan& plan,
                                        const Compiler::Settings& settings) = 0;
    // Reports every problem as "file:line: ..." and returns false if any.
    virtual bool Check() = 0;
    virtual bool Clean() = 0;
    // Takes this item's files as cleaned without deleting them, so that a
    // clean of a target that shares the item leaves them for the targets
    // that still need them. A target keeps the files of its objects.
    virtual void KeepFromClean() = 0;
    // Reserved: returns false.
    virtual bool Document() = 0;
    virtual void GetRequiredHeaders(std::vector<std::string>& out) = 0;
    virtual void GetRequiredLibraries(std::vector<std::string>& out) = 0;
    // Appends the object files this item contributes to a link, in link order.
    // settings: those of the target that links them, which decide which of
    // a module's objects it links (see ObjectVariants).
    virtual void GetObjects(std::vector<std::string>& out,
                            const Compiler::Settings& settings) = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetNameWithUnderscores() = 0;

    // Plans the items in order; the work of all of them.
    template <typename Item>
    static Plan::Work PlanAll(const std::vector<Item*>& items, Plan& plan,
                              const Compiler::Settings& settings) {
        Plan::Work work;
        for (Item* item : items) work.Add(item->AddToPlan(plan, settings));
        return work;
    }

    // Checks every item, also after a failure, so that one run reports
    // every problem.
    template <typename Item>
    static bool CheckAll(const std::vector<Item*>& items) {
        bool passed = true;
        for (Item* item : items)
            if (!item->Check()) passed = false;
        return passed;
    }

    // Cleans the items in order up to the first that fails.
    template <typename Item>
    static bool CleanInOrder(const std::vector<Item*>& items) {
        for (Item* item : items)
            if (!item->Clean()) return false;
        return true;
    }

protected:
    // A qualified name (a::b::c) with every "::" replaced by separator:
    // "/" gives the path form, "_" the form used in build/ and in symbols.
    static std::string WithSeparator(std::string name,
                                     const std::string& separator);
    // settings with flags after its own: the target's come first, then
    // those of the packages and the module.
    static Compiler::Settings WithFlags(Compiler::Settings settings,
                                        const CompileFlags& flags);
    // The flags of settings that go into every compile, as one string that
    // differs where they do.
    static std::string FlagsKey(const Compiler::Settings& settings);
    // The glue of an executable or testable item names C++ symbols after
    // it: false, with the reason at file:line, when a part of its name is
    // not an identifier. kind is "Module" or "Package".
    static bool CheckSymbolName(const std::string& kind,
                                const std::string& qualifiedName,
                                const std::string& file, int line);
};

}  // namespace kivbuild

#endif
