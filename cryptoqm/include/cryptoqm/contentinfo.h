// PKCS#7 ContentInfo and EncryptedContentInfo: a content type with its
// encoded content, and the password-encrypted variant that PKCS#12 files use
// for their encrypted parts. Also the BER helper that takes the content out of
// an opened [0] wrapper of definite or indefinite length.
#pragma once

#include <cryptopp/asn.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

#include <optional>
#include <string>

namespace CryptoQM {

// Content-type OIDs as dotted text.
inline constexpr const char* kOidData = "1.2.840.113549.1.7.1";
inline constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
inline constexpr const char* kOidEnvelopedData = "1.2.840.113549.1.7.3";
inline constexpr const char* kOidSignedAndEnvelopedData = "1.2.840.113549.1.7.4";
inline constexpr const char* kOidDigestedData = "1.2.840.113549.1.7.5";
inline constexpr const char* kOidEncryptedData = "1.2.840.113549.1.7.6";

// Moves every byte inside an opened constructed element (a BERGeneralDecoder
// that has read the tag and length) to target, leaving the decoder at its end
// so that MessageEnd() can check it. For a definite length that is every byte
// the length covers. For an indefinite length the complete elements up to the
// element's own end-of-contents octets are moved (nested indefinite lengths
// are followed, so zero bytes inside the content do not end it early).
// Malformed or too deeply nested elements throw CryptoPP::BERDecodeErr.
void moveWrappedContent(CryptoPP::BERGeneralDecoder& wrapper, CryptoPP::BufferedTransformation& target);

// A PKCS#7 ContentInfo: SEQUENCE { contentType OID, [0] EXPLICIT content }.
class ContentInfo {
public:
    // Content kinds; 0 stands for a content type outside this table.
    enum Kind : int {
        kUnknown = 0,
        kData = 1,
        kSignedData = 2,
        kEnvelopedData = 3,
        kSignedAndEnvelopedData = 4,
        kDigestedData = 5,
        kEncryptedData = 6,
    };

    // No content type text, empty content.
    ContentInfo() = default;
    // Reads one ContentInfo from source (see decode).
    explicit ContentInfo(CryptoPP::BufferedTransformation& source);
    // A ContentInfo of the given kind whose content is a copy of every byte of
    // source (source keeps its bytes). Kind 0 throws CryptoQMException
    // "Invalid content type"; other kinds outside 1..6 fail when encoded.
    ContentInfo(int kind, const CryptoPP::BufferedTransformation& source);
    // A ContentInfo whose content type is the given OID text (null: none)
    // and whose content is a copy of every byte of source. A text that is no
    // encodable identifier (fewer than two arcs, first arcs beyond one
    // octet) makes encode throw CryptoQMException "Invalid object
    // identifier <arcs>." (the dotted text the arcs were read as).
    ContentInfo(const char* contentTypeOid, const CryptoPP::BufferedTransformation& source);

    ContentInfo(const ContentInfo&) = default;
    ContentInfo& operator=(const ContentInfo&) = default;
    virtual ~ContentInfo() = default;

    virtual int getKind() const { return kind_; }
    // A copy of the content: the complete element inside the [0] wrapper.
    virtual CryptoPP::ByteQueue getContent() const { return content_; }
    // The DER of the ContentInfo; the [0] element is left out when the
    // content is empty. Throws CryptoQMException "Invalid content type" for a
    // kind outside 1..6 without a content type text.
    virtual CryptoPP::ByteQueue encode() const;
    // Reads one ContentInfo from source. Not a SEQUENCE (or nothing):
    // InvalidDataFormat "Not a valid content info"; a content type outside
    // the table: "Not supported content type"; no [0] element: "Not a valid
    // content"; anything else malformed: BERDecodeErr.
    virtual void decode(CryptoPP::BufferedTransformation& source);

    // Kind 1..6 to its OID; anything else throws CryptoQMException
    // "Invalid content type".
    static CryptoPP::OID kindToOid(int kind);
    // OID to kind; 0 when the OID is not in the table.
    static int oidToKind(const CryptoPP::OID& oid);

protected:
    // The content-type OID to encode: the text when one was given, else the
    // kind's OID.
    CryptoPP::OID contentTypeForEncoding() const;

    int kind_ = kUnknown;
    std::optional<std::string> contentTypeOid_;
    CryptoPP::ByteQueue content_;
};

// A PKCS#7 EncryptedContentInfo with password-based-encryption parameters:
// SEQUENCE { contentType, SEQUENCE { algorithm OID, parameters },
// [0] IMPLICIT encryptedContent OPTIONAL }. The kind is that of the encrypted
// content and the content holds the encrypted bytes.
class EncryptedContentInfo : public ContentInfo {
public:
    EncryptedContentInfo() = default;
    // Reads one EncryptedContentInfo from source (see decode).
    explicit EncryptedContentInfo(CryptoPP::BufferedTransformation& source);

    EncryptedContentInfo(const EncryptedContentInfo&) = default;
    EncryptedContentInfo& operator=(const EncryptedContentInfo&) = default;
    ~EncryptedContentInfo() override = default;

    // SEQUENCE { contentType, SEQUENCE { algorithm, OCTET STRING salt },
    // [0] primitive content (always written) }; the iteration count is not
    // written.
    CryptoPP::ByteQueue encode() const override;
    // Reads one EncryptedContentInfo. An unrecognised content type gives
    // kind 0. Parameters that are neither an OCTET STRING (the salt) nor a
    // SEQUENCE of INTEGER (iterations) and OCTET STRING (salt) throw
    // CryptoQMException "Unsupported content - an unknownn tag." (primitive
    // tags) or BERDecodeErr.
    void decode(CryptoPP::BufferedTransformation& source) override;

    std::string getContentEncryptionAlgorithm() const { return contentEncryptionAlgorithm_; }
    CryptoPP::SecByteBlock getSalt() const { return salt_; }
    // 0 when the parameters carry no iteration count.
    CryptoPP::Integer getIterations() const { return iterations_; }

private:
    void decodeAlgorithm(CryptoPP::BufferedTransformation& source);
    void decodeEncryptedContent(CryptoPP::BERSequenceDecoder& info);

    std::string contentEncryptionAlgorithm_;
    CryptoPP::SecByteBlock salt_;
    CryptoPP::Integer iterations_ = CryptoPP::Integer::Zero();
};

}  // namespace CryptoQM
