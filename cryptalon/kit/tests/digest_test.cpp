/*
 * Checks each digest OID the provider knows against published test vectors, both in one call and
 * fed in pieces through a digest object. It also checks that unknown identifiers are refused. The
 * piecewise part runs twice over one object, showing that final() resets the object for reuse and
 * that size() matches the result length.
 */
#include "certkit/digest.h"

#include <gtest/gtest.h>

#include "certkit/crypto_provider.h"
#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "support/test_support.h"

namespace {

using namespace certkit;

// One vector: the OID, the input text and the expected digest in upper-case hex.
struct DigestCase {
    const char* oid;
    const char* input;
    const char* hex;
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.oid << " \"" << c.input << '"'; }

class DigestByOid : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestByOid, MatchesTheStandardVector)
{
    const auto& c = GetParam();
    // A failed Kit::start() leaves the provider null, which stops the test at the assertion.
    const auto provider = Kit::start() ? Kit::provider() : nullptr;
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(kittest::toHex(provider->digest(c.oid, asBytes(c.input))), c.hex);

    // The same in pieces, twice over one object (final() starts afresh).
    const auto digest = provider->createDigest(c.oid);
    for (int round = 0; round < 2; ++round) {
        // Splits at the middle: "abc" goes in as "a" then "bc", and an empty input as two empty
        // pieces.
        const std::string_view input(c.input);
        digest->update(asBytes(input.substr(0, input.size() / 2)));
        digest->update(asBytes(input.substr(input.size() / 2)));
        const Bytes value = digest->final();
        // The declared size must equal the bytes final() produced, for every algorithm.
        EXPECT_EQ(value.size(), digest->size());
        EXPECT_EQ(kittest::toHex(value), c.hex);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, DigestByOid,
    ::testing::Values(
        // FIPS 180 "abc"; an empty OID is SHA-1.
        DigestCase{oid::kSha1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        DigestCase{"", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        DigestCase{oid::kSha1, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        // RFC 1321.
        DigestCase{oid::kMd5, "", "D41D8CD98F00B204E9800998ECF8427E"},
        DigestCase{oid::kMd5, "abc", "900150983CD24FB0D6963F7D28E17F72"},
        DigestCase{oid::kMd5, "message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        DigestCase{oid::kSha224, "abc", "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
        DigestCase{oid::kSha256, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        DigestCase{oid::kSha384, "abc",
                   "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
        DigestCase{oid::kSha512, "abc",
                   "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
                   "454D4423643CE80E2A9AC94FA54CA49F"}));

// The last two are near misses of one OID, by an extra arc and by a leading space.
TEST(DigestByOid, UnknownOidsAreRefused)
{
    // MD2 (no longer in OpenSSL), a signature OID, a name, a near miss.
    for (const char* unknown : {"1.2.840.113549.2.2", oid::kSha1WithRsa, "SHA1", "1.3.14.3.2.26.0", " 1.3.14.3.2.26"}) {
        // Uses the free function digest(); each identifier must fail with kUnsupported and a
        // description containing "unknown digest".
        const auto error = kittest::expectKitError([&] { digest(unknown, asBytes("abc")); });
        EXPECT_EQ(error.firstCode(), error::kUnsupported) << unknown;
        EXPECT_NE(error.description().find("unknown digest"), std::string::npos) << error.description();
    }
}

}  // namespace
