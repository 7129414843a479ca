#ifndef KIVBUILD_STATUSLINE_H
#define KIVBUILD_STATUSLINE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivbuild {

// The live line at the bottom of a terminal while a build or a test run
// goes on, as ninja's: "[37/202 12s] p3::m4, p3::m5", with ", 1 failed"
// after the time once something failed. It is cut to the terminal's width,
// so that it never wraps and leaves pieces of itself behind, and erased
// before every regular line and at the end. What it answers is the text to
// write; the caller writes it.
class StatusLine {
public:
    struct Progress {
        std::size_t finished = 0;
        std::size_t total = 0;
        std::uint64_t elapsedMs = 0;
        std::size_t failed = 0;
        std::vector<std::string>
            running;  // each once, in the order they started
    };

    StatusLine();

    // What erases the line shown; "" when none is.
    std::string Erase();
    // What shows the line for progress on a terminal of width columns; when
    // nothing runs, what erases the line shown.
    std::string Draw(const Progress& progress, int width);

    // "12s", "2m05s".
    static std::string Elapsed(std::uint64_t milliseconds);

private:
    bool mShown;
};

}  // namespace kivbuild

#endif
