// Times how long kivbuild takes to load the build record and the dependency
// log of the project in the working directory (bench/loadtime.py): each is
// loaded RUNS times, and the median of each is printed in milliseconds with
// the file's lines and bytes, as
//     record LINES BYTES MS
//     dependencies LINES BYTES MS
// Linked against the kivbuild_core library of a Release build.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kivbuild/BuildRecord.h"
#include "kivbuild/DependencyLog.h"

namespace {

double MedianMilliseconds(int runs, const std::function<bool()>& load) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!load()) {
            std::fprintf(stderr, "load-time: the file could not be loaded\n");
            std::exit(1);
        }
        std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Report(const char* name, const std::string& path, double milliseconds) {
    std::ifstream file(path, std::ios::binary);
    std::size_t lines = 0, bytes = 0;
    for (std::string line; std::getline(file, line); ++lines)
        bytes += line.size() + 1;
    std::printf("%s %zu %zu %.3f\n", name, lines, bytes, milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    // Each load into an object of its own, as a run does; they are kept, as
    // a run keeps them until it ends.
    std::vector<kivbuild::BuildRecord> records(runs);
    std::vector<kivbuild::DependencyLog> logs(runs);
    int record = 0, log = 0;
    double recordMs =
        MedianMilliseconds(runs, [&] { return records[record++].Load(); });
    double logMs = MedianMilliseconds(runs, [&] { return logs[log++].Load(); });
    Report("record", kivbuild::BUILD_RECORD_FILE, recordMs);
    Report("dependencies", kivbuild::DEPENDENCY_LOG_FILE, logMs);
    return 0;
}
