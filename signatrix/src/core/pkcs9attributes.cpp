/*
 * Reads and writes DER attribute lists. PKCS9Attributes parses a tagged list in which each
 * attribute is SEQUENCE { OID, SET { values } }. It adds one PKCS9Attribute per attribute, built
 * from what was taken out of the SET, and records each type when it is first seen. A
 * PKCS9Attribute keeps a kind and a value: the content of a primitive element for a tagged kind,
 * an octet string's content, or raw bytes. encode regroups the stored values by type, in
 * first-seen type order, and wraps them in a SET or a context tag.
 */
#include "pkcs9attributes.h"

#include <cryptopp/asn.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"

namespace CryptoQM {

using CryptoPP::BufferedTransformation;
using CryptoPP::byte;
using CryptoPP::ByteQueue;
using CryptoPP::lword;
using CryptoPP::SecByteBlock;

namespace {

// Universal tag of each kind; kind 0 has none.
constexpr std::array<byte, 9> kKindTags = {0x00, 0x01, 0x02, 0x04, 0x09, 0x0C, 0x12, 0x13, 0x17};

// The kind whose tag this is, or kRaw.
int kindOfTag(byte tag)
{
    // The search starts after entry 0, so tag 0x00 never yields kind 0. For example, the tag at
    // entry 5 gives kind 5, and a tag missing from the table gives kRaw.
    const auto found = std::find(kKindTags.begin() + 1, kKindTags.end(), tag);
    return found == kKindTags.end() ? PKCS9Attribute::kRaw : static_cast<int>(found - kKindTags.begin());
}

// Takes one primitive element (tag, definite length, content) and returns
// its content: the bytes the source still holds when it ends short of its
// length.
SecByteBlock takePrimitiveContent(BufferedTransformation& values)
{
    values.Skip(1);  // the tag, already looked at
    size_t length = 0;
    if (!CryptoPP::BERLengthDecode(values, length)) CryptoPP::BERDecodeError();
    // A short source is not an error: a length of 10 with 4 bytes left gives a 4-byte content.
    const size_t available = static_cast<size_t>(std::min<lword>(length, values.MaxRetrievable()));
    SecByteBlock content(available);
    values.Get(content.data(), content.size());
    return content;
}

}  // namespace

// ------------------------------------------------------------ PKCS9Attribute

PKCS9Attribute::PKCS9Attribute(const char* oidText, const SecByteBlock& value, int kind)
    : kind_(kind), type_(oidText != nullptr ? oidText : ""), value_(value)
{
}

PKCS9Attribute::PKCS9Attribute(BufferedTransformation& values, const char* oidText)
    : type_(oidText != nullptr ? oidText : "")
{
    byte tag = 0;
    // Peek returns the number of bytes it peeked, so an empty source gives 0 and therefore kRaw.
    kind_ = values.Peek(tag) == 1 ? kindOfTag(tag) : kRaw;
    switch (kind_) {
        case kRaw:
            // The raw kind takes every remaining byte of the source as its value.
            value_.New(static_cast<size_t>(values.MaxRetrievable()));
            values.Get(value_.data(), value_.size());
            break;
        case kOctetString:
            CryptoPP::BERDecodeOctetString(values, value_);
            break;
        default:
            // The other kinds take only the first element; any bytes after it stay in the source.
            value_ = takePrimitiveContent(values);
            break;
    }
}

ByteQueue PKCS9Attribute::encodeValue() const
{
    ByteQueue out;
    if (kind_ == kRaw) {
        out.Put(value_.data(), value_.size());
    } else if (kind_ == kOctetString) {
        CryptoPP::DEREncodeOctetString(out, value_);
    } else if (kind_ > kRaw && kind_ <= kUtcTime) {
        // Rebuilds tag, DER length and content, the reverse of what takePrimitiveContent read.
        out.Put(kKindTags[static_cast<size_t>(kind_)]);
        CryptoPP::DERLengthEncode(out, value_.size());
        out.Put(value_.data(), value_.size());
    }
    return out;
}

// ----------------------------------------------------------- PKCS9Attributes

PKCS9Attributes::PKCS9Attributes(BufferedTransformation& source, int outerTag, bool authenticated)
    : authenticated_(authenticated)
{
    CryptoPP::BERGeneralDecoder outer(source, static_cast<byte>(outerTag));
    while (!outer.EndReached()) {
        CryptoPP::BERSequenceDecoder attribute(outer);
        CryptoPP::OID oid;
        oid.BERDecode(attribute);
        const std::string type = oidToText(oid);
        CryptoPP::BERSetDecoder set(attribute);
        ByteQueue values;
        moveWrappedContent(set, values);
        set.MessageEnd();
        // One attribute is added per attribute SEQUENCE, built from what moveWrappedContent put
        // into values.
        add(PKCS9Attribute(values, type.c_str()));
        attribute.MessageEnd();
    }
    outer.MessageEnd();
}

void PKCS9Attributes::recordType(const std::string& type)
{
    // seen_ keeps duplicates out of types_, while types_ keeps the order in which types were first
    // seen.
    if (seen_.insert(type).second) types_.push_back(type);
}

void PKCS9Attributes::add(const PKCS9Attribute& attribute)
{
    recordType(attribute.getOid());
    values_.push_back(attribute);
}

PKCS9Attribute PKCS9Attributes::get(int index) const
{
    if (index < 0 || index >= count())
        throw CryptoQMException(CryptoQMException::kGenericCode, "Attribute index out of range");
    return values_[static_cast<size_t>(index)];
}

namespace {

// SEQUENCE { OID type, SET { the members' encodeValue, in order } }.
ByteQueue encodeAttributeOf(const std::string& type, const std::vector<const PKCS9Attribute*>& members)
{
    ByteQueue out;
    CryptoPP::DERSequenceEncoder attribute(out);
    derEncodeOid(textToOid(type), attribute);
    CryptoPP::DERSetEncoder set(attribute);
    for (const PKCS9Attribute* member : members) member->encodeValue().TransferTo(set);
    set.MessageEnd();
    attribute.MessageEnd();
    return out;
}

}  // namespace

ByteQueue PKCS9Attributes::encodeAttribute(const char* oidText) const
{
    const std::string type = oidText != nullptr ? oidText : "";
    std::vector<const PKCS9Attribute*> members;
    for (const PKCS9Attribute& value : values_) {
        // Collects every value of this type in stored order; when none match, the SET is encoded
        // empty.
        if (type == value.getOid()) members.push_back(&value);
    }
    return encodeAttributeOf(type, members);
}

ByteQueue PKCS9Attributes::encode(bool implicitTag) const
{
    ByteQueue out;
    // No values give no bytes at all, not an empty tagged list.
    if (values_.empty()) return out;
    // One pass to group the values by type keeps a long list linear.
    std::unordered_map<std::string, std::vector<const PKCS9Attribute*>> byType;
    for (const PKCS9Attribute& value : values_) byType[value.getOid()].push_back(&value);

    // Without the implicit tag the list is a universal SET (0x31); with it, authenticated lists
    // take context tag [0] and the others take [1].
    const byte tag = !implicitTag ? byte{0x31} : authenticated_ ? byte{0xA0} : byte{0xA1};
    CryptoPP::DERGeneralEncoder list(out, tag);
    // Types are written in first-seen order, each with all its values, so values of one type that
    // were added apart end up together.
    for (const std::string& type : types_) encodeAttributeOf(type, byType[type]).TransferTo(list);
    list.MessageEnd();
    return out;
}

}  // namespace CryptoQM
