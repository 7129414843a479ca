#ifndef KIVBUILD_BUILDABLE_H
#define KIVBUILD_BUILDABLE_H

#include <string>
#include <vector>

namespace kivbuild {

// Anything in the build model that can be checked, built and cleaned:
// modules, packages, executables and libraries.
//
// Every implementation does the work of Build, Check, Clean and Document at
// most once per object and afterwards returns the stored result silently, so
// an item shared by several targets is built and reported once per run.
class Buildable {
public:
    // Results of Build().
    static constexpr int BUILT = 0;
    static constexpr int FAILED = 1;
    static constexpr int NOTHING_TO_DO = 2;

    virtual ~Buildable();
    // 2: nothing needed to be done; 0: something was made, all of it
    // succeeded; 1: something failed.
    virtual int Build() = 0;
    // Reports every problem as "file:line: ..." and returns false if any.
    virtual bool Check() = 0;
    virtual bool Clean() = 0;
    // Reserved: returns false.
    virtual bool Document() = 0;
    virtual void GetRequiredHeaders(std::vector<std::string>& out) = 0;
    virtual void GetRequiredLibraries(std::vector<std::string>& out) = 0;
    // Appends the object files this item contributes to a link, in link order.
    virtual void GetObjects(std::vector<std::string>& out) = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetNameWithUnderscores() = 0;

    // Builds the items in order, folding their results from 2: a 0 makes it
    // 0, a 1 makes it 1 and ends the loop (later items are not built).
    template <typename Item>
    static int BuildInOrder(const std::vector<Item*>& items) {
        int folded = NOTHING_TO_DO;
        for (Item* item : items) {
            int result = item->Build();
            if (result == FAILED) return FAILED;
            if (result == BUILT) folded = BUILT;
        }
        return folded;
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

    // Writes a progress line ("Compiling a::b...") on the console. While the
    // build is logged the same text goes into the log, and the console line
    // stays open for the outcome until EndProgressLine.
    static void StartProgressLine(const std::string& text);
    static void EndProgressLine();
};

}  // namespace kivbuild

#endif
