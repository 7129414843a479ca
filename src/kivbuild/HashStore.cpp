#include "kivbuild/HashStore.h"

#include "kivbuild/Filesystem.h"

namespace kivbuild {

void HashStore::Seen(State& state) {
    if (state.seen == 0) state.seen = ++mLookups;
}

// "./src/a.h", as a dependency file names a header found through
// "-I./src", is the file the model calls "src/a.h".
const HashStore::State* HashStore::Look(const std::string& spelling) {
    std::string storage;
    const std::string& path = Filesystem::PlainSpelling(spelling, storage);
    auto known = mStates.find(path);
    State* state = known == mStates.end() ? nullptr : &known->second;
    if (state && (state->checked || state->written)) return state;
    Fingerprint fingerprint;
    if (!Filesystem::GetFingerprint(path, fingerprint)) return nullptr;
    if (state && state->fingerprint == fingerprint && !state->racy) {
        Seen(*state);
        state->checked = true;
        return state;
    }
    return Hashed(path, fingerprint, state);
}

bool HashStore::Hash(const std::string& path, ContentHash& hash) {
    const State* state = Look(path);
    hash = state ? state->Current() : ContentHash();
    return state != nullptr;
}

// Reads the file and keeps what it holds with fingerprint, the one it had
// before it was read: a change while it is read shows at the next run.
HashStore::State* HashStore::Hashed(const std::string& path,
                                    const Fingerprint& fingerprint,
                                    State* known) {
    ContentHash hash;
    if (!ContentHash::OfFile(path, hash)) return nullptr;
    State* state = known ? known : &mStates[path];
    Seen(*state);
    state->checked = true;
    bool racy = fingerprint.IsRacy(mMoment);
    if (known && known->hash != hash) state->changed = true;
    // A file that stays racy (dated in the future) is read at every run,
    // but written down only when something about it changed.
    if (known && state->hash == hash && state->fingerprint == fingerprint &&
        state->racy == racy)
        return state;
    state->fingerprint = fingerprint;
    state->hash = hash;
    state->racy = racy;
    mUpdated.insert(path);
    return state;
}

ContentHash HashStore::Wrote(const std::string& spelling) {
    std::string path = Filesystem::PlainSpelling(spelling);
    auto known = mStates.find(path);
    State* state = known == mStates.end() ? nullptr : &known->second;
    Fingerprint fingerprint;
    if (Filesystem::GetFingerprint(path, fingerprint))
        state = Hashed(path, fingerprint, state);
    if (!state) {
        Wrote(path, ContentHash());
        return ContentHash();
    }
    state->written = true;
    state->writtenHash = state->hash;
    return state->hash;
}

void HashStore::Wrote(const std::string& path, const ContentHash& hash) {
    State& state = mStates[Filesystem::PlainSpelling(path)];
    Seen(state);
    if (!state.hash.IsNone() && state.hash != hash) state.changed = true;
    state.written = true;
    state.writtenHash = hash;
}

bool HashStore::WroteInThisRun(const std::string& path) const {
    const State* state = Find(path);
    return state && state->written;
}

bool HashStore::Changed(const std::string& path) const {
    const State* state = Find(path);
    return state && state->changed;
}

const HashStore::State* HashStore::Find(const std::string& path) const {
    std::string storage;
    auto known = mStates.find(Filesystem::PlainSpelling(path, storage));
    return known == mStates.end() ? nullptr : &known->second;
}

void HashStore::Put(std::string path, const State& state) {
    mStates.insert_or_assign(std::move(path), state);
}

std::unordered_set<std::string> HashStore::TakeUpdated() {
    std::unordered_set<std::string> updated;
    updated.swap(mUpdated);
    return updated;
}

}  // namespace kivbuild
