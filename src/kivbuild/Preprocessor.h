#ifndef KIVBUILD_PREPROCESSOR_H
#define KIVBUILD_PREPROCESSOR_H

#include <string>
#include <utility>
#include <vector>

#include "kivbuild/Process.h"

namespace kivbuild {

extern const char* const PREPROCESSOR_PROGRAM;

// Where cpp looks for the files that a build file names, as cpp itself
// tells with -v.
struct SearchPath {
    // Looked in for a "name" after the including file's own directory.
    std::vector<std::string> quoted;
    // Looked in for every name, in this order.
    std::vector<std::string> angled;
    // Left out because they did not exist; a name found in one of them
    // once it does could change what cpp prints.
    std::vector<std::string> missing;

    bool operator==(const SearchPath& other) const {
        return quoted == other.quoted && angled == other.angled &&
               missing == other.missing;
    }
};

// Runs one build file at a time through the C preprocessor and hands its
// output back in chunks. A failing run is remembered for the rest of the
// object's life.
class Preprocessor {
public:
    Preprocessor();

    // definition is NAME or NAME=VALUE, as cpp's -D takes it.
    void AddDefine(std::string definition);
    void AddIncludePath(std::string directory);
    // Makes every later run write the list of files it read, in make's
    // rule form, into listFile. The argument list stays the same: cpp takes
    // the request from its environment.
    void ListReadFiles(const std::string& listFile);
    // Makes every later run's messages (its standard error) wait in
    // Messages() instead of reaching the console at once, so that the
    // caller can print them in the order of the build files.
    void CollectMessages();
    // What the current run wrote on its standard error, whole once Read has
    // returned 0.
    const std::string& Messages() const;
    // The arguments with which Preprocess runs the program on file.
    std::vector<std::string> Arguments(const std::string& file) const;
    void Preprocess(std::string file);
    // Bytes read, 0 at the end of the output, -1 when no run is active. At
    // the end the child is waited for and its status recorded.
    int Read(void* buffer, int size);
    bool Failed() const;
    // Asks the program for its search path with the arguments of a run;
    // false when it cannot be started, fails or answers in another form.
    // Later runs of the object keep the C locale it asks in.
    bool AskSearchPath(SearchPath& path);

    // NAME=VALUE for each set variable of the environment that changes
    // what cpp prints for the same files (the search path, the locale, the
    // programs the driver runs, the date), in a fixed order.
    static std::vector<std::string> Environment();

private:
    Process mProcess;
    // Whether a run waits to be collected; Process::Wait on an idle process
    // answers -1, which must not count as a failure.
    bool mRunning;
    bool mFailed;
    std::vector<std::string> mDefines;
    std::vector<std::string> mIncludePaths;
};

}  // namespace kivbuild

#endif
