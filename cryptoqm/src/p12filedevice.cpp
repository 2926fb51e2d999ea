#include "cryptoqm/p12filedevice.h"

#include <cryptopp/osrng.h>
#include <sys/stat.h>

#include <cstring>
#include <exception>

#include "cryptodevice_detail.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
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

// A reader over the file's bytes with the password in that spelling, parsed
// and its MAC checked.
std::unique_ptr<PfxReader> parsedReader(const CryptoPP::ByteQueue& fileBytes, const Bytes& password,
                                        PasswordSpelling spelling)
{
    auto reader = std::make_unique<PfxReader>(password, spelling);
    CryptoPP::ByteQueue source(fileBytes);
    reader->parse(source);
    reader->verifyMac();
    return reader;
}

// Whether the reader failed as it does for a wrong password: a padding or
// decoding failure of what the password decrypts, or the MAC.
bool failedAsWrongPassword(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CryptoPP::InvalidCiphertext&) {
        return true;
    } catch (const CryptoPP::BERDecodeErr&) {
        return true;
    } catch (const CryptoQMException& refusal) {
        return refusal.code() == CryptoQMException::kMacCheckFailed;
    } catch (...) {
        return false;
    }
}

// The characters as big-endian UTF-16 code units, up to the first NUL.
Bytes utf16BigEndian(std::u16string_view characters)
{
    characters = characters.substr(0, characters.find(u'\0'));
    Bytes bytes(2 * characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
        bytes[2 * i] = static_cast<CryptoPP::byte>(characters[i] >> 8);
        bytes[2 * i + 1] = static_cast<CryptoPP::byte>(characters[i] & 0xFF);
    }
    return bytes;
}

}  // namespace

P12FileDevice::P12FileDevice(const char* fileName, const char* password, std::u16string_view characters)
{
    reset();
    open(fileName, password, characters);
}

P12FileDevice& P12FileDevice::operator=(const P12FileDevice& other)
{
    if (this != &other) {
        CryptoDeviceBase::operator=(other);
        path_ = other.path_;
        password_ = other.password_;
        characters_ = other.characters_;
        fileBytes_ = other.fileBytes_;
        privateKey_ = other.privateKey_;
        certificate_ = other.certificate_;
    }
    return *this;
}

void P12FileDevice::open(const char* fileName, const char* password, std::u16string_view characters)
{
    if (fileName == nullptr) fail("pkcs12File cannot be null.");
    if (password == nullptr) fail("password cannot be null.");
    struct stat info {};
    if (statFile(fileName, info) != 0) fail("Can't get stat of file.");
    Bytes content;
    if (!readFile(fileName, content)) fail("Failed to load file");

    fileBytes_ = toByteQueue(content);
    password_.Assign(reinterpret_cast<const CryptoPP::byte*>(password), std::strlen(password));
    characters_ = utf16BigEndian(characters);
    path_ = fileName;
}

std::unique_ptr<PfxReader> P12FileDevice::openedReader() const
{
    std::exception_ptr firstFailure;
    try {
        return parsedReader(fileBytes_, password_, PasswordSpelling::kByteWise);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    // A second spelling that the key derivation takes the same way would
    // only fail again.
    const bool anotherSpelling = !characters_.empty() && toBmpPassword(characters_, PasswordSpelling::kUtf16) !=
                                                             toBmpPassword(password_, PasswordSpelling::kByteWise);
    if (!anotherSpelling || !failedAsWrongPassword(firstFailure)) std::rethrow_exception(firstFailure);
    try {
        return parsedReader(fileBytes_, characters_, PasswordSpelling::kUtf16);
    } catch (...) {
        // Wrong in both spellings: the failure the first one met, as the
        // caller would have seen it with that spelling alone.
        std::rethrow_exception(firstFailure);
    }
}

void P12FileDevice::listContainers(std::vector<std::string>& ids, std::vector<std::string>& certificates)
{
    const std::unique_ptr<PfxReader> reader = openedReader();

    std::vector<std::string> foundIds = reader->containerIds();
    std::vector<std::string> foundCertificates;
    for (const std::string& id : foundIds) {
        CertKeyPair pair;
        reader->getCertKeyPair(id, pair);
        std::string text;
        if (!pair.certificate.empty()) base64Text(pair.certificate, text, true);
        foundCertificates.push_back(std::move(text));
    }
    ids.insert(ids.end(), foundIds.begin(), foundIds.end());
    certificates.insert(certificates.end(), foundCertificates.begin(), foundCertificates.end());
}

void P12FileDevice::setVaultInfo(const std::string& id)
{
    const std::unique_ptr<PfxReader> reader = openedReader();

    CertKeyPair pair;
    reader->getCertKeyPair(id, pair);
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
    wipeAndEmpty(characters_);
}

void P12FileDevice::reset() {}

}  // namespace CryptoQM
