/*
 * Parses a report once, in the constructor, and keeps the libxml2 tree behind a void pointer, so
 * that the header needs nothing of libxml2. Each query builds an XPath context of its own over
 * that tree and frees it before returning copied strings. Built without KIVBUILD_HAVE_LIBXML2, the
 * members are stubs that leave the document null, so Parsed is false and queries come back empty.
 */
#include "JUnitXml.h"

#include <cstdarg>
#include <cstdio>

#ifdef KIVBUILD_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/xpath.h>
#endif

namespace kivbuild_test {

#ifdef KIVBUILD_HAVE_LIBXML2

namespace {

// libxml2 may hand over one message in several calls, so the pieces are appended; each is cut at
// 511 characters.
void KeepError(void* context, const char* format, ...) {
    std::string& error = *static_cast<std::string*>(context);
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    error += text;
}

// Takes ownership of a string libxml2 allocated: copies it, then frees it. Null gives "".
std::string Text(xmlChar* text) {
    std::string value = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return value;
}

}  // namespace

JUnitXml::JUnitXml(const std::string& text) {
    // The handler is global to libxml2 and points into this object, so it is set for the parse
    // alone and then put back to the default.
    xmlSetGenericErrorFunc(&mError, KeepError);
    mDocument = xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.xml", nullptr,
                              XML_PARSE_NONET);
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

JUnitXml::~JUnitXml() {
    if (mDocument) xmlFreeDoc(static_cast<xmlDocPtr>(mDocument));
}

bool JUnitXml::Available() { return true; }

std::string JUnitXml::Value(const std::string& xpath) const {
    if (!mDocument) return "";
    xmlXPathContextPtr context = xmlXPathNewContext(static_cast<xmlDocPtr>(mDocument));
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    // The cast takes a node set's first node and turns numbers into text: count(//testcase) over
    // three cases gives "3".
    std::string value = result ? Text(xmlXPathCastToString(result)) : "";
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return value;
}

std::vector<std::string> JUnitXml::Values(const std::string& xpath) const {
    std::vector<std::string> values;
    if (!mDocument) return values;
    xmlXPathContextPtr context = xmlXPathNewContext(static_cast<xmlDocPtr>(mDocument));
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    // A number or string result has no node set, so count(...) gives an empty vector here.
    if (result && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            values.push_back(Text(xmlNodeGetContent(result->nodesetval->nodeTab[i])));
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return values;
}

#else

JUnitXml::JUnitXml(const std::string&) : mDocument(nullptr), mError("built without libxml2") {}
JUnitXml::~JUnitXml() {}
bool JUnitXml::Available() { return false; }
std::string JUnitXml::Value(const std::string&) const { return ""; }
std::vector<std::string> JUnitXml::Values(const std::string&) const { return {}; }

#endif

bool JUnitXml::Parsed() const { return mDocument != nullptr; }

std::string JUnitXml::Error() const { return mError; }

}  // namespace kivbuild_test
