/*
 * Holds what the parts of the build model share: name forms, merged flags, the check of symbol
 * names and the build of a single item. Build loads the memory of earlier runs, lets the item put
 * its work into a plan, runs that plan and reads the outcome from the states of the current
 * RunContext. The plan must have its record, dependency log and rule set before AddToPlan, which
 * already decides what is up to date.
 */
#include "kivbuild/Buildable.h"

#include <iostream>

#include "kivbuild/BuildMemory.h"
#include "kivbuild/Builder.h"
#include "kivbuild/Names.h"
#include "kivbuild/Process.h"
#include "kivbuild/RunContext.h"

namespace kivbuild {

Buildable::~Buildable() {}

// Each round replaces two characters from the first colon on, so colons must come in pairs and
// separator must hold none: a::b::c with "/" becomes a/b::c, then a/b/c.
std::string Buildable::WithSeparator(std::string name,
                                     const std::string& separator) {
    std::string::size_type colon;
    while ((colon = name.find(':')) != std::string::npos)
        name.replace(colon, 2, separator);
    return name;
}

Compiler::Settings Buildable::WithFlags(Compiler::Settings settings,
                                        const CompileFlags& flags) {
    auto append = [](std::vector<std::string>& list,
                     const std::vector<std::string>& more) {
        list.insert(list.end(), more.begin(), more.end());
    };
    append(settings.parameters, flags.cflags);
    append(settings.cxxParameters, flags.cxxflags);
    append(settings.includeDirectories, flags.includeDirectories);
    return settings;
}

// A zero byte ends each flag and a one byte each list, so "-a" "b" differs from "-ab", and a flag
// moved from parameters to cxxParameters changes the key.
std::string Buildable::FlagsKey(const Compiler::Settings& settings) {
    std::string key;
    for (const auto* list : {&settings.parameters, &settings.cxxParameters,
                             &settings.includeDirectories}) {
        for (const std::string& flag : *list) key += flag + '\0';
        key += '\1';
    }
    return key;
}

bool Buildable::CheckSymbolName(const std::string& kind,
                                const std::string& qualifiedName,
                                const std::string& file, int line) {
    std::string part = Names::FirstNonIdentifierPart(qualifiedName);
    if (part.empty()) return true;
    std::cerr << file << ":" << line << ": " << kind << " " << qualifiedName
              << " is executable or testable, so its name must be made of C++ "
                 "identifiers, and \""
              << part << "\" is not one." << std::endl;
    return false;
}

int Buildable::Build() {
    // Declared before plan, which is given pointers into it, so that it is destroyed after plan.
    BuildMemory memory;
    Plan plan;
    plan.UseRecord(&memory.record);
    plan.UseDependencyLog(&memory.dependencies);
    plan.ResolveRuleSet(Process::mEcho);
    Plan::Work work = AddToPlan(plan, Compiler::CurrentSettings());
    Builder::RunOneAtATime(plan);
    return work.Outcome(RunContext::Current().States());
}

}  // namespace kivbuild
