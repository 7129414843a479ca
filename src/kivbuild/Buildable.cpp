#include "kivbuild/Buildable.h"

#include <iostream>

#include "kivbuild/Builder.h"
#include "kivbuild/Process.h"
#include "kivbuild/RunContext.h"

namespace kivbuild {

Buildable::~Buildable() {}

std::string Buildable::WithSeparator(std::string name,
                                     const std::string& separator) {
    std::string::size_type colon;
    while ((colon = name.find(':')) != std::string::npos)
        name.replace(colon, 2, separator);
    return name;
}

int Buildable::Build() {
    Plan plan;
    plan.ResolveRuleSet(Process::mEcho);
    Plan::Work work = AddToPlan(plan, Compiler::CurrentSettings());
    Builder::RunOneAtATime(plan);
    return work.Outcome(RunContext::Current().States());
}

}  // namespace kivbuild
