#ifndef KIVBUILD_TESTS_JUNITXML_H
#define KIVBUILD_TESTS_JUNITXML_H

#include <string>
#include <vector>

namespace kivbuild_test {

// A JUnit report read with libxml2, a real XML parser, and asked with
// XPath. Where the tests were built without libxml2, nothing parses, and
// the tests that need it skip.
class JUnitXml {
public:
    explicit JUnitXml(const std::string& text);
    ~JUnitXml();
    JUnitXml(const JUnitXml&) = delete;
    JUnitXml& operator=(const JUnitXml&) = delete;

    static bool Available();
    bool Parsed() const;
    // The parser's complaint, when the text did not parse.
    std::string Error() const;
    // The string value of an XPath expression ("" when it selects nothing),
    // or of each node it selects.
    std::string Value(const std::string& xpath) const;
    std::vector<std::string> Values(const std::string& xpath) const;

private:
    void* mDocument;
    std::string mError;
};

}  // namespace kivbuild_test

#endif
