#include "cryptoqm/p12filedevice.h"

#include <cryptopp/osrng.h>
#include <sys/stat.h>

#include <cstring>

#include "cryptodevice_detail.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "cryptoqm/pfxreader.h"
#include "cryptoqm/textcoding.h"

namespace CryptoQM {

namespace {

using Bytes = CryptoDeviceBase::Bytes;

constexpr char kKeyNotAssigned[] = "Private key not assigned - must call setVaultInfo first!!";

[[noreturn]] void fail(const char* message) { throw CryptoQMException(CryptoQMException::kGenericCode, message); }

void wipeAndEmpty(Bytes& block)
{
    CryptoPP::SecureWipeBuffer(block.data(), block.size());
    block.New(0);
}

// Parses the file's bytes with the password and checks the MAC.
void parseAndVerify(PfxReader& reader, const CryptoPP::ByteQueue& fileBytes)
{
    CryptoPP::ByteQueue source(fileBytes);
    reader.parse(source);
    reader.verifyMac();
}

}  // namespace

P12FileDevice::P12FileDevice(const char* fileName, const char* password)
{
    reset();
    open(fileName, password);
}

P12FileDevice& P12FileDevice::operator=(const P12FileDevice& other)
{
    if (this != &other) {
        CryptoDeviceBase::operator=(other);
        path_ = other.path_;
        password_ = other.password_;
        fileBytes_ = other.fileBytes_;
        privateKey_ = other.privateKey_;
        certificate_ = other.certificate_;
    }
    return *this;
}

void P12FileDevice::open(const char* fileName, const char* password)
{
    if (fileName == nullptr) fail("pkcs12File cannot be null.");
    if (password == nullptr) fail("password cannot be null.");
    struct stat info {};
    if (statFile(fileName, info) != 0) fail("Can't get stat of file.");
    Bytes content;
    if (!readFile(fileName, content)) fail("Failed to load file");

    fileBytes_ = toByteQueue(content);
    password_.Assign(reinterpret_cast<const CryptoPP::byte*>(password), std::strlen(password));
    path_ = fileName;
}

void P12FileDevice::listContainers(std::vector<std::string>& ids, std::vector<std::string>& certificates)
{
    PfxReader reader(password_);
    parseAndVerify(reader, fileBytes_);

    std::vector<std::string> foundIds = reader.containerIds();
    std::vector<std::string> foundCertificates;
    for (const std::string& id : foundIds) {
        CertKeyPair pair;
        reader.getCertKeyPair(id, pair);
        std::string text;
        if (!pair.certificate.empty()) base64Text(pair.certificate, text, true);
        foundCertificates.push_back(std::move(text));
    }
    ids.insert(ids.end(), foundIds.begin(), foundIds.end());
    certificates.insert(certificates.end(), foundCertificates.begin(), foundCertificates.end());
}

void P12FileDevice::setVaultInfo(const std::string& id)
{
    PfxReader reader(password_);
    parseAndVerify(reader, fileBytes_);

    CertKeyPair pair;
    reader.getCertKeyPair(id, pair);
    // The previous selection ends up in pair, which wipes it.
    certificate_.swap(pair.certificate);
    privateKey_.swap(pair.privateKey);
}

CryptoPP::RSA::PrivateKey P12FileDevice::selectedKey() const
{
    if (privateKey_.empty()) fail(kKeyNotAssigned);
    CryptoPP::ByteQueue keyInfo = toByteQueue(privateKey_);
    {
        // Only refuses keys in neither PKCS#1 nor PKCS#8 form; the
        // conversion itself is not needed.
        CryptoPP::ByteQueue pkcs1;
        convertRsaPrivateKey(keyInfo, pkcs1, AlgorithmOid::kRsaEncryption, "PKCS1");
    }
    CryptoPP::RSA::PrivateKey key;
    key.BERDecode(keyInfo);
    return key;
}

Bytes P12FileDevice::signData(const Bytes& data, const char* oid)
{
    const CryptoPP::RSA::PrivateKey key = selectedKey();
    CryptoPP::AutoSeededRandomPool random;
    std::unique_ptr<CryptoPP::PK_Signer> signer = detail::rsaSigner(key, oid);
    if (!signer) detail::throwUnsupportedSignature(oid);
    Bytes signature(signer->MaxSignatureLength());
    signature.resize(signer->SignMessage(random, data, data.size(), signature));
    return signature;
}

Bytes P12FileDevice::unwrapKey(const Bytes& wrappedKey, const char* oid)
{
    if (privateKey_.empty()) fail(kKeyNotAssigned);
    if (!detail::oidIs(oid, AlgorithmOid::kRsaEncryption)) detail::throwUnsupportedAlgorithm("unwrapKey", oid);
    const CryptoPP::RSA::PrivateKey key = selectedKey();
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSAES_PKCS1v15_Decryptor decryptor(key);
    detail::requireRoomForPkcs1Padding(decryptor);
    const CryptoPP::InvalidCiphertext undecodable(decryptor.AlgorithmName() + ": invalid ciphertext");
    // A ciphertext of another length than the modulus, or not below it,
    // cannot decode; refuse it before the decryptor reads a block of the
    // modulus length from it or reports it as a computation fault.
    if (wrappedKey.size() != decryptor.FixedCiphertextLength() ||
        CryptoPP::Integer(wrappedKey, wrappedKey.size()) >= key.GetModulus()) {
        throw undecodable;
    }
    Bytes plain(decryptor.FixedMaxPlaintextLength());
    const CryptoPP::DecodingResult result = decryptor.Decrypt(random, wrappedKey, wrappedKey.size(), plain);
    if (!result.isValidCoding) throw undecodable;
    plain.resize(result.messageLength);
    return plain;
}

Bytes P12FileDevice::getCert() { return certificate_; }

Bytes P12FileDevice::getCertChain() { return certificate_; }

void P12FileDevice::closeDevice()
{
    wipeAndEmpty(certificate_);
    wipeAndEmpty(privateKey_);
    wipeAndEmpty(password_);
}

void P12FileDevice::reset() {}

}  // namespace CryptoQM
