// clsBaltimore::DigestData: the digests it offers, agreement with the openssl
// command, hostile arrays and large input.
#include <gtest/gtest.h>

#include <random>

#include "common/status_codes.h"
#include "keyvance/keyvance.h"
#include "support/com_values.h"
#include "support/server.h"

namespace cryptalon_test {
namespace {

// Digest algorithms are chosen by the dotted OID text passed as the BSTR.
constexpr const char* kMd5 = "1.2.840.113549.2.5";
constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kSha384 = "2.16.840.1.101.3.4.2.2";
constexpr const char* kSha512 = "2.16.840.1.101.3.4.2.3";

class BaltimoreDigest : public CryptalonTest {
protected:
    // DigestData over `input`; the digest in `digest`, the status returned.
    LONG digestOf(SAFEARRAY* input, const char* algorithm)
    {
        // Frees any earlier digest first, so the call starts with *Digest NULL.
        digest.reset();
        return digestInto(input, algorithm);
    }
    // The same with `digest` as the caller's old result, which the call may
    // destroy and replace.
    LONG digestInto(SAFEARRAY* input, const char* algorithm)
    {
        SAFEARRAY* in = input;
        // Ownership passes to the raw pointer, because the call may destroy the array it finds
        // there. reset then takes ownership of whatever was stored, possibly NULL.
        SAFEARRAY* out = digest.release();
        LONG status = -1;
        // The temporary BSTR from textBstr lives until the end of this full expression, so it
        // outlasts the call. A NULL algorithm passes a NULL BSTR.
        EXPECT_EQ(helper->DigestData(&in, algorithm ? textBstr(algorithm).get() : nullptr, &out, &status), S_OK);
        digest.reset(out);
        return status;
    }

    winplat::ComPtr<_ICCryptoHelper> helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    winplat::SafeArrayPtr digest;
};

TEST_F(BaltimoreDigest, DigestsOfAbc)
{
    const auto abc = byteArray("abc");
    const struct {
        const char* algorithm;
        const char* digest;
    } cases[] = {
        {nullptr, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {kSha1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {kMd5, "900150983CD24FB0D6963F7D28E17F72"},
        {"2.16.840.1.101.3.4.2.4", "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
        {kSha256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {kSha384, "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
        {kSha512, "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                  "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
    };
    for (const auto& c : cases) {
        const char* name = c.algorithm ? c.algorithm : "NULL";
        ASSERT_EQ(digestOf(abc.get(), c.algorithm), 0) << name;
        EXPECT_EQ(hexOf(arrayBytes(digest.get())), c.digest) << name;
        // The returned array must have a lower bound of 0.
        EXPECT_EQ(digest.get()->rgsabound[0].lLbound, 0) << name;
    }
}

TEST_F(BaltimoreDigest, AgreesWithOpenssl)
{
    // 1 MiB of seeded random bytes, written to a file so the openssl command can digest the same
    // data.
    std::string data(1 << 20, '\0');
    std::mt19937 random(11);
    for (char& byte : data)
        byte = static_cast<char>(random());
    writeFile(temp.path() / "data.bin", data);
    const auto input = byteArray(data);
    const struct {
        const char* algorithm;
        const char* opensslName;
    } cases[] = {{kMd5, "-md5"}, {kSha1, "-sha1"}, {kSha256, "-sha256"}, {kSha384, "-sha384"}, {kSha512, "-sha512"}};
    for (const auto& c : cases) {
        // "-binary" makes openssl print the raw digest, so it can be compared byte for byte with
        // the array.
        const ProcessResult expected = runOpenssl({"dgst", c.opensslName, "-binary", temp.file("data.bin")});
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        ASSERT_EQ(digestOf(input.get(), c.algorithm), 0) << c.opensslName;
        EXPECT_EQ(arrayBytes(digest.get()), bytesOf(expected.out)) << c.opensslName;
    }
}

TEST_F(BaltimoreDigest, RefusedInput)
{
    const auto abc = byteArray("abc");
    const auto empty = byteArray(Bytes{});
    const struct {
        const char* name;
        SAFEARRAY* input;
        const char* algorithm;
        HRESULT status;
    } cases[] = {
        {"empty array has no data", empty.get(), nullptr, ECer_SAFEARRAYLOCK},
        {"unknown OID", abc.get(), "1.2.840.113549.2.2", ECer_KITERROR},
        {"not an OID", abc.get(), "sha1", ECer_KITERROR},
        {"signature OID", abc.get(), "1.2.840.113549.1.1.5", ECer_KITERROR},
    };
    // These fail after the caller's old result has been destroyed: NULL is left.
    for (const auto& c : cases) {
        // Each case gives a fresh "old" result, so that the check after the call shows whether it
        // was destroyed.
        digest = byteArray("old");
        EXPECT_EQ(digestInto(c.input, c.algorithm), c.status) << c.name;
        EXPECT_EQ(digest.get(), nullptr) << c.name;
    }
    // A refused shape fails before: the old result stays the caller's.
    const WrongShapes wrong;
    // WrongShapes supplies arrays that are refused for their shape, each with a name.
    for (const auto& shape : wrong.all()) {
        digest = byteArray("old");
        EXPECT_EQ(digestInto(shape.array, nullptr), ECer_BADDATAFORMAT) << shape.name;
        EXPECT_EQ(textOf(arrayBytes(digest.get())), "old") << shape.name;
    }
}

TEST_F(BaltimoreDigest, MissingPointersInOrder)
{
    ModuleLog log(helper);
    SAFEARRAY* out = nullptr;
    LONG status = -1;
    // Pointers are checked in the order pVal, Digest, DataIn. Each row makes the earlier ones
    // valid and leaves the next one NULL, so the expected line names the first missing pointer.
    const struct {
        const char* line;
        SAFEARRAY** dataIn;
        SAFEARRAY** digest;
        LONG* pVal;
    } cases[] = {
        {"parametr pVal je NULL", nullptr, nullptr, nullptr},
        {"parametr Digest je NULL", nullptr, nullptr, &status},
        {"parametr DataIn je NULL", nullptr, &out, &status},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(helper->DigestData(c.dataIn, nullptr, c.digest, c.pVal), E_POINTER) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        // `status` is the pVal of the later rows and must never be written while a pointer is
        // missing.
        EXPECT_EQ(status, -1) << c.line;
    }
    // No row reaches a point where *Digest is written.
    EXPECT_EQ(out, nullptr);
}

TEST_F(BaltimoreDigest, ReplacesTheCallersOldArray)
{
    const auto input = byteArray("abc");
    SAFEARRAY* in = input.get();
    SAFEARRAY* out = byteArray("old").release();  // the call destroys it
    LONG status = -1;
    ASSERT_EQ(helper->DigestData(&in, nullptr, &out, &status), S_OK);
    digest.reset(out);
    EXPECT_EQ(status, 0);
    // With the algorithm left NULL, the default digest is 20 bytes long.
    EXPECT_EQ(arrayBytes(digest.get()).size(), 20u);
}

TEST_F(BaltimoreDigest, HundredMegabytes)
{
    const std::string data(100u * 1024 * 1024, 'a');
    writeFile(temp.path() / "big.bin", data);
    // The input array is built from the same 100 MiB of data as the file that openssl digests.
    const auto input = byteArray(data);
    ASSERT_EQ(digestOf(input.get(), kSha256), 0);
    const ProcessResult expected = runOpenssl({"dgst", "-sha256", "-binary", temp.file("big.bin")});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    EXPECT_EQ(arrayBytes(digest.get()), bytesOf(expected.out));
}

}  // namespace
}  // namespace cryptalon_test
