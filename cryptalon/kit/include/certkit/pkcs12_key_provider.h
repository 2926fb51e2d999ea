// Pkcs12KeyProvider: opens a PKCS#12 key file (RFC 7292) with its password
// and hands out its private key and the certificate to sign with. Reads
// files with the old algorithms (SHA-1 MAC, RC2-40 and 3DES bags, as
// `openssl pkcs12 -export -legacy` and older Windows tools write them) and
// the new ones (SHA-256 MAC, AES-256/PBKDF2 bags). Nothing is ever written
// back to the file.
//
// The password is the ANSI bytes the user typed. Where the PKCS#12 key
// derivation turns it into a BMPString, each byte b stands for the character
// U+00bb (as in the system's own PKCS#12 reader). Bytes that happen to form
// valid UTF-8 are tried as UTF-8 first, as OpenSSL itself reads them, then as
// single characters. Last come the characters the user typed, when the
// caller knows them: the BMPString of RFC 7292 that other tools write (and,
// for PBKDF2, their UTF-8), so that "heslož" opens a file that openssl made
// with that password, not only one whose ž was taken as the byte 0x9E.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "certkit/bytes.h"
#include "certkit/keys.h"
#include "certkit/x509_certificate.h"

namespace certkit {

class Pkcs12KeyProvider {
public:
    // The largest file open() reads.
    static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

    Pkcs12KeyProvider() = default;
    ~Pkcs12KeyProvider() = default;
    Pkcs12KeyProvider(const Pkcs12KeyProvider&) = delete;
    Pkcs12KeyProvider& operator=(const Pkcs12KeyProvider&) = delete;
    Pkcs12KeyProvider(Pkcs12KeyProvider&&) noexcept = default;
    Pkcs12KeyProvider& operator=(Pkcs12KeyProvider&&) noexcept = default;

    // Reads the file, verifies its MAC with the password and decrypts its
    // bags; closes what was open before. Throws KitException: kFileError
    // (missing, unreadable, larger than kMaxFileSize), kBadEncoding (no
    // PKCS#12 file, damaged), kUnsupported (public-key protected parts, a
    // MAC algorithm OpenSSL lacks, a key derivation other than the PKCS#12
    // one or PBKDF2, more than a million key-derivation iterations),
    // kBadPassword (the MAC does not verify with the password in any of its
    // forms, or a bag does not decrypt with it). `characters` is the
    // password's own characters as UTF-8, tried after the forms of
    // `password`; empty when the caller does not know them. On a failure the
    // provider is closed.
    void open(const std::filesystem::path& path, ByteView password, ByteView characters = {});
    // The same over the file's bytes.
    void openData(ByteView fileContents, ByteView password, ByteView characters = {});

    bool isOpen() const noexcept { return open_; }
    // Drops key and certificates. Never writes anything.
    void close() noexcept;

    // The file's private key (the first, when it holds several), or nothing
    // when it holds none. kNotReady when not open.
    const std::optional<PrivateKey>& privateKey() const;
    // Every certificate of the file, in file order. kNotReady when not open.
    const std::vector<X509Certificate>& certificates() const;

    // The end-entity certificate, if its key may sign (its keyUsage includes
    // digitalSignature, or it has no keyUsage extension; see
    // X509Certificate::allowsDigitalSignature); otherwise nothing. The
    // end-entity certificate is the one that belongs to the private key (by
    // the localKeyId both bags carry, else by the public key itself); in a
    // file without a key it is the first certificate that is no CA
    // certificate. kNotReady when not open.
    std::optional<X509Certificate> certificateForDigitalSignature() const;

private:
    void requireOpen() const;

    bool open_ = false;
    std::optional<PrivateKey> privateKey_;
    std::vector<X509Certificate> certificates_;
    // Index into certificates_ of the end-entity certificate.
    std::optional<std::size_t> endEntity_;
};

}  // namespace certkit
