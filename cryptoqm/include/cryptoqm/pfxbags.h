// The inside of a PKCS#12 file: the authenticated safe with its SafeContents
// parts (the password-encrypted ones decrypted on decoding), the bags in them
// (certificate bags and password-shrouded key bags decoded, other bag types
// kept as they are), and the PKCS#12 password encoding and key derivation
// that the PFX reader shares with them.
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace CryptoQM {

inline constexpr const char* kOidPkcs8ShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
inline constexpr const char* kOidCertBag = "1.2.840.113549.1.12.10.1.3";
inline constexpr const char* kOidX509Certificate = "1.2.840.113549.1.9.22.1";
inline constexpr const char* kOidFriendlyName = "1.2.840.113549.1.9.20";
inline constexpr const char* kOidLocalKeyId = "1.2.840.113549.1.9.21";
inline constexpr const char* kOidPbeSha1Rc2_40 = "1.2.840.113549.1.12.1.6";
inline constexpr const char* kOidPbeSha1TripleDes = "1.2.840.113549.1.12.1.3";

// Key-derivation purposes of the PKCS#12 key derivation.
enum class Pkcs12KeyPurpose : CryptoPP::byte { kEncryptionKey = 1, kIv = 2, kMacKey = 3 };

// The largest iteration count taken from a file. Each iteration is one hash,
// so a count chosen by an attacker could otherwise keep a key derivation busy
// for a long time; real files use a few thousand.
inline constexpr long kMaxPkcs12Iterations = 1000000;

// How a password's bytes spell the BMPString that the PKCS#12 key derivation
// takes. Files of this system's own tools take each byte of the ANSI password
// as one character; other tools write the password's own characters.
enum class PasswordSpelling {
    kByteWise,  // each byte b is the character U+00bb
    kUtf16,     // the bytes are the characters' UTF-16 code units, big-endian
};

// The password as the PKCS#12 key derivation takes it, followed by 00 00:
// byte-wise, every byte b becomes the two bytes 00 b (no code-page
// conversion); as UTF-16, the bytes stay as they are.
CryptoPP::SecByteBlock toBmpPassword(const CryptoPP::SecByteBlock& password,
                                     PasswordSpelling spelling = PasswordSpelling::kByteWise);

// An iteration count from a file as the key derivation uses it: 0 counts as
// 1; a negative count or one above kMaxPkcs12Iterations throws
// CryptoQMException "PKCS#12 iteration count out of range.".
unsigned pkcs12Iterations(const CryptoPP::Integer& iterations);

// The PKCS#12 key derivation with SHA-1: `length` bytes for the purpose from
// the encoded password (toBmpPassword), the salt and the iteration count
// (checked with pkcs12Iterations).
CryptoPP::SecByteBlock pkcs12DeriveKey(Pkcs12KeyPurpose purpose, const CryptoPP::SecByteBlock& bmpPassword,
                                       const CryptoPP::SecByteBlock& salt, const CryptoPP::Integer& iterations,
                                       std::size_t length);

// One SafeBag: its type, its value (the element inside the [0] wrapper) and
// the friendlyName and localKeyId attributes.
class SafeBag {
public:
    SafeBag() = default;
    SafeBag(const SafeBag&) = default;
    SafeBag& operator=(const SafeBag&) = default;
    virtual ~SafeBag() = default;

    // Writes SEQUENCE { bagId, [0] { value }, SET { attributes } }: one
    // attribute per local key identifier, then one per friendly name (empty
    // values left out); the SET is always written.
    virtual void encode(CryptoPP::BufferedTransformation& target) const;

    // Reads one SafeBag from source. Friendly names become UTF-8 (from a
    // BMPString, other string tags kept as they are), local key identifiers
    // upper-case hexadecimal text. Malformed input throws BERDecodeErr.
    void decode(CryptoPP::BufferedTransformation& source);

    // The value becomes a copy of every byte of source (source keeps them).
    void setBagValue(const CryptoPP::BufferedTransformation& source);

    std::string getBagId() const { return bagId_; }
    CryptoPP::ByteQueue getBagValue() const { return bagValue_; }
    std::vector<std::string> getLocalKeyIds() const { return localKeyIds_; }
    std::vector<std::string> getFriendlyNames() const { return friendlyNames_; }
    // True when one of the bag's local key identifiers equals id exactly.
    bool hasLocalKeyId(const std::string& id) const;

protected:
    std::string bagId_;
    CryptoPP::ByteQueue bagValue_;
    std::vector<std::string> friendlyNames_;
    std::vector<std::string> localKeyIds_;
};

// A certBag. Only x509Certificate values give certificate bytes; other
// certificate types decode with an empty certificate.
class CertBag : public SafeBag {
public:
    // Copies the bag and decodes its value (BERDecodeErr when malformed).
    explicit CertBag(const SafeBag& bag);

    void encode(CryptoPP::BufferedTransformation& target) const override;

    std::string getCertId() const { return certId_; }
    // A copy of the certificate's DER.
    CryptoPP::ByteQueue getCertificate() const { return certificate_; }

private:
    std::string certId_ = kOidX509Certificate;
    CryptoPP::ByteQueue certificate_;
};

// A pkcs8ShroudedKeyBag: a PKCS#8 EncryptedPrivateKeyInfo with PKCS#12
// password-based encryption.
class PKCS8ShroudedKeyBag : public SafeBag {
public:
    // Copies the bag and decodes its value (BERDecodeErr when malformed).
    explicit PKCS8ShroudedKeyBag(const SafeBag& bag);

    void encode(CryptoPP::BufferedTransformation& target) const override;

    // The 24-byte DES-EDE3 key and the 8-byte IV for the password in that
    // spelling. Only pbeWithSHAAnd3-KeyTripleDES-CBC is supported; any other
    // scheme throws CryptoQMException "Unsupported encryption algorithm in
    // PKCS8ShroudedKeyBag.".
    void deriveKeyAndIv(const CryptoPP::SecByteBlock& password, CryptoPP::SecByteBlock& key, CryptoPP::SecByteBlock& iv,
                        PasswordSpelling spelling = PasswordSpelling::kByteWise) const;
    // The DER of the PKCS#8 PrivateKeyInfo. A bad padding (usually a wrong
    // password) throws CryptoPP::InvalidCiphertext.
    CryptoPP::SecByteBlock decrypt(const CryptoPP::SecByteBlock& password,
                                   PasswordSpelling spelling = PasswordSpelling::kByteWise) const;

    std::string getEncryptionAlgorithm() const { return encryptionAlgorithm_; }
    CryptoPP::SecByteBlock getSalt() const { return salt_; }
    CryptoPP::Integer getIterations() const { return iterations_; }

private:
    std::string encryptionAlgorithm_;
    CryptoPP::SecByteBlock salt_;
    CryptoPP::Integer iterations_;
    CryptoPP::SecByteBlock encryptedData_;
};

// One SafeContents: the bags of one part of the authenticated safe, in file
// order. Certificate and shrouded key bags are decoded into their classes.
class SafeContents {
public:
    SafeContents() = default;
    SafeContents(const SafeContents&) = delete;
    SafeContents& operator=(const SafeContents&) = delete;
    virtual ~SafeContents() = default;

    // Reads one SafeContents (SEQUENCE OF SafeBag), appending its bags. A
    // shrouded key bag whose scheme parameters do not decode throws
    // BERDecodeErr; when its scheme is not pbeWithSHAAnd3-KeyTripleDES-CBC
    // (PBES2, as newer tools write), the text names the scheme's OID.
    void decode(CryptoPP::BufferedTransformation& source);

    const std::vector<std::unique_ptr<SafeBag>>& getBags() const { return bags_; }

private:
    std::vector<std::unique_ptr<SafeBag>> bags_;
};

// The authenticated safe: its parts, each a SafeContents, in file order.
// Parts encrypted with pbeWithSHAAnd40BitRC2-CBC are decrypted with the
// password while decoding.
class AuthenticatedSafe {
public:
    AuthenticatedSafe() = default;
    AuthenticatedSafe(const AuthenticatedSafe&) = delete;
    AuthenticatedSafe& operator=(const AuthenticatedSafe&) = delete;
    virtual ~AuthenticatedSafe() { clear(); }

    // Keeps a copy of the password (not yet encoded) and its spelling.
    void setPassword(const CryptoPP::SecByteBlock& password, PasswordSpelling spelling = PasswordSpelling::kByteWise)
    {
        password_.Assign(password);
        spelling_ = spelling;
    }

    // Reads the authenticated safe (SEQUENCE OF ContentInfo) from source,
    // replacing any parts decoded before. A content type other than data and
    // encryptedData throws InvalidDataFormat; an encryption scheme other than
    // RC2-40 throws CryptoQMException "Unsupported encryption algorithm in
    // EncryptedData.", or BERDecodeErr naming the scheme's OID when its
    // parameters do not decode as a PKCS#12 scheme's (PBES2, as newer tools
    // write); a wrong password usually shows as InvalidCiphertext.
    void decode(CryptoPP::BufferedTransformation& source);

    // Drops every part.
    void clear() { contents_.clear(); }

    const std::vector<std::unique_ptr<SafeContents>>& getContents() const { return contents_; }

private:
    void decodeEncryptedPart(CryptoPP::BufferedTransformation& encryptedData);

    CryptoPP::SecByteBlock password_;
    PasswordSpelling spelling_ = PasswordSpelling::kByteWise;
    std::vector<std::unique_ptr<SafeContents>> contents_;
};

}  // namespace CryptoQM
