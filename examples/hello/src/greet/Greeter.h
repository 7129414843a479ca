#ifndef GREET_GREETER_H
#define GREET_GREETER_H

#include <string>

namespace greet {

// Formats greetings on behalf of a sender; lives in the shared library
// greet (bin/libgreet.so on Linux, bin/greet.dll on Windows).
class Greeter {
public:
    explicit Greeter(std::string sender);
    // "Hello from <sender>: <message>"
    std::string Greet(const std::string& message) const;

private:
    std::string mSender;
};

}  // namespace greet

#endif
