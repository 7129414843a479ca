#ifndef KIVBUILD_LAUNCHER_H
#define KIVBUILD_LAUNCHER_H

#include <functional>
#include <string>
#include <vector>

#include "kivbuild/Compiler.h"

namespace kivbuild {

// The environment variable that names the launcher when --launcher does not.
extern const char* const LAUNCHER_VARIABLE;

// The compiler launcher: programs put in front of every compile (ccache,
// distcc, icecc, or several, as in "ccache distcc"), named as words
// separated by blanks. The first is started with the others and the
// compile's command line as its arguments, so every word is a program that
// must be found on PATH.
//
// A launcher that sends compiles to other machines fits a build's default
// job count to its cluster: distcc says how many compiles its hosts take at
// once ("distcc -j"); icecream's client cannot tell, so the build runs twice
// as many compiles as there are local CPUs, as icecream's own documentation
// advises to start with. ccache hands each compile it does not have to the
// program of its prefix_command setting, which counts as part of the
// launcher.
class Launcher {
public:
    // Runs a command and gives what it wrote on standard output; false when
    // it cannot be started or fails.
    typedef std::function<bool(const Compiler::Command& command,
                               std::string& output)>
        Query;

    Launcher() = delete;

    // The programs of a launcher's text, in order.
    static std::vector<std::string> Split(const std::string& text);
    // "" when every program of the launcher can be started, otherwise the
    // message of the first that cannot, as for any tool that cannot start.
    static std::string Problem(const std::vector<std::string>& launcher);
    // How many children a build runs at once when -j does not say: what
    // the cluster takes when the launcher distributes compiles, otherwise
    // one per local CPU.
    static int DefaultJobs(const std::vector<std::string>& launcher, int cpus,
                           const Query& ask);
};

}  // namespace kivbuild

#endif
