/*
 * Builds the C++ text of a miniature framework, as strings that a test project writes to its disk.
 * The header and the source are put together from the same signature and body, so a declaration in
 * one matches the definition in the other. WriteDeclaredProcessModule writes such a header along
 * with a module that includes it.
 */
#include "KivFramework.h"

namespace kivbuild_test {

namespace {

const char* const START_PROCESS_SIGNATURE =
    "int KIV__StartProcess(KProcessPtr (*makeProcess)(), int argc, char** argv)";

// Holds the function's closing brace but not the opening one, which the users add after the
// signature.
const char* const START_PROCESS_BODY =
    "    KProcessPtr process = makeProcess();\n"
    "    return process->Run(argc, argv);\n"
    "}\n";

std::string StartProcessText(StartProcess start) {
    switch (start) {
        case StartProcess::DECLARED:
            return START_PROCESS_SIGNATURE + std::string(";\n");
        case StartProcess::INLINE:
            return "inline " + std::string(START_PROCESS_SIGNATURE) + " {\n" + START_PROCESS_BODY;
        case StartProcess::ABSENT:
            break;
    }
    return "";
}

}  // namespace

// The lines of the text as it comes out, kept as they are.
// clang-format off
std::string KivFrameworkHeader(const std::string& guard, KProcessPointer pointer,
                               StartProcess start) {
    const char* smartPointer = pointer == KProcessPointer::SHARED ? "shared_ptr" : "unique_ptr";
    // The text of KIV__StartProcess has to follow the typedef, inside namespace kiv, because its
    // signature names KProcessPtr unqualified.
    return "#ifndef " + guard + "\n"
           "#define " + guard + "\n"
           "#include <memory>\n"
           "namespace kiv {\n"
           "class KProcess {\n"
           "public:\n"
           "    virtual ~KProcess() {}\n"
           "    virtual int Run(int argc, char** argv) = 0;\n"
           "};\n"
           "typedef std::" + smartPointer + "<KProcess> KProcessPtr;\n" +
           StartProcessText(start) +
           "}\n"
           "#endif\n";
}

std::string KivFrameworkSource(const std::string& include) {
    return "#include " + include + "\n"
           "namespace kiv {\n" +
           START_PROCESS_SIGNATURE + " {\n" + START_PROCESS_BODY +
           "}\n";
}

void WriteDeclaredProcessModule(const TempProject& project, const std::string& path,
                                const std::string& name) {
    project.Write("src/kiv/KProcess.h",
                  KivFrameworkHeader("KIV_KPROCESS_H", KProcessPointer::SHARED,
                                     StartProcess::ABSENT));
    // Does without an include guard: the header merely declares two functions, which C++ allows
    // more than once.
    project.Write("src/" + path + ".h",
                  "#include <kiv/KProcess.h>\n"
                  "namespace " + name + " {\n"
                  "kiv::KProcessPtr New();\n"
                  "bool Test();\n"
                  "}\n");
    project.Write("src/" + path + ".cpp", "#include <" + path + ".h>\n");
}
// clang-format on

}  // namespace kivbuild_test
