#ifndef KIVBUILD_PKGCONFIG_H
#define KIVBUILD_PKGCONFIG_H

#include <map>
#include <string>
#include <vector>

namespace kivbuild {

class BuildRecord;

extern const char* const PKG_CONFIG_PROGRAM;

// System packages found through pkg-config: whether each one is installed,
// and its compile and link flags ("pkg-config --cflags" and "--libs").
//
// Like the compiler's rule set, an answer is kept in the build record
// together with everything it came from: where the program is and its time,
// the PKG_CONFIG_* variables, the directories of the search path and the
// .pc files read for the package and the packages it requires, each with
// its time. A later run takes the kept answer only while all of these are
// unchanged, and asks pkg-config again otherwise; a directory's time
// changes when a .pc file appears in it, so a package installed since, or
// one that now shadows another, is seen.
class PkgConfig {
public:
    struct Answer {
        bool found = false;
        std::vector<std::string> cflags;
        std::vector<std::string> libs;
    };

    // How pkg-config is reached; tests put a stand-in in its place.
    class Tool {
    public:
        virtual ~Tool();
        // Where the program is, "" when it is not on PATH.
        virtual std::string Location() = 0;
        // Runs the program with args: its standard output, or false when it
        // failed or could not start.
        virtual bool Run(const std::vector<std::string>& args,
                         std::string& output) = 0;
        // The NAME=value entries of the variables pkg-config reads (those
        // whose names begin with PKG_CONFIG_), in byte-wise order.
        virtual std::vector<std::string> Environment() = 0;
    };

    // The program on PATH, its output read through a pipe.
    class ProcessTool : public Tool {
    public:
        std::string Location() override;
        bool Run(const std::vector<std::string>& args,
                 std::string& output) override;
        std::vector<std::string> Environment() override;
    };

    // Without a record every answer is asked for.
    PkgConfig(Tool& tool, BuildRecord* record);

    // The answer for package, kept or asked for once per run.
    const Answer& Find(const std::string& package);
    // The directories pkg-config searches, joined with ":" as in
    // PKG_CONFIG_PATH, for the message about a package it did not find.
    std::string SearchPath();

    // pkg-config's output split into arguments: at blanks, a backslash
    // keeping the character after it.
    static std::vector<std::string> SplitFlags(const std::string& text);

private:
    // What an answer depends on, in the form the record keeps: the program,
    // the variables, the search directories and the .pc files read, with
    // their times.
    std::vector<std::string> Inputs(const std::vector<std::string>& directories,
                                    const std::vector<std::string>& files);
    const std::vector<std::string>& SearchDirectories();
    bool FindKept(const std::string& package, Answer& answer);
    // Asks pkg-config; true when the answer may be kept.
    bool Ask(const std::string& package, Answer& answer,
             std::vector<std::string>& files);
    // The .pc files of package and of every package it requires.
    bool FilesRead(const std::string& package, std::vector<std::string>& files);

    Tool& mTool;
    BuildRecord* mRecord;
    std::map<std::string, Answer> mAnswers;
    bool mHaveDirectories;
    std::vector<std::string> mDirectories;
};

}  // namespace kivbuild

#endif
