// GetDigest: digests of text (through the ANSI code page) and of files, in
// upper-case hexadecimal.
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <string>

#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"

namespace sxtest {
namespace {

// GetDigest's HRESULT and its text ("<NULL>" for a NULL string).
std::pair<HRESULT, std::string> digestOf(const winplat::ComPtr<_ICPKCS7>& pkcs7, BSTR data, LONG type, LONG algorithm)
{
    // Seeds the out parameter with a sentinel that no real BSTR equals, so a call that returns
    // without writing *out can be told apart from one that writes NULL.
    BSTR out = reinterpret_cast<BSTR>(0x1);
    const HRESULT hr = pkcs7->GetDigest(data, type, algorithm, &out);
    // "<untouched>" marks a return before *out was assigned; the sentinel must not reach adopt,
    // which would free it.
    if (out == reinterpret_cast<BSTR>(0x1)) return {hr, "<untouched>"};
    // Takes ownership so the result is freed when the helper returns, NULL included; the text is
    // read from out while owned still holds it.
    const winplat::BStr owned = winplat::BStr::adopt(out);
    return {hr, out ? utf8Of(out) : "<NULL>"};
}

// A SHA-1 reference computed locally with Crypto++, so rows with derived input need no literal
// digest; the comparisons assume hexOf writes the same case as GetDigest.
std::string sha1Hex(const Bytes& bytes)
{
    CryptoPP::SHA1 hash;
    // Sized from the hash itself, 20 bytes for SHA-1.
    Bytes digest(hash.DigestSize());
    hash.CalculateDigest(digest.data(), bytes.data(), bytes.size());
    return hexOf(digest);
}

// One row: the UTF-16 text passed in, the algorithm code, and the expected hex, or "<NULL>" when
// no digest comes back.
struct TextDigestCase {
    const char* name;
    std::u16string text;
    LONG algorithm;
    std::string expected;
};

TEST(Pkcs7Digest, TextDigestsByAlgorithm)
{
    // Only codes 1, 5, 256, 384 and 512 are digested; 2, 0 and -1 still give S_OK, with a NULL
    // result. The NUL row passes a 4-unit string, so the BSTR's length covers "\0c", yet only "ab"
    // is hashed; a character the code page lacks is hashed as "?".
    const TextDigestCase cases[] = {
        {"SHA-1", u"abc", 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"MD5", u"abc", 5, "900150983CD24FB0D6963F7D28E17F72"},
        {"SHA-256", u"abc", 256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"SHA-384", u"abc", 384,
         "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
        {"SHA-512", u"abc", 512,
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D44"
         "23643CE80E2A9AC94FA54CA49F"},
        {"text after a NUL is left out", std::u16string(u"ab\0c", 4), 1, sha1Hex(bytesOf("ab"))},
        {"ANSI code page bytes", u"\u010D", 1, sha1Hex({0xE8})},
        {"character the code page lacks", u"\u4E2D", 1, sha1Hex(bytesOf("?"))},
        {"unknown algorithm 2", u"abc", 2, "<NULL>"},
        {"unknown algorithm 0", u"abc", 0, "<NULL>"},
        {"unknown algorithm -1", u"abc", -1, "<NULL>"},
    };
    // One object serves every row, so a digest must not depend on what an earlier call left
    // behind.
    const auto pkcs7 = makePkcs7();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from std::u16string so that the BSTR keeps an embedded NUL within its length.
        const winplat::BStr text(c.text);
        EXPECT_EQ(digestOf(pkcs7, text.get(), 0, c.algorithm), std::make_pair(S_OK, c.expected));
    }
}

TEST(Pkcs7Digest, FileDigests)
{
    TempFolder temp;
    // A zero, a 0xFF and a newline, so hashing text or stopping at the first NUL would give a
    // digest other than that of the raw bytes.
    const Bytes contents{0x00, 0x61, 0xFF, 0x0A};
    writeFile(temp.path() / "data.bin", contents);
    const auto pkcs7 = makePkcs7();
    Pkcs7Log log(pkcs7);
    // Type 2 reads the named file and hashes its bytes; algorithm 1 is compared with the local
    // SHA-1.
    EXPECT_EQ(digestOf(pkcs7, bstr(temp.file("data.bin")).get(), 2, 1), std::make_pair(S_OK, sha1Hex(contents)));
    EXPECT_TRUE(log.contains("\tdigest souboru"));

    // Unreadable files give S_OK and NULL after the catch line.
    for (const std::string& path : {temp.file("missing.bin"), temp.path().string()}) {
        SCOPED_TRACE(path);
        log.clear();
        // A missing file and a directory both fail to read, yet the HRESULT stays S_OK; only the
        // NULL result and the log tell.
        EXPECT_EQ(digestOf(pkcs7, bstr(path).get(), 2, 1), std::make_pair(S_OK, std::string("<NULL>")));
        EXPECT_TRUE(log.contains("catch - UnknowError"));
    }

    // Any type but 2 digests the path's text.
    log.clear();
    // Type 1 takes the same path as text, so the expected value is the SHA-1 of the path string's
    // bytes, not of the file's.
    EXPECT_EQ(digestOf(pkcs7, bstr(temp.file("data.bin")).get(), 1, 1),
              std::make_pair(S_OK, sha1Hex(bytesOf(temp.file("data.bin")))));
    EXPECT_TRUE(log.contains("\tdigest řetězce"));
}

TEST(Pkcs7Digest, MissingPointerAndEmptyInput)
{
    const auto pkcs7 = makePkcs7();
    Pkcs7Log log(pkcs7);
    // The NULL out pointer is refused with E_POINTER before the input is looked at.
    EXPECT_EQ(pkcs7->GetDigest(bstr("abc").get(), 0, 1, nullptr), E_POINTER);
    EXPECT_TRUE(log.contains("Parametr pVal je NULL"));
    // A NULL input is E_INVALIDARG and leaves *out unwritten; an empty string does the same even
    // in file mode.
    EXPECT_EQ(digestOf(pkcs7, nullptr, 0, 1), std::make_pair(E_INVALIDARG, std::string("<untouched>")));
    EXPECT_EQ(digestOf(pkcs7, bstr("").get(), 2, 1), std::make_pair(E_INVALIDARG, std::string("<untouched>")));
    EXPECT_TRUE(log.contains("Parametr InData je prázdný"));
}

}  // namespace
}  // namespace sxtest
