#include "kivbuild/Preprocessor.h"

namespace kivbuild {

const char* const PREPROCESSOR_PROGRAM = "cpp";

namespace {

// Unlike DEPENDENCIES_OUTPUT, this one lists system headers as well, so the
// list holds every file the run read but the build file itself.
const char* const READ_FILES_VARIABLE = "SUNPRO_DEPENDENCIES";

// What cpp reads from its environment that can change its output: the
// search path, the locale (the input's character set), where the driver
// finds the preprocessor proper, and the date that __DATE__ gives.
const char* const OUTPUT_VARIABLES[] = {"CPATH",
                                        "C_INCLUDE_PATH",
                                        "CPLUS_INCLUDE_PATH",
                                        "OBJC_INCLUDE_PATH",
                                        "OBJCPLUS_INCLUDE_PATH",
                                        "GCC_EXEC_PREFIX",
                                        "COMPILER_PATH",
                                        "PATH",
                                        "SOURCE_DATE_EPOCH",
                                        "DEPENDENCIES_OUTPUT",
                                        "LANG",
                                        "LC_ALL",
                                        "LC_CTYPE",
                                        "GCC_COMPARE_DEBUG"};

const char* const QUOTED_START = "#include \"...\" search starts here:";
const char* const ANGLED_START = "#include <...> search starts here:";
const char* const SEARCH_END = "End of search list.";
const char* const MISSING_START = "ignoring nonexistent directory \"";

// The directories cpp -v lists on its standard error, one a line with a
// blank before each, between the headings.
bool ReadSearchPath(const std::string& messages, SearchPath& path) {
    std::vector<std::string>* list = nullptr;
    bool ended = false;
    std::size_t start = 0;
    while (start < messages.size() && !ended) {
        std::size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        std::string line = messages.substr(start, end - start);
        start = end + 1;
        std::size_t missing = std::char_traits<char>::length(MISSING_START);
        if (line == QUOTED_START) {
            list = &path.quoted;
        } else if (line == ANGLED_START) {
            list = &path.angled;
        } else if (line == SEARCH_END) {
            ended = list != nullptr;
        } else if (list && line.size() > 1 && line[0] == ' ') {
            list->push_back(line.substr(1));
        } else if (line.compare(0, missing, MISSING_START) == 0 &&
                   line.size() > missing + 1 && line.back() == '"') {
            path.missing.push_back(
                line.substr(missing, line.size() - missing - 1));
        }
    }
    return ended;
}

}  // namespace

std::vector<std::string> Preprocessor::Environment() {
    std::vector<std::string> variables;
    for (const char* name : OUTPUT_VARIABLES) {
        std::string value;
        if (Process::GetVariable(name, value))
            variables.push_back(std::string(name) + "=" + value);
    }
    return variables;
}

bool Preprocessor::AskSearchPath(SearchPath& path) {
    if (mRunning) mProcess.Wait();
    mRunning = false;
    std::vector<std::string> args = Arguments("/dev/null");
    args.insert(args.begin(), "-v");
    // The headings are looked for in their untranslated form.
    mProcess.SetEnvironment("LC_ALL", "C");
    mProcess.CaptureErrors();
    mProcess.Run(PREPROCESSOR_PROGRAM, args, true);
    char buffer[512];
    while (mProcess.Read(buffer, sizeof buffer) > 0) {
    }
    path = SearchPath();
    return mProcess.Wait() == 0 && ReadSearchPath(mProcess.Errors(), path);
}

Preprocessor::Preprocessor() : mRunning(false), mFailed(false) {}

void Preprocessor::AddDefine(std::string definition) {
    mDefines.push_back(std::move(definition));
}

void Preprocessor::AddIncludePath(std::string directory) {
    mIncludePaths.push_back(std::move(directory));
}

void Preprocessor::ListReadFiles(const std::string& listFile) {
    mProcess.SetEnvironment(READ_FILES_VARIABLE, listFile);
}

void Preprocessor::CollectMessages() { mProcess.CaptureErrors(); }

const std::string& Preprocessor::Messages() const { return mProcess.Errors(); }

std::vector<std::string> Preprocessor::Arguments(
    const std::string& file) const {
    std::vector<std::string> args;
    for (const std::string& define : mDefines) args.push_back("-D" + define);
    for (const std::string& directory : mIncludePaths)
        args.push_back("-I" + directory);
    args.push_back(file);
    return args;
}

void Preprocessor::Preprocess(std::string file) {
    // An unread earlier run is abandoned; its status does not count.
    if (mRunning) mProcess.Wait();
    mRunning = false;
    mProcess.Run(PREPROCESSOR_PROGRAM, Arguments(file), true);
    mRunning = true;
}

int Preprocessor::Read(void* buffer, int size) {
    int count = mProcess.Read(buffer, size);
    if (count <= 0 && mRunning) {
        mRunning = false;
        if (mProcess.Wait() != 0) mFailed = true;
    }
    return count;
}

bool Preprocessor::Failed() const { return mFailed; }

}  // namespace kivbuild
