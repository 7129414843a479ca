#include "kivbuild/BuildfileElement.h"

#include <algorithm>
#include <iostream>

#include "kivbuild/Binary.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Module.h"
#include "kivbuild/Spelling.h"

namespace kivbuild {

namespace {

typedef ParseElement::Token Token;
typedef ParseElement::ParseException ParseException;

// What may stand where, for the second line of an error there.
const std::vector<std::string> TOP_LEVEL_TYPES = {"package", "executable", "library",
                                                  "nonkiv_executable", "clean"};
const std::vector<std::string> PACKAGE_BLOCK_TYPES = {"package", "module"};
const std::vector<std::string> TARGET_STATEMENTS = {"cflags", "ldflags", "main", "include"};
const std::vector<std::string> FLAG_STATEMENTS = {"executable", "testable"};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

Token Word(const std::string& text) {
    Token token;
    token.text = text;
    return token;
}

// "\"a\", \"b\" or \"c\"".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + Quoted(words[i]);
    return text;
}

// The second line for a word that is not one of the keywords allowed where
// it stands: the keyword it was probably meant to be, or all of them.
std::string NotAKeyword(const Token& token, const std::vector<std::string>& keywords,
                        const std::string& kind) {
    bool isKeyword = std::find(keywords.begin(), keywords.end(), token.text) != keywords.end();
    if (token.type == ParseElement::STRING && isKeyword)
        return Quoted(token.text) + " is in double quotes; write " + token.text + " without them";
    std::string suggestion =
        token.type == ParseElement::IDENTIFIER ? Spelling::Suggestion(token.text, keywords) : "";
    return Quoted(token.text) + " is not a " + kind + " here; " +
           (suggestion.empty() ? "expected " + Alternatives(keywords) : suggestion);
}

// "the statement reads: cflags O2; (why)": what the parser was given, as
// the preprocessor left it.
std::string Reads(const std::vector<Token>& tokens, const std::string& why) {
    return "the statement reads: " + ParseElement::Spell(tokens) + "; (" + why + ")";
}

// A statement that does not start or continue the way its keyword requires.
ParseException StatementError(const Token& token, const std::string& detail) {
    return ParseException("Parse error before \"" + token.text + "\"", detail);
}

// A statement that does not start with one of the keywords of its block.
ParseException KeywordError(const Token& token, const std::vector<std::string>& keywords) {
    return StatementError(token, NotAKeyword(token, keywords, "statement"));
}

// A part of a name after main or include that is not where a name has
// it: problem says what is wrong with the token.
ParseException NameError(const Token& token, const std::string& problem) {
    if (token.type == ParseElement::STRING)
        return StatementError(token, Quoted(token.text) +
                                         " is in double quotes; a name is written without "
                                         "them, as in app::core");
    return StatementError(token, Quoted(token.text) + " " + problem +
                                     "; a name is words joined by \"::\", as in app::core");
}

// A word written before the object type of a declaration that takes none.
ParseException ModifierError(const Token& token, const std::string& type) {
    return ParseException("Parse error before \"" + token.text + "\".",
                          type == "module" ? "only \"main\" may stand before \"module\""
                                           : "nothing may stand before " + Quoted(type));
}

void RejectModifiers(const std::vector<Token>& params, const std::string& type) {
    if (!params.empty()) throw ModifierError(params[0], type);
}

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

// The statements "executable;" and "testable;" of package and module blocks.
template <typename Item>
void ApplyFlagStatement(Item* item, const std::vector<Token>& tokens) {
    const Token& keyword = tokens[0];
    bool isFlag = keyword.type == ParseElement::IDENTIFIER &&
                  (keyword.text == "executable" || keyword.text == "testable");
    if (!isFlag) throw KeywordError(keyword, FLAG_STATEMENTS);
    if (tokens.size() != 1)
        throw StatementError(keyword, Quoted(keyword.text) + " takes nothing after it; write " +
                                          Quoted(keyword.text + ";"));
    if (keyword.text == "executable")
        item->SetExecutable(true);
    else
        item->SetTestable(true);
}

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
        if (!Filesystem::IsInsideProject(path)) {
            std::cerr << Location(listed.file, listed.line) << ": Clean path \""
                      << path << "\" is outside the project; not deleted."
                      << std::endl;
            result = false;
            continue;
        }
        if (!Filesystem::Exists(path)) continue;
        std::cout << "Deleting '" << path << "'" << std::endl;
        Filesystem::Delete(path);
        if (Filesystem::Exists(path)) {
            std::cerr << "Could not delete file: " << path << std::endl;
            result = false;
        }
    }
    return result;
}

// What the preprocessor left of a flag statement that is not one string:
// a word there is most often a macro that was never defined.
std::string FlagsDetail(const std::vector<Token>& tokens) {
    for (size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i].type == ParseElement::IDENTIFIER)
            return Reads(tokens, "is " + tokens[i].text + " a macro that is not defined?");
    return Reads(tokens, "one string is expected, as in " + tokens[0].text + " \"-Wall -O2\";");
}

// The words of the one string after "cflags" or "ldflags".
std::vector<std::string> ReadFlags(const std::vector<Token>& tokens,
                                   const std::string& keyword) {
    if (tokens.size() != 2 || tokens[1].type != ParseElement::STRING)
        throw ParseException("Parameter to " + keyword + " must be a single string.",
                             FlagsDetail(tokens));
    std::vector<std::string> flags;
    BuildfileElement::SeparateAtSpaces(flags, tokens[1].text);
    return flags;
}

// A name such as util::Strings, from the second token to the last.
std::string ReadSymbolName(const std::vector<Token>& tokens) {
    if (tokens[1].type != ParseElement::IDENTIFIER)
        throw NameError(tokens[1], "cannot start a name");
    std::string name = tokens[1].text;
    for (size_t i = 2; i < tokens.size(); i += 2) {
        if (tokens[i].type != ParseElement::DOUBLE_COLON)
            throw NameError(tokens[i], "follows " + name + " without \"::\" between them");
        name += tokens[i].text;
        if (i + 1 == tokens.size())
            throw ParseException("Incomplete symbol name given to main.");
        if (tokens[i + 1].type != ParseElement::IDENTIFIER)
            throw NameError(tokens[i + 1], "cannot follow \"::\"");
        name += tokens[i + 1].text;
    }
    return name;
}

}  // namespace

// ---- PackageElement ----

BuildfileElement::PackageElement::PackageElement(Package* package)
    : mPackage(package), mPublic(false), mHasMainModule(false) {}

void BuildfileElement::PackageElement::InPublic(bool isPublic) {
    mPublic = isPublic;
}

ParseElement* BuildfileElement::PackageElement::StartSubElement(
    std::string type, std::string name, const std::vector<Token>& params,
    std::string file, int line) {
    if (type == "package") {
        if (IsMainModifier(params))
            throw ParseException("Packages cannot be declared \"main\".");
        RejectModifiers(params, type);
        return new PackageElement(RequirePackage(
            mPackage->AddSubPackage(name, mPublic, file, line), name));
    }
    if (type == "module") {
        bool isMain = IsMainModifier(params);
        if (isMain && mHasMainModule)
            throw ParseException("Package cannot have two main modules.");
        if (!isMain) RejectModifiers(params, type);
        Module* module = RequireModule(
            mPackage->AddModule(name, mPublic, isMain, file, line), name);
        // Only a declaration that succeeded uses up the block's main module.
        if (isMain) mHasMainModule = true;
        return new ModuleElement(module);
    }
    throw ParseException("Bad object type.",
                         NotAKeyword(Word(type), PACKAGE_BLOCK_TYPES, "keyword"));
}

void BuildfileElement::PackageElement::EndSubElement(ParseElement* child) {
    delete child;
}

void BuildfileElement::PackageElement::ProcessCodeLine(
    const std::vector<Token>& tokens) {
    ApplyFlagStatement(mPackage, tokens);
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

void BuildfileElement::ModuleElement::EndSubElement(ParseElement*) {}

void BuildfileElement::ModuleElement::ProcessCodeLine(
    const std::vector<Token>& tokens) {
    ApplyFlagStatement(mModule, tokens);
}

// ---- BinaryElement ----

BuildfileElement::BinaryElement::BinaryElement(Binary* binary,
                                               Package* rootPackage)
    : mBinary(binary), mRootPackage(rootPackage), mHasMain(false) {}

void BuildfileElement::BinaryElement::InPublic(bool) {
    throw ParseException("Public and private not valid here.");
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
    if (keyword.type != IDENTIFIER) throw KeywordError(keyword, TARGET_STATEMENTS);
    if (keyword.text == "cflags") {
        for (const std::string& flag : ReadFlags(tokens, "cflags"))
            mBinary->AddCFlag(flag);
        return;
    }
    if (keyword.text == "ldflags") {
        for (const std::string& flag : ReadFlags(tokens, "ldflags"))
            mBinary->AddLdFlag(flag);
        return;
    }
    bool isMain;
    if (keyword.text == "main") {
        if (mHasMain)
            throw ParseException(
                "Multiple main declarations found in one executable or "
                "library.");
        if (tokens.size() < 2 || tokens[1].type != IDENTIFIER)
            throw ParseException("Missing symbol name after main.");
        // Set before the name is resolved: a block gets one attempt at main.
        mHasMain = true;
        isMain = true;
    } else if (keyword.text == "include") {
        if (tokens.size() < 2)
            throw ParseException("Missing symbol name after include.");
        isMain = false;
    } else {
        throw KeywordError(keyword, TARGET_STATEMENTS);
    }
    std::string name = ReadSymbolName(tokens);
    Buildable* item = mRootPackage->GetBuildable(name);
    if (!item)
        throw ParseException("No package or module \"" + name + "\" defined.",
                             Spelling::Suggestion(name, mRootPackage->GetAllNames()));
    mBinary->AddObject(item, isMain);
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
    if (tokens.size() != 1 || tokens[0].type != STRING)
        throw ParseException("Syntax error in clean declaration.",
                             Reads(tokens, "a clean block lists one path in double quotes "
                                           "per statement, as in \"kivbuild.log\";"));
    mFiles->push_back({tokens[0].text, tokens[0].file, tokens[0].line});
}

// ---- BuildfileElement ----

BuildfileElement::BuildfileElement() : mRootPackage("", true, "", 0) {}

BuildfileElement::~BuildfileElement() {
    for (auto& entry : mBinaries) delete entry.second;
}

void BuildfileElement::InPublic(bool) {}

ParseElement* BuildfileElement::StartSubElement(
    std::string type, std::string name, const std::vector<Token>& params,
    std::string file, int line) {
    if (type == "package") {
        RejectModifiers(params, type);
        return new PackageElement(RequirePackage(
            mRootPackage.AddSubPackage(name, true, file, line), name));
    }
    if (type == "module")
        throw ParseException("Modules must be within packages.");
    if (type == "executable" || type == "library" ||
        type == "nonkiv_executable") {
        RejectModifiers(params, type);
        return AddBinary(new Binary(name, type == "library",
                                    type == "nonkiv_executable", file, line));
    }
    if (type == "clean") {
        RejectModifiers(params, type);
        return new CleanElement(CleanListFor(name));
    }
    throw ParseException("Unknown object type.",
                         NotAKeyword(Word(type), TOP_LEVEL_TYPES, "keyword"));
}

ParseElement* BuildfileElement::AddBinary(Binary* binary) {
    // A later declaration of the same name wins; the earlier target is
    // unreachable from then on.
    Binary*& slot = mBinaries[binary->GetName()];
    delete slot;
    slot = binary;
    return new BinaryElement(binary, &mRootPackage);
}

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
    throw StatementError(tokens[0], "the top level holds declarations such as " +
                                        Quoted("package NAME { }") + ", not statements");
}

Binary* BuildfileElement::GetBinary(std::string name) {
    auto found = mBinaries.find(name);
    return found == mBinaries.end() ? nullptr : found->second;
}

void BuildfileElement::GetAllBinaries(std::vector<Binary*>& binaries) {
    for (const auto& entry : mBinaries) binaries.push_back(entry.second);
}

bool BuildfileElement::Clean(CleanLevel level) {
    bool result = DeleteListedFiles(mCleanFiles);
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
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsSpace(text[i])) continue;
        if (start < i) words.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) words.push_back(text.substr(start));
}

}  // namespace kivbuild
