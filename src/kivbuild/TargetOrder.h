#ifndef KIVBUILD_TARGETORDER_H
#define KIVBUILD_TARGETORDER_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivbuild {

class Binary;

// The order in which targets are built. A target that links a library of
// the project by name, or whose linker flags name one ("-lNAME" or
// "-l NAME"), is built after that library, and the library is built too
// when it was not asked for: else the link fails for want of it, or quietly
// takes an older copy or a system library of the same name. Apart from that
// the given order stays.
class TargetOrder {
public:
    // Every executable and library of the project.
    explicit TargetOrder(const std::vector<Binary*>& allTargets);

    // targets and the project libraries they need, each once, every library
    // before the targets that name it. Targets that need each other in a
    // cycle keep the given order among themselves.
    std::vector<Binary*> Arrange(const std::vector<Binary*>& targets) const;

    // The project libraries that target links by name or names in its
    // linker flags, each once, in that order.
    std::vector<Binary*> LibrariesNamedBy(Binary* target) const;

private:
    typedef std::map<Binary*, std::set<Binary*>> Needs;

    // Appends target after the libraries it needs that are not among
    // targets (those come at their own place).
    void AddWithMissingLibraries(Binary* target,
                                 const std::vector<Binary*>& targets,
                                 std::vector<Binary*>& out,
                                 std::set<Binary*>& visited) const;
    // Every library that target needs, directly or through others.
    std::set<Binary*> AllNeededBy(Binary* target) const;
    // Removes and returns the first waiting target that no other waiting
    // target must precede.
    static Binary* TakeNext(std::vector<Binary*>& waiting, const Needs& needs);

    std::map<std::string, Binary*> mLibraries;
};

}  // namespace kivbuild

#endif
