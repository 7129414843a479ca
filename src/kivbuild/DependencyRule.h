#ifndef KIVBUILD_DEPENDENCYRULE_H
#define KIVBUILD_DEPENDENCYRULE_H

#include <string>
#include <vector>

namespace kivbuild {

// The rule at the start of a make-style dependency file, read as make reads
// what the compiler writes there: "target: prerequisite ...", continued over
// lines by a backslash at a line's end and ended by the next line break.
// Names are unescaped: "\ " is a blank in a name (2N+1 backslashes before a
// blank stand for N backslashes and the blank, 2N for N backslashes at a
// name's end), "\#" is "#", "$$" is "$"; any other backslash stays.
class DependencyRule {
public:
    // False when the text holds no complete rule: it ends before the line
    // break that ends the rule, or right after a continuation mark, or its
    // first word is not a target with its colon. A compile that was cut
    // short leaves such a file.
    bool Read(const std::string& text);
    const std::string& GetTarget() const;
    const std::vector<std::string>& GetPrerequisites() const;
    // Moves the prerequisites to the end of out; the rule has none after.
    void TakePrerequisites(std::vector<std::string>& out);

private:
    // Takes the run of backslashes at text[position], leaving position on
    // the last character it used; false when the text ends with it.
    bool ReadBackslashes(const std::string& text, std::size_t& position);
    void EndWord();
    bool TakeWords();

    std::string mWord;
    std::vector<std::string> mWords;
    std::string mTarget;
    std::vector<std::string> mPrerequisites;
};

}  // namespace kivbuild

#endif
