/*
 * Keeps what the tools said about each output from one build to the next, and turns it into text
 * for the log and a line for the console. Load fills the map, Set and Forget alter it, and Changed
 * tells the caller whether Save is needed. Each text is stored with its length in front, so paths
 * and messages may hold blanks and line breaks without escaping, but Parse must read the fields in
 * exactly the order Save writes them. Summarise takes entries only through Current, so messages of
 * an output whose time has changed are passed over.
 */
#include "kivbuild/KeptDiagnostics.h"

#include "kivbuild/Checksum.h"

namespace kivbuild {

const char* const DIAGNOSTICS_FILE = "build/.kivbuild_diagnostics";

namespace {

const std::string HEADER = "kivbuild diagnostics 1 ";

// "1 warning", "2 modules".
std::string Counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The length counts bytes, not characters: "abc" becomes "3:abc".
std::string Field(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

// Reads text[at...] up to the first byte that is no digit as a number no
// longer than 19 digits, and the byte after it, which must be end.
bool ReadNumber(const std::string& text, std::size_t& at, char end,
                std::uint64_t& value) {
    std::size_t start = at;
    value = 0;
    // Nineteen digits always fit in 64 bits, so value cannot overflow. A twentieth digit stays
    // unread and then fails the test for end.
    while (at < text.size() && at - start < 19 && text[at] >= '0' &&
           text[at] <= '9')
        value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    if (at == start || at >= text.size() || text[at] != end) return false;
    ++at;
    return true;
}

// "LENGTH:BYTES" and the byte after it, which must be end.
bool ReadField(const std::string& text, std::size_t& at, char end,
               std::string& field) {
    std::uint64_t length;
    // Comparing length with what is left, not at + length with the size, keeps a huge length from
    // wrapping round, and leaves room for the end byte. For "3:abc " at is 2 here, 3 is less than
    // 4, and text[5] is the blank; at then becomes 6.
    if (!ReadNumber(text, at, ':', length) || length >= text.size() - at ||
        text[at + length] != end)
        return false;
    field = text.substr(at, length);
    at += length + 1;
    return true;
}

}  // namespace

bool KeptDiagnostics::Load(const std::string& path) {
    mEntries.clear();
    // Stays true unless the whole file is read, so after a missing or damaged file the caller
    // saves a fresh one.
    mChanged = true;
    std::string file, body;
    if (!Filesystem::ReadFile(path, file) ||
        !Checksum::Unseal(file, HEADER, body) || !Parse(body)) {
        // Parse may have stored some entries before it met the damage; none of them is kept.
        mEntries.clear();
        return false;
    }
    mChanged = false;
    return true;
}

bool KeptDiagnostics::Parse(const std::string& body) {
    std::size_t at = 0;
    while (at < body.size()) {
        std::string output, kind;
        Entry entry;
        // The order of the tests matters: each read moves at on for the next, and the kind letter
        // and its blank are looked at only once two bytes are known to be left.
        if (!ReadField(body, at, ' ', output) ||
            !ReadNumber(body, at, ' ', entry.time) || at + 1 >= body.size() ||
            (body[at] != 'c' && body[at] != 'l') || body[at + 1] != ' ')
            return false;
        entry.isLink = body[at] == 'l';
        at += 2;
        if (!ReadField(body, at, ' ', entry.progress) ||
            !ReadField(body, at, '\n', entry.messages))
            return false;
        mEntries[output] = entry;
    }
    return true;
}

// The map is sorted by output, so equal entries give an equal body. Saving does not reset Changed.
bool KeptDiagnostics::Save(const std::string& path) const {
    std::string body;
    for (const auto& kept : mEntries) {
        const Entry& entry = kept.second;
        body += Field(kept.first) + " " + std::to_string(entry.time) + " " +
                (entry.isLink ? "l " : "c ") + Field(entry.progress) + " " +
                Field(entry.messages) + "\n";
    }
    return Filesystem::WriteFileAtomically(path,
                                           Checksum::Sealed(HEADER, body));
}

bool KeptDiagnostics::Changed() const { return mChanged; }

void KeptDiagnostics::Set(const std::string& output, const Entry& entry) {
    if (entry.messages.empty()) {
        Forget(output);
        return;
    }
    // Creates an empty entry for a new output. As entry.messages is not empty here, the comparison
    // cannot take that one for unchanged, so a new output always sets mChanged.
    Entry& kept = mEntries[output];
    if (kept.time == entry.time && kept.isLink == entry.isLink &&
        kept.progress == entry.progress && kept.messages == entry.messages)
        return;
    kept = entry;
    mChanged = true;
}

void KeptDiagnostics::Forget(const std::string& output) {
    if (mEntries.erase(output) > 0) mChanged = true;
}

// Any difference in time counts, an older file as well as a newer one. The pointer leads into the
// map and is good only until that entry is forgotten or the map is loaded again.
const KeptDiagnostics::Entry* KeptDiagnostics::Current(
    const std::string& output) const {
    auto found = mEntries.find(output);
    if (found == mEntries.end() ||
        found->second.time != Filesystem::GetTimestamp(output))
        return nullptr;
    return &found->second;
}

KeptDiagnostics::Summary KeptDiagnostics::Summarise(
    const std::vector<std::string>& considered,
    const std::set<std::string>& madeNow, const std::string& logFile) const {
    Summary summary;
    std::size_t warnings = 0;
    std::set<std::string> modules, targets;
    std::string lastProgress;
    for (const std::string& output : considered) {
        const Entry* entry = Current(output);
        if (!entry) continue;
        std::size_t count = CountWarnings(entry->messages);
        warnings += count;
        // Sets of progress lines count modules and targets, not outputs: two objects compiled
        // under the same progress line make one module.
        if (count > 0)
            (entry->isLink ? targets : modules).insert(entry->progress);
        // An output made in this build is left out of the log text, but its warnings are already
        // in the count.
        if (madeNow.count(output)) continue;
        // An empty log means this is the first entry, which gets the heading; later groups get an
        // empty line. Neighbouring entries with the same progress line share one group and one
        // title.
        if (summary.log.empty())
            summary.log =
                "Messages kept from the builds that made what is up to date:\n";
        else if (entry->progress != lastProgress)
            summary.log += "\n";
        if (entry->progress != lastProgress)
            summary.log += entry->progress + "\n";
        summary.log += entry->messages;
        lastProgress = entry->progress;
    }
    if (!summary.log.empty()) summary.log += "\n";
    if (warnings == 0) return summary;
    // With at least one warning, one of the two sets has a member, so where never stays empty. One
    // warning in one compile reads "1 warning in 1 module is kept in ...".
    std::string where;
    if (!modules.empty()) where = Counted(modules.size(), "module");
    if (!targets.empty())
        where +=
            (where.empty() ? "" : " and ") + Counted(targets.size(), "target");
    summary.line = "kivbuild: " + Counted(warnings, "warning") + " in " +
                   where + (warnings == 1 ? " is" : " are") + " kept in " +
                   logFile;
    return summary;
}

// A line counts once however often the marker stands in it, and a last line without a line feed
// counts too. The blank and colons keep a mere mention of the word from counting.
std::size_t KeptDiagnostics::CountWarnings(const std::string& messages) {
    std::size_t count = 0;
    for (std::size_t start = 0; start < messages.size();) {
        std::size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        if (messages.substr(start, end - start).find(": warning: ") !=
            std::string::npos)
            ++count;
        start = end + 1;
    }
    return count;
}

}  // namespace kivbuild
