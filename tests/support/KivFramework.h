#ifndef KIVBUILD_TESTS_KIVFRAMEWORK_H
#define KIVBUILD_TESTS_KIVFRAMEWORK_H

#include <string>

#include "TestSupport.h"

namespace kivbuild_test {

// The kiv framework belongs to the project, not to the tool: the glue the
// tool writes only names kiv::KProcessPtr and kiv::KIV__StartProcess, so
// every test project brings a small stand-in of its own. The stand-ins vary
// where the tests need them to vary.

// The glue has to compile whatever smart pointer the framework hands out.
enum class KProcessPointer { SHARED, UNIQUE };

// Where KIV__StartProcess lives: nowhere (the project only compiles), in a
// source of its own (the framework is a module of the project), or inline in
// the header (the project's call lists show nothing but its own modules).
enum class StartProcess { ABSENT, DECLARED, INLINE };

// The header: class KProcess with a pure Run(int, char**), the KProcessPtr
// typedef and KIV__StartProcess as asked, under the include guard given.
std::string KivFrameworkHeader(const std::string& guard, KProcessPointer pointer,
                               StartProcess start);

// The source of a StartProcess::DECLARED framework: KIV__StartProcess makes
// the process and runs it. include is written as it stands after #include.
std::string KivFrameworkSource(const std::string& include);

// Writes src/<path>.h and src/<path>.cpp of a module whose header declares
// what the glue calls, <name>::New() and <name>::Test(), without defining
// them: enough to compile module and glue, not to link. Writes the
// framework header it includes, src/kiv/KProcess.h, too.
void WriteDeclaredProcessModule(const TempProject& project, const std::string& path,
                                const std::string& name);

}  // namespace kivbuild_test

#endif
