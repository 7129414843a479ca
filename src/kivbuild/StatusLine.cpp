/*
 * Composes the text that draws or erases the live line, and remembers in mShown whether one is on
 * the screen. The caller must write each answer, or that memory no longer matches the terminal.
 */
#include "kivbuild/StatusLine.h"

#include <algorithm>

namespace kivbuild {

namespace {

// Erases the terminal line the cursor is on.
const char* const ERASE_LINE = "\r\x1b[K";

}  // namespace

StatusLine::StatusLine() : mShown(false) {}

std::string StatusLine::Erase() {
    if (!mShown) return "";
    mShown = false;
    return ERASE_LINE;
}

std::string StatusLine::Draw(const Progress& progress, int width) {
    if (progress.running.empty()) return Erase();
    std::string line = "[" + std::to_string(progress.finished) + "/" +
                       std::to_string(progress.total) + " " +
                       Elapsed(progress.elapsedMs);
    if (progress.failed > 0)
        line += ", " + std::to_string(progress.failed) + " failed";
    line += "] ";
    for (size_t i = 0; i < progress.running.size(); ++i)
        line += (i ? ", " : "") + progress.running[i];
    // The last column stays free: a line that fills it wraps on some terminals.
    size_t room = static_cast<size_t>(std::max(width - 1, 10));
    // For 80 columns room is 79, so a longer line keeps 76 characters and the dots. The minimum of
    // 10 keeps room - 3 from wrapping below zero.
    if (line.size() > room) line = line.substr(0, room - 3) + "...";
    mShown = true;
    // Erasing after the text removes the tail of a longer line drawn before.
    return "\r" + line + "\x1b[K";
}

std::string StatusLine::Elapsed(std::uint64_t milliseconds) {
    std::uint64_t seconds = milliseconds / 1000;
    if (seconds < 60) return std::to_string(seconds) + "s";
    // 125000 ms are 125 s: 2 minutes and a rest of "5", padded to "2m05s".
    std::string rest = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + "m" + (rest.size() == 1 ? "0" : "") +
           rest + "s";
}

}  // namespace kivbuild
