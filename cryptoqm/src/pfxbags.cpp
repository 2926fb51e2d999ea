/*
 * Decodes PKCS#12 structures and decrypts their protected parts with keys from the PKCS#12 SHA-1
 * key derivation. AuthenticatedSafe::decode walks the ContentInfo sequence: a data part carries
 * SafeContents DER, while an encrypted part is first decrypted with 40-bit RC2-CBC keyed from the
 * reader's password_ and spelling_. SafeContents makes each SafeBag a PKCS8ShroudedKeyBag, CertBag
 * or plain SafeBag by its bag id; a key bag keeps its ciphertext until decrypt derives a
 * triple-DES key and IV. A decoding failure under a scheme other than the one read is replaced by
 * one naming that scheme. Subclasses re-encode by wrapping their rebuilt value in a base bag.
 */
#include "cryptoqm/pfxbags.h"

#include <cryptopp/asn.h>
#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/rc2.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <optional>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "cryptoqm/textcoding.h"

using CryptoPP::BERGeneralDecoder;
using CryptoPP::BERSequenceDecoder;
using CryptoPP::BERSetDecoder;
using CryptoPP::BufferedTransformation;
using CryptoPP::byte;
using CryptoPP::ByteQueue;
using CryptoPP::Integer;
using CryptoPP::OID;
using CryptoPP::SecByteBlock;

namespace CryptoQM {

namespace {

// Context-specific constructed tag [0], the explicit wrapper of a bag value and of a certificate
// value; 0x1E is the universal BMPString tag.
constexpr byte kTagContextConstructed0 = 0xA0;
constexpr byte kTagBmpString = 0x1E;

// Lengths for the two schemes read here: a 5-byte RC2 key with 40 effective bits for encrypted
// parts, a 24-byte triple-DES key for key bags, each with an 8-byte IV.
constexpr std::size_t kRc2KeyLength = 5;
constexpr unsigned kRc2EffectiveBits = 40;
constexpr std::size_t kBlockLength = 8;
constexpr std::size_t kTripleDesKeyLength = 24;

// CBC decryption with the PKCS#5 padding checked and removed
// (CryptoPP::InvalidCiphertext when it is wrong).
SecByteBlock cbcDecrypt(CryptoPP::BlockCipher& cipher, const SecByteBlock& iv, const SecByteBlock& ciphertext)
{
    CryptoPP::CBC_Mode_ExternalCipher::Decryption cbc(cipher, iv.data());
    // With no attached sink the filter keeps its output itself; MessageEnd flushes the last block,
    // and only then is the padding checked.
    CryptoPP::StreamTransformationFilter filter(cbc, nullptr, CryptoPP::StreamTransformationFilter::PKCS_PADDING);
    filter.Put(ciphertext.data(), ciphertext.size());
    filter.MessageEnd();
    // The size is read after MessageEnd, when all plaintext is buffered.
    SecByteBlock plaintext(static_cast<std::size_t>(filter.MaxRetrievable()));
    filter.Get(plaintext.data(), plaintext.size());
    return plaintext;
}

// Skips what is left inside an opened element.
void skipRest(BERGeneralDecoder& element)
{
    CryptoPP::BitBucket discard;
    moveWrappedContent(element, discard);
}

void decodeAttribute(BufferedTransformation& attributes, std::vector<std::string>& friendlyNames,
                     std::vector<std::string>& localKeyIds)
{
    // An Attribute is SEQUENCE { type OID, SET OF values }; for the two known types only one value
    // is read, and MessageEnd of the set then requires it to be the last.
    BERSequenceDecoder attribute(attributes);
    OID type;
    type.BERDecode(attribute);
    const std::string typeText = oidToText(type);

    BERSetDecoder values(attribute);
    if (typeText == kOidFriendlyName) {
        const byte tag = values.PeekByte();
        SecByteBlock text;
        CryptoPP::BERDecodeTextString(values, text, tag);
        // BMPString content is UTF-16 and is turned into UTF-8; any other text tag is kept as its
        // raw bytes.
        if (tag == kTagBmpString) {
            CryptoPP::StringStore bmp(text.data(), text.size());
            friendlyNames.push_back(unicodeStrToUTF8(bmp));
        } else {
            friendlyNames.push_back(blockToString(text));
        }
    } else if (typeText == kOidLocalKeyId) {
        SecByteBlock id;
        CryptoPP::BERDecodeOctetString(values, id);
        std::string hex;
        // The key id is kept as hex text, the form hasLocalKeyId compares and encodeAttribute
        // turns back into bytes.
        appendHex(id, hex);
        localKeyIds.push_back(std::move(hex));
    } else {
        // Values of any other attribute type are dropped, so they are not re-encoded.
        skipRest(values);
    }
    values.MessageEnd();
    attribute.MessageEnd();
}

// The OID text of the AlgorithmIdentifier that comes next in `source`.
std::string algorithmOid(BufferedTransformation& source)
{
    BERSequenceDecoder identifier(source);
    OID oid;
    // Only the OID is read; the parameters after it stay unread, which suits its use as a peek.
    oid.BERDecode(identifier);
    return oidToText(oid);
}

// The OID that `read` finds, or nothing when the input does not get that far.
template <class Read>
std::optional<std::string> peekedOid(Read read) noexcept
{
    try {
        // Any exception, a decoding failure included, counts as the input not reaching the OID.
        return read();
    } catch (...) {
        return std::nullopt;
    }
}

// The encryption scheme of an encrypted part: EncryptedData { version,
// EncryptedContentInfo { contentType, contentEncryptionAlgorithm, ... } }.
std::optional<std::string> encryptedPartAlgorithm(BufferedTransformation& encryptedData) noexcept
{
    return peekedOid([&] {
        BERSequenceDecoder sequence(encryptedData);
        Integer version;
        version.BERDecode(sequence);
        BERSequenceDecoder info(sequence);
        OID contentType;
        contentType.BERDecode(info);
        return algorithmOid(info);
    });
}

// The encryption scheme of a shrouded key bag: EncryptedPrivateKeyInfo {
// encryptionAlgorithm, encryptedData }.
std::optional<std::string> keyBagAlgorithm(BufferedTransformation& keyInfo) noexcept
{
    return peekedOid([&] {
        BERSequenceDecoder info(keyInfo);
        return algorithmOid(info);
    });
}

// Inside a handler of a BERDecodeErr of something encrypted with `found`:
// when that is not the scheme the reader reads there, a decoding failure that
// names the scheme instead (its parameters are no PKCS#12 scheme's, so they
// could not decode), so that whoever reads the failure learns why.
void refuseUnreadAlgorithm(const std::optional<std::string>& found, const char* read, const char* what)
{
    // Returns, so the caller rethrows its own failure, when no OID could be read or when it is the
    // scheme this reader handles.
    if (!found || *found == read) return;
    throw CryptoPP::BERDecodeErr("BER decode error: " + std::string(what) + " of the PKCS#12 file uses the algorithm " +
                                 *found + ", which this reader does not read (only " + read + ")");
}

std::unique_ptr<SafeBag> decodeKeyBag(const SafeBag& bag)
{
    try {
        // The constructor parses the bag value; only a BER failure leads to the scheme check, and
        // other exceptions pass untouched.
        return std::make_unique<PKCS8ShroudedKeyBag>(bag);
    } catch (const CryptoPP::BERDecodeErr&) {
        // The bag's value again as a queue, for peeking at its scheme OID.
        ByteQueue value = bag.getBagValue();
        refuseUnreadAlgorithm(keyBagAlgorithm(value), kOidPbeSha1TripleDes, "a key bag");
        // When the scheme is the one read, the original decoding failure goes on.
        throw;
    }
}

void encodeAttribute(BufferedTransformation& attributes, const char* type, const std::string& value, bool bmpString)
{
    // An empty value writes no attribute at all.
    if (value.empty()) return;
    CryptoPP::DERSequenceEncoder attribute(attributes);
    textToOid(type).DEREncode(attribute);
    CryptoPP::DERSetEncoder values(attribute);
    if (bmpString) {
        // Friendly names go out as a BMPString; key ids are hex text, decoded back to the octets
        // that decodeAttribute read.
        encodeBmpString(values, value);
    } else {
        SecByteBlock bytes;
        hexToBlock(value, bytes);
        CryptoPP::DEREncodeOctetString(values, bytes);
    }
    values.MessageEnd();
    attribute.MessageEnd();
}

}  // namespace

// ------------------------------------------------------ password and key derivation

SecByteBlock toBmpPassword(const SecByteBlock& password, PasswordSpelling spelling)
{
    // Each password byte is the low byte of its own code unit (byte-wise) or
    // one byte of the units it spells already (UTF-16). The block starts
    // zeroed, which gives the high bytes and the terminator.
    const std::size_t step = spelling == PasswordSpelling::kUtf16 ? 1 : 2;
    // Byte-wise "ab" gives step 2 and six bytes 00 61 00 62 00 00; the UTF-16 spelling copies the
    // big-endian units one for one and adds the two zero terminator bytes.
    SecByteBlock encoded(nullptr, step * password.size() + 2);
    for (std::size_t i = 0; i < password.size(); ++i)
        encoded[step * i + step - 1] = password[i];
    return encoded;
}

unsigned pkcs12Iterations(const Integer& iterations)
{
    // Accepts 0 through kMaxPkcs12Iterations; 0 is then taken as one iteration.
    if (iterations.IsNegative() || iterations > Integer(kMaxPkcs12Iterations))
        throw CryptoQMException(CryptoQMException::kGenericCode, "PKCS#12 iteration count out of range.");
    const int count = integerToInt(iterations);
    return count == 0 ? 1u : static_cast<unsigned>(count);
}

SecByteBlock pkcs12DeriveKey(Pkcs12KeyPurpose purpose, const SecByteBlock& bmpPassword, const SecByteBlock& salt,
                             const Integer& iterations, std::size_t length)
{
    const unsigned count = pkcs12Iterations(iterations);
    SecByteBlock derived(length);
    CryptoPP::PKCS12_PBKDF<CryptoPP::SHA1> kdf;
    // The purpose is the PKCS#12 diversifier byte, so the key and the IV from one password and
    // salt differ; a time of 0.0 makes the count the exact number of iterations.
    kdf.DeriveKey(derived.data(), derived.size(), static_cast<byte>(purpose), bmpPassword.data(), bmpPassword.size(),
                  salt.data(), salt.size(), count, 0.0);
    return derived;
}

// -------------------------------------------------------------------- SafeBag

void SafeBag::decode(BufferedTransformation& source)
{
    // SafeBag is SEQUENCE { bagId OID, [0] EXPLICIT bagValue, bagAttributes SET OPTIONAL }; the
    // value is kept as undecoded DER for the subclasses.
    BERSequenceDecoder bag(source);
    OID id;
    id.BERDecode(bag);
    bagId_ = oidToText(id);

    // Cleared first, so a reused bag holds only this value.
    bagValue_.Clear();
    BERGeneralDecoder wrapper(bag, kTagContextConstructed0);
    moveWrappedContent(wrapper, bagValue_);
    wrapper.MessageEnd();

    friendlyNames_.clear();
    localKeyIds_.clear();
    // The attribute set is optional; without it both lists stay empty.
    if (!bag.EndReached()) {
        BERSetDecoder attributes(bag);
        while (!attributes.EndReached()) decodeAttribute(attributes, friendlyNames_, localKeyIds_);
        attributes.MessageEnd();
    }
    bag.MessageEnd();
}

void SafeBag::encode(BufferedTransformation& target) const
{
    CryptoPP::DERSequenceEncoder bag(target);
    textToOid(bagId_).DEREncode(bag);
    {
        CryptoPP::DERGeneralEncoder wrapper(bag, kTagContextConstructed0);
        bagValue_.CopyTo(wrapper);
        wrapper.MessageEnd();
    }
    // The set is always written, empty when there are no attributes, and local key ids go before
    // friendly names whatever order the input had.
    CryptoPP::DERSetEncoder attributes(bag);
    for (const std::string& id : localKeyIds_) encodeAttribute(attributes, kOidLocalKeyId, id, false);
    for (const std::string& name : friendlyNames_) encodeAttribute(attributes, kOidFriendlyName, name, true);
    attributes.MessageEnd();
    bag.MessageEnd();
}

void SafeBag::setBagValue(const BufferedTransformation& source)
{
    bagValue_.Clear();
    // The source is only copied from, not consumed.
    source.CopyTo(bagValue_);
}

bool SafeBag::hasLocalKeyId(const std::string& id) const
{
    for (const std::string& own : localKeyIds_) {
        // Exact text match, so the id must be spelled as decodeAttribute wrote it.
        if (own == id) return true;
    }
    return false;
}

// -------------------------------------------------------------------- CertBag

CertBag::CertBag(const SafeBag& bag) : SafeBag(bag)
{
    // Parses a copy, so bagValue_ stays whole for SafeBag::encode. CertBag is SEQUENCE { certId,
    // [0] EXPLICIT certValue }, and only an x509Certificate value is taken out of its octet
    // string.
    ByteQueue value(bagValue_);
    BERSequenceDecoder certBag(value);
    OID type;
    type.BERDecode(certBag);
    certId_ = oidToText(type);
    if (certId_ == kOidX509Certificate) {
        BERGeneralDecoder wrapper(certBag, kTagContextConstructed0);
        CryptoPP::BERDecodeOctetString(wrapper, certificate_);
        wrapper.MessageEnd();
    } else {
        // Any other certificate type is skipped and its value not kept.
        skipRest(certBag);
    }
    certBag.MessageEnd();
}

void CertBag::encode(BufferedTransformation& target) const
{
    ByteQueue value;
    CryptoPP::DERSequenceEncoder certBag(value);
    textToOid(certId_).DEREncode(certBag);
    if (certId_ == kOidX509Certificate) {
        CryptoPP::DERGeneralEncoder wrapper(certBag, kTagContextConstructed0);
        SecByteBlock certificate = toSecByteBlock(certificate_);
        CryptoPP::DEREncodeOctetString(wrapper, certificate);
        wrapper.MessageEnd();
    }
    // A bag of another certificate type comes out with only its type OID.
    certBag.MessageEnd();

    // A plain SafeBag copy carries the id and attributes; with the rebuilt value it writes the
    // outer bag, and the qualified call keeps to the base encoder.
    SafeBag withValue(*this);
    withValue.setBagValue(value);
    withValue.SafeBag::encode(target);
}

// -------------------------------------------------------- PKCS8ShroudedKeyBag

PKCS8ShroudedKeyBag::PKCS8ShroudedKeyBag(const SafeBag& bag) : SafeBag(bag)
{
    // EncryptedPrivateKeyInfo is SEQUENCE { SEQUENCE { scheme OID, SEQUENCE { salt, iterations }
    // }, encryptedData }; any scheme whose parameters have that shape parses, and the scheme is
    // checked only in deriveKeyAndIv.
    ByteQueue value(bagValue_);
    BERSequenceDecoder info(value);
    {
        BERSequenceDecoder algorithm(info);
        OID scheme;
        scheme.BERDecode(algorithm);
        encryptionAlgorithm_ = oidToText(scheme);
        BERSequenceDecoder parameters(algorithm);
        CryptoPP::BERDecodeOctetString(parameters, salt_);
        iterations_.BERDecode(parameters);
        parameters.MessageEnd();
        algorithm.MessageEnd();
    }
    CryptoPP::BERDecodeOctetString(info, encryptedData_);
    info.MessageEnd();
}

void PKCS8ShroudedKeyBag::encode(BufferedTransformation& target) const
{
    ByteQueue value;
    CryptoPP::DERSequenceEncoder info(value);
    {
        CryptoPP::DERSequenceEncoder algorithm(info);
        textToOid(encryptionAlgorithm_).DEREncode(algorithm);
        CryptoPP::DERSequenceEncoder parameters(algorithm);
        CryptoPP::DEREncodeOctetString(parameters, salt_);
        iterations_.DEREncode(parameters);
        parameters.MessageEnd();
        algorithm.MessageEnd();
    }
    CryptoPP::DEREncodeOctetString(info, encryptedData_);
    info.MessageEnd();

    SafeBag withValue(*this);
    withValue.setBagValue(value);
    withValue.SafeBag::encode(target);
}

void PKCS8ShroudedKeyBag::deriveKeyAndIv(const SecByteBlock& password, SecByteBlock& key, SecByteBlock& iv,
                                         PasswordSpelling spelling) const
{
    const SecByteBlock bmpPassword = toBmpPassword(password, spelling);
    // Only the kOidPbeSha1TripleDes scheme is derived; any other scheme is refused before the key
    // derivation runs.
    if (encryptionAlgorithm_ != kOidPbeSha1TripleDes)
        throw CryptoQMException(CryptoQMException::kGenericCode,
                                "Unsupported encryption algorithm in PKCS8ShroudedKeyBag.");
    key = pkcs12DeriveKey(Pkcs12KeyPurpose::kEncryptionKey, bmpPassword, salt_, iterations_, kTripleDesKeyLength);
    iv = pkcs12DeriveKey(Pkcs12KeyPurpose::kIv, bmpPassword, salt_, iterations_, kBlockLength);
}

SecByteBlock PKCS8ShroudedKeyBag::decrypt(const SecByteBlock& password, PasswordSpelling spelling) const
{
    SecByteBlock key;
    SecByteBlock iv;
    deriveKeyAndIv(password, key, iv, spelling);
    CryptoPP::DES_EDE3::Decryption cipher(key.data(), key.size());
    // Returns the key plaintext with padding removed; a padding mismatch throws InvalidCiphertext.
    return cbcDecrypt(cipher, iv, encryptedData_);
}

// --------------------------------------------------------------- SafeContents

void SafeContents::decode(BufferedTransformation& source)
{
    BERSequenceDecoder sequence(source);
    while (!sequence.EndReached()) {
        SafeBag bag;
        bag.decode(sequence);
        const std::string type = bag.getBagId();
        // Key and certificate bags become their subclasses, whose constructors parse the value;
        // bags of any other type are kept as plain SafeBags.
        if (type == kOidPkcs8ShroudedKeyBag)
            bags_.push_back(decodeKeyBag(bag));
        else if (type == kOidCertBag)
            bags_.push_back(std::make_unique<CertBag>(bag));
        else
            bags_.push_back(std::make_unique<SafeBag>(bag));
    }
    sequence.MessageEnd();
}

// ---------------------------------------------------------- AuthenticatedSafe

void AuthenticatedSafe::decode(BufferedTransformation& source)
{
    // Starts from clear(), then appends one SafeContents per part in input order.
    clear();
    BERSequenceDecoder sequence(source);
    while (!sequence.EndReached()) {
        const ContentInfo part(sequence);
        ByteQueue content = part.getContent();
        switch (part.getKind()) {
            case ContentInfo::kData: {
                SecByteBlock octets;
                // A data part's content is an OCTET STRING whose bytes are the SafeContents DER.
                CryptoPP::BERDecodeOctetString(content, octets);
                CryptoPP::StringStore safeContentsDer(octets.data(), octets.size());
                auto safeContents = std::make_unique<SafeContents>();
                safeContents->decode(safeContentsDer);
                contents_.push_back(std::move(safeContents));
                break;
            }
            case ContentInfo::kEncryptedData:
                try {
                    decodeEncryptedPart(content);
                } catch (const CryptoPP::BERDecodeErr&) {
                    // The failed decode has already read into content; the part gives its content
                    // again from the start for the scheme peek.
                    ByteQueue encryptedData = part.getContent();
                    refuseUnreadAlgorithm(encryptedPartAlgorithm(encryptedData), kOidPbeSha1Rc2_40,
                                          "an encrypted part");
                    // Only BER failures get here; an unsupported-scheme CryptoQMException from
                    // decodeEncryptedPart passes straight up.
                    throw;
                }
                break;
            default:
                // Any other content kind is refused.
                throw CryptoPP::InvalidDataFormat(
                    "currently no other content in AuthenticatedSafe apart from DATA and ENCRYPTED_DATA is "
                    "supported!!");
        }
    }
    sequence.MessageEnd();
}

void AuthenticatedSafe::decodeEncryptedPart(BufferedTransformation& encryptedData)
{
    BERSequenceDecoder sequence(encryptedData);
    Integer version;
    version.BERDecode(sequence);
    // EncryptedData is SEQUENCE { version, EncryptedContentInfo }; the content info supplies the
    // scheme, salt, iteration count and ciphertext.
    const EncryptedContentInfo info(sequence);

    // password_ and spelling_ must be set before decode, since every encrypted part is keyed from
    // them.
    const SecByteBlock bmpPassword = toBmpPassword(password_, spelling_);
    if (info.getContentEncryptionAlgorithm() != kOidPbeSha1Rc2_40)
        throw CryptoQMException(CryptoQMException::kGenericCode, "Unsupported encryption algorithm in EncryptedData.");

    const SecByteBlock salt = info.getSalt();
    const Integer iterations = info.getIterations();
    const SecByteBlock key =
        pkcs12DeriveKey(Pkcs12KeyPurpose::kEncryptionKey, bmpPassword, salt, iterations, kRc2KeyLength);
    const SecByteBlock iv = pkcs12DeriveKey(Pkcs12KeyPurpose::kIv, bmpPassword, salt, iterations, kBlockLength);

    // A 5-byte key with 40 effective bits, as the RC2-40 scheme requires.
    CryptoPP::RC2::Decryption cipher(key.data(), key.size(), kRc2EffectiveBits);
    const SecByteBlock plaintext = cbcDecrypt(cipher, iv, toSecByteBlock(info.getContent()));
    CryptoPP::StringStore safeContentsDer(plaintext.data(), plaintext.size());
    auto safeContents = std::make_unique<SafeContents>();
    // The decrypted bytes are SafeContents DER, decoded as for a data part.
    safeContents->decode(safeContentsDer);
    contents_.push_back(std::move(safeContents));
}

}  // namespace CryptoQM
