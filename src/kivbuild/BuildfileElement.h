#ifndef KIVBUILD_BUILDFILEELEMENT_H
#define KIVBUILD_BUILDFILEELEMENT_H

#include <map>
#include <string>
#include <vector>

#include "kivbuild/Package.h"
#include "kivbuild/ParseElement.h"

namespace kivbuild {

class Binary;
class Module;

// The root parse element, shared by all build files of a run: it owns the
// root package, every executable and library by name, and the clean lists.
class BuildfileElement : public ParseElement {
public:
    // How much a clean removes; each level includes the ones below it.
    enum CleanLevel { CLEAN_NORMAL = 0, CLEAN_DIST = 1, CLEAN_CVS = 2 };

    // A path of a clean block, and where the block lists it.
    struct CleanPath {
        std::string path;
        std::string file;
        int line;
    };

    class PackageElement : public ParseElement {
    public:
        explicit PackageElement(Package* package);
        void InPublic(bool isPublic) override;
        ParseElement* StartSubElement(std::string type, std::string name,
                                      const std::vector<Token>& params,
                                      std::string file, int line) override;
        void EndSubElement(ParseElement* child) override;
        void ProcessCodeLine(const std::vector<Token>& tokens) override;

    private:
        Package* mPackage;
        bool mPublic;
        bool mHasMainModule;
    };

    class ModuleElement : public ParseElement {
    public:
        explicit ModuleElement(Module* module);
        void InPublic(bool isPublic) override;
        ParseElement* StartSubElement(std::string type, std::string name,
                                      const std::vector<Token>& params,
                                      std::string file, int line) override;
        void EndSubElement(ParseElement* child) override;
        void ProcessCodeLine(const std::vector<Token>& tokens) override;

    private:
        Module* mModule;
    };

    // A package or module named by a main or include statement, resolved
    // once every build file has been read, so that a target may name what
    // any build file declares.
    struct Reference {
        Binary* binary;  // null once a later declaration displaced it
        std::string name;
        bool isMain;
        // Patterns of the children of a package that are left out.
        std::vector<std::string> exceptions;
        std::string file;
        int line;
    };

    class BinaryElement : public ParseElement {
    public:
        BinaryElement(Binary* binary, std::vector<Reference>* references);
        void InPublic(bool isPublic) override;
        ParseElement* StartSubElement(std::string type, std::string name,
                                      const std::vector<Token>& params,
                                      std::string file, int line) override;
        void EndSubElement(ParseElement* child) override;
        void ProcessCodeLine(const std::vector<Token>& tokens) override;

    private:
        Binary* mBinary;
        std::vector<Reference>* mReferences;
        bool mHasMain;
        // After "public:" in a library block, until "private:".
        bool mPublic;
    };

    class CleanElement : public ParseElement {
    public:
        explicit CleanElement(std::vector<CleanPath>* files);
        void InPublic(bool isPublic) override;
        ParseElement* StartSubElement(std::string type, std::string name,
                                      const std::vector<Token>& params,
                                      std::string file, int line) override;
        void EndSubElement(ParseElement* child) override;
        void ProcessCodeLine(const std::vector<Token>& tokens) override;

    private:
        std::vector<CleanPath>* mFiles;
    };

    BuildfileElement();
    ~BuildfileElement() override;

    void InPublic(bool isPublic) override;
    ParseElement* StartSubElement(std::string type, std::string name,
                                  const std::vector<Token>& params,
                                  std::string file, int line) override;
    void EndSubElement(ParseElement* child) override;
    void ProcessCodeLine(const std::vector<Token>& tokens) override;

    // Adds to the targets what their main and include statements name,
    // reporting each name that is defined nowhere; false if there was one.
    bool ResolveNames();
    Binary* GetBinary(std::string name);
    // Appends every executable and library in byte-wise name order.
    void GetAllBinaries(std::vector<Binary*>& binaries);
    // Deletes the listed files of the level; false if one was left behind
    // or lies outside the project.
    bool Clean(CleanLevel level);
    // Reports modules whose files in build/ would coincide (a::b_c and
    // a_b::c); false if there are any.
    bool CheckModuleFileClashes();
    Package* GetRootPackage();

    static void SeparateAtSpaces(std::vector<std::string>& words,
                                 std::string text);

private:
    // Stores a newly declared target, replacing one of the same name.
    ParseElement* AddBinary(Binary* binary);
    // The clean list that a clean block of this name appends to.
    std::vector<CleanPath>* CleanListFor(const std::string& name);

    // The children of package that the exceptions of reference leave
    // in, or false when an exception does not fit.
    bool ChildrenLeftIn(const Reference& reference, Package* package,
                        std::vector<Buildable*>& out) const;

    Package mRootPackage;
    std::map<std::string, Binary*> mBinaries;
    std::vector<Reference> mReferences;
    std::vector<CleanPath> mCleanFiles;
    std::vector<CleanPath> mDistCleanFiles;
    std::vector<CleanPath> mCvsCleanFiles;
};

}  // namespace kivbuild

#endif
