#include "kivbuild/HashStore.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "kivbuild/Filesystem.h"

using kivbuild::ContentHash;
using kivbuild::Filesystem;
using kivbuild::Fingerprint;
using kivbuild::HashStore;
using kivbuild_test::TempProject;

namespace {

const kivbuild::Timestamp SECOND = 1000000000u;

class HashStoreTest : public testing::Test {
protected:
    void SetUp() override {
        project.Write("src/a.h", "int a;\n");
        project.SetTime("src/a.h", 1600000000 * SECOND);
        // Every fingerprint here is taken long after its file was written.
        store.SetMoment(Filesystem::Now() + 60 * SECOND);
    }

    HashStore::State Kept(const std::string& path, const std::string& claimedText,
                          bool racy = false) {
        HashStore::State state;
        EXPECT_TRUE(Filesystem::GetFingerprint(path, state.fingerprint));
        state.hash = ContentHash::Of(claimedText);
        state.racy = racy;
        return state;
    }

    // What the next run starts from: the states this run kept, as the
    // record holds them.
    void NextRun() {
        HashStore next;
        next.SetMoment(Filesystem::Now() + 60 * SECOND);
        for (const auto& kept : store.States()) {
            HashStore::State state;
            state.fingerprint = kept.second.fingerprint;
            state.hash = kept.second.hash;
            state.racy = kept.second.racy;
            next.Put(kept.first, state);
        }
        store = next;
    }

    TempProject project;
    HashStore store;
};

// The kept hash stands for a file whose fingerprint is the kept one: here
// it was kept for other bytes, and that is what comes back, unread.
TEST_F(HashStoreTest, AFileWithItsKeptFingerprintIsNotRead) {
    store.Put("src/a.h", Kept("src/a.h", "what was there before"));
    ContentHash hash;
    ASSERT_TRUE(store.Hash("src/a.h", hash));
    EXPECT_EQ(ContentHash::Of("what was there before"), hash);
    EXPECT_FALSE(store.Changed("src/a.h"));
    EXPECT_TRUE(store.TakeUpdated().empty());
}

// A touch without an edit: read once, the same bytes, no change, and the
// new fingerprint kept; an edit: another hash, a change.
TEST_F(HashStoreTest, ChangedFingerprintsAreHashedAgain) {
    ContentHash first, again;
    ASSERT_TRUE(store.Hash("src/a.h", first));
    EXPECT_EQ(ContentHash::Of("int a;\n"), first);
    EXPECT_EQ(1u, store.TakeUpdated().size());
    EXPECT_FALSE(store.Changed("src/a.h")) << "a file never seen before has not changed";

    project.SetTime("src/a.h", 1600000100 * SECOND);
    NextRun();
    ASSERT_TRUE(store.Hash("src/a.h", again));
    EXPECT_EQ(first, again);
    EXPECT_FALSE(store.Changed("src/a.h"));
    EXPECT_EQ(1u, store.TakeUpdated().count("src/a.h"));
    Fingerprint now;
    Filesystem::GetFingerprint("src/a.h", now);
    EXPECT_EQ(now, store.Find("src/a.h")->fingerprint);

    project.Write("src/a.h", "int b;\n");
    ASSERT_TRUE(store.Hash("src/a.h", again));
    EXPECT_EQ(first, again) << "made sure of once per run";
    NextRun();
    ASSERT_TRUE(store.Hash("src/a.h", again));
    EXPECT_EQ(ContentHash::Of("int b;\n"), again);
    EXPECT_TRUE(store.Changed("src/a.h"));
}

// What kivbuild writes itself in a run is what the rest of the run reads,
// and the next run trusts it by its fingerprint.
TEST_F(HashStoreTest, WhatKivbuildWroteStandsForTheFile) {
    ContentHash hash;
    ASSERT_TRUE(store.Hash("src/a.h", hash));
    project.Write("src/a.h", "int c;\n");
    EXPECT_EQ(ContentHash::Of("int c;\n"), store.Wrote("src/a.h"));
    EXPECT_TRUE(store.WroteInThisRun("src/a.h"));
    project.Write("include/a.h", "copied\n");
    store.Wrote("include/a.h", ContentHash::Of("copied\n"));
    ASSERT_TRUE(store.Hash("include/a.h", hash));
    EXPECT_EQ(ContentHash::Of("copied\n"), hash);
    NextRun();
    EXPECT_FALSE(store.WroteInThisRun("src/a.h"));
    store.Put("include/a.h", Kept("include/a.h", "as written", false));
    ASSERT_TRUE(store.Hash("include/a.h", hash));
    EXPECT_EQ(ContentHash::Of("as written"), hash) << "trusted, unread";
}

// A racy fingerprint is no proof: the file is read again although the
// fingerprint is the kept one, and is trusted once it is older than the
// moment its fingerprint was taken.
TEST_F(HashStoreTest, RacyFingerprintsAreNotTrusted) {
    store.Put("src/a.h", Kept("src/a.h", "what was there before", true));
    ContentHash hash;
    ASSERT_TRUE(store.Hash("src/a.h", hash));
    EXPECT_EQ(ContentHash::Of("int a;\n"), hash) << "read again";
    EXPECT_TRUE(store.Changed("src/a.h"));
    EXPECT_FALSE(store.Find("src/a.h")->racy);

    // The file's change time is that of the test's writes, its modification
    // time long before.
    Fingerprint fingerprint;
    ASSERT_TRUE(Filesystem::GetFingerprint("src/a.h", fingerprint));
    struct Case {
        kivbuild::Timestamp moment;
        bool racy;
    } cases[] = {{fingerprint.changed, true},
                 {fingerprint.changed + 1, false},
                 {fingerprint.modified, true},
                 {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        HashStore fresh;
        fresh.SetMoment(c.moment);
        ASSERT_TRUE(fresh.Hash("src/a.h", hash));
        EXPECT_EQ(c.racy, fresh.Find("src/a.h")->racy);
    }
}

TEST_F(HashStoreTest, NothingReadableHasNoHash) {
    project.MakeDirectory("src/dir");
    ContentHash hash = ContentHash::Of("x");
    EXPECT_FALSE(store.Hash("src/missing.h", hash));
    EXPECT_TRUE(hash.IsNone());
    EXPECT_FALSE(store.Hash("src/dir", hash));
    EXPECT_TRUE(store.TakeUpdated().empty());
}

// A time of 0 (OSTree, archives made with a fixed epoch) is a time.
TEST_F(HashStoreTest, AFileDatedZeroIsAFile) {
    project.SetTime("src/a.h", 0);
    ContentHash hash;
    ASSERT_TRUE(store.Hash("src/a.h", hash));
    EXPECT_EQ(ContentHash::Of("int a;\n"), hash);
}

}  // namespace
