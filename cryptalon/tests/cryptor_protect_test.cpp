// clsCryptProtectData through COM: round trips under one user in several
// formats, the ignored key arguments, and blobs it must refuse (no blob, a
// damaged one, one sealed under another user's key).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/status_codes.h"
#include "cryptor_testing.h"
#include "keyvance/enums.h"
#include "support/tools.h"

namespace {

using cryptalon_test::bstrBytesOf;
using cryptalon_test::byteBstr;
using cryptalon_test::bytesOf;
using cryptalon_test::createObject;
using cryptalon_test::CryptalonTest;
using cryptalon_test::hexOf;
using cryptalon_test::textBstr;
using cryptalon_test::utf8Of;
using cryptor_test::Bytes;
using cryptor_test::callCryptor;
using cryptor_test::CryptorCall;
using cryptor_test::decodeFrom;
using cryptor_test::Direction;
using cryptor_test::encodeAs;
using winplat::BStr;

class CryptProtectDataTest : public CryptalonTest {
protected:
    static winplat::ComPtr<_ICSymmetricCryptor> newCryptor()
    {
        auto cryptor = createObject<_ICSymmetricCryptor>(u"Cryptalon.clsCryptProtectData");
        EXPECT_TRUE(cryptor);
        return cryptor;
    }

    // Each helper call creates a new object, so protect and unprotect never share one instance.
    static CryptorCall protect(const Bytes& plain)
    {
        const BStr dataIn = byteBstr(plain);
        return callCryptor(newCryptor().get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, 0);
    }

    // DataOut starts as "previous" so that refusals can be shown to leave the caller's string in
    // place.
    static CryptorCall unprotect(const Bytes& blob)
    {
        const BStr dataIn = byteBstr(blob);
        return callCryptor(newCryptor().get(), Direction::Decrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, 0,
                           textBstr("previous"));
    }
};

struct ProtectRoundTripCase {
    const char* name;
    LONG plainFormat;
    LONG blobFormat;
    // Plaintext length in bytes; 0 tests an empty payload.
    std::size_t size;
};

void PrintTo(const ProtectRoundTripCase& c, std::ostream* out) { *out << c.name; }

class ProtectRoundTrip : public CryptProtectDataTest, public ::testing::WithParamInterface<ProtectRoundTripCase> {};

TEST_P(ProtectRoundTrip, UnprotectGivesBackWhatProtectTook)
{
    const ProtectRoundTripCase& c = GetParam();
    Bytes plain(c.size);
    // Byte i holds i·7 modulo 256, so i = 40 gives 280, which is stored as 24.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<BYTE>(i * 7);
    auto cryptor = newCryptor();

    // The temp path is passed along for the file-path case.
    const BStr dataIn = encodeAs(c.plainFormat, plain, temp.file("plain.in"));
    // For file output, DataOut must name the target file; otherwise it starts empty.
    BStr blobTarget = c.blobFormat == ECdf_FILEPATH ? textBstr(temp.file("blob.bin")) : BStr();
    const auto sealed = callCryptor(cryptor.get(), Direction::Encrypt, dataIn.get(), c.plainFormat, c.blobFormat, {}, 0,
                                    std::move(blobTarget));
    ASSERT_EQ(sealed.hr, S_OK);
    ASSERT_EQ(sealed.status, 0);
    // The decoded blob is longer than the plaintext, even when the plaintext is empty.
    EXPECT_GT(decodeFrom(c.blobFormat, sealed.data.get()).size(), plain.size());

    BStr plainTarget = c.plainFormat == ECdf_FILEPATH ? textBstr(temp.file("plain.out")) : BStr();
    // The blob is fed back in the format it was written in, and decoded to the plaintext's format.
    const auto opened = callCryptor(cryptor.get(), Direction::Decrypt, sealed.data.get(), c.blobFormat, c.plainFormat,
                                    {}, 0, std::move(plainTarget));
    ASSERT_EQ(opened.hr, S_OK);
    ASSERT_EQ(opened.status, 0);
    // Compared as hex strings so that a failure shows readable bytes.
    EXPECT_EQ(hexOf(decodeFrom(c.plainFormat, opened.data.get())), hexOf(plain));
}

// Each case pairs a plaintext format with a blob format; the sizes range from 0 to 1000 bytes.
INSTANTIATE_TEST_SUITE_P(Formats, ProtectRoundTrip,
                         ::testing::Values(ProtectRoundTripCase{"Binary", ECdf_BINARY, ECdf_BINARY, 300},
                                           ProtectRoundTripCase{"HexToBase64", ECdf_HEX16, ECdf_BASE64, 31},
                                           ProtectRoundTripCase{"Base64ToHexReversed", ECdf_BASE64, ECdf_HEX16REVERSED,
                                                                64},
                                           ProtectRoundTripCase{"Files", ECdf_FILEPATH, ECdf_FILEPATH, 1000},
                                           ProtectRoundTripCase{"EmptyData", ECdf_BINARY, ECdf_HEX16, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptProtectDataTest, TheKeyArgumentsAreNeitherReadNorWritten)
{
    const BStr dataIn = byteBstr("data");
    auto cryptor = newCryptor();

    // No key pointer at all, and a bad key format.
    LONG status = cryptor_test::kUnwritten;
    BSTR dataOut = nullptr;
    // Unlike the symmetric class, a null key pointer and key format 42 give S_OK and status 0
    // here.
    ASSERT_EQ(cryptor->EncryptSymmetric(dataIn.get(), ECdf_BINARY, &dataOut, ECdf_BINARY, nullptr, 42, &status), S_OK);
    const BStr blob = BStr::adopt(dataOut);
    EXPECT_EQ(status, 0);

    // A key string comes back as it was: the same string, unchanged.
    for (Direction direction : {Direction::Encrypt, Direction::Decrypt}) {
        // The same loop runs both directions. Decrypt uses the blob sealed above, so both calls
        // succeed.
        BSTR key = SysAllocString(u"not a key");
        const BSTR keyBefore = key;
        BSTR out = nullptr;
        status = cryptor_test::kUnwritten;
        const HRESULT hr =
            direction == Direction::Encrypt
                ? cryptor->EncryptSymmetric(dataIn.get(), ECdf_BINARY, &out, ECdf_BINARY, &key, ECdf_HEX16, &status)
                : cryptor->DecryptSymmetric(blob.get(), ECdf_BINARY, &out, ECdf_BINARY, &key, ECdf_HEX16, &status);
        const BStr owned = BStr::adopt(out);
        const BStr keyOwned = BStr::adopt(key);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(status, 0);
        // Pointer identity: the key BSTR was not freed and replaced.
        EXPECT_EQ(key, keyBefore);
        EXPECT_EQ(utf8Of(key), "not a key");
    }
}

TEST_F(CryptProtectDataTest, BytesThatAreNoBlobAreRefused)
{
    // The log is attached through this object, yet it must capture the line written by the
    // separate object that `unprotect` creates.
    cryptalon_test::ModuleLog log(newCryptor());
    const auto call = unprotect(bytesOf("these bytes are no protected blob at all"));
    EXPECT_EQ(call.hr, S_OK);
    // A refused blob gives ECer_UNEXPECTED, while the HRESULT stays S_OK.
    EXPECT_EQ(call.status, ECer_UNEXPECTED);
    EXPECT_EQ(utf8Of(call.data.get()), "previous");
    EXPECT_TRUE(log.contains("CryptProtectData Error"));
}

TEST_F(CryptProtectDataTest, ADamagedBlobIsRefused)
{
    const auto sealed = protect(bytesOf("payload"));
    ASSERT_EQ(sealed.status, 0);
    const Bytes blob = bstrBytesOf(sealed.data.get());
    // The low bit of the first, middle and last byte is flipped, each in a fresh copy, so only one
    // byte differs per attempt.
    for (std::size_t at : {std::size_t{0}, blob.size() / 2, blob.size() - 1}) {
        Bytes damaged = blob;
        damaged[at] ^= 0x01;
        EXPECT_EQ(unprotect(damaged).status, ECer_UNEXPECTED) << "byte " << at;
    }
    // Dropping the final byte must also be refused.
    Bytes truncated(blob.begin(), blob.end() - 1);
    EXPECT_EQ(unprotect(truncated).status, ECer_UNEXPECTED);
}

TEST_F(CryptProtectDataTest, AnotherUsersBlobIsRefused)
{
    const auto sealed = protect(bytesOf("payload"));
    ASSERT_EQ(sealed.status, 0);
    const Bytes blob = bstrBytesOf(sealed.data.get());
    {
        // Another WINPLAT_ROOT has another per-user key, as another user has.
        const cryptalon_test::RegisteredServer otherUser;
        const auto opened = unprotect(blob);
        EXPECT_EQ(opened.hr, S_OK);
        EXPECT_EQ(opened.status, ECer_UNEXPECTED);
        EXPECT_EQ(utf8Of(opened.data.get()), "previous");
    }
    // Opened after the other root's scope has ended.
    const auto opened = unprotect(blob);
    ASSERT_EQ(opened.status, 0) << "the user who sealed it still can open it";
    EXPECT_EQ(cryptalon_test::textOf(bstrBytesOf(opened.data.get())), "payload");
}

TEST_F(CryptProtectDataTest, InitializeIsZeroAndIsInitializedIsOne)
{
    auto cryptor = newCryptor();
    SHORT answer = -1;
    ASSERT_EQ(cryptor->get_IsInitialized(&answer), S_OK);
    // This class reports itself initialised on a fresh object, without any Initialize call.
    EXPECT_EQ(answer, 1);
    LONG status = cryptor_test::kUnwritten;
    ASSERT_EQ(cryptor->Initialize(&status), S_OK);
    EXPECT_EQ(status, 0);
    // A null pointer is still refused, even though this class ignores the key pointer in encrypt
    // and decrypt.
    EXPECT_EQ(cryptor->Initialize(nullptr), E_POINTER);
    EXPECT_EQ(cryptor->get_IsInitialized(nullptr), E_POINTER);
}

}  // namespace
