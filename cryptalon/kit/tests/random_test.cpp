/*
 * Tests the random generator and session key generator that the kit's provider hands out. A "BBS"
 * generator is seeded from the system and with caller bytes, then must give output of the asked
 * size that does not repeat across calls or across generators seeded alike. Unknown generator
 * kinds, an empty seed and a null generator must be refused with kit error codes. A session key
 * generator built on a seeded generator must give distinct 8-byte DES keys with odd parity in
 * every byte, and must refuse other algorithm OIDs.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <set>

#include "certkit/crypto_provider.h"
#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "support/test_support.h"

namespace {

using namespace certkit;

TEST(RandomGenerator, BbsGeneratorSeedsAndGenerates)
{
    ASSERT_TRUE(Kit::start());
    const auto provider = Kit::provider();
    auto random = provider->createRandom("BBS");
    random->seedFromSystem(22);
    random->seed(asBytes("more seed bytes"));
    const SecureBytes first = random->generate(100000);  // more than one request of the DRBG
    const SecureBytes second = random->generate(32);
    EXPECT_EQ(first.size(), 100000u);
    // The second request must continue the stream rather than restart it, so its 32 bytes must
    // differ from the first 32 of the large block.
    EXPECT_NE(SecureBytes(first.begin(), first.begin() + 32), second);

    // The same seed twice does not give the same output: the seed only adds.
    auto other = provider->createRandom("BBS");
    auto another = provider->createRandom("BBS");
    other->seed(asBytes("fixed"));
    another->seed(asBytes("fixed"));
    EXPECT_NE(other->generate(32), another->generate(32));
}

TEST(RandomGenerator, RefusesWhatItCannotDo)
{
    ASSERT_TRUE(Kit::start());
    const auto provider = Kit::provider();
    // "bbs" is refused while "BBS" works, so kind names are matched exactly, case included; an
    // empty name is refused too.
    for (const char* kind : {"bbs", "", "X9.31"})
        EXPECT_EQ(kittest::expectKitError([&] { provider->createRandom(kind); }).firstCode(), error::kUnsupported);
    auto random = provider->createRandom("BBS");
    // Seeding with no bytes is a bad argument, not a silent no-op.
    EXPECT_EQ(kittest::expectKitError([&] { random->seed(Bytes{}); }).firstCode(), error::kBadArgument);
    EXPECT_EQ(kittest::expectKitError([&] { provider->createSessionKeyGenerator(nullptr); }).firstCode(),
              error::kBadArgument);
}

TEST(SessionKeyGenerator, MakesDistinctDesKeysWithOddParity)
{
    ASSERT_TRUE(Kit::start());
    const auto provider = Kit::provider();
    auto random = provider->createRandom("BBS");
    random->seedFromSystem();
    auto generator = provider->createSessionKeyGenerator(random);
    std::set<SecureBytes> keys;
    for (int i = 0; i < 50; ++i) {
        const SessionKey key = generator->generate(oid::kDesCbc);
        EXPECT_EQ(key.algorithmOid, oid::kDesCbc);
        ASSERT_EQ(key.value.size(), 8u);
        EXPECT_EQ(key.sizeInBits(), 64u);
        // Odd parity: each key byte must have an odd count of set bits, e.g. 0x01 (one bit) passes
        // and 0x03 (two bits) fails; the hex of the whole key goes into the failure message.
        for (const unsigned char byte : key.value)
            EXPECT_EQ(std::bitset<8>(byte).count() % 2, 1u) << kittest::toHex(key.value);
        keys.insert(key.value);
    }
    // 50 keys in a set of size 50 means no key was generated twice.
    EXPECT_EQ(keys.size(), 50u);
    // Only oid::kDesCbc is accepted here; these dotted OIDs and the empty string must all raise
    // kUnsupported from generate().
    for (const char* other : {"1.2.840.113549.3.7", "", "1.3.14.3.2.7.1"})
        EXPECT_EQ(kittest::expectKitError([&] { generator->generate(other); }).firstCode(), error::kUnsupported);
}

}  // namespace
