#include "kivbuild/Preprocessor.h"

namespace kivbuild {

const char* const PREPROCESSOR_PROGRAM = "cpp";

namespace {

// Unlike DEPENDENCIES_OUTPUT, this one lists system headers as well, so the
// list holds every file the run read but the build file itself.
const char* const READ_FILES_VARIABLE = "SUNPRO_DEPENDENCIES";

}  // namespace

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
