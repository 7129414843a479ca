#include "kivbuild/DependencyRule.h"

#include <iterator>
#include <utility>

namespace kivbuild {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Characters that stand for themselves inside a word, by a table made once:
// the scan over a dependency file is most of a build with nothing to do.
struct OrdinaryCharacters {
    bool ordinary[256];
    OrdinaryCharacters() {
        for (int c = 0; c < 256; ++c)
            ordinary[c] = !IsBlank(static_cast<char>(c)) && c != '\\' &&
                          c != '$' && c != '\n';
    }
};

bool IsOrdinary(char c) {
    static const OrdinaryCharacters table;
    return table.ordinary[static_cast<unsigned char>(c)];
}

// A line break, also as written in text mode on Windows; length is set to
// the number of characters it takes.
bool IsLineBreakAt(const std::string& text, std::size_t position,
                   std::size_t& length) {
    length = text.compare(position, 2, "\r\n") == 0 ? 2 : 1;
    return text[position] == '\n' || length == 2;
}

}  // namespace

bool DependencyRule::Read(const std::string& text) {
    mWord.clear();
    mWords.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs of ordinary characters, nearly all of the text, in one go.
        std::size_t end = i;
        while (end < text.size() && IsOrdinary(text[end])) ++end;
        mWord.append(text, i, end - i);
        if (end == text.size()) break;
        i = end;
        char c = text[i];
        if (c == '\\') {
            if (!ReadBackslashes(text, i)) return false;
        } else if (c == '$') {
            // "$$" stands for one "$"; a lone one for itself.
            mWord += '$';
            if (text.compare(i, 2, "$$") == 0) ++i;
        } else if (c == '\n') {
            EndWord();
            return TakeWords();
        } else {
            EndWord();
        }
    }
    return false;
}

bool DependencyRule::ReadBackslashes(const std::string& text,
                                     std::size_t& position) {
    std::size_t next = text.find_first_not_of('\\', position);
    if (next == std::string::npos) return false;
    std::size_t count = next - position;
    char c = text[next];
    std::size_t breakLength;
    position = next;
    if (IsLineBreakAt(text, next, breakLength)) {
        mWord.append(count - 1, '\\');
        EndWord();
        position += breakLength - 1;
    } else if (c == ' ' || c == '\t') {
        mWord.append(count / 2, '\\');
        if (count % 2 == 1)
            mWord += c;
        else
            EndWord();
    } else if (c == '#') {
        mWord.append(count - 1, '\\');
        mWord += '#';
    } else {
        mWord.append(count, '\\');
        position = next - 1;
    }
    return true;
}

void DependencyRule::EndWord() {
    if (!mWord.empty()) mWords.push_back(std::move(mWord));
    mWord.clear();
}

bool DependencyRule::TakeWords() {
    if (mWords.empty() || mWords.front().size() < 2 ||
        mWords.front().back() != ':')
        return false;
    mTarget = mWords.front().substr(0, mWords.front().size() - 1);
    mPrerequisites.assign(std::make_move_iterator(mWords.begin() + 1),
                          std::make_move_iterator(mWords.end()));
    return true;
}

const std::string& DependencyRule::GetTarget() const { return mTarget; }

void DependencyRule::TakePrerequisites(std::vector<std::string>& out) {
    out.insert(out.end(), std::make_move_iterator(mPrerequisites.begin()),
               std::make_move_iterator(mPrerequisites.end()));
    mPrerequisites.clear();
}

const std::vector<std::string>& DependencyRule::GetPrerequisites() const {
    return mPrerequisites;
}

}  // namespace kivbuild
