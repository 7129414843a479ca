/*
 * Finds the known word nearest to a misspelt one. Suggestion asks Closest, which lowers the case
 * of both words, measures each candidate with Distance and keeps the nearest within a limit that
 * grows with the word's length. An empty result means that nothing was near enough.
 */
#include "kivbuild/Spelling.h"

#include <algorithm>

namespace kivbuild {

namespace {

const size_t MAX_EDITS = 3;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Optimal string alignment: Levenshtein's distance with the swap of two
// neighbours as one edit, which is the commonest slip of the fingers.
size_t Spelling::Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i characters of a and the first j of b; row
    // and column 0 stand for an empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1,
                                       std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // "ab" against "ba" takes this branch at i = j = 2: d[0][0] + 1 makes 1 where
            // replacing both makes 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string Spelling::Closest(const std::string& word,
                              const std::vector<std::string>& candidates) {
    // Two letters allow 1 edit, seven allow 2, and twelve would allow 4 but are held to 3.
    size_t allowed = std::min(MAX_EDITS, std::max<size_t>(1, word.size() / 3));
    std::string lowerWord = word;
    std::transform(lowerWord.begin(), lowerWord.end(), lowerWord.begin(),
                   Lower);
    std::string best;
    // Starting one above the limit lets the single strict comparison below both enforce the limit
    // and keep the first of equals.
    size_t bestDistance = allowed + 1;
    for (const std::string& candidate : candidates) {
        if (candidate == word) continue;
        std::string lowerCandidate = candidate;
        std::transform(lowerCandidate.begin(), lowerCandidate.end(),
                       lowerCandidate.begin(), Lower);
        // A change of case alone still counts as one edit.
        size_t distance =
            std::max<size_t>(Distance(lowerWord, lowerCandidate), 1);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string Spelling::Suggestion(const std::string& word,
                                 const std::vector<std::string>& candidates) {
    std::string closest = Closest(word, candidates);
    return closest.empty() ? "" : "did you mean \"" + closest + "\"?";
}

}  // namespace kivbuild
