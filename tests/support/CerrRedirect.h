#ifndef KIVBUILD_TESTS_CERRREDIRECT_H
#define KIVBUILD_TESTS_CERRREDIRECT_H

#include <iostream>

namespace kivbuild_test {

// Points std::cerr at another stream for the lifetime of the object, so that
// what the parser reports can be compared. Header-only: the fuzzer is built
// without the test support library.
class CerrRedirect {
public:
    explicit CerrRedirect(std::ostream& to) : mOld(std::cerr.rdbuf(to.rdbuf())) {}
    ~CerrRedirect() { std::cerr.rdbuf(mOld); }
    CerrRedirect(const CerrRedirect&) = delete;
    CerrRedirect& operator=(const CerrRedirect&) = delete;

private:
    std::streambuf* mOld;
};

}  // namespace kivbuild_test

#endif
