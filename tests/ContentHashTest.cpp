/*
 * Checks the content hash against fixed values, then checks that a file's hash equals that of its
 * bytes, that the hex form reads back strictly, and that digests depend on how their input is
 * split into parts.
 */
#include "kivbuild/ContentHash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestSupport.h"

using kivbuild::ContentHash;
using kivbuild_test::TempProject;

namespace {

// Answers of xxHash's own xxh128sum, so that the hash is XXH3-128 and its
// halves are in xxHash's order.
TEST(ContentHashTest, IsXxh3With128Bits) {
    EXPECT_EQ("99aa06d3014798d86001c324468d497f", ContentHash::Of("").Hex());
    EXPECT_EQ("e546aa783736cdea613a66673c0454f1", ContentHash::Of("kivbuild\n").Hex());
    EXPECT_TRUE(ContentHash().IsNone());
    // Empty content has a hash of its own, distinct from the default-constructed "none".
    EXPECT_FALSE(ContentHash::Of("").IsNone());
}

TEST(ContentHashTest, FilesHashAsTheirBytesWhateverTheirSize) {
    TempProject project;
    std::string big;
    // The cast keeps the low byte, so i = 37 gives 259 and stores 3. As 7 is odd, each run of 256
    // steps yields every byte value, zero included.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7);
    for (const std::string& text : {std::string(), std::string("int a;\n"), big}) {
        project.Write("f", text);
        ContentHash hash;
        ASSERT_TRUE(ContentHash::OfFile("f", hash));
        EXPECT_EQ(ContentHash::Of(text), hash);
    }
    ContentHash hash;
    EXPECT_FALSE(ContentHash::OfFile("missing", hash));
    project.MakeDirectory("dir");
    EXPECT_FALSE(ContentHash::OfFile("dir", hash));
}

TEST(ContentHashTest, HexReadsBackAndNothingElseDoes) {
    ContentHash hash = ContentHash::Of("x");
    ContentHash read;
    ASSERT_TRUE(ContentHash::FromHex(hash.Hex(), read));
    EXPECT_EQ(hash, read);
    std::string upper = hash.Hex();
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    // Wrong lengths (0, 31, 33), then 32 characters ending in a non-digit or a NUL, then capitals.
    // A hash without letters would equal its upper-case form and be valid, so "x" replaces it.
    for (const std::string& bad :
         {std::string(), hash.Hex().substr(1), hash.Hex() + "0", std::string(31, '0') + "g",
          std::string(31, '0') + '\0', upper == hash.Hex() ? std::string("x") : upper}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ContentHash::FromHex(bad, read));
    }
}

// Parts never run into each other, and order counts.
TEST(ContentHashTest, DigestsTellTheirPartsApart) {
    auto digest = [](std::initializer_list<std::string> parts, bool withHash) {
        ContentHash::Digest digest;
        for (const std::string& part : parts) digest.Add(part);
        if (withHash) digest.Add(ContentHash::Of("h"));
        return digest.Result().Hex();
    };
    // The set drops equal results, so seven entries mean that no two inputs collide, not even no
    // parts and one empty part.
    std::set<std::string> all = {digest({"ab", "c"}, false), digest({"a", "bc"}, false),
                                 digest({"abc"}, false),     digest({"c", "ab"}, false),
                                 digest({"ab", "c"}, true),  digest({}, false),
                                 digest({""}, false)};
    EXPECT_EQ(7u, all.size());
    EXPECT_EQ(digest({"ab", "c"}, true), digest({"ab", "c"}, true));
}

}  // namespace
