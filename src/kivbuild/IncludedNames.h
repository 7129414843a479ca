#ifndef KIVBUILD_INCLUDEDNAMES_H
#define KIVBUILD_INCLUDEDNAMES_H

#include <string>
#include <vector>

namespace kivbuild {

// The file names a text asks the preprocessor to look for: those of its
// #include, #include_next and #import directives and of its __has_include
// tests. Where the preprocessor searched for a name tells which files, not
// there then, would change its output once they appear.
class IncludedNames {
public:
    struct Name {
        std::string name;
        // Written <name>: not looked for beside the including file.
        bool angled;
        // Asked for by #include_next or __has_include_next: looked for
        // after the directory where the including file was found.
        bool next;

        bool operator==(const Name& other) const {
            return name == other.name && angled == other.angled &&
                   next == other.next;
        }
    };

    IncludedNames() = delete;

    // Adds the names text asks for to names, in order, each once. False
    // when the output may change while every file stays the same: a name
    // given through a macro, which the text alone does not tell, or the
    // macros of the date and time. A directive in a comment or a string
    // is no directive; one in a skipped #if branch counts all the same.
    static bool Find(const std::string& text, std::vector<Name>& names);
};

}  // namespace kivbuild

#endif
