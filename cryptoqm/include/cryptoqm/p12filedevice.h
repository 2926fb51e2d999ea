// P12FileDevice: the crypto device over a PKCS#12 key file and its password.
//
// The file is read once, when the device is made, and kept in memory; each
// request parses it again with the PFX reader and checks its MAC. A file
// holds one or more containers, each a certificate and a private key sharing
// one local key identifier; the device lists them, selects one, and then
// signs with its RSA key, unwraps keys wrapped for it and hands out its
// certificate.
//
// The password may come in two spellings. The file is read with the first
// (each byte of the password one character, as the system's own files were
// made) and, when that fails as a wrong password does, with the second (the
// characters the user typed, as other tools make files); each must pass the
// file's MAC.
//
// Usual order: construct; listContainers; then either closeDevice and count
// the identifiers, or setVaultInfo with an identifier, getCert, signData,
// closeDevice. Every failure is an exception and leaves the device as it was.
#pragma once

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cryptoqm/cryptodevice.h"
#include "cryptoqm/pfxreader.h"

namespace CryptoQM {

class P12FileDevice : public CryptoDeviceBase {
public:
    // Reads the whole file (path in UTF-8) and keeps its bytes, the
    // password's bytes (up to the terminator) and, when given, the password's
    // characters (up to the first NUL), its second spelling. Throws
    // CryptoQMException "pkcs12File cannot be null.", "password cannot be
    // null.", "Can't get stat of file." or "Failed to load file". Nothing is
    // parsed yet.
    P12FileDevice(const char* fileName, const char* password, std::u16string_view characters = {});
    P12FileDevice(const P12FileDevice& other) = default;
    // Key, certificate and password are secure byte blocks and wipe
    // themselves; the byte queue wipes its own storage.
    ~P12FileDevice() override = default;

    // Copies path, password (both spellings), file bytes, key and certificate.
    virtual P12FileDevice& operator=(const P12FileDevice& other);

    // Appends, per container in the file's order, its local key identifier
    // (upper-case hexadecimal) to ids and its certificate as single-line
    // Base64 (empty when it has none) to certificates. Parses the file, checks
    // the MAC and decrypts every container's key once (none is kept); the
    // reader's failures pass through, those of the first spelling when both
    // fail (for a wrong password as a rule CryptoPP::InvalidCiphertext, or
    // CryptoQMException code 0x80000007).
    void listContainers(std::vector<std::string>& ids, std::vector<std::string>& certificates);

    // Selects the container with that identifier: its key and certificate
    // become the device's, each empty when the file has no matching bag.
    // Parses the file as listContainers does; on failure the previous
    // selection stays.
    void setVaultInfo(const std::string& id);

    // RSASSA-PKCS1-v1_5 signature of data with the selected key; oid
    // sha1WithRSAEncryption, sha256WithRSAEncryption or
    // sha512WithRSAEncryption. Without a selected key: CryptoQMException
    // "Private key not assigned - must call setVaultInfo first!!"; a key that
    // is not an RSA PKCS#8 key: CryptoPP::BERDecodeErr; then any other oid:
    // "signData - unsupported signature algorithm OID: <oid>.".
    Bytes signData(const Bytes& data, const char* oid) override;

    // A key wrapped with RSAES-PKCS1-v1_5 for the selected key, decrypted;
    // oid must be rsaEncryption. A key whose modulus is shorter than the
    // padding (11 bytes) throws CryptoPP::InvalidKeyLength, a ciphertext that
    // does not decode CryptoPP::InvalidCiphertext.
    Bytes unwrapKey(const Bytes& wrappedKey, const char* oid) override;

    // A copy of the selected certificate (DER; empty before setVaultInfo).
    // The device holds no chain: getCertChain gives the same bytes.
    Bytes getCert() override;
    Bytes getCertChain() override;

    // Wipes and empties key, certificate and password (both spellings); path
    // and file bytes stay, so a later listContainers checks the MAC with an
    // empty password.
    void closeDevice() override;
    // Nothing to reset.
    void reset() override;

private:
    void open(const char* fileName, const char* password, std::u16string_view characters);
    // A reader over the file, parsed and its MAC checked with the first
    // spelling of the password that passes; the first spelling's failure
    // when none does.
    std::unique_ptr<PfxReader> openedReader() const;
    // The selected key decoded; throws as signData describes.
    CryptoPP::RSA::PrivateKey selectedKey() const;

    std::string path_;
    Bytes password_;
    Bytes characters_;  // big-endian UTF-16 code units; empty when not given
    CryptoPP::ByteQueue fileBytes_;
    Bytes privateKey_;   // DER of a PKCS#8 PrivateKeyInfo
    Bytes certificate_;  // DER
};

}  // namespace CryptoQM
