/*
 * Decodes and encodes the PKCS#7 ContentInfo and EncryptedContentInfo structures, keeping the
 * wrapped content as raw bytes rather than parsing it. moveWrappedContent takes a [0] wrapper's
 * content out whole when its length is definite. When the length is indefinite, it walks the
 * content element by element with moveElement and leaves the closing end-of-contents octets for
 * the wrapper's MessageEnd. A content type is held either as a kind, its position in kKindOids
 * plus one, or as dotted text given at construction; encoding prefers the text.
 * EncryptedContentInfo reads an algorithm identifier whose parameters are a bare salt or a
 * sequence of salt and iteration count, then the optional encrypted content.
 */
#include "cryptoqm/contentinfo.h"

#include <array>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"

using CryptoPP::BERDecodeError;
using CryptoPP::BERGeneralDecoder;
using CryptoPP::BERSequenceDecoder;
using CryptoPP::BufferedTransformation;
using CryptoPP::byte;
using CryptoPP::ByteQueue;
using CryptoPP::InvalidDataFormat;
using CryptoPP::lword;
using CryptoPP::OID;

namespace CryptoQM {

namespace {

constexpr byte kTagSequence = 0x30;
constexpr byte kTagContextConstructed0 = 0xA0;
constexpr byte kTagContextPrimitive0 = 0x80;
constexpr byte kTagOctetString = 0x04;
constexpr byte kTagInteger = 0x02;
// Identifier-octet bits: 0x20 marks a constructed encoding; 0x10 is set in the SEQUENCE (0x30) and
// SET (0x31) tags, and decodeAlgorithm tests it to tell a parameters sequence from other tags.
constexpr byte kConstructedBit = 0x20;
constexpr byte kSequenceBit = 0x10;

// Deeper nesting than this inside one wrapper is refused rather than
// followed, so hostile input cannot exhaust the stack.
constexpr int kMaxNesting = 64;

// A kind is its index here plus one, so data is 1 and encryptedData 6; kindToOid and oidToKind
// both depend on this order.
constexpr std::array<const char*, 6> kKindOids = {
    kOidData, kOidSignedData, kOidEnvelopedData, kOidSignedAndEnvelopedData, kOidDigestedData, kOidEncryptedData};

// Every byte moved is both consumed from in and forwarded to out, so out receives the element
// exactly as it was encoded; an empty source throws BERDecodeErr.
byte takeByte(BufferedTransformation& in, BufferedTransformation& out)
{
    byte b = 0;
    if (in.Get(b) != 1) BERDecodeError();
    out.Put(b);
    return b;
}

// Only peeks, so the marker stays in `in`; end-of-contents is the two bytes 00 00, read here as
// one big-endian word equal to zero.
bool endOfContentsNext(const BufferedTransformation& in)
{
    CryptoPP::word16 marker = 0xFFFF;
    if (in.PeekWord16(marker) != 2) BERDecodeError();  // the content runs out before its end-of-contents octets
    return marker == 0;
}

// Declared ahead because moveElement and moveElementsUntilEndOfContents call each other.
void moveElement(BufferedTransformation& in, BufferedTransformation& out, int depth);

// Moves elements until the end-of-contents octets, which stay in `in`.
void moveElementsUntilEndOfContents(BufferedTransformation& in, BufferedTransformation& out, int depth)
{
    while (!endOfContentsNext(in)) moveElement(in, out, depth);
}

// Moves one complete BER element (tag, length, content) from in to out.
void moveElement(BufferedTransformation& in, BufferedTransformation& out, int depth)
{
    // Depth grows only through indefinite lengths; a definite-length element's content is copied
    // as bytes without being looked into.
    if (depth > kMaxNesting) BERDecodeError();
    const byte tag = takeByte(in, out);
    if ((tag & 0x1F) == 0x1F) BERDecodeError();  // high tag numbers do not occur in these structures

    const byte first = takeByte(in, out);
    if (first == 0x80) {
        if ((tag & kConstructedBit) == 0) BERDecodeError();  // only constructed elements may have an indefinite length
        moveElementsUntilEndOfContents(in, out, depth + 1);
        // These two calls move the nested element's own 00 00 into out, unlike the outermost
        // marker, which moveElementsUntilEndOfContents leaves in place.
        takeByte(in, out);
        takeByte(in, out);
        return;
    }

    // A first length byte below 0x80 is the length itself; otherwise its low seven bits count the
    // length bytes that follow. For example, 82 01 2C gives count 2 and length 0x012C = 300, and
    // all three bytes also go to out.
    lword length = first;
    if (first & 0x80) {
        const unsigned count = first & 0x7F;
        // More length bytes than an lword holds would shift bits out of length, so they are
        // refused; with at most 8 bytes, the shift loop cannot overflow.
        if (count > sizeof(lword)) BERDecodeError();
        length = 0;
        for (unsigned i = 0; i < count; ++i) length = (length << 8) | takeByte(in, out);
    }
    // A source holding fewer content bytes than the length states throws, even though the bytes
    // already taken have gone to out.
    if (in.TransferTo(out, length) != length) BERDecodeError();
}

}  // namespace

// A definite wrapper's TransferTo stops at its stated length. An indefinite one is walked until 00
// 00, which remains for the caller's wrapper.MessageEnd() to consume and check.
void moveWrappedContent(BERGeneralDecoder& wrapper, BufferedTransformation& target)
{
    if (wrapper.IsDefiniteLength())
        wrapper.TransferTo(target);
    else
        moveElementsUntilEndOfContents(wrapper, target, 1);
}

// ---------------------------------------------------------------- ContentInfo

ContentInfo::ContentInfo(BufferedTransformation& source) { ContentInfo::decode(source); }

// Only kUnknown is refused here; any other kind outside 1 to 6 is caught when encode calls
// kindToOid. CopyTo leaves source unchanged.
ContentInfo::ContentInfo(int kind, const BufferedTransformation& source)
{
    if (kind == kUnknown) throw CryptoQMException(CryptoQMException::kGenericCode, "Invalid content type");
    kind_ = kind;
    source.CopyTo(content_);
}

// A null OID leaves no text type, so encode falls back to kind_.
ContentInfo::ContentInfo(const char* contentTypeOid, const BufferedTransformation& source)
{
    if (contentTypeOid != nullptr) contentTypeOid_ = contentTypeOid;
    source.CopyTo(content_);
}

OID ContentInfo::kindToOid(int kind)
{
    // Example: kind 6 maps to index 5, encryptedData; kind 0 or 7 throws.
    if (kind < 1 || kind > static_cast<int>(kKindOids.size()))
        throw CryptoQMException(CryptoQMException::kGenericCode, "Invalid content type");
    return textToOid(kKindOids[static_cast<std::size_t>(kind - 1)]);
}

int ContentInfo::oidToKind(const OID& oid)
{
    // Matching is on exact dotted text, so an identifier outside the six gives kUnknown.
    const std::string text = oidToText(oid);
    for (std::size_t i = 0; i < kKindOids.size(); ++i) {
        if (text == kKindOids[i]) return static_cast<int>(i) + 1;
    }
    return kUnknown;
}

// A content type given as text is checked when encoded (derEncodeOid): the
// plain Crypto++ encoder reads past an identifier of fewer than two arcs and
// writes a wrong first octet for first arcs that do not fit in it.
OID ContentInfo::contentTypeForEncoding() const
{
    return contentTypeOid_ ? textToOid(*contentTypeOid_) : kindToOid(kind_);
}

ByteQueue ContentInfo::encode() const
{
    ByteQueue out;
    CryptoPP::DERSequenceEncoder sequence(out);
    derEncodeOid(contentTypeForEncoding(), sequence);
    // Empty content writes no [0] element at all, so the SEQUENCE holds only the content type.
    if (!content_.IsEmpty()) {
        CryptoPP::DERGeneralEncoder wrapper(sequence, kTagContextConstructed0);
        content_.CopyTo(wrapper);
        wrapper.MessageEnd();
    }
    sequence.MessageEnd();
    return out;
}

void ContentInfo::decode(BufferedTransformation& source)
{
    byte first = 0;
    // The tag is checked before the decoder is built, so a non-SEQUENCE input throws
    // InvalidDataFormat rather than BERDecodeErr.
    if (source.Peek(first) != 1 || first != kTagSequence) throw InvalidDataFormat("Not a valid content info");

    BERSequenceDecoder sequence(source);
    OID contentType;
    contentType.BERDecode(sequence);
    kind_ = oidToKind(contentType);
    // Dropping any text type makes a later encode use the kind just decoded.
    contentTypeOid_.reset();
    if (kind_ == kUnknown) throw InvalidDataFormat("Not supported content type");

    byte next = 0;
    if (sequence.Peek(next) != 1 || next != kTagContextConstructed0) throw InvalidDataFormat("Not a valid content");

    content_.Clear();
    BERGeneralDecoder wrapper(sequence, kTagContextConstructed0);
    moveWrappedContent(wrapper, content_);
    // For an indefinite wrapper, MessageEnd consumes the 00 00 that moveWrappedContent left
    // behind; for a definite one, it checks that the content was used up.
    wrapper.MessageEnd();
    sequence.MessageEnd();
}

// ------------------------------------------------------- EncryptedContentInfo

EncryptedContentInfo::EncryptedContentInfo(BufferedTransformation& source) { EncryptedContentInfo::decode(source); }

ByteQueue EncryptedContentInfo::encode() const
{
    ByteQueue out;
    CryptoPP::DERSequenceEncoder sequence(out);
    derEncodeOid(contentTypeForEncoding(), sequence);

    CryptoPP::DERSequenceEncoder algorithm(sequence);
    // Only the OID and the salt are written, the bare-salt form that decodeAlgorithm accepts;
    // iterations_ is not encoded.
    textToOid(contentEncryptionAlgorithm_).DEREncode(algorithm);
    CryptoPP::DEREncodeOctetString(algorithm, salt_);
    algorithm.MessageEnd();

    // The encrypted content is written as [0] IMPLICIT primitive; for example, 16 bytes give 80 10
    // followed by the bytes.
    sequence.Put(kTagContextPrimitive0);
    CryptoPP::DERLengthEncode(sequence, content_.MaxRetrievable());
    content_.CopyTo(sequence);
    sequence.MessageEnd();
    return out;
}

void EncryptedContentInfo::decode(BufferedTransformation& source)
{
    BERSequenceDecoder info(source);
    OID contentType;
    contentType.BERDecode(info);
    kind_ = oidToKind(contentType);
    contentTypeOid_.reset();
    // Salt and iteration count are reset so that an identifier lacking them keeps nothing from an
    // earlier decode.
    salt_.New(0);
    iterations_ = CryptoPP::Integer::Zero();

    decodeAlgorithm(info);
    decodeEncryptedContent(info);
    info.MessageEnd();
}

void EncryptedContentInfo::decodeAlgorithm(BufferedTransformation& source)
{
    BERSequenceDecoder algorithm(source);
    OID algorithmOid;
    algorithmOid.BERDecode(algorithm);
    contentEncryptionAlgorithm_ = oidToText(algorithmOid);

    // An identifier without parameters has no salt to decrypt with.
    const byte tag = algorithm.PeekByte();
    // Bare-salt form: the parameters are just an OCTET STRING.
    if (tag == kTagOctetString) {
        CryptoPP::BERDecodeOctetString(algorithm, salt_);
    } else if ((tag & kSequenceBit) == 0) {
        throw CryptoQMException(CryptoQMException::kGenericCode, "Unsupported content - an unknownn tag.");
    } else {
        BERSequenceDecoder parameters(algorithm);
        byte element = 0;
        // INTEGER and OCTET STRING are taken in either order, and a repeated one overwrites the
        // earlier value; parameters.MessageEnd() throws if anything else remains.
        while (!parameters.EndReached() && parameters.Peek(element) == 1) {
            if (element == kTagInteger)
                iterations_.BERDecode(parameters);
            else if (element == kTagOctetString)
                CryptoPP::BERDecodeOctetString(parameters, salt_);
            else
                break;  // the end check below refuses what is left
        }
        parameters.MessageEnd();
    }
    algorithm.MessageEnd();
}

void EncryptedContentInfo::decodeEncryptedContent(BERSequenceDecoder& info)
{
    content_.Clear();
    byte tag = 0;
    // The encrypted content is optional; when it is absent, content_ stays empty.
    if (info.EndReached() || info.Peek(tag) != 1) return;
    // Any other tag is left unread, and the following info.MessageEnd() then throws because the
    // sequence was not used up.
    if (tag == kTagContextPrimitive0) {
        BERGeneralDecoder encrypted(info, kTagContextPrimitive0);
        encrypted.TransferTo(content_);
        encrypted.MessageEnd();
    } else if (tag == kTagContextConstructed0) {
        BERGeneralDecoder encrypted(info, kTagContextConstructed0);
        byte element = 0;
        // Constructed form: consecutive OCTET STRING segments are appended to content_ in order;
        // decoding stops at the first other tag, which encrypted.MessageEnd() then refuses.
        while (!encrypted.EndReached() && encrypted.Peek(element) == 1 && element == kTagOctetString)
            CryptoPP::BERDecodeOctetString(encrypted, content_);
        encrypted.MessageEnd();
    }
}

}  // namespace CryptoQM
