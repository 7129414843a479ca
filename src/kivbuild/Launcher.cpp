/*
 * Splits a launcher's text into programs, finds the first that cannot be started, and works out a
 * default job count. DefaultJobs walks the programs from the front, and the first distcc or icecc
 * settles the count. Split also cuts up ccache's prefix answer, so both texts follow the same
 * rules.
 */
#include "kivbuild/Launcher.h"

#include "kivbuild/Process.h"
#include "kivbuild/StartError.h"

namespace kivbuild {

const char* const LAUNCHER_VARIABLE = "KIVBUILD_LAUNCHER";

namespace {

const char* const BLANKS = " \t\n";

std::string BaseName(const std::string& program) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    return program.substr(program.rfind('/') + 1);
}

// A count as distcc prints it, on a line of its own; 0 for anything else.
int Count(const std::string& text) {
    std::string::size_type start = text.find_first_not_of(BLANKS);
    std::string::size_type end = text.find_last_not_of(BLANKS);
    if (start == std::string::npos) return 0;
    std::string digits = text.substr(start, end + 1 - start);
    // Nine digits at most always fit an int, so std::stoi cannot throw.
    if (digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(digits);
}

}  // namespace

std::vector<std::string> Launcher::Split(const std::string& text) {
    std::vector<std::string> programs;
    std::string::size_type start = text.find_first_not_of(BLANKS);
    while (start != std::string::npos) {
        std::string::size_type end = text.find_first_of(BLANKS, start);
        programs.push_back(text.substr(start, end - start));
        // After the last word end is npos, so this search finds nothing and the loop ends.
        start = text.find_first_not_of(BLANKS, end);
    }
    return programs;
}

std::string Launcher::Problem(const std::vector<std::string>& launcher) {
    for (const std::string& program : launcher)
        if (int error = Process::WhyNotStartable(program))
            return StartError::Describe(program, error);
    return "";
}

int Launcher::DefaultJobs(const std::vector<std::string>& launcher, int cpus,
                          const Query& ask) {
    // A copy, because prefix words are appended during the walk: {"ccache"} with prefix "distcc"
    // grows to {"ccache", "distcc"}, and distcc is asked next.
    std::vector<std::string> programs = launcher;
    bool prefixTaken = false;
    for (size_t i = 0; i < programs.size(); ++i) {
        std::string name = BaseName(programs[i]);
        std::string output;
        if (name == "distcc") {
            int hostJobs = ask({programs[i], "-j"}, output) ? Count(output) : 0;
            return hostJobs > 0 ? hostJobs : cpus;
        }
        if (name == "icecc") return 2 * cpus;
        // Once only: a prefix that names ccache again adds nothing.
        if (name == "ccache" && !prefixTaken &&
            ask({programs[i], "-k", "prefix_command"}, output)) {
            prefixTaken = true;
            for (const std::string& prefix : Split(output))
                programs.push_back(prefix);
        }
    }
    return cpus;
}

}  // namespace kivbuild
