/*
 * Turns what the parser reads from build files into packages, modules, targets and lists of paths
 * to delete. StartSubElement checks a declaration and returns an element for its block,
 * ProcessCodeLine applies each statement to the object behind that element, and a syntax error
 * throws ParseException. Names after main and include are only stored as references shared by all
 * target blocks, because they may name something declared later. ResolveNames turns them into
 * objects of the targets, so it has to run after all build files are read. From then on, errors
 * are printed and returned as false instead of thrown.
 */
#include "kivbuild/BuildfileElement.h"

#include <algorithm>
#include <iostream>

#include "kivbuild/Binary.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Module.h"
#include "kivbuild/ModuleFiles.h"
#include "kivbuild/Names.h"
#include "kivbuild/Spelling.h"
#include "kivbuild/TargetStatements.h"

namespace kivbuild {

namespace {

typedef ParseElement::Token Token;
typedef ParseElement::ParseException ParseException;

// What may stand where, for the second line of an error there.
const std::vector<std::string> TOP_LEVEL_TYPES = {
    "package", "executable", "library", "nonkiv_executable", "clean"};
const std::vector<std::string> PACKAGE_BLOCK_TYPES = {"package", "module"};
// These lists only feed error messages and spelling suggestions. What a block accepts is decided
// by the comparisons in the ProcessCodeLine methods and their helpers, so a new keyword has to be
// added in both places.
const std::vector<std::string> COMPILE_STATEMENTS = {
    "cflags", "cxxflags", "ldflags", "main", "include", "include_dirs"};

// Made on first use: the statements of TargetStatements are another file's.
const std::vector<std::string>& TargetBlockStatements() {
    // C++ leaves open in which order the globals of different source files are initialized, so a
    // global vector here could call Keywords() too early. The lambda runs once, at the first call,
    // and later calls return the same vector.
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> all = COMPILE_STATEMENTS;
        all.insert(all.end(), TargetStatements::Keywords().begin(),
                   TargetStatements::Keywords().end());
        return all;
    }();
    return statements;
}
const std::vector<std::string> PACKAGE_STATEMENTS = {
    "executable", "testable", "cflags", "cxxflags", "include_dirs", "modules"};
const std::vector<std::string> MODULE_STATEMENTS = {"executable", "testable",
                                                    "cflags", "cxxflags"};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Wraps the type of a declaration, which arrives as a plain string, so that NotAKeyword can take
// it. Only the text is set; the token type stays as Token's default leaves it.
Token Word(const std::string& text) {
    Token token;
    token.text = text;
    return token;
}

// "\"a\", \"b\" or \"c\"".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string text;
    // The test for the first word comes before the one for the last, so a single word gets no "or"
    // in front. With three words, i = 1 gives ", " and i = 2 gives " or ".
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0                  ? ""
                 : i + 1 == words.size() ? " or "
                                         : ", ") +
                Quoted(words[i]);
    return text;
}

// The second line for a word that is not one of the keywords allowed where
// it stands: the keyword it was probably meant to be, or all of them.
std::string NotAKeyword(const Token& token,
                        const std::vector<std::string>& keywords,
                        const std::string& kind) {
    bool isKeyword = std::find(keywords.begin(), keywords.end(), token.text) !=
                     keywords.end();
    // A correctly spelled keyword in quotes needs its own message: a list of expected words that
    // contains the very word written would only confuse.
    if (token.type == ParseElement::STRING && isKeyword)
        return Quoted(token.text) + " is in double quotes; write " +
               token.text + " without them";
    // Only a bare word can be a misspelling. For a string, punctuation or a word close to no
    // keyword the suggestion stays empty, and the message lists every keyword instead.
    std::string suggestion = token.type == ParseElement::IDENTIFIER
                                 ? Spelling::Suggestion(token.text, keywords)
                                 : "";
    return Quoted(token.text) + " is not a " + kind + " here; " +
           (suggestion.empty() ? "expected " + Alternatives(keywords)
                               : suggestion);
}

// "the statement reads: cflags O2; (why)": what the parser was given, as
// the preprocessor left it.
std::string Reads(const std::vector<Token>& tokens, const std::string& why) {
    return "the statement reads: " + ParseElement::Spell(tokens) + "; (" + why +
           ")";
}

// A statement that does not start or continue the way its keyword requires.
ParseException StatementError(const Token& token, const std::string& detail) {
    return ParseException("Parse error before \"" + token.text + "\"", detail);
}

// A statement that does not start with one of the keywords of its block.
ParseException KeywordError(const Token& token,
                            const std::vector<std::string>& keywords) {
    return StatementError(token, NotAKeyword(token, keywords, "statement"));
}

// A part of a name after main or include that is not where a name has
// it: problem says what is wrong with the token.
ParseException NameError(const Token& token, const std::string& problem) {
    return StatementError(
        token, Quoted(token.text) + " " + problem +
                   "; a name is words joined by \"::\", as in app::core");
}

// A word written before the object type of a declaration that takes none.
ParseException ModifierError(const Token& token, const std::string& type) {
    return ParseException(
        "Parse error before \"" + token.text + "\".",
        type == "module"    ? "only \"main\" may stand before \"module\""
        : type == "library" ? "only \"static\" may stand before \"library\""
                            : "nothing may stand before " + Quoted(type));
}

// Only the first extra word is reported, since the exception ends the reading of the declaration.
void RejectModifiers(const std::vector<Token>& params,
                     const std::string& type) {
    if (!params.empty()) throw ModifierError(params[0], type);
}

// Exactly one unquoted "main" counts. "main main" or a quoted "main" gives false, and the caller
// then passes the words to RejectModifiers, which refuses them.
bool IsMainModifier(const std::vector<Token>& params) {
    return params.size() == 1 && params[0].type == ParseElement::IDENTIFIER &&
           params[0].text == "main";
}

// Packages and modules share one name space per package, so the model
// answers a clash with null; the declaration is refused instead of acting
// on nothing.
Package* RequirePackage(Package* package, const std::string& name) {
    if (!package)
        throw ParseException("Name \"" + name +
                             "\" is already used by a module.");
    return package;
}

Module* RequireModule(Module* module, const std::string& name) {
    if (!module)
        throw ParseException("Name \"" + name +
                             "\" is already used by a package.");
    return module;
}

// The name as written, if it can name a package, module or target.
const std::string& RequireName(const std::string& name) {
    // An empty problem means the name is acceptable. The argument itself is returned by reference
    // so that the check fits inside an expression; the result must not outlive the string passed
    // in.
    std::string problem = Names::Problem(name);
    if (!problem.empty())
        throw ParseException("Bad name \"" + name + "\": " + problem + ".");
    return name;
}

// Only the bare word counts, so a quoted "except" is an ordinary string.
bool IsExcept(const Token& token) {
    return token.type == ParseElement::IDENTIFIER && token.text == "except";
}

// The names or patterns after "except" at tokens[start]; none when the
// statement ends before it.
std::vector<std::string> ReadExceptions(const std::vector<Token>& tokens,
                                        std::size_t start) {
    std::vector<std::string> exceptions;
    // The token at start is taken to be "except" without a check here. Callers make sure of it:
    // "modules" tests its second token, and ReadSymbolName stops either at an "except" or at the
    // end of the statement.
    if (start == tokens.size()) return exceptions;
    // Without this test an "except" with nothing after it would pass as an empty list and leave
    // nothing out. In "modules except a b" start is 1 and the names are tokens 2 and 3.
    if (start + 1 == tokens.size())
        throw ParseException("Expected names after \"except\".");
    for (std::size_t i = start + 1; i < tokens.size(); ++i) {
        if (!tokens[i].IsName())
            throw ParseException("Expected a name after \"except\", not \"" +
                                 tokens[i].text + "\".");
        exceptions.push_back(tokens[i].text);
    }
    return exceptions;
}

// With no patterns the answer is false, so a statement without "except" keeps everything.
bool MatchesAny(const std::vector<std::string>& patterns,
                const std::string& name) {
    for (const std::string& pattern : patterns)
        if (Names::Matches(pattern, name)) return true;
    return false;
}

// What the preprocessor left of a flag statement that is not one string:
// a word there is most often a macro that was never defined.
std::string FlagsDetail(const std::vector<Token>& tokens) {
    // Starts at 1 to pass over the keyword, which is an identifier itself. For "cflags O2;" the
    // detail asks whether O2 is a macro that is not defined.
    for (size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i].type == ParseElement::IDENTIFIER)
            return Reads(tokens, "is " + tokens[i].text +
                                     " a macro that is not defined?");
    return Reads(tokens, "one string is expected, as in " + tokens[0].text +
                             " \"-Wall -O2\";");
}

// The words of the one string after "cflags", "cxxflags" or "ldflags".
std::vector<std::string> ReadFlags(const std::vector<Token>& tokens,
                                   const std::string& keyword) {
    // The keyword and one string make two tokens, so both a missing string and a second one are
    // refused. An empty string is accepted and yields no flags.
    if (tokens.size() != 2 || tokens[1].type != ParseElement::STRING)
        throw ParseException(
            "Parameter to " + keyword + " must be a single string.",
            FlagsDetail(tokens));
    std::vector<std::string> flags;
    // The string is cut at white space alone and quotes inside it do not group words, so a single
    // flag cannot contain a space.
    BuildfileElement::SeparateAtSpaces(flags, tokens[1].text);
    return flags;
}

// more must not be the same vector as list, because insert may not be given iterators into the
// vector it grows. The callers pass the temporary result of ReadFlags.
void Append(std::vector<std::string>& list,
            const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

// The statements that add to the compiles of whatever holds flags:
// "cflags", "cxxflags" and, where allowed, "include_dirs". False when the
// statement is none of them.
bool ApplyCompileStatement(CompileFlags& flags,
                           const std::vector<Token>& tokens,
                           bool includeDirectories) {
    const std::string& keyword = tokens[0].text;
    // A false return is no error: the caller goes on to try its other statements, and the last one
    // tried reports an unknown keyword. An accepted keyword with bad parameters throws instead.
    if (tokens[0].type != ParseElement::IDENTIFIER) return false;
    if (keyword == "cflags") {
        Append(flags.cflags, ReadFlags(tokens, keyword));
    } else if (keyword == "cxxflags") {
        Append(flags.cxxflags, ReadFlags(tokens, keyword));
    } else if (keyword == "include_dirs" && includeDirectories) {
        // Every parameter is checked before the first directory is added, so a bad statement
        // leaves the flags as they were. Starting from size() > 1 refuses an include_dirs with no
        // directory at all.
        bool valid = tokens.size() > 1;
        for (std::size_t i = 1; i < tokens.size(); ++i)
            if (tokens[i].type != ParseElement::STRING ||
                tokens[i].text.empty())
                valid = false;
        if (!valid)
            throw ParseException(
                "Parameters to include_dirs must be one or more non-empty "
                "strings.",
                Reads(tokens,
                      "directories in double quotes are expected, as in "
                      "include_dirs \"src/lib/include\";"));
        for (std::size_t i = 1; i < tokens.size(); ++i)
            flags.AddIncludeDirectory(tokens[i].text);
    } else {
        return false;
    }
    return true;
}

// The statements "executable;" and "testable;" of package and module blocks.
// statements: all those of the block, for the message when it is none.
template <typename Item>
void ApplyFlagStatement(Item* item, const std::vector<Token>& tokens,
                        const std::vector<std::string>& statements) {
    // Callers use this as the last attempt at a statement, which is why an unknown keyword throws
    // here rather than returning false. It is a template because packages and modules offer the
    // same two setters.
    const Token& keyword = tokens[0];
    bool isFlag = keyword.type == ParseElement::IDENTIFIER &&
                  (keyword.text == "executable" || keyword.text == "testable");
    if (!isFlag) throw KeywordError(keyword, statements);
    if (tokens.size() != 1)
        throw StatementError(keyword, Quoted(keyword.text) +
                                          " takes nothing after it; write " +
                                          Quoted(keyword.text + ";"));
    if (keyword.text == "executable")
        item->SetExecutable(true);
    else
        item->SetTestable(true);
}

// "modules;" and "modules except a b;": one module for each name that the
// sources and headers directly in the package's directory make, all
// checked before the first is declared.
void DeclareDirectoryModules(Package* package, bool isPublic,
                             const std::vector<Token>& tokens) {
    if (tokens.size() > 1 && !IsExcept(tokens[1]))
        throw ParseException(
            "Expected \"except\" or \";\" after "
            "\"modules\", not \"" +
            tokens[1].text + "\".");
    std::vector<std::string> exceptions = ReadExceptions(tokens, 1);
    std::vector<ModuleFiles::Found> found;
    std::string problem;
    if (!ModuleFiles::InDirectory(package->Directory(), found, problem))
        throw ParseException(problem + ".");
    // Each exception must match at least one module found, so that a misspelled name is reported
    // instead of silently leaving nothing out.
    for (const std::string& exception : exceptions) {
        bool matched = false;
        for (const ModuleFiles::Found& module : found)
            if (Names::Matches(exception, module.name)) matched = true;
        if (!matched)
            throw ParseException("No module in " + package->Directory() +
                                 " matches \"" + exception +
                                 "\" after \"except\".");
    }
    std::vector<std::string> names;
    for (const ModuleFiles::Found& module : found) {
        // Exceptions are skipped before any other test, so a file that could not become a module
        // can be named after "except" and then no longer stops the statement.
        if (MatchesAny(exceptions, module.name)) continue;
        if (!module.problem.empty()) throw ParseException(module.problem + ".");
        std::string nameProblem = Names::Problem(module.name);
        if (!nameProblem.empty())
            throw ParseException(
                "File " + package->Directory() + "/" +
                (module.source.empty() ? module.header : module.source) +
                " cannot be a module: " + nameProblem + ".");
        // A module of this name that is already there is let through to AddModule. Only a package
        // of that name is refused, since the two share one name space.
        Buildable* existing = package->GetBuildable(module.name);
        if (existing && !dynamic_cast<Module*>(existing))
            throw ParseException("Name \"" + module.name +
                                 "\" is already used by a package.");
        names.push_back(module.name);
    }
    // Nothing was added to the package up to here, so any error above leaves it unchanged. The
    // modules are never main, and each gets the file and line of the "modules" statement as its
    // place of declaration.
    for (const std::string& name : names)
        RequireModule(package->AddModule(name, isPublic, false, tokens[0].file,
                                         tokens[0].line),
                      name);
}

// The name of a child within its package: c of a::b::c.
std::string LastPart(const std::string& qualified) {
    // The last "::" in a::b::c is at index 4, and skipping its two characters leaves "c". A name
    // without "::" is returned whole.
    std::string::size_type separator = qualified.rfind("::");
    return separator == std::string::npos ? qualified
                                          : qualified.substr(separator + 2);
}

// An error found once every build file is read, at the statement that
// caused it and with its second line, as the parser reports them.
void PrintError(const BuildfileElement::Reference& reference,
                const std::string& message, const std::string& detail) {
    std::string at =
        reference.file + ":" + std::to_string(reference.line) + ": ";
    std::cerr << at << message << std::endl;
    if (!detail.empty()) std::cerr << at << detail << std::endl;
}

// The same six characters as isspace in the C locale, but independent of the current locale and
// well defined for negative char values, which isspace is not.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
}

std::string Location(const std::string& file, int line) {
    return file + ":" + std::to_string(line);
}

// Deletes the listed paths that exist; false if any of them survived. A
// path outside the project is an error in the build file, whether or not
// anything is there now.
bool DeleteListedFiles(const std::vector<BuildfileElement::CleanPath>& files) {
    bool result = true;
    for (const BuildfileElement::CleanPath& listed : files) {
        const std::string& path = listed.path;
        // A refused path only marks the result as failed. The loop goes on, so one bad entry does
        // not keep the others from being deleted.
        if (!Filesystem::IsInsideProject(path)) {
            std::cerr << Location(listed.file, listed.line) << ": Clean path \""
                      << path << "\" is outside the project; not deleted."
                      << std::endl;
            result = false;
            continue;
        }
        // A path that is already gone counts as success, so cleaning twice in a row works.
        if (!Filesystem::Exists(path)) continue;
        std::cout << "Deleting '" << path << "'" << std::endl;
        Filesystem::Delete(path);
        // Success is judged by whether the path is still there after the deletion, not by what
        // Delete reports.
        if (Filesystem::Exists(path)) {
            std::cerr << "Could not delete file: " << path << std::endl;
            result = false;
        }
    }
    return result;
}

// A name such as util::Strings from the second token on; end is where it
// stopped: the end of the statement, or an "except" when one may follow.
std::string ReadSymbolName(const std::vector<Token>& tokens, bool mayExcept,
                           std::size_t& end) {
    // The caller must have made sure that there is a second token.
    if (!tokens[1].IsName()) throw NameError(tokens[1], "cannot start a name");
    std::string name = RequireName(tokens[1].text);
    std::size_t i = 2;
    // Each round takes one "::" and the word after it. For "include app::core" i = 2 is the "::",
    // token 3 is added as "core", and i = 4 ends the loop with the name app::core.
    for (; i < tokens.size(); i += 2) {
        // "except" is looked for only where a "::" could stand, never directly after the keyword
        // or after a "::". For main it is not looked for at all, so there it is reported as a word
        // without "::" before it.
        if (mayExcept && IsExcept(tokens[i])) break;
        if (tokens[i].type != ParseElement::DOUBLE_COLON)
            throw NameError(tokens[i],
                            "follows " + name + " without \"::\" between them");
        name += tokens[i].text;
        if (i + 1 == tokens.size())
            throw ParseException("Incomplete symbol name given to main.");
        if (!tokens[i + 1].IsName())
            throw NameError(tokens[i + 1], "cannot follow \"::\"");
        name += RequireName(tokens[i + 1].text);
    }
    end = i;
    return name;
}

}  // namespace

// ---- PackageElement ----

BuildfileElement::PackageElement::PackageElement(Package* package)
    : mPackage(package), mPublic(false), mHasMainModule(false) {}

// Holds for the declarations that follow in this block, until the next change. A block starts out
// private.
void BuildfileElement::PackageElement::InPublic(bool isPublic) {
    mPublic = isPublic;
}

ParseElement* BuildfileElement::PackageElement::StartSubElement(
    std::string type, std::string name, const std::vector<Token>& params,
    std::string file, int line) {
    if (type == "package") {
        // Tested before the general check so that this mistake gets a message of its own.
        if (IsMainModifier(params))
            throw ParseException("Packages cannot be declared \"main\".");
        RejectModifiers(params, type);
        RequireName(name);
        return new PackageElement(RequirePackage(
            mPackage->AddSubPackage(name, mPublic, file, line), name));
    }
    if (type == "module") {
        bool isMain = IsMainModifier(params);
        // Checked before AddModule, so that a second main module never reaches the package.
        if (isMain && mHasMainModule)
            throw ParseException("Package cannot have two main modules.");
        if (!isMain) RejectModifiers(params, type);
        RequireName(name);
        Module* module = RequireModule(
            mPackage->AddModule(name, mPublic, isMain, file, line), name);
        // Only a declaration that succeeded uses up the block's main module.
        if (isMain) mHasMainModule = true;
        return new ModuleElement(module);
    }
    throw ParseException(
        "Bad object type.",
        NotAKeyword(Word(type), PACKAGE_BLOCK_TYPES, "keyword"));
}

// The child is only the reader of a block. The package or module it filled in belongs to the model
// and stays.
void BuildfileElement::PackageElement::EndSubElement(ParseElement* child) {
    delete child;
}

void BuildfileElement::PackageElement::ProcessCodeLine(
    const std::vector<Token>& tokens) {
    // The order matters only for the last step: ApplyFlagStatement throws on any keyword it does
    // not know, so everything else has to be tried before it.
    if (ApplyCompileStatement(mPackage->Flags(), tokens, true)) return;
    if (tokens[0].type == IDENTIFIER && tokens[0].text == "modules")
        DeclareDirectoryModules(mPackage, mPublic, tokens);
    else
        ApplyFlagStatement(mPackage, tokens, PACKAGE_STATEMENTS);
}

// ---- ModuleElement ----

BuildfileElement::ModuleElement::ModuleElement(Module* module)
    : mModule(module) {}

void BuildfileElement::ModuleElement::InPublic(bool) {
    throw ParseException("Modules cannot contain public or private stuff.");
}

ParseElement* BuildfileElement::ModuleElement::StartSubElement(
    std::string, std::string, const std::vector<Token>&, std::string, int) {
    throw ParseException("Modules cannot other objects.");
}

// Nothing to release, because StartSubElement always throws and so no child is ever made.
void BuildfileElement::ModuleElement::EndSubElement(ParseElement*) {}

void BuildfileElement::ModuleElement::ProcessCodeLine(
    const std::vector<Token>& tokens) {
    // The false keeps include_dirs out of module blocks: the statement then reaches
    // ApplyFlagStatement, which refuses it and names what a module allows.
    if (!ApplyCompileStatement(mModule->Flags(), tokens, false))
        ApplyFlagStatement(mModule, tokens, MODULE_STATEMENTS);
}

// ---- BinaryElement ----

BuildfileElement::BinaryElement::BinaryElement(
    Binary* binary, std::vector<Reference>* references)
    : mBinary(binary),
      mReferences(references),
      mHasMain(false),
      mPublic(false) {}

// What a library declares public its users need too.
void BuildfileElement::BinaryElement::InPublic(bool isPublic) {
    // Both the public and the private label are refused for an executable, whichever comes first.
    if (!mBinary->IsLibrary())
        throw ParseException(
            "Public and private not valid here.",
            "only a library's block has a public part, for what its "
            "users need too");
    mPublic = isPublic;
}

ParseElement* BuildfileElement::BinaryElement::StartSubElement(
    std::string, std::string, const std::vector<Token>&, std::string, int) {
    throw ParseException(
        "Executables and libraries cannot contain other objects.");
}

void BuildfileElement::BinaryElement::EndSubElement(ParseElement*) {}

void BuildfileElement::BinaryElement::ProcessCodeLine(
    const std::vector<Token>& tokens) {
    const Token& keyword = tokens[0];
    // With anything but a bare word refused here, the comparisons below can look at the text
    // alone.
    if (keyword.type != IDENTIFIER)
        throw KeywordError(keyword, TargetBlockStatements());
    if (ApplyCompileStatement(mBinary->Flags(), tokens, true)) {
        // A public statement counts twice: for the library's own compiles and for those of its
        // users. The second call reads the same tokens again and cannot fail where the first
        // succeeded.
        if (mPublic)
            ApplyCompileStatement(mBinary->PublicFlags(), tokens, true);
        return;
    }
    if (keyword.text == "ldflags") {
        // Public linker flags go to both lists in the same way, one word at a time.
        for (const std::string& flag : ReadFlags(tokens, "ldflags")) {
            mBinary->AddLdFlag(flag);
            if (mPublic) mBinary->AddPublicLdFlag(flag);
        }
        return;
    }
    if (TargetStatements::Apply(mBinary, mPublic, tokens)) return;
    bool isMain;
    if (keyword.text == "main") {
        if (mHasMain)
            throw ParseException(
                "Multiple main declarations found in one executable or "
                "library.");
        if (tokens.size() < 2 || !tokens[1].IsName())
            throw ParseException("Missing symbol name after main.");
        // Set before the name is read: a block gets one attempt at main.
        mHasMain = true;
        isMain = true;
    } else if (keyword.text == "include") {
        if (tokens.size() < 2)
            throw ParseException("Missing symbol name after include.");
        isMain = false;
    } else {
        throw KeywordError(keyword, TargetBlockStatements());
    }
    std::size_t end;
    // Exceptions are allowed for include only. For main, end is always the end of the statement,
    // so ReadExceptions below returns an empty list.
    std::string name = ReadSymbolName(tokens, !isMain, end);
    const Token& last = tokens.back();
    // The position kept is that of the last token, so an error that ResolveNames prints for a
    // statement over several lines points at its end.
    mReferences->push_back(Reference{mBinary, name, isMain,
                                     ReadExceptions(tokens, end), last.file,
                                     last.line});
}

// ---- CleanElement ----

BuildfileElement::CleanElement::CleanElement(std::vector<CleanPath>* files)
    : mFiles(files) {}

void BuildfileElement::CleanElement::InPublic(bool) {
    throw ParseException("Public and private not valid here.");
}

ParseElement* BuildfileElement::CleanElement::StartSubElement(
    std::string, std::string, const std::vector<Token>&, std::string, int) {
    throw ParseException("Clean block cannot contain other objects.");
}

void BuildfileElement::CleanElement::EndSubElement(ParseElement*) {}

void BuildfileElement::CleanElement::ProcessCodeLine(
    const std::vector<Token>& tokens) {
    // One string per statement is the whole syntax. Its position is kept with the path so that
    // DeleteListedFiles can say where a refused path was listed.
    if (tokens.size() != 1 || tokens[0].type != STRING)
        throw ParseException(
            "Syntax error in clean declaration.",
            Reads(tokens,
                  "a clean block lists one path in double quotes "
                  "per statement, as in \"kivbuild.log\";"));
    mFiles->push_back({tokens[0].text, tokens[0].file, tokens[0].line});
}

// ---- BuildfileElement ----

BuildfileElement::BuildfileElement() : mRootPackage("", true, "", 0) {}

BuildfileElement::~BuildfileElement() {
    // The targets are owned here. The references hold plain pointers to them and free nothing.
    for (auto& entry : mBinaries) delete entry.second;
}

// The labels have no effect at the top level, where packages are always added as public.
void BuildfileElement::InPublic(bool) {}

ParseElement* BuildfileElement::StartSubElement(
    std::string type, std::string name, const std::vector<Token>& params,
    std::string file, int line) {
    if (type == "package") {
        RejectModifiers(params, type);
        RequireName(name);
        return new PackageElement(RequirePackage(
            mRootPackage.AddSubPackage(name, true, file, line), name));
    }
    // "module" is a real keyword in the wrong place, so it gets a message of its own instead of
    // "Unknown object type."
    if (type == "module")
        throw ParseException("Modules must be within packages.");
    if (type == "executable" || type == "library" ||
        type == "nonkiv_executable") {
        // "static library NAME": an archive that programs link in.
        bool isStatic = type == "library" && params.size() == 1 &&
                        params[0].type == IDENTIFIER &&
                        params[0].text == "static";
        // Whatever is not exactly one bare "static" before "library" ends up here and is refused,
        // including "static executable".
        if (!isStatic) RejectModifiers(params, type);
        RequireName(name);
        // All checks that can throw on the declaration's words come before this allocation, so a
        // refused declaration leaves no target behind.
        Binary* binary = new Binary(name, type == "library",
                                    type == "nonkiv_executable", file, line);
        if (isStatic) binary->MakeStatic();
        return AddBinary(binary);
    }
    if (type == "clean") {
        RejectModifiers(params, type);
        // For a clean block the name selects one of three fixed lists, which is why RequireName is
        // not applied to it.
        return new CleanElement(CleanListFor(name));
    }
    throw ParseException("Unknown object type.",
                         NotAKeyword(Word(type), TOP_LEVEL_TYPES, "keyword"));
}

// Looking the name up creates a null slot when it is new. When it is taken, references to the
// earlier target are set to null before that target is deleted, so none is left pointing at freed
// memory. References that are null already also match an empty slot, and setting them to null
// again changes nothing.
ParseElement* BuildfileElement::AddBinary(Binary* binary) {
    // A later declaration of the same name wins; the earlier target is
    // unreachable from then on.
    Binary*& slot = mBinaries[binary->GetName()];
    // Its names are still looked up, so that a name defined nowhere is
    // reported wherever it stands.
    for (Reference& reference : mReferences)
        if (reference.binary == slot) reference.binary = nullptr;
    // Has to follow the loop, which still compares with the old pointer. For a new name the slot
    // is null and the delete does nothing.
    delete slot;
    slot = binary;
    return new BinaryElement(binary, &mReferences);
}

// Returns a pointer to a member, so several blocks with the same name, such as two "clean normal",
// add to one list.
std::vector<BuildfileElement::CleanPath>* BuildfileElement::CleanListFor(
    const std::string& name) {
    if (name == "normal") return &mCleanFiles;
    if (name == "dist") return &mDistCleanFiles;
    if (name == "cvs") return &mCvsCleanFiles;
    throw ParseException(
        "\"clean\" must be followed by \"normal\", \"dist\", or \"cvs\".");
}

void BuildfileElement::EndSubElement(ParseElement* child) { delete child; }

void BuildfileElement::ProcessCodeLine(const std::vector<Token>& tokens) {
    throw StatementError(tokens[0],
                         "the top level holds declarations such as " +
                             Quoted("package NAME { }") + ", not statements");
}

bool BuildfileElement::ResolveNames() {
    std::vector<Binary*> binaries;
    GetAllBinaries(binaries);
    bool resolved = TargetStatements::ResolveLibraries(binaries);
    // An error does not end the loop, so that one run reports every name that cannot be resolved.
    for (const Reference& reference : mReferences) {
        Buildable* item = mRootPackage.GetBuildable(reference.name);
        // Starts as the whole item. Only a reference with exceptions has it replaced, by
        // ChildrenLeftIn.
        std::vector<Buildable*> items = {item};
        bool fits = item != nullptr;
        if (!item)
            PrintError(
                reference,
                "No package or module \"" + reference.name + "\" defined.",
                Spelling::Suggestion(reference.name,
                                     mRootPackage.GetAllNames()));
        else if (!reference.exceptions.empty())
            fits =
                ChildrenLeftIn(reference, dynamic_cast<Package*>(item), items);
        if (!fits) {
            resolved = false;
            continue;
        }
        // The target is null when a later declaration of the same name replaced it. The name was
        // still checked above, but there is nothing to add it to.
        if (reference.binary)
            for (Buildable* object : items)
                reference.binary->AddObject(object, reference.isMain);
    }
    return resolved;
}

// A package named with exceptions stands for the children left in, so the
// package's own glue would be lost; such a package is named as a whole.
bool BuildfileElement::ChildrenLeftIn(const Reference& reference,
                                      Package* package,
                                      std::vector<Buildable*>& out) const {
    std::string problem;
    if (!package)
        problem = "\"except\" leaves out parts of a package, and " +
                  reference.name + " is a module.";
    else if (package->HasGlue())
        problem = "\"except\" cannot leave out parts of " + reference.name +
                  ", which is executable or testable.";
    // The test for an empty problem does two jobs: it stops at the first error, and it keeps the
    // body from using package when that is null, since a problem has been set by then.
    for (std::size_t i = 0; problem.empty() && i < reference.exceptions.size();
         ++i) {
        const std::string& exception = reference.exceptions[i];
        bool matched = false;
        // Exceptions are compared with the child's own name, so for a child app::core::log the
        // pattern has to match "log".
        for (Buildable* child : package->GetChildren())
            if (Names::Matches(exception, LastPart(child->GetName())))
                matched = true;
        if (!matched)
            problem = "Nothing in " + reference.name + " matches \"" +
                      exception + "\" after \"except\".";
    }
    if (!problem.empty()) {
        PrintError(reference, problem, "");
        return false;
    }
    // Drops the whole package that the caller put in. If the exceptions match every child, the
    // list stays empty and the reference adds nothing, which is not an error.
    out.clear();
    for (Buildable* child : package->GetChildren())
        if (!MatchesAny(reference.exceptions, LastPart(child->GetName())))
            out.push_back(child);
    return true;
}

Binary* BuildfileElement::GetBinary(std::string name) {
    // Uses find because operator[] would store a null target under an unknown name, and
    // GetAllBinaries would then hand it out.
    auto found = mBinaries.find(name);
    return found == mBinaries.end() ? nullptr : found->second;
}

// Adds to what the vector already holds. The targets stay owned by this object, so callers must
// not delete them.
void BuildfileElement::GetAllBinaries(std::vector<Binary*>& binaries) {
    for (const auto& entry : mBinaries) binaries.push_back(entry.second);
}

bool BuildfileElement::Clean(CleanLevel level) {
    bool result = DeleteListedFiles(mCleanFiles);
    // Levels build on each other: a higher one also deletes the lists of those below. The deletion
    // stands in the condition after the level test, so a list above the requested level is not
    // touched, while a failure in an earlier list does not stop the later ones.
    if (level >= CLEAN_DIST && !DeleteListedFiles(mDistCleanFiles))
        result = false;
    if (level >= CLEAN_CVS && !DeleteListedFiles(mCvsCleanFiles))
        result = false;
    return result;
}

bool BuildfileElement::CheckModuleFileClashes() {
    std::vector<Module*> modules;
    mRootPackage.GetAllModules(modules);
    std::map<std::string, Module*> firstByFileName;
    bool result = true;
    for (Module* module : modules) {
        // emplace changes nothing when the file name is taken and returns the entry already there.
        // Every later module with that name is therefore reported against the first one, and the
        // loop goes on to find all clashes.
        auto inserted =
            firstByFileName.emplace(module->GetNameWithUnderscores(), module);
        if (inserted.second) continue;
        Module* first = inserted.first->second;
        std::cerr << Location(module->GetFile(), module->GetLine())
                  << ": Module " << module->GetName()
                  << " uses the same files in build/ as module "
                  << first->GetName() << " (declared at "
                  << Location(first->GetFile(), first->GetLine()) << ")."
                  << std::endl;
        result = false;
    }
    return result;
}

Package* BuildfileElement::GetRootPackage() { return &mRootPackage; }

void BuildfileElement::SeparateAtSpaces(std::vector<std::string>& words,
                                        std::string text) {
    // start is where the current word begins. In " -Wall  -O2" the space at 0 moves it to 1, the
    // one at 6 ends "-Wall", and the one at 7 finds start equal to i, so no empty word is added.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsSpace(text[i])) continue;
        if (start < i) words.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    // The last word has no space after it to end it, so it is added here. Text that is empty or
    // ends in a space leaves nothing to add.
    if (start < text.size()) words.push_back(text.substr(start));
}

}  // namespace kivbuild
