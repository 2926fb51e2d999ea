// PKCS#9 attributes of a PKCS#7 SignerInfo: PKCS9Attribute, one attribute
// value with its type OID, and PKCS9Attributes, the ordered list of them that
// reads and writes the SET OF Attribute form (authenticatedAttributes [0] and
// unauthenticatedAttributes [1] of RFC 2315).
//
// Decoding failures are Crypto++ BERDecodeErr; an OID that cannot be encoded
// is a CryptoQMException (see derEncodeOid).
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace CryptoQM {

// Attribute type OID of messageDigest, contentType and signingTime.
inline constexpr const char* kOidMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char* kOidContentType = "1.2.840.113549.1.9.3";
inline constexpr const char* kOidSigningTime = "1.2.840.113549.1.9.5";

// One attribute value and the dotted OID of its type.
class PKCS9Attribute {
public:
    // What the value bytes are. Kind 0 holds complete DER elements, written
    // unchanged; kinds 1 to 8 hold the content octets only of one element of
    // that universal type (no tag, no length).
    enum Kind : int {
        kRaw = 0,
        kBoolean = 1,          // tag 0x01
        kInteger = 2,          // tag 0x02
        kOctetString = 3,      // tag 0x04
        kReal = 4,             // tag 0x09
        kUtf8String = 5,       // tag 0x0C
        kNumericString = 6,    // tag 0x12
        kPrintableString = 7,  // tag 0x13
        kUtcTime = 8,          // tag 0x17
    };

    // An attribute of type oidText (null: none) with the given value and kind.
    PKCS9Attribute(const char* oidText, const CryptoPP::SecByteBlock& value, int kind);
    // Decodes from `values`, the content of an attribute's SET of values:
    // a first value with one of the tags of kinds 1 to 8 gives that kind and
    // its content (values after it are dropped); any other first tag, or an
    // empty SET, gives kind 0 holding every byte of `values`. A primitive
    // value whose content is shorter than its length keeps the bytes that are
    // there. Malformed lengths and OCTET STRINGs throw BERDecodeErr.
    PKCS9Attribute(CryptoPP::BufferedTransformation& values, const char* oidText);

    PKCS9Attribute(const PKCS9Attribute&) = default;
    PKCS9Attribute& operator=(const PKCS9Attribute&) = default;
    virtual ~PKCS9Attribute() = default;

    // The dotted type OID, "" when unset.
    const char* getOid() const noexcept { return type_.c_str(); }
    CryptoPP::SecByteBlock getValue() const { return value_; }
    int getKind() const noexcept { return kind_; }

    // The value as DER by its kind: kind 0 the bytes unchanged, kind 3 an
    // OCTET STRING, kinds 1, 2, 4 to 8 tag, DER length and bytes; any other
    // kind writes nothing.
    CryptoPP::ByteQueue encodeValue() const;

    // Whether the type is messageDigest (1.2.840.113549.1.9.4).
    bool isMessageDigest() const noexcept { return type_ == kOidMessageDigest; }

private:
    int kind_ = kRaw;
    std::string type_;
    CryptoPP::SecByteBlock value_;
};

// An ordered list of attribute values that may share types, encoded as one
// Attribute per type in the order the types were first added.
class PKCS9Attributes {
public:
    // An empty list; `authenticated` chooses the implicit tag [0] (true) or [1].
    explicit PKCS9Attributes(bool authenticated = true) : authenticated_(authenticated) {}
    // Decodes a SET OF Attribute whose outer element has the tag `outerTag`
    // (0x31 for the SET OF form, 0xA0/0xA1 for the implicit forms).
    // Throws BERDecodeErr for anything malformed.
    PKCS9Attributes(CryptoPP::BufferedTransformation& source, int outerTag, bool authenticated);

    PKCS9Attributes(const PKCS9Attributes&) = default;
    PKCS9Attributes& operator=(const PKCS9Attributes&) = default;
    virtual ~PKCS9Attributes() = default;

    // Appends a copy of the attribute; its type joins the types seen when new.
    void add(const PKCS9Attribute& attribute);

    // The number of attribute values (not of types).
    int count() const noexcept { return static_cast<int>(values_.size()); }
    // A copy of the value at index; an index outside 0..count()-1 throws
    // CryptoQMException -1 "Attribute index out of range".
    PKCS9Attribute get(int index) const;

    void setAuthenticated(bool authenticated) noexcept { authenticated_ = authenticated; }
    bool isAuthenticated() const noexcept { return authenticated_; }

    // Nothing for an empty list; otherwise the element tagged 0xA0
    // (implicitTag, authenticated), 0xA1 (implicitTag, unauthenticated) or
    // 0x31 (the SET OF form a signer digests) around one encodeAttribute per
    // type, in the order the types were first seen (not sorted).
    CryptoPP::ByteQueue encode(bool implicitTag) const;
    // SEQUENCE { OID type, SET { encodeValue of every value of that type, in
    // list order } }.
    CryptoPP::ByteQueue encodeAttribute(const char* oidText) const;

private:
    void recordType(const std::string& type);

    std::vector<std::string> types_;        // each type once, in the order first seen
    std::unordered_set<std::string> seen_;  // the same types, for the membership test
    std::vector<PKCS9Attribute> values_;
    bool authenticated_ = true;
};

}  // namespace CryptoQM
