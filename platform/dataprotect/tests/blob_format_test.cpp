// The blob layout and key derivation as documented, checked by an
// independent decoder over Crypto++: it reads the key file, derives the key
// identifier and data key with HKDF-SHA256 and opens the AES-256-GCM data
// with the header as additional data.
#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/hkdf.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

namespace winplat::test {
namespace {

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes hkdf(const Bytes& key, const Bytes& salt, const Bytes& info, std::size_t size)
{
    Bytes out(size);
    CryptoPP::HKDF<CryptoPP::SHA256>().DeriveKey(out.data(), out.size(), key.data(), key.size(),
                                                 salt.empty() ? nullptr : salt.data(), salt.size(), info.data(),
                                                 info.size());
    return out;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(BlobFormat, AnIndependentDecoderOpensTheBlob)
{
    TempRoot root;
    Bytes data = randomBytes(100, 11);
    Bytes entropy = textBytes("extra secret");
    Outcome sealed = protect(data, u"D\u00e9sc", &entropy);
    ASSERT_TRUE(sealed.ok);
    const Bytes& blob = sealed.data;
    Bytes masterKey = readFile(root.userKeyFolder(::geteuid()) / "masterkey");
    ASSERT_EQ(masterKey.size(), 32u);

    // Fixed header.
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), textBytes("WPDP"));
    EXPECT_EQ(blob[4], 1);  // version
    EXPECT_EQ(blob[5], 0);  // the user's key
    Bytes keyId(blob.begin() + 6, blob.begin() + 14);
    EXPECT_EQ(keyId, hkdf(masterKey, {}, textBytes("winplat dataprotect v1 key id"), 8));
    Bytes nonce(blob.begin() + 14, blob.begin() + 26);
    EXPECT_EQ(Bytes(blob.begin() + 26, blob.begin() + 30), (Bytes{8, 0, 0, 0}));  // 4 UTF-16 units
    EXPECT_EQ(Bytes(blob.begin() + 30, blob.begin() + 38), (Bytes{'D', 0, 0xE9, 0, 's', 0, 'c', 0}));

    // Data key and authenticated decryption.
    Bytes info = textBytes("winplat dataprotect v1 data key");
    Bytes entropyHash(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(entropyHash.data(), entropy.data(), entropy.size());
    info.insert(info.end(), entropyHash.begin(), entropyHash.end());
    Bytes dataKey = hkdf(masterKey, nonce, info, 32);

    constexpr std::size_t kHeader = 38;
    constexpr std::size_t kTag = 16;
    ASSERT_EQ(blob.size(), kHeader + data.size() + kTag);
    CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
    gcm.SetKeyWithIV(dataKey.data(), dataKey.size(), nonce.data(), nonce.size());
    Bytes opened(data.size());
    bool authentic =
        gcm.DecryptAndVerify(opened.data(), blob.data() + blob.size() - kTag, kTag, nonce.data(),
                             static_cast<int>(nonce.size()), blob.data(), kHeader, blob.data() + kHeader, data.size());
    EXPECT_TRUE(authentic);
    EXPECT_EQ(opened, data);
}

}  // namespace
}  // namespace winplat::test
