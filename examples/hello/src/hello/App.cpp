/*
 * Sends one fixed message through Greeter, which Run prints and Test compares.
 */
#include "hello/App.h"

#include <iostream>

#include "greet/Greeter.h"

namespace hello {

namespace {

const char* const MESSAGE = "greetings built by kivbuild";

}  // namespace

kiv::KProcessPtr App::New() {
    return kiv::KProcessPtr(new App);
}

// The expected text spells out MESSAGE again, so the two must change together.
bool App::Test() {
    return greet::Greeter("kiv").Greet(MESSAGE) ==
           "Hello from kiv: greetings built by kivbuild";
}

int App::Run(int, char**) {
    std::cout << greet::Greeter("kiv").Greet(MESSAGE) << "\n";
    return 0;
}

}  // namespace hello
