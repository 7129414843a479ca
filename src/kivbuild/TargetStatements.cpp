/*
 * Carries out the statements in a target's block and later connects the libraries they name. Apply
 * picks a handler by the first token; the handler checks the rest, and either stores the result in
 * the Binary or throws a ParseException that shows how the statement reads. Library names are only
 * recorded at that point, since the library may be defined later. ResolveLibraries runs once all
 * targets are known: it turns the names into pointers, then looks for libraries that link
 * themselves. It prints its problems and goes on, so that one run shows them all.
 */
#include "kivbuild/TargetStatements.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "kivbuild/Binary.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Spelling.h"

namespace kivbuild {

// Apply accepts a test keyword only if it is in this list. A new one also needs its own branch in
// ApplyTest, whose last branch takes whatever is left for test_cases.
const std::vector<std::string>& TargetStatements::Keywords() {
    static const std::vector<std::string> keywords = {
        "version",      "link",           "pkgconfig",
        "test",         "test_directory", "test_environment",
        "test_timeout", "test_cases"};
    return keywords;
}

namespace {

typedef ParseElement::Token Token;
typedef ParseElement::ParseException ParseException;

// "the statement reads: link; (what was expected)".
std::string Reads(const std::vector<Token>& tokens,
                  const std::string& expected) {
    return "the statement reads: " + ParseElement::Spell(tokens) + "; (" +
           expected + ")";
}

// The type counts as well as the text: a quoted "optional" is a string and so not the word.
bool IsWord(const Token& token, const char* word) {
    return token.type == ParseElement::IDENTIFIER && token.text == word;
}

// The strings from tokens[first] on, each one argument; at least one
// unless none is allowed.
std::vector<std::string> ReadStrings(const std::vector<Token>& tokens,
                                     size_t first, bool noneAllowed,
                                     const std::string& expected) {
    std::vector<std::string> strings;
    // When first is already past the end the loop does not run, and noneAllowed alone decides
    // whether that is an error.
    for (size_t i = first; i < tokens.size(); ++i) {
        if (tokens[i].type != ParseElement::STRING)
            throw ParseException("Expected a string after \"" + tokens[0].text +
                                     "\", not \"" + tokens[i].text + "\".",
                                 Reads(tokens, expected));
        strings.push_back(tokens[i].text);
    }
    if (strings.empty() && !noneAllowed)
        throw ParseException(
            "Expected a string after \"" + tokens[0].text + "\".",
            Reads(tokens, expected));
    return strings;
}

std::string OneString(const std::vector<Token>& tokens,
                      const std::string& expected) {
    // No string at all is refused within ReadStrings, so the check below is left with two or more.
    std::vector<std::string> strings = ReadStrings(tokens, 1, false, expected);
    if (strings.size() != 1)
        throw ParseException(
            "Parameter to " + tokens[0].text + " must be a single string.",
            Reads(tokens, expected));
    return strings.front();
}

void RequireExecutable(const Binary* binary, const Token& keyword) {
    if (binary->IsLibrary())
        throw ParseException("A library is not a test; \"" + keyword.text +
                             "\" belongs in the block of an executable.");
}

void ApplyVersion(Binary* binary, const std::vector<Token>& tokens) {
    const std::string expected =
        "a shared library's version is three numbers, as in "
        "version \"1.2.3\";";
    // The kind of target is checked before the string is read, so an executable gets this message
    // whatever follows the keyword.
    if (!binary->IsLibrary() || binary->IsStaticLibrary())
        throw ParseException("Only a shared library has a version.");
    std::string version = OneString(tokens, expected);
    if (!Compiler::IsLibraryVersion(version))
        throw ParseException("Bad library version \"" + version + "\".",
                             Reads(tokens, expected));
    binary->SetVersion(version);
}

void ApplyLink(Binary* binary, bool isPublic,
               const std::vector<Token>& tokens) {
    if (tokens.size() == 1)
        throw ParseException("Expected library names after \"link\".",
                             Reads(tokens,
                                   "link names libraries of the project, as in "
                                   "link util base;"));
    // All names are checked before the first is added, so a bad one leaves the target without half
    // of the statement's libraries.
    for (size_t i = 1; i < tokens.size(); ++i)
        if (!tokens[i].IsName())
            throw ParseException(
                "Expected a library name after \"link\", not \"" +
                tokens[i].text + "\".");
    for (size_t i = 1; i < tokens.size(); ++i) {
        Binary::LibraryUse use;
        use.name = tokens[i].text;
        use.isPublic = isPublic;
        // Each use keeps the position of its own name, which lets ResolveLibraries point at the
        // right one of several. The library pointer is filled in there too.
        use.file = tokens[i].file;
        use.line = tokens[i].line;
        binary->AddLibraryUse(use);
    }
}

// A package name reaches pkg-config as one argument ("sqlite3 >= 3.30"
// included); a path would make pkg-config read that file instead.
void ApplyPkgConfig(Binary* binary, bool isPublic,
                    const std::vector<Token>& tokens) {
    const std::string expected =
        "pkgconfig names system packages in double quotes, as in pkgconfig "
        "\"sqlite3\";";
    // In pkgconfig optional "x" the strings start at the third token, in pkgconfig "x" at the
    // second. The word alone, with no package after it, is an error because ReadStrings must find
    // at least one string.
    bool optional = tokens.size() > 1 && IsWord(tokens[1], "optional");
    for (const std::string& name :
         ReadStrings(tokens, optional ? 2 : 1, false, expected)) {
        if (name.empty() || name.find('/') != std::string::npos)
            throw ParseException(
                "Bad pkg-config package name \"" + name + "\".",
                Reads(tokens, expected));
        Binary::PackageUse use;
        use.name = name;
        use.isPublic = isPublic;
        use.optional = optional;
        // All packages of one statement share the position of its last token.
        use.file = tokens.back().file;
        use.line = tokens.back().line;
        binary->AddPackageUse(use);
    }
}

void ApplyTest(Binary* binary, const std::vector<Token>& tokens) {
    const Token& keyword = tokens[0];
    RequireExecutable(binary, keyword);
    Binary::TestSettings& test = binary->GetTestSettings();
    // Any of the test keywords makes the executable a test, so test_timeout 60; is enough without
    // a plain test statement.
    test.isTest = true;
    if (keyword.text == "test") {
        std::vector<std::string> arguments =
            ReadStrings(tokens, 1, true,
                        "test takes the program's arguments as strings, as in "
                        "test \"-v\";");
        // Repeated test statements add up: test "-v"; and test "-x"; give both arguments in that
        // order. Environment pairs are also appended, while a later directory or timeout replaces
        // the earlier one.
        test.arguments.insert(test.arguments.end(), arguments.begin(),
                              arguments.end());
    } else if (keyword.text == "test_directory") {
        test.directory =
            OneString(tokens,
                      "test_directory names a directory below the "
                      "project root, as in test_directory \"data\";");
        if (test.directory.empty() || test.directory[0] == '/')
            throw ParseException(
                "The directory of a test lies below the project root.");
    } else if (keyword.text == "test_environment") {
        std::vector<std::string> pair =
            ReadStrings(tokens, 1, false,
                        "test_environment takes a name and a value, as in "
                        "test_environment \"TEST_TMPDIR\" \"$TMPDIR\";");
        // An equals sign would shift the border between name and value: "A=B" with "c" would
        // become A=B=c, which reads as the variable A. The value may be empty.
        if (pair.size() != 2 || pair[0].empty() ||
            pair[0].find('=') != std::string::npos)
            throw ParseException(
                "test_environment takes a variable's name and its value.",
                Reads(tokens,
                      "as in test_environment \"TEST_TMPDIR\" \"$TMPDIR\";"));
        test.environment.emplace_back(pair[0], pair[1]);
    } else if (keyword.text == "test_timeout") {
        // The count is checked first, so that tokens[1] exists when it is read; zero and negative
        // numbers are refused.
        if (tokens.size() != 2 || tokens[1].type != ParseElement::NUMBER ||
            tokens[1].value < 1)
            throw ParseException(
                "test_timeout takes a whole number of seconds.",
                Reads(tokens, "as in test_timeout 60;"));
        test.timeoutSeconds = tokens[1].value;
    } else {
        if (tokens.size() != 2 || !IsWord(tokens[1], "googletest"))
            throw ParseException("test_cases knows googletest programs only.",
                                 Reads(tokens, "as in test_cases googletest;"));
        test.googletestCases = true;
    }
}

void Report(const Binary::LibraryUse& use, const std::string& message,
            const std::string& detail = "") {
    // The detail gets the same position as the message and a line of its own. It is left out when
    // empty, as when Spelling finds no name close enough.
    std::string at = use.file + ":" + std::to_string(use.line) + ": ";
    std::cerr << at << message << std::endl;
    if (!detail.empty()) std::cerr << at << detail << std::endl;
}

// Follows the uses from library; true when it comes back to start.
bool LinksBackTo(const Binary* start, Binary* library,
                 std::set<Binary*>& seen) {
    // This comes before the look into seen, so that a way back to start is never missed. The set
    // only ends walks around a cycle that start is not part of.
    if (library == start) return true;
    if (!seen.insert(library).second) return false;
    for (const Binary::LibraryUse& use : library->GetLibraryUses())
        if (use.library && LinksBackTo(start, use.library, seen)) return true;
    return false;
}

}  // namespace

bool TargetStatements::Apply(Binary* binary, bool isPublic,
                             const std::vector<Token>& tokens) {
    // The statement must have at least one token; the handlers rely on this too.
    const Token& keyword = tokens[0];
    // False tells the caller that the statement is not one of these, which differs from a faulty
    // one: that throws.
    if (keyword.type != ParseElement::IDENTIFIER) return false;
    if (keyword.text == "version")
        ApplyVersion(binary, tokens);
    else if (keyword.text == "link")
        ApplyLink(binary, isPublic, tokens);
    else if (keyword.text == "pkgconfig")
        ApplyPkgConfig(binary, isPublic, tokens);
    else if (keyword.text.compare(0, 4, "test") == 0 &&
             std::find(Keywords().begin(), Keywords().end(), keyword.text) !=
                 Keywords().end())
        ApplyTest(binary, tokens);
    else
        return false;
    return true;
}

bool TargetStatements::ResolveLibraries(const std::vector<Binary*>& all) {
    std::map<std::string, Binary*> byName;
    std::vector<std::string> libraryNames;
    for (Binary* binary : all) {
        // Executables are entered as well, so that linking one gets a message of its own instead
        // of "not defined". Only libraries are offered as suggestions.
        byName[binary->GetName()] = binary;
        if (binary->IsLibrary()) libraryNames.push_back(binary->GetName());
    }
    bool resolved = true;
    for (Binary* binary : all) {
        for (Binary::LibraryUse& use : binary->GetLibraryUses()) {
            auto found = byName.find(use.name);
            if (found == byName.end()) {
                Report(use, "No library \"" + use.name + "\" defined.",
                       Spelling::Suggestion(use.name, libraryNames));
                resolved = false;
            } else if (!found->second->IsLibrary()) {
                Report(use,
                       "\"" + use.name + "\" is an executable, not a library.");
                resolved = false;
            } else {
                // The uses are iterated by reference, so this sets the pointer in the target
                // itself, where TargetOrder later reads it.
                use.library = found->second;
            }
        }
    }
    // The search for cycles needs a second pass, because it follows the pointers of other targets,
    // which are complete only now. Names that were not found are still null and are skipped.
    for (Binary* binary : all) {
        for (const Binary::LibraryUse& use : binary->GetLibraryUses()) {
            // Each use starts with an empty set, so every use that leads back is reported. If a
            // links b and b links a, there is one message at a's use of b and one at b's use of a.
            std::set<Binary*> seen;
            if (!use.library || !LinksBackTo(binary, use.library, seen))
                continue;
            Report(use, "Library " + binary->GetName() +
                            " links itself through \"" + use.name + "\".");
            resolved = false;
        }
    }
    return resolved;
}

}  // namespace kivbuild
