#include "kivbuild/ObjectVariants.h"

#include <map>
#include <set>
#include <string>

#include "kivbuild/Binary.h"
#include "kivbuild/Module.h"

namespace kivbuild {

// Targets come in byte-wise order of their names, so the first to use a set
// of flags names it in the progress line.
void ObjectVariants::Assign(const std::vector<Binary*>& targets) {
    std::map<Module*, std::map<std::string, std::string>> usersByModule;
    for (Binary* target : targets) {
        Compiler::Settings settings = target->GetSettings();
        std::vector<Module*> modules;
        target->GetModules(modules);
        for (Module* module : modules)
            usersByModule[module].emplace(module->VariantKey(settings),
                                          target->GetName());
    }
    for (auto& entry : usersByModule)
        if (entry.second.size() > 1) entry.first->SetVariants(entry.second);
}

}  // namespace kivbuild
