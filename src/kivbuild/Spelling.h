#ifndef KIVBUILD_SPELLING_H
#define KIVBUILD_SPELLING_H

#include <string>
#include <vector>

namespace kivbuild {

// Suggestions for a misspelt word: the known word it most likely meant, as
// ninja and cargo offer one for an unknown target or subcommand.
class Spelling {
public:
    Spelling() = delete;

    // The candidate closest to word, counting an inserted, deleted or
    // replaced character, two neighbours swapped and a change of case as
    // one edit each; "" when even that one needs more edits than a third of
    // word's length allows (at least one, at most three). Among equally
    // close candidates the first wins.
    static std::string Closest(const std::string& word,
                               const std::vector<std::string>& candidates);
    // The edits between a and b, as Closest counts them.
    static size_t Distance(const std::string& a, const std::string& b);
    // "did you mean \"X\"?" for the closest candidate, or "".
    static std::string Suggestion(const std::string& word,
                                  const std::vector<std::string>& candidates);
};

}  // namespace kivbuild

#endif
