#include "kivbuild/Preprocessor.h"

namespace kivbuild {

const char* const PREPROCESSOR_PROGRAM = "cpp";

Preprocessor::Preprocessor() : mRunning(false), mFailed(false) {}

void Preprocessor::AddDefine(std::string name, std::string value) {
    mDefines.emplace_back(std::move(name), std::move(value));
}

void Preprocessor::AddIncludePath(std::string directory) {
    mIncludePaths.push_back(std::move(directory));
}

void Preprocessor::Preprocess(std::string file) {
    // An unread earlier run is abandoned; its status does not count.
    if (mRunning) mProcess.Wait();
    mRunning = false;

    std::vector<std::string> args;
    for (const auto& define : mDefines)
        args.push_back("-D" + define.first + "=" + define.second);
    for (const std::string& directory : mIncludePaths)
        args.push_back("-I" + directory);
    args.push_back(file);
    mProcess.Run(PREPROCESSOR_PROGRAM, args, true);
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

bool Preprocessor::Failed() const {
    return mFailed;
}

}  // namespace kivbuild
