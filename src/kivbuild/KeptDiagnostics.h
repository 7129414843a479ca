#ifndef KIVBUILD_KEPTDIAGNOSTICS_H
#define KIVBUILD_KEPTDIAGNOSTICS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kivbuild/Filesystem.h"

namespace kivbuild {

extern const char* const DIAGNOSTICS_FILE;

// What the compiler and the linker said (warnings, mostly) while they made
// each output that is still current, so that the log of every build holds
// the warnings of all that is current, of what it did not make again too,
// as cargo shows them again on a build with nothing to do; ninja and make
// forget them.
//
// The file is "kivbuild diagnostics 1 " and the 16-digit checksum of the
// rest (Checksum), a line feed, then one line an output:
//     LENGTH:OUTPUT TIME KIND LENGTH:PROGRESS LENGTH:MESSAGES
// the output's time in nanoseconds when its messages were kept, KIND "c"
// for a compile and "l" for a link, the progress line of the item that made
// it and the messages. A damaged, cut-short or foreign file is not used.
class KeptDiagnostics {
public:
    struct Entry {
        Timestamp time = 0;
        bool isLink = false;
        std::string progress;  // "Compiling app::core..."
        std::string messages;
    };

    // False, with nothing known, when the file is missing or not whole.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    bool Changed() const;

    // What output's step said when it made output at time; a step that
    // said nothing leaves nothing to keep.
    void Set(const std::string& output, const Entry& entry);
    // An output that failed or went: nothing of it is current.
    void Forget(const std::string& output);
    // The entry of output while output still has the time it was kept
    // with; null otherwise.
    const Entry* Current(const std::string& output) const;

    // What a build has to say of the messages of the outputs it considered
    // (in the order of a one-at-a-time build): for the log, the messages of
    // the current outputs it did not make now, each under its progress
    // line; for the console, a line that counts the warnings of all that is
    // current, "kivbuild: 4 warnings in 2 modules are kept in kivbuild.log",
    // or "" when there are none.
    struct Summary {
        std::string log;
        std::string line;
    };
    Summary Summarise(const std::vector<std::string>& considered,
                      const std::set<std::string>& madeNow,
                      const std::string& logFile) const;

    // How many lines of messages are warnings ("...: warning: ...").
    static std::size_t CountWarnings(const std::string& messages);

private:
    bool Parse(const std::string& body);

    std::map<std::string, Entry> mEntries;
    bool mChanged = true;
};

}  // namespace kivbuild

#endif
