// CryptoDeviceBase: the library's abstract crypto device, something that
// holds or reaches one private key and its certificate.
//
// The base does in software everything that needs no private key: digests,
// RSA PKCS#1 v1.5 signature verification and key wrapping, DES-EDE3 and RC2
// in CBC mode, random session keys and IVs. Signing, key unwrapping, the
// certificate, closing and resetting belong to the subclasses.
//
// Byte data travels in Crypto++ secure byte blocks, wiped when freed;
// algorithms are named by dotted OID texts. The library's own checks throw
// CryptoQMException (code -1); failures that Crypto++ detects (key lengths,
// malformed DER, padding) keep Crypto++'s exception types. The base holds no
// state, so calls on one object or on several never share anything.
#pragma once

#include <cryptopp/integer.h>
#include <cryptopp/secblock.h>

namespace CryptoQM {

// Object identifiers that cross the device interface.
namespace AlgorithmOid {
inline constexpr char kSha1[] = "1.3.14.3.2.26";
inline constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
inline constexpr char kSha512[] = "2.16.840.1.101.3.4.2.3";
inline constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";
inline constexpr char kSha1WithRsa[] = "1.2.840.113549.1.1.5";
inline constexpr char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
inline constexpr char kSha512WithRsa[] = "1.2.840.113549.1.1.13";
inline constexpr char kDesEde3Cbc[] = "1.2.840.113549.3.7";
inline constexpr char kRc2Cbc[] = "1.2.840.113549.3.2";
}  // namespace AlgorithmOid

class CryptoDeviceBase {
public:
    using Bytes = CryptoPP::SecByteBlock;

    CryptoDeviceBase() = default;
    CryptoDeviceBase(const CryptoDeviceBase&) = default;
    CryptoDeviceBase& operator=(const CryptoDeviceBase&) = default;
    virtual ~CryptoDeviceBase() = default;

    // The digest of data. oid names the digest ("1.3.14.3.2.26",
    // "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.3") or the RSA
    // signature algorithm built on it (sha1/sha256/sha512WithRSAEncryption).
    // A null oid throws CryptoPP::InvalidArgument "Unsupported algorithm.";
    // any other oid CryptoQMException "signData - unsupported signature
    // algorithm OID: <oid>.".
    virtual Bytes digestData(const Bytes& data, const char* oid);

    // An RSASSA-PKCS1-v1_5 signature of data with the device's private key.
    virtual Bytes signData(const Bytes& data, const char* oid) = 0;

    // True when signature is a valid RSASSA-PKCS1-v1_5 signature of data
    // under publicKey, the DER of a PKCS#1 RSAPublicKey. oid is one of the
    // three signature algorithms of digestData. A public key that does not
    // decode throws CryptoPP::BERDecodeErr; every later failure gives false
    // (and, unless only the signature length is wrong, a line on standard
    // output saying why).
    virtual bool verifyData(const Bytes& data, const Bytes& publicKey, const Bytes& signature, const char* oid);

    // key encrypted with RSAES-PKCS1-v1_5 under publicKey, the DER of an
    // X.509 SubjectPublicKeyInfo of an RSA key; oid must be rsaEncryption.
    // A modulus shorter than the padding (11 bytes) throws
    // CryptoPP::InvalidKeyLength.
    virtual Bytes wrapKey(const Bytes& key, const Bytes& publicKey, const char* oid);

    // A key wrapped for the device's private key, decrypted.
    virtual Bytes unwrapKey(const Bytes& wrappedKey, const char* oid) = 0;

    // DES-EDE3-CBC with PKCS#5 padding (oid des-ede3-cbc): key of 24 bytes,
    // the first 8 bytes of iv.
    virtual Bytes encryptData(const Bytes& key, const Bytes& iv, const Bytes& data, const char* oid);

    // CBC decryption with the PKCS#5 padding checked and removed: oid
    // des-ede3-cbc (rc2Version not looked at) or rc2-cbc, whose effective key
    // length comes from rc2Version as RFC 2268 encodes it (58: 128 bits,
    // 65: 32, 120: 64, 160: 40, 255 or more: the version itself).
    virtual Bytes decryptData(const Bytes& key, const Bytes& iv, CryptoPP::Integer rc2Version, const Bytes& data,
                              const char* oid);
    // decryptData with an RC2 version of 0.
    virtual Bytes decryptData(const Bytes& key, const Bytes& iv, const Bytes& data, const char* oid);

    // Fresh random bytes from the operating system for des-ede3-cbc: a
    // 24-byte key (no parity adjusted) and an 8-byte IV.
    virtual Bytes generateSessionKey(const char* oid);
    virtual Bytes generateIV(const char* oid);

    // The device's certificate (DER), and its chain.
    virtual Bytes getCert() = 0;
    virtual Bytes getCertChain() = 0;

    // Forgets the device's key material; what is left is the subclass's.
    virtual void closeDevice() = 0;
    virtual void reset() = 0;
};

}  // namespace CryptoQM
