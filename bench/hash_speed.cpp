// Measures how fast kivbuild hashes bytes, for bench/content.py: XXH3-128
// through ContentHash, over a buffer in memory and over a file read as
// kivbuild reads one (in pieces, from the page cache after a first read).
//
//     hash_speed FILE      prints "memory MB/s" and "file MB/s" lines
//
// Linked with the kivbuild_core library of a Release build.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kivbuild/ContentHash.h"

namespace {

// Repeats work until a second has passed; bytes per second of the best
// tenth-second slice, so that a busy machine disturbs the figure less.
template <typename Work>
double MegabytesPerSecond(std::size_t bytes, Work work) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    Clock::time_point end = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < end) {
        Clock::time_point start = Clock::now();
        std::size_t done = 0;
        while (Clock::now() - start < std::chrono::milliseconds(100)) {
            work();
            done += bytes;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (done / seconds > best) best = done / seconds;
    }
    return best / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hash_speed FILE\n");
        return 2;
    }
    std::vector<char> buffer(64 << 20);
    std::mt19937_64 random(1);
    for (char& byte : buffer) byte = static_cast<char>(random());
    kivbuild::ContentHash hash;
    std::printf("memory %.0f\n", MegabytesPerSecond(buffer.size(), [&] {
                    hash = kivbuild::ContentHash::Of(buffer.data(), buffer.size());
                }));
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "hash_speed: cannot write %s\n", argv[1]);
        return 1;
    }
    bool read = true;
    std::printf("file %.0f\n", MegabytesPerSecond(buffer.size(), [&] {
                    read = read && kivbuild::ContentHash::OfFile(argv[1], hash);
                }));
    std::remove(argv[1]);
    return read ? 0 : 1;
}
