/*
 * Keeps a sender's name and joins it with each message into one line of text.
 */
#include "greet/Greeter.h"

#include <utility>

namespace greet {

Greeter::Greeter(std::string sender) : mSender(std::move(sender)) {}

std::string Greeter::Greet(const std::string& message) const {
    return "Hello from " + mSender + ": " + message;
}

}  // namespace greet
