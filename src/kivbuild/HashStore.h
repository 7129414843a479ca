#ifndef KIVBUILD_HASHSTORE_H
#define KIVBUILD_HASHSTORE_H

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kivbuild/ContentHash.h"
#include "kivbuild/Fingerprint.h"

namespace kivbuild {

// The hashes of the files that kivbuild's decisions read, each kept with the
// fingerprint the file had when it was hashed. A file whose fingerprint is
// the kept one is trusted without being read; any other is read and hashed
// again, and the new fingerprint kept with the hash, so that a file touched
// without an edit is read once and then trusted again.
//
// A fingerprint taken while the file could still change within the same
// tick of its file system's clock, unseen by the fingerprint (on a file
// system with whole-second times, an edit in the second after a build), is
// racy: its file is hashed again at the next lookup all the same, as git
// does with the racily clean entries of its index. Racy are those whose
// times are not older than the moment this run began on that clock.
class HashStore {
public:
    struct State {
        Fingerprint fingerprint;
        ContentHash hash;
        bool racy = false;

        // What this run did with it, kept for the run only.
        // When this run first looked the file up (Lookups), 0 before that.
        std::uint64_t seen = 0;
        // Whether this run made sure of the hash: it trusts it from then on.
        bool checked = false;
        // Whether this run found the bytes other than those kept.
        bool changed = false;
        // Whether kivbuild itself wrote the file in this run (or is to
        // write it before anything reads it), and what it wrote there.
        bool written = false;
        ContentHash writtenHash;

        // The hash of the bytes this run reads there.
        const ContentHash& Current() const {
            return written ? writtenHash : hash;
        }
    };

    // The moment on the project's file-system clock (Filesystem::
    // FileSystemTime) before which a file's times must lie for its
    // fingerprint to be trusted later. Until it is given, every fingerprint
    // taken is racy.
    void SetMoment(Timestamp moment) { mMoment = moment; }

    // What is known of path's bytes as they are now, made sure of once per
    // run: null when nothing readable is there. A file kivbuild wrote in this
    // run stands for the bytes it wrote.
    const State* Look(const std::string& path);
    // The hash of path's bytes as they are now; false, with hash none, when
    // nothing readable is there.
    bool Hash(const std::string& path, ContentHash& hash);
    // Notes that kivbuild itself has just written path in this run: its
    // bytes are hashed now and stand for it for the rest of the run.
    ContentHash Wrote(const std::string& path);
    // Notes that path, as kivbuild writes it in this run, holds the bytes
    // of hash (a copy of a file it hashed, a link to a file it wrote). What
    // is kept for later runs is not changed: the file is hashed there.
    void Wrote(const std::string& path, const ContentHash& hash);
    bool WroteInThisRun(const std::string& path) const;
    // How many files this run has looked up so far: a file whose State::seen
    // is not above the count at a moment was looked up before it.
    std::uint64_t Lookups() const { return mLookups; }
    // Whether this run found or wrote path's bytes other than those kept.
    bool Changed(const std::string& path) const;

    // What is kept of path, null when nothing is.
    const State* Find(const std::string& path) const;
    // Keeps state for path, as read from the record.
    void Put(std::string path, const State& state);
    // Room for about count paths, made before they are put.
    void Reserve(std::size_t count) { mStates.reserve(count); }
    const std::unordered_map<std::string, State>& States() const {
        return mStates;
    }
    // The paths whose states changed since the last call.
    std::unordered_set<std::string> TakeUpdated();

private:
    State* Hashed(const std::string& path, const Fingerprint& fingerprint,
                  State* known);
    void Seen(State& state);

    std::unordered_map<std::string, State> mStates;
    std::unordered_set<std::string> mUpdated;
    Timestamp mMoment = 0;
    std::uint64_t mLookups = 0;
};

}  // namespace kivbuild

#endif
