// Helpers of the device tests: byte conversions, exception checks and
// public-key forms made with the openssl command.
#pragma once

#include <cryptopp/secblock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cryptoqm/cryptodevice.h"
#include "cryptoqm/exception.h"
#include "support/fixtures.h"

namespace cqmtest {

inline CryptoPP::SecByteBlock block(const std::string& bytes)
{
    return CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

inline std::string str(const CryptoPP::SecByteBlock& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A device with only the base's operations; the device slots are not used.
class BaseOnlyDevice : public CryptoQM::CryptoDeviceBase {
public:
    Bytes signData(const Bytes&, const char*) override { throw std::logic_error("not a signing device"); }
    Bytes unwrapKey(const Bytes&, const char*) override { throw std::logic_error("not a signing device"); }
    Bytes getCert() override { return Bytes(); }
    Bytes getCertChain() override { return Bytes(); }
    void closeDevice() override {}
    void reset() override {}
};

// Runs call and expects a CryptoQMException with that code and text.
template <class Call>
void expectCryptoQM(Call call, const std::string& text, std::int32_t code = -1)
{
    try {
        call();
        ADD_FAILURE() << "no exception; expected \"" << text << "\"";
    } catch (const CryptoQM::CryptoQMException& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(std::string(error.what()), text);
    }
}

// The public key of a credential as the DER of a PKCS#1 RSAPublicKey and as
// the DER of a SubjectPublicKeyInfo, by the openssl command.
inline CryptoPP::SecByteBlock rsaPublicKeyDer(const Credential& credential)
{
    return block(runChecked(
        {"openssl", "rsa", "-pubin", "-in", credential.pubKey.string(), "-RSAPublicKey_out", "-outform", "DER"}));
}

inline CryptoPP::SecByteBlock subjectPublicKeyInfoDer(const Credential& credential)
{
    return block(runChecked({"openssl", "pkey", "-pubin", "-in", credential.pubKey.string(), "-outform", "DER"}));
}

// The openssl digest option of an RSA signature OID.
inline std::string opensslDigestOf(const std::string& signatureOid)
{
    if (signatureOid == CryptoQM::AlgorithmOid::kSha1WithRsa) return "-sha1";
    if (signatureOid == CryptoQM::AlgorithmOid::kSha256WithRsa) return "-sha256";
    if (signatureOid == CryptoQM::AlgorithmOid::kSha512WithRsa) return "-sha512";
    throw std::invalid_argument("no digest for " + signatureOid);
}

}  // namespace cqmtest
