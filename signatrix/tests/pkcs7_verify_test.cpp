// VerifyMessage: SignedData made by openssl and by the object itself, the
// message it leaves, and hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"
#include "support/test_pki.h"

namespace sxtest {
namespace {

// VerifyMessage reports its outcome in status, not in its HRESULT: the call is expected to return
// S_OK for good and bad input alike, with status 0 or an ECer_ code. Status is preset to a nonzero
// value, so a call that leaves it untouched cannot pass as success.
LONG verify(const winplat::ComPtr<_ICPKCS7>& pkcs7, const Bytes& data, LONG format = ECdf_BINARY)
{
    LONG status = 0x7777;
    EXPECT_EQ(pkcs7->VerifyMessage(byteBstr(data).get(), format, &status), S_OK);
    return status;
}

// The object's message as bytes; empty after a failing get_Message.
Bytes messageOf(const winplat::ComPtr<_ICPKCS7>& pkcs7)
{
    // get_Message allocates the BSTR; adopting it at once frees it when the function returns.
    BSTR out = nullptr;
    if (pkcs7->get_Message(ECdf_BINARY, &out) != S_OK) return {};
    const winplat::BStr owned = winplat::BStr::adopt(out);
    return bstrBytesOf(owned.get());
}

// The content swapped pairwise, as the object keeps it.
Bytes swappedPairs(Bytes bytes)
{
    // Each even-indexed byte trades places with the next one, and an odd final byte stays put. For
    // example, "content:12" becomes "octnne:t21".
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// Each test gets a fresh folder for openssl's files, a fresh object, and a device that digests
// with the user certificate.
class VerifyTest : public ::testing::Test {
protected:
    TempFolder temp;
    // A device that computes digests for signed attributes.
    SigningDevice digestingDevice{testPki().user.derBytes()};
    winplat::ComPtr<_ICPKCS7> pkcs7 = makePkcs7();
    // The 10 bytes have an even length, so swappedPairs moves every byte of the content.
    const Bytes content = bytesOf("content:12");
};

struct OpensslCase {
    const char* name;
    const char* digest;
    bool attributes;
    bool device;  // a device that computes digests is set
    // The status verify should give; 0 means verified, and only then is a message expected to
    // remain.
    LONG status;
};

TEST_F(VerifyTest, OpensslSignedDataVerifies)
{
    const OpensslCase cases[] = {
        {"SHA-256, no attributes, no device", "sha256", false, false, 0},
        {"SHA-1, no attributes, no device", "sha1", false, false, 0},
        {"SHA-512, no attributes, no device", "sha512", false, false, 0},
        {"SHA-256 with attributes and a device", "sha256", true, true, 0},
        {"SHA-1 with attributes and a device", "sha1", true, true, 0},
        {"attributes need a device for the digest", "sha256", true, false, ECer_UNEXPECTED},
        {"SHA-384 is not supported", "sha384", false, false, ECer_UNEXPECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object per case keeps one case's device from carrying into the next.
        const auto object = makePkcs7();
        if (c.device) {
            ASSERT_EQ(object->putref_CryptoDevice(digestingDevice.dispatch()), S_OK);
        }
        const Bytes der = cmsSign(temp, testPki().user, content, c.digest, c.attributes);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(verify(object, der), c.status);
        // A failed verification must leave no message, so the empty Bytes is expected then.
        EXPECT_EQ(messageOf(object), c.status == 0 ? swappedPairs(content) : Bytes());
    }
}

TEST_F(VerifyTest, Pkcs12DeviceDigestsForSignedAttributes)
{
    const DeviceObject device = makePkcs12Device(testPki().userPkcs12);
    ASSERT_TRUE(device);
    ASSERT_EQ(pkcs7->putref_CryptoDevice(device.device.get()), S_OK);
    // The same object verifies two messages in a row, with SHA-256 and then SHA-1 digests over
    // signed attributes.
    EXPECT_EQ(verify(pkcs7, cmsSign(temp, testPki().user, content, "sha256", true)), 0);
    EXPECT_EQ(verify(pkcs7, cmsSign(temp, testPki().user, content, "sha1", true)), 0);
}

TEST_F(VerifyTest, TextSignedByTheObjectComesBack)
{
    const DeviceObject device = makePkcs12Device(testPki().userPkcs12);
    ASSERT_TRUE(device);
    ASSERT_EQ(pkcs7->putref_CryptoDevice(device.device.get()), S_OK);
    ASSERT_EQ(pkcs7->put_Message(ECdf_STRING, bstr("abc").get()), S_OK);
    BSTR base64 = nullptr;
    LONG status = -1;
    // The password unlocks the PKCS#12 key, and status 0 means the object signed the text.
    ASSERT_EQ(pkcs7->GetSignedMessage(bstr(kPkcs12Password).get(), ECdf_BASE64, &base64, &status), S_OK);
    ASSERT_EQ(status, 0);
    const winplat::BStr signedText = winplat::BStr::adopt(base64);

    // openssl sees UTF-16BE text.
    BSTR der = nullptr;
    // A second object only converts the base64 back to DER, through put_Message and get_Message,
    // so openssl can check it.
    const auto reader = makePkcs7();
    ASSERT_EQ(reader->put_Message(ECdf_BASE64, signedText.get()), S_OK);
    ASSERT_EQ(reader->get_Message(ECdf_BINARY, &der), S_OK);
    const winplat::BStr derBytes = winplat::BStr::adopt(der);
    const ProcessResult checked = cmsVerify(temp, bstrBytesOf(derBytes.get()));
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    // openssl receives each of the three characters as two bytes with the zero byte first, so the
    // signed content is big-endian UTF-16, not the text as typed.
    EXPECT_EQ(checked.out, std::string("\0a\0b\0c", 6));

    const auto verifier = makePkcs7();
    // A third object, with no device, verifies the base64 directly and gives back "abc" as a
    // string.
    EXPECT_EQ(verifier->VerifyMessage(signedText.get(), ECdf_BASE64, &status), S_OK);
    EXPECT_EQ(status, 0);
    BSTR text = nullptr;
    ASSERT_EQ(verifier->get_Message(ECdf_STRING, &text), S_OK);
    EXPECT_EQ(utf8Of(text), "abc");
    // text was never adopted, so it is freed by hand.
    SysFreeString(text);
}

TEST_F(VerifyTest, ChangedSignatureFailsAndLeavesNoMessage)
{
    Bytes der = cmsSign(temp, testPki().user, content, "sha256", false);
    ASSERT_GT(der.size(), 10u);
    // Flipping the low bit five bytes from the end keeps the DER parseable while changing the
    // signature value.
    der[der.size() - 5] ^= 0x01;  // inside the signature, the last element
    // A message is stored first so the test can show that the failing verification clears it.
    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr({1}).get()), S_OK);
    Pkcs7Log log(pkcs7);
    EXPECT_EQ(verify(pkcs7, der), ECer_VERIFYMESSAGE);
    EXPECT_TRUE(log.contains("nepodarilo se prevest vstupni data na binarni format"));
    EXPECT_TRUE(messageOf(pkcs7).empty());
}

TEST_F(VerifyTest, ChangedContentFailsTheDigestCheck)
{
    ASSERT_EQ(pkcs7->putref_CryptoDevice(digestingDevice.dispatch()), S_OK);
    Bytes der = cmsSign(temp, testPki().user, content, "sha256", true);
    // std::search finds the first copy of the content inside the encapsulated data. XOR with 0x20
    // turns 'c' into 'C', which keeps the length but makes the content disagree with the digest in
    // the signed attributes.
    const auto at = std::search(der.begin(), der.end(), content.begin(), content.end());
    ASSERT_NE(at, der.end());
    *at ^= 0x20;
    EXPECT_EQ(verify(pkcs7, der), ECer_VERIFYMESSAGE);
}

TEST_F(VerifyTest, FirstOfTwoSignersDecides)
{
    // The extra arguments have openssl add the other key as a second signer, and status 0 is still
    // expected.
    const Bytes der = cmsSign(temp, testPki().user, content, "sha256", false,
                              {"-signer", testPki().other.pem.string(), "-inkey", testPki().other.key.string()});
    EXPECT_EQ(verify(pkcs7, der), 0);
}

TEST_F(VerifyTest, AttributeCollectionsAreEmptiedOnEveryPath)
{
    winplat::ComPtr<_ICAttributes> signedAttributes;
    winplat::ComPtr<_ICAttributes> unsignedAttributes;
    // The collections are fetched once, before the loop, so the counts below show what
    // verification did to these same collections.
    ASSERT_EQ(pkcs7->get_SignedAttributes(signedAttributes.put()), S_OK);
    ASSERT_EQ(pkcs7->get_UnsignedAttributes(unsignedAttributes.put()), S_OK);
    // The input is one valid SignedData and one empty SEQUENCE that cannot be SignedData; the
    // success path and the failure path must both empty the collections.
    for (const Bytes& data : {cmsSign(temp, testPki().user, content, "sha256", false), Bytes{0x30, 0x00}}) {
        for (const auto& collection : {signedAttributes, unsignedAttributes}) {
            winplat::Variant value(7);
            LONG status = -1;
            // Every pass adds one attribute to each collection so that there is something to
            // clear.
            ASSERT_EQ(collection->AddNew(bstr("1.2.3").get(), *value.get(), 0, &status), S_OK);
            ASSERT_EQ(status, 0);
        }
        verify(pkcs7, data);
        for (const auto& collection : {signedAttributes, unsignedAttributes}) {
            LONG count = -1;
            EXPECT_EQ(collection->get_Count(&count), S_OK);
            EXPECT_EQ(count, 0);
        }
    }
}

TEST_F(VerifyTest, InputThatIsNoSignedData)
{
    const Bytes signedData = cmsSign(temp, testPki().user, content, "sha256", false);
    writeFile(temp.path() / "plain.txt", content);
    ASSERT_TRUE(openssl(
        {"cms", "-data_create", "-in", temp.file("plain.txt"), "-outform", "DER", "-out", temp.file("data.p7")}));
    const Bytes dataContentInfo = readBytes(temp.path() / "data.p7");

    struct Case {
        const char* name;
        winplat::BStr data;
        LONG format;
        LONG status;
    };
    // An empty BSTR reaches the parser and gives ECer_UNEXPECTED, while a NULL one is rejected as
    // an argument. "huge length" declares four length bytes for a 0x7FFFFFFF content length but
    // has only two bytes after them, and 42 is not an ECdf_ format.
    Case cases[] = {
        {"data ContentInfo", byteBstr(dataContentInfo), ECdf_BINARY, ECer_UNEXPECTED},
        {"empty", byteBstr({}), ECdf_BINARY, ECer_UNEXPECTED},
        {"NULL", winplat::BStr(), ECdf_BINARY, ECer_BADARGUMENT},
        {"bad hexadecimal", bstr("3G"), ECdf_HEX16, ECer_HEXDECODE},
        {"unknown format", bstr("00"), 42, ECer_BADARGUMENT},
        {"garbage", byteBstr(Bytes(300, 0xFF)), ECdf_BINARY, ECer_UNEXPECTED},
        {"huge length", byteBstr({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x06, 0x09}), ECdf_BINARY, ECer_UNEXPECTED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a successful verification, so a stored message exists that the bad
        // input must remove.
        ASSERT_EQ(verify(pkcs7, signedData), 0);
        LONG status = 0x7777;
        EXPECT_EQ(pkcs7->VerifyMessage(c.data.get(), c.format, &status), S_OK);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(messageOf(pkcs7).empty());
    }
    // Only a null status pointer makes the call itself fail, with E_POINTER.
    EXPECT_EQ(pkcs7->VerifyMessage(byteBstr(signedData).get(), ECdf_BINARY, nullptr), E_POINTER);
}

TEST_F(VerifyTest, EveryTruncationFailsCleanly)
{
    const Bytes der = cmsSign(temp, testPki().user, content, "sha256", true);
    ASSERT_EQ(pkcs7->putref_CryptoDevice(digestingDevice.dispatch()), S_OK);
    // The lengths tried are 0, 7, 14 and so on, stopping short of the full size; every prefix must
    // give a nonzero status.
    for (size_t length = 0; length < der.size(); length += 7) {
        const Bytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(verify(pkcs7, cut), 0) << length;
    }
    // Every single byte changed in the header area.
    for (size_t at = 0; at < std::min<size_t>(der.size(), 64); ++at) {
        Bytes changed = der;
        changed[at] ^= 0x80;
        // Status is not checked for these changed bytes; only verify's own S_OK expectation
        // applies.
        verify(pkcs7, changed);
    }
    // The untouched DER must still verify afterwards, showing that none of the failures left the
    // object unusable.
    EXPECT_EQ(verify(pkcs7, der), 0);
}

}  // namespace
}  // namespace sxtest
