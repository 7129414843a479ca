#ifndef KIVBUILD_TESTS_CAUGHTOUTPUT_H
#define KIVBUILD_TESTS_CAUGHTOUTPUT_H

#include <cstdint>
#include <string>

#include "kivbuild/Reporter.h"

namespace kivbuild_test {

// The three streams of a report, as text, on a terminal of the width
// given, whose clock moves on by msPerRead each time it is read.
class CaughtOutput : public kivbuild::Reporter::Output {
public:
    void Out(const std::string& text) override { out += text; }
    void Log(const std::string& text) override { log += text; }
    void Error(const std::string& text) override { err += text; }
    int Width() override { return width; }
    std::uint64_t Milliseconds() override { return (reads++) * msPerRead; }

    std::string out, log, err;
    int width = 80;
    std::uint64_t msPerRead = 0;
    std::uint64_t reads = 0;
};

}  // namespace kivbuild_test

#endif
