/*
 * Puts targets into build order in three steps. Arrange first collects the given targets and the
 * libraries missing among them, then works out everything each one needs, and last takes out, one
 * by one, the first target that need not wait for another. LibrariesNamedBy supplies the direct
 * needs for both earlier steps, from the link uses and from the linker flags.
 */
#include "kivbuild/TargetOrder.h"

#include <algorithm>

#include "kivbuild/Binary.h"
#include "kivbuild/Compiler.h"

namespace kivbuild {

namespace {

bool Contains(const std::vector<Binary*>& list, Binary* target) {
    return std::find(list.begin(), list.end(), target) != list.end();
}

}  // namespace

TargetOrder::TargetOrder(const std::vector<Binary*>& allTargets) {
    for (Binary* target : allTargets)
        if (target->IsLibrary()) mLibraries[target->GetName()] = target;
}

std::vector<Binary*> TargetOrder::Arrange(
    const std::vector<Binary*>& targets) const {
    std::vector<Binary*> waiting;
    std::set<Binary*> visited;
    for (Binary* target : targets)
        AddWithMissingLibraries(target, targets, waiting, visited);
    // The needs are worked out once, after the list is complete, because TakeNext looks up every
    // waiting target with at().
    Needs needs;
    for (Binary* target : waiting) needs[target] = AllNeededBy(target);
    std::vector<Binary*> order;
    while (!waiting.empty()) order.push_back(TakeNext(waiting, needs));
    return order;
}

std::vector<Binary*> TargetOrder::LibrariesNamedBy(Binary* target) const {
    std::vector<Binary*> libraries;
    // A use whose library is still null is passed over, so the names must be resolved before this
    // is called.
    for (const Binary::LibraryUse& use : target->GetLibraryUses())
        if (use.library && use.library != target &&
            !Contains(libraries, use.library))
            libraries.push_back(use.library);
    for (const std::string& name :
         Compiler::LibrariesNamedIn(target->GetLdFlags())) {
        // A flag may equally name a system library; one that is not in mLibraries is no concern of
        // the order.
        auto found = mLibraries.find(name);
        if (found != mLibraries.end() && found->second != target &&
            !Contains(libraries, found->second))
            libraries.push_back(found->second);
    }
    return libraries;
}

void TargetOrder::AddWithMissingLibraries(Binary* target,
                                          const std::vector<Binary*>& targets,
                                          std::vector<Binary*>& out,
                                          std::set<Binary*>& visited) const {
    // Marking the target before going into its libraries ends the recursion when they form a
    // cycle.
    if (!visited.insert(target).second) return;
    for (Binary* library : LibrariesNamedBy(target))
        if (!Contains(targets, library))
            AddWithMissingLibraries(library, targets, out, visited);
    out.push_back(target);
}

std::set<Binary*> TargetOrder::AllNeededBy(Binary* target) const {
    std::set<Binary*> needed;
    std::vector<Binary*> unexplored = {target};
    // In a cycle target itself ends up in its own set; TakeNext leaves it out when comparing.
    while (!unexplored.empty()) {
        Binary* next = unexplored.back();
        unexplored.pop_back();
        for (Binary* library : LibrariesNamedBy(next))
            if (needed.insert(library).second) unexplored.push_back(library);
    }
    return needed;
}

Binary* TargetOrder::TakeNext(std::vector<Binary*>& waiting,
                              const Needs& needs) {
    // u must precede v when v needs u and u does not need v; within a cycle
    // neither must, so the given order decides.
    auto mustWait = [&](Binary* target) {
        const std::set<Binary*>& own = needs.at(target);
        for (Binary* other : waiting)
            if (other != target && own.count(other) &&
                !needs.at(other).count(target))
                return true;
        return false;
    };
    // With app, util and base given, app linking util and util linking base, this takes base, then
    // util, then app. Some target is always free while waiting is not empty: needs include
    // indirect ones, so one-sided needs cannot form a circle.
    auto next = std::find_if_not(waiting.begin(), waiting.end(), mustWait);
    Binary* target = *next;
    waiting.erase(next);
    return target;
}

}  // namespace kivbuild
