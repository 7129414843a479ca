// The status line's text: what it shows, how it fits the terminal, and
// when it erases itself.

#include "kivbuild/StatusLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kivbuild::StatusLine;

namespace {

StatusLine::Progress ProgressOf(size_t finished, size_t total, std::uint64_t ms, size_t failed,
                                std::vector<std::string> running) {
    StatusLine::Progress progress;
    progress.finished = finished;
    progress.total = total;
    progress.elapsedMs = ms;
    progress.failed = failed;
    progress.running = running;
    return progress;
}

TEST(StatusLine, ShowsProgressTimeFailuresAndWhatRunsWithinTheWidth) {
    const struct {
        StatusLine::Progress progress;
        int width;
        std::string line;
    } cases[] = {
        {ProgressOf(0, 2, 400, 0, {"app::core"}), 80, "\r[0/2 0s] app::core\x1b[K"},
        {ProgressOf(37, 202, 12999, 0, {"p3::m4", "p3::m5"}), 80,
         "\r[37/202 12s] p3::m4, p3::m5\x1b[K"},
        {ProgressOf(5, 9, 125000, 2, {"lib::a"}), 80, "\r[5/9 2m05s, 2 failed] lib::a\x1b[K"},
        // The last column stays free; what does not fit ends in "...".
        {ProgressOf(1, 3, 0, 0, {"package::first_module"}), 20, "\r[1/3 0s] package...\x1b[K"},
        {ProgressOf(1, 3, 0, 0, {"abcdefghij"}), 20, "\r[1/3 0s] abcdefghij\x1b[K"},
        {ProgressOf(1, 3, 0, 0, {"abcdefghijk"}), 20, "\r[1/3 0s] abcdefg...\x1b[K"},
        // However narrow the terminal claims to be, something shows.
        {ProgressOf(1, 3, 0, 0, {"abcdefghijk"}), 0, "\r[1/3 0s...\x1b[K"},
    };
    for (const auto& c : cases) {
        StatusLine status;
        EXPECT_EQ(c.line, status.Draw(c.progress, c.width)) << c.line;
        // Never wider than the terminal leaves room for.
        EXPECT_LE(c.line.size() - 4, static_cast<size_t>(std::max(c.width - 1, 10)));
    }
}

TEST(StatusLine, ErasesOnlyWhatIsShown) {
    StatusLine status;
    EXPECT_EQ("", status.Erase());
    status.Draw(ProgressOf(0, 1, 0, 0, {"a"}), 80);
    EXPECT_EQ("\r\x1b[K", status.Erase());
    EXPECT_EQ("", status.Erase());
    status.Draw(ProgressOf(0, 1, 0, 0, {"a"}), 80);
    // Nothing running any more: drawing erases the line.
    EXPECT_EQ("\r\x1b[K", status.Draw(ProgressOf(1, 1, 0, 0, {}), 80));
    EXPECT_EQ("", status.Draw(ProgressOf(1, 1, 0, 0, {}), 80));
}

TEST(StatusLine, ElapsedTimeInSecondsThenMinutes) {
    EXPECT_EQ("0s", StatusLine::Elapsed(999));
    EXPECT_EQ("59s", StatusLine::Elapsed(59999));
    EXPECT_EQ("1m00s", StatusLine::Elapsed(60000));
    EXPECT_EQ("61m01s", StatusLine::Elapsed(3661000));
}

}  // namespace
